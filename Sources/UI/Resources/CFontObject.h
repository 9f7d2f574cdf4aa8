// The "font" object: a font family of up to five styles, each loaded from the resource named by the
// attribute "file" of a child with "is-font-style" true, the child's name giving the style.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Other/CFont.h"

namespace qor {

class CFontObject : public CObject {
public:
    // The style slots, in index order. Text layout uses kBold for bold runs, kBoldItalic, kItalic,
    // kRegular for plain text and kSuperscript; a missing bold style falls back to regular.
    enum Style : int32_t { kBold = 0, kBoldItalic = 1, kItalic = 2, kRegular = 3, kSuperscript = 4 };
    static constexpr int32_t kStyleCount = 5;

    CFontObject() = default;
    // Deletes every style font from the last slot to the first, then the object part.
    ~CFontObject() override;

    // The default initialisation of children, then: five style slots; for each child with
    // "is-font-style" true (in child order), the style named by its "name" ("bold", "bold-italic",
    // "italic", "regular", "superscript", exactly) gets a new font loaded from the child's "file". An
    // unknown style name fails with "Unknown font style"; a load error is returned (the new font stays
    // in its slot as far as it was read).
    CError* initChilds() override;

    // The font of a style slot, or null.
    CFont* style(int32_t slot) const { return slot >= 0 && slot < styles.count() ? styles[slot] : nullptr; }
    // The style slot of a style name, or -1.
    static int32_t styleSlot(const CString& name);

    // Creator row parts: create, and the plain object's registration ("release-child-bridged").
    static CObject* create(CClassDescriptor* descriptor);

    CArray<CFont*> styles; // owned; exactly kStyleCount slots after initChilds, each null until loaded
};

} // namespace qor

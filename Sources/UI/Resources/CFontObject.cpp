/*
 * Holds one font per style in a fixed array of five slots. initChilds first runs the base child
 * setup, then fills slots from children whose "is-font-style" attribute is true, using styleSlot
 * to turn each child's "name" into a slot index. The destructor frees whatever the slots still
 * own.
 */
#include "UI/Resources/CFontObject.h"

namespace qor {

namespace {}

CFontObject::~CFontObject() {
    // Each slot is cleared before its font is deleted, so the array never holds a pointer to a
    // deleted font while the loop runs.
    for (int32_t i = styles.count() - 1; i >= 0; --i) {
        CFont* font = styles[i];
        styles[i] = nullptr;
        delete font;
    }
    styles.setCount(0);
}

int32_t CFontObject::styleSlot(const CString& name) {
    // The index of each name is its slot, matching the order of the Style enumeration: "bold"
    // gives 0 and "italic" gives 2. Only exact matches count, so "Bold" gives -1.
    static const char* const names[kStyleCount] = {"bold", "bold-italic", "italic", "regular", "superscript"};
    for (int32_t i = 0; i < kStyleCount; ++i) {
        if (name.equalsText(names[i])) return i;
    }
    return -1;
}

CError* CFontObject::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);

    // Slots beyond the fifth are dropped from the end. The count shrinks before each delete, so no
    // deleted pointer stays in the array.
    for (int32_t i = styles.count() - 1; i >= kStyleCount; --i) {
        CFont* font = styles[i];
        styles.setCount(i);
        delete font;
    }
    styles.setCount(kStyleCount);

    const CString isFontStyle("is-font-style");
    const CString nameAttr("name");
    const CString fileAttr("file");
    for (int32_t c = 0; c < children.count(); ++c) {
        CObject* child = children[c];
        if (!child || !child->getAttrBool(isFontStyle)) continue;
        const CString name = child->getAttrString(nameAttr);
        const int32_t slot = styleSlot(name);
        if (slot < 0)
            return raiseError(
                fullName, "@qorstr_CFontObject_initChilds_UnknownFontStyle Unknown font style '%1'.", name);
        // A second child naming the same style replaces the first one's font; the slot's earlier
        // font is freed first.
        delete styles[slot];
        styles[slot] = new CFont;
        const CString file = child->getAttrString(fileAttr);
        // On a failed load the new font stays in the slot and the rest of the children are not
        // read.
        if (CError* error = styles[slot]->load(file)) return passError(error, fullName);
    }
    return nullptr;
}

CObject* CFontObject::create(CClassDescriptor* descriptor) {
    return createObjectOf<CFontObject>(descriptor);
}

} // namespace qor

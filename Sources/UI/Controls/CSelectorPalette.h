// "ui:selector-palette": the colour-scheme chooser. One button per palette under "shared::pal", in
// child order, each coloured "PalIcon" followed by its palette's name; "palette-name" selects the
// button of that palette (case-sensitive), and a click stores exactly the chosen palette's name in the
// shared attribute "shared-attribute". A name returning through the live link selects without storing.
//
// User-interface thread only.
#pragma once

#include "UI/Controls/CSelector.h"

namespace qor {

class CSharedAttribute;

class CSelectorPalette : public CSelector {
public:
    CSelectorPalette() = default;
    ~CSelectorPalette() override;

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool store) override;
    // "palette-name": selects the button of the palette (none for an unknown name).
    virtual CError* attrPaletteName(CAttrValue* value);

    // The index of the first palette of that name, or -1.
    int32_t indexOfName(const CString& name) const;

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CStringArray paletteNames;
    CTarget<CSharedAttribute> sharedAttribute;
};

} // namespace qor

// "ui:color-swatch": a small table of palette colour names by index, written as an object with one
// child per colour ("is-color" true, "index", "color"). Views that draw several things in turn (the
// curve editor's layers) take the colour of index n from it. Filled once when the children exist;
// later changes of the children are not taken over.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CColorSwatch : public CObject {
public:
    CColorSwatch();
    ~CColorSwatch() override;

    // The object's stage, then `colors` from the colour children (a later child replaces an earlier
    // one of the same index).
    CError* initChilds() override;

    // The colour name of index n; the empty name when no child gave one.
    const CString& colorName(int32_t index) const;

    // ---- Members.
    CMap<int32_t, CString> colors;
};

} // namespace qor

/*
 * Collects palette colour names by index from the children whose "is-color" attribute is true,
 * after the base object's child stage has run. colorName then looks an index up in that map.
 */
#include "UI/CColorSwatch.h"

namespace qor {

CColorSwatch::CColorSwatch() = default;
CColorSwatch::~CColorSwatch() = default;

CError* CColorSwatch::initChilds() {
    // The base stage runs first so the children exist when they are scanned.
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    const CString isColor("is-color");
    const CString index("index");
    const CString color("color");
    for (CObject* child : children) {
        if (!child->getAttrBool(isColor)) continue;
        colors[child->getAttrInt(index)] = child->getAttrString(color);
    }
    return nullptr;
}

const CString& CColorSwatch::colorName(int32_t index) const {
    auto it = colors.find(index);
    // The reference points into the map, or to the shared empty string when the index has no
    // entry.
    return it ? it->value : CString::empty();
}

} // namespace qor

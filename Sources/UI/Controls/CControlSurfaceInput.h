// What the control surface's interaction handlers share: the location line of their errors, an event's
// text parameter, and small tests on point references.
#pragma once

#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "UI/CWindowEventParams.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor::surfaceinput {

// The text of an event parameter; empty when absent (the numbers and flags: CWindowEventParams.h).
inline CString paramText(CAttrMap* params, const char* name) {
    CAttrValue* v = eventParam(params, name);
    return v ? CString(v->getString()) : CString();
}

// A reference that names something on both indexes.
inline bool isSet(const CControlSurfaceSelectionEntry& p) {
    return p.layer != -1 && p.point != -1;
}

inline bool contains(const CArray<CControlSurfaceSelectionEntry>& list, const CControlSurfaceSelectionEntry& p) {
    for (const CControlSurfaceSelectionEntry& e : list)
        if (e == p) return true;
    return false;
}

// The code the "button" parameter gives for the left button.
constexpr int32_t kLeftButton = 'L';

} // namespace qor::surfaceinput

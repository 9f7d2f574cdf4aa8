// What the control surface's interaction handlers share: reading an event's parameters without adding
// to the map, the location line of their errors, and small tests on point references.
#pragma once

#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor::surfaceinput {

inline const char* const kEventsPath = "Sources/UI/Controls/CControlSurfaceEvents";
inline const char* const kSweepPath = "Sources/UI/Controls/CControlSurfaceSweep";

// The error with one location line of the handlers' source (null stays null).
inline CError* locate(CError* error, const CObject* surface, int line) {
    return error ? addError(error, CString(kEventsPath), line, surface->fullName) : nullptr;
}

// A parameter of the event; an absent one (or no map) reads as false, 0 or empty.
inline CAttrValue* findParam(CAttrMap* params, const char* name) {
    if (!params) return nullptr;
    auto node = params->find(CString(name));
    return node ? &node->value : nullptr;
}
inline bool paramBool(CAttrMap* params, const char* name) {
    CAttrValue* v = findParam(params, name);
    return v ? v->getBool(false) : false;
}
inline int32_t paramInt(CAttrMap* params, const char* name) {
    CAttrValue* v = findParam(params, name);
    return v ? v->getInt(0) : 0;
}
inline double paramReal(CAttrMap* params, const char* name) {
    CAttrValue* v = findParam(params, name);
    return v ? v->getReal(0.0) : 0.0;
}
inline CString paramText(CAttrMap* params, const char* name) {
    CAttrValue* v = findParam(params, name);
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

inline double clamp01(double v) {
    return CControlSurfaceBase::clampUnit(v);
}

// The code the "button" parameter gives for the left button.
constexpr int32_t kLeftButton = 'L';

} // namespace qor::surfaceinput

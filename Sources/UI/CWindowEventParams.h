// Reading the parameters of the events the window procedure raises on a window renderer (mouse and key
// events): a missing or unconvertible number reads as 0, a missing flag as false.
#pragma once

#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CString.h"

namespace qor {

inline CAttrValue* eventParam(CAttrMap* params, const char* name) {
    if (!params) return nullptr;
    auto it = params->find(CString(name));
    return it ? &it->value : nullptr;
}

inline bool eventBool(CAttrMap* params, const char* name) {
    CAttrValue* value = eventParam(params, name);
    return value ? value->getBool(false) : false;
}

inline int32_t eventInt(CAttrMap* params, const char* name) {
    CAttrValue* value = eventParam(params, name);
    return value ? value->getInt(0) : 0;
}

inline double eventReal(CAttrMap* params, const char* name) {
    CAttrValue* value = eventParam(params, name);
    return value ? value->getReal(0.0) : 0.0;
}

// Copies the parameter with its value and type (nothing when the event has none).
inline void copyEventParam(CAttrMap& out, CAttrMap* in, const char* name) {
    if (CAttrValue* value = eventParam(in, name)) out.findOrInsertText(name).assign(*value);
}

} // namespace qor

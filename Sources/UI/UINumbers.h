// Small numeric and attribute helpers that many UI sources share.
#pragma once

#include "Core/CAttrValue.h"
#include "Core/CString.h"
#include "UI/CParamBridge.h"

namespace qor {

// 2^-52, the step between 1.0 and the next double: the tolerance of the UI's geometry comparisons.
inline constexpr double kEpsilon = 2.220446049250313e-16;
inline constexpr double kPi = 3.141592653589793;

// Clamped to [0, 1]; NaN passes through.
inline double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// A parameter value with `v` as its component 0 and the others at their defaults.
inline CUIParamValue firstComponent(double v) {
    CUIParamValue value;
    value.v[0] = v;
    return value;
}

// Rounded half away from zero (pixels).
inline int32_t nearest(double v) {
    return int32_t(roundHalfAway(v));
}

// An attribute's value, or the default when there is none.
inline const CString& textOf(CAttrValue* value) {
    return value ? value->getString() : CString::empty();
}
inline double realOf(CAttrValue* value) {
    return value ? value->getReal(0.0) : 0.0;
}
inline bool boolOf(CAttrValue* value) {
    return value && value->getBool(false);
}

} // namespace qor

/*
 * Maps positions from 0 to 1 onto a value range and back, with a linear or logarithmic scale bent
 * by a power. The limits are set directly by the "min" and "max" attributes, or taken from two
 * registered child UI parameters while both are active. Each change of a limit notifies
 * "min-max-update". CUIParamConverter writes a UI parameter's value, shifted and optionally
 * rounded, into an attribute of a target object.
 */
#include "UI/CMinMax.h"

#include <cmath>
#include <cstdint>

#include "UI/CUIParam.h"
#include "Core/CError.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// A NaN on either side makes the test fail, so it counts as a difference: a NaN limit is always
// stored and notified.
bool differs(double a, double b) {
    return !(std::fabs(a - b) <= kEpsilon);
}
} // namespace

CMinMax::CMinMax() = default;
CMinMax::~CMinMax() = default;

void CMinMax::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("min"), &CMinMax::thunkMin);
    descriptor->setAttributeHandler(CString("max"), &CMinMax::thunkMax);
}

CError* CMinMax::thunkMin(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CMinMax*>(object)->attrMin(value));
}

CError* CMinMax::thunkMax(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CMinMax*>(object)->attrMax(value));
}

CError* CMinMax::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    isLog = getAttrBool(CString("is-log"));
    scalePower = getAttrReal(CString("scale-power"));
    return nullptr;
}

CError* CMinMax::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    // The users are told the range is ready only after the children, including the two UI
    // parameters, have initialised.
    if (CError* error = notify(CString("min-max-ready"), false)) return passError(error, fullName);
    return nullptr;
}

CError* CMinMax::attrMin(CAttrValue* value) {
    // A missing value counts as 0. A value within kEpsilon of the current limit is dropped without
    // a notification.
    const double v = value ? value->getReal(0.0) : 0.0;
    if (!differs(v, minValue)) return nullptr;
    minValue = v;
    if (CError* error = notify(CString("min-max-update"), false)) return passError(error, fullName);
    return nullptr;
}

CError* CMinMax::attrMax(CAttrValue* value) {
    const double v = value ? value->getReal(0.0) : 0.0;
    if (!differs(v, maxValue)) return nullptr;
    maxValue = v;
    if (CError* error = notify(CString("min-max-update"), false)) return passError(error, fullName);
    return nullptr;
}

// Parameters with other names are ignored; a second parameter with the same name replaces the
// first.
void CMinMax::uiParamRegistered(CUIParam* uiParam) {
    const CString& name = uiParam->getAttrString(CString("name"));
    if (name.equalsText("ui-param-min")) {
        minUIParam = uiParam;
    } else if (name.equalsText("ui-param-max")) {
        maxUIParam = uiParam;
    }
}

void CMinMax::uiParamActivated(CUIParam* uiParam) {
    if (uiParam == minUIParam) {
        isMinActive = true;
    } else if (uiParam == maxUIParam) {
        isMaxActive = true;
    } else {
        return;
    }
    // update's error is logged and freed, since this callback returns nothing.
    logAndFree(update());
}

void CMinMax::uiParamDeactivated(CUIParam* uiParam) {
    if (uiParam == minUIParam) {
        isMinActive = false;
    } else if (uiParam == maxUIParam) {
        isMaxActive = false;
    } else {
        return;
    }
    logAndFree(update());
}

CError* CMinMax::updateUIParam(CUIParam*, int32_t, int32_t) {
    if (CError* error = update()) return passError(error, fullName);
    return nullptr;
}

// The parameter's normalised value of element 0, component 0, turned into the number its text
// shows.
double CMinMax::displayedValue(CUIParam* uiParam) {
    return uiParam->normalisedToDisplayValue(uiParam->getNormalisedValue(0, -1).v[0], 0);
}

// Nothing happens until both parameters are registered. While either is inactive both limits
// become 0, a degenerate range, and the users are notified only when that differs from the current
// limits.
CError* CMinMax::update() {
    if (!minUIParam || !maxUIParam) return nullptr;
    double newMin = 0.0;
    double newMax = 0.0;
    if (isMinActive && isMaxActive) {
        newMin = displayedValue(minUIParam);
        newMax = displayedValue(maxUIParam);
    }
    if (!differs(newMin, minValue) && !differs(newMax, maxValue)) return nullptr;
    minValue = newMin;
    maxValue = newMax;
    if (CError* error = notify(CString("min-max-update"), false)) return passError(error, fullName);
    return nullptr;
}

double CMinMax::effectivePower() const {
    if (!std::isfinite(scalePower) || scalePower <= 0.0) return 1.0;
    return scalePower;
}

// A limit that is NaN or infinite, equal limits, or a log scale with a limit at or below 0 all
// count as degenerate.
bool CMinMax::isDegenerate() const {
    if (!std::isfinite(minValue) || !std::isfinite(maxValue)) return true;
    if (!differs(minValue, maxValue)) return true;
    return isLog && (minValue <= 0.0 || maxValue <= 0.0);
}

double CMinMax::normalisedToValue(double p) const {
    if (isDegenerate()) return minValue;
    const double power = effectivePower();
    // The position is bent by the inverse power: with power 2, position 0.25 becomes 0.5. A
    // position at or below 0 becomes 0.
    if (differs(power, 1.0)) p = p > 0.0 ? std::pow(p, 1.0 / power) : 0.0;
    if (!isLog) return minValue + (maxValue - minValue) * p;
    // Logarithmic interpolation: min 1, max 100, position 0.5 gives exp(ln 100 x 0.5 + ln 1) = 10.
    return std::exp(std::log(maxValue / minValue) * p + std::log(minValue));
}

double CMinMax::valueToNormalised(double v) const {
    if (isDegenerate() || std::isnan(v)) return 0.0;
    double p = 0.0;
    if (!isLog) {
        // The result is not clamped: with min 0 and max 10, value 15 gives 1.5.
        p = (v - minValue) / (maxValue - minValue);
    } else {
        if (v <= 0.0) return 0.0;
        p = (std::log(v) - std::log(minValue)) / std::log(maxValue / minValue);
    }
    const double power = effectivePower();
    // This is the inverse of the bend in normalisedToValue. With min 0, max 10 and power 2, value
    // 5 gives 0.5 and then 0.25. A negative position becomes 0.
    if (differs(power, 1.0)) p = p >= 0.0 ? std::pow(p, power) : 0.0;
    return p;
}

// ---------------------------------------------------------------------------------------------------
// The UI parameter converter.

CUIParamConverter::CUIParamConverter() = default;
CUIParamConverter::~CUIParamConverter() = default;

CError* CUIParamConverter::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    isIgnoreNegative = getAttrBool(CString("is-ignore-negative"));
    isInteger = getAttrBool(CString("is-integer"));
    return nullptr;
}

int32_t CUIParamConverter::integerSum(double value, int32_t increment) {
    // The sum is formed in 64 bits, so a rounded INT32_MAX plus an increment of 1 saturates
    // instead of wrapping.
    const int64_t sum = int64_t(roundToInt32(value)) + int64_t(increment);
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return int32_t(sum);
}

CError* CUIParamConverter::updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t) {
    CObject* target = nullptr;
    if (CError* error = findObjectByAttr(target, CString("target"), true)) return passError(error, fullName);
    // Only component 0 of the first changed element is read.
    const double value = uiParam->getValue(firstElement, -1).v[0];
    CAttrValue result;
    if (isInteger) {
        const int32_t sum = integerSum(value, getAttrInt(CString("incr")));
        // In integer mode with is-ignore-negative, a negative result writes nothing at all.
        if (isIgnoreNegative && sum < 0) return nullptr;
        result.setInt(sum);
    } else {
        result.setReal(value + getAttrReal(CString("incr")));
    }
    const CString attr = getAttrString(CString("attr"));
    // An empty "attr" or a read-only target ends the update without an error.
    if (attr.isEmpty() || target->isReadOnly) return nullptr;
    if (CError* error = target->setAttributeValue(attr, result, true)) return passError(error, fullName);
    return nullptr;
}

} // namespace qor

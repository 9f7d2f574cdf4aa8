// The time converter.
#include "Audio/Converters/CAudioParamConverterTime.h"

#include <cmath>

namespace qor {

CError* CAudioParamConverterTime::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    isLog = getAttrBool(CString("is-log"));
    scale = getAttrReal(CString("scale"));
    // isExact selects both exact display decimals and linear non-log mapping.
    isExact = getAttrBool(CString("is-exact"));
    // A flag like the others: "true" must give the extra decimal.
    isPrecise = getAttrBool(CString("is-precise")) ? 1 : 0;
    // The negated test also refuses NaN, and scale must not be zero because valueToText divides by
    // it.
    if (!(scale > 0.0))
        return raiseError(
            fullName,
            CString("@qorstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified."),
            CString::fromReal(scale, 4));
    return nullptr;
}

double CAudioParamConverterTime::textToValue(const CAudioParamInfo& info, int32_t component,
                                             const CString& text, bool* ok) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    bool accepted = false;
    const double number = text.toReal(&accepted);
    if (ok) *ok = accepted;
    if (!accepted) return minimum;
    // The typed number is multiplied by scale before clamping: with scale 1000, "2.5" gives 2500.
    return clampToRange(number * scale, minimum, maximum);
}

double CAudioParamConverterTime::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) {
    bool accepted = false;
    const double number = text.toReal(&accepted);
    if (ok) *ok = accepted;
    // The value is not clamped, and 0 is returned on rejection.
    return accepted ? number * scale : 0.0;
}

CString CAudioParamConverterTime::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t format) {
    const double d = value / scale;
    // The rounded magnitude picks the decimals, so -42 and 42 print alike.
    const double r = roundHalfAway(std::fabs(d));
    if (format == Compact) {
        // Compact texts of displayed numbers below 9.5 get one decimal. Those below 99.5 get none,
        // and larger ones are shown in thousandths with a "*" mark: 1500 prints "1.5*".
        if (r < 10.0) return CString::fromReal(d, 1);
        if (r < 100.0) return CString::fromReal(d, 0);
        CString text = CString::fromReal(value * 0.001 / scale, 1);
        text.appendText("*");
        return text;
    }
    // isPrecise is 0 or 1 and adds one decimal to every non-Compact text.
    const int p = isPrecise;
    // With p = 0, 3.14159 prints "3.14", 42.5 prints "42.5" and 250 prints "250". isExact always
    // uses p + 2.
    if (isExact || r < 10.0) return CString::fromReal(d, p + 2);
    if (r < 100.0) return CString::fromReal(d, p + 1);
    return CString::fromReal(d, p);
}

double CAudioParamConverterTime::normToValue(const CAudioParamInfo& info, int32_t component,
                                             double position) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    double value;
    if (isLog) {
        // The log mapping takes precedence over isExact.
        value = logNormToValue(position, minimum, maximum);
    } else {
        // Without isExact the mapping is quadratic, like the bandwidth converter, so position 0.5
        // reaches a quarter of the span.
        const double t = isExact ? position : position * position;
        value = minimum + t * (maximum - minimum);
    }
    return notNaN(value, minimum);
}

double CAudioParamConverterTime::valueToNorm(const CAudioParamInfo& info, int32_t component, double value) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    if (isLog) return logValueToNorm(value, minimum, maximum);
    const double q = (value - minimum) / (maximum - minimum);
    // Each branch inverts its normToValue case. The fabs turns a value below the minimum into a
    // positive fraction before the square root.
    return isExact ? q : std::sqrt(std::fabs(q));
}

} // namespace qor

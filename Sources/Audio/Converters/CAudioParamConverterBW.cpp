// The bandwidth converter.
#include "Audio/Converters/CAudioParamConverterBW.h"

#include <cmath>

namespace qor {

// Uses the same base helper as the plain-number converter, so reading, clamping and rejection
// match it; only the rejected value of parseValue and the quadratic mapping differ.
double CAudioParamConverterBW::textToValue(const CAudioParamInfo& info, int32_t component,
                                           const CString& text, bool* ok) {
    return readRealClamped(info, component, text, ok);
}

double CAudioParamConverterBW::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) {
    bool accepted = false;
    const double octaves = text.toReal(&accepted);
    if (ok) *ok = accepted;
    // A rejected text gives 0.001 rather than 0, and *ok, when given, reports false.
    return accepted ? octaves : 0.001;
}

CString CAudioParamConverterBW::valueToText(const CAudioParamInfo&, int32_t, double value,
                                            const CAudioParamData*, int32_t format) {
    return CString::fromReal(value, format == Precise ? 3 : 2);
}

double CAudioParamConverterBW::normToValue(const CAudioParamInfo& info, int32_t component, double position) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    // Squaring the position puts the narrow bandwidths on most of the travel: on a 0.1..4 range,
    // position 0.5 gives 0.1 + 0.25 * 3.9 = 1.075. The minimum is the fallback passed to notNaN.
    return notNaN(minimum + position * position * (maximum - minimum), minimum);
}

double CAudioParamConverterBW::valueToNorm(const CAudioParamInfo& info, int32_t component, double value) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    // This inverts normToValue: 1.075 on 0.1..4 gives sqrt(0.25) = 0.5. The fabs turns a value
    // below the minimum into a positive fraction before the square root.
    return std::sqrt(std::fabs((value - minimum) / (maximum - minimum)));
}

} // namespace qor

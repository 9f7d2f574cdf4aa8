// The converter base: label and flag, clamping and the shared mappings.
#include "Audio/Converters/CAudioParamConverter.h"

#include <cmath>

#include "Audio/CAudioParamInfo.h"

namespace qor {

namespace {

// The location of errors passed on by initChilds.

} // namespace

CError* CAudioParamConverter::initChilds() {
    // A failure in the base stage returns before the attributes are read, so label and isDiscrete
    // then keep their previous values.
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    label = getAttrString(CString("label"));
    isDiscrete = getAttrBool(CString("is-discrete"));
    return nullptr;
}

double CAudioParamConverter::normToValue(const CAudioParamInfo& info, int32_t component, double position) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    // Where the linear result is NaN, for example for a NaN position, the component's minimum is
    // answered instead.
    return notNaN(linearNormToValue(position, minimum, maximum), minimum);
}

double CAudioParamConverter::valueToNorm(const CAudioParamInfo& info, int32_t component, double value) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    // Ends that are equal make the divisor zero, so the position comes out infinite or NaN.
    return linearValueToNorm(value, minimum, maximum);
}

void CAudioParamConverter::componentRange(const CAudioParamInfo& info, int32_t component, double& minimum,
                                          double& maximum) {
    minimum = info.minValue(component);
    maximum = info.maxValue(component);
}

double CAudioParamConverter::componentMinimum(const CAudioParamInfo& info, int32_t component) {
    return info.minValue(component);
}

double CAudioParamConverter::clampToRange(double v, double a, double b) {
    // NaN is tested first because every comparison with NaN is false, so it would otherwise pass
    // through unchanged.
    if (std::isnan(v)) return a;
    // With reversed ends a=10 and b=0, v=12 takes the second branch and gives 10, and v=-3 gives
    // 0; equal ends return v unchanged.
    if (a < b) {
        if (v < a) return a;
        if (v > b) return b;
    } else if (a > b) {
        if (v < b) return b;
        if (v > a) return a;
    }
    return v;
}

double CAudioParamConverter::linearNormToValue(double x, double minimum, double maximum) {
    return minimum + x * (maximum - minimum);
}

double CAudioParamConverter::linearValueToNorm(double v, double minimum, double maximum) {
    return (v - minimum) / (maximum - minimum);
}

double CAudioParamConverter::logNormToValue(double x, double minimum, double maximum) {
    // Interpolates in log space: with minimum 20 and maximum 20000, x=0.5 gives exp(log 20 + 0.5
    // log 1000), about 632.5; both ends must be non-zero and of one sign.
    return std::exp(std::log(minimum) + x * std::log(maximum / minimum));
}

double CAudioParamConverter::logValueToNorm(double v, double minimum, double maximum) {
    // The inverse of logNormToValue: 632.5 over the same range gives log(31.62)/log(1000) = 0.5.
    return std::log(v / minimum) / std::log(maximum / minimum);
}

double CAudioParamConverter::notNaN(double v, double fallback) {
    return std::isnan(v) ? fallback : v;
}

double CAudioParamConverter::readRealClamped(const CAudioParamInfo& info, int32_t component,
                                             const CString& text, bool* ok) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    bool accepted = false;
    const double number = text.toReal(&accepted);
    // ok reports only whether the text parsed, so it stays true when the number is then clamped to
    // an end.
    if (ok) *ok = accepted;
    if (!accepted) return minimum;
    return clampToRange(number, minimum, maximum);
}

} // namespace qor

// The gain converter.
#include "Audio/Converters/CAudioParamConverterGain.h"

#include <cmath>

namespace qor {

CError* CAudioParamConverterGain::init() {
    // CObject's init runs first, and its error is passed on under this object's full name.
    if (CError* error = CObject::init()) return passError(error, fullName);
    decimals = getAttrInt(CString("decimals"));
    // 0 decimals is allowed here, unlike the ratio converter, because this converter never
    // subtracts from `decimals`.
    if (decimals < 0 || decimals > 10)
        return raiseError(fullName,
                          CString("@qorstr_CAudioParamConverterGain_init_InvalidDecimals Invalid decimals %1 "
                                  "specified."),
                          getAttrString(CString("decimals")));
    return nullptr;
}

double CAudioParamConverterGain::textToValue(const CAudioParamInfo& info, int32_t component,
                                             const CString& text, bool* ok) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    bool accepted = false;
    const double decibels = text.toReal(&accepted);
    if (ok) *ok = accepted;
    // A rejected text returns the minimum factor without clamping.
    if (!accepted) return minimum;
    // Decibels become a factor, and the clamp acts on the factor: "-6" gives exp(-6 / 8.6859) ≈
    // 0.501.
    return clampToRange(std::exp(decibels / kDecibels), minimum, maximum);
}

double CAudioParamConverterGain::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) {
    bool accepted = false;
    const double decibels = text.toReal(&accepted);
    if (ok) *ok = accepted;
    // On rejection this returns 1.0, the factor of 0 dB.
    return accepted ? std::exp(decibels / kDecibels) : 1.0;
}

CString CAudioParamConverterGain::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t format) {
    // Precise always gets 2 decimals and Compact 0; only the remaining formats use the configured
    // `decimals`.
    const int places = format == Precise ? 2 : format == Compact ? 0 : decimals;
    // This is the inverse of the reading: the factor 0.5 gives ln 0.5 * 8.6859 ≈ -6.02.
    return CString::fromReal(std::log(value) * kDecibels, places);
}

double CAudioParamConverterGain::normToValue(const CAudioParamInfo& info, int32_t component,
                                             double position) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    // The mapping is logarithmic in the factor, and the minimum is the fallback passed to notNaN.
    return notNaN(logNormToValue(position, minimum, maximum), minimum);
}

double CAudioParamConverterGain::valueToNorm(const CAudioParamInfo& info, int32_t component, double value) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    return logValueToNorm(value, minimum, maximum);
}

} // namespace qor

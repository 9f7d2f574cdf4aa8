// The frequency converter.
#include "Audio/Converters/CAudioParamConverterFreq.h"

namespace qor {

double CAudioParamConverterFreq::readFrequency(const CString& text, bool& accepted) {
    const int length = text.length();
    if (length > 0) {
        // Only the last character is checked for the suffix, so "1.5k" reads as 1500. An empty
        // text skips this check.
        const uint32_t last = text.charAt(length - 1);
        if (last == 'k' || last == 'K') return text.mid(0, length - 1).toReal(&accepted) * 1000.0;
    }
    return text.toReal(&accepted);
}

double CAudioParamConverterFreq::textToValue(const CAudioParamInfo& info, int32_t component,
                                             const CString& text, bool* ok) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    bool accepted = false;
    const double hertz = readFrequency(text, accepted);
    if (ok) *ok = accepted;
    // A rejected text returns the minimum directly; an accepted one is clamped.
    if (!accepted) return minimum;
    return clampToRange(hertz, minimum, maximum);
}

double CAudioParamConverterFreq::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) {
    bool accepted = false;
    const double hertz = readFrequency(text, accepted);
    if (ok) *ok = accepted;
    // The value is not clamped, and 0 is returned on rejection.
    return accepted ? hertz : 0.0;
}

CString CAudioParamConverterFreq::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t format) {
    return formatFrequency(value, format);
}

CString CAudioParamConverterFreq::formatFrequency(double x, int32_t format) {
    CString text;
    // Precise texts are always in hertz with 2 decimals, whatever the size.
    if (format == Precise) return CString::fromReal(x, 2);
    if (format == Compact) {
        // Comparing rounded tenths decides by the printed value. 999.4 gives 9994 tenths and
        // prints "999". 1000 prints "1.0k". 9999.96 reaches 100000 tenths and prints "10k".
        const double tenths = roundHalfAway(10.0 * x);
        if (tenths >= 100000.0) {
            text = CString::fromReal(x * 0.001, 0);
        } else if (tenths >= 10000.0) {
            text = CString::fromReal(x * 0.001, 1);
        } else {
            return CString::fromReal(x, 0);
        }
        text.appendText("k");
        return text;
    }
    // Rounding before each test stops a value from printing past its band. 99.96 would print
    // "100.0" with one decimal, so it falls to the next test and prints "100". 999.6 goes on to
    // print "1.00k".
    if (roundHalfAway(10.0 * x) < 1000.0) return CString::fromReal(x, 1);
    if (roundHalfAway(x) < 1000.0) return CString::fromReal(x, 0);
    // From 9995 Hz, 2 decimals would print "10.00k", so one decimal is used: 12000 gives "12.0k".
    text = CString::fromReal(x * 0.001, roundHalfAway(0.1 * x) >= 1000.0 ? 1 : 2);
    text.appendText("k");
    return text;
}

double CAudioParamConverterFreq::normToValue(const CAudioParamInfo& info, int32_t component,
                                             double position) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    // The minimum is the fallback passed to notNaN.
    return notNaN(logNormToValue(position, minimum, maximum), minimum);
}

double CAudioParamConverterFreq::valueToNorm(const CAudioParamInfo& info, int32_t component, double value) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    return logValueToNorm(value, minimum, maximum);
}

} // namespace qor

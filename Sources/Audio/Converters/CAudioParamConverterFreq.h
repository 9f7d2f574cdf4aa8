// The frequency converter (tag "audio:cvt-freq"): values in hertz; texts in hertz below 1000 and in
// kilohertz with a "k" suffix above; typed texts may end in "k" or "K". Logarithmic mapping, so equal
// steps of a control are equal frequency ratios.
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qor {

class CAudioParamConverterFreq : public CAudioParamConverter {
public:
    // A number with an optional final "k"/"K" (times 1000), clamped between the range ends; rejected:
    // the minimum.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    // The same reading without clamping; rejected: 0.
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // formatFrequency(value, format).
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;
    double normToValue(const CAudioParamInfo& info, int32_t component, double position) override;
    double valueToNorm(const CAudioParamInfo& info, int32_t component, double value) override;

    // The text of a frequency: Precise "999.40"; Compact "999", "10.0k", "12k"; every other format
    // "20.0", "999", "1.00k", "12.0k".
    static CString formatFrequency(double value, int32_t format);
    // Reads a frequency text (number, optional final "k"/"K"); `accepted` tells whether it was read.
    static double readFrequency(const CString& text, bool& accepted);
};

} // namespace qor

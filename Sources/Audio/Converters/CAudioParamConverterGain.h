// The gain converter (tag "audio:cvt-gain"): stored values are linear amplitude factors (1.0 is unity
// gain), texts are decibels, and the normalised mapping is logarithmic in the factor (linear in dB).
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qor {

class CAudioParamConverterGain : public CAudioParamConverter {
public:
    // Decibels per natural-log unit of a factor, used in both directions: one unit in the last place
    // above 20 / ln 10, so that a range end made from "-48.0" prints as -48.0 again.
    static constexpr double kDecibels = 8.685889638065037;

    // CObject's init, then `decimals` from "decimals"; a value outside 0..10 fails.
    CError* init() override;

    // Decibel text -> exp(d / K), clamped between the range ends; rejected: the minimum factor.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    // Decibel text -> exp(d / K), not clamped; rejected: 1.0 (0 dB).
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // ln(v) K with 2 decimals (Precise), 0 (Compact) or `decimals` (every other format); no "+", no unit.
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;
    double normToValue(const CAudioParamInfo& info, int32_t component, double position) override;
    double valueToNorm(const CAudioParamInfo& info, int32_t component, double value) override;

    // The number of decimals of Display and Automation texts.
    int32_t decimals = 0;
};

} // namespace qor

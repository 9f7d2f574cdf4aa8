// The bandwidth converter (tag "audio:cvt-bw"): filter bandwidths in octaves with a quadratic mapping,
// so that the narrow bandwidths get most of a control's travel.
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qor {

class CAudioParamConverterBW : public CAudioParamConverter {
public:
    // The plain decimal reading, clamped between the range ends; rejected: the minimum.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    // The plain decimal reading; rejected: 0.001.
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // 3 decimals for Precise, 2 for every other format.
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;
    // min + x^2 (max - min).
    double normToValue(const CAudioParamInfo& info, int32_t component, double position) override;
    // sqrt(|(v - min) / (max - min)|).
    double valueToNorm(const CAudioParamInfo& info, int32_t component, double value) override;
};

} // namespace qor

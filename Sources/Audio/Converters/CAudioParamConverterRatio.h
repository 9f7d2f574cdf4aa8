// The ratio converter (tag "audio:cvt-ratio"): ratios written A:B (for example 4:1) are stored as the
// slope B / A ("50:1" is 0.02, "1:2" is 2); a slope within 0.001 of 1 is stored as 0.999 or 1.001, so
// "1:1" is 0.999. The normalised mapping follows the arctangent of the stored value.
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qor {

class CAudioParamConverterRatio : public CAudioParamConverter {
public:
    // CObject's init, then `decimals` from "decimals"; a value outside 1..10 (an absent one included)
    // fails.
    CError* init() override;

    // parseRatio, clamped between the range ends; not a ratio: the minimum.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    // parseRatio; not a ratio: 0.5 (the ratio 2:1).
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // "R:1" for compressing slopes, "1:v" for the others ("50:1", "4.0:1", "1:2.0", "1:10").
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;
    // tan(atan(min) + x (atan(max) - atan(min))).
    double normToValue(const CAudioParamInfo& info, int32_t component, double position) override;
    // (atan(v) - atan(min)) / (atan(max) - atan(min)).
    double valueToNorm(const CAudioParamInfo& info, int32_t component, double value) override;

    // Reads "A:B" or "A" (B = 1) into the slope B / A; false when the text is not a ratio (no piece or
    // more than two between colons, a number not read, A equal to 0).
    static bool parseRatio(const CString& text, double& slope);

    int32_t decimals = 0;
};

} // namespace qor

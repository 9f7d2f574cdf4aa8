// The time converter (tag "audio:cvt-time"): texts in a display unit, values in another (a value is the
// text's number times "scale", e.g. milliseconds typed, seconds stored); decimals follow the magnitude;
// logarithmic, linear or quadratic mapping by configuration.
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qor {

class CAudioParamConverterTime : public CAudioParamConverter {
public:
    // CObject's init, then "is-log", "scale", "is-exact" and "is-precise" (all read as their own types:
    // the flags as booleans, so "true" adds a decimal); a scale of 0 or below (or absent) fails.
    CError* init() override;

    // The number times `scale`, clamped between the range ends; rejected: the minimum.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    // The number times `scale`; rejected: 0.
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // Compact: "2.0", "46", "0.5*" (thousands of display units); others: p + 2, p + 1 or p decimals below
    // 10, below 100 and from 100 display units (p = isPrecise; p + 2 everywhere with isExact).
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;
    // Logarithmic with isLog; otherwise linear with isExact, quadratic without.
    double normToValue(const CAudioParamInfo& info, int32_t component, double position) override;
    double valueToNorm(const CAudioParamInfo& info, int32_t component, double value) override;

    bool isLog = false;
    double scale = 0.0;    // value units per text unit; above 0
    bool isExact = false;  // linear mapping (unless logarithmic) and the finest decimals throughout
    int32_t isPrecise = 0; // 0 or 1: one more decimal at every magnitude
};

} // namespace qor

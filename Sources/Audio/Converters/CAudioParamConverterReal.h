// The plain-number converter (tag "audio:cvt-real") and the text-parameter converter ("audio:cvt-text").
#pragma once

#include "Audio/Converters/CAudioParamConverter.h"

namespace qor {

// Plain decimal numbers with a configured number of decimals ("decimals", 0 to 10; Compact texts have
// none). Linear mapping.
class CAudioParamConverterReal : public CAudioParamConverter {
public:
    // CObject's init, then `decimals` from "decimals"; a value outside 0..10 fails.
    CError* init() override;

    // CString::toReal, clamped between the range ends; rejected: the minimum.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    // CString::toReal; rejected: 0.
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // CString::fromReal with 0 decimals for Compact, `decimals` otherwise.
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;

    int32_t decimals = 0;
};

// Text parameters: the value is the index of a string item of the parameter's data items. Typed texts
// are not read (the parameter side stores them as new items).
class CAudioParamConverterText : public CAudioParamConverter {
public:
    // 0 with *ok true; the text is not read.
    double textToValue(const CAudioParamInfo& info, int32_t component, const CString& text,
                       bool* ok) override;
    double parseValue(const CAudioParamInfo& info, int32_t component, const CString& text, bool* ok) override;
    // The string item at the value's index (rounded half away from zero); empty without one. The format
    // is ignored.
    CString valueToText(const CAudioParamInfo& info, int32_t component, double value,
                        const CAudioParamData* data, int32_t format) override;
};

} // namespace qor

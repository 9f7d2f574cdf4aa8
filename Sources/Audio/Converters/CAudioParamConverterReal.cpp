// The plain-number and text-parameter converters.
#include "Audio/Converters/CAudioParamConverterReal.h"

#include "Audio/CAudioParamData.h"

namespace qor {

CError* CAudioParamConverterReal::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    decimals = getAttrInt(CString("decimals"));
    // 0 to 10 decimals are accepted, and the same check applies to Compact texts, though they
    // ignore `decimals`.
    if (decimals < 0 || decimals > 10)
        return raiseError(fullName,
                          CString("@qorstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 "
                                  "specified."),
                          getAttrString(CString("decimals")));
    return nullptr;
}

double CAudioParamConverterReal::textToValue(const CAudioParamInfo& info, int32_t component,
                                             const CString& text, bool* ok) {
    // This reading is shared with the bandwidth converter.
    return readRealClamped(info, component, text, ok);
}

double CAudioParamConverterReal::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) {
    // There is no clamping; the result and *ok come straight from toReal.
    return text.toReal(ok);
}

CString CAudioParamConverterReal::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData*, int32_t format) {
    // Every format except Compact, Precise included, uses `decimals`.
    return CString::fromReal(value, format == Compact ? 0 : decimals);
}

double CAudioParamConverterText::textToValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) {
    // Every text is accepted and yields 0; the text is not read.
    if (ok) *ok = true;
    return 0.0;
}

double CAudioParamConverterText::parseValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) {
    if (ok) *ok = true;
    return 0.0;
}

CString CAudioParamConverterText::valueToText(const CAudioParamInfo&, int32_t, double value,
                                              const CAudioParamData* data, int32_t) {
    // Rounding is half away from zero, so 2.5 names item 3 and -0.5 names item -1.
    const double index = roundHalfAway(value);
    // A value that is no 32-bit index (NaN included) names no item.
    if (!data || !(index >= -2147483648.0 && index <= 2147483647.0)) return CString::empty();
    // Any index within the 32-bit range, negative ones included, is passed to getString.
    return data->getString(int32_t(index));
}

} // namespace qor

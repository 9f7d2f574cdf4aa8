// The ratio converter.
#include "Audio/Converters/CAudioParamConverterRatio.h"

#include <cmath>

namespace qor {

CError* CAudioParamConverterRatio::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    decimals = getAttrInt(CString("decimals"));
    // The lower bound is 1 because valueToText prints large ratios with places - 1 decimals, which
    // must not go below 0.
    if (decimals < 1 || decimals > 10)
        return raiseError(
            fullName,
            CString("@qorstr_CAudioParamConverterRatio_init_InvalidDecimals Invalid decimals %1 "
                    "specified."),
            getAttrString(CString("decimals")));
    return nullptr;
}

bool CAudioParamConverterRatio::parseRatio(const CString& text, double& slope) {
    CStringArray pieces;
    // Empty pieces are dropped, so "4:" reads like "4", giving the slope 0.25, and ":" gives no
    // piece.
    text.split(pieces, ':', true);
    const int count = pieces.count();
    // An empty text (no piece) and "1:2:3" (three pieces) are both rejected.
    if (count == 0 || count > 2) return false;
    bool accepted = false;
    double b = 1.0;
    if (count == 2) {
        // B is read first and defaults to 1 when there is no colon.
        b = pieces[1]->trim().toReal(&accepted);
        if (!accepted) return false;
    }
    const double a = pieces[0]->trim().toReal(&accepted);
    // A = 0 is rejected before the division below.
    if (!accepted || a == 0.0) return false;
    double f = b / a;
    // "1:1" gives f = 1, which is not above 1, so it is stored as 0.999. "1000:1001" gives f ≈
    // 1.001; |f - 1| is not below 0.001, so it is kept.
    if (std::fabs(f - 1.0) < 0.001) f = f > 1.0 ? 1.001 : 0.999;
    slope = f;
    return true;
}

double CAudioParamConverterRatio::textToValue(const CAudioParamInfo& info, int32_t component,
                                              const CString& text, bool* ok) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    double slope = 0.0;
    const bool accepted = parseRatio(text, slope);
    if (ok) *ok = accepted;
    // A text that is not a ratio returns the minimum without clamping.
    if (!accepted) return minimum;
    return clampToRange(slope, minimum, maximum);
}

double CAudioParamConverterRatio::parseValue(const CAudioParamInfo&, int32_t, const CString& text, bool* ok) {
    double slope = 0.0;
    const bool accepted = parseRatio(text, slope);
    if (ok) *ok = accepted;
    // The fallback 0.5 is the slope of the ratio 2:1.
    return accepted ? slope : 0.5;
}

CString CAudioParamConverterRatio::valueToText(const CAudioParamInfo&, int32_t, double value,
                                               const CAudioParamData*, int32_t format) {
    // Compact texts use 1 decimal, or 0 where one decimal is dropped below.
    const int places = format == Compact ? 1 : decimals;
    const double r = 1.0 / value;
    // The test is made in rounded thousandths of 1 / value. With decimals 1: 0.25 gives 4000,
    // which prints "4.0:1"; 0.02 gives 50000, above 9999, so it prints "50:1"; 0.999 gives 1001
    // and prints "1.0:1".
    const double n = roundHalfAway(1000.0 * r);
    CString text;
    if (n > 1000.0) {
        text = CString::fromReal(r, n > 9999.0 ? places - 1 : places);
        text.appendText(":1");
    } else {
        text.assignText("1:");
        // Slopes of 1 and above, and slopes whose inverse rounds to 1000 thousandths, print as
        // "1:v". 2 prints "1:2.0". 10 reaches 100 tenths and prints "1:10".
        text.append(CString::fromReal(value, roundHalfAway(10.0 * value) >= 100.0 ? places - 1 : places));
    }
    return text;
}

double CAudioParamConverterRatio::normToValue(const CAudioParamInfo& info, int32_t component,
                                              double position) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    const double low = std::atan(minimum);
    // The range ends are interpolated in arctangent space and brought back with tan. On 0..1,
    // position 0.5 gives tan(π/8) ≈ 0.414. The minimum is the fallback passed to notNaN.
    return notNaN(std::tan(low + position * (std::atan(maximum) - low)), minimum);
}

double CAudioParamConverterRatio::valueToNorm(const CAudioParamInfo& info, int32_t component, double value) {
    double minimum, maximum;
    componentRange(info, component, minimum, maximum);
    const double low = std::atan(minimum);
    // This inverts normToValue: 0.414 on 0..1 gives 0.5.
    return (std::atan(value) - low) / (std::atan(maximum) - low);
}

} // namespace qor

/*
 * Parses and evaluates bypass-state conditions: parseBypassStateRange turns range text into
 * integer step counts, CBypassStateRange::contains tests a value against them, and
 * CAudioProcessBypassStateDef::init reads the attributes that isOn later combines. init must run
 * before isOn, because isOn reads only the fields init fills.
 */
#include "Audio/CAudioProcessBypassStateDef.h"

#include <cmath>

#include "Audio/GraphMath.h"
#include "Core/CError.h"

namespace qor {

namespace {

// A bound: "*" (unbounded) or a decimal number.
bool readNumber(const CString& piece, double& out) {
    bool ok = false;
    // The number must both parse and be finite. Infinities and NaN are rejected, so every bound
    // that is not "*" is a real number.
    out = piece.toReal(&ok);
    return ok && std::isfinite(out);
}

} // namespace

bool CBypassStateRange::contains(double v) const {
    // The value is turned into the same step units as the bounds before comparing. With step 0.01
    // and bounds [0;1], low is 0 and high is 100, and v = 0.504 gives n = 50, which is inside.
    const int n = graphRoundToInt(v / step);
    const bool lowOk = isLowUnbounded || (isLowInclusive ? n >= low : n > low);
    const bool highOk = isHighUnbounded || (isHighInclusive ? n <= high : n < high);
    return lowOk && highOk;
}

bool parseBypassStateRange(const CString& text, CBypassStateRange& out) {
    // Resetting first means that any early return leaves out with isValid false.
    out = CBypassStateRange{};
    const int length = text.length();
    // Five characters is the shortest possible form, as in "[*;*]".
    if (length < 5) return false;
    const uint32_t open = text.charAt(0);
    const uint32_t close = text.charAt(length - 1);
    if ((open != '[' && open != '(') || (close != ']' && close != ')')) return false;
    CStringArray pieces;
    text.mid(1, length - 2).split(pieces, ';', true);
    if (pieces.count() != 2 && pieces.count() != 3) return false;
    const CString lowText = pieces[0]->trim();
    const CString highText = pieces[1]->trim();
    CBypassStateRange r;
    r.isLowInclusive = open == '[';
    r.isHighInclusive = close == ']';
    if (pieces.count() == 3) {
        if (!readNumber(pieces[2]->trim(), r.step)) return false;
    }
    // The negated comparison rejects a step of zero or less. Every later division by step is
    // therefore by a positive number.
    if (!(r.step > 0.0)) return false;
    double low = 0.0, high = 0.0;
    if (lowText == CString("*"))
        r.isLowUnbounded = true;
    else if (!readNumber(lowText, low))
        return false;
    if (highText == CString("*"))
        r.isHighUnbounded = true;
    else if (!readNumber(highText, high))
        return false;
    if (!r.isLowUnbounded) r.low = graphRoundToInt(low / r.step);
    if (!r.isHighUnbounded) r.high = graphRoundToInt(high / r.step);
    // The bounds are compared only after rounding to steps. "[0.004;0.001]" with step 0.01 becomes
    // 0 and 0, which passes.
    if (!r.isLowUnbounded && !r.isHighUnbounded && r.high < r.low) return false;
    r.isValid = true;
    out = r;
    return true;
}

CError* CAudioProcessBypassStateDef::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    id = getAttrInt("id");
    param = getAttrString("param");
    if (param.length() == 0)
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessBypassStateDef_init_InvalidParam Invalid parameter name specified.");
    const CString rangeText = getAttrString("range");
    // When "range" is absent, the single "value" is used and range stays invalid. isOn then falls
    // back to a tolerance comparison.
    if (rangeText.length() == 0) {
        value = getAttrReal("value");
    } else if (!parseBypassStateRange(rangeText, range)) {
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessBypassStateDef_init_InvalidRange Invalid 'range' attribute value "
            "'%1' specified.",
            rangeText);
    }
    const CString andRangeText = getAttrString("and-range");
    if (andRangeText.length() == 0) {
        andValue = getAttrReal("and-value");
    } else if (!parseBypassStateRange(andRangeText, andRange)) {
        return raiseError(
            fullName,
            "@qorstr_CAudioProcessBypassStateDef_init_InvalidAndRange Invalid 'and-range' attribute "
            "value '%1' specified.",
            andRangeText);
    }
    andParam = getAttrString("and-param");
    isMultiband = getAttrBool("is-multiband");
    isInverted = getAttrBool("is-inverted");
    isGroup0 = getAttrBool("is-group0");
    isAndGroup0 = getAttrBool("is-and-group0");
    return nullptr;
}

bool CAudioProcessBypassStateDef::isOn(double first, double second) const {
    bool holds;
    if (andParam.length() == 0) {
        // Without a range, the parameter matches when it lies within 0.1 of value. For example,
        // value 1 matches 0.95 but not 1.2.
        holds = range.isValid ? range.contains(first) : std::fabs(first - value) <= 0.1;
    } else if (range.isValid && andRange.isValid) {
        holds = range.contains(first) && andRange.contains(second);
    } else {
        holds = std::fabs(first - value) <= 0.1 && std::fabs(second - andValue) <= 0.1;
    }
    return isInverted ? !holds : holds;
}

} // namespace qor

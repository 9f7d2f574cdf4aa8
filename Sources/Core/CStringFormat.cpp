// Text routines on top of the framework string: message templates with numbered arguments, wildcard
// matching, integer and real number text, integer parsing and rounding halves away from zero.
// Number text is plain ASCII: no locale, no thousands separators, "." as the decimal point.
#include <climits>
#include <cmath>
#include <cstdint>

#include "Core/CString.h"

namespace qor {

namespace {

bool matchFrom(const CString& text, const CString& pattern, int t, int p) {
    const int textLength = text.length();
    const int patternLength = pattern.length();
    if (p >= patternLength) return t >= textLength;

    while (pattern.charAt(p) != '*') {
        if (t >= textLength) return false;
        const uint32_t pc = pattern.charAt(p);
        if (pc != '?' && pc != text.charAt(t)) return false;
        ++t;
        ++p;
        if (p >= patternLength) return t >= textLength;
    }

    while (p < patternLength && pattern.charAt(p) == '*')
        ++p;
    if (p >= patternLength) return true;

    const uint32_t c = pattern.charAt(p);
    if (t >= textLength) return false;
    for (; t < textLength; ++t) {
        if ((c == '?' || text.charAt(t) == c) && matchFrom(text, pattern, t, p)) return true;
    }
    return false;
}

// Value of a digit character in radix 16, or 16 for any other character.
inline uint32_t digitValue(uint32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 16;
}

// The integer grammar: an optional "-", a radix mark ("0x", "0X", "#" or "$" for hexadecimal),
// then one or more digits up to the terminator. The value wraps modulo 2^32; it is accumulated
// unsigned so that the wrap is well defined.
template <class Char>
int parseDigits(const Char* text, bool* ok) {
    bool valid = false;
    uint32_t value = 0;
    if (text != nullptr) {
        const Char* p = text;
        bool negative = false;
        if (*p == '-') {
            negative = true;
            ++p;
        }
        uint32_t radix = 10;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            radix = 16;
            p += 2;
        } else if (*p == '#' || *p == '$') {
            radix = 16;
            ++p;
        }
        valid = *p != 0;
        for (; valid && *p != 0; ++p) {
            const uint32_t digit = digitValue(static_cast<uint32_t>(*p));
            if (digit >= radix)
                valid = false;
            else
                value = value * radix + digit;
        }
        if (negative) value = 0u - value;
    }
    if (ok != nullptr) *ok = valid;
    return valid ? static_cast<int>(value) : 0;
}

constexpr double kPowersOfTen[21] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9, 1e10,
                                     1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20};

// 2^63: the first magnitude a signed 64-bit integer cannot hold.
constexpr double kTwoPow63 = 9223372036854775808.0;

} // namespace

// Appends one character with the effect of resize(length + 1, keep contents), so the text grows by
// the resize rule; the common case, where the block does not change, is handled here. A character
// of 256 or above widens the text first.
void CString::appendUnit(uint32_t c) {
    if (c >= 256 && !m_wide) widen();
    const int n = m_length;
    const int64_t need = (static_cast<int64_t>(n) + 2) * (m_wide ? 2 : 1);
    const bool fits = isInline() ? need <= kInlineBytes : (need <= m_capacity && m_capacity < 2 * need);
    if (fits) {
        m_length = n + 1;
        if (m_wide) {
            static_cast<char16_t*>(m_data)[n] = static_cast<char16_t>(c);
            static_cast<char16_t*>(m_data)[n + 1] = 0;
        } else {
            static_cast<char*>(m_data)[n] = static_cast<char>(c);
            static_cast<char*>(m_data)[n + 1] = 0;
        }
        return;
    }
    resize(n + 1, true);
    if (m_wide)
        static_cast<char16_t*>(m_data)[n] = static_cast<char16_t>(c);
    else
        static_cast<char*>(m_data)[n] = static_cast<char>(c);
}

// ---------------------------------------------------------------------------------------------
// Message template: "%1".."%9" insert arguments 1..9 (nothing when missing), "%%" gives "%",
// a "%" at the end is dropped, and "%" with any other character drops both.

CString CString::format(const CStringArray& args) const {
    const int argumentCount = args.count();
    CString result;
    for (int i = 0;; ++i) {
        const uint32_t c = charAt(i);
        if (c == 0) break;
        if (c != '%') {
            result.appendUnit(c);
            continue;
        }
        const uint32_t next = charAt(i + 1);
        if (next == 0) break;
        ++i;
        if (next == '%') {
            result.appendUnit('%');
        } else if (next >= '1' && next <= '9') {
            const int index = static_cast<int>(next - '1');
            if (index < argumentCount) {
                const CString* argument = *args.at(index);
                if (argument != nullptr) result.append(*argument);
            }
        }
    }
    return result;
}

// "*" matches any run of characters, "?" exactly one; everything else matches the same code.
bool CString::matchWildcard(const CString& pattern, int textPos, int patternPos) const {
    return matchFrom(*this, pattern, textPos < 0 ? 0 : textPos, patternPos < 0 ? 0 : patternPos);
}

// ---------------------------------------------------------------------------------------------
// Number text

// Radix 2..36 and 0..38 minimum digits; values outside those ranges are clamped to them.
CString CString::fromInt(int value, int minDigits, int radix) {
    if (radix < 2) radix = 2;
    if (radix > 36) radix = 36;
    if (minDigits < 0) minDigits = 0;
    if (minDigits > 38) minDigits = 38;

    char buffer[48];
    int pos = sizeof(buffer);
    buffer[--pos] = 0;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int digits = 0;
    do {
        const uint32_t digit = magnitude % static_cast<uint32_t>(radix);
        buffer[--pos] = static_cast<char>(digit < 10 ? '0' + digit : digit + 55);
        magnitude /= static_cast<uint32_t>(radix);
        ++digits;
    } while (magnitude != 0);
    while (digits < minDigits) {
        buffer[--pos] = '0';
        ++digits;
    }
    if (value < 0) buffer[--pos] = '-';
    return CString(buffer + pos);
}

// The value is scaled by 10^decimals, rounded half away from zero to a signed 64-bit integer and
// written with exactly that many decimals; the sign follows the rounded integer, so a negative zero
// is never written. Decimals are clamped to 0..20. Values the 64-bit integer cannot hold get fixed
// texts: NaN gives "nan", the infinities "inf" and "-inf", and a finite value whose scaled magnitude
// reaches 2^63 is written as if the integer were +/-9223372036854775807 (saturated).
CString CString::fromReal(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    if (std::isnan(value)) return CString("nan");
    if (std::isinf(value)) return CString(value < 0 ? "-inf" : "inf");

    const double rounded = roundHalfAway(value * kPowersOfTen[decimals]);
    bool negative = rounded < 0;
    uint64_t magnitude;
    if (!(std::fabs(rounded) < kTwoPow63))
        magnitude = static_cast<uint64_t>(INT64_MAX);
    else
        magnitude = static_cast<uint64_t>(std::fabs(rounded));
    if (magnitude == 0) negative = false;

    char buffer[48];
    int pos = sizeof(buffer);
    buffer[--pos] = 0;
    int count = 0;
    do {
        if (count == decimals && decimals > 0) buffer[--pos] = '.';
        buffer[--pos] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++count;
    } while (magnitude != 0 || count <= decimals);
    if (negative) buffer[--pos] = '-';
    return CString(buffer + pos);
}

// ---------------------------------------------------------------------------------------------
// Parsing and rounding

int parseInt(const char* text, bool* ok) {
    return parseDigits(reinterpret_cast<const unsigned char*>(text), ok);
}

int parseIntW(const char16_t* text, bool* ok) {
    return parseDigits(text, ok);
}

int CString::toInt(int def, bool* ok) const {
    bool valid = false;
    const int value = isWide() ? parseIntW(data16(), &valid) : parseInt(data8(), &valid);
    if (ok != nullptr) *ok = valid;
    return valid ? value : def;
}

// Halves go away from zero. std::round does exactly that for every double; the textbook form
// floor(x + 0.5) is off by one for 0.49999999999999994 and for odd values between 2^52 and 2^53,
// where x + 0.5 is not representable.
double roundHalfAway(double value) {
    return std::round(value);
}

// ---------------------------------------------------------------------------------------------
// Decimal text to number.

namespace {

// Reading decimal text.

constexpr double kRealTextPowers[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                        1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Fraction digits kept; further digits are below the precision of a double.
constexpr int kRealTextFractionDigits = 18;

// Above this an integer part gathered in 64 bits could overflow with the next digit.
constexpr uint64_t kRealTextIntegerLimit = (UINT64_MAX - 9) / 10;

} // namespace

double CString::toReal(bool* ok) const {
    const CString& text = *this;
    const int length = text.length();
    int pos = 0;
    bool negative = false;
    if (length > 0 && text.charAt(0) == '-') {
        negative = true;
        pos = 1;
    }

    uint64_t integer = 0;
    double bigInteger = 0.0; // the integer part once it no longer fits in 64 bits
    bool isBig = false;
    uint64_t fraction = 0;
    int fractionDigits = 0;
    bool inFraction = false;

    for (; pos < length; ++pos) {
        const uint32_t c = text.charAt(pos);
        if (c >= '0' && c <= '9') {
            const uint32_t digit = c - '0';
            if (inFraction) {
                if (fractionDigits < kRealTextFractionDigits) {
                    fraction = fraction * 10 + digit;
                    ++fractionDigits;
                }
            } else if (isBig) {
                bigInteger = bigInteger * 10.0 + double(digit);
            } else if (integer > kRealTextIntegerLimit) {
                isBig = true;
                bigInteger = double(integer) * 10.0 + double(digit);
            } else {
                integer = integer * 10 + digit;
            }
        } else if ((c == '.' || c == ',') && !inFraction) {
            inFraction = true;
        } else {
            if (ok) *ok = false;
            return 0.0;
        }
    }

    double value = isBig ? bigInteger : double(integer);
    if (fractionDigits > 0) value += double(fraction) / kRealTextPowers[fractionDigits];
    if (negative) value = -value;
    if (!std::isfinite(value)) {
        if (ok) *ok = false;
        return 0.0;
    }
    if (ok) *ok = true;
    return value;
}

} // namespace qor

// Reading decimal numbers.
#include "Audio/Converters/RealText.h"

#include <cmath>
#include <cstdint>

namespace qor {

namespace {

constexpr double kPowersOfTen[19] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Fraction digits kept; further digits are below the precision of a double.
constexpr int kMaxFractionDigits = 18;

// Above this an integer part gathered in 64 bits could overflow with the next digit.
constexpr uint64_t kIntegerLimit = (UINT64_MAX - 9) / 10;

} // namespace

double stringToReal(const CString& text, bool* ok) {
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
                if (fractionDigits < kMaxFractionDigits) {
                    fraction = fraction * 10 + digit;
                    ++fractionDigits;
                }
            } else if (isBig) {
                bigInteger = bigInteger * 10.0 + double(digit);
            } else if (integer > kIntegerLimit) {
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
    if (fractionDigits > 0) value += double(fraction) / kPowersOfTen[fractionDigits];
    if (negative) value = -value;
    if (!std::isfinite(value)) {
        if (ok) *ok = false;
        return 0.0;
    }
    if (ok) *ok = true;
    return value;
}

} // namespace qor

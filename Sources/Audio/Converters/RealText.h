// Reading decimal numbers typed by users or written in descriptions.
#pragma once

#include "Core/CString.h"

namespace qor {

// Reads an optional "-" as the very first character, decimal digits, at most one decimal separator
// ("." or ","), then decimal digits up to the end of the text. The empty text, "-" and "." read as 0
// with *ok true; "5." reads as 5 and ".5" as 0.5. Any other character anywhere (a blank, "+", a letter,
// an exponent, a second separator, a "-" after the first position) sets *ok false and gives 0; the
// caller then uses its own fallback. 8-bit and 16-bit texts alike.
//
// The integer part and the fraction digits are gathered in 64-bit integers and the result is the
// integer part + the fraction numerator / 10^(fraction digits), negated after a leading "-" (so "-0"
// gives negative zero). Texts beyond the 64-bit integers stay readable: integer digits that no longer
// fit continue in double arithmetic, and fraction digits after the 18th are checked but ignored. A
// text whose value is not a finite double (hundreds of digits) is refused like an invalid one.
double stringToReal(const CString& text, bool* ok = nullptr);

} // namespace qor

// Message templates, wildcard matching, number text, integer parsing and rounding.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "Core/StringTestSupport.h"

using qor::CString;
using qor::CStringArray;
using stringtest::make;

namespace {

// A format argument: its text and the width flag passed to make with it.
struct Arg {
    std::u16string text;
    bool wide;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// format

struct FormatCase {
    std::u16string pattern;
    bool patternWide;
    std::vector<Arg> args;
    std::u16string expected;
    bool resultWide;
};

// The table shows the rules of format. %1 to %9 insert that argument, and an argument past the end
// inserts nothing (%6 with five arguments). %% gives one %, while % followed by anything else, %0
// included, is dropped. The result is 16-bit only where a character needs it: a 16-bit template of
// ASCII or é gives 8-bit, and a 16-bit argument widens the result only when it is used (%2 in the
// last case).
TEST(StringFormat, FormatTable) {
    const std::vector<FormatCase> cases = {
        {u"%1 and %2", false, {{u"x", false}}, u"x and ", false}, // missing argument: nothing
        {u"%2-%1", false, {{u"a", false}, {u"b", false}}, u"b-a", false},
        {u"100%%", false, {}, u"100%", false},
        {u"%%1", false, {{u"x", false}}, u"%1", false},
        {u"end%", false, {}, u"end", false}, // a trailing % is dropped
        {u"x%ay", false, {}, u"xy", false},  // % and any other character are dropped
        {u"%0%-%x", false, {{u"a", false}}, u"", false},
        {u"%1%1", false, {{u"ab", false}}, u"abab", false},
        {u"%9",
         false,
         {{u"1", false},
          {u"2", false},
          {u"3", false},
          {u"4", false},
          {u"5", false},
          {u"6", false},
          {u"7", false},
          {u"8", false},
          {u"9", false}},
         u"9",
         false},
        {u"%6",
         false,
         {{u"1", false}, {u"2", false}, {u"3", false}, {u"4", false}, {u"5", false}},
         u"",
         false},
        {u"", false, {{u"x", false}}, u"", false},
        {u"plain text", false, {}, u"plain text", false},
        {u"ascii %1", true, {{u"arg", false}}, u"ascii arg", false}, // 16-bit ASCII template: 8-bit result
        {u"caf\u00E9 %1", true, {{u"x", false}}, u"caf\u00E9 x", false},
        {u"\u20AC%1", true, {{u"5", false}}, u"\u20AC5", true}, // a character of 256 widens
        {u"a%1b", false, {{u"x", true}}, u"axb", true},         // a 16-bit argument widens
        {u"a%2b", false, {{u"x", true}, {u"y", false}}, u"ayb", false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pattern));
        CStringArray args;
        for (const Arg& a : c.args)
            args.append(make(a.text, a.wide));
        const CString result = make(c.pattern, c.patternWide).format(args);
        EXPECT_EQ(result.toUtf16(), c.expected);
        EXPECT_EQ(result.isWide(), c.resultWide);
        // Reading at index length must give 0, so the result ends with a terminating NUL.
        EXPECT_EQ(result.charAt(result.length()), 0u);
    }
}

TEST(StringFormat, GrowsCharacterByCharacter) {
    // Each character goes through the resize rule: 36 characters move to a 45-byte block, which
    // then holds up to 44 characters.
    CStringArray none;
    const CString result = CString(std::string(40, 'x').c_str()).format(none);
    EXPECT_EQ(result.length(), 40);
    EXPECT_EQ(result.capacity(), 45);
    // A null entry expands to nothing.
    CStringArray holes;
    holes.append(CString("a"));
    // The base class's append is called directly to store a null entry.
    holes.CPtrArray<CString>::append(nullptr);
    EXPECT_EQ(CString("[%1|%2]").format(holes).toNarrow(), "[a|]");
}

// ---------------------------------------------------------------------------------------------
// matchWildcard

TEST(StringFormat, WildcardTable) {
    struct Case {
        std::u16string text;
        bool textWide;
        std::u16string pattern;
        bool patternWide;
        bool expected;
    };
    // * matches any run, the empty one included, and ? matches exactly one character. Codes
    // compare whole and case-sensitively, and "abcb" against "*b" needs the match to move past the
    // first b to the last one.
    const std::vector<Case> cases = {
        {u"", false, u"*", false, true},
        {u"", false, u"?", false, false},
        {u"", false, u"", false, true},
        {u"abc", false, u"", false, false},
        {u"ab", false, u"a*b", false, true},
        {u"axxb", false, u"a*b", false, true},
        {u"axxbc", false, u"a*b", false, false},
        {u"a", false, u"a*", false, true},
        {u"abc", false, u"*b*", false, true},
        {u"abc", false, u"**c", false, true},
        {u"abc", false, u"a?c", false, true},
        {u"ac", false, u"a?c", false, false},
        {u"abc", false, u"ABC", false, false}, // case-sensitive
        {u"abcb", false, u"*b", false, true},  // the first candidate fails, a later one succeeds
        {u"aXbXc", false, u"*X*X*", false, true},
        {u"aXbc", false, u"*X*X*", false, false},
        {u"Cockos WaveLab Pro 11", false, u"*WaveLab*", false, true},
        {u"Samplitude", false, u"*Samplitude*", false, true},
        {u"Samplitud", false, u"*Samplitude*", false, false},
        {u"\u20ACuro", true, u"?uro", false, true}, // widths mix freely
        {u"\u00E9t\u00E9", false, u"\u00E9*", true, true},
        {u"\u01E9", true, u"\u00E9", false, false}, // codes compare whole, not by low byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " ~ " + testing::PrintToString(c.pattern));
        // The last two arguments are the start positions in the text and in the pattern.
        EXPECT_EQ(make(c.text, c.textWide).matchWildcard(make(c.pattern, c.patternWide), 0, 0), c.expected);
    }
    // Start positions other than 0.
    EXPECT_TRUE(CString("xxab").matchWildcard(CString("ab"), 2, 0));
    EXPECT_TRUE(CString("ab").matchWildcard(CString("zzab"), 0, 2));
    // From position 1 the text is "xab", which is not "ab".
    EXPECT_FALSE(CString("xxab").matchWildcard(CString("ab"), 1, 0));
}

// ---------------------------------------------------------------------------------------------
// Number text

TEST(StringFormat, FromIntTable) {
    struct Case {
        int value;
        int minDigits;
        int radix;
        const char* expected;
    };
    // minDigits pads with zeros and does not count the sign, and digits above 9 are capital
    // letters. INT_MIN prints in full in every radix. Clamping as the cases show: a radix below 2
    // becomes 2 (5 gives 101), one above 36 becomes 36 (35 gives Z), a negative minDigits becomes
    // 0, and one above 38 becomes 38.
    const std::vector<Case> cases = {
        {0, 0, 10, "0"},
        {42, 0, 10, "42"},
        {-42, 0, 10, "-42"},
        {INT_MIN, 0, 10, "-2147483648"},
        {INT_MAX, 0, 10, "2147483647"},
        {10, 0, 16, "A"},
        {255, 0, 16, "FF"},
        {7, 3, 10, "007"},
        {-5, 3, 10, "-005"}, // the sign does not count
        {12345, 3, 10, "12345"},
        {0, 4, 10, "0000"},
        {35, 0, 36, "Z"},
        {-1, 0, 2, "-1"},
        {INT_MAX, 0, 2, "1111111111111111111111111111111"},
        {INT_MIN, 0, 2, "-10000000000000000000000000000000"},
        {INT_MIN, 0, 16, "-80000000"},
        {8, 0, 8, "10"},
        {5, 38, 10, "00000000000000000000000000000000000005"},
        // Outside the supported ranges the arguments are clamped.
        {5, 0, 1, "101"},
        {5, 0, -3, "101"},
        {35, 0, 99, "Z"},
        {5, -3, 10, "5"},
        {5, 400, 10, "00000000000000000000000000000000000005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.minDigits << " " << c.radix);
        const CString text = CString::fromInt(c.value, c.minDigits, c.radix);
        EXPECT_EQ(text.toNarrow(), c.expected);
        // fromInt results are always 8-bit.
        EXPECT_FALSE(text.isWide());
    }
}

TEST(StringFormat, FromRealTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // The value is rounded half away from zero to a 64-bit integer of value × 10^decimals, and the
    // point is placed into its digits. An integer that saturates shows this: 1e300 with 2 decimals
    // gives 9223372036854775807 / 100, and 1.0 with 20 decimals needs 10^20, which is beyond 2^63.
    // -2^63 saturates to -9223372036854775807, and -0.004 prints as 0.00 because its rounded
    // integer is 0.
    const std::vector<Case> cases = {
        {1.5, 2, "1.50"},
        {-1.234, 2, "-1.23"},
        {0.004, 2, "0.00"},
        {-0.004, 2, "0.00"}, // the sign follows the rounded integer
        {-0.0, 2, "0.00"},
        {-0.0, 0, "0"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {-0.5, 0, "-1"},
        {0.05, 1, "0.1"},
        {0.0, 3, "0.000"},
        {123.456, 0, "123"},
        {0.005, 3, "0.005"},
        {-0.012, 3, "-0.012"},
        {1234.5678, 4, "1234.5678"},
        {100.0, 4, "100.0000"},
        {1e18, 0, "1000000000000000000"},
        {9223372036854774784.0, 0, "9223372036854774784"}, // the largest double below 2^63
        {0.05, 20, "0.05000000000000000000"},
        // Decimals outside 0..20 are clamped.
        {1.5, -1, "2"},
        {0.0625, 25, "0.06250000000000000000"},
        // Values the 64-bit integer cannot hold: fixed texts, saturated for finite values.
        {nan, 2, "nan"},
        {-nan, 0, "nan"},
        {inf, 0, "inf"},
        {-inf, 4, "-inf"},
        {9223372036854775808.0, 0, "9223372036854775807"},
        {-9223372036854775808.0, 0, "-9223372036854775807"},
        {1e300, 2, "92233720368547758.07"},
        {-1e300, 4, "-922337203685477.5807"},
        {1.0, 20, "0.09223372036854775807"}, // 10^20 is beyond 2^63
        {std::numeric_limits<double>::max(), 0, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.decimals);
        const CString text = CString::fromReal(c.value, c.decimals);
        EXPECT_EQ(text.toNarrow(), c.expected);
        EXPECT_FALSE(text.isWide());
    }
}

// ---------------------------------------------------------------------------------------------
// Parsing

struct ParseCase {
    const char* text;
    int expected;
    bool ok;
};

// Hexadecimal takes a 0x, 0X, # or $ prefix, and one '-' may come before the prefix only. '+',
// spaces and dots are refused. Overflow wraps modulo 2^32: 4294967297 gives 1, and 99999999999 −
// 23 × 4294967296 = 1215752191.
const std::vector<ParseCase> kParseCases = {
    {"42", 42, true},
    {"-0x1f", -31, true},
    {"0X10", 16, true},
    {"#FF", 255, true},
    {"$ff", 255, true},
    {"-#a", -10, true},
    {"0", 0, true},
    {"-0", 0, true},
    {"007", 7, true},
    {"0xDeadBeef", static_cast<int>(0xDEADBEEFu), true},
    {"2147483647", INT_MAX, true},
    {"2147483648", INT_MIN, true}, // wraps modulo 2^32
    {"-2147483648", INT_MIN, true},
    {"4294967297", 1, true},
    {"99999999999", 1215752191, true},
    {"0x100000001", 1, true},
    {"", 0, false},
    {"-", 0, false},
    {"--1", 0, false},
    {"12a", 0, false}, // a hexadecimal digit in a decimal text
    {"0x", 0, false},
    {"#", 0, false},
    {"-$", 0, false},
    {" 1", 0, false},
    {"1 ", 0, false},
    {"+1", 0, false},
    {"1-", 0, false},
    {"0x1g", 0, false},
    {"#-1", 0, false},
    {"1.5", 0, false},
    {"\xB9", 0, false},
};

TEST(StringFormat, ParseIntTable) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // `ok` starts as the opposite of the expected flag, so the check proves that the parser
        // writes it.
        bool ok = !c.ok;
        EXPECT_EQ(qor::parseInt(c.text, &ok), c.expected);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(qor::parseInt(c.text), c.expected); // the flag is optional

        // Each byte is copied as an unsigned char into one 16-bit unit, which gives parseIntW the
        // same text.
        std::u16string wide;
        for (const char* p = c.text; *p; ++p)
            wide.push_back(static_cast<unsigned char>(*p));
        ok = !c.ok;
        EXPECT_EQ(qor::parseIntW(wide.c_str(), &ok), c.expected);
        EXPECT_EQ(ok, c.ok);

        // toInt over both widths gives the default on failure.
        for (bool asWide : {false, true}) {
            const CString s = asWide ? CString::fromUtf16(wide.c_str()) : CString(c.text);
            ok = !c.ok;
            // On failure toInt returns the default it was given, -77 here.
            EXPECT_EQ(s.toInt(-77, &ok), c.ok ? c.expected : -77);
            EXPECT_EQ(ok, c.ok);
        }
    }
}

TEST(StringFormat, ParseEdges) {
    bool ok = true;
    // A null text gives 0 and a false flag, for both widths.
    EXPECT_EQ(qor::parseInt(nullptr, &ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(qor::parseIntW(nullptr, &ok), 0);
    EXPECT_FALSE(ok);
    // 16-bit characters whose low byte is a digit are not digits.
    const std::vector<std::u16string> invalid = {u"1\u0661", u"\uFF11", std::u16string(1, 0x0131), u"\u0130"};
    for (const std::u16string& text : invalid) {
        ok = true;
        EXPECT_EQ(qor::parseIntW(text.c_str(), &ok), 0);
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(CString("abc").toInt(7, &ok), 7);
    EXPECT_FALSE(ok);
    // A parsed 0 and the default can only be told apart by the flag.
    EXPECT_EQ(CString("0").toInt(7, &ok), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(CString("12").toInt(7), 12);
}

// ---------------------------------------------------------------------------------------------
// Rounding

TEST(StringFormat, RoundHalfAwayTable) {
    // Halves round away from zero. At 2^52 and above every double is already integral, so such
    // values come back unchanged (2^52 + 1, 1e300), while 2^52 − 0.5 rounds up to 2^52.
    const std::vector<std::pair<double, double>> cases = {
        {0.5, 1.0},
        {-0.5, -1.0},
        {2.5, 3.0},
        {-2.5, -3.0},
        {1.5, 2.0},
        {2.49, 2.0},
        {-0.4, 0.0},
        {0.0, 0.0},
        {0.49999999999999994, 0.0}, // x + 0.5 would round up to 1 in double arithmetic
        {-0.49999999999999994, 0.0},
        {4503599627370497.0, 4503599627370497.0}, // 2^52 + 1 is already integral
        {-4503599627370497.0, -4503599627370497.0},
        {4503599627370495.5, 4503599627370496.0},
        {1e300, 1e300},
    };
    for (const auto& [value, expected] : cases) {
        // hexfloat prints the exact value in the trace, which the cases one ulp below 0.5 need.
        SCOPED_TRACE(testing::Message() << std::hexfloat << value);
        EXPECT_EQ(qor::roundHalfAway(value), expected);
    }
}

// Bandwidth and ratio converters: golden texts, typed and definition texts, ratio reading and the
// quadratic and arctangent mappings.
#include <cmath>

#include "Audio/ConverterTestSupport.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterRatio.h"

using namespace qor;
using namespace cvttest;

namespace {

class ParamsConverterBW : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        cvt = make("audio:cvt-bw", {{"label", "Oct"}});
    }
    CAudioParamConverter* cvt = nullptr;
    Ranges r{0.01, 7.0};
};

TEST_F(ParamsConverterBW, Texts) {
    // The first three columns round to two decimals and the last to three, so 1.7575 prints as
    // "1.76" three times and as "1.758".
    expectTexts(cvt, r.info,
                {
                    {2, "2.00", "2.00", "2.00", "2.000"},
                    {1.5, "1.50", "1.50", "1.50", "1.500"},
                    {0.01, "0.01", "0.01", "0.01", "0.010"},
                    {1.7575, "1.76", "1.76", "1.76", "1.758"},
                    {7, "7.00", "7.00", "7.00", "7.000"},
                });
}

TEST_F(ParamsConverterBW, TypedAndDefinitionTexts) {
    // Typed texts are clamped into 0.01..7.0, so "9" gives 7. The empty text reads as 0 and clamps
    // to the minimum 0.01. A refused text reports the minimum, and that includes a number followed
    // by a unit such as "2oct".
    expectReads(cvt, r.info, Read::Text,
                {{"3", 3, true},
                 {"1,5", 1.5, true},
                 {"9", 7, true},
                 {"", 0.01, true},
                 {"x", 0.01, false},
                 {"2oct", 0.01, false}});
    // Definition texts are read without clamping, so "9" stays 9 and the empty text stays 0.
    expectReads(
        cvt, r.info, Read::Parse,
        {{"2.00", 2, true}, {"9", 9, true}, {"x", 0.001, false}, {"1.5.", 0.001, false}, {"", 0, true}});
    // With the larger end first, clamping still spans both ends, and a refused text reports the
    // first end, 7.
    Ranges reversed(7.0, 0.01);
    expectReads(cvt, reversed.info, Read::Text, {{"9", 7, true}, {"0", 0.01, true}, {"x", 7, false}});
}

TEST_F(ParamsConverterBW, QuadraticMapping) {
    // The mapping is v = min + (max - min) * x * x. At x = 0.5 this gives 0.01 + 6.99 * 0.25 =
    // 1.7575, and reaching 2.0 needs x = sqrt(1.99 / 6.99), about 0.53357.
    expectMapping(cvt, r.info,
                  {
                      {0, 0.01, 1e-15, 1e-12},
                      {1, 7.0, 1e-12, 1e-12},
                      {0.5, 1.7575, 1e-12, 1e-12},
                      {0.53357, 2.0, 1e-4, 1e-5},
                  });
    // Inverse between 0 and 1.
    for (double x : {0.0, 0.1, 0.37, 0.5, 0.9, 1.0}) {
        SCOPED_TRACE(x);
        // valueToNorm takes sqrt((v - min) / (max - min)), which undoes the square for every
        // position in 0..1.
        EXPECT_NEAR(cvt->valueToNorm(r.info, 0, cvt->normToValue(r.info, 0, x)), x, 1e-12);
    }
    // Below the minimum the absolute value keeps the root real.
    EXPECT_NEAR(cvt->valueToNorm(r.info, 0, 0.01 - 6.99 * 0.25), 0.5, 1e-12);
    Ranges reversed(7.0, 0.01);
    // The same formula applies with min 7.0 and max 0.01, so x = 0.5 gives 7.0 + (0.01 - 7.0) *
    // 0.25.
    expectMapping(cvt, reversed.info, {{0, 7.0, 1e-12, 1e-12}, {0.5, 7.0 - 6.99 * 0.25, 1e-12, 1e-12}});
}

// ---------------------------------------------------------------------------------------------------

class ParamsConverterRatio : public ConverterTest {
protected:
    // The two converters differ only in "decimals", which lets printed texts be compared. The
    // slopes 0.02..0.999 span ratios from 50:1 to about 1:1.
    void SetUp() override {
        ConverterTest::SetUp();
        cvt = make("audio:cvt-ratio", {{"decimals", "1"}});
        cvt2 = make("audio:cvt-ratio", {{"decimals", "2"}});
    }
    CAudioParamConverter* cvt = nullptr;
    CAudioParamConverter* cvt2 = nullptr;
    Ranges r{0.02, 0.999};
};

TEST_F(ParamsConverterRatio, TypedStoredAndPrinted) {
    // stored is the slope, 1 / a for a text "a:1" and b for "1:b"; a bare number such as "2" reads
    // as "2:1".
    struct Row {
        const char* typed;
        double stored;
        const char* text1; // "decimals" 1, and Compact with any decimals
        const char* text2; // "decimals" 2
    };
    // From 10 up a ratio prints with one decimal fewer, so with one decimal 1/9.99 rounds to
    // "10.0:1" while 0.1 prints "10:1". Slopes close to 1 land on 0.999 or 1.001: "1.0005:1"
    // stores 0.999 and "0.9995:1" stores 1.001.
    const Row rows[] = {
        {"50:1", 0.02, "50:1", "50.0:1"},
        {"10:1", 0.1, "10:1", "10.0:1"},
        {"9.99:1", 1 / 9.99, "10.0:1", "9.99:1"},
        {"4:1", 0.25, "4.0:1", "4.00:1"},
        {"2:1", 0.5, "2.0:1", "2.00:1"},
        {"2", 0.5, "2.0:1", "2.00:1"},
        {"1.05:1", 1 / 1.05, "1.1:1", "1.05:1"},
        {"1:1", 0.999, "1.0:1", "1.00:1"},
        {"1:2", 2, "1:2.0", "1:2.00"},
        {"1:10", 10, "1:10", "1:10.0"},
        {"1.0005:1", 0.999, "1.0:1", "1.00:1"},
        {"0.9995:1", 1.001, "1:1.0", "1:1.00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        bool ok = false;
        // parseValue does not clamp, so slopes 2 and 10 are kept although they lie outside
        // 0.02..0.999.
        const double stored = cvt->parseValue(r.info, 0, S(row.typed), &ok);
        EXPECT_TRUE(ok);
        EXPECT_NEAR(stored, row.stored, 1e-12);
        // Display, Automation and Precise all follow "decimals", so with one decimal they print
        // alike.
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, stored, nullptr, Fmt::Display)), row.text1);
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, stored, nullptr, Fmt::Automation)), row.text1);
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, stored, nullptr, Fmt::Precise)), row.text1);
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, stored, nullptr, Fmt::Compact)), row.text1);
        EXPECT_EQ(U(cvt2->valueToText(r.info, 0, stored, nullptr, Fmt::Display)), row.text2);
        // Compact ignores "decimals": the two-decimal converter prints exactly as the one-decimal
        // one.
        EXPECT_EQ(U(cvt2->valueToText(r.info, 0, stored, nullptr, Fmt::Compact)), row.text1);
    }
}

TEST_F(ParamsConverterRatio, ReadingRatios) {
    struct Row {
        const char* text;
        bool isRatio;
        double slope;
    };
    // Whitespace, including tab, CR and LF, may surround each number. A colon may be doubled or
    // stray at either end, as in "3::1" and ":3:". A right side of 0 gives slope 0. These are
    // refused: a left side of 0, a third number, letters, a lone minus, a space inside a side, or
    // a blank side.
    const Row rows[] = {
        {" 3 : 1 ", true, 1.0 / 3},
        {"3::1", true, 1.0 / 3},
        {"3:", true, 1.0 / 3},
        {":3:", true, 1.0 / 3},
        {"\t4\r:\n1", true, 0.25},
        {"5:0", true, 0.0},
        {"1,5:1", true, 1 / 1.5},
        {"1:1.0005", true, 1.001},
        {"", false, 0},
        {":", false, 0},
        {"0:1", false, 0},
        {"1:2:3", false, 0},
        {"a:1", false, 0},
        {"1:b", false, 0},
        {"-:1", false, 0},
        {"1 1:1", false, 0},
        {" :1", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // -7 is no slope any row expects, so it shows whether parseRatio wrote its output.
        double slope = -7;
        EXPECT_EQ(CAudioParamConverterRatio::parseRatio(S(row.text), slope), row.isRatio);
        if (row.isRatio)
            EXPECT_NEAR(slope, row.slope, 1e-15);
        else
            EXPECT_EQ(slope, -7); // untouched
    }
}

TEST_F(ParamsConverterRatio, TypedAndDefinitionTexts) {
    // Typed ratios clamp into 0.02..0.999: slope 2 ("1:2") gives 0.999 and slope 0 ("5:0") gives
    // 0.02. Refused texts, including the empty one, report 0.02.
    expectReads(cvt, r.info, Read::Text,
                {
                    {"4:1", 0.25, true},
                    {"100:1", 0.02, true}, // beyond the range: clamped
                    {"1:2", 0.999, true},
                    {"5:0", 0.02, true},
                    {"", 0.02, false},
                    {"0:1", 0.02, false},
                    {"1:2:3", 0.02, false},
                    {"four", 0.02, false},
                });
    // A typed 100:1 clamps to slope 0.02, which prints back as "50:1".
    EXPECT_EQ(U(cvt->valueToText(r.info, 0, cvt->textToValue(r.info, 0, S("100:1"), nullptr), nullptr, 0)),
              "50:1");
    expectReads(cvt, r.info, Read::Parse,
                {
                    {"50:1", 0.02, true},
                    {"1:1", 0.999, true},
                    {"100:1", 0.01, true}, // not clamped
                    {"", 0.5, false},
                    {"0:1", 0.5, false},
                    {"x", 0.5, false},
                });
    Ranges reversed(0.999, 0.02);
    // With the larger end first, clamping still spans both ends, and a refused text reports the
    // first end, 0.999.
    expectReads(cvt, reversed.info, Read::Text,
                {{"100:1", 0.02, true}, {"1:2", 0.999, true}, {"x", 0.999, false}});
}

TEST_F(ParamsConverterRatio, ArctangentMapping) {
    // Only the ends and the midpoint 0.42568 of the arctangent curve are pinned.
    expectMapping(cvt, r.info,
                  {
                      {0, 0.02, 1e-15, 1e-12},
                      {1, 0.999, 1e-12, 1e-12},
                      {0.5, 0.42568, 1e-5, 1e-5},
                  });
    // 0.42568 is the ratio 2.35:1.
    EXPECT_EQ(U(cvt2->valueToText(r.info, 0, cvt->normToValue(r.info, 0, 0.5), nullptr, 0)), "2.35:1");
    // valueToNorm inverts normToValue to within 1e-12 across positions 0..1.
    for (double x : {0.0, 0.2, 0.5, 0.8, 1.0}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(cvt->valueToNorm(r.info, 0, cvt->normToValue(r.info, 0, x)), x, 1e-12);
    }
}

} // namespace

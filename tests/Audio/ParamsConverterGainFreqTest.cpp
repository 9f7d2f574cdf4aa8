// Gain and frequency converters: golden texts in every format, typed and definition texts, and the
// logarithmic mapping.
#include <cmath>

#include "Audio/ConverterTestSupport.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"

using namespace qor;
using namespace cvttest;

namespace {

// The factors of -48 dB and 48 dB.
constexpr double kMin48 = 0.003981071705534972;
constexpr double kMax48 = 251.18864315095806;

// Values are linear gain factors, while texts are decibels with one decimal.
class ParamsConverterGain : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        cvt = make("audio:cvt-gain", {{"decimals", "1"}, {"label", "dB"}});
    }
    CAudioParamConverter* cvt = nullptr;
    // In decibels the range is -48..48, so factor 1.0 (0 dB) sits at position 0.5.
    Ranges r{kMin48, kMax48};
};

TEST_F(ParamsConverterGain, DecibelConstantIsOneUnitAboveTwentyOverLnTen) {
    const double exact = 20.0 / std::log(10.0);
    // kDecibels is the double just above 20 / ln 10, pinned both through nextafter and as a
    // literal. Factors are exp(dB / kDecibels), and dB is kDecibels * ln(factor).
    EXPECT_EQ(CAudioParamConverterGain::kDecibels, std::nextafter(exact, 100.0));
    EXPECT_EQ(CAudioParamConverterGain::kDecibels, 8.685889638065037);
}

TEST_F(ParamsConverterGain, RangeTextsBecomeFactorsAndPrintBack) {
    bool ok = false;
    // Exact equality: the range texts must read back to the very doubles held in the constants.
    EXPECT_EQ(cvt->parseValue(r.info, 0, S("-48.0"), &ok), kMin48);
    EXPECT_TRUE(ok);
    EXPECT_EQ(cvt->parseValue(r.info, 0, S("48.0"), &ok), kMax48);
    EXPECT_TRUE(ok);
    EXPECT_EQ(U(cvt->valueToText(r.info, 0, kMin48, nullptr, Fmt::Display)), "-48.0");
}

TEST_F(ParamsConverterGain, Texts) {
    // The first and third columns follow "decimals", the second rounds to whole decibels, and the
    // last keeps two decimals. For example 1.1 is about 0.83 dB, giving "0.8", "1" and "0.83".
    // 0.999 is about -0.009 dB, which prints "0.0" with no minus but "-0.01" with two decimals.
    expectTexts(cvt, r.info,
                {
                    {1.0, "0.0", "0", "0.0", "0.00"},
                    {0.5, "-6.0", "-6", "-6.0", "-6.02"},
                    {2.0, "6.0", "6", "6.0", "6.02"},
                    {kMin48, "-48.0", "-48", "-48.0", "-48.00"},
                    {kMax48, "48.0", "48", "48.0", "48.00"},
                    {1.9952623149688797, "6.0", "6", "6.0", "6.00"},
                    {0.999, "0.0", "0", "0.0", "-0.01"},
                    {1.1, "0.8", "1", "0.8", "0.83"},
                    {0.25, "-12.0", "-12", "-12.0", "-12.04"},
                });
}

TEST_F(ParamsConverterGain, DecimalsZeroWritesWholeDecibels) {
    // With "decimals" 0 only the first and third columns lose their decimals; the last still
    // writes "-6.02".
    auto* whole = make("audio:cvt-gain", {{"decimals", "0"}});
    expectTexts(whole, r.info, {{0.5, "-6", "-6", "-6", "-6.02"}, {1.0, "0", "0", "0", "0.00"}});
    auto* fine = make("audio:cvt-gain", {{"decimals", "3"}});
    // With three decimals 0.5 prints as "-6.021", while the two-decimal column still rounds to
    // "-6.02".
    expectTexts(fine, r.info, {{0.5, "-6.021", "-6", "-6.021", "-6.02"}});
}

TEST_F(ParamsConverterGain, TypedTexts) {
    // Typed decibels clamp into -48..48, and the empty text and a lone minus read as 0 dB, factor
    // 1.0. A comma works as decimal point. A unit, a plus sign, a leading space, "-inf" and "off"
    // are refused and report kMin48.
    expectReads(cvt, r.info, Read::Text,
                {
                    {"6", 1.9952623149688797, true},
                    {"0", 1.0, true},
                    {"", 1.0, true},
                    {"-", 1.0, true},
                    {"60", kMax48, true},
                    {"48", kMax48, true},
                    {"-60", kMin48, true},
                    {"-6,5", std::exp(-6.5 / 8.685889638065037), true},
                    {"6dB", kMin48, false},
                    {"6 dB", kMin48, false},
                    {"+6", kMin48, false},
                    {" 6", kMin48, false},
                    {"-inf", kMin48, false},
                    {"off", kMin48, false},
                });
    // The larger end first.
    Ranges reversed(kMax48, kMin48);
    // With kMax48 first, clamping still spans both ends, and a refused text reports the first end,
    // kMax48.
    expectReads(cvt, reversed.info, Read::Text,
                {{"60", kMax48, true}, {"-60", kMin48, true}, {"x", kMax48, false}});
}

TEST_F(ParamsConverterGain, DefinitionTexts) {
    // Definition texts are not clamped, so 60 dB stays exp(60 / kDecibels).
    expectReads(cvt, r.info, Read::Parse,
                {
                    {"", 1.0, true},
                    {"abc", 1.0, false},
                    {"6", 1.9952623149688797, true},
                    {"60", std::exp(60 / 8.685889638065037), true}, // not clamped
                    {"12dB", 1.0, false},
                });
}

TEST_F(ParamsConverterGain, LogarithmicMapping) {
    // Positions are linear in decibels, dB = -48 + 96 * x. So 0.75 is +24 dB, and 1.5 extrapolates
    // to +96 dB.
    expectMapping(cvt, r.info,
                  {
                      {0, kMin48, 1e-15, 1e-12},
                      {1, kMax48, 1e-12, 1e-12},
                      {0.5, 1.0, 1e-12, 1e-12},
                      {0.75, std::exp(24 / 8.685889638065037), 1e-12, 1e-12},
                      {1.5, std::exp(96 / 8.685889638065037), 1e-9, 1e-12}, // extrapolated
                  });
    // The larger end first: the same curve run backwards.
    Ranges reversed(kMax48, kMin48);
    // With the ends swapped, dB = 48 - 96 * x, so 0.25 is again +24 dB.
    expectMapping(cvt, reversed.info,
                  {{0, kMax48, 1e-12, 1e-12}, {0.25, std::exp(24 / 8.685889638065037), 1e-12, 1e-12}});
    // Over a ±12 dB band, 0.5 is 0 dB and 0.25 is -6 dB, so the curve follows whatever ends the
    // range has.
    Ranges band(std::exp(-12 / 8.685889638065037), std::exp(12 / 8.685889638065037));
    expectMapping(cvt, band.info,
                  {{0.5, 1.0, 1e-12, 1e-12}, {0.25, std::exp(-6 / 8.685889638065037), 1e-12, 1e-12}});
}

// ---------------------------------------------------------------------------------------------------

class ParamsConverterFreq : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        cvt = make("audio:cvt-freq", {{"label", "Hz"}});
    }
    CAudioParamConverter* cvt = nullptr;
    Ranges r{20, 21000};
};

TEST_F(ParamsConverterFreq, Texts) {
    // The first and third columns keep three significant digits and switch to "k" once rounding
    // reaches 1000. So 99.95 prints "100", 999.4 prints "999" and 999.5 prints "1.00k". The last
    // column writes plain hertz with two decimals.
    expectTexts(cvt, r.info,
                {
                    {20, "20.0", "20", "20.0", "20.00"},
                    {99.94, "99.9", "100", "99.9", "99.94"},
                    {99.95, "100", "100", "100", "99.95"},
                    {999.4, "999", "999", "999", "999.40"},
                    {999.5, "1.00k", "1000", "1.00k", "999.50"},
                    {1000, "1.00k", "1.0k", "1.00k", "1000.00"},
                    {9994, "9.99k", "10.0k", "9.99k", "9994.00"},
                    {9995, "10.0k", "10.0k", "10.0k", "9995.00"},
                    {12000, "12.0k", "12k", "12.0k", "12000.00"},
                    {22050, "22.1k", "22k", "22.1k", "22050.00"},
                    {-5, "-5.0", "-5", "-5.0", "-5.00"},
                    {64, "64.0", "64", "64.0", "64.00"},
                    {150, "150", "150", "150", "150.00"},
                    {21000, "21.0k", "21k", "21.0k", "21000.00"},
                    {0, "0.0", "0", "0.0", "0.00"},
                });
    // 648.07 is the logarithmic midpoint of 20..21000; Display writes it as "648".
    EXPECT_EQ(U(CAudioParamConverterFreq::formatFrequency(648.07, CAudioParamConverter::Display)), "648");
    // Format 9 is no named format and writes as Display does.
    EXPECT_EQ(U(CAudioParamConverterFreq::formatFrequency(1500, 9)), "1.50k");
}

TEST_F(ParamsConverterFreq, TypedTexts) {
    // Typed texts accept "k" or "K" for thousands and a comma decimal point, then clamp into
    // 20..21000. A space before the k, "kHz", a doubled k, "M" and letters before the k are
    // refused and report 20.
    expectReads(cvt, r.info, Read::Text,
                {
                    {"1.5k", 1500, true},
                    {"1,5K", 1500, true},
                    {"1500", 1500, true},
                    {"50k", 21000, true},
                    {"5", 20, true},
                    {"k", 20, true}, // the empty rest is 0, clamped
                    {"", 20, true},
                    {"2 k", 20, false},
                    {"2kHz", 20, false},
                    {"2kk", 20, false},
                    {"abck", 20, false},
                    {"abc", 20, false},
                    {"1.5M", 20, false},
                });
    Ranges reversed(21000, 20);
    // With 21000 first, clamping still spans both ends, and a refused text reports 21000.
    expectReads(cvt, reversed.info, Read::Text, {{"50k", 21000, true}, {"5", 20, true}, {"x", 21000, false}});
}

TEST_F(ParamsConverterFreq, DefinitionTexts) {
    // Definition texts are not clamped: "50k" stays 50000, "-5" stays -5, and a bare "k" or the
    // empty text is 0.
    expectReads(cvt, r.info, Read::Parse,
                {
                    {"k", 0, true},
                    {"", 0, true},
                    {"abc", 0, false},
                    {"abck", 0, false},
                    {"1.5k", 1500, true},
                    {"50k", 50000, true},
                    {"-5", -5, true},
                });
}

TEST_F(ParamsConverterFreq, LogarithmicMapping) {
    // Positions map geometrically, v = 20 * 1050^x. Thus 0.5 gives sqrt(20 * 21000) = 648.07, and
    // 0.5624 gives about 1000.34.
    expectMapping(cvt, r.info,
                  {
                      {0, 20, 1e-12, 1e-12},
                      {1, 21000, 1e-9, 1e-12},
                      {0.5, 648.07, 0.005, 1e-5},
                      {0.5624, 1000, 0.5, 1e-4}, // 0.5624 is rounded: 1000.34 Hz
                  });
    Ranges hp(1, 21000);
    // The midpoint is the geometric mean of the ends, here sqrt(1 * 21000).
    expectMapping(cvt, hp.info, {{0.5, std::sqrt(21000.0), 1e-9, 1e-12}});
}

} // namespace

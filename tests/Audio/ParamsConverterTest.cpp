// Value converters, common part: number reading, clamping between range ends, the creator table,
// label and flag, the plain-number and text-parameter converters, and NaN kept from the audio side.
#include <cmath>
#include <limits>

#include "Audio/ConverterTestSupport.h"
#include "Audio/Converters/CAudioParamConverterBW.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterRatio.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterTime.h"

using namespace qor;
using namespace cvttest;

namespace {

// The quiet NaN is fed to the converters as a text value, a clamp input and a position.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------------
// Number text.

TEST(ParamsRealText, GoldenTexts) {
    struct Row {
        const char* text;
        double value;
        bool ok;
    };
    // A lone sign or separator reads as 0 and succeeds, and either a point or a comma separates
    // the decimals. These are refused with value 0: whitespace anywhere, a plus sign, an exponent,
    // a hex prefix, a second separator, a trailing or doubled minus, or letters.
    const Row rows[] = {
        {"", 0.0, true},
        {"-", 0.0, true},
        {".", 0.0, true},
        {",", 0.0, true},
        {"-.", 0.0, true},
        {"0", 0.0, true},
        {"5", 5.0, true},
        {"5.", 5.0, true},
        {".5", 0.5, true},
        {"1.5", 1.5, true},
        {"1,5", 1.5, true},
        {"-2.25", -2.25, true},
        {"007", 7.0, true},
        {"12.125", 12.125, true},
        {"123456789012345678", 123456789012345678.0, true},
        // Beyond 18 integer digits the reading goes on in double arithmetic.
        {"12345678901234567890", 12345678901234567890.0, true},
        // Fraction digits after the 18th are checked and ignored.
        {"0.1234567890123456789", 0.123456789012345678, true},
        {"0.123456789012345678x", 0.0, false},
        {"12abc", 0.0, false},
        {" 5", 0.0, false},
        {"5 ", 0.0, false},
        {"+5", 0.0, false},
        {"1e3", 0.0, false},
        {"1.2.3", 0.0, false},
        {"1,2.3", 0.0, false},
        {"5-", 0.0, false},
        {"--5", 0.0, false},
        {"abc", 0.0, false},
        {"0x10", 0.0, false},
        {"\t1", 0.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // ok starts as the opposite of the expected flag, which proves toReal writes it in both
        // cases.
        bool ok = !row.ok;
        EXPECT_EQ(CString(row.text).toReal(&ok), row.value);
        EXPECT_EQ(ok, row.ok);
        // The same from a 16-bit text.
        CString wide(row.text);
        wide.widen();
        ok = !row.ok;
        // The 16-bit text must give the same value and flag as the 8-bit one for every row.
        EXPECT_EQ(wide.toReal(&ok), row.value);
        EXPECT_EQ(ok, row.ok);
    }
}

TEST(ParamsRealText, MinusZeroAndWideCharactersAndHugeTexts) {
    bool ok = false;
    // "-0" keeps its sign bit and still compares equal to 0.0.
    const double minusZero = CString("-0").toReal(&ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(minusZero, 0.0);
    EXPECT_TRUE(std::signbit(minusZero));
    // fromReal drops the sign of negative zero and writes "0.0".
    EXPECT_EQ(U(CString::fromReal(minusZero, 1)), "0.0");

    // A digit of another script is not a decimal digit.
    ok = true;
    // U+0661 is refused even though Unicode classes it as a decimal digit.
    EXPECT_EQ(CString::fromUtf16(u"1\u0661").toReal(&ok), 0.0);
    EXPECT_FALSE(ok);
    // A character whose low byte is a digit is no digit.
    ok = true;
    // The low byte of U+0135 is 0x35, the code of '5'. Refusing it shows that the whole 16-bit
    // unit is tested.
    EXPECT_EQ(CString::fromUtf16(u"1\u0135").toReal(&ok), 0.0);
    EXPECT_FALSE(ok);

    // A value beyond the doubles is refused, never infinite.
    std::string huge = "1" + std::string(400, '0');
    ok = true;
    // One followed by 400 zeros exceeds the largest double, so the reading fails with 0 instead of
    // giving infinity. Its negative fails the same way.
    EXPECT_EQ(CString(huge.c_str()).toReal(&ok), 0.0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(CString(("-" + huge).c_str()).toReal(&ok), 0.0);
    EXPECT_FALSE(ok);
    // Hundreds of fraction digits are fine.
    ok = false;
    // All 400 fives are accepted, but digits after the 18th are ignored, which leaves
    // 0.555555555555555555.
    EXPECT_EQ(CString(("0." + std::string(400, '5')).c_str()).toReal(&ok), 0.555555555555555555);
    EXPECT_TRUE(ok);
}

// ---------------------------------------------------------------------------------------------------
// Clamping and the base mapping.

TEST(ParamsConverterBase, ClampBetweenTheTwoEnds) {
    struct Row {
        double v, a, b, expected;
    };
    // clampToRange(v, a, b) clamps between the smaller and larger of a and b, whichever comes
    // first. NaN becomes a, even when the ends are equal. Infinities clamp like any other value.
    const Row rows[] = {
        {5, 0, 10, 5},         {-1, 0, 10, 0},        {11, 0, 10, 10},       {0, 0, 10, 0},
        {10, 0, 10, 10}, // minimum above maximum: the same two ends
        {5, 10, 0, 5},         {-1, 10, 0, 0},        {11, 10, 0, 10},       {-7, -2, -8, -7},
        {-9, -2, -8, -8},      {0, -2, -8, -2},       {3, 4, 4, 3},    // equal ends: unchanged
        {kNaN, 0, 10, 0},      {kNaN, 10, 0, 10},     {kNaN, 4, 4, 4}, // NaN: the minimum
        {INFINITY, 0, 10, 10}, {-INFINITY, 0, 10, 0}, {INFINITY, 10, 0, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.v << " in " << row.a << ".." << row.b);
        EXPECT_EQ(CAudioParamConverter::clampToRange(row.v, row.a, row.b), row.expected);
    }
}

TEST(ParamsConverterBase, FormatNumbersAndComponentRanges) {
    // These format numbers are fixed. Any other number writes as Display, as the real and
    // frequency tests show.
    EXPECT_EQ(int32_t(CAudioParamConverter::Display), 0);
    EXPECT_EQ(int32_t(CAudioParamConverter::Compact), 1);
    EXPECT_EQ(int32_t(CAudioParamConverter::Automation), 2);
    EXPECT_EQ(int32_t(CAudioParamConverter::Precise), 3);
    // The Ranges has two components, and the second lists its larger end first.
    Ranges r({{1, 2}, {30, -30}});
    double a = 0, b = 0;
    // componentRange reports the ends in stored order, 30 then -30, without sorting them.
    CAudioParamConverter::componentRange(r.info, 1, a, b);
    EXPECT_EQ(a, 30);
    EXPECT_EQ(b, -30);
    EXPECT_EQ(CAudioParamConverter::componentMinimum(r.info, 0), 1);
}

// ---------------------------------------------------------------------------------------------------
// Creation, label and flag.

class ParamsConverterCreation : public ConverterTest {};

TEST_F(ParamsConverterCreation, EveryTagMakesItsClass) {
    // The table ends with a row whose create is null; the count before that row must be 8.
    const auto* table = converterCreatorTable();
    int rows = 0;
    for (const CCreatorEntry* row = table; row->create; ++row)
        ++rows;
    EXPECT_EQ(rows, 8);

    EXPECT_NE(make<CAudioParamConverterReal>("audio:cvt-real"), nullptr);
    EXPECT_NE(make<CAudioParamConverterText>("audio:cvt-text"), nullptr);
    EXPECT_NE(make<CAudioParamConverterGain>("audio:cvt-gain"), nullptr);
    EXPECT_NE(make<CAudioParamConverterFreq>("audio:cvt-freq"), nullptr);
    EXPECT_NE(make<CAudioParamConverterBW>("audio:cvt-bw"), nullptr);
    EXPECT_NE(make<CAudioParamConverterRatio>("audio:cvt-ratio", {{"decimals", "1"}}), nullptr);
    EXPECT_NE(make<CAudioParamConverterTime>("audio:cvt-time", {{"scale", "0.001"}}), nullptr);
    EXPECT_NE(make<CAudioParamConverterEnum>("audio:cvt-enum"), nullptr);

    // Only the enumeration converter handles an attribute of its own.
    for (const CCreatorEntry* row = table; row->create; ++row) {
        SCOPED_TRACE(row->tag);
        // Every tag must be in the class registry with a "release-child-bridged" event handler.
        const CClassRegistryEntry* entry = classRegistry().find(S(row->tag));
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->descriptor->eventHandlers.contains(S("release-child-bridged")));
        const bool isEnum = std::string(row->tag) == "audio:cvt-enum";
        // The enum tag has exactly one attribute handler, and findAttributeHandler shows that it
        // is "state-names".
        EXPECT_EQ(entry->descriptor->attributeHandlers.count(), isEnum ? 1 : 0);
        EXPECT_EQ(entry->descriptor->findAttributeHandler(S("state-names")) != nullptr, isEnum);
    }
}

TEST_F(ParamsConverterCreation, LabelAndDiscreteFlagAreReadAfterTheChildren) {
    // The "label" attribute becomes label, and isDiscrete stays false unless "is-discrete" is
    // given.
    auto* gain = make("audio:cvt-gain", {{"decimals", "1"}, {"label", "dB"}});
    EXPECT_EQ(U(gain->label), "dB");
    EXPECT_FALSE(gain->isDiscrete);
    // "is-discrete" set to "true" turns the flag on, and without a "label" attribute the label is
    // empty.
    auto* onOff = make("audio:cvt-enum", {{"state-names", "Off;On"}, {"is-discrete", "true"}});
    EXPECT_EQ(U(onOff->label), "");
    EXPECT_TRUE(onOff->isDiscrete);
    auto* text = make("audio:cvt-text");
    EXPECT_EQ(U(text->label), "");
    EXPECT_FALSE(text->isDiscrete);
}

TEST_F(ParamsConverterCreation, InitRefusesDecimalsOutsideTheirRange) {
    struct Row {
        const char* tag;
        const char* decimals; // null: attribute absent
        const char* message;  // null: accepted
        const char* location; // the raising source, whose location line follows the message
    };
    // Real and gain accept 0 through 10 decimals and may omit the attribute. Ratio accepts 1
    // through 10 and refuses a missing attribute, printing an empty number in its message.
    const Row rows[] = {
        {"audio:cvt-real", "11", "Invalid decimals 11 specified.",
         "Sources/Audio/Converters/CAudioParamConverterReal"},
        {"audio:cvt-real", "-1", "Invalid decimals -1 specified.",
         "Sources/Audio/Converters/CAudioParamConverterReal"},
        {"audio:cvt-real", "10", nullptr, nullptr},
        {"audio:cvt-real", "0", nullptr, nullptr},
        {"audio:cvt-real", nullptr, nullptr, nullptr},
        {"audio:cvt-gain", "11", "Invalid decimals 11 specified.",
         "Sources/Audio/Converters/CAudioParamConverterGain"},
        {"audio:cvt-gain", "-1", "Invalid decimals -1 specified.",
         "Sources/Audio/Converters/CAudioParamConverterGain"},
        {"audio:cvt-gain", "0", nullptr, nullptr},
        {"audio:cvt-gain", nullptr, nullptr, nullptr},
        {"audio:cvt-ratio", nullptr, "Invalid decimals  specified.",
         "Sources/Audio/Converters/CAudioParamConverterRatio"},
        {"audio:cvt-ratio", "0", "Invalid decimals 0 specified.",
         "Sources/Audio/Converters/CAudioParamConverterRatio"},
        {"audio:cvt-ratio", "11", "Invalid decimals 11 specified.",
         "Sources/Audio/Converters/CAudioParamConverterRatio"},
        {"audio:cvt-ratio", "1", nullptr, nullptr},
        {"audio:cvt-ratio", "10", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.tag << " decimals " << (row.decimals ? row.decimals : "(absent)"));
        Attrs attrs;
        if (row.decimals) attrs.push_back({"decimals", row.decimals});
        std::string error;
        // make still returns the converter when init raises, and the error text is collected in
        // error.
        CAudioParamConverter* cvt = make(row.tag, attrs, &error);
        ASSERT_NE(cvt, nullptr);
        if (!row.message) {
            EXPECT_EQ(error, "");
            continue;
        }
        // The message, then the raise site's location with the object's name as context.
        const std::vector<std::string> lines = errorLines(error);
        // A raise must yield the message and then at least one location line.
        ASSERT_GE(lines.size(), 2u) << error;
        EXPECT_EQ(lines[0], row.message);
        // The location line names the raising source and carries the converter's fullName as
        // context.
        EXPECT_TRUE(isLocationLineOf(lines[1], row.location, U(cvt->fullName))) << lines[1];
        CObject::destroyObject(cvt);
    }
}

TEST_F(ParamsConverterCreation, RealWithoutDecimalsWritesNone) {
    auto* real = make("audio:cvt-real");
    Ranges r(0, 10);
    // Without "decimals" the real converter writes whole numbers, so 3.5 prints "4" even in
    // Precise.
    EXPECT_EQ(U(real->valueToText(r.info, 0, 3.5, nullptr, Fmt::Display)), "4");
    EXPECT_EQ(U(real->valueToText(r.info, 0, 3.5, nullptr, Fmt::Precise)), "4");
}

// ---------------------------------------------------------------------------------------------------
// Real converter ("decimals" 2).

class ParamsConverterReal : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        cvt = make("audio:cvt-real", {{"decimals", "2"}});
    }
    CAudioParamConverter* cvt = nullptr;
};

TEST_F(ParamsConverterReal, Texts) {
    Ranges r(-10, 10);
    // The second column rounds to whole numbers with halves away from zero, so 3.5 gives "4" and
    // -0.5 gives "-1". The other columns keep two decimals.
    expectTexts(cvt, r.info,
                {
                    {3.5, "3.50", "4", "3.50", "3.50"},
                    {-1.8, "-1.80", "-2", "-1.80", "-1.80"},
                    {0.004, "0.00", "0", "0.00", "0.00"},
                    {-0.004, "0.00", "0", "0.00", "0.00"}, // negative zero prints without sign
                    {-0.5, "-0.50", "-1", "-0.50", "-0.50"},
                    {0.005, "0.01", "0", "0.01", "0.01"},
                    {1234.5678, "1234.57", "1235", "1234.57", "1234.57"},
                    {0.0, "0.00", "0", "0.00", "0.00"},
                });
    // Formats the converter does not name write as Display.
    EXPECT_EQ(U(cvt->valueToText(r.info, 0, 3.5, nullptr, 7)), "3.50");
}

TEST_F(ParamsConverterReal, TypedTexts) {
    Ranges r(0, 10);
    // Typed texts are read as toReal reads them and then clamped to 0..10, so "20" gives 10 and
    // "-3" gives 0. Refused texts report the minimum 0.
    expectReads(cvt, r.info, Read::Text,
                {
                    {"", 0, true},
                    {"5", 5, true},
                    {"1,5", 1.5, true},
                    {"1.5", 1.5, true},
                    {"-", 0, true},
                    {".", 0, true},
                    {"5.", 5, true},
                    {".5", 0.5, true},
                    {"20", 10, true},
                    {"-3", 0, true},
                    {"12abc", 0, false},
                    {" 5", 0, false},
                    {"+5", 0, false},
                    {"1e3", 0, false},
                    {"1.2.3", 0, false},
                    {"5 ", 0, false},
                });
    // The empty text is 0, clamped: the minimum when 0 lies below the range.
    Ranges above(2, 10);
    // "x" is refused and reports the first end, 2; "7" lies inside 2..10 and is kept.
    expectReads(cvt, above.info, Read::Text, {{"", 2, true}, {"x", 2, false}, {"7", 7, true}});
    // The larger end first: clamped between the two ends; a rejected text gives the minimum.
    Ranges reversed(10, 0);
    // With 10 first, "" reads as 0, which is already inside the range, while a refused text
    // reports 10.
    expectReads(cvt, reversed.info, Read::Text,
                {{"5", 5, true}, {"20", 10, true}, {"-3", 0, true}, {"x", 10, false}, {"", 0, true}});
    // The component's own range.
    Ranges two({{0, 1}, {100, 200}});
    // The last argument selects component 1, whose ends 100..200 are used both for clamping and
    // for the refused text.
    expectReads(cvt, two.info, Read::Text, {{"150", 150, true}, {"5", 100, true}, {"q", 100, false}}, 1);
}

TEST_F(ParamsConverterReal, DefinitionTexts) {
    Ranges r(0, 10);
    // Definition texts are read as toReal reads them with no clamping, so -2.5 and 25 are kept.
    expectReads(cvt, r.info, Read::Parse,
                {
                    {"-2.5", -2.5, true},
                    {"25", 25, true},
                    {"", 0, true},
                    {"abc", 0, false},
                    {"12abc", 0, false},
                    {"1e3", 0, false},
                });
}

TEST_F(ParamsConverterReal, LinearMapping) {
    Ranges r(0, 10);
    // v = a + (b - a) * x holds exactly (the tolerances are zero) and extrapolates outside 0..1:
    // 1.5 gives 15 and -0.5 gives -5.
    expectMapping(cvt, r.info,
                  {{0, 0, 0, 0}, {1, 10, 0, 0}, {0.25, 2.5, 0, 0}, {1.5, 15, 0, 0}, {-0.5, -5, 0, 0}});
    Ranges reversed(10, 0);
    // With the ends swapped, 0.25 gives 10 + (0 - 10) * 0.25 = 7.5, and 1.5 gives -5.
    expectMapping(cvt, reversed.info, {{0, 10, 0, 0}, {1, 0, 0, 0}, {0.25, 7.5, 0, 0}, {1.5, -5, 0, 0}});
    Ranges negative(-12, 12);
    // Over -12..12, 0.75 gives -12 + 24 * 0.75 = 6.
    expectMapping(cvt, negative.info, {{0.5, 0, 0, 0}, {0.75, 6, 0, 0}});
}

// ---------------------------------------------------------------------------------------------------
// Text converter.

class ParamsConverterText : public ConverterTest {};

TEST_F(ParamsConverterText, ValuesNameStringItems) {
    auto* cvt = make("audio:cvt-text");
    Ranges r(0, CAudioParamInfo::kItemRangeMax);
    CAudioParamData data;
    // addString and addRaw hand out item numbers from 1 in the order added, and item 4 holds no
    // text.
    ASSERT_EQ(data.addString(S("first")), 1);
    ASSERT_EQ(data.addString(S("second")), 2);
    ASSERT_EQ(data.addString(S("third")), 3);
    ASSERT_EQ(data.addRaw(), 4);
    struct Row {
        double value;
        const char* text;
    };
    // A value rounds to the nearest item number with halves going up: 2.5 names item 3, 0.5 item 1
    // and 2.49 item 2. Zero, numbers past the last item, negatives, NaN and infinities give the
    // empty text.
    const Row rows[] = {
        {1, "first"},   {2, "second"}, {2.5, "third"}, {2.49, "second"},
        {0.5, "first"}, {3, "third"},  {4, ""}, // a raw item has no text
        {5, ""},        {0, ""},       {-1, ""},       {kNaN, ""},
        {1e12, ""},     {-1e12, ""},   {INFINITY, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // All four named formats must give the same text for each value.
        for (int32_t format = 0; format < 4; ++format)
            EXPECT_EQ(U(cvt->valueToText(r.info, 0, row.value, &data, format)), row.text);
    }
    // Without data items every text is empty.
    EXPECT_EQ(U(cvt->valueToText(r.info, 0, 1, nullptr, 0)), "");
}

TEST_F(ParamsConverterText, TextsAreNotRead) {
    auto* cvt = make("audio:cvt-text");
    Ranges r(0, CAudioParamInfo::kItemRangeMax);
    // Texts are never read: every typed or definition text gives 0 and succeeds.
    expectReads(cvt, r.info, Read::Text, {{"anything", 0, true}, {"", 0, true}, {"12", 0, true}});
    expectReads(cvt, r.info, Read::Parse, {{"anything", 0, true}, {"5", 0, true}});
    // The mapping is linear over 0..kItemRangeMax, so 0.5 gives 4194304 and 1 gives 8388608.
    expectMapping(cvt, r.info, {{0, 0, 0, 0}, {0.5, 4194304, 0, 0}, {1, 8388608, 0, 0}});
}

// ---------------------------------------------------------------------------------------------------
// NaN never reaches the audio side.

class ParamsConverterNaN : public ConverterTest {};

TEST_F(ParamsConverterNaN, NoConverterAnswersNaNForTypedTextsOrPositions) {
    struct Row {
        const char* tag;
        Attrs attrs;
        double minimum, maximum;
    };
    // Each row gives a tag, the attributes it is created with and a range. The time converter
    // appears twice, once linear and once with "is-log".
    const Row rows[] = {
        {"audio:cvt-real", {{"decimals", "2"}}, 0, 10},
        {"audio:cvt-text", {}, 0, 8388608},
        {"audio:cvt-gain", {{"decimals", "1"}}, 0.003981071705534972, 251.18864315095806},
        {"audio:cvt-freq", {}, 20, 21000},
        {"audio:cvt-bw", {}, 0.01, 7},
        {"audio:cvt-ratio", {{"decimals", "1"}}, 0.02, 0.999},
        {"audio:cvt-time", {{"scale", "0.001"}}, 0.001, 1},
        {"audio:cvt-time", {{"scale", "0.001"}, {"is-log", "true"}}, 0.001, 1},
        {"audio:cvt-enum", {{"state-names", "Off;On"}}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        CAudioParamConverter* cvt = make(row.tag, row.attrs);
        Ranges r(row.minimum, row.maximum);
        // A position that is not a number gives the minimum.
        EXPECT_EQ(cvt->normToValue(r.info, 0, kNaN), row.minimum);
        // Typed texts always give a number of the range, whatever their size.
        for (const char* text : {"99999", "-99999", "", "abc", "1:1", "0", "99999999999999999999999"}) {
            SCOPED_TRACE(text);
            // The texts include overflowing numbers, a ratio, a word and the empty text, and every
            // converter must bring each one inside its range.
            const double v = cvt->textToValue(r.info, 0, S(text), nullptr);
            EXPECT_FALSE(std::isnan(v));
            // std::min and std::max make the check hold whichever end the row lists first.
            EXPECT_GE(v, std::min(row.minimum, row.maximum));
            EXPECT_LE(v, std::max(row.minimum, row.maximum));
        }
        // Each converter is destroyed before the next row creates another.
        CObject::destroyObject(cvt);
    }
}

TEST_F(ParamsConverterNaN, GainOverflowClampsToTheNearerEnd) {
    auto* gain = make("audio:cvt-gain", {{"decimals", "1"}});
    Ranges r(0.003981071705534972, 251.18864315095806);
    bool ok = false;
    // 9999 dB overflows the factor to infinity: that is above the range, so the maximum.
    EXPECT_EQ(gain->textToValue(r.info, 0, S("9999"), &ok), 251.18864315095806);
    // An overflowing decibel value still counts as read, so ok stays true.
    EXPECT_TRUE(ok);
    // -9999 dB underflows the factor to 0, which lies below the range, so the result is the
    // minimum.
    EXPECT_EQ(gain->textToValue(r.info, 0, S("-9999"), &ok), 0.003981071705534972);
    EXPECT_TRUE(ok);
}

} // namespace

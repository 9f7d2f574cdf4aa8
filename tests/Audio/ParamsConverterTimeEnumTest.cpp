// Time and enumeration converters: golden texts, typed and definition texts, configuration and the
// time mappings; state names with short names and the rounded mapping.
#include <cmath>

#include "Audio/ConverterTestSupport.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterTime.h"

using namespace qor;
using namespace cvttest;

namespace {

// The base attribute set every time converter here starts from. It is linear, with a scale of
// 0.001 (values in seconds, texts in milliseconds), neither exact nor precise, and labelled "ms".
const Attrs kTimeAttrs = {
    {"is-log", "false"}, {"scale", "0.001"}, {"is-exact", "false"}, {"is-precise", "false"}, {"label", "ms"}};

// Returns a copy of the base set with the value of the one matching key replaced. A key that is
// not in the base set is ignored rather than added, so adding a key needs push_back, as the "both"
// set in Mappings does.
Attrs timeAttrs(const char* name, const char* value) {
    Attrs attrs = kTimeAttrs;
    for (auto& [key, v] : attrs) {
        if (key == name) v = value;
    }
    return attrs;
}

class ParamsConverterTime : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        // The typed make gives direct access to the parsed fields, which Configuration checks
        // against the base attributes.
        cvt = make<CAudioParamConverterTime>("audio:cvt-time", kTimeAttrs);
    }
    CAudioParamConverterTime* cvt = nullptr;
    // The range 0.001 to 1.0 s shared by the text tests and the logarithmic mapping.
    Ranges r{0.001, 1.0};
};

TEST_F(ParamsConverterTime, Configuration) {
    EXPECT_FALSE(cvt->isLog);
    EXPECT_EQ(cvt->scale, 0.001);
    EXPECT_FALSE(cvt->isExact);
    EXPECT_EQ(cvt->isPrecise, 0);
    EXPECT_EQ(U(cvt->label), "ms");
    // "is-precise" is a flag: "true" and "1" set it.
    EXPECT_EQ(make<CAudioParamConverterTime>("audio:cvt-time", timeAttrs("is-precise", "true"))->isPrecise,
              1);
    EXPECT_EQ(make<CAudioParamConverterTime>("audio:cvt-time", timeAttrs("is-precise", "1"))->isPrecise, 1);
}

// Both an absent scale and the unreadable "abc" are reported as 0.0000, so either one is read as
// zero. The message prints four decimals, which is why -0.00005 appears as -0.0001.
TEST_F(ParamsConverterTime, InitRefusesAScaleOfZeroOrBelow) {
    struct Row {
        const char* scale; // null: absent
        const char* message;
    };
    const Row rows[] = {
        {nullptr, "Invalid scale 0.0000 specified."}, {"0", "Invalid scale 0.0000 specified."},
        {"-1", "Invalid scale -1.0000 specified."},   {"-0.00005", "Invalid scale -0.0001 specified."},
        {"abc", "Invalid scale 0.0000 specified."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scale ? row.scale : "(absent)");
        Attrs attrs;
        if (row.scale) attrs.push_back({"scale", row.scale});
        std::string error;
        // Even when init fails, make still returns an object along with the error text. The second
        // error line then has to point into the converter's source and name that object's full
        // name.
        auto* bad = make("audio:cvt-time", attrs, &error);
        ASSERT_NE(bad, nullptr);
        const std::vector<std::string> lines = errorLines(error);
        ASSERT_GE(lines.size(), 2u) << error;
        EXPECT_EQ(lines[0], row.message);
        EXPECT_TRUE(isLocationLineOf(lines[1], "Sources/Audio/Converters/CAudioParamConverterTime",
                                     U(bad->fullName)))
            << lines[1];
        // Each row destroys its own converter before the next row builds one.
        CObject::destroyObject(bad);
    }
    std::string error;
    // Any positive scale passes, even one this small, and leaves the error text empty.
    make("audio:cvt-time", {{"scale", "0.0001"}}, &error);
    EXPECT_EQ(error, "");
}

// Each row checks the same value through both the base converter and the two flagged ones, across
// several formats.
TEST_F(ParamsConverterTime, Texts) {
    auto* precise = make("audio:cvt-time", timeAttrs("is-precise", "true"));
    auto* exact = make("audio:cvt-time", timeAttrs("is-exact", "true"));
    struct Row {
        double seconds;
        const char* display;
        const char* compact;
        const char* precise;
        const char* exact;
    };
    // Display, Automation and Precise share one column. For example, 0.0457 s at a scale of 0.001
    // is 45.7 ms, shown as 45.7, compact 46, and 45.70 with either flag. From 0.5 s up, the
    // compact text switches to seconds with a star. 0.0995 does too, once its 99.5 ms rounds to
    // 100.
    const Row rows[] = {
        {0.002, "2.00", "2.0", "2.000", "2.00"},    {0.0457, "45.7", "46", "45.70", "45.70"},
        {0.5, "500", "0.5*", "500.0", "500.00"},    {0.75, "750", "0.8*", "750.0", "750.00"},
        {2.0, "2000", "2.0*", "2000.0", "2000.00"}, {-0.002, "-2.00", "-2.0", "-2.000", "-2.00"},
        {0.0995, "100", "0.1*", "99.5", "99.50"}, // 99.5 ms: the magnitude rounds to 100
        {0.0994, "99.4", "99", "99.40", "99.40"},   {0.0, "0.00", "0.0", "0.000", "0.00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Display)), row.display);
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Automation)), row.display);
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Precise)), row.display);
        EXPECT_EQ(U(cvt->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Compact)), row.compact);
        EXPECT_EQ(U(precise->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Display)), row.precise);
        EXPECT_EQ(U(exact->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Display)), row.exact);
        // Compact ignores the precision flags.
        EXPECT_EQ(U(precise->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Compact)), row.compact);
        // Both flagged converters must give the very same compact text as the unflagged one.
        EXPECT_EQ(U(exact->valueToText(r.info, 0, row.seconds, nullptr, Fmt::Compact)), row.compact);
    }
}

// Read::Text reads a typed text in milliseconds and clamps it into the range. A rejected text
// gives the range's first bound. Read::Parse reads the same way but leaves the result unclamped.
TEST_F(ParamsConverterTime, TypedAndDefinitionTexts) {
    Ranges release(0, 5.0);
    // An empty text is accepted as 0, but a unit suffix ("1 s") is refused.
    expectReads(cvt, release.info, Read::Text,
                {{"250", 0.25, true}, {"9000", 5.0, true}, {"", 0, true}, {"1 s", 0, false}});
    // meter-rmstime: 1 to 1000 ms.
    expectReads(cvt, r.info, Read::Text,
                {
                    {"0,5", 0.001, true}, // 0.0005 s before clamping
                    {"2", 0.002, true},
                    {"abc", 0.001, false}, // the minimum, unscaled
                    {"2ms", 0.001, false},
                });
    // Parse accepts a comma as the decimal mark and does not clamp, so 5000 ms stays 5.0 s even
    // though the range ends at 1.0.
    expectReads(cvt, r.info, Read::Parse,
                {{"0,5", 0.0005, true}, {"1000", 1.0, true}, {"5000", 5.0, true}, {"abc", 0, false}});
    Ranges reversed(1.0, 0.001);
    // With the bounds swapped, clamping still keeps results between 0.001 and 1.0. A rejected text
    // gives the first bound, here 1.0.
    expectReads(cvt, reversed.info, Read::Text,
                {{"0,5", 0.001, true}, {"5000", 1.0, true}, {"x", 1.0, false}});
}

// The default mapping squares the position: 0.5 gives 0.25 × 5 = 1.25, and 0.1 gives 0.01 × 5 =
// 0.05. Each row pairs a position with a value and two tolerances.
TEST_F(ParamsConverterTime, Mappings) {
    Ranges release(0, 5.0);
    // Quadratic: the middle of a control is a quarter of the range.
    expectMapping(cvt, release.info,
                  {{0, 0, 0, 0}, {1, 5.0, 0, 0}, {0.5, 1.25, 1e-15, 1e-15}, {0.1, 0.05, 1e-15, 1e-15}});
    // The sign is dropped before inverting, so -1.25 maps back to 0.5 just as 1.25 does.
    EXPECT_NEAR(cvt->valueToNorm(release.info, 0, -1.25), 0.5, 1e-15); // the absolute value
    auto* exact = make("audio:cvt-time", timeAttrs("is-exact", "true"));
    // With is-exact the mapping is linear and unclamped: position 1.5 gives 1.5 × 5 = 7.5.
    expectMapping(exact, release.info, {{0.5, 2.5, 0, 0}, {1.5, 7.5, 0, 0}});
    auto* log = make("audio:cvt-time", timeAttrs("is-log", "true"));
    // The logarithmic mapping is min × (max / min)^position. Here 0.5 gives 0.001 × 1000^0.5 =
    // sqrt(0.001), and 1/3 gives 0.001 × 10 = 0.01.
    expectMapping(log, r.info,
                  {{0, 0.001, 1e-15, 1e-12},
                   {1, 1.0, 1e-12, 1e-12},
                   {0.5, std::sqrt(0.001), 1e-12, 1e-12},
                   {1.0 / 3, 0.01, 1e-12, 1e-12}});
    // The logarithm wins over the exact flag.
    Attrs both = timeAttrs("is-log", "true");
    both.push_back({"is-exact", "true"});
    auto* logExact = make("audio:cvt-time", both);
    // Position 0.5 gives sqrt(0.001), the logarithmic value, not the 0.5 that an exact mapping
    // over this range would give.
    expectMapping(logExact, r.info, {{0.5, std::sqrt(0.001), 1e-12, 1e-12}});
}

// ---------------------------------------------------------------------------------------------------

class ParamsConverterEnum : public ConverterTest {
protected:
    // Builds a discrete enum converter whose names come from the given state-names text.
    CAudioParamConverterEnum* named(const char* names) {
        return make<CAudioParamConverterEnum>("audio:cvt-enum",
                                              {{"state-names", names}, {"is-discrete", "true"}});
    }
    // Copies the names out as std::string so whole lists can be compared with EXPECT_EQ.
    static std::vector<std::string> list(const CStringArray& a) {
        std::vector<std::string> out;
        for (const CString* s : a)
            out.push_back(U(*s));
        return out;
    }
};

using Names = std::vector<std::string>;

// A ';' separates states, and empty entries are dropped. A '|' separates a name from its short
// name, and empty pieces are skipped. Without a short name, the name is cut to seven characters,
// so "High-pass" becomes "High-pa". With three pieces, the first two are used. When only one
// non-empty piece remains, as in "|abc", the entry keeps its '|'.
TEST_F(ParamsConverterEnum, StateNamesAndShortNames) {
    struct Row {
        const char* names;
        Names stateNames;
        Names shortNames;
    };
    const Row rows[] = {
        {"Off;On", {"Off", "On"}, {"Off", "On"}},
        {"Off;;On;", {"Off", "On"}, {"Off", "On"}},
        {"Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass;Hi-pass",
         {"Off", "Peaking", "Lo-shelf", "Hi-shelf", "Lo-pass", "Hi-pass"},
         {"Off", "Peaking", "Lo-shlf", "Hi-shlf", "Lo-pass", "Hi-pass"}},
        {"Off;HP-6dB;HP-12dB", {"Off", "HP-6dB", "HP-12dB"}, {"Off", "HP-6dB", "HP-12dB"}},
        {"-212/0.05;-186/0.05;-159/0.05;-133/0.05;-106/0.05;-80/0.05;-53/0.05",
         {"-212/0.05", "-186/0.05", "-159/0.05", "-133/0.05", "-106/0.05", "-80/0.05", "-53/0.05"},
         {"-212/0.", "-186/0.", "-159/0.", "-133/0.", "-106/0.", "-80/0.0", "-53/0.0"}},
        {"-225/0.25;-171/0.25;-116/0.25;-62/0.25",
         {"-225/0.25", "-171/0.25", "-116/0.25", "-62/0.25"},
         {"-225/0.", "-171/0.", "-116/0.", "-62/0.2"}},
        {"Encoder;Decoder", {"Encoder", "Decoder"}, {"Encoder", "Decoder"}},
        {"---;MS1;MS2;MS3;MS4", {"---", "MS1", "MS2", "MS3", "MS4"}, {"---", "MS1", "MS2", "MS3", "MS4"}},
        {"Auto;1x;2x;4x;8x", {"Auto", "1x", "2x", "4x", "8x"}, {"Auto", "1x", "2x", "4x", "8x"}},
        {"High-pass", {"High-pass"}, {"High-pa"}},
        {"Long name|Very long short name", {"Long name"}, {"Very lo"}},
        {"A|B|C", {"A"}, {"B"}},
        {"|abc", {"|abc"}, {"|abc"}}, // one piece: the name stays as written
        {"abc|", {"abc|"}, {"abc|"}},
        {"A||B", {"A"}, {"B"}},
        {"|", {"|"}, {"|"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names);
        // Each row builds its own converter and destroys it after comparing both lists.
        auto* cvt = named(row.names);
        EXPECT_EQ(list(cvt->stateNames), row.stateNames);
        EXPECT_EQ(list(cvt->shortNames), row.shortNames);
        CObject::destroyObject(cvt);
    }
}

// A missing attribute and an empty one both leave the two name lists empty.
TEST_F(ParamsConverterEnum, EmptyNamesAndReassignment) {
    auto* plain = make<CAudioParamConverterEnum>("audio:cvt-enum");
    EXPECT_EQ(plain->stateNames.count(), 0);
    EXPECT_EQ(plain->shortNames.count(), 0);
    auto* empty = named("");
    EXPECT_EQ(empty->stateNames.count(), 0);
    EXPECT_EQ(empty->shortNames.count(), 0);

    auto* cvt = named("Off;On");
    // A null return means the attribute was accepted. The new text replaces both lists entirely,
    // and short names fall back to the names where no '|' is given.
    ASSERT_EQ(cvt->setAttribute(S("state-names"), S("Lo|L;Mid;Hi|H"), true), nullptr);
    EXPECT_EQ(list(cvt->stateNames), (Names{"Lo", "Mid", "Hi"}));
    EXPECT_EQ(list(cvt->shortNames), (Names{"L", "Mid", "H"}));
    ASSERT_EQ(cvt->setAttribute(S("state-names"), S(""), true), nullptr);
    EXPECT_EQ(cvt->stateNames.count(), 0);
    EXPECT_EQ(cvt->shortNames.count(), 0);
    // A text that reads as a number is still a name.
    CAttrValue number;
    // Setting an integer still yields a single name, its decimal text.
    number.setInt(12);
    EXPECT_EQ(cvt->setStateNames(number), nullptr);
    EXPECT_EQ(list(cvt->stateNames), (Names{"12"}));
}

// A value is rounded half away from zero and counted from the minimum to choose a state. Anything
// outside the named states, NaN and infinity included, gives "Reserve".
TEST_F(ParamsConverterEnum, Texts) {
    auto* onOff = named("Off;On");
    Ranges r01(0, 1);
    struct Row {
        double value;
        const char* text;
    };
    for (const Row& row : std::vector<Row>{{0, "Off"},
                                           {1, "On"},
                                           {0.4, "Off"},
                                           {0.5, "On"},
                                           {-0.4, "Off"},
                                           {1.49, "On"},
                                           {2, "Reserve"},
                                           {-1, "Reserve"},
                                           {-0.5, "Reserve"},
                                           {1.5, "Reserve"},
                                           {1e12, "Reserve"},
                                           {-1e12, "Reserve"},
                                           {NAN, "Reserve"},
                                           {INFINITY, "Reserve"}}) {
        SCOPED_TRACE(row.value);
        // Formats 0 to 4 are checked, and all agree here because no short names were given.
        for (int32_t format = 0; format < 5; ++format)
            EXPECT_EQ(U(onOff->valueToText(r01.info, 0, row.value, nullptr, format)), row.text);
    }

    // Automation gives the short names; every other format the names.
    auto* filters = named("Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass;Hi-pass");
    Ranges r05(0, 5);
    // The third column is the only one that shows short names. A value of 6 lies past the sixth
    // name and so gives "Reserve".
    expectTexts(filters, r05.info,
                {
                    {0, "Off", "Off", "Off", "Off"},
                    {2, "Lo-shelf", "Lo-shelf", "Lo-shlf", "Lo-shelf"},
                    {3, "Hi-shelf", "Hi-shelf", "Hi-shlf", "Hi-shelf"},
                    {5, "Hi-pass", "Hi-pass", "Hi-pass", "Hi-pass"},
                    {6, "Reserve", "Reserve", "Reserve", "Reserve"},
                });

    // States count from the minimum (rounded half away from zero).
    auto* oversampling = named("Auto;1x;2x;4x;8x");
    Ranges shifted(-2, 2);
    // With a minimum of -2, the value 0 is state 2 ("2x"), and 3 would be state 5, past the five
    // names.
    expectTexts(oversampling, shifted.info,
                {{-2, "Auto", "Auto", "Auto", "Auto"},
                 {0, "2x", "2x", "2x", "2x"},
                 {3, "Reserve", "Reserve", "Reserve", "Reserve"}});
    Ranges halfMinimum(0.5, 4.5); // the minimum rounds to 1
    // The minimum of 0.5 rounds to 1, so both 1 and 0.5 (rounding to 1) are state 0.
    expectTexts(oversampling, halfMinimum.info,
                {{1, "Auto", "Auto", "Auto", "Auto"}, {0.5, "Auto", "Auto", "Auto", "Auto"}});

    // Without names: the state's number counted from the minimum.
    auto* plain = make("audio:cvt-enum");
    Ranges r110(1, 10);
    // Without names there is no "Reserve". The text is round(value) − round(minimum), so 0 gives
    // -1 and 0.6 gives 1 − 1 = 0.
    expectTexts(plain, r110.info,
                {{7, "6", "6", "6", "6"},
                 {1, "0", "0", "0", "0"},
                 {0, "-1", "-1", "-1", "-1"},
                 {0.6, "0", "0", "0", "0"}});
    Ranges r0(0, 10);
    // -0.3 rounds to 0. 3e9 is printed in full although it exceeds the 32-bit integer range.
    expectTexts(plain, r0.info,
                {{-0.3, "0", "0", "0", "0"}, {3e9, "3000000000", "3000000000", "3000000000", "3000000000"}});
}

// Typed texts must be whole numbers in decimal or in hex with a "#", "0x" or "$" prefix. State
// names, fractions, empty text and leading spaces are refused. An accepted number is the value
// itself, not a state index.
TEST_F(ParamsConverterEnum, TypedAndDefinitionTexts) {
    auto* filters = named("Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass;Hi-pass");
    Ranges wide(-100, 100);
    // The wide range keeps accepted numbers unclamped, while every rejected text gives the
    // minimum, -100.
    expectReads(filters, wide.info, Read::Text,
                {
                    {"3", 3, true},
                    {"#A", 10, true},
                    {"0x0A", 10, true},
                    {"$a", 10, true},
                    {"-1", -1, true},
                    {"0", 0, true},
                    {"On", -100, false},
                    {"Peaking", -100, false},
                    {"1.5", -100, false},
                    {"", -100, false},
                    {"0x", -100, false},
                    {" 3", -100, false},
                });
    Ranges r05(0, 5);
    // Accepted numbers are clamped: 9 becomes 5 and -1 becomes 0.
    expectReads(filters, r05.info, Read::Text, {{"9", 5, true}, {"-1", 0, true}, {"x", 0, false}});
    // A rejected text gives the minimum rounded, clamped into the range.
    Ranges fractional(1.4, 10);
    // The rejected value is the minimum rounded and then clamped. 1.4 rounds to 1, and clamping
    // raises it back to 1.4, while 1.5 rounds up to 2, which lies inside the range.
    expectReads(filters, fractional.info, Read::Text, {{"x", 1.4, false}, {"3", 3, true}});
    Ranges fractionalUp(1.5, 10);
    expectReads(filters, fractionalUp.info, Read::Text, {{"x", 2, false}});
    Ranges reversed(5, 0);
    // Swapped bounds still clamp between 0 and 5, and a rejected text gives the first bound, 5.
    expectReads(filters, reversed.info, Read::Text, {{"9", 5, true}, {"-1", 0, true}, {"x", 5, false}});

    // Parse leaves numbers unclamped and gives 0 on failure, whatever the range.
    expectReads(filters, r05.info, Read::Parse,
                {{"3", 3, true},
                 {"#A", 10, true},
                 {"-1", -1, true},
                 {"1.5", 0, false},
                 {"Off", 0, false},
                 {"", 0, false}});

    // "enum" without names: typing 6 gives the value 6 (printed as state 5 from the minimum 1).
    auto* plain = make("audio:cvt-enum");
    Ranges r110(1, 10);
    // The typed 6 is stored as the value 6, not taken as a state index.
    expectReads(plain, r110.info, Read::Text, {{"6", 6, true}});
}

// normToValue computes min + position × (max − min), rounded half away from zero, and does not
// clamp.
TEST_F(ParamsConverterEnum, RoundedMapping) {
    auto* cvt = named("A;B;C;D;E;F");
    Ranges r(0, 5);
    struct Row {
        double position, value;
    };
    // For example, 0.49 gives 2.45, which rounds to 2, while 0.09 gives 0.45, which rounds to 0.
    // Positions outside 0 to 1 are also kept: 1.3 gives 6.5, which rounds to 7, and -0.1 gives
    // -0.5, which rounds to -1.
    for (const Row& row :
         std::vector<Row>{{0, 0}, {0.49, 2}, {0.5, 3}, {1, 5}, {0.1, 1}, {0.09, 0}, {1.3, 7}, {-0.1, -1}}) {
        SCOPED_TRACE(row.position);
        EXPECT_EQ(cvt->normToValue(r.info, 0, row.position), row.value);
    }
    // valueToNorm is linear, not rounded.
    EXPECT_DOUBLE_EQ(cvt->valueToNorm(r.info, 0, 2.5), 0.5);
    // A value past the maximum gives a position past 1: 6 / 5 = 1.2.
    EXPECT_DOUBLE_EQ(cvt->valueToNorm(r.info, 0, 6), 1.2);
    Ranges reversed(5, 0);
    // On the reversed range 5 to 0, position 0.49 gives 5 − 0.49 × 5 = 2.55.
    EXPECT_EQ(cvt->normToValue(reversed.info, 0, 0.49), 3); // 2.55 rounds up
    EXPECT_EQ(cvt->normToValue(reversed.info, 0, 0.5), 3);  // 2.5 halves away from zero
    EXPECT_DOUBLE_EQ(cvt->valueToNorm(reversed.info, 0, 1), 0.8);
}

} // namespace

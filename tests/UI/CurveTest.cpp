// The rulers' scale: label texts (the thousands suffix, "-0", formats that are refused), the worked
// vertical and logarithmic scales with all their marks and labels, the degenerate scales, the zero
// line, the line-count mode and the guards that keep every build bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include "UI/Controls/CRulerScale.h"

using qor::CRulerScale;
using qor::CString;

namespace {

std::string label(double value, bool log, const char* format) {
    return qor::formatRulerLabel(value, log, CString(format), nullptr, 0.0, 1.0).toUtf8();
}

std::vector<double> marksOf(CRulerScale& s, int32_t kind) {
    std::vector<double> out;
    auto it = s.marks.find(kind);
    if (it)
        for (double p : it->value)
            out.push_back(p);
    return out;
}

std::vector<std::string> texts(const CRulerScale& s) {
    std::vector<std::string> out;
    for (const qor::CRulerLabel* l : s.labels)
        out.push_back(l->text.toUtf8());
    return out;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected,
                double tolerance = 0.01) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "index " << i;
}

void addStep(CRulerScale& s, double minor, double major) {
    qor::CRulerStep* step = s.stepping.appendNew();
    step->minor = minor;
    step->major = major;
}

// The vertical worked example: 300 pixels high, -18 to 18, label size 17, "1/3 3/6 6/12".
void verticalExample(CRulerScale& s) {
    s.maxPosition = 0;
    s.minPosition = 299;
    s.minimum = -18;
    s.maximum = 18;
    s.labelSize = 17;
    s.minLabelStep = 1.2 * 17;
    s.labelFormat = CString("%.1f");
    addStep(s, 1, 3);
    addStep(s, 3, 6);
    addStep(s, 6, 12);
}

} // namespace

TEST(CurveRulerLabel, FormatsNumbersWithTheThousandsSuffixAndNoNegativeZero) {
    const struct {
        double value;
        bool log;
        const char* format;
        const char* text;
    } rows[] = {
        {1000, true, "%.0f", "1k"},    {7000, true, "%.0f", "7k"},
        {20000, true, "%.0f", "20k"},  {999.9, true, "%.0f", "1000"},
        {1000, false, "%.0f", "1000"}, {-0.4, false, "%.0f", "0"},
        {-0.4, true, "%.0f", "0"},     {-0.04, false, "%.1f", "-0.0"},
        {-3, false, "%.0f", "-3"},     {12.5, false, "%.1f dB", "12.5 dB"},
        {50, false, "%.0f%%", "50%"},  {2.5, false, "%+.2e", "+2.50e+00"},
        {0.25, false, "%g", "0.25"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.format) + " " + std::to_string(row.value));
        EXPECT_EQ(label(row.value, row.log, row.format), row.text);
    }
}

TEST(CurveRulerLabel, RefusedFormatsFallBackToPlainNumbers) {
    // Only literal text, "%%" and one f, e or g conversion are used; anything else is "%g".
    for (const char* format : {"%s", "%n", "%d%d", "%d", "%f%f", "%", "abc%", "%p", "%.1000f", "%*f", "",
                               "%ls", "%.2f %s", "%1$f"}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(label(2.5, false, format), "2.5");
        EXPECT_EQ(label(-0.0, false, format), "0");
    }
    // A wide field stays within the label's room.
    const std::string wide = label(1.0, false, "%999.99f");
    EXPECT_FALSE(wide.empty());
    EXPECT_LE(wide.size(), 127u);
}

TEST(CurveRulerLabel, NumbersIgnoreTheLocale) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
#ifdef QOR_CURVE_LOCPATH
    // The build made a locale with a decimal comma.
    const char* oldPath = std::getenv("LOCPATH");
    const std::string keptPath = oldPath ? oldPath : "";
    setenv("LOCPATH", QOR_CURVE_LOCPATH, 1);
#endif
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    std::string text, general, plain;
    if (chosen) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        plain = buffer;
        text = label(1.5, false, "%.1f");
        general = label(2.25, false, "%s");
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
#ifdef QOR_CURVE_LOCPATH
    if (oldPath) {
        setenv("LOCPATH", keptPath.c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
#endif
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma here";
    EXPECT_EQ(plain, "1,5"); // the locale is in effect
    EXPECT_EQ(text, "1.5");
    EXPECT_EQ(general, "2.25");
}

TEST(CurveRulerScale, VerticalExampleTakesTheFirstWideEnoughStepping) {
    CRulerScale s;
    verticalExample(s);
    s.build(true);
    std::vector<double> ends = marksOf(s, CRulerScale::kEndMark);
    std::sort(ends.begin(), ends.end());
    expectNear(ends, {0, 149.5, 299});
    expectNear(marksOf(s, CRulerScale::kMajorMark), {49.83, 99.67, 199.33, 249.17});
    expectNear(marksOf(s, CRulerScale::kMinorMark), {24.92, 74.75, 124.58, 174.42, 224.25, 274.08});
    EXPECT_EQ(texts(s), (std::vector<std::string>{"18.0", "-18.0", "0.0", "12.0", "6.0", "-6.0", "-12.0",
                                                  "15.0", "9.0", "3.0", "-3.0", "-9.0", "-15.0"}));
    // Each label sits on its mark.
    std::vector<double> positions;
    for (const qor::CRulerLabel* l : s.labels)
        positions.push_back(l->position);
    expectNear(positions,
               {0, 299, 149.5, 49.83, 99.67, 199.33, 249.17, 24.92, 74.75, 124.58, 174.42, 224.25, 274.08});
    // The chosen entry only applies during the build.
    EXPECT_EQ(s.stepMinor, 0);
    EXPECT_EQ(s.stepMajor, 0);
    // A rebuild gives the same output, not more.
    s.build(true);
    EXPECT_EQ(s.labels.count(), 13);
    EXPECT_EQ(marksOf(s, CRulerScale::kMinorMark).size(), 6u);
}

TEST(CurveRulerScale, LogarithmicExampleLabelsTheMajorPassOnly) {
    CRulerScale s;
    s.maxPosition = 599;
    s.minPosition = 0;
    s.minimum = 20;
    s.maximum = 20000;
    s.isLog = true;
    s.labelSize = 30;
    s.labelFormat = CString("%.0f");
    s.stepMinor = 1;
    s.stepMajor = 1;
    s.build(false);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"20k", "20", "10k", "7k", "4k", "2k", "1k", "700", "400",
                                                  "200", "100", "70", "40"}));
    EXPECT_TRUE(marksOf(s, CRulerScale::kMajorMark).empty());
    EXPECT_TRUE(marksOf(s, CRulerScale::kEndMark).empty());
    // Kind 0: the two ends, then each pass's marks; both passes record the same marks.
    const std::vector<double> all = marksOf(s, CRulerScale::kMinorMark);
    ASSERT_GE(all.size(), 2u);
    EXPECT_NEAR(all[0], 599, 1e-9);
    EXPECT_NEAR(all[1], 0, 1e-9);
    const std::vector<double> steps(all.begin() + 2, all.end());
    ASSERT_EQ(steps.size() % 2, 0u);
    const std::vector<double> majorPass(steps.begin(), steps.begin() + steps.size() / 2);
    const std::vector<double> minorPass(steps.begin() + steps.size() / 2, steps.end());
    expectNear(minorPass, majorPass, 1e-9);
    // Inside the scale: every grid value from 30 to 10000 (the ends have their own marks).
    std::vector<double> inside;
    for (double p : majorPass)
        if (p >= 0 && p <= 599) inside.push_back(p);
    std::vector<double> expected;
    for (double decade : {1000.0, 100.0, 10.0})
        for (int n = 9; n >= 1; --n)
            if (n * decade > 20) expected.push_back(599 * std::log(n * decade / 20) / std::log(1000.0));
    expected.insert(expected.begin(), 599 * std::log(10000 / 20.0) / std::log(1000.0));
    expectNear(inside, expected);
}

TEST(CurveRulerScale, DegenerateScales) {
    CRulerScale zero;
    zero.maxPosition = 0;
    zero.minPosition = 100;
    zero.minimum = 0;
    zero.maximum = 0;
    zero.stepMinor = 1;
    zero.build(true);
    EXPECT_EQ(zero.labels.count(), 0);
    EXPECT_FALSE(zero.marks.begin());

    CRulerScale flat;
    flat.maxPosition = 40;
    flat.minPosition = 40;
    flat.minimum = -5;
    flat.maximum = 5;
    flat.labelFormat = CString("%.0f");
    flat.stepMinor = 1;
    flat.build(true);
    EXPECT_EQ(texts(flat), std::vector<std::string>{"5"});
    EXPECT_EQ(flat.labels[0]->position, 40);
    EXPECT_FALSE(flat.marks.begin());
}

TEST(CurveRulerScale, ZeroLineOnlyStrictlyInsideTheRange) {
    const struct {
        double minimum, maximum;
        bool zeroLine;
    } rows[] = {{-10, 10, true}, {0, 10, false},   {-10, 0, false},
                {5, 10, false},  {-10, -5, false}, {10, -10, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.minimum) + ".." + std::to_string(row.maximum));
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 200;
        s.minimum = row.minimum;
        s.maximum = row.maximum;
        s.labelFormat = CString("%.1f");
        s.build(true);
        const std::vector<double> ends = marksOf(s, CRulerScale::kEndMark);
        ASSERT_EQ(ends.size(), row.zeroLine ? 3u : 2u);
        ASSERT_EQ(s.labels.count(), row.zeroLine ? 3 : 2);
        if (row.zeroLine) {
            EXPECT_NEAR(ends[2], 100, 1e-9);
            EXPECT_EQ(s.labels[2]->text.toUtf8(), "0.0");
        }
    }
}

TEST(CurveRulerScale, RoundedDuplicatesKeepTheNearestAndEndTextsWin) {
    // Steps of 0.4 between -1 and 1 with "%.0f": the step values' texts repeat.
    CRulerScale s;
    s.maxPosition = 0;
    s.minPosition = 999;
    s.minimum = -1;
    s.maximum = 1;
    s.labelSize = 10;
    s.labelFormat = CString("%.0f");
    s.stepMinor = 0.4;
    s.stepMajor = 0.4;
    s.build(true);
    // Ends "1", "-1", zero "0"; 0.8 and 0.4 round to "1" and "0" (end texts), -0.4 to "0" (the zero's),
    // -0.8 to "-1" (an end text): every step label goes.
    EXPECT_EQ(texts(s), (std::vector<std::string>{"1", "-1", "0"}));

    CRulerScale t;
    t.maxPosition = 0;
    t.minPosition = 999;
    t.minimum = 0;
    t.maximum = 10;
    t.labelSize = 10;
    t.labelFormat = CString("%.0f");
    t.stepMinor = 0.6;
    t.stepMajor = 0.6;
    t.build(true);
    // 3.0 and 3.6 give "3" and "4"; 2.4 gives "2", 4.2 gives "4" too: of the two "4"s the one nearer to
    // 4 (4.2) stays, at its own position.
    int fours = 0;
    for (const qor::CRulerLabel* l : t.labels) {
        if (l->text.equalsText("4")) {
            ++fours;
            EXPECT_NEAR(l->position, 999 * (1 - 4.2 / 10), 1e-6);
        }
    }
    EXPECT_EQ(fours, 1);

    // With "%.1f" duplicates all stay (0.98 shows as the maximum's "1.0 dB").
    CRulerScale u;
    u.maxPosition = 0;
    u.minPosition = 999;
    u.minimum = 0;
    u.maximum = 1;
    u.labelSize = 10;
    u.labelFormat = CString("%.1f dB");
    u.stepMinor = 0.01;
    u.stepMajor = 0.01;
    u.build(true);
    std::vector<std::string> all = texts(u);
    std::vector<std::string> unique = all;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_LT(unique.size(), all.size());
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0], "1.0 dB");
    EXPECT_EQ(all[2], "1.0 dB");
}

TEST(CurveRulerScale, WaveformMirrorsStepMarksAndLabels) {
    CRulerScale s;
    s.maxPosition = 0;
    s.minPosition = 400;
    s.minimum = 0;
    s.maximum = 1;
    s.isWaveform = true;
    s.labelSize = 10;
    s.labelFormat = CString("%.1f");
    s.stepMinor = 0.5;
    s.stepMajor = 0.5;
    s.build(true);
    // The maximum at both ends, the minimum in the middle, 0.5 at 100 and mirrored at 300.
    EXPECT_EQ(texts(s), (std::vector<std::string>{"1.0", "1.0", "0.0", "0.5", "0.5"}));
    std::vector<double> positions;
    for (const qor::CRulerLabel* l : s.labels)
        positions.push_back(l->position);
    expectNear(positions, {0, 400, 200, 100, 300});
    expectNear(marksOf(s, CRulerScale::kMajorMark), {100, 300});
}

TEST(CurveRulerScale, LineCountRefinesInsideTheVisiblePart) {
    CRulerScale s;
    s.maxPosition = 0;
    s.minPosition = 299;
    s.minimum = 0;
    s.maximum = 1;
    s.lineCount = 5;
    s.visibleStart = 299 * 0.25;
    s.visibleEnd = 299 * 0.75;
    s.build(true);
    expectNear(marksOf(s, CRulerScale::kMajorMark), {224.25, 149.5, 74.75});
    expectNear(marksOf(s, CRulerScale::kMinorMark), {299 * 0.625, 299 * 0.375});
    EXPECT_EQ(texts(s), (std::vector<std::string>{"?", "?", "?", "?", "?"}));

    // A refinement that would bring more labels than the line count adds none of its lines.
    CRulerScale t;
    t.maxPosition = 0;
    t.minPosition = 299;
    t.maximum = 1;
    t.lineCount = 4;
    t.visibleStart = 299 * 0.25;
    t.visibleEnd = 299 * 0.75;
    t.build(true);
    // Thirds first, then the middle; the next refinement (a quarter and five twelfths) would make five.
    EXPECT_EQ(t.labels.count(), 3);
    expectNear(marksOf(t, CRulerScale::kMajorMark), {299 * 2 / 3.0, 299 / 3.0});
    expectNear(marksOf(t, CRulerScale::kMinorMark), {149.5});
}

TEST(CurveRulerScale, GuardsKeepEveryBuildBounded) {
    const auto started = std::chrono::steady_clock::now();
    // A minor step of (nearly) zero or one that would walk too many values skips its pass.
    for (double step : {0.0, 1e-300, 1e-3, -1e-300}) {
        SCOPED_TRACE(step);
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 300;
        s.minimum = 0;
        s.maximum = 1000;
        s.labelSize = 10;
        s.labelFormat = CString("%.0f");
        s.stepMinor = step;
        s.stepMajor = 100;
        s.build(true);
        EXPECT_EQ(marksOf(s, CRulerScale::kMinorMark).size(), 0u);
        // The major pass still runs when the minor step is not (nearly) zero.
        EXPECT_EQ(marksOf(s, CRulerScale::kMajorMark).size(), step == 1e-3 ? 9u : 0u);
    }
    // A zero major step with a sound minor step: only the minor pass.
    {
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 300;
        s.maximum = 10;
        s.labelSize = 10;
        s.stepMinor = 1;
        s.build(true);
        EXPECT_TRUE(marksOf(s, CRulerScale::kMajorMark).empty());
        EXPECT_EQ(marksOf(s, CRulerScale::kMinorMark).size(), 9u);
    }
    // Stepping entries of zeros and huge ranges.
    {
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 300;
        s.minimum = -1e300;
        s.maximum = 1e300;
        addStep(s, 0, 0);
        addStep(s, 1, 2);
        s.build(true);
        EXPECT_EQ(s.labels.count(), 3);
    }
    // Ranges that are not numbers.
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 300;
        s.minimum = 0;
        s.maximum = bad;
        s.stepMinor = 1;
        s.stepMajor = 2;
        s.build(true);
        EXPECT_LE(s.labels.count(), 3);
    }
    // Line counts: a huge count on a short axis, and a visible part away from the scale.
    {
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 299;
        s.maximum = 1;
        s.lineCount = 1000000000;
        s.visibleEnd = 299;
        s.build(true);
        EXPECT_EQ(s.labels.count(), 0);
    }
    {
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 299;
        s.maximum = 1;
        s.lineCount = 5;
        s.visibleStart = -1000;
        s.visibleEnd = -900;
        s.build(true);
        EXPECT_EQ(s.labels.count(), 0);
        EXPECT_FALSE(s.marks.begin());
    }
    // Labels with no room asked for: ten thousand steps, each with a label, in both passes.
    {
        CRulerScale s;
        s.maxPosition = 0;
        s.minPosition = 300;
        s.maximum = 10000;
        s.labelSize = 0;
        s.labelFormat = CString("%.0f");
        s.stepMinor = 1;
        s.stepMajor = 1;
        s.build(true);
        EXPECT_EQ(s.labels.count(), 2 + 9999);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

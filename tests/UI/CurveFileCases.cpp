// The curve editor's CSV files: the file dialog requests, the saved text byte for byte, a failed save
// that leaves the old file, and one table of loads (the reader's rules and its limits) read from what
// the surface sends to the parameters.
#include "CurveDrawSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/MessagePump.h"
#include "UI/CFileDialog.h"
#include "UI/CMinMax.h"
#include "UI/Controls/CControlSurfaceCsv.h"

using namespace curvetest;
namespace fs = std::filesystem;

namespace {

// Tests the curve editor's CSV load and save through a fixture that defines a two-element curve
// parameter (hertz through "freq", gain through "gain"), opens the logging surface with a "curve"
// layer bound to it, and hooks error commands that record which error event ran in the "csv-error"
// attribute. Each case calls the surface's perform handlers (or runs the dialog events and pumps
// messages), then reads the "change-param" requests through sent(), the history steps and the
// files on disk. dB turns a gain factor into decibels, so a sent 10^(6/20) reads back as 6.
double dB(double factor) {
    return 20.0 * std::log10(factor);
}

// Each case gets its own temporary folder; openCurve must run before sent(), csvError() or the
// perform handlers, as it sets s, l and curveBridge.
class CurveFile : public CurveDrawTree {
protected:
    void SetUp() override {
        CurveDrawTree::SetUp();
        // A gain converter with one decimal, under the name the parameter below gives as
        // "converter2".
        make<qor::CObject>(root, "audio:cvt-gain", "gain", {{"decimals", "1"}});
        // Element size 2 makes every point an (x, y) pair; min, max and default values are given
        // per element.
        define("modMain.curve", {{"name", "audio.modMain.curve"},
                                 {"visual-name", "Curve"},
                                 {"element-size", "2"},
                                 {"min-values", "20 -24"},
                                 {"max-values", "20000 24"},
                                 {"def-values", "1000 0"},
                                 {"converter", "freq"},
                                 {"converter2", "gain"},
                                 {"is-single-group", "false"}});
        defined("plugin.modMain.curve");
        // The folder name joins the random seed and the test's name, and is emptied first, so
        // leftovers from an earlier run do not count as files.
        folder = fs::temp_directory_path() / ("curve-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        // The error code keeps a failed removal from throwing during teardown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        CurveDrawTree::TearDown();
    }
    // The surface with a curve layer: "ui-param-xy" on "curve" (hertz and gain), "ui-param-count" on
    // "count" (0 to 7), the ranges, and a command that records the error events it runs.
    void openCurve(bool withCount = true, bool withRanges = true) {
        openSpy();
        // The bridge is kept so sent() can tell the curve's changes apart by its listener id.
        curveBridge = bridge("curve-bridge", "plugin.modMain.curve");
        make<qor::CMinMax>(ui, "ui:min-max", "range-x", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}});
        make<qor::CMinMax>(ui, "ui:min-max", "range-y", {{"min", "-24"}, {"max", "24"}});
        Attrs attrs;
        if (withRanges) attrs = {{"min-max-x", "ui.range-x"}, {"min-max-y", "ui.range-y"}};
        std::vector<std::pair<std::string, std::string>> roles{{"ui-param-xy", "curve"},
                                                               {"ui-param-freeform-drawing", "ff"}};
        if (withCount) roles.emplace_back("ui-param-count", "count");
        load(surface, surfaceNode().child(layerEntry("curve", attrs, roles)));
        // Each command sets "csv-error" to the name of its event, so csvError() tells which error
        // event ran, or gives "" when none did.
        for (const char* event : {"error-csv-load", "error-csv-save"})
            make<qor::CObject>(s, "ui:view-command", event,
                               {{"on-event", event},
                                {"run-event-target", "."},
                                {"state-target", "."},
                                {"toggle-attr-target", "."},
                                {"is-run-event-bridged", "false"},
                                {"set-attr", "csv-error"},
                                {"set-attr-value", event},
                                {"set-attr-target", "."}});
        l = s->findLayerByName(CString("curve"));
        // The curve layer is the surface's first layer.
        ASSERT_EQ(l, 0);
        // Clears the requests logged while building, so sent() sees only what a case causes.
        take();
    }
    std::string path(const char* name) const { return (folder / name).string(); }
    static void write(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The parameters a dialog answer carries: the folder with a trailing slash and the bare file
    // name.
    qor::CAttrMap answer(const std::string& file) {
        qor::CAttrMap params;
        const fs::path p(file);
        params.findOrInsertText("path").setString(CString((p.parent_path().string() + "/").c_str()));
        params.findOrInsertText("filename").setString(CString(p.filename().string().c_str()));
        return params;
    }
    std::string csvError() { return s->getAttrString(CString("csv-error")).toUtf8(); }
    // The values sent for "curve" (x in hertz, y in dB per point) and for "count" since the last take.
    struct Sent {
        std::vector<std::pair<double, double>> points;
        bool replaced = false;
        double count = -1;
        int curveChanges = 0;
    };
    // Takes every "change-param" request: curve changes are counted, must start at element 0,
    // carry interleaved x and gain values (gain turned into dB), and set `replaced` from the last
    // change's truncate flag; a count change keeps its first value, so -1 means no count was sent.
    Sent sent() {
        Sent out;
        auto* countBridge = dynamic_cast<CParamBridge*>(ui->findObject(CString(".count-bridge")));
        for (const Request& r : take({"change-param"})) {
            const Request::Change c = r.change();
            if (c.listener == curveBridge->listenerId) {
                ++out.curveChanges;
                out.replaced = c.truncate;
                EXPECT_EQ(c.first, 0);
                // Stepping by two with i + 1 < size ignores an unpaired last value.
                for (size_t i = 0; i + 1 < c.values.size(); i += 2)
                    out.points.emplace_back(c.values[i], dB(c.values[i + 1]));
            } else if (countBridge && c.listener == countBridge->listenerId && !c.values.empty()) {
                out.count = c.values[0];
            }
        }
        return out;
    }

    fs::path folder;
    CParamBridge* curveBridge = nullptr;
    int32_t l = -1;
};

TEST_F(CurveFile, DialogsAskAndTheirAnswersReachThePerformHandlers) {
    openCurve();
    const std::string in = path("in.csv"), out = path("out.csv");
    write(in, "1000,3\n");
    qor::CScriptedFileChooser chooser;
    qor::CScriptedFileChooser::Answer load, save;
    load.outcome = save.outcome = qor::CFileChooserOutcome::chosen;
    load.texts = {in};
    save.texts = {out};
    // The third answer is default constructed; the second "csv-save" takes it as the cancelled
    // one.
    chooser.script = {load, save, qor::CScriptedFileChooser::Answer{}};
    qor::CFileDialog::instance().setChooserForTesting(&chooser);
    ASSERT_EQ(errorText(s->runEvent(CString("csv-load"))), "");
    // Nothing runs inside the handler: the dialog starts when the thread pumps.
    EXPECT_TRUE(chooser.requests.empty());
    // The dialogs start only when messages are pumped; four pumps let the load request and its
    // answer go through.
    for (int i = 0; i < 4; ++i)
        qor::sys::pumpMessages();
    // The one line of the file plus the two ends at 20 and 20000 Hz.
    EXPECT_EQ(sent().points.size(), 3u);
    ASSERT_EQ(errorText(s->runEvent(CString("csv-save"))), "");
    ASSERT_EQ(errorText(s->runEvent(CString("csv-save"))), ""); // cancelled
    for (int i = 0; i < 4; ++i)
        qor::sys::pumpMessages();
    qor::CFileDialog::instance().setChooserForTesting(nullptr);
    // One load request (mode 0) and two save requests (mode 1), each filtering only "csv" files.
    ASSERT_EQ(chooser.requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const qor::CFileDialogRequest& r = chooser.requests[i];
        EXPECT_EQ(r.mode, i == 0 ? 0 : 1);
        EXPECT_EQ(r.resultEvent.toUtf8(), i == 0 ? "on-csv-load" : "on-csv-save");
        ASSERT_EQ(r.filters.count(), 1);
        EXPECT_EQ(r.filters.begin()->key.toUtf8(), "csv");
        EXPECT_EQ(r.filters.begin()->value.toUtf8(), "Comma-separated values file");
    }
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(csvError(), "");
}

TEST_F(CurveFile, SavesThreePointsByteForByte) {
    openCurve();
    setPlain("count", {3.0});
    // Gains as factors: 1.0 is 0 dB and 10^(-3.5/20) is -3.5 dB; the file holds both numbers with
    // two decimals and CRLF endings.
    setPlain("curve", {100.0, 1.0, 1000.0, std::pow(10.0, -3.5 / 20.0), 10000.0, std::pow(10.0, 6.0 / 20.0)});
    const std::string file = path("three.csv");
    qor::CAttrMap params = answer(file);
    ASSERT_EQ(errorText(s->onPerformCsvSave(&params)), "");
    EXPECT_EQ(read(file), "100.00,0.00\r\n1000.00,-3.50\r\n10000.00,6.00\r\n");
    EXPECT_EQ(csvError(), "");
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // An empty layer writes an empty file over the old one.
    setPlain("count", {0.0});
    ASSERT_EQ(errorText(s->onPerformCsvSave(&params)), "");
    EXPECT_EQ(read(file), "");
}

TEST_F(CurveFile, AFailedSaveLeavesTheOldFileWhole) {
    openCurve();
    const std::string file = path("kept.csv");
    write(file, "old,contents\r\n");
    // The temporary file's name is taken by a folder: the writer cannot open it.
    fs::create_directory(file + "." + std::to_string(::getpid()) + ".tmp");
    qor::CAttrMap params = answer(file);
    ASSERT_EQ(errorText(s->onPerformCsvSave(&params)), "");
    EXPECT_EQ(csvError(), "error-csv-save");
    EXPECT_EQ(read(file), "old,contents\r\n");
    // A folder that does not exist.
    ASSERT_EQ(errorText(s->setAttribute(CString("csv-error"), CString(""), true)), "");
    qor::CAttrMap missing = answer(path("no-such-folder/x.csv"));
    ASSERT_EQ(errorText(s->onPerformCsvSave(&missing)), "");
    EXPECT_EQ(csvError(), "error-csv-save");
}

TEST_F(CurveFile, SaveWithoutRangesOrCurveDoesNothing) {
    // With no min-max ranges the save writes no file and runs no error event.
    openCurve(true, false);
    const std::string file = path("none.csv");
    qor::CAttrMap params = answer(file);
    ASSERT_EQ(errorText(s->onPerformCsvSave(&params)), "");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(csvError(), "");
}

struct LoadCase {
    const char* name;
    std::string text;
    std::vector<std::pair<double, double>> points; // hertz, dB; empty: the load is refused
};

// One good line, then a line just over 64 KiB; the table expects the whole load refused.
std::string longLine() {
    return "1000,1\n" + std::string(64 * 1024 + 1, 'a') + "\n";
}

TEST_F(CurveFile, LoadTable) {
    const double junk = -999; // the gain converter's reading of text it cannot read
    // The ends at 20 and 20000 Hz are always added with 0 dB unless a loaded point merges into
    // one; x outside the range is dropped, points within about a hundredth of a hertz merge with
    // the later y winning, and the count range 0 to 7 caps a load at seven points with the ends,
    // so five lines fit and six are refused, while in the last capped case 500.001 merges into 500
    // and 20 into the lower end, leaving seven.
    const std::vector<LoadCase> cases = {
        {"empty file", "", {{20, 0}, {20000, 0}}},
        {"one line", "1000,3", {{20, 0}, {1000, 3}, {20000, 0}}},
        {"near the ends", "20.004,6\n19.99,1\n20000.01,2\n", {{20, 6}, {20000, 0}}},
        {"merged", "1000,1\n1000.005,2\n", {{20, 0}, {1000, 2}, {20000, 0}}},
        {"one hundredth apart", "1000.00,1\r\n1000.01,2\r\n", {{20, 0}, {1000, 1}, {1000.01, 2}, {20000, 0}}},
        {"skipped lines", "# comment\n\n   \nno comma\nabc,1\n1e3,1\n+500,1\n50 0,1\n500 ,1\n-500,1\n",
         {{20, 0}, {20000, 0}}},
        {"trimmed, fields, comments", "  2000,4  \n3000,5,9\n4000,6 # note\n\t5000,-6\t\n",
         {{20, 0}, {2000, 4}, {3000, 5}, {4000, 6}, {5000, -6}, {20000, 0}}},
        {"fractions", "500.5,1\n.5,2\n", {{20, 0}, {500.5, 1}, {20000, 0}}},
        {"line ends", "100,1\r\n200,2\n30\r0,3", {{20, 0}, {100, 1}, {200, 2}, {300, 3}, {20000, 0}}},
        {"any order", "5000,1\n100,2\n1000,3\n", {{20, 0}, {100, 2}, {1000, 3}, {5000, 1}, {20000, 0}}},
        {"y clamped", "1000,40\n2000,-40\n", {{20, 0}, {1000, 24}, {2000, -24}, {20000, 0}}},
        {"y untrimmed", "1000, 3\n2000,zz\n", {{20, 0}, {1000, junk}, {2000, junk}, {20000, 0}}},
        {"at the cap", "100,1\n200,2\n300,3\n400,4\n500,5\n", {{20, 0}, {100, 1}, {200, 2}, {300, 3}, {400, 4}, {500, 5}, {20000, 0}}},
        {"over the cap", "100,1\n200,2\n300,3\n400,4\n500,5\n600,6\n", {}},
        {"over the cap, merging", "100,1\n200,2\n300,3\n400,4\n500,5\n500.001,6\n20,1\n", {{20, 1}, {100, 1}, {200, 2}, {300, 3}, {400, 4}, {500, 6}, {20000, 0}}},
        {"a long line", longLine(), {}},
        {"a large file", std::string(size_t(qor::CCurveCsvReader::kMaxFileBytes) + 1, '#'), {}},
    };
    openCurve();
    setPlain("count", {3.0});
    // The converter's reading of unreadable text, as the surface takes it.
    const double fallback = dB(curveBridge->normalisedToPlain(
        std::clamp(curveBridge->plainToNormalised(curveBridge->textToPlain(CString("zz"), 1), 1), 0.0, 1.0), 1));
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("load.csv");
        write(file, c.text);
        ASSERT_EQ(errorText(s->setAttribute(CString("csv-error"), CString(""), true)), "");
        // The history length before the load shows whether a refused load added a step.
        const size_t steps = history().size();
        qor::CAttrMap params = answer(file);
        ASSERT_EQ(errorText(s->onPerformCsvLoad(&params)), "");
        const Sent got = sent();
        // A refused load runs the error event, sends neither curve nor count, and leaves the
        // history as it was.
        if (c.points.empty()) {
            EXPECT_EQ(csvError(), "error-csv-load");
            EXPECT_EQ(got.curveChanges, 0);
            EXPECT_EQ(got.count, -1);
            EXPECT_EQ(history().size(), steps);
            continue;
        }
        EXPECT_EQ(csvError(), "");
        EXPECT_EQ(got.curveChanges, 1);
        EXPECT_TRUE(got.replaced);
        // The count sent equals the points sent, ends included.
        EXPECT_EQ(got.count, double(c.points.size()));
        ASSERT_EQ(got.points.size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            // Hertz are compared with a tolerance relative to the expected value, one part in a
            // million.
            EXPECT_NEAR(got.points[i].first, c.points[i].first, 1e-6 * c.points[i].first) << i;
            EXPECT_NEAR(got.points[i].second, c.points[i].second == junk ? fallback : c.points[i].second, 1e-9) << i;
        }
        ASSERT_FALSE(history().empty());
        // The last history step names the load.
        EXPECT_EQ(history().back().rfind("CSV file load", 0), 0u) << history().back();
    }
}

TEST_F(CurveFile, AMissingFileRunsTheErrorAndChangesNothing) {
    openCurve();
    const size_t steps = history().size();
    qor::CAttrMap params = answer(path("absent.csv"));
    ASSERT_EQ(errorText(s->onPerformCsvLoad(&params)), "");
    EXPECT_EQ(csvError(), "error-csv-load");
    EXPECT_EQ(sent().curveChanges, 0);
    EXPECT_EQ(history().size(), steps);
}

TEST_F(CurveFile, LoadingIntoAFreeformLayerSwitchesItOffFirst) {
    openCurve();
    // Setting "ff" to 1 turns freeform drawing on for the layer.
    setPlain("ff", {1.0});
    ASSERT_TRUE(layer(l).isFreeformDrawing);
    const std::string file = path("ff.csv");
    write(file, "1000,3\n");
    qor::CAttrMap params = answer(file);
    ASSERT_EQ(errorText(s->onPerformCsvLoad(&params)), "");
    const std::vector<std::string> steps = history();
    ASSERT_GE(steps.size(), 2u);
    // The freeform toggle is recorded as its own step just before the load's step.
    EXPECT_EQ(steps[steps.size() - 2].rfind("Freeform drawing mode toggle", 0), 0u) << steps[steps.size() - 2];
    EXPECT_EQ(steps.back().rfind("CSV file load", 0), 0u) << steps.back();
}

TEST_F(CurveFile, WithoutACountParameterTheLayerLimitHolds) {
    openCurve(false);
    std::string text;
    // One line per hertz from 30 upward, as many lines as the layer's point limit; with the two
    // ends added the load is over that limit.
    for (int i = 0; i < qor::CControlSurfaceBase::kMaxLayerPoints; ++i)
        text += std::to_string(30 + i) + ",1\n";
    const std::string file = path("many.csv");
    write(file, text);
    qor::CAttrMap params = answer(file);
    ASSERT_EQ(errorText(s->onPerformCsvLoad(&params)), "");
    EXPECT_EQ(csvError(), "error-csv-load"); // 1024 lines and the two ends
    // Cutting before "1052," keeps hertz 30 to 1051; with the 1024 of the comment above, that is
    // 1022 lines, and the two ends bring the layer exactly to its limit.
    write(file, text.substr(0, text.find("1052,")));
    ASSERT_EQ(errorText(s->onPerformCsvLoad(&params)), "");
    EXPECT_EQ(sent().points.size(), size_t(qor::CControlSurfaceBase::kMaxLayerPoints));
}

TEST_F(CurveFile, ALayerWithoutCurveParameterIsLeftAlone) {
    openSpy();
    // A layer set with no curve parameter: load and save do nothing, run no error event, create no
    // file and send no change.
    bands();
    make<qor::CObject>(s, "ui:view-command", "load-error",
                       {{"on-event", "error-csv-load"}, {"run-event-target", "."}, {"state-target", "."},
                        {"toggle-attr-target", "."}, {"is-run-event-bridged", "false"}, {"set-attr", "csv-error"},
                        {"set-attr-value", "error-csv-load"}, {"set-attr-target", "."}});
    take();
    qor::CAttrMap params = answer(path("absent.csv"));
    ASSERT_EQ(errorText(s->onPerformCsvLoad(&params)), "");
    ASSERT_EQ(errorText(s->onPerformCsvSave(&params)), "");
    EXPECT_EQ(csvError(), "");
    EXPECT_FALSE(fs::exists(path("absent.csv")));
    EXPECT_TRUE(take({"change-param"}).empty());
}

// The reader alone: the writer's lines come back as written.
TEST(CurveCsvReader, WhatTheWriterWritesReadsBack) {
    // Each appended line is "x,y" with CRLF; the loop below splits on LF and drops CR before
    // feeding each line.
    std::string bytes;
    qor::CCurveCsvReader::appendLine(bytes, CString("20.00"), CString("1.50"));
    qor::CCurveCsvReader::appendLine(bytes, CString("999.99"), CString("-0.01"));
    qor::CCurveCsvReader::appendLine(bytes, CString("1000.00"), CString("x"));
    EXPECT_EQ(bytes, "20.00,1.50\r\n999.99,-0.01\r\n1000.00,x\r\n");
    qor::CCurveCsvReader reader(10);
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end - start);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        EXPECT_TRUE(reader.addLine(CString(line.c_str())));
        start = end + 1;
    }
    qor::CArray<qor::CCurveCsvPoint> sorted;
    // Four points come back from three lines: 20.00 falls on the lower end, and the upper end at
    // 20000 is added with the text "0.0".
    reader.sortedPoints(sorted);
    ASSERT_EQ(sorted.count(), 4);
    const char* ys[] = {"1.50", "-0.01", "x", "0.0"};
    const double xs[] = {20.0, 999.99, 1000.0, 20000.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sorted[i].x, xs[i]);
        // The y texts are kept as written, "x" included, and each point refers to its text by
        // index.
        EXPECT_EQ(reader.yTexts[sorted[i].yText]->toUtf8(), ys[i]);
    }
}

} // namespace

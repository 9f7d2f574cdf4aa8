// Preset entries of a parameter: the bytes written, round trips of numbers and texts, loading into every
// group, one group, one element, the all-rows default and the default values, resetting to the defaults
// where an entry is missing, and failed loads that leave values, undo entry and listeners untouched.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Core/CByteBuffer.h"
#include "ParamsObjectSupport.h"

using namespace objparamtest;
using qor::CAudioParam;
using qor::CAudioParamInfo;
using qor::CAudioParamSetContext;
using qor::CAudioParamValueChange;

namespace {

// Copies the buffer's bytes into a Bytes value, so a saved entry can be compared element by
// element with one built by B().
Bytes bufferBytes(const qor::CByteBuffer& buffer) {
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

// Each test uses the fixture's param, which SetUp wires to the shared collector and name. Tests
// that need a fresh parameter for each case build their own and wire it the same way.
class PresetEntry : public ::testing::Test {
protected:
    // Both are set before any test installs info, so later changes are reported to the collector.
    // Tests clear collector.seen after their setup, so only the step under test is counted.
    void SetUp() override {
        param.setCollector(&collector);
        param.setName(&name);
    }
    // Numbers 0 to 100 in one component; default row 1 2 (and the given further default rows).
    void installNumeric(CAudioParam& p, std::initializer_list<Values> rows = {{1, 2}}) {
        CAudioParamInfo info;
        // The info name equals the fixture's name, so debug lines and saved entries carry it.
        // Loaded values are clamped into the 0 to 100 range.
        makeNumericInfo(info, "plugin.modMain.io-params.group-names", 1, rows, 0.0, 100.0);
        p.setInfo(info, nullptr, CAudioParamSetContext());
    }
    void setRow(CAudioParam& p, int32_t row, const Values& values) {
        // Writes from element 0 with truncate set, so afterwards the row holds exactly the given
        // values, whatever it held before.
        p.setValues(numbers(p.info().format, row, 0, values, true), nullptr, CAudioParamSetContext());
    }
    // Builds a context that records into the fixture's RecordingUndo; the undo tests inspect
    // undo.calls afterwards.
    CAudioParamSetContext withUndo() {
        CAudioParamSetContext context;
        context.undo = &undo;
        return context;
    }
    // As the tests use them, group -1 loads every group, a group number loads that row and 9999
    // the all-rows default row. Element -1 takes the whole group, while an element number writes
    // just that element from the first value of the entry's row.
    qor::CError* load(const Bytes& entry, bool intoDefaults, int32_t group, int32_t element,
                      bool truncate = false, const CAudioParamSetContext& context = CAudioParamSetContext()) {
        return param.loadPresetEntry(entry.data(), int32_t(entry.size()), nullptr, intoDefaults, context,
                                     group, element, truncate);
    }

    qor::CString name{"plugin.modMain.io-params.group-names"};
    TestCollector collector;
    RecordingUndo undo;
    CAudioParam param;
};

} // namespace

// The prefix count drops that many leading characters of the name. With 15, "plugin.modMain." goes
// and "io-params.group-names" is left; 0 and negative counts keep the whole name, and 40, longer
// than the name, leaves an empty string. Row -1 writes every row, and row 1 writes only that row.
TEST_F(PresetEntry, SaveWritesTheNameWithoutThePrefixAndTheStorageRecord) {
    installNumeric(param);
    setRow(param, 0, {3});
    setRow(param, 1, {4, 5});
    struct Case {
        int32_t prefix;
        int32_t row;
        Bytes expected;
    };
    const std::vector<Case> cases{
        {15, -1, B().str("io-params.group-names").numericRecord(1, {{3}, {4, 5}})},
        {0, -1, B().str("plugin.modMain.io-params.group-names").numericRecord(1, {{3}, {4, 5}})},
        {-3, 1, B().str("plugin.modMain.io-params.group-names").numericRecord(1, {{4, 5}})},
        {40, 1, B().str("").numericRecord(1, {{4, 5}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        qor::CByteBuffer out;
        param.savePresetEntry(out, nullptr, c.row, c.prefix);
        EXPECT_EQ(bufferBytes(out), c.expected);
    }
}

// Row 1 is never set, so comparing all three rows also checks that whatever row 1 holds after
// setup survives the trip.
TEST_F(PresetEntry, NumbersAndTextsSurviveARoundTrip) {
    CAudioParamInfo info;
    makeNumericInfo(info, "curve", 2, {{1, 2}}, -50.0, 50.0);
    param.setInfo(info, nullptr, CAudioParamSetContext());
    setRow(param, 0, {1.5, -2.25, 3, 4});
    setRow(param, 2, {-7, 8});
    qor::CByteBuffer entry;
    // Row -1 and prefix 0 save every row under the full name.
    param.savePresetEntry(entry, nullptr, -1, 0);

    CAudioParam copy;
    copy.setInfo(info, nullptr, CAudioParamSetContext());
    // An empty error text means the load succeeded; this overload takes the buffer itself.
    ASSERT_EQ(errorText(copy.loadPresetEntry(entry, nullptr, false, CAudioParamSetContext(), -1, -1, false)),
              "");
    ASSERT_EQ(copy.currentValues().rowCount(), 3);
    for (int32_t r = 0; r < 3; ++r)
        EXPECT_EQ(rowOf(copy.currentValues(), r), rowOf(param.currentValues(), r));

    CAudioParam names;
    CAudioParamInfo text;
    makeStringInfo(text, "group-names", {{"L", "R"}});
    names.setInfo(text, nullptr, CAudioParamSetContext());
    // Row 1 gets its texts through setStringValue, while row 0 shows the info's default L R, so
    // both a set row and a default row must come back.
    names.setStringValue(1, 0, S("Kick"), nullptr, nullptr, nullptr);
    names.setStringValue(1, 1, S("Snare drum"), nullptr, nullptr, nullptr);
    qor::CByteBuffer textEntry;
    names.savePresetEntry(textEntry, nullptr, -1, 0);
    CAudioParam namesCopy;
    namesCopy.setInfo(text, nullptr, CAudioParamSetContext());
    ASSERT_EQ(errorText(namesCopy.loadPresetEntry(textEntry, nullptr, false, CAudioParamSetContext(), -1, -1,
                                                  false)),
              "");
    EXPECT_EQ(textsOf(namesCopy.currentValues(), 0), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(textsOf(namesCopy.currentValues(), 1), (std::vector<std::string>{"Kick", "Snare drum"}));
}

// Undo gets a before-call for every row up to the larger of the old and new row counts, then an
// after-call for each of those rows. A call is marked empty where that row does not exist on its
// side. With three rows before and two in the entry, row 2's after-call is empty and row 2 is
// announced with zero elements.
TEST_F(PresetEntry, AllGroupsLoadRecordsUndoAndAnnouncesEveryRow) {
    struct Case {
        const char* what;
        std::vector<Values> before;
        std::vector<Values> entry;
        // Undo calls as (before?, row, empty), in order.
        std::vector<std::tuple<bool, int32_t, bool>> calls;
        std::vector<int32_t> counts; // element counts announced, row by row
    };
    const std::vector<Case> cases{
        {"two rows into three",
         {{1}, {2}, {3}},
         {{10}, {20, 21}},
         {{true, 0, false},
          {true, 1, false},
          {true, 2, false},
          {false, 0, false},
          {false, 1, false},
          {false, 2, true}},
         {1, 2, 0}},
        {"three rows into one",
         {{1}},
         {{10}, {20}, {30}},
         {{true, 0, false},
          {true, 1, true},
          {true, 2, true},
          {false, 0, false},
          {false, 1, false},
          {false, 2, false}},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A parameter per case, so rows left by one case don't reach the next; it gets the same
        // collector and name as the fixture's.
        CAudioParam p;
        p.setCollector(&collector);
        p.setName(&name);
        installNumeric(p);
        for (size_t r = 0; r < c.before.size(); ++r)
            setRow(p, int32_t(r), c.before[r]);
        collector.seen.clear();
        undo.calls.clear();
        // The stored name "x" differs from the parameter's name, and the load still succeeds.
        const Bytes entry = B().str("x").numericRecord(1, c.entry);
        ASSERT_EQ(errorText(p.loadPresetEntry(entry.data(), int32_t(entry.size()), nullptr, false, withUndo(),
                                              -1, -1, false)),
                  "");
        ASSERT_EQ(undo.calls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(undo.calls[i].before, std::get<0>(c.calls[i]));
            EXPECT_EQ(undo.calls[i].row, std::get<1>(c.calls[i]));
            EXPECT_EQ(undo.calls[i].empty, std::get<2>(c.calls[i]));
        }
        // The before-values are the rows as they were before the load.
        EXPECT_EQ(undo.calls[0].values, c.before[0]);
        ASSERT_EQ(collector.seen.size(), c.counts.size());
        for (size_t r = 0; r < c.counts.size(); ++r) {
            EXPECT_EQ(collector.seen[r].row, int32_t(r));
            EXPECT_EQ(collector.seen[r].count, c.counts[r]);
            // Every announced row carries truncate set and the loading parameter as source,
            // including the emptied row past the entry's rows.
            EXPECT_TRUE(collector.seen[r].truncate);
            EXPECT_EQ(collector.seen[r].source, &p);
            // A row past the entry's rows has no entry values to compare; only its zero count is
            // checked.
            if (r < c.entry.size()) {
                EXPECT_EQ(collector.seen[r].values, c.entry[r]);
            }
        }
        ASSERT_EQ(p.currentValues().rowCount(), int32_t(c.entry.size()));
        for (size_t r = 0; r < c.entry.size(); ++r)
            EXPECT_EQ(rowOf(p.currentValues(), int32_t(r)), c.entry[r]);
    }
}

// Each value is clamped into 0 to 100: 250 becomes 100, -3 and NaN become 0, and 50 stays.
TEST_F(PresetEntry, LoadedValuesAreClampedIntoTheRangeAndNaNBecomesTheMinimum) {
    installNumeric(param);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(errorText(load(B().str("").numericRecord(1, {{250, -3, nan, 50}}), false, -1, -1)), "");
    EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{100, 0, 0, 50}));
    // The all-groups load above left a single row, so this element load on row 1 yields a row
    // holding just the clamped value 0.
    ASSERT_EQ(errorText(load(B().str("").numericRecord(1, {{-1}}), false, 1, 0)), "");
    EXPECT_EQ(rowOf(param.currentValues(), 1), (Values{0}));
}

// One case of the load table: the target group, element and truncate flag, the entry's rows, then
// the expected rows, default row and number of announced changes.
struct GroupLoadRow {
    const char* what;
    int32_t group;
    int32_t element;
    bool truncate;
    std::vector<Values> entry;
    std::vector<Values> rows; // current rows afterwards
    Values defaults;          // current default row afterwards
    int32_t changes;          // changes delivered
};

// A gap before the loaded element is filled from the default row by position, and positions past
// the default's length take its element 0. With default 1 2, writing element 3 of row 8 9 fills
// element 2 with 1, giving 8 9 1 40. For the all-rows default (group 9999), element 0 starts the
// default row over and element 2, its current length, appends. The whole all-rows load replaces
// every row with the new default row.
TEST_F(PresetEntry, GroupAndElementLoadTable) {
    // Before each case: default row 1 2, row 0 = 5 6 7, row 1 = 8 9.
    const std::vector<GroupLoadRow> table{
        {"whole group", 1, -1, false, {{40, 41, 42}}, {{5, 6, 7}, {40, 41, 42}}, {1, 2}, 1},
        {"one element", 0, 1, false, {{40, 41}}, {{5, 40, 7}, {8, 9}}, {1, 2}, 1},
        {"one element, truncating", 0, 1, true, {{40}}, {{5, 40}, {8, 9}}, {1, 2}, 1},
        {"one element behind the row", 1, 3, false, {{40}}, {{5, 6, 7}, {8, 9, 1, 40}}, {1, 2}, 1},
        {"group without values resets the group", 1, -1, false, {}, {{5, 6, 7}, {}}, {1, 2}, 1},
        {"empty row 0 resets one element", 1, 0, false, {{}}, {{5, 6, 7}, {1, 9}}, {1, 2}, 1},
        {"all rows", 9999, -1, false, {{30, 31, 32}}, {{30, 31, 32}}, {30, 31, 32}, 1},
        {"all rows, element 0", 9999, 0, false, {{30, 31}}, {{30}}, {30}, 1},
        {"all rows, the next element", 9999, 2, false, {{30}}, {{1, 2, 30}}, {1, 2, 30}, 1},
        {"all rows, an unexpected element", 9999, 3, false, {{30}}, {{5, 6, 7}, {8, 9}}, {1, 2}, 0},
    };
    installNumeric(param);
    for (const GroupLoadRow& row : table) {
        SCOPED_TRACE(row.what);
        CAudioParamInfo info;
        makeNumericInfo(info, "other", 1, {{1, 2}});
        param.setInfo(info, nullptr, CAudioParamSetContext()); // a new name: fresh defaults
        CAudioParamInfo back;
        // Setting the original name again brings back the 0 to 100 range and the default row 1 2
        // that the table assumes.
        makeNumericInfo(back, "plugin.modMain.io-params.group-names", 1, {{1, 2}}, 0.0, 100.0);
        param.setInfo(back, nullptr, CAudioParamSetContext());
        setRow(param, 0, {5, 6, 7});
        setRow(param, 1, {8, 9});
        collector.seen.clear();
        // Made inside the loop, so it holds only the lines of this case's load.
        DebugLines debug;
        ASSERT_EQ(errorText(load(B().str("n").numericRecord(1, row.entry), false, row.group, row.element,
                                 row.truncate)),
                  "");
        ASSERT_EQ(param.currentValues().rowCount(), int32_t(row.rows.size()));
        for (size_t r = 0; r < row.rows.size(); ++r)
            EXPECT_EQ(rowOf(param.currentValues(), int32_t(r)), row.rows[r]) << "row " << r;
        const double* def = param.currentValues().defaultValues();
        EXPECT_EQ(Values(def, def + param.currentValues().defaultLength()), row.defaults);
        EXPECT_EQ(int32_t(collector.seen.size()), row.changes);
        // Only the unexpected-element case announces nothing. It reports element 3 against the
        // expected 2, which is the default row's current length.
        if (row.changes == 0) {
            ASSERT_EQ(debug.lines.size(), 1u);
            EXPECT_EQ(debug.lines[0],
                      "Unexpected LoadElement 3 (expected 2), param 'plugin.modMain.io-params.group-names'.");
        }
    }
}

// Loading into defaults clamps as a value load does (700 becomes 100) and replaces both default
// rows with the entry's single row. It neither announces a change nor records undo, even with an
// undo context.
TEST_F(PresetEntry, IntoDefaultsLoadsClampedDefaultsWithoutAnnouncing) {
    installNumeric(param, {{1, 2}, {3}});
    collector.seen.clear();
    ASSERT_EQ(errorText(load(B().str("d").numericRecord(1, {{7, 700}}), true, -1, -1, false, withUndo())),
              "");
    EXPECT_EQ(rowOf(param.defaultValues(), 0), (Values{7, 100}));
    EXPECT_EQ(param.defaultValues().rowCount(), 1);
    EXPECT_TRUE(collector.seen.empty());
    EXPECT_TRUE(undo.calls.empty());
    // resetValues now reads the loaded defaults.
    param.resetValues(0, -1, nullptr, CAudioParamSetContext(), false);
    EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{7, 100}));
}

// Every broken entry is tried against five targets: all groups, group 1, the all-rows default's
// next element (2, since the default row has two elements), group 2 element 0, and the defaults.
// After each try, values, defaults, undo, collector and the external parameter's event count must
// be as before.
TEST_F(PresetEntry, FailedLoadsLeaveValuesUndoAndListenersUnchanged) {
    CheckingHost host;
    // Counts events for the parameter; its count must not move on any failed load.
    ExternalParam external(collector.hub, param, host, 0);
    struct Case {
        const char* what;
        Bytes entry;
        const char* message;
    };
    const Bytes good = B().str("x").numericRecord(1, {{10, 11}, {12}});
    // Dropping the last three bytes cuts into the data of the entry's last row.
    Bytes cut(good.begin(), good.end() - 3);
    // As the messages show, the name is followed by the version, the element size, the data type
    // and the row count, then each row's element count. The last two cases claim far more rows or
    // elements than the bytes that follow.
    const std::vector<Case> cases{
        {"empty entry", {}, ""},
        {"name cut short", B().i32(10).str("ab"), ""},
        {"version 2", B().str("x").i32(2).i32(1).i32(0).i32(0), "Unsupported data set version 2."},
        {"element size 3", B().str("x").i32(1).i32(3).i32(0).i32(0),
         "Unsupported storage format (esize=3, dtype=0; should be: esize=1, dtype=0)."},
        {"last row cut short", cut, ""},
        {"row count beyond the bytes", B().str("x").i32(1).i32(1).i32(0).i32(1000000), ""},
        {"element count beyond the bytes", B().str("x").i32(1).i32(1).i32(0).i32(1).i32(1 << 28), ""},
    };
    installNumeric(param, {{1, 2}, {3}});
    setRow(param, 0, {5, 6});
    setRow(param, 1, {7});
    setRow(param, 2, {8});
    const int eventsBefore = external.events;
    struct Target {
        bool intoDefaults;
        int32_t group;
        int32_t element;
    };
    const std::vector<Target> targets{
        {false, -1, -1}, {false, 1, -1}, {false, 9999, 2}, {false, 2, 0}, {true, -1, -1}};
    for (const Case& c : cases) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(c.what) + " into group " + std::to_string(t.group) +
                         (t.intoDefaults ? " (defaults)" : ""));
            collector.seen.clear();
            undo.calls.clear();
            const std::string text =
                errorText(load(c.entry, t.intoDefaults, t.group, t.element, true, withUndo()));
            // An empty expected message only demands that some error came back, since a
            // zero-length prefix always matches.
            ASSERT_NE(text, "");
            EXPECT_EQ(text.substr(0, std::string(c.message).size()), c.message);
            // Every failure names its source, Audio/CAudioParamPreset, in the text.
            EXPECT_NE(text.find("Audio/CAudioParamPreset"), std::string::npos);
            EXPECT_EQ(param.currentValues().rowCount(), 3);
            EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{5, 6}));
            EXPECT_EQ(rowOf(param.currentValues(), 1), (Values{7}));
            EXPECT_EQ(rowOf(param.currentValues(), 2), (Values{8}));
            EXPECT_EQ(rowOf(param.defaultValues(), 0), (Values{1, 2}));
            EXPECT_EQ(rowOf(param.defaultValues(), 1), (Values{3}));
            EXPECT_TRUE(undo.calls.empty());
            EXPECT_TRUE(collector.seen.empty());
            EXPECT_EQ(external.events, eventsBefore);
        }
    }
    // The good entry still loads.
    ASSERT_EQ(errorText(load(good, false, -1, -1, false, withUndo())), "");
    // Row 1 now holding 12 shows that the failed attempts left the parameter able to load.
    EXPECT_EQ(rowOf(param.currentValues(), 1), (Values{12}));
}

// One case of the reset table: the rows before, the info's default row, the target, then the
// expected rows and default row afterwards.
struct ResetToDefaultRow {
    const char* what;
    std::vector<Values> before;
    Values infoDefaults;
    int32_t group;
    int32_t element;
    bool truncate;
    std::vector<Values> rows;
    Values defaults;
};

// Resetting every group writes the default row into row 0 and empties the other rows while keeping
// the row count; with no rows it creates row 0. A single element takes the default at its
// position, falling back to the default's element 0 past its length, so with default 1 2, element
// 3 of row 6 gives 6 2 1 1. For the all-rows default, the rows collapse to one row equal to the
// new default row.
TEST_F(PresetEntry, ResetToDefaultTable) {
    const Values seven{10, 11, 12, 13, 14, 15, 16};
    const std::vector<ResetToDefaultRow> table{
        {"every group without rows writes row 0", {}, {1, 2}, -1, -1, false, {{1, 2}}, {1, 2}},
        {"every group", {{5}, {6}, {7}}, {1, 2}, -1, -1, false, {{1, 2}, {}, {}}, {1, 2}},
        {"one element, seven defaults", {{5}, {6}}, seven, 1, 3, false, {{5}, {6, 11, 12, 13}}, seven},
        {"one element, two defaults", {{5}, {6}}, {1, 2}, 1, 3, false, {{5}, {6, 2, 1, 1}}, {1, 2}},
        {"one element inside, truncating", {{5, 6, 7}}, {1, 2}, 0, 0, true, {{1}}, {1, 2}},
        {"a whole group", {{5}, {6}}, {1, 2}, 1, -1, false, {{5}, {}}, {1, 2}},
        {"all rows", {{5}, {6}}, {1, 2}, 9999, -1, false, {{1, 2}}, {1, 2}},
        {"all rows, element 0", {{5}, {6}}, {1, 2}, 9999, 0, false, {{1}}, {1}},
        {"all rows, the next element", {{5}}, {1, 2}, 9999, 2, false, {{1, 2, 1}}, {1, 2, 1}},
    };
    for (const ResetToDefaultRow& row : table) {
        SCOPED_TRACE(row.what);
        CAudioParam p;
        CAudioParamInfo info;
        makeNumericInfo(info, "bands", 1, {row.infoDefaults});
        p.setInfo(info, nullptr, CAudioParamSetContext());
        // Only the no-rows case empties the storage before the reset; the others start from
        // setRow's values.
        if (row.before.empty()) p.currentValues().setRowCount(0);
        for (size_t r = 0; r < row.before.size(); ++r)
            setRow(p, int32_t(r), row.before[r]);
        p.resetToDefault(row.group, row.element, row.truncate, nullptr, CAudioParamSetContext());
        ASSERT_EQ(p.currentValues().rowCount(), int32_t(row.rows.size()));
        for (size_t r = 0; r < row.rows.size(); ++r)
            EXPECT_EQ(rowOf(p.currentValues(), int32_t(r)), row.rows[r]) << "row " << r;
        const double* def = p.currentValues().defaultValues();
        EXPECT_EQ(Values(def, def + p.currentValues().defaultLength()), row.defaults);
    }
}

// Elsewhere in these tests the all-rows default accepts element 0 or its current length 2. Element
// 5 is neither, so it changes and announces nothing and logs one line.
TEST_F(PresetEntry, ResetToDefaultOfAnUnexpectedElementOnlyWritesADebugLine) {
    installNumeric(param);
    collector.seen.clear();
    DebugLines debug;
    param.resetToDefault(9999, 5, false, nullptr, CAudioParamSetContext());
    EXPECT_TRUE(collector.seen.empty());
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0],
              "Unexpected Element 5 (expected 2), param 'plugin.modMain.io-params.group-names'.");
}

// Element 0 of the all-rows default cuts the default row to L, and element 1 then appends R from
// the info's defaults rather than keeping C. Row 4 reads the default row: element 1 gives R, and
// element 5, past the two-element default, gives element 0, L.
TEST_F(PresetEntry, StringElementOfTheAllRowsDefaultKeepsOwnItems) {
    CAudioParamInfo text;
    makeStringInfo(text, "names", {{"L", "R", "C"}});
    param.setInfo(text, nullptr, CAudioParamSetContext());
    // The current default row has two elements after this all-rows change.
    param.resetToDefault(9999, 0, false, nullptr, CAudioParamSetContext());
    param.resetToDefault(9999, 1, false, nullptr, CAudioParamSetContext());
    EXPECT_EQ(textsOf(param.currentValues(), 0), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(param.getStringValue(4, 1).toUtf8(), "R");
    EXPECT_EQ(param.getStringValue(4, 5).toUtf8(), "L");
}

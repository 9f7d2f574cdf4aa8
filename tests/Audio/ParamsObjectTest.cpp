// The parameter value object: gap widening, stale changes after a new info, group and element resets,
// "User" preset naming, NaN kept from the audio side, the string setter and getter, the delivery order
// (undo, queue, bridges, filters), deferred host calls run with no lock held, and the fixed limits of
// listeners and filter views.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamFilter.h"
#include "ParamsObjectSupport.h"
#include "Platform/LockRank.h"

using namespace objparamtest;
using qor::CAudioParam;
using qor::CAudioParamFormat;
using qor::CAudioParamInfo;
using qor::CAudioParamLockScope;
using qor::CAudioParamSetContext;
using qor::CAudioParamValueChange;

namespace {

// Each test gets a fresh collector and parameter; SetUp links the parameter to the collector so
// every change it queues is recorded in collector.seen, and gives it the full name that undo
// entries carry, as the gap test checks.
class ParamObject : public ::testing::Test {
protected:
    void SetUp() override {
        param.setCollector(&collector);
        param.setName(&name);
    }

    // Installs a numeric info and forgets what the collector saw of it.
    void install(CAudioParam& p, const CAudioParamInfo& info) {
        // setInfo delivers the defaults as changes, so seen is cleared afterwards; later counts of
        // seen then start from zero and hold only the changes the test itself makes.
        p.setInfo(info, nullptr, CAudioParamSetContext());
        collector.seen.clear();
    }
    void setRow(CAudioParam& p, int32_t row, const Values& values, bool truncate = true) {
        // With truncate on by default the row becomes exactly the values given: on a row of four
        // defaults, setRow(p, 0, {11}) leaves row 0 as the single element 11, which the reset
        // table relies on.
        p.setValues(numbers(p.info().format, row, 0, values, truncate), nullptr, CAudioParamSetContext());
    }

    // The parameter holds a pointer to this name. Members are built in declaration order and
    // destroyed in reverse, so param goes first and never outlives the name or the collector it
    // points at.
    qor::CString name{"plugin.modMain.test-param"};
    TestCollector collector;
    CAudioParam param;
};

// A filter that counts its runs and copies input 0's first number, plus one, into output 0.
struct CopyFilter : qor::CAudioParamFilter {
    // Runs once per delivered change of an input; the caller's context is handed on to the
    // output's setValues, so whatever the parameter puts in it (or leaves out) reaches the output
    // too.
    void compute(qor::CAudioParamFilterView* inputs, int32_t inputCount, qor::CAudioParamFilterView* outputs,
                 int32_t outputCount, const CAudioParamValueChange& change,
                 const CAudioParamSetContext& context) override {
        ++runs;
        // Stays false unless some run was given an undo entry; the filter test expects false, so
        // filters run with no undo even when the input's change had one.
        sawUndo = sawUndo || context.undo != nullptr;
        // Attaching runs the filter on the input's current rows: the test sees kAllRows and then
        // row 0.
        rows.push_back(change.row);
        // An input or output missing from the filter's views makes the run count but write
        // nothing.
        if (inputCount < 1 || outputCount < 1) return;
        // With input 5 the output is set to 6; with the default 1 it is set to 2.
        const double v = inputs[0].values->elementValue(0, 0) + 1.0;
        // The output view's scope is passed on, so the output's change joins that scope instead of
        // opening a new one.
        outputs[0].param->setValues(numbers(outputs[0].values->format(), 0, 0, {v}, true), outputs[0].scope,
                                    context);
    }
    int runs = 0;
    bool sawUndo = false;
    std::vector<int32_t> rows;
};

// Records each change event of one parameter: its first number, and whether any parameter lock given
// was held by some thread at that moment (another thread tries it).
struct EventProbe : qor::CBridge {
    // The id given to attach is the parameter's address; an event raised with that id reaches this
    // probe and events of other parameters do not.
    EventProbe(qor::CBridgeBase& hub, CAudioParam& p, std::vector<CAudioParam*> locks)
        : watched(std::move(locks)) {
        attach(&hub, reinterpret_cast<intptr_t>(&p));
    }
    ~EventProbe() override { detach(); }
    void onBridgeEvent(const qor::CBridgeEvent* event) override {
        const auto* e = static_cast<const qor::CAudioParamChangeEvent*>(event);
        // -1 stands for an event whose change carries no numbers.
        firsts.push_back(e->change->values && e->change->elementCount > 0 ? e->change->values[0] : -1.0);
        // Each check starts a thread that tries the lock, so underLock counts events raised while
        // any watched lock was held by someone, including this thread.
        for (CAudioParam* p : watched)
            if (!lockIsFree(*p)) ++underLock;
    }
    std::vector<CAudioParam*> watched;
    std::vector<double> firsts;
    int underLock = 0;
};

struct Violation {
    int wanted;
    int held;
};
// The rank checker calls a plain function, so its records go into a variable; thread_local keeps
// violations from other threads out of this test's list.
thread_local std::vector<Violation> t_violations;
void recordViolation(int wanted, int held) {
    t_violations.push_back({wanted, held});
}

} // namespace

TEST_F(ParamObject, ChangeEventsComeAfterEveryParameterLockInTheOrderOfTheChanges) {
    CAudioParamInfo info;
    makeNumericInfo(info, "gain", 1, {{0}});
    install(param, info);
    CAudioParam other;
    other.setCollector(&collector);
    install(other, info);
    // Watching both locks shows whether an event of param is raised while other's lock is still
    // held.
    EventProbe probe(collector.hub, param, {&param, &other});

    // Outside any scope the event is raised before setValues returns.
    setRow(param, 0, {1});
    EXPECT_EQ(probe.firsts, (Values{1}));

    // Changes made inside another parameter's scope wait until that lock is left too; a change that
    // the queue's copy carries keeps its values although the storage moved on.
    {
        CAudioParamLockScope edit(other, nullptr);
        setRow(param, 0, {2});
        setRow(param, 0, {3});
        // The change of other goes through the open scope; param's three changes count as param's
        // pending events, this one as other's.
        other.setValues(numbers(info.format, 0, 0, {9}, true), &edit, CAudioParamSetContext());
        setRow(param, 0, {4});
        EXPECT_EQ(probe.firsts.size(), 1u);
        // Values 2, 3 and 4 wait while the scope is open; only the event of 1 has been heard.
        EXPECT_EQ(param.pendingChangeEvents(), 3);
    }
    EXPECT_EQ(probe.firsts, (Values{1, 2, 3, 4}));
    EXPECT_EQ(probe.underLock, 0);
    EXPECT_EQ(param.pendingChangeEvents(), 0);
    EXPECT_EQ(other.pendingChangeEvents(), 0);

    // A listener that changes the parameter again hears of that change after the current one.
    struct Echo : qor::CBridge {
        void onBridgeEvent(const qor::CBridgeEvent* event) override {
            const auto* e = static_cast<const qor::CAudioParamChangeEvent*>(event);
            if (e->change->values && e->change->values[0] == 5.0)
                e->param->setValues(numbers(e->change->format, 0, 0, {6}, true), e->scope, CAudioParamSetContext());
        }
    } echo;
    echo.attach(&collector.hub, reinterpret_cast<intptr_t>(&param));
    setRow(param, 0, {5});
    EXPECT_EQ(probe.firsts, (Values{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(probe.underLock, 0);
    EXPECT_TRUE(lockIsFree(param));
}

TEST_F(ParamObject, RaisingABridgeEventInsideAParameterLockIsRefused) {
    if (!qor::sys::lockRankEnabled()) GTEST_SKIP() << "the rank checker is compiled into debug builds";
    CAudioParamInfo info;
    makeNumericInfo(info, "gain", 1, {{0}});
    install(param, info);
    EventProbe probe(collector.hub, param, {});
    // The previous handler is kept and put back before the end so later tests get the default
    // handling.
    const auto previous = qor::sys::setLockRankViolationHandler(&recordViolation);
    t_violations.clear();

    setRow(param, 0, {1});
    EXPECT_TRUE(t_violations.empty());

    // Raised directly under the lock.
    {
        qor::sys::ScopedLock held(param.lock());
        const Values seven{7};
        const CAudioParamValueChange change = numbers(info.format, 0, 0, seven, true);
        qor::CAudioParamChangeEvent event;
        // The id must match the probe's attach id, or the event reaches no bridge.
        event.id = int64_t(reinterpret_cast<intptr_t>(&param));
        event.param = &param;
        event.change = &change;
        // Raising the event while holding param's lock is one rank violation: the bridge subject
        // is wanted while the parameter rank is held.
        collector.hub.notifyBridges(&event);
    }
    ASSERT_EQ(t_violations.size(), 1u);
    EXPECT_EQ(t_violations[0].wanted, qor::sys::kRankBridgeSubject);
    EXPECT_EQ(t_violations[0].held, qor::sys::kRankParam);

    // A caller that holds the lock without a scope makes the parameter raise its event inside it.
    t_violations.clear();
    {
        qor::sys::ScopedLock held(param.lock());
        // A plain lock is not a CAudioParamLockScope, so the parameter cannot defer its event; the
        // number of violations is left open and only the held rank is checked.
        setRow(param, 0, {2});
    }
    EXPECT_FALSE(t_violations.empty());
    for (const Violation& v : t_violations)
        EXPECT_EQ(v.held, qor::sys::kRankParam);
    qor::sys::setLockRankViolationHandler(previous);
    // The handler only records, so every event is still delivered: 1, then 7 raised by hand, then
    // 2.
    EXPECT_EQ(probe.firsts, (Values{1, 7, 2}));
}

TEST_F(ParamObject, SetInfoWritesDefaultsAsAnAllRowsChangeAndRaisesTheSerial) {
    CAudioParamInfo info;
    // Two default rows give two changes: all rows set to 1 2 3, then row 1 set to 4, both carrying
    // serial 1.
    makeNumericInfo(info, "gain", 1, {{1, 2, 3}, {4}});
    param.setInfo(info, nullptr, CAudioParamSetContext());
    EXPECT_TRUE(param.info().defined);
    EXPECT_EQ(param.info().format.infoSerial, 1);
    ASSERT_EQ(collector.seen.size(), 2u);
    EXPECT_EQ(collector.seen[0].row, CAudioParamValueChange::kAllRows);
    EXPECT_EQ(collector.seen[0].values, (Values{1, 2, 3}));
    EXPECT_EQ(collector.seen[1].row, 1);
    EXPECT_EQ(collector.seen[1].serial, 1);
    EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{1, 2, 3}));
    EXPECT_EQ(rowOf(param.currentValues(), 1), (Values{4}));
    EXPECT_EQ(rowOf(param.defaultValues(), 1), (Values{4}));
    EXPECT_EQ(param.currentValues().defaultLength(), 3);

    // Only the defaults differ: nothing changes, not even the serial.
    setRow(param, 0, {9});
    collector.seen.clear();
    CAudioParamInfo same;
    makeNumericInfo(same, "gain", 1, {{7, 7}});
    param.setInfo(same, nullptr, CAudioParamSetContext());
    EXPECT_EQ(param.info().format.infoSerial, 1);
    EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{9}));
    EXPECT_TRUE(collector.seen.empty());
}

TEST_F(ParamObject, StaleChangesOfAnOlderInfoAreDeliveredButIgnoredByTheStorages) {
    CAudioParamInfo info;
    makeNumericInfo(info, "eq", 1, {{1, 2}});
    install(param, info);
    const CAudioParamFormat old = param.info().format;

    CAudioParamInfo wider;
    makeNumericInfo(wider, "eq", 2, {{5, 6}});
    // Growing esize from 1 to 2 is a format change: the serial goes up by one and the current rows
    // are rewritten with the new defaults 5 6.
    install(param, wider);
    EXPECT_EQ(param.info().format.infoSerial, old.infoSerial + 1);
    EXPECT_EQ(param.currentValues().format().esize, 2);

    // A change made for the old info arrives after the new one.
    param.setValues(numbers(old, 0, 0, {42}, true), nullptr, CAudioParamSetContext());
    EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{5, 6}));
    EXPECT_EQ(rowOf(param.defaultValues(), 0), (Values{5, 6}));
    ASSERT_EQ(collector.seen.size(), 1u);
    EXPECT_EQ(collector.seen[0].serial, old.infoSerial);
}

TEST_F(ParamObject, GapBeforeTheRunIsWidenedWithDefaultsForStorageListenersAndUndo) {
    CAudioParamInfo info;
    makeNumericInfo(info, "bands", 1, {{7, 8, 9}});
    install(param, info);
    // Row 1 has no default row of its own; it now holds the two elements 1 and 2.
    setRow(param, 1, {1, 2});
    collector.seen.clear();

    RecordingUndo undo;
    CAudioParamSetContext context;
    context.undo = &undo;
    context.time = 3.0;
    const Values v{50};
    // Writing element 5 of a two-element row without truncation leaves elements 2 to 4 empty; they
    // are filled from the defaults and the delivered change starts at the old end, 2, and covers 4
    // elements up to 5.
    param.setValues(numbers(param.info().format, 1, 5, v, false, &param), nullptr, context);

    const Values expected{1, 2, 9, 7, 7, 50};
    EXPECT_EQ(rowOf(param.currentValues(), 1), expected);
    ASSERT_EQ(collector.seen.size(), 1u);
    const Seen& s = collector.seen[0];
    EXPECT_EQ(s.first, 2);
    EXPECT_EQ(s.count, 4);
    EXPECT_EQ(s.values, (Values{9, 7, 7, 50}));
    EXPECT_EQ(s.source, &param);
    EXPECT_EQ(s.time, 3.0);
    ASSERT_EQ(undo.calls.size(), 2u);
    // The undo entry sees the row before the change, 1 2, and after it, the full widened row.
    EXPECT_EQ(undo.calls[0].values, (Values{1, 2}));
    EXPECT_EQ(undo.calls[0].name, "plugin.modMain.test-param");
    EXPECT_EQ(undo.calls[1].values, expected);
}

TEST_F(ParamObject, GapInAStringRowTakesCopiesOfTheDefaultTexts) {
    CAudioParamInfo info;
    makeStringInfo(info, "names", {{"L", "R"}});
    install(param, info);
    // Row 0 holds L R; writing element 3 leaves element 2 to fill, which gets a copy of the text
    // L, so the delivered change starts at 2 with L and IN4.
    param.setStringValue(0, 3, S("IN4"), nullptr, nullptr, nullptr);
    EXPECT_EQ(textsOf(param.currentValues(), 0), (std::vector<std::string>{"L", "R", "L", "IN4"}));
    ASSERT_EQ(collector.seen.size(), 1u);
    EXPECT_EQ(collector.seen[0].first, 2);
    EXPECT_EQ(collector.seen[0].texts, (std::vector<std::string>{"L", "IN4"}));
    EXPECT_EQ(param.getStringValue(0, 3).toUtf8(), "IN4");
    EXPECT_EQ(param.getStringValue(5, 1).toUtf8(), "R"); // a missing row reads the default row
}

TEST_F(ParamObject, SettersThatNeedAFormatDoNothingWithoutOne) {
    // Before setInfo there is no format: both setters return without queuing and the getter reads
    // an empty text.
    param.setValue(3.0, false, 0.0, nullptr);
    param.setStringValue(0, 0, S("x"), nullptr, nullptr, nullptr);
    EXPECT_EQ(param.getStringValue(0, 0).toUtf8(), "");
    EXPECT_TRUE(collector.seen.empty());

    CAudioParamInfo info;
    makeStringInfo(info, "names", {{"A"}});
    install(param, info);
    param.setValue(3.0, true, 1.0, nullptr); // a string parameter takes no number
    EXPECT_TRUE(collector.seen.empty());

    CAudioParam numeric;
    numeric.setCollector(&collector);
    CAudioParamInfo n;
    makeNumericInfo(n, "level", 1, {{0}});
    install(numeric, n);
    // The immediate flag and the time 1.5 pass straight to the collector, and the source is the
    // parameter itself.
    numeric.setValue(3.0, true, 1.5, nullptr);
    EXPECT_EQ(rowOf(numeric.currentValues(), 0), (Values{3}));
    ASSERT_EQ(collector.seen.size(), 1u);
    EXPECT_EQ(collector.seen[0].source, &numeric);
    EXPECT_TRUE(collector.seen[0].immediate);
    EXPECT_EQ(collector.seen[0].time, 1.5);
    EXPECT_EQ(numeric.getStringValue(0, 0).toUtf8(), "");
}

TEST_F(ParamObject, NaNBecomesTheComponentsMinimum) {
    CAudioParamInfo info;
    // esize 2 makes the four numbers two elements; both components share the range 20 to 22050.
    makeNumericInfo(info, "freq", 2, {{100, 200}}, 20.0, 22050.0);
    install(param, info);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Values v{nan, 5000, 1e9, nan};
    param.setValues(numbers(param.info().format, 0, 0, v, true), nullptr, CAudioParamSetContext());
    // Only NaN is replaced; numbers are neither rounded nor clamped on the way.
    EXPECT_EQ(rowOf(param.currentValues(), 0), (Values{20, 5000, 1e9, 20}));
    ASSERT_EQ(collector.seen.size(), 1u);
    EXPECT_EQ(collector.seen[0].values, (Values{20, 5000, 1e9, 20}));
}

TEST_F(ParamObject, UndoDisabledRecordsNothingButStillDelivers) {
    CAudioParamInfo info;
    makeNumericInfo(info, "meter", 1, {{0}});
    // The flag stops only the undo records; the change still reaches the collector.
    info.isUndoDisabled = true;
    install(param, info);
    RecordingUndo undo;
    CAudioParamSetContext context;
    context.undo = &undo;
    param.setValues(numbers(param.info().format, 0, 0, {4}, true), nullptr, context);
    EXPECT_TRUE(undo.calls.empty());
    EXPECT_EQ(collector.seen.size(), 1u);
}

TEST_F(ParamObject, BatchQueueTakesTheChangeInsteadOfTheCollector) {
    CAudioParamInfo info;
    makeNumericInfo(info, "gain", 1, {{0}});
    install(param, info);
    qor::CAudioParamChangeQueue batch;
    CAudioParamSetContext context;
    context.batch = &batch;
    context.time = 7.0;
    // Row 2 does not exist yet; the batch takes the change anyway with its time 7.0, and the
    // collector sees nothing until a batch is handed over.
    param.setValues(numbers(param.info().format, 2, 0, {4}, true), nullptr, context);
    EXPECT_TRUE(collector.seen.empty());
    ASSERT_EQ(batch.count(), 1);
    EXPECT_EQ(batch.first()->change->time, 7.0);
    EXPECT_EQ(batch.first()->change->param, &param);
}

// group is the row reset, -1 for every row; element -1 resets the whole row, otherwise the element
// named.
struct ResetRow {
    const char* what;
    int32_t group;
    int32_t element;
    bool fromFirstDefault;
    std::vector<Values> rows;    // current rows afterwards
    std::vector<int32_t> firsts; // first element of each delivered change
};

// Each case starts from 11, 12 and 9 in rows 0 to 2, so cases do not depend on each other; "a
// group beyond the rows" names row 4 and delivers nothing, and the rows stay as they were.
TEST_F(ParamObject, ResetValuesTable) {
    // Defaults: row 0 = 1 2 3 4, row 1 = 5 6 7 8. Before each case: three rows, row 2 = 9.
    const std::vector<ResetRow> table{
        {"every group", -1, 0, false, {{1, 2, 3, 4}, {5, 6, 7, 8}, {}}, {0, 0, 0}},
        {"one group", 1, -1, false, {{11}, {5, 6, 7, 8}, {9}}, {0}},
        {"a group without default row", 2, -1, false, {{11}, {12}, {}}, {0}},
        {"a group beyond the rows", 4, -1, false, {{11}, {12}, {9}}, {}},
        {"one element, row grows element by element", 2, 3, false, {{11}, {12}, {9, 2, 3, 4}}, {1, 2, 3}},
        {"one element from the first default", 2, 3, true, {{11}, {12}, {9, 2, 3, 1}}, {1, 2, 3}},
        {"an element inside the row", 1, 0, false, {{11}, {5}, {9}}, {0}},
    };
    CAudioParamInfo info;
    makeNumericInfo(info, "curve", 1, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    install(param, info);
    for (const ResetRow& row : table) {
        SCOPED_TRACE(row.what);
        setRow(param, 0, {11});
        setRow(param, 1, {12});
        setRow(param, 2, {9});
        collector.seen.clear();
        param.resetValues(row.group, row.element, nullptr, CAudioParamSetContext(), row.fromFirstDefault);
        // Resetting empties a row without removing it: row 2 of the first case is empty and the
        // count stays 3.
        ASSERT_EQ(param.currentValues().rowCount(), 3);
        for (int32_t r = 0; r < 3; ++r)
            EXPECT_EQ(rowOf(param.currentValues(), r), row.rows[size_t(r)]) << "row " << r;
        std::vector<int32_t> firsts;
        for (const Seen& s : collector.seen) {
            firsts.push_back(s.first);
            EXPECT_EQ(s.source, &param);
        }
        EXPECT_EQ(firsts, row.firsts);
    }
    // An emptied row reads the default row.
    param.resetValues(-1, 0, nullptr, CAudioParamSetContext(), false);
    // Row 2 has no default row, so element 1 reads 2.0, element 1 of default row 0.
    EXPECT_EQ(param.currentValues().elementValue(2, 1), 2.0);
}

TEST_F(ParamObject, PresetNameBecomesUserOnceAndIsRecordedInTheUndoEntry) {
    CAudioParam presetName;
    presetName.setCollector(&collector);
    const qor::CString presetFullName("plugin.param-registry.preset-name");
    presetName.setName(&presetFullName);
    CAudioParamInfo names;
    makeStringInfo(names, "preset-name", {{"Factory 1"}});
    install(presetName, names);
    CAudioParamInfo info;
    makeNumericInfo(info, "gain", 1, {{0}});
    info.isStorable = true;
    install(param, info);
    // The preset-name parameter is linked to the edited one; setPresetNameUser acts through this
    // link.
    param.addPresetNameParam(&presetName);
    param.addPresetNameParam(&presetName); // no duplicates

    RecordingUndo undo;
    param.setPresetNameUser(0, &undo);
    EXPECT_EQ(presetName.getStringValue(0, 0).toUtf8(), "User");
    ASSERT_EQ(collector.seen.size(), 1u);
    // The rename is recorded with the edited parameter as its source, not the preset-name
    // parameter.
    EXPECT_EQ(collector.seen[0].source, &param);
    EXPECT_EQ(collector.seen[0].texts, (std::vector<std::string>{"User"}));
    ASSERT_EQ(undo.calls.size(), 2u);
    // Before and after entries are recorded, both under the preset-name parameter's full name.
    EXPECT_EQ(undo.calls[0].name, "plugin.param-registry.preset-name");

    // Already "User": nothing is set and nothing recorded.
    RecordingUndo second;
    param.setPresetNameUser(0, &second);
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(collector.seen.size(), 1u);

    // Group 1 still reads the default name, so it is renamed too.
    param.setPresetNameUser(1, &second);
    EXPECT_EQ(presetName.getStringValue(1, 0).toUtf8(), "User");
    EXPECT_EQ(collector.seen.size(), 2u);

    param.removePresetNameParam(&presetName);
    presetName.setStringValue(0, 0, S("Mine"), nullptr, nullptr, nullptr);
    // After the link is removed the call touches nothing, so Mine stays.
    param.setPresetNameUser(0, nullptr);
    EXPECT_EQ(presetName.getStringValue(0, 0).toUtf8(), "Mine");
}

TEST_F(ParamObject, DeferredHostCallsRunOnceAfterTheLockIsLeft) {
    CAudioParamInfo info;
    makeNumericInfo(info, "gain", 1, {{0}});
    install(param, info);
    CheckingHost host;
    host.watched = {&param};
    // The external parameter asks the host for index 4 at every event of param.
    ExternalParam external(collector.hub, param, host, 4);

    param.setValues(numbers(param.info().format, 0, 0, {0.25}, true), nullptr, CAudioParamSetContext());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].index, 4u);
    EXPECT_EQ(host.calls[0].value, 0.25);

    // Inside a scope opened by the caller (nested setValues and a gap-widened change) the events and
    // the calls wait for the outermost scope to close; one deferred call raises both events.
    {
        CAudioParamLockScope outer(param, nullptr);
        // Row 0 holds one element, so writing element 3 widens the change to start at element 1
        // with the default 0 at elements 1 and 2; its first number is 0.
        param.setValues(numbers(param.info().format, 0, 3, {0.5}, false), &outer, CAudioParamSetContext());
        param.setValues(numbers(param.info().format, 1, 0, {0.75}, true), &outer, CAudioParamSetContext());
        EXPECT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(external.events, 1);
        EXPECT_EQ(param.pendingChangeEvents(), 2);
        EXPECT_EQ(outer.deferredCount(), 1);
    }
    EXPECT_EQ(param.pendingChangeEvents(), 0);
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[1].value, 0.0); // the widened change starts with the default element
    EXPECT_EQ(host.calls[2].value, 0.75);
    EXPECT_EQ(external.events, 3);
    EXPECT_EQ(host.callsUnderLock, 0);
    EXPECT_TRUE(lockIsFree(param));
}

TEST_F(ParamObject, HostCallsOfAnotherParameterWaitUntilEveryParameterLockIsLeft) {
    CAudioParam presetName;
    presetName.setCollector(&collector);
    CAudioParamInfo names;
    makeStringInfo(names, "preset-name", {{"Factory"}});
    install(presetName, names);
    CAudioParamInfo info;
    makeNumericInfo(info, "gain", 1, {{0}});
    install(param, info);
    param.addPresetNameParam(&presetName);

    CheckingHost host;
    host.watched = {&param, &presetName};
    // The host is driven by the preset-name parameter, while the edit holds the other parameter's
    // lock.
    ExternalParam external(collector.hub, presetName, host, 9);
    {
        // The interface base renames the preset with the edited parameter's lock held.
        CAudioParamLockScope edit(param, nullptr);
        param.setPresetNameUser(0, nullptr);
        EXPECT_EQ(external.events, 0);
        EXPECT_TRUE(host.calls.empty());
    }
    EXPECT_EQ(external.events, 1);
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.callsUnderLock, 0);

    // Without a scope of the caller the link lock is left before the call, too.
    presetName.setStringValue(0, 0, S("Other"), nullptr, nullptr, nullptr);
    param.setPresetNameUser(0, nullptr);
    EXPECT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.callsUnderLock, 0);
}

TEST_F(ParamObject, FiltersRunForEachChangeWithoutUndoAndWriteTheirOutputs) {
    CAudioParam output;
    output.setCollector(&collector);
    CAudioParamInfo info;
    makeNumericInfo(info, "in", 1, {{1}});
    install(param, info);
    CAudioParamInfo outInfo;
    makeNumericInfo(outInfo, "out", 1, {{0}});
    install(output, outInfo);

    CopyFilter filter;
    ASSERT_EQ(errorText(filter.addInput(&param)), "");
    ASSERT_EQ(errorText(filter.addOutput(&output)), "");
    CheckingHost host;
    host.watched = {&param, &output};
    ExternalParam external(collector.hub, output, host, 1);
    filter.attach(0.0);
    EXPECT_TRUE(filter.isAttached());
    EXPECT_EQ(param.filterCount(), 1);
    // Attaching ran the filter twice, once for all rows and once for row 0, and the input's
    // default 1 gave the output 2.
    EXPECT_EQ(filter.rows, (std::vector<int32_t>{CAudioParamValueChange::kAllRows, 0}));
    EXPECT_EQ(rowOf(output.currentValues(), 0), (Values{2}));

    RecordingUndo undo;
    CAudioParamSetContext context;
    context.undo = &undo;
    param.setValues(numbers(param.info().format, 0, 0, {5}, true), nullptr, context);
    EXPECT_EQ(rowOf(output.currentValues(), 0), (Values{6}));
    EXPECT_FALSE(filter.sawUndo);
    EXPECT_EQ(undo.calls.size(), 2u); // the input only
    EXPECT_EQ(host.calls.size(), 3u); // two runs while attaching, one for the change
    EXPECT_EQ(host.callsUnderLock, 0);
    EXPECT_TRUE(lockIsFree(param));
    EXPECT_TRUE(lockIsFree(output));
}

// The second input never got an info, so it has no format.
TEST_F(ParamObject, FilterWithAnUnformattedParameterComputesNothingAndLeavesNoLock) {
    CAudioParam undefinedInput;
    CAudioParamInfo info;
    makeNumericInfo(info, "in", 1, {{1}});
    install(param, info);
    CopyFilter filter;
    ASSERT_EQ(errorText(filter.addInput(&param)), "");
    ASSERT_EQ(errorText(filter.addInput(&undefinedInput)), "");
    filter.attach(0.0);
    param.setValues(numbers(param.info().format, 0, 0, {5}, true), nullptr, CAudioParamSetContext());
    // One unformatted input is enough to skip every run, and both locks are free afterwards, so
    // none taken on the way is left held.
    EXPECT_EQ(filter.runs, 0);
    EXPECT_TRUE(lockIsFree(param));
    EXPECT_TRUE(lockIsFree(undefinedInput));
}

TEST(ParamObjectLimits, FilterViewsAndListenersRefuseBeyondTheirLimits) {
    CAudioParam params[10];
    qor::CAudioParamFilter filter;
    // The same nine parameters are accepted both as inputs and as outputs.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(errorText(filter.addInput(&params[i])), "");
        EXPECT_EQ(errorText(filter.addOutput(&params[i])), "");
    }
    EXPECT_NE(errorText(filter.addInput(&params[9])).find("Too many filter inputs (at most 9)."),
              std::string::npos);
    EXPECT_NE(errorText(filter.addOutput(&params[9])).find("Too many filter outputs (at most 9)."),
              std::string::npos);
    // A refused add leaves the counts at nine.
    EXPECT_EQ(filter.inputCount(), 9);
    EXPECT_EQ(filter.outputCount(), 9);

    CAudioParam param;
    std::vector<qor::CAudioParamListenerNode*> nodes;
    for (int i = 0; i < 512; ++i) {
        qor::CAudioParamListenerNode* node = nullptr;
        ASSERT_EQ(errorText(param.takeListenerNode(node)), "");
        ASSERT_NE(node, nullptr);
        nodes.push_back(node);
    }
    EXPECT_EQ(param.listenerNodesPooled(), 512);
    // The pointer is set non-null first, so the null seen after the refusal shows takeListenerNode
    // cleared it.
    qor::CAudioParamListenerNode* node = reinterpret_cast<qor::CAudioParamListenerNode*>(1);
    EXPECT_NE(errorText(param.takeListenerNode(node)).find("Too many listeners on parameter (at most 512)."),
              std::string::npos);
    EXPECT_EQ(node, nullptr);
    // Handing one node back makes room: the next take returns that same node and the pool still
    // counts 512.
    param.returnListenerNode(nodes.back());
    ASSERT_EQ(errorText(param.takeListenerNode(node)), "");
    EXPECT_EQ(node, nodes.back());
    EXPECT_EQ(param.listenerNodesPooled(), 512);
}

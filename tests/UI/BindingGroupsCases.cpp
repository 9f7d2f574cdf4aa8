// Change groups, value lists, the group selector, min-max ranges and UI parameter converters.
#include "BindingSupport.h"

#include <cmath>
#include <limits>

using namespace bindtest;
using qor::CString;

namespace {

// Each case below starts with four plug-in parameters, an open editor, three bridges and one
// owner. The gain and freq values hold two groups, "1,2,3" and "4,5,6" (a member reads 1.0 in
// group 0 and 4.0 in group 1). Mode and group are declared with the flag that the naming case
// treats as single-group.
class Groups : public BindingTree {
protected:
    // The parameters are declared before the editor opens. The bridges and the owner come after
    // it, so their paths resolve against the open UI.
    void SetUp() override {
        BindingTree::SetUp();
        param("gain", "Gain", "1,2,3;4,5,6", false);
        param("freq", "Freq", "10,20,30;40,50,60", false);
        param("mode", "Mode", "2", true);
        param("group", "Group", "0", true, "1", "-1", "8");
        openEditor();
        gain = bridge("gain-bridge", "plugin.modMain.gain");
        freq = bridge("freq-bridge", "plugin.modMain.freq");
        mode = bridge("mode-bridge", "plugin.modMain.mode");
        o = owner("o");
    }
    // Makes a UI parameter under the owner `o`, bound to a bridge path. It also gets a
    // "group-selector" path when one is given, so its group follows that selector instead of
    // staying at 0.
    CUIParam* member(const char* name, const char* bridgePath, const char* selector = nullptr) {
        Attrs attrs{{"bridge", bridgePath}};
        if (selector) attrs.push_back({"group-selector", selector});
        return uiParam(o, name, attrs);
    }
    // Bridges to plugin.modMain.gain, .freq and .mode. Most cases reach the bridges through their
    // paths ("ui.gain-bridge"), and use these pointers only to read `pendingUndoId` or to push
    // values.
    CParamBridge* gain = nullptr;
    CParamBridge* freq = nullptr;
    CParamBridge* mode = nullptr;
    // The owner whose `log` and `updates()` record the updates its UI parameters receive.
    Owner* o = nullptr;
};

} // namespace

// `start` hands out a positive undo id. A second add of the same member is dropped, and so is a
// simple attribute without a bridge, which leaves one member. The member's bridge takes the step's
// id as pending. Gain holds two groups, so the group is not all single-group.
TEST_F(Groups, MembersAreKeptOnceAndOnlyWithABridge) {
    qor::CUIParamUndoGroup group;
    const int32_t first = group.start(client);
    EXPECT_GT(first, 0);
    CUIParam* p = member("p", "ui.gain-bridge");
    CUIParam* text = uiParam(o, "t", {{"is-simple-attr", "true"}});
    group.addUIParam(p);
    group.addUIParam(p);
    group.addUIParam(text);
    EXPECT_EQ(group.uiParams.count(), 1);
    EXPECT_EQ(gain->pendingUndoId, first);
    EXPECT_FALSE(group.isAllSingleGroup);
}

// `take()` clears the requests sent so far, so that only what `commit` itself sends is checked.
// With nothing changed, it removes the started step and creates a fresh one that may merge.
TEST_F(Groups, CommitWithoutChangesDropsTheStepAndOpensAMergeableOne) {
    qor::CUIParamUndoGroup group;
    const int32_t first = group.start(client);
    group.addUIParam(member("p", "ui.gain-bridge"));
    take();
    group.commit();
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "remove-undo-data");
    EXPECT_EQ(sent[0].ints(1)[0], first);
    EXPECT_EQ(sent[1].name, "create-undo-data");
    // id, name, mergeable, merge id
    qor::CMemoryReader r(sent[1].bytes.data(), int32_t(sent[1].bytes.size()));
    CString s;
    int32_t id = 0, mergeable = 0, mergeId = 0;
    // The payload opens with a string ahead of the id. It is read into `s` and not checked.
    EXPECT_EQ(r.readString(s), nullptr);
    EXPECT_EQ(r.readInt(id), nullptr);
    EXPECT_EQ(r.readString(s), nullptr);
    EXPECT_EQ(r.readInt(mergeable), nullptr);
    EXPECT_EQ(r.readInt(mergeId), nullptr);
    // The new step is mergeable with merge id -1. The bridge's pending id goes back to -1 and the
    // member list is emptied, so the next gesture adds its members anew.
    EXPECT_EQ(id, group.undoId);
    EXPECT_EQ(mergeable, 1);
    EXPECT_EQ(mergeId, -1);
    EXPECT_EQ(gain->pendingUndoId, -1);
    EXPECT_TRUE(group.uiParams.isEmpty());
}

// The selector is set to group index 1. A member bound to it lands in group 1 and is named "(2)",
// while a member without a selector is in group 0 and is named "(1)".
TEST_F(Groups, CommitNamesTheStepFromWhatChanged) {
    qor::CUIParamUndoGroup group;
    group.start(client);
    auto* sel = make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", "sel",
                                              {{"interface-client", "ui.interface-client"}, {"group-index", "1"}});
    ASSERT_NE(sel, nullptr);
    CUIParam* inTwo = member("in-two", "ui.gain-bridge", "ui.sel");
    CUIParam* inOne = member("in-one", "ui.freq-bridge");
    // Added group 2 first: the name still lists group 1 first (key order).
    group.addUIParam(inTwo);
    group.addUIParam(inOne);
    inTwo->setValue(0, value(7.0), -1);
    inOne->setValue(0, value(8.0), -1);
    group.commit();
    EXPECT_EQ(history().back(), "Freq change (1) (2)");
    // A given name with one changed title: the title wins; with two titles the given name.
    group.addUIParam(inOne);
    inOne->setValue(1, value(9.0), -1);
    group.commitNamed(CString("Control point add"));
    EXPECT_EQ(history().back(), "Freq change (1)");
    // Freq and gain both change here, so the given name is kept with the group suffix "(1)" of
    // group 0.
    CUIParam* gainOne = member("gain-one", "ui.gain-bridge");
    group.addUIParam(inOne);
    group.addUIParam(gainOne);
    inOne->setValue(1, value(10.0), -1);
    gainOne->setValue(1, value(11.0), -1);
    group.commitNamed(CString("Control point add"));
    EXPECT_EQ(history().back(), "Control point add (1)");
    // Single-group members only: no group suffix.
    CUIParam* m = member("m", "ui.mode-bridge");
    group.addUIParam(m);
    m->setValue(0, value(3.0), -1);
    group.commit();
    EXPECT_EQ(history().back(), "Mode change");
    EXPECT_EQ(valueOf(defined("plugin.modMain.mode"), 0, 0), 3.0);
}

// Members `a` and `b` sit on elements 0 and 1 of one bridge. Adding `b` after `a` has changed
// sends no request, because the bridge already has a pending step.
TEST_F(Groups, TwoMembersOnOneBridgeKeepTheGesturesStep) {
    qor::CUIParamUndoGroup group;
    group.start(client);
    CUIParam* a = member("a", "ui.gain-bridge");
    CUIParam* b = uiParam(o, "b", {{"bridge", "ui.gain-bridge"}, {"element", "1"}});
    const size_t before = history().size();
    group.addUIParam(a);
    a->setValue(0, value(40.0), -1);
    take();
    group.addUIParam(b);
    EXPECT_TRUE(take().empty());
    b->setValue(0, value(41.0), -1);
    group.commit();
    ASSERT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Gain change (1)");
    // Undo restores both elements of the one step.
    client->setUndoHistoryPos(int32_t(before) - 1);
    EXPECT_EQ(a->getValue(0, -1).v[0], 1.0);
    EXPECT_EQ(b->getValue(0, -1).v[0], 2.0);
}

// `cancel` sends remove-undo-data for the started id as the first of two requests, and adds no
// history entry. It does not revert the value: `a` still reads 33.0.
TEST_F(Groups, CancelDropsTheStepEvenAfterChanges) {
    qor::CUIParamUndoGroup group;
    const int32_t first = group.start(client);
    CUIParam* a = member("a", "ui.gain-bridge");
    group.addUIParam(a);
    a->setValue(0, value(33.0), -1);
    take();
    const size_t before = history().size();
    group.cancel();
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "remove-undo-data");
    EXPECT_EQ(sent[0].ints(1)[0], first);
    EXPECT_EQ(history().size(), before);
    EXPECT_EQ(a->getValue(0, -1).v[0], 33.0);
}

// Each turn commits an empty step, which opens a mergeable one, then commits a change with an
// empty name. All three changes fold into one history entry.
TEST_F(Groups, WheelStepsFoldIntoOneEntry) {
    qor::CUIParamUndoGroup group;
    group.start(client);
    CUIParam* a = member("a", "ui.gain-bridge");
    const size_t before = history().size();
    for (int step = 0; step < 3; ++step) {
        group.commit();
        group.addUIParam(a);
        a->setValue(0, value(50.0 + step), -1);
        group.commitNamed(CString());
    }
    EXPECT_EQ(history().size(), before + 1);
    // A drag in between starts a new entry.
    group.addUIParam(a);
    a->setValue(1, value(60.0), -1);
    // A named step breaks the merging. The wheel step after it starts its own entry, so three
    // entries are added in all.
    group.commitNamed(CString("Control point add"));
    group.commit();
    group.addUIParam(a);
    a->setValue(0, value(70.0), -1);
    group.commitNamed(CString());
    EXPECT_EQ(history().size(), before + 3);
}

// With ";" as separator, a title is the text before the last ";": "a;b;c" gives "a;b", ";5" gives
// "", and "Plain" stays whole. "add-empty-value" puts a fixed "---" item first.
TEST_F(Groups, ValueListTitlesCapacityAndChanges) {
    EventLog* log = eventLog();
    auto* list = make<qor::CValueList>(ui, "ui:value-list-manual", "list",
                                       {{"separator-char", ";"}, {"add-empty-value", "true"}});
    log->follow(list, "values-changed");
    setItems(list, {"Low;1", "a;b;c", ";5", "Plain", "Fifth"});
    EXPECT_EQ(strings(list->titles), (std::vector<std::string>{"---", "Low", "a;b", "", "Plain", "Fifth"}));
    EXPECT_EQ(strings(list->items), (std::vector<std::string>{"---", "Low;1", "a;b;c", ";5", "Plain", "Fifth"}));
    EXPECT_EQ(list->fixedItemCount, 1);
    EXPECT_EQ(log->take(), std::vector<std::string>{"values-changed"});
    // A capacity of 3 keeps "---" and the first three titles. The second call with the same value
    // changes nothing, so the two calls raise only one "values-changed".
    EXPECT_EQ(errorText(list->setAttribute(CString("max-capacity"), CString("3"), true)), "");
    EXPECT_EQ(strings(list->titles), (std::vector<std::string>{"---", "Low", "a;b", ""}));
    EXPECT_EQ(errorText(list->setAttribute(CString("max-capacity"), CString("3"), true)), "");
    EXPECT_EQ(log->take(), std::vector<std::string>{"values-changed"});
    // A capacity of -1 lifts the limit, and all six items are there. The items were never dropped:
    // only the titles were cut.
    EXPECT_EQ(errorText(list->setAttribute(CString("max-capacity"), CString("-1"), true)), "");
    EXPECT_EQ(list->items.count(), 6);
    log->take();
    // Rebuilding with unchanged content raises nothing. Changing "Low;1" to "Low;2" does raise,
    // though the title stays "Low".
    EXPECT_EQ(errorText(list->runEvent(CString("update-values"))), "");
    EXPECT_TRUE(log->take().empty());
    setItems(list, {"Low;2", "a;b;c", ";5", "Plain", "Fifth"});
    EXPECT_EQ(log->take(), std::vector<std::string>{"values-changed"});
    // Manual items: content and line breaks join the next paragraph; other tags are ignored.
    auto* manual = make<qor::CValueList>(ui, "ui:value-list-manual", "manual", {});
    make<qor::CObject>(manual, "content", "c1", {{"value", "A"}});
    make<qor::CObject>(manual, "ui:textview-br", "br", {});
    make<qor::CObject>(manual, "content", "c2", {{"value", "B"}});
    auto* pz = make<qor::CObject>(manual, "ui:textview-p", "pz", {});
    make<qor::CObject>(pz, "content", "z", {{"value", "Z"}});
    auto* other = make<qor::CObject>(manual, "ui:other", "other", {});
    make<qor::CObject>(other, "content", "q", {{"value", "Q"}});
    EXPECT_EQ(errorText(manual->runEvent(CString("update-values"))), "");
    EXPECT_EQ(strings(manual->items), (std::vector<std::string>{"A[BR]B", "Z"}));
}

// An item's group is one below the number after its ";": "B;2" is group 1 and "D;4" is group 3.
// Index 1 is valid in A, B, D, so the selector keeps it while the list fills.
TEST_F(Groups, TheSelectorValidatesAgainstItsListAndFollowsItsParameter) {
    CParamBridge* groupBridge = bridge("group-bridge", "plugin.modMain.group");
    auto* sel = make<qor::CParamGroupSelector>(
        ui, "ui:param-group-selector", "sel",
        {{"interface-client", "ui.interface-client"}, {"active-groups-list", ".list"}, {"group-index", "1"}});
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->currentGroup, 1);
    EventLog* log = eventLog();
    log->follow(sel, "group-change");
    auto* list = make<qor::CValueList>(sel, "ui:value-list-manual", "list", {});
    EXPECT_EQ(sel->currentGroup, 1);
    setItems(list, {"A;1", "B;2", "D;4"});
    EXPECT_EQ(sel->currentGroup, 1);
    EXPECT_EQ(strings(list->items), (std::vector<std::string>{"A;1", "B;2", "D;4"}));
    // The UI parameter's first update selects the group its parameter holds (0).
    CUIParam* p = uiParam(sel, "ui-param-group", {{"bridge", "ui.group-bridge"}});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sel->currentGroup, 0);
    EXPECT_EQ(log->take(), std::vector<std::string>{"group-change 0"});
    EXPECT_EQ(errorText(sel->setGroup(3)), "");
    EXPECT_EQ(sel->currentGroup, 3);
    EXPECT_EQ(p->getValue(0, -1).v[0], 3.0);
    // Group 2 has no item in A, B, D, so the selector falls back to 0. The request is remembered:
    // once "C;3" adds group 2, the selector moves there without another call.
    EXPECT_EQ(errorText(sel->setGroup(2)), "");
    EXPECT_EQ(sel->currentGroup, 0);
    EXPECT_EQ(log->take(), (std::vector<std::string>{"group-change 3", "group-change 0"}));
    setItems(list, {"A;1", "B;2", "C;3", "D;4"});
    EXPECT_EQ(sel->currentGroup, 2);
    // The same request again raises nothing; -1 is taken as given.
    log->take();
    EXPECT_EQ(errorText(sel->setGroup(2)), "");
    EXPECT_TRUE(log->take().empty());
    EXPECT_EQ(errorText(sel->setGroup(-1)), "");
    EXPECT_EQ(log->take(), std::vector<std::string>{"group-change -1"});
    // The parameter's value selects: half away from zero.
    const struct {
        double value;
        int32_t group;
    } rows[] = {{2.5, 3}, {1.49, 1}, {-0.5, -1}, {0.5, 1}};
    setItems(list, {"A;1", "B;2", "C;3", "D;4"});
    for (const auto& row : rows) {
        const double v = row.value;
        // The value is pushed into the bridge as if it came from the plug-in. The selector follows
        // at once, while the UI parameter only catches up after the message pump runs.
        groupBridge->setValues(0, 0, 1, &v, false);
        EXPECT_EQ(sel->currentGroup, row.group) << row.value;
        // The selection is written back once the notification is over.
        qor::sys::pumpMessages();
        EXPECT_EQ(p->getValue(0, -1).v[0], double(row.group)) << row.value;
    }
    // Items without a valid group.
    EXPECT_EQ(qor::CParamGroupSelector::itemGroup(CString("Plain")), 0);
    EXPECT_EQ(qor::CParamGroupSelector::itemGroup(CString("x;0")), -1);
    EXPECT_EQ(qor::CParamGroupSelector::itemGroup(CString("x;")), -1);
    EXPECT_EQ(qor::CParamGroupSelector::itemGroup(CString("x;0x10")), 15);
    // None of these items yields a usable group, so a request for 5 lands on 0.
    setItems(list, {"x;0", "y;", "z;q"});
    EXPECT_EQ(errorText(sel->setGroup(5)), "");
    EXPECT_EQ(sel->currentGroup, 0);
    // A listener that asks for another group while the change is raised has no effect.
    setItems(list, {"A;1", "B;2", "C;3"});
    // The listener runs while group 1 is being raised. Its request for 2 is dropped and the
    // selector stays at 1.
    log->onEvent = [&] { EXPECT_EQ(errorText(sel->setGroup(2)), ""); };
    EXPECT_EQ(errorText(sel->setGroup(1)), "");
    log->onEvent = nullptr;
    EXPECT_EQ(sel->currentGroup, 1);
}

// The selector has no group index, so the member starts in group 0. Moving to group 1 updates the
// owner once and makes the member read 4.0, the first value of "4,5,6".
TEST_F(Groups, UIParametersFollowTheSelectorAndForgetItWhenItGoes) {
    auto* sel = make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", "sel",
                                              {{"interface-client", "ui.interface-client"}});
    CUIParam* p = member("p", "ui.gain-bridge", "ui.sel");
    o->log.clear();
    EXPECT_EQ(errorText(sel->setGroup(1)), "");
    EXPECT_EQ(p->groupIndex, 1);
    EXPECT_EQ(o->updates(), std::vector<std::string>{"0,0"});
    EXPECT_EQ(p->getValue(0, -1).v[0], 4.0);
    // Destroying the selector clears the member's reference to it. The member keeps group 1's
    // value instead of falling back to group 0.
    qor::CObject::destroyObject(sel);
    EXPECT_EQ(p->getGroupSelector(), nullptr);
    EXPECT_EQ(p->getValue(0, -1).v[0], 4.0);
}

// On a log range of 20 to 20000, the geometric middle sqrt(20*20000), about 632.5, sits at 0.5.
TEST_F(Groups, MinMaxMaths) {
    auto* log = make<qor::CMinMax>(ui, "ui:min-max", "log",
                                   {{"is-log", "true"}, {"scale-power", "1.0"}, {"min", "20"}, {"max", "20000"}});
    ASSERT_NE(log, nullptr);
    EXPECT_NEAR(log->valueToNormalised(std::sqrt(20.0 * 20000.0)), 0.5, 1e-12);
    EXPECT_NEAR(log->normalisedToValue(0.5), std::sqrt(20.0 * 20000.0), 1e-9);
    // With power 2 on -12 to 12, value 0 is half-way linearly (0.5), and 0.5 squared gives
    // position 0.25. A value below the minimum, such as -20, clamps to 0.
    auto* plain = make<qor::CMinMax>(ui, "ui:min-max", "plain",
                                     {{"is-log", "false"}, {"scale-power", "2"}, {"min", "-12"}, {"max", "12"}});
    EXPECT_NEAR(plain->normalisedToValue(0.25), 0.0, 1e-12);
    EXPECT_NEAR(plain->valueToNormalised(0.0), 0.25, 1e-12);
    EXPECT_EQ(plain->valueToNormalised(-20.0), 0.0);
    // Degenerate ranges: never NaN.
    const struct {
        const char* isLog;
        const char* power;
        const char* minimum;
        const char* maximum;
        double position;
        double value;
    } rows[] = {
        {"false", "0", "-12", "12", 0.25, -6.0},    {"false", "-1", "-12", "12", 0.25, -6.0},
        {"false", "1", "5", "5", 0.0, 5.0},         {"true", "1", "0", "100", 0.0, 0.0},
        {"true", "1", "-10", "100", 0.0, -10.0},    {"false", "nan", "0", "10", 0.5, 5.0},
    };
    int n = 0;
    for (const auto& row : rows) {
        auto* r = make<qor::CMinMax>(ui, "ui:min-max", ("r" + std::to_string(n++)).c_str(),
                                     {{"is-log", row.isLog}, {"scale-power", row.power}, {"min", row.minimum},
                                      {"max", row.maximum}});
        // NaN cannot be given through the attribute text, so it is written into the field directly
        // after creation.
        if (std::string(row.power) == "nan") r->scalePower = std::numeric_limits<double>::quiet_NaN();
        const double v = r->normalisedToValue(row.position);
        EXPECT_FALSE(std::isnan(v)) << row.power << " " << row.minimum;
        EXPECT_NEAR(v, row.value, 1e-12) << row.isLog << " " << row.power << " " << row.minimum;
        const double p = r->valueToNormalised(row.value);
        EXPECT_FALSE(std::isnan(p));
        EXPECT_NEAR(p, row.position, 1e-12) << row.isLog << " " << row.power << " " << row.minimum;
    }
    // Limits: a change within 2^-52 raises nothing.
    EventLog* events = eventLog();
    events->follow(plain, "min-max-update");
    // The string parses to exactly -12.0 as a double, so nothing changes and nothing is raised.
    EXPECT_EQ(errorText(plain->setAttribute(CString("min"), CString("-12.00000000000000001"), true)), "");
    EXPECT_TRUE(events->take().empty());
    qor::CAttrValue nudged;
    // -12+1e-15 rounds to the next double after -12, about 1.8e-15 away. That is more than 2^-52,
    // so the update is raised.
    nudged.setReal(-12.0 + 1e-15);
    EXPECT_EQ(errorText(plain->setAttributeValue(CString("min"), nudged, true)), "");
    EXPECT_EQ(events->take(), std::vector<std::string>{"min-max-update"});
}

// Only the bridges for lo and a parameter named "none" exist at first. The none bridge has no
// declared parameter behind it, so hi is inactive and both limits stay 0 even though lo is bound.
TEST_F(Groups, MinMaxFollowsItsTwoUIParameters) {
    param("lo", "Low", "-24", true, "1", "-48", "0");
    param("hi", "High", "24", true, "1", "0", "48");
    bridge("lo-bridge", "plugin.modMain.lo");
    bridge("none-bridge", "plugin.modMain.none");
    auto* r = make<qor::CMinMax>(ui, "ui:min-max", "range", {{"is-log", "false"}, {"scale-power", "1"}});
    CUIParam* lo = uiParam(r, "ui-param-min", {{"bridge", "ui.lo-bridge"}});
    EXPECT_EQ(r->minValue, 0.0);
    CUIParam* hi = uiParam(r, "ui-param-max", {{"bridge", "ui.none-bridge"}});
    EXPECT_EQ(r->maxValue, 0.0);
    EventLog* events = eventLog();
    events->follow(r, "min-max-update");
    bridge("hi-bridge", "plugin.modMain.hi");
    // Once hi is rebound to a real bridge, both limits come from the two parameters: -24 and 24.
    EXPECT_EQ(errorText(hi->setAttribute(CString("bridge"), CString("ui.hi-bridge"), true)), "");
    EXPECT_EQ(r->minValue, -24.0);
    EXPECT_EQ(r->maxValue, 24.0);
    EXPECT_FALSE(events->take().empty());
    // One turning inactive sets both limits to 0.
    EXPECT_EQ(errorText(hi->setAttribute(CString("bridge"), CString("ui.none-bridge"), true)), "");
    EXPECT_EQ(r->minValue, 0.0);
    EXPECT_EQ(r->maxValue, 0.0);
    (void)lo;
}

// `integerSum` rounds half away from zero, then adds `incr`, and saturates to the int32 range. For
// example, 2147483000+10000 exceeds 2147483647 and gives INT32_MAX, and NaN gives 0.
TEST_F(Groups, ConverterRounding) {
    const struct {
        double value;
        int32_t incr;
        int32_t expected;
    } rows[] = {{2.5, 0, 3},     {-2.5, 0, -3},      {2.49, 0, 2},           {4.0, 1, 5},
                {-1.0, 2, 1},    {3e9, 0, INT32_MAX}, {2147483000.0, 10000, INT32_MAX},
                {-3e9, -5, INT32_MIN}, {std::nan(""), 0, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(qor::CUIParamConverter::integerSum(row.value, row.incr), row.expected) << row.value;
    // The values are 4, -0.4, -0.5 and -3.2. On creation the converter writes element 0: 4 plus
    // incr 1 gives 5.
    param("count", "Count", "4,-0.4,-0.5,-3.2", true, "1", "-100", "100");
    bridge("count-bridge", "plugin.modMain.count");
    Owner* target = owner("target");
    auto* conv = make<qor::CUIParamConverter>(ui, "ui:ui-param-converter", "conv",
                                              {{"target", "ui.target"},
                                               {"attr", "value-count"},
                                               {"is-integer", "true"},
                                               {"incr", "1"},
                                               {"is-ignore-negative", "true"}});
    CUIParam* p = uiParam(conv, "ui-param", {{"bridge", "ui.count-bridge"}});
    EXPECT_EQ(target->getAttrInt(CString("value-count")), 5);
    // Elements 3 to 5: element 3 only; -3.2 rounds to -3, plus 1 is negative: nothing written.
    EXPECT_EQ(errorText(conv->handleUIParam(p, 3, 3)), "");
    EXPECT_EQ(target->getAttrInt(CString("value-count")), 5);
    // Element 1: -0.4 rounds to 0, plus 1 gives 1, which is written.
    EXPECT_EQ(errorText(conv->handleUIParam(p, 1, 1)), "");
    EXPECT_EQ(target->getAttrInt(CString("value-count")), 1);
    // With incr 0, element 2's -0.5 rounds to -1. It is negative, so nothing is written and the
    // target keeps 1.
    EXPECT_EQ(errorText(conv->setAttribute(CString("incr"), CString("0"), true)), "");
    EXPECT_EQ(errorText(conv->handleUIParam(p, 2, 1)), "");
    EXPECT_EQ(target->getAttrInt(CString("value-count")), 1);
    // Real mode ignores the sign test.
    EXPECT_EQ(errorText(conv->setAttribute(CString("is-integer"), CString("false"), true)), "");
    conv->isInteger = false;
    EXPECT_EQ(errorText(conv->handleUIParam(p, 3, 1)), "");
    EXPECT_DOUBLE_EQ(target->getAttrReal(CString("value-count")), -3.2);
    // An empty "attr" writes nothing; a missing target is an error.
    EXPECT_EQ(errorText(conv->setAttribute(CString("attr"), CString(""), true)), "");
    EXPECT_EQ(errorText(conv->handleUIParam(p, 0, 1)), "");
    EXPECT_DOUBLE_EQ(target->getAttrReal(CString("value-count")), -3.2);
    EXPECT_EQ(errorText(conv->setAttribute(CString("target"), CString("ui.nothing"), true)), "");
    EXPECT_NE(errorText(conv->handleUIParam(p, 0, 1)).find("non-existent object"), std::string::npos);
}

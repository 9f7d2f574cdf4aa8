// The parameter bridge and the UI parameter on the real interface client over a small test registry:
// the item-value table, lookup and gap fill, undo names and resets, conversions, the UI parameter's
// modes, brackets, held updates and group following.
#include "BindingSupport.h"

using namespace bindtest;
using qor::CString;

namespace {

// "gain" holds two rows, "1..6" and "7,8"; "mode" has one value, and later tests rely on it being
// single-group.
class Bridge : public BindingTree {
protected:
    void SetUp() override {
        BindingTree::SetUp();
        gain = param("gain", "Gain", "1,2,3,4,5,6;7,8", false);
        mode = param("mode", "Mode", "2", true);
        openEditor();
    }
    qor::CAudioParam* gain = nullptr;
    qor::CAudioParam* mode = nullptr;
};

// Returns only the first component of the record.
Values plain(CParamBridge* b, int32_t group, int32_t element) {
    CUIParamValue v;
    b->getValues(group, element, &v);
    return Values{v.v[0]};
}

} // namespace

TEST(BindingItems, ParseValueListItemValueTable) {
    const struct {
        const char* text;
        int32_t expected;
    } rows[] = {
        {"Low;2", 1}, {"a;b;3", 2}, {"Low", 0},    {"", 0},     {"Low;", -1}, {"x;0x10", 15},
        {"x;#10", 15}, {"x;1", 0},  {"x;0", -1},   {"x;-1", -2}, {"x;1a", -1}, {"x;$10", 15},
        {"x;+1", -1},  {"x; 1", -1},
    };
    // The text after the last ';' is read as an integer and 1 is subtracted: "x;0x10" gives
    // 16-1=15, "Low;2" gives 1; unreadable text counts as 0 and gives -1, and text with no ';'
    // gives 0.
    for (const auto& row : rows)
        EXPECT_EQ(qor::parseValueListItemValue(CString(row.text)), row.expected) << row.text;
}

TEST_F(Bridge, ConnectsAndReadsByTheLookupRule) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isConnected());
    EXPECT_EQ(b->info.visualName.toUtf8(), "Gain");
    // Row 1 holds two elements; elements beyond it come from the common row (element 0's row of
    // defaults), or its first element beyond the common row.
    EXPECT_EQ(b->getElementCount(1), 2);
    EXPECT_EQ(b->getElementCount(-1), 0);
    // Element 1 of row 1 is its own value, 8.
    EXPECT_EQ(plain(b, 1, 1), Values{8.0});
    EXPECT_EQ(plain(b, 1, 5), Values{6.0});
    // Element 9 lies beyond the six-element common row, so it reads that row's first element, 1.
    EXPECT_EQ(plain(b, 1, 9), Values{1.0});
    EXPECT_EQ(plain(b, -1, 2), Values{3.0});
    // Group -1 and a group beyond the rows (7) both read the common row.
    EXPECT_EQ(plain(b, 7, 0), Values{1.0});
    EXPECT_EQ(b->getGlobalValue(3, 0), 4.0);
    EXPECT_EQ(b->getGlobalValue(3, 1), 0.0);
    // The common row's element 3 is 4, and over the 0..100 range shown by the conversions below
    // that is 0.04.
    EXPECT_NEAR(b->getGlobalNormalisedValue(3, 0), 0.04, 1e-12);
    CString text;
    b->getValueText(0, 1, 0, text, 0);
    EXPECT_EQ(text.toUtf8(), "2.00");
    b->getValueText(0, 1, 1, text, 0);
    EXPECT_EQ(text.toUtf8(), "");
    EXPECT_NEAR(b->normalisedToPlain(0.25, 0), 25.0, 1e-12);
    EXPECT_NEAR(b->plainToNormalised(50.0, 0), 0.5, 1e-12);
    EXPECT_NEAR(b->textToPlain(CString("12.5"), 0), 12.5, 1e-12);
    b->normalisedToText(text, 0.5, 0, -3);
    EXPECT_EQ(text.toUtf8(), "50.00");
}

TEST_F(Bridge, NotConnectedGivesNeutralValuesAndSendsNothing) {
    CParamBridge* b = bridge("nothing-bridge", "plugin.modMain.none");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isConnected());
    // take() returns the requests sent since the previous call, so the final check sees only what
    // this test sends.
    take();
    EXPECT_EQ(b->normalisedToPlain(0.5, 0), 0.0);
    // An unconnected bridge gives plain 0, normalised 0.5 and empty text.
    EXPECT_EQ(b->getGlobalNormalisedValue(0, 0), 0.5);
    CString text("x");
    b->plainToText(text, 3.0, 0, 0);
    EXPECT_TRUE(text.isEmpty());
    const double v = 3.0;
    b->setValues(0, 0, 1, &v, false);
    // The write is dropped, so the bridge is not marked changed.
    EXPECT_FALSE(b->isChanged);
    b->beginChange(0, false, -1, nullptr);
    EXPECT_EQ(b->pendingUndoId, -1);
    EXPECT_TRUE(take().empty());
}

TEST_F(Bridge, ChangesCircleBackAndFillGapsFromTheCommonRow) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    take();
    const double nine = 9.0;
    // Row 1 holds elements 0 and 1 only, so writing element 4 fills elements 2 and 3 from the
    // common row (3 and 4) and sends one change from element 2 with three values.
    b->setValues(1, 4, 1, &nine, false);
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    const Request::Change c = sent[0].change();
    EXPECT_EQ(c.row, 1);
    EXPECT_EQ(c.first, 2);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(c.values, (Values{3.0, 4.0, 9.0}));
    EXPECT_EQ(c.undo, -1);
    EXPECT_TRUE(b->isChanged);
    // The copy changed only through the report.
    EXPECT_EQ(b->getElementCount(1), 5);
    EXPECT_EQ(plain(b, 1, 4), Values{9.0});
    EXPECT_EQ(valueOf(gain, 1, 4), 9.0);
    // A write to a negative group is refused; a single-group parameter writes row 0 whatever it is given.
    b->setValues(-1, 0, 1, &nine, false);
    EXPECT_TRUE(take().empty());
    CParamBridge* m = bridge("mode-bridge", "plugin.modMain.mode");
    take();
    m->setElementValues(-1, 0, &nine);
    m->setElementValues(5, 0, &nine);
    sent = take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].change().row, 0);
    EXPECT_EQ(sent[1].change().row, 0);
    // Reading group 3 falls back to row 0, which now holds 9.
    EXPECT_EQ(plain(m, 3, 0), Values{9.0});
    // Copying a group of a single-group parameter sends nothing.
    m->copyGroup(0, 1, -1);
    EXPECT_TRUE(take().empty());
}

// The common row of a single-group parameter keeps its defaults while row 0 changes: the global value
// (what a right click toggles back to) is the default, not the current value.
TEST_F(Bridge, TheGlobalValueOfASingleGroupParameterIsItsCommonRow) {
    CParamBridge* m = bridge("mode-bridge", "plugin.modMain.mode");
    ASSERT_NE(m, nullptr);
    take();
    const double nine = 9.0;
    m->setElementValues(0, 0, &nine);
    ASSERT_EQ(take().size(), 1u);
    EXPECT_EQ(plain(m, 0, 0), Values{9.0});
    // For a single-group parameter, group -1 reads the current row 0.
    EXPECT_EQ(plain(m, -1, 0), Values{9.0});
    EXPECT_EQ(m->getGlobalValue(0, 0), 2.0);
    // Element 4 lies beyond the one-element row and reads its first default, 2; a negative element
    // gives 0.
    EXPECT_EQ(m->getGlobalValue(4, 0), 2.0);
    EXPECT_EQ(m->getGlobalValue(-1, 0), 0.0);
    EXPECT_NEAR(m->getGlobalNormalisedValue(0, 0), m->plainToNormalised(2.0, 0), 1e-12);
}

TEST_F(Bridge, TextsAndNormalisedWrites) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    take();
    b->setValueFromText(0, 1, 0, CString("42"));
    // Unparsable text sends nothing, and so does the write to element 1 below, which leaves three
    // requests in all.
    b->setValueFromText(0, 1, 0, CString("no number"));
    b->setValueFromText(0, 1, 1, CString("42"));
    const double half = 0.5;
    b->setNormalisedElementValues(0, 2, &half);
    CUIParamValue records[2] = {value(0.1), value(0.2)};
    b->setNormalisedValues(0, 0, 2, records, true);
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].change().values, Values{42.0});
    // Half on the normalised scale is 50 in plain units.
    EXPECT_EQ(sent[1].change().values, Values{50.0});
    // Passing true to the two-record write marks the change as truncating, so row 0 ends with two
    // elements, the second being 0.2 × 100 = 20.
    EXPECT_TRUE(sent[2].change().truncate);
    EXPECT_EQ(b->getElementCount(0), 2);
    EXPECT_NEAR(plain(b, 0, 1)[0], 20.0, 1e-9);
}

TEST_F(Bridge, UndoNamesAndTheResetTable) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    CParamBridge* m = bridge("mode-bridge", "plugin.modMain.mode");
    take();
    qor::CArray<int32_t> groups;
    groups.append(0);
    groups.append(2);
    // Group indexes in the undo name are shown one-based: groups 0 and 2 appear as "(1, 3)".
    b->beginChange(1, false, -1, &groups);
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "create-undo-data");
    EXPECT_EQ(sent[0].text(1), "Gain change (1, 3)");
    const int32_t first = b->pendingUndoId;
    // Starting a new step while one is pending first removes the pending step, then creates one
    // named for group 1, shown as "(2)".
    b->beginChange(1, true, 7, nullptr);
    sent = take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "remove-undo-data");
    EXPECT_EQ(sent[0].ints(1)[0], first);
    EXPECT_EQ(sent[1].text(1), "Gain change (2)");
    const double v = 5.0;
    b->setElementValues(1, 0, &v);
    // A change made during a pending step carries that step's undo id.
    EXPECT_EQ(take()[0].change().undo, b->pendingUndoId);
    b->endChange();
    EXPECT_EQ(b->pendingUndoId, -1);
    EXPECT_EQ(take()[0].name, "submit-undo-data");
    EXPECT_EQ(history().back(), "Gain change (2)");
    // The single-group parameter's undo name lists no groups.
    m->beginChange(3, false, -1, &groups);
    EXPECT_EQ(take()[0].text(1), "Mode change");
    m->endChange();
    take();
    // The reset table.
    b->resetElements(2, -1, -1, true, false);
    sent = take();
    // A reset with its own undo step sends create, reset-param and submit; the reset-param
    // integers are listener, group, element, undo id and the last flag.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].text(1), "Gain reset (3)");
    EXPECT_EQ(sent[1].name, "reset-param");
    EXPECT_EQ(sent[1].ints(5), (std::vector<int32_t>{b->listenerId, 2, -1, sent[0].ints(1)[0], 0}));
    EXPECT_EQ(sent[2].name, "submit-undo-data");
    // Without an undo step the undo id is -1, and the final integer follows the last argument.
    b->resetElements(2, -1, -1, false, true);
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints(5), (std::vector<int32_t>{b->listenerId, 2, -1, -1, 1}));
    // A reset of group -1 has no group number in its name.
    b->resetElements(-1, 0, -1, true, false);
    EXPECT_EQ(take()[0].text(1), "Gain reset");
    m->resetElements(1, -1, -1, true, false);
    EXPECT_EQ(take()[0].text(1), "Mode reset");
    // A reset into a pending step submits it and forgets its id.
    b->beginChange(0, false, -1, nullptr);
    const int32_t pending = b->pendingUndoId;
    take();
    b->resetElements(0, 1, -1, true, false);
    sent = take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].ints(4)[3], pending);
    EXPECT_EQ(sent[1].name, "submit-undo-data");
    EXPECT_EQ(b->pendingUndoId, -1);
    // The step was already submitted by the reset, so endChange has nothing left to send.
    b->endChange();
    EXPECT_TRUE(take().empty());
}

TEST_F(Bridge, ResetEventParameters) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    take();
    const struct {
        const char* undo;
        int32_t expected;
    } rows[] = {{nullptr, -1}, {"", -1}, {"abc", -1}, {"0", 0}, {"#1F", 31}, {"-2", -2}};
    // "undo-id" is optional: missing, empty or non-numeric text gives -1, "#1F" reads as hex 31,
    // and negative values pass through.
    for (const auto& row : rows) {
        qor::CAttrMap params;
        params.findOrInsertText("group").setInt(1);
        params.findOrInsertText("element").setInt(2);
        if (row.undo) params.findOrInsertText("undo-id").setText(row.undo);
        EXPECT_EQ(errorText(b->runEvent(CString("reset"), &params)), "");
        std::vector<Request> sent = take({"reset-param"});
        ASSERT_EQ(sent.size(), 1u) << (row.undo ? row.undo : "(none)");
        EXPECT_EQ(sent[0].ints(4), (std::vector<int32_t>{b->listenerId, 1, 2, row.expected}))
            << (row.undo ? row.undo : "(none)");
    }
}

TEST_F(Bridge, SetUndoIdAndStaleReports) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    take();
    // With nothing pending, adopting 77 sends nothing.
    b->setUndoId(77);
    EXPECT_TRUE(take().empty());
    // Setting the same id again sends one remove request and still leaves 77 pending.
    b->setUndoId(77);
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "remove-undo-data");
    EXPECT_EQ(b->pendingUndoId, 77);
    b->setUndoId(-1);
    EXPECT_EQ(b->pendingUndoId, -1);
    // A report made for an earlier description changes nothing and raises nothing.
    Owner* o = owner("o");
    uiParam(o, "p", {{"bridge", "ui.gain-bridge"}});
    o->log.clear();
    qor::CAudioParamValueChange stale;
    stale.row = 0;
    stale.elementCount = 1;
    stale.format = b->info.format;
    // A change whose infoSerial differs from the bridge's format counts as stale.
    stale.format.infoSerial += 1;
    const double v = 99.0;
    stale.values = &v;
    b->updateParam(stale);
    EXPECT_TRUE(o->log.empty());
    EXPECT_EQ(plain(b, 0, 0), Values{1.0});
}

TEST_F(Bridge, DeinitUnlistensAndDropsThePendingStep) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    b->beginChange(0, false, -1, nullptr);
    const int32_t pending = b->pendingUndoId;
    const int32_t listener = b->listenerId;
    take();
    // Destroying the bridge sends unlisten first, then removes the pending undo step.
    qor::CObject::destroyObject(b);
    const std::vector<Request> sent = conn->sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "unlisten-param");
    EXPECT_EQ(sent[0].ints(1)[0], listener);
    EXPECT_EQ(sent[1].name, "remove-undo-data");
    EXPECT_EQ(sent[1].ints(1)[0], pending);
}

TEST_F(Bridge, WideElementsUseFourComponentsAndNeverWritePastARecord) {
    define("modMain.wide", {{"name", "audio.modMain.wide"},
                            {"visual-name", "Wide"},
                            {"element-size", "6"},
                            {"min-values", "0 0 0 0 0 0"},
                            {"max-values", "100 100 100 100 100 100"},
                            {"def-values", "1 2 3 4 5 6"},
                            {"converter", "real"},
                            {"converter2", "real"},
                            {"converter3", "real"},
                            {"converter4", "real"},
                            {"converter5", "real"},
                            {"converter6", "real"}});
    defined("plugin.modMain.wide");
    CParamBridge* b = bridge("wide-bridge", "plugin.modMain.wide");
    ASSERT_TRUE(b->isConnected());
    // The guard sits right after the record, so a read that wrote past the four components would
    // change it.
    struct {
        CUIParamValue v;
        double guard = -1.0;
    } record;
    b->getValues(0, 0, &record.v);
    EXPECT_EQ(record.v.v[3], 4.0);
    EXPECT_EQ(record.guard, -1.0);
    take();
    CUIParamValue r = value(0.5, 0.5);
    // Only the first components are given, so the change repeats the remaining defaults and sends
    // all six values.
    b->setNormalisedValues(0, 0, 1, &r, false);
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 1u);
    // Components beyond four keep their values.
    EXPECT_EQ(sent[0].change().values.size(), 6u);
    EXPECT_EQ(sent[0].change().values[5], 6.0);
}

TEST_F(Bridge, ARequestWhoseClientDoesNotResolveIsSkipped) {
    CParamBridge* b = bridge("gain-bridge", "plugin.modMain.gain");
    ASSERT_TRUE(b->isConnected());
    take();
    // Pointing the bridge at an object that does not exist is accepted without error.
    EXPECT_EQ(errorText(b->setAttribute(CString("interface-client"), CString("ui.gone"), true)), "");
    const double v = 5.0;
    b->setValues(0, 0, 1, &v, false);
    b->beginChange(0, false, -1, nullptr);
    b->resetElements(0, -1, -1, true, false);
    b->copyGroup(0, 1, -1);
    // Writes, undo steps, resets and copies all send nothing, and no undo id is left pending.
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(b->pendingUndoId, -1);
}

// The UI parameter: its three modes, activity, the text reading table, brackets and the lazy undo
// step, held updates and their runs, group following, the update handler's two modes.
#include "BindingSupport.h"

#include "Core/CSharedAttribute.h"
#include "UI/CViewBasePlacement.h"

using namespace bindtest;
using qor::CString;

namespace {

// A view that owns UI parameters in declared mode (".a" and ".b").
class DeclaredView : public qor::CViewBasePlacement, public qor::CUIParamUpdateHandler {
public:
    using qor::CObject::operator new;
    using qor::CObject::operator delete;
    // Lays out nothing and reports no error, so the view does no layout work while its declared UI
    // parameters decide whether it is disabled.
    qor::CError* updateLayout() override { return nullptr; }
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CViewBasePlacement::registerHandlers(d);
        // A mouse-exit event is accepted and ignored, returning no error.
        d->setEventHandler(CString("mouse-exit"), [](qor::CObject*) -> qor::CError* { return nullptr; });
    }
    // The base placement's init runs first; if it fails its error is returned at once and neither
    // ".a" nor ".b" is declared. Both declarations pass true, so an inactive ".b" can disable the
    // view, as the last part of DeclaredModeFiltersUpdatesAndDisablesTheView checks.
    qor::CError* init() override {
        if (qor::CError* e = qor::CViewBasePlacement::init()) return e;
        declareUIParam(CString(".a"), true);
        declareUIParam(CString(".b"), true);
        return nullptr;
    }
};

// Registered by that declared-mode test through buildClassRegistry, so that make can create
// "test:declared-view"; no other test here needs it.
const qor::CCreatorEntry* viewTable() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:declared-view", DeclaredView), QOR_CREATOR_END};
    return table;
}

// Each test starts with an open editor, a bridge on the gain parameter and an owner "o" whose log
// records registration, activity and updates as "first,count".
class UIParam : public BindingTree {
protected:
    void SetUp() override {
        BindingTree::SetUp();
        // Gain holds two rows: row 0 is 1 to 10 and row 1 is 11, 12. Most expected numbers below
        // come from these, e.g. element 2 of row 0 reads 3.
        gain = param("gain", "Gain", "1,2,3,4,5,6,7,8,9,10;11,12", false);
        mode = param("mode", "Mode", "2", true);
        openEditor();
        b = bridge("gain-bridge", "plugin.modMain.gain");
        o = owner("o");
    }
    qor::CAudioParam* gain = nullptr;
    qor::CAudioParam* mode = nullptr;
    CParamBridge* b = nullptr;
    Owner* o = nullptr;
};

} // namespace

TEST_F(UIParam, RegistersAndReportsActivityAndTheFirstUpdate) {
    // The first argument of getValue shifts the element and the second picks the row. For element
    // 2, (-1, 1) reads element 1 of row 1, which is 12, and (1, 0) reads element 3 of row 0, which
    // is 4. With (0, 1), row 1 has no element 2, yet the test still expects 3.
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.gain-bridge"}, {"element", "2"}});
    ASSERT_NE(p, nullptr);
    // Registration comes first, then activity, then one update "0,0" meaning the whole value; no
    // value change comes before it.
    EXPECT_EQ(o->log, (std::vector<std::string>{"registered p", "active p", "update p 0,0"}));
    EXPECT_EQ(p->getValue(-1, 1).v[0], 12.0);
    EXPECT_EQ(p->getValue(0, 1).v[0], 3.0);
    EXPECT_EQ(p->getValue(1, 0).v[0], 4.0);
    EXPECT_EQ(p->getElementCount(0), 10);
    EXPECT_EQ(p->getComponentCount(), 1);
    EXPECT_EQ(p->getMaxValue(0), 100.0);
    EXPECT_EQ(p->getGlobalValue(0, 0), 3.0);
    CString text;
    p->getValueText(0, text, -5, 0, 0);
    EXPECT_EQ(text.toUtf8(), "3.00");
    // A parent without the handler interface.
    std::string error;
    // The interface client itself lacks the UI-parameter handler interface, so the object is
    // refused with that message.
    uiParam(ui, "orphan", {}, &error);
    EXPECT_NE(error.find("Parent object does not support ui-param."), std::string::npos) << error;
    // A bridge path that names the interface client is rejected by type, not by lookup.
    uiParam(o, "bad", {{"bridge", "ui.interface-client"}}, &error);
    EXPECT_NE(error.find("of incompatible type"), std::string::npos) << error;
    uiParam(o, "shared", {{"shared-attribute", "ui.interface-client"}}, &error);
    EXPECT_NE(error.find("Invalid parameter shared attribute 'ui.interface-client'."), std::string::npos) << error;
}

// p's bridge names a parameter that was never defined and q asks for element -1, so both stay
// inactive.
TEST_F(UIParam, InactiveReadsZerosAndWritesNothing) {
    bridge("none-bridge", "plugin.modMain.none");
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.none-bridge"}});
    CUIParam* q = uiParam(o, "q", {{"bridge", "ui.gain-bridge"}, {"element", "-1"}});
    // Drains the requests sent while the bridges and UI parameters were created, so the take()
    // below sees only what the writes send.
    take();
    // Inactive parameters read four zero components, clear the text, report no elements, and every
    // write path (set, reset, copy) sends nothing.
    for (CUIParam* u : {p, q}) {
        const CUIParamValue v = u->getValue(0, 0);
        EXPECT_EQ(v.v[0] + v.v[1] + v.v[2] + v.v[3], 0.0);
        CString text("x");
        u->getValueText(0, text, 0, 0, 0);
        EXPECT_TRUE(text.isEmpty());
        EXPECT_EQ(u->getElementCount(0), 0);
        u->setValue(0, value(5.0), 0);
        u->resetToDefault(0, true, false, 0, -1);
        u->copyToGroup(1);
    }
    EXPECT_FALSE(q->isActive);
    EXPECT_TRUE(take().empty());
    // A simple-attribute parameter with no bridge still reports one element of one component.
    CUIParam* s = uiParam(o, "s", {{"is-simple-attr", "true"}});
    EXPECT_EQ(s->getElementCount(0), 1);
    EXPECT_EQ(s->getComponentCount(), 1);
}

TEST_F(UIParam, TheAttributeModesReadDecimalTexts) {
    const struct {
        const char* text;
        double expected;
    } rows[] = {{"1,5", 1.5}, {"-0.25", -0.25}, {"1.", 1.0}, {"", 0.0}, {"12 dB", 0.0}, {"+3", 0.0}, {"1.2.3", 0.0}};
    for (const auto& row : rows)
        EXPECT_EQ(CUIParam::readValueText(CString(row.text)), row.expected) << row.text;
    CUIParam* s = uiParam(o, "s", {{"is-simple-attr", "true"}, {"shared-attribute-value", "1,5"}});
    EXPECT_EQ(s->getValue(0, 0).v[0], 1.5);
    // The test expects the same 1.5 from the normalised read as from the plain one.
    EXPECT_EQ(s->getNormalisedValue(0, 0).v[0], 1.5);
}

TEST_F(UIParam, SimpleModeWritesFourDecimalsAndDefersTheUpdate) {
    // The maximum "x" is unreadable, so by the reading table above it counts as 0; the final check
    // expects exactly that, with the minimum read as -2.
    CUIParam* s = uiParam(o, "s",
                          {{"is-simple-attr", "true"},
                           {"simple-def-value", "0.25"},
                           {"simple-min-value", "-2"},
                           {"simple-max-value", "x"}});
    int changed = 0;
    struct Listener : qor::CObject {};
    o->log.clear();
    s->listenObject(s->fullName, CString("value-changed"), CString("nothing"));
    (void)changed;
    // The value is written back as text with four decimals, both into the attribute and into
    // valueText. The owner is told only when the deferred attribute handlers run.
    s->setValue(0, value(0.5), 0);
    EXPECT_EQ(s->getAttrString(CString("shared-attribute-value")).toUtf8(), "0.5000");
    EXPECT_EQ(s->valueText.toUtf8(), "0.5000");
    EXPECT_TRUE(o->updates().empty());
    EXPECT_EQ(errorText(s->runDeferredAttrHandlers()), "");
    EXPECT_EQ(o->updates(), std::vector<std::string>{"0,0"});
    // The reset writes the default text as given ("0.25"), not reformatted to four decimals.
    s->resetToDefault(0, true, false, -1, -1);
    EXPECT_EQ(s->valueText.toUtf8(), "0.25");
    EXPECT_EQ(o->updates(), std::vector<std::string>{"0,0"});
    EXPECT_EQ(s->getMinValue(0), -2.0);
    EXPECT_EQ(s->getMaxValue(0), 0.0);
}

TEST_F(UIParam, ParamChangesReachTheirGroups) {
    CUIParam* g0 = uiParam(o, "g0", {{"bridge", "ui.gain-bridge"}});
    CUIParam* any = uiParam(o, "any", {{"bridge", "ui.gain-bridge"}, {"is-update-on-any-group", "true"}});
    bridge("mode-bridge", "plugin.modMain.mode");
    CUIParam* single = uiParam(o, "single", {{"bridge", "ui.mode-bridge"}});
    EXPECT_TRUE(single->isUpdateOnAnyGroup);
    (void)any;
    o->log.clear();
    const double v = 3.0;
    const double two[2] = {5.0, 6.0};
    // Arguments are row, first element, count, values and a replace flag. Row 1 differs from g0's
    // group, so only "any" hears the change.
    b->setValues(1, 0, 1, &v, false);
    EXPECT_EQ(o->log, std::vector<std::string>{"update any 0,1"});
    o->log.clear();
    b->setValues(0, 0, 2, two, false);
    EXPECT_EQ(o->log, (std::vector<std::string>{"update g0 0,2", "update any 0,2"}));
    o->log.clear();
    // A change of every group reaches each of them.
    setRow(gain, 1, {5.0});
    qor::sys::pumpMessages();
    o->log.clear();
    qor::CAttrMap all;
    // Group 9999 stands for every group, so g0 takes the change; the element count of 3 yields the
    // update "0,3".
    all.findOrInsertText("group").setInt(9999);
    all.findOrInsertText("element-count").setInt(3);
    EXPECT_EQ(errorText(g0->runEvent(CString("param-change"), &all)), "");
    EXPECT_EQ(o->log, std::vector<std::string>{"update g0 0,3"});
    o->log.clear();
    // A replacing change is delivered as (first, 0).
    b->setValues(0, 1, 1, &v, true);
    EXPECT_EQ(o->log, (std::vector<std::string>{"update g0 1,0", "update any 1,0"}));
}

TEST_F(UIParam, BracketsOpenTheStepLazilyAndOnce) {
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.gain-bridge"}});
    take();
    // Nesting three begins with no value set sends nothing: the undo step is opened only by the
    // first set inside a bracket.
    p->beginChange(false, -1, nullptr);
    p->beginChange(true, 5, nullptr);
    p->beginChange(true, 6, nullptr);
    EXPECT_TRUE(take().empty());
    p->endChange();
    p->endChange();
    p->endChange();
    EXPECT_TRUE(take().empty());
    // An outermost end without a set drops the options: a later unbracketed set opens nothing.
    p->setValue(0, value(9.0), 0);
    EXPECT_EQ(takeNames(), std::vector<std::string>{"change-param"});
    p->beginChange(false, -1, nullptr);
    p->beginChange(false, -1, nullptr);
    p->setValue(0, value(10.0), 0);
    p->setValue(1, value(11.0), 0);
    // The inner end closes nothing; only the outermost end below submits the step opened by the
    // first set.
    p->endChange();
    EXPECT_EQ(takeNames(), (std::vector<std::string>{"create-undo-data", "change-param", "change-param"}));
    p->endChange();
    EXPECT_EQ(takeNames(), std::vector<std::string>{"submit-undo-data"});
    // Groups are shown counting from one, so group 0 is named "(1)".
    EXPECT_EQ(history().back(), "Gain change (1)");
}

TEST_F(UIParam, AStepIsOpenedForTheCurrentGroupAndNamesTheGivenGroups) {
    bridge("sel-bridge", "plugin.modMain.mode");
    auto* sel = make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", "sel",
                                              {{"interface-client", "ui.interface-client"}, {"group-index", "1"}});
    ASSERT_NE(sel, nullptr);
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.gain-bridge"}, {"group-selector", "ui.sel"}});
    EXPECT_EQ(p->groupIndex, 1);
    take();
    qor::CArray<int32_t> groups;
    groups.append(3);
    groups.append(0);
    // The named groups {3, 0} appear in the step's name counting from one, "(4, 1)", while the
    // change itself goes to row 3, given as setValue's third argument.
    p->beginChange(false, -1, &groups);
    p->setValue(0, value(1.0), 3);
    p->endChange();
    std::vector<Request> sent = take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].text(1), "Gain change (4, 1)");
    EXPECT_EQ(sent[1].change().row, 3);
    // Copying into the own group changes nothing.
    p->copyToGroup(1);
    EXPECT_TRUE(take().empty());
    // Copying group 1 into group 0: row 1 (11, 12) replaces row 0 with count 2 and truncation, so
    // row 0 element 1 becomes 12.
    p->copyToGroup(0);
    sent = take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].text(1), "Gain change (1)");
    EXPECT_EQ(sent[1].change().row, 0);
    EXPECT_EQ(sent[1].change().count, 2);
    EXPECT_TRUE(sent[1].change().truncate);
    EXPECT_EQ(valueOf(gain, 0, 1), 12.0);
}

TEST_F(UIParam, HeldUpdatesArriveAsRuns) {
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.gain-bridge"}});
    o->log.clear();
    p->holdUpdates();
    // Single-element changes at 9, 3, 5 and 4 are held. The flush merges them into runs: 3 to 5
    // gives "3,3", and 9 alone gives "9,1".
    for (int32_t e : {9, 3, 5, 4}) {
        const double v = 50.0 + e;
        b->setValues(0, e, 1, &v, false);
    }
    EXPECT_TRUE(o->log.empty());
    EXPECT_EQ(errorText(p->flushUpdates()), "");
    EXPECT_EQ(o->updates(), (std::vector<std::string>{"3,3", "9,1"}));
    // A second flush finds nothing held and sends no update.
    EXPECT_EQ(errorText(p->flushUpdates()), "");
    EXPECT_TRUE(o->updates().empty());
    // A group change while holding: the whole value alone.
    p->holdUpdates();
    const double v = 1.0;
    b->setValues(0, 2, 1, &v, false);
    qor::CAttrMap params;
    // The index text "0x2" reads as 2. A group switch while holding collapses the held changes
    // into a single whole-value update.
    params.findOrInsertText("index").setText("0x2");
    EXPECT_EQ(errorText(p->runEvent(CString("group-change"), &params)), "");
    EXPECT_EQ(p->groupIndex, 2);
    EXPECT_EQ(errorText(p->flushUpdates()), "");
    EXPECT_EQ(o->updates(), std::vector<std::string>{"0,0"});
    // A replacing change while holding records the whole value too.
    params.findOrInsertText("index").setText("0");
    EXPECT_EQ(errorText(p->runEvent(CString("group-change"), &params)), "");
    o->log.clear();
    p->holdUpdates();
    b->setValues(0, 1, 1, &v, true);
    EXPECT_EQ(errorText(p->flushUpdates()), "");
    EXPECT_EQ(o->updates(), std::vector<std::string>{"0,0"});
}

TEST_F(UIParam, AGroupTextThatIsNoIntegerReadsTheCommonRow) {
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.gain-bridge"}});
    qor::CAttrMap params;
    // Text that is no integer sets the group to -1. Offset 4 then reads 5, element 4 of the row
    // holding 1 to 10, while the element count for -1 is 0.
    params.findOrInsertText("index").setText("abc");
    EXPECT_EQ(errorText(p->runEvent(CString("group-change"), &params)), "");
    EXPECT_EQ(p->groupIndex, -1);
    EXPECT_EQ(p->getValue(4, -1).v[0], 5.0);
    EXPECT_EQ(p->getElementCount(-1), 0);
}

TEST_F(UIParam, DisplayValuesReadWhatTheTextShows) {
    // The frequency converter object must exist before the parameter is defined with the "freq"
    // converter and the range 20 to 20000.
    make<qor::CObject>(root, "audio:cvt-freq", "freq", {});
    param("freq", "Frequency", "1000", false, "1", "20", "20000", "freq");
    CParamBridge* f = bridge("freq-bridge", "plugin.modMain.freq");
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.freq-bridge"}});
    ASSERT_TRUE(f->isConnected());
    // Plain to normalised through the bridge, then to a display value through the UI parameter,
    // gives back the plain value within 1e-9.
    EXPECT_NEAR(p->normalisedToDisplayValue(f->plainToNormalised(1250.0, 0), 0), 1250.0, 1e-9);
    EXPECT_NEAR(p->normalisedToDisplayValue(f->plainToNormalised(440.0, 0), 0), 440.0, 1e-9);
    CUIParam* q = uiParam(o, "q", {{"is-simple-attr", "true"}});
    // In simple-attribute mode the display value is 0 whatever the normalised input.
    EXPECT_EQ(q->normalisedToDisplayValue(0.5, 0), 0.0);
}

TEST_F(UIParam, AVanishedBridgeLeavesTheUIParameterInactive) {
    CParamBridge* gone = bridge("gone-bridge", "plugin.modMain.gain");
    CUIParam* p = uiParam(o, "p", {{"bridge", "ui.gone-bridge"}});
    ASSERT_TRUE(p->isActive);
    o->log.clear();
    // Destroying the bridge detaches it from the UI parameter, which turns inactive and logs it
    // once. Later writes are dropped and reads give 0.
    qor::CObject::destroyObject(gone);
    EXPECT_EQ(p->getBridge(), nullptr);
    EXPECT_FALSE(p->isActive);
    EXPECT_EQ(o->log, std::vector<std::string>{"inactive p"});
    take();
    p->setValue(0, value(3.0), 0);
    EXPECT_EQ(p->getValue(0, 0).v[0], 0.0);
    EXPECT_TRUE(take().empty());
    // A bridge given later through the attribute.
    EXPECT_EQ(errorText(p->setAttribute(CString("bridge"), CString("ui.gain-bridge"), true)), "");
    EXPECT_TRUE(p->isActive);
    EXPECT_EQ(p->getValue(0, 0).v[0], 1.0);
}

TEST_F(UIParam, DeclaredModeFiltersUpdatesAndDisablesTheView) {
    ASSERT_EQ(qor::buildClassRegistry(viewTable()), nullptr);
    bridge("none-bridge", "plugin.modMain.none");
    auto* d = make<DeclaredOwner>(ui, "test:declared-owner", "d", {});
    uiParam(d, "a", {{"bridge", "ui.gain-bridge"}});
    uiParam(d, "c", {{"bridge", "ui.gain-bridge"}});
    d->log.clear();
    const double four = 4.0;
    b->setValues(0, 0, 1, &four, false);
    // ".b" never registered: nothing passes.
    EXPECT_TRUE(d->log.empty());
    // Without "missing-allowed" the owner reports not all active and gets no updates. With it, the
    // update arrives tagged by declared index, "declared 0 0,1".
    EXPECT_FALSE(d->isAllActive);
    auto* allowed = make<DeclaredOwner>(ui, "test:declared-owner", "e", {{"missing-allowed", "true"}});
    uiParam(allowed, "a", {{"bridge", "ui.gain-bridge"}});
    allowed->log.clear();
    const double five = 5.0;
    b->setValues(0, 0, 1, &five, false);
    EXPECT_EQ(allowed->log, std::vector<std::string>{"declared 0 0,1"});
    // A view owner: an inactive declared UI parameter disables it.
    auto* v = make<DeclaredView>(ui, "test:declared-view", "v", {{"is-root-view", "true"}});
    ASSERT_NE(v, nullptr);
    CUIParam* a = uiParam(v, "a", {{"bridge", "ui.gain-bridge"}});
    // b's bridge has no parameter, so it is inactive and disables the view until it is rebound to
    // the gain bridge.
    CUIParam* bb = uiParam(v, "b", {{"bridge", "ui.none-bridge"}});
    EXPECT_TRUE(v->isDisabled);
    EXPECT_EQ(errorText(bb->setAttribute(CString("bridge"), CString("ui.gain-bridge"), true)), "");
    EXPECT_FALSE(v->isDisabled);
    EXPECT_TRUE(v->isAllActive);
    // Element -1 leaves a UI parameter inactive, as in the inactive test. refreshActivity makes
    // the view re-check and disable itself again.
    EXPECT_EQ(errorText(a->setAttribute(CString("element"), CString("-1"), true)), "");
    a->refreshActivity();
    EXPECT_TRUE(v->isDisabled);
}

TEST_F(UIParam, SharedAttributeModeStoresAndFollowsTheSetting) {
    ASSERT_EQ(qor::buildClassRegistry(qor::sharedAttributeCreatorTable()), nullptr);
    auto* shared = make<qor::CSharedAttribute>(
        ui, "core:shared-attribute", "zoom", {{"attribute", "value"}, {"data-name", "binding-zoom"}, {"def-value", "1.5"}});
    ASSERT_NE(shared, nullptr);
    // The value text comes from the shared attribute "zoom", which starts at its default of 1.5.
    // Its range reads 0 to 0 and it has one element.
    CUIParam* p = uiParam(o, "p", {{"shared-attribute", "ui.zoom"}, {"shared-attribute-value", "{*zoom value}"}});
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isActive);
    EXPECT_EQ(p->getValue(0, 0).v[0], 1.5);
    EXPECT_EQ(p->getMinValue(0), 0.0);
    EXPECT_EQ(p->getMaxValue(0), 0.0);
    EXPECT_EQ(p->getElementCount(0), 1);
    o->log.clear();
    // The write goes to the store; the value comes back through the shared attribute's update.
    p->setValue(0, value(2.25), 0);
    EXPECT_EQ(p->getValue(0, 0).v[0], 1.5);
    qor::sys::pumpMessages();
    EXPECT_EQ(p->valueText.toUtf8(), "2.2500");
    EXPECT_EQ(p->getValue(0, 0).v[0], 2.25);
    EXPECT_EQ(o->updates(), std::vector<std::string>{"0,0"});
    // The reset also goes through the store, so 1.5 is seen only after pumping.
    p->resetToDefault(0, true, false, -1, -1);
    qor::sys::pumpMessages();
    EXPECT_EQ(p->getValue(0, 0).v[0], 1.5);
}

TEST_F(UIParam, TwoDeclarationsOfOneObjectServeTheFirst) {
    auto* d = make<DeclaredOwner>(ui, "test:declared-owner", "d", {{"missing-allowed", "true"}});
    // Declares the same object again by a relative path. The test expects declared slot 0 to hold
    // the object and slot 2 to hold none.
    d->declareUIParam(CString("^d.a"), true);
    uiParam(d, "a", {{"bridge", "ui.gain-bridge"}});
    EXPECT_NE(d->declaredUIParam(0), nullptr);
    EXPECT_EQ(d->declaredUIParam(2), nullptr);
}

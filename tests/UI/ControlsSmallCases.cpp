// The A/B switch, the undo history control, the channel-group controller, the group label, the
// update-check date and the product info list on the controls fixture: the handler tables of the
// small controls with the location an error gains, the A/B thresholds and flips (the display follows a
// refused exchange), history enabling and the position requests, the group copy and reset steps
// (targets outside the plug-in's groups ignored), the label texts, the stored date, the info list's
// wrap (no stepping without entries).
#include "ControlsButtonSupport.h"
#include "ErrorLocationSupport.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "UI/CURLOpener.h"

using namespace ctltest;

namespace {

// Derived from CHistory, but its initChilds jumps straight to CView's, so CHistory's lookup of the
// list and its three buttons never runs and the object can be made with no children. Its undo
// returns the error standInError builds, so the handler-table case can check which location that
// error gains on its way out of the event thunk.
class FailingHistory : public qor::CHistory {
public:
    qor::CError* initChilds() override { return qor::CView::initChilds(); }
    qor::CError* onUndoClicked() override { return standInError("undo failed"); }
};
// Both group operations fail with the error standInError builds, so the handler-table case can
// read the thunk location on copy-group and on reset-group.
class FailingGroupController : public qor::CParamGroupController {
public:
    qor::CError* onCopyGroup(qor::CAttrMap* params) override {
        // Records whether the "copy-group" thunk handed over a map. The handler-table case expects
        // true for that row, since the descriptor marks "copy-group" as taking parameters.
        seenParams = params != nullptr;
        return standInError("copy failed");
    }
    qor::CError* onResetGroup() override { return standInError("reset failed"); }
    bool seenParams = false;
};
// Its initChilds skips CPluginInfoList's own, which fails with "No plugins on the plugin info
// list." when there are no entries. This lets the object start with no children, and "sel-prev"
// then fails for the location check.
class FailingInfoList : public qor::CPluginInfoList {
public:
    qor::CError* initChilds() override { return qor::CView::initChilds(); }
    qor::CError* onSelPrev() override { return standInError("step failed"); }
};
// Only "check" is replaced here. Nothing stops a bare CLastCheckDate from starting, as the date
// cases show when they build one without an opener.
class FailingDate : public qor::CLastCheckDate {
public:
    qor::CError* onCheck() override { return standInError("check failed"); }
};
// Its initChilds goes to CTextView's, which bypasses the group label's own start-up, so the object
// can be made bare. The "audio-routing-change" handler then fails for the location check.
class FailingLabel : public qor::CGroupLabel {
public:
    qor::CError* initChilds() override { return qor::CTextView::initChilds(); }
    qor::CError* onAudioRoutingChange() override { return standInError("label failed"); }
};
// Records each "open-url" instead of opening a browser.
class RecordingOpener : public qor::CURLOpener {
public:
    // Counts each request instead of opening a browser. The date case pumps messages before
    // reading the count, so it allows for an open that runs after "check" has returned.
    qor::CError* openUrl() override {
        ++opened;
        return nullptr;
    }
    int opened = 0;
};

// Creator table for this file's test classes. The opener's entry is spelled out so that
// RecordingOpener is created by createObjectOf but registers CURLOpener's handlers, keeping the
// real "open-url" wiring around the overridden openUrl.
const qor::CCreatorEntry* smallControlCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:failing-history", FailingHistory),
        QOR_CREATOR("test:failing-group-controller", FailingGroupController),
        QOR_CREATOR("test:failing-infolist", FailingInfoList),
        QOR_CREATOR("test:failing-date", FailingDate),
        QOR_CREATOR("test:failing-label", FailingLabel),
        {"test:url-opener", &qor::createObjectOf<RecordingOpener>, &qor::CURLOpener::registerHandlers},
        QOR_CREATOR_END,
    };
    // A function-local static, so the same table address is handed out on every call.
    return table;
}

// The text the date control receives as the current time, through fakeTime once SetUp installs it.
// It is a global so that a plain function pointer can return it, and the cases assign it before
// each "check".
CString fakeClock;
CString fakeTime() {
    return fakeClock;
}

class ControlsSmall : public ControlsTree {
protected:
    // The base fixture builds the shared registry first; this file's classes are then added on
    // top. The plugin control must exist before any A/B switch is built, because the switch looks
    // up 'ui.plugin-control' when it starts.
    void SetUp() override {
        ControlsTree::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry(smallControlCreators())), "");
        plugin = pluginControl();
        ASSERT_NE(plugin, nullptr);
        // Empties the recorded requests made while the plugin control was built, so each case
        // counts only its own.
        take();
        // From here on, CLastCheckDate reads its time text from fakeClock instead of the system
        // clock.
        qor::CLastCheckDate::setTimeTextSource(&fakeTime);
    }
    // The time source is cleared before the base teardown, so no later code calls fakeTime.
    void TearDown() override {
        qor::CLastCheckDate::setTimeTextSource(nullptr);
        ControlsTree::TearDown();
    }
    // The A/B switch "ui.panel.ab" with its labels and parameter; the copy button after it.
    qor::CButtonAB* abSwitch(bool withCopy = true, bool withParam = true) {
        // The switch finds its copy button through "^copy", a sibling built after it in the same
        // panel. It needs "labels" with "a" and "b" children, or it fails with "Unable to find
        // object '.labels.a'". "BR1" is the raised border that a release restores after a press
        // has set "LT1".
        Entry ab("ui:button-ab", "ab");
        ab.attr("copy-button-path", "^copy");
        ab.child(Entry("ui:view", "labels").attr("inner-border", "BR1").child(Entry("ui:view", "a")).child(
            Entry("ui:view", "b")));
        // Without this child, the switch still flips and asks for the exchange; the
        // later-copy-button case shows this.
        if (withParam) ab.child(Entry("ui:ui-param", "ui-param-ab-state").attr("bridge", "ui.ab-bridge"));
        std::vector<Entry> entries{ab};
        if (withCopy) entries.push_back(Entry("ui:button-base", "copy"));
        // Pumping afterwards lets the updates queued during the build reach the views before the
        // caller reads them.
        panel(entries);
        qor::sys::pumpMessages();
        return find<qor::CButtonAB>("panel.ab");
    }
    // "b" when the view shows the B state, "a" otherwise.
    static std::string shown(qor::CView* v) { return v->isStateActive(CString("b-state")) ? "b" : "a"; }
    // Wraps a single value write in beginChange/endChange, the same way the history case drives a
    // parameter, and then pumps messages so the switch and the copy button follow the new value.
    void setParam(qor::CUIParam* p, double v) {
        CUIParamValue value;
        value.v[0] = v;
        p->beginChange(false, -1, nullptr);
        p->setValue(0, value, -1);
        p->endChange();
        qor::sys::pumpMessages();
    }
    // Reads the item back as raw bytes, including the 4-byte length that writeString puts in
    // front. For "Jan 2, 2013" that is 4 + 11 = 15 bytes.
    static std::string stored(const char* item) {
        qor::CByteBuffer bytes;
        qor::CLocalData::instance().load(CString(item), bytes, qor::CApplicationData::kTypeString, true);
        return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
    }
    // Writes through CMemoryWriteBuffer::writeString, so the stored bytes have the same
    // length-prefixed form a "check" leaves. The stored-date case uses this to preset a date
    // before building.
    static void store(const char* item, const char* text) {
        qor::CMemoryWriteBuffer buffer(64);
        ASSERT_EQ(errorText(buffer.writeString(CString(text))), "");
        qor::CByteBuffer bytes;
        buffer.getData(bytes, true);
        qor::CLocalData::instance().save(CString(item), bytes, nullptr, qor::CApplicationData::kTypeString);
    }

    // Some cases destroy this control and put a refusing one in its place, or leave it absent.
    qor::CPluginControl* plugin = nullptr;
};

} // namespace

// For each row, the registered descriptor must list the event with the expected takesParams flag.
// Rows that name a failing subclass also build one, send the event and require "Test/StandIn( 1 )"
// to be followed directly by the location of the thunk's line, taken from the named source file.
TEST_F(ControlsSmall, HandlerTablesFlagsAndTheLocationAnErrorGains) {
    struct Row {
        const char* tag;
        const char* event;
        bool takesParams;
        const char* failingTag; // a subclass whose operation fails, or null
        const char* source;     // the file of the thunk the error passes (from the project's root)
        const char* entry;      // the text of the line it names: the table entry, or the thunk's own
    };
    const Row rows[] = {
        {"ui:history", "history-change", false, nullptr, "", ""},
        {"ui:history", "redo-clicked", false, nullptr, "", ""},
        {"ui:history", "undo-clicked", false, "test:failing-history", "Sources/UI/Controls/CHistory.cpp",
         "::onUndoClicked, __LINE__>"},
        {"ui:history", "popup-result", true, nullptr, "", ""},
        {"ui:param-group-controller", "release-child-bridged", true, nullptr, "", ""},
        {"ui:param-group-controller", "group-change", true, nullptr, "", ""},
        {"ui:param-group-controller", "copy-group", true, "test:failing-group-controller",
         "Sources/UI/Controls/CParamGroupController.cpp", "->onCopyGroup(params)"},
        {"ui:param-group-controller", "reset-group", false, "test:failing-group-controller",
         "Sources/UI/Controls/CParamGroupController.cpp", "->onResetGroup()"},
        {"ui:plugin-infolist", "sel-next", false, nullptr, "", ""},
        {"ui:plugin-infolist", "sel-prev", false, "test:failing-infolist",
         "Sources/UI/Controls/CPluginInfoList.cpp", "->onSelPrev()"},
        {"ui:last-check-date", "check", false, "test:failing-date", "Sources/UI/Controls/CLastCheckDate.cpp",
         "->onCheck()"},
        {"ui:group-label", "audio-routing-change", false, "test:failing-label",
         "Sources/UI/Controls/CGroupLabel.cpp", "->onAudioRoutingChange()"},
        {"ui:group-label", "auto-scroll-timer", false, nullptr, "", ""},
        {"ui:win-error-message", "copy-to-clipboard", false, nullptr, "", ""},
        {"ui:window-drag", "mouse-press", true, nullptr, "", ""},
    };
    // Each failing object gets its own name ("f0", "f1", and so on), since all of them are made
    // under "ui".
    int serial = 0;
    for (const Row& row : rows) {
        const qor::CClassRegistryEntry* entry = qor::classRegistry().find(CString(row.tag));
        ASSERT_NE(entry, nullptr) << row.tag;
        auto it = entry->descriptor->eventHandlers.find(CString(row.event));
        ASSERT_TRUE(it) << row.tag << " " << row.event;
        EXPECT_EQ(it->value.takesParams, row.takesParams) << row.event;
        if (!row.failingTag) continue;
        const std::string name = "f" + std::to_string(serial++);
        // The same attributes go to every failing class: a font for the text-view based label, and
        // a root flag for the views.
        auto* object = make<qor::CObject>(ui, row.failingTag, name.c_str(), {{"font-name", "ui.fonts"}, {"is-root-view", "true"}});
        ASSERT_NE(object, nullptr) << row.failingTag;
        // Sends a parameter map only when the row's event takes one, matching the flag just
        // checked.
        const std::string error = send(object, row.event, {}, row.takesParams);
        // The expected text is built from the source file and the text of the line the thunk
        // names, so the check does not depend on where that line sits in the file.
        const std::string location = errorlocation::sourceLocation(row.source, row.entry);
        EXPECT_NE(error.find("Test/StandIn( 1 )\n" + location + "\n"), std::string::npos) << row.event << "\n"
                                                                                          << error;
        // Only the group controller keeps a record, and only the "copy-group" row takes
        // parameters, so just that row checks seenParams.
        if (auto* g = dynamic_cast<FailingGroupController*>(object)) {
            if (row.takesParams) {
                EXPECT_TRUE(g->seenParams);
            }
        }
    }
    // The drag view has no event of its own; the error window only "copy-to-clipboard".
    EXPECT_FALSE(qor::classRegistry().find(CString("ui:window-drag"))->descriptor->eventHandlers.find(
        CString("copy-to-clipboard")));
}

// Controllers start with no bridges and group 0; the info list, date and switch have empty
// defaults before initChilds runs.
TEST_F(ControlsSmall, FreshObjectsAreEmpty) {
    auto* controller = make<qor::CParamGroupController>(ui, "ui:param-group-controller", "controller", {});
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->bridges.isEmpty());
    EXPECT_EQ(controller->currentGroup, 0);
    // Leaving the tree deletes the references once; destruction then finds none.
    qor::CObject::destroyObject(controller);

    // These are built on the stack, outside any tree, so only the constructor defaults are
    // visible.
    qor::CPluginInfoList list;
    EXPECT_TRUE(list.entries.isEmpty());
    EXPECT_EQ(list.currentIndex, 0);
    qor::CLastCheckDate date;
    EXPECT_TRUE(date.dateText.isEmpty());
    EXPECT_TRUE(date.titleTemplate.isEmpty());
    qor::CButtonAB ab;
    EXPECT_TRUE(ab.isStateA);
    EXPECT_EQ(ab.labelsView, nullptr);
    EXPECT_EQ(ab.labelA, nullptr);
}

// ---------------------------------------------------------------------------------------------------
// A/B switch.

TEST_F(ControlsSmall, ABSwitchShowsAAtFirstAndFollowsTheParameterByThreshold) {
    // Initial state is A. The label of the current state is wrapped in "[B]…[/B]", and the copy
    // button shows the same state as the switch.
    qor::CButtonAB* ab = abSwitch();
    ASSERT_NE(ab, nullptr);
    auto* copy = find<qor::CButton>("panel.copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(shown(ab), "a");
    EXPECT_EQ(shown(copy), "a");
    EXPECT_EQ(attr(ab->labelA, "title"), "[B]A[/B]");
    EXPECT_EQ(attr(ab->labelB, "title"), "B");
    // The A/B state parameter is the one the "ui-param-ab-state" child declared.
    qor::CUIParam* p = ab->declaredUIParam(ab->abStateParamIndex);
    ASSERT_NE(p, nullptr);
    struct Row {
        double value;
        const char* state;
    };
    // By the rows, 1.0, 0.5 and -0.6 show B, while 0.4 and 0.0 show A. Each value is applied
    // through setParam, and both views follow it.
    for (const Row& row : {Row{1.0, "b"}, Row{0.4, "a"}, Row{0.5, "b"}, Row{0.0, "a"}, Row{-0.6, "b"}}) {
        setParam(p, row.value);
        EXPECT_EQ(shown(ab), row.state) << row.value;
        EXPECT_EQ(shown(copy), row.state) << row.value;
        EXPECT_EQ(attr(ab->labelB, "title"), std::string(row.state) == "b" ? "[B]B[/B]" : "B") << row.value;
    }
    EXPECT_EQ(exchanges(), 0); // the parameter shows the state; the exchange is not asked for
}

// A press sinks the labels ("LT1") and the release raises them again ("BR1"). A release flips the
// state, writes 1.0 for B or 0.0 for A, and asks for one exchange. A second release flips back, so
// the count reaches 2.
TEST_F(ControlsSmall, ABReleaseFlipsWritesTheStateAndAsksForTheExchange) {
    qor::CButtonAB* ab = abSwitch();
    auto* copy = find<qor::CButton>("panel.copy");
    qor::CUIParam* p = ab->declaredUIParam(ab->abStateParamIndex);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(send(ab, "mouse-press"), "");
    EXPECT_EQ(attr(ab->labelsView, "inner-border"), "LT1");
    ASSERT_EQ(send(ab, "mouse-release"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(ab->labelsView, "inner-border"), "BR1");
    EXPECT_EQ(exchanges(), 1);
    EXPECT_EQ(p->getValue(0, -1).v[0], 1.0);
    EXPECT_EQ(shown(ab), "b");
    EXPECT_EQ(shown(copy), "b");
    EXPECT_EQ(attr(ab->labelA, "title"), "A");
    EXPECT_EQ(attr(ab->labelB, "title"), "[B]B[/B]");
    ASSERT_EQ(send(ab, "mouse-release"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(exchanges(), 2);
    EXPECT_EQ(p->getValue(0, -1).v[0], 0.0);
    EXPECT_EQ(shown(ab), "a");

    // The same state again: nothing written or asked, the look applied again.
    ASSERT_EQ(errorText(ab->unsetState(CString("b-state"), true)), "");
    ASSERT_EQ(errorText(ab->setBState(true, true)), "");
    EXPECT_EQ(exchanges(), 2);

    // A cancel (release over another view) and the right button do not flip.
    ASSERT_EQ(send(ab, "mouse-press"), "");
    // Leaving the switch while pressed already restores the raised border; neither the cancel nor
    // the right-button release that follow flips the state.
    ASSERT_EQ(send(ab, "mouse-exit"), "");
    EXPECT_EQ(attr(ab->labelsView, "inner-border"), "BR1");
    ASSERT_EQ(send(ab, "mouse-cancel"), "");
    ASSERT_EQ(send(ab, "mouse-release-r"), "");
    EXPECT_EQ(exchanges(), 2);
    EXPECT_TRUE(ab->isStateA);
}

// With a plug-in control that refuses the exchange, the release error carries "exchange refused"
// and the CButtonAB location. The flip is still shown on the switch, on the copy button and on the
// B label, and the press ends: no mouse-down, no "pushed", and the border is raised.
TEST_F(ControlsSmall, ARefusedExchangeStillShowsTheStateAndEndsThePress) {
    qor::CObject::destroyObject(plugin);
    plugin = pluginControl("test:refusing-plugin-control");
    ASSERT_NE(plugin, nullptr);
    take();
    qor::CButtonAB* ab = abSwitch();
    auto* copy = find<qor::CButton>("panel.copy");
    ASSERT_EQ(send(ab, "mouse-press"), "");
    const std::string error = send(ab, "mouse-release");
    EXPECT_NE(error.find("exchange refused"), std::string::npos);
    EXPECT_NE(error.find("UI/Controls/CButtonAB"), std::string::npos) << error;
    EXPECT_EQ(exchanges(), 1);
    EXPECT_FALSE(ab->isStateA);
    EXPECT_EQ(shown(ab), "b");
    EXPECT_EQ(shown(copy), "b");
    EXPECT_EQ(attr(ab->labelB, "title"), "[B]B[/B]");
    EXPECT_FALSE(ab->isMouseDown);
    EXPECT_FALSE(ab->isStateActive(CString("pushed")));
    EXPECT_EQ(attr(ab->labelsView, "inner-border"), "BR1");
}

// Built without copy button or parameter, the switch is enabled and still flips and asks once. A
// copy button added afterwards under the same panel picks up the current B state.
TEST_F(ControlsSmall, ACopyButtonMadeLaterTakesTheStateAndAMissingParameterIsNoError) {
    qor::CButtonAB* ab = abSwitch(false, false);
    ASSERT_NE(ab, nullptr);
    EXPECT_FALSE(ab->isDisabled);
    ASSERT_EQ(send(ab, "mouse-release"), "");
    EXPECT_EQ(exchanges(), 1);
    EXPECT_EQ(shown(ab), "b");
    ASSERT_EQ(build(find<qor::CObject>("panel"), {Entry("ui:button-base", "copy")}), "");
    auto* copy = find<qor::CButton>("panel.copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(shown(copy), "b");
}

// Starting fails in two ways: without 'ui.plugin-control', and with "labels" present but without
// its "a" child.
TEST_F(ControlsSmall, ABWithoutThePluginControlOrItsLabelsFailsToStart) {
    qor::CObject::destroyObject(plugin);
    std::string error;
    panel({Entry("ui:button-ab", "ab")}, "one", &error);
    EXPECT_NE(error.find("Unable to find object 'ui.plugin-control'"), std::string::npos) << error;
    plugin = pluginControl();
    panel({Entry("ui:button-ab", "ab").child(Entry("ui:view", "labels"))}, "two", &error);
    EXPECT_NE(error.find("Unable to find object '.labels.a'"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------------
// Undo history.

namespace {

// The list and the three buttons CHistory looks up. Leaving out "button-select" fails with "Unable
// to find object '.button-select'".
Entry historyEntry(const char* type = "ui:history") {
    return Entry(type, "history")
        .attr("interface-client", "ui.interface-client")
        .child(Entry("ui:value-list-manual", "history-list"))
        .child(Entry("ui:button-base", "button-undo"))
        .child(Entry("ui:button-base", "button-select"))
        .child(Entry("ui:button-base", "button-redo"));
}

} // namespace

// The parameter sits on the switch bridge, so each change adds an entry to the client's history,
// which the list mirrors. Two changes give 3 items: the start plus two steps. The select button's
// "selected-item" holds the mirrored position, 2.
TEST_F(ControlsSmall, HistoryMirrorsTheClientAndEnablesUndoAndRedo) {
    panel({historyEntry()});
    CUIParam* p = uiParam(owner("holder"), "p", {{"bridge", "ui.switch-bridge"}});
    qor::sys::pumpMessages();
    auto* h = find<qor::CHistory>("panel.history");
    ASSERT_NE(h, nullptr);
    auto* undo = find<qor::CButton>("panel.history.button-undo");
    auto* redo = find<qor::CButton>("panel.history.button-redo");
    auto* select = find<qor::CButton>("panel.history.button-select");
    // Only the start: both disabled.
    EXPECT_EQ(strings(h->historyList->items), history());
    EXPECT_TRUE(undo->isDisabled);
    EXPECT_TRUE(redo->isDisabled);

    ASSERT_NE(p, nullptr);
    for (double v : {0.25, 0.5}) {
        CUIParamValue value;
        value.v[0] = v;
        p->beginChange(false, -1, nullptr);
        p->setValue(0, value, -1);
        p->endChange();
        qor::sys::pumpMessages();
    }
    ASSERT_EQ(h->historyList->items.count(), 3);
    EXPECT_EQ(strings(h->historyList->titles), strings(h->historyList->items));
    EXPECT_EQ(attr(select, "selected-item"), "2");
    EXPECT_FALSE(undo->isDisabled);
    EXPECT_TRUE(redo->isDisabled);

    // Undo asks for position 1: one request with a 4-byte position after its name.
    take();
    ASSERT_EQ(send(h, "undo-clicked", {}, false), "");
    std::vector<Request> sent = take({"set-undo-history-pos"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints(1), std::vector<int32_t>{1});
    // "set-undo-history-pos" has 20 characters, so the request is 4 + 20 + 4 = 28 bytes.
    EXPECT_EQ(sent[0].bytes.size(), 4 + std::string("set-undo-history-pos").size() + 4);
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(select, "selected-item"), "1");
    EXPECT_FALSE(undo->isDisabled);
    EXPECT_FALSE(redo->isDisabled);

    // The popup moves in one request whatever the distance; without "index" back to the start.
    take();
    // "index" 2 moves straight to position 2. A map without "index" goes to 0. Undo is then
    // disabled at the start, while redo stays enabled.
    ASSERT_EQ(send(h, "popup-result", {{"index", 2}}), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(select, "selected-item"), "2");
    ASSERT_EQ(send(h, "popup-result", {{"other", 7}}), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(select, "selected-item"), "0");
    EXPECT_TRUE(undo->isDisabled);
    EXPECT_FALSE(redo->isDisabled);
    ASSERT_EQ(send(h, "redo-clicked", {}, false), "");
    sent = take({"set-undo-history-pos"});
    // The three requests are those of the two popups and of redo. Redo asks for 1, one past the
    // mirrored 0.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].ints(1), std::vector<int32_t>{2});
    EXPECT_EQ(sent[1].ints(1), std::vector<int32_t>{0});
    EXPECT_EQ(sent[2].ints(1), std::vector<int32_t>{1}); // redo from the mirrored position 0

    // No position mirrored: both disabled.
    ASSERT_EQ(errorText(select->setAttrInt(CString("selected-item"), -1, true)), "");
    ASSERT_EQ(errorText(h->updateButtons()), "");
    EXPECT_TRUE(undo->isDisabled);
    EXPECT_TRUE(redo->isDisabled);
}

// Only "button-redo" is given. The error names the first missing child, and the location names
// CHistory.
TEST_F(ControlsSmall, HistoryNeedsItsChildren) {
    Entry incomplete("ui:history", "history");
    incomplete.child(Entry("ui:button-base", "button-redo"));
    std::string error;
    panel({incomplete}, "panel", &error);
    EXPECT_NE(error.find("Unable to find object '.button-select'"), std::string::npos) << error;
    EXPECT_NE(error.find("UI/Controls/CHistory"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------------------------------
// Channel-group controller.

TEST_F(ControlsSmall, GroupCopyAndResetAreNamedUndoSteps) {
    // The plug-in reports four groups, so the valid targets are 1 to 4, and the controller starts
    // on group 0, shown as "Group 1".
    client->groupCount = 4;
    auto* sel = make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", "sel",
                                              {{"interface-client", "ui.interface-client"}});
    ASSERT_NE(sel, nullptr);
    make<qor::CObject>(ui, "core:object", "items", {});
    build(ui, {Entry("ui:param-group-controller", "eq")
                   .attr("interface-client", "ui.interface-client")
                   .attr("group-selector", "ui.sel")
                   .child(Entry("core:object", "item").attr("bridge", "ui.gains-bridge"))
                   .child(Entry("core:object", "item").attr("bridge", "ui.missing-bridge")),
               Entry("ui:param-group-controller", "style")
                   .attr("interface-client", "ui.interface-client")
                   .attr("group-selector", "ui.sel")
                   .attr("title", "UI style")
                   .child(Entry("core:object", "item").attr("object", "ui.eq"))
                   .child(Entry("core:object", "item").attr("object", "ui.items"))});
    auto* eq = find<qor::CParamGroupController>("eq");
    auto* style = find<qor::CParamGroupController>("style");
    ASSERT_NE(eq, nullptr);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(eq->bridges.count(), 2);
    // "style" takes eq's two bridges through its "object" item. The plain "items" object adds
    // none.
    EXPECT_EQ(style->bridges.count(), 2); // the other controller's, in its order; a plain object adds none
    EXPECT_EQ(eq->currentGroup, 0);

    struct Row {
        const char* text;
        bool copies;
        std::string name;
    };
    // Each copying row targets group 3, given as "Label;n", as a bare number or as hex. Traced:
    // "Left;3" gives target 3 and a change on row 2, named "Group 1 to 3 copy" from current group
    // 0. Empty or unreadable text, 0, the current group 1, 5 (beyond four) and -2 copy nothing and
    // leave the history unchanged.
    const Row rows[] = {
        {"Left;3", true, "Group 1 to 3 copy"},
        {"3", true, "Group 1 to 3 copy"},
        {"0x3", true, "Group 1 to 3 copy"},
        {"Left;", false, ""},
        {"Left;abc", false, ""},
        {"0", false, ""},
        {"Left;1", false, ""}, // the current group
        {"Left;5", false, ""}, // beyond the plug-in's four groups
        {"Left;-2", false, ""},
    };
    for (const Row& row : rows) {
        take();
        const std::vector<std::string> before = history();
        qor::CAttrMap map;
        map.findOrInsertText("text").setString(CString(row.text));
        ASSERT_EQ(errorText(eq->runEvent(CString("copy-group"), &map)), "");
        qor::sys::pumpMessages();
        const std::vector<Request> changes = take({"change-param"});
        if (!row.copies) {
            EXPECT_TRUE(changes.empty()) << row.text;
            EXPECT_EQ(history(), before) << row.text;
            continue;
        }
        ASSERT_EQ(changes.size(), 1u) << row.text;
        EXPECT_EQ(changes[0].change().row, 2) << row.text;
        ASSERT_EQ(history().size(), before.size() + 1) << row.text;
        EXPECT_EQ(history().back(), row.name);
    }
    // A controller with a title names its step with that title in parentheses.
    qor::CAttrMap titled;
    titled.findOrInsertText("text").setString(CString("x;2"));
    ASSERT_EQ(errorText(style->runEvent(CString("copy-group"), &titled)), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(history().back(), "Group 1 to 2 copy (UI style)");

    // "group-change": only groups of the plug-in; an unreadable index is group 0.
    for (const auto& [index, group] : std::vector<std::pair<const char*, int>>{
             {"1", 1}, {"7", 1}, {"-1", 1}, {"3", 3}, {"abc", 0}}) {
        // Traced from the rows: "1" selects group 1; "7" and "-1" are outside the four groups and
        // leave it on 1; "3" moves to 3; "abc" reads as 0.
        qor::CAttrMap change;
        change.findOrInsertText("index").setString(CString(index));
        ASSERT_EQ(errorText(eq->runEvent(CString("group-change"), &change)), "");
        EXPECT_EQ(eq->currentGroup, group) << index;
    }
    // Setting the selector's group carries through to the controller's current group.
    ASSERT_EQ(errorText(sel->setGroup(1)), "");
    EXPECT_EQ(eq->currentGroup, 1);
    // Group 1 is named "Group 2" in the step. The titled controller names its reset "UI style (2)
    // reset". The two resets give two "reset-param" requests.
    ASSERT_EQ(send(eq, "reset-group", {}, false), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(history().back(), "Group 2 reset");
    ASSERT_EQ(send(style, "reset-group", {}, false), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(history().back(), "UI style (2) reset");
    EXPECT_EQ(take({"reset-param"}).size(), 2u);
}

// Three groups, so "G;2" is a valid target. With no bridges, each operation still creates and
// submits an undo step, but an empty step adds no history entry.
TEST_F(ControlsSmall, AControllerWithoutBridgesStillMakesItsSteps) {
    client->groupCount = 3;
    auto* sel = make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", "sel",
                                              {{"interface-client", "ui.interface-client"}});
    ASSERT_NE(sel, nullptr);
    auto* empty = make<qor::CParamGroupController>(
        ui, "ui:param-group-controller", "empty", {{"interface-client", "ui.interface-client"}, {"group-selector", "ui.sel"}});
    const size_t before = history().size();
    qor::CAttrMap map;
    map.findOrInsertText("text").setString(CString("G;2"));
    ASSERT_EQ(errorText(empty->runEvent(CString("copy-group"), &map)), "");
    ASSERT_EQ(send(empty, "reset-group", {}, false), "");
    qor::sys::pumpMessages();
    // The steps are made and submitted; empty, they leave the history as it was.
    EXPECT_EQ(takeNames(), (std::vector<std::string>{"create-undo-data", "submit-undo-data", "create-undo-data",
                                                      "submit-undo-data"}));
    EXPECT_EQ(history().size(), before);
    qor::CObject::destroyObject(empty);
}

// ---------------------------------------------------------------------------------------------------
// Group label.

TEST_F(ControlsSmall, GroupLabelTexts) {
    // The label reads its channels from the value list at ".labels". Until that list exists, the
    // title is "No active channels".
    Entry label("ui:group-label", "label");
    label.attr("font-name", "ui.fonts").attr("audio-routing-labels", ".labels");
    label.child(Entry("ui:picture", "auto-scroll-arrow-left")).child(Entry("ui:picture", "auto-scroll-arrow-right"));
    panel({label});
    auto* g = find<qor::CGroupLabel>("panel.label");
    ASSERT_NE(g, nullptr);
    // No list: nothing to list.
    EXPECT_EQ(attr(g, "title"), "No active channels");
    qor::CValueList* list = valueList(g, "labels", {}, {{"separator-char", ";"}});
    ASSERT_NE(list, nullptr);
    struct Row {
        std::vector<const char*> items;
        const char* title;
    };
    // Each item is "title;value", and the title is the part before ';'. The titles are joined with
    // ", ". One empty title counts as no channels, but two empty ones give ", ". Markup and braces
    // are kept as they stand.
    const Row rows[] = {
        {{}, "No active channels"},
        {{"Left;1"}, "Left"},
        {{"Left;1", "Right;2", "Centre;3"}, "Left, Right, Centre"},
        {{";1"}, "No active channels"},
        {{";1", ";2"}, ", "},
        {{"In 1[SUP]st[/SUP];1"}, "In 1[SUP]st[/SUP]"},
        {{"{/ui palette};1", "My {name};2"}, "{/ui palette}, My {name}"},
    };
    for (const Row& row : rows) {
        // Children are removed from the end, so the indices of those still to be removed stay
        // valid.
        while (!list->children.isEmpty())
            qor::CObject::destroyObject(list->children[list->children.count() - 1]);
        int n = 0;
        for (const char* t : row.items)
            make<qor::CObject>(list, "ui:textview-p", ("p" + std::to_string(n++)).c_str(), {})
                ->setAttributePlain(CString("content"), CString(t), true);
        // "update-values" makes the list send its change, and the label's title follows.
        ASSERT_EQ(errorText(list->runEvent(CString("update-values"))), "");
        EXPECT_EQ(attr(g, "title"), row.title);
    }
    // Every "values-changed" sets the title again.
    ASSERT_EQ(errorText(g->setAttributePlain(CString("title"), CString("stale"), true)), "");
    ASSERT_EQ(errorText(list->notify(CString("values-changed"), false)), "");
    EXPECT_EQ(attr(g, "title"), "{/ui palette}, My {name}");
}

// ---------------------------------------------------------------------------------------------------
// Update-check date.

TEST_F(ControlsSmall, TheDateIsStoredAndShownInEnglish) {
    // "%date%" in the title is replaced by the date. The opener child is asked to open after each
    // check.
    Entry date("ui:last-check-date", "date");
    date.attr("font-name", "ui.fonts").attr("title", "(last checked on %date%)");
    date.child(Entry("test:url-opener", "url-opener").attr("url", "https://example.com/check"));
    panel({date});
    auto* d = find<qor::CLastCheckDate>("panel.date");
    ASSERT_NE(d, nullptr);
    // Nothing stored: nothing shown.
    EXPECT_EQ(attr(d, "title"), "");

    // This is the form timeText produces. "check" turns it into "Jan 2, 2013", stores it and fills
    // the title.
    fakeClock = CString("Wed Jan  2 10:11:12 2013\n");
    ASSERT_EQ(send(d, "check", {}, false), "");
    EXPECT_EQ(attr(d, "title"), "(last checked on Jan 2, 2013)");
    // 0x0B is the 11 characters of "Jan 2, 2013", written as a 4-byte length before the text.
    EXPECT_EQ(stored("last-check-date"), std::string("\x0B\x00\x00\x00", 4) + "Jan 2, 2013");
    EXPECT_EQ(stored("last-check-date").size(), 15u);
    qor::sys::pumpMessages();
    EXPECT_EQ(find<RecordingOpener>("panel.date.url-opener")->opened, 1);

    // The day is written without padding, whether the clock pads with a blank or a zero.
    for (const char* clock : {"Tue Mar  5 01:02:03 2013\n", "Tue Mar 05 01:02:03 2013\n"}) {
        fakeClock = CString(clock);
        ASSERT_EQ(send(d, "check", {}, false), "");
        EXPECT_EQ(attr(d, "title"), "(last checked on Mar 5, 2013)") << clock;
    }
    // A time text of another form changes nothing.
    fakeClock = CString("Tuesday");
    ASSERT_EQ(send(d, "check", {}, false), "");
    EXPECT_EQ(attr(d, "title"), "(last checked on Mar 5, 2013)");
}

// Every "%date%" takes the stored text exactly. A title without the placeholder stays as written.
// Nothing stored gives an empty title, even when the template has text.
TEST_F(ControlsSmall, AStoredDateFillsEveryPlaceholderAsItStands) {
    struct Row {
        const char* stored;
        const char* title;
        const char* shown;
    };
    const Row rows[] = {
        {"Jan 2, 2013", "(last checked on %date%)", "(last checked on Jan 2, 2013)"},
        {"Jan 2, 2013", "%date% and %date%", "Jan 2, 2013 and Jan 2, 2013"},
        {"Jan 2, 2013", "never", "never"},
        {"{/ui palette}", "on %date%", "on {/ui palette}"},
        {"", "(last checked on %date%)", ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        store("last-check-date", row.stored);
        const std::string name = "d" + std::to_string(n++);
        Entry date("ui:last-check-date", name);
        date.attr("font-name", "ui.fonts").attr("title", row.title);
        // Each row gets its own panel name, so each date is found as "name.name".
        panel({date}, name.c_str());
        auto* d = find<qor::CLastCheckDate>(name + "." + name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(attr(d, "title"), row.shown) << row.title;
    }
    // Without an opener no check is made, and none is recorded.
    fakeClock = CString("Fri Nov 29 23:59:59 2024\n");
    // "d4" was built without an opener child. Its check changes neither the title nor the stored
    // date.
    auto* last = find<qor::CLastCheckDate>("d4.d4");
    const std::string before = stored("last-check-date");
    ASSERT_EQ(send(last, "check", {}, false), "");
    EXPECT_EQ(attr(last, "title"), "");
    EXPECT_EQ(stored("last-check-date"), before);
}

TEST_F(ControlsSmall, TheClockTextUsesEnglishNames) {
    // tm_year counts from 1900 and tm_mon from 0, so 113 and 2 are March 2013. tm_wday 2 gives
    // "Tue".
    std::tm time{};
    time.tm_year = 113;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_wday = 2;
    time.tm_hour = 9;
    time.tm_min = 7;
    time.tm_sec = 3;
    const CString text = qor::CLastCheckDate::timeText(time);
    EXPECT_EQ(text.toUtf8(), "Tue Mar  5 09:07:03 2013\n");
    EXPECT_EQ(qor::CLastCheckDate::dateOfTimeText(text).toUtf8(), "Mar 5, 2013");
}

// ---------------------------------------------------------------------------------------------------
// Product info list.

namespace {

// Each entry is an item "plugin-infolist-itemN" with a title, a text and an optional url, all
// under a "plugins" child. With withPlugins false, that child is left out entirely.
Entry infoList(std::vector<std::vector<const char*>> items, bool withPlugins = true) {
    Entry list("ui:plugin-infolist", "info");
    if (!withPlugins) return list;
    Entry plugins("core:object", "plugins");
    int n = 0;
    for (const auto& item : items) {
        Entry e("core:object", "plugin-infolist-item" + std::to_string(n++));
        e.attr("title", item[0]).attr("text", item[1]);
        if (item.size() > 2) e.attr("url", item[2]);
        plugins.child(e);
    }
    list.child(plugins);
    return list;
}

// The published title, text and url, joined with '|'. An entry without url leaves the last field
// empty.
std::string published(qor::CObject* o) {
    return o->getAttrString(CString("current-title")).toUtf8() + "|" + o->getAttrString(CString("current-text")).toUtf8() +
           "|" + o->getAttrString(CString("current-url")).toUtf8();
}

} // namespace

// The first entry is published at start. "sel-prev" from index 0 wraps to the last entry, and
// "sel-next" from the last wraps to the first. A single entry stays published whichever way it
// steps.
TEST_F(ControlsSmall, InfoListWrapsAtBothEnds) {
    panel({infoList({{"One", "first", "https://a"}, {"Two", "second"}, {"Three", "third", "https://c"}})});
    auto* list = find<qor::CPluginInfoList>("panel.info");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(published(list), "One|first|https://a");
    const std::vector<std::pair<const char*, const char*>> steps{
        {"sel-prev", "Three|third|https://c"}, {"sel-next", "One|first|https://a"}, {"sel-next", "Two|second|"},
        {"sel-next", "Three|third|https://c"}, {"sel-next", "One|first|https://a"}};
    for (const auto& [event, expected] : steps) {
        ASSERT_EQ(send(list, event, {}, false), "");
        EXPECT_EQ(published(list), expected) << event;
    }
    panel({infoList({{"Only", "one"}})}, "single");
    auto* single = find<qor::CPluginInfoList>("single.info");
    for (const char* event : {"sel-next", "sel-prev"}) {
        ASSERT_EQ(send(single, event, {}, false), "");
        EXPECT_EQ(published(single), "Only|one|") << event;
    }
}

// An empty "plugins" fails the load, and the error's locations pass through CPluginInfoList and
// then CObjectLoader. A list with no entries at all keeps index 0 and publishes only the empty
// fields. Without "plugins", the lookup of '.plugins' fails.
TEST_F(ControlsSmall, InfoListWithoutEntriesFailsAndNeverSteps) {
    std::string error;
    panel({infoList({})}, "empty", &error);
    EXPECT_NE(error.find("No plugins on the plugin info list."), std::string::npos) << error;
    EXPECT_NE(errorlocation::find(error, "No plugins on the plugin info list.\n"
                                         "Sources/UI/Controls/CPluginInfoList( # ) // ui.empty.info\n"
                                         "Sources/Core/CObjectLoader( # ) // ui.empty.info\n"),
              std::string::npos)
        << error;
    // A list left without entries steps nowhere and touches no entry.
    qor::CPluginInfoList list;
    EXPECT_EQ(errorText(list.onSelNext()), "");
    EXPECT_EQ(errorText(list.onSelPrev()), "");
    EXPECT_EQ(list.currentIndex, 0);
    EXPECT_EQ(published(&list), "||");
    panel({infoList({}, false)}, "none", &error);
    EXPECT_NE(error.find("Unable to find object '.plugins'"), std::string::npos) << error;
}

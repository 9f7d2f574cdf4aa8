// The button: its handler table and the location its handlers' errors gain, a fresh button, the
// mouse sequences (press, leave, return, release, cancel) with their states and shadow, the right
// button, the item list's toggle, popup and stepping, the activity parameter (one undo step per
// switch, nothing written back, an inactive bound parameter disables), "is-inverse", the shared
// attribute toggle, the popup toggle and the picture mode.
#include "ControlsButtonSupport.h"
#include "ErrorLocationSupport.h"

using namespace ctltest;
using qor::CButton;

namespace {

// Fails its shared-attribute toggle and its title handler (reached through the class's thunks).
class FailingButton : public CButton {
public:
    // Returns an error at once, so a "shared-attr-toggle" event sent to this button fails with
    // this text. The test then checks that the error's trace names the registering table entry in
    // CButton.cpp rather than this override.
    qor::CError* onSharedAttrToggle() override { return standInError("toggle failed"); }
    qor::CError* attrTitle(qor::CAttrValue*) override { return standInError("title failed"); }
    // Records whether the press handler got a parameter map. This shows that the thunk for an
    // event taking parameters passes on the map it was sent.
    qor::CError* onPopupToggleCheckPress(qor::CAttrMap* params) override {
        seenParams = params != nullptr;
        return standInError("press failed");
    }
    // Starts false, and only the press override sets it, so it stays false if the event never
    // reaches the override.
    bool seenParams = false;
};

// Overrides the one event the A/B switch adds to the button's table. Its thunk is registered in
// CButtonAB.cpp, so its error location is checked against that file.
class FailingButtonAB : public qor::CButtonAB {
public:
    qor::CError* onCopyButtonReady() override { return standInError("ready failed"); }
};

// Creator table for the two failing classes, registered in SetUp so panels can build them by their
// "test:" tags. The array is static because the registry is given a pointer to it, and it ends
// with QOR_CREATOR_END.
const qor::CCreatorEntry* failingButtonCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:failing-button", FailingButton),
        QOR_CREATOR("test:failing-button-ab", FailingButtonAB),
        QOR_CREATOR_END,
    };
    return table;
}

// Fixture on top of the controls tree. Each test builds buttons inside one panel, drives them with
// events or attributes, and reads what reaches the sink.
class ControlsButton : public ControlsTree {
protected:
    void SetUp() override {
        ControlsTree::SetUp();
        // Registers the failing classes before every test; an empty error text means the registry
        // took the whole table.
        ASSERT_EQ(errorText(qor::buildClassRegistry(failingButtonCreators())), "");
    }
    // A button "ui.panel.<name>" with the attributes and children.
    CButton* button(std::vector<std::pair<std::string, std::string>> attrs, std::vector<Entry> children = {},
                    const char* name = "b") {
        // The tag is always "ui:button-base" and only the name varies, so a test that builds
        // several buttons passes a distinct name for each.
        Entry e("ui:button-base", name);
        for (const auto& [k, v] : attrs)
            e.attr(k, v);
        for (const Entry& c : children)
            e.child(c);
        // The first button of a test creates the panel; later buttons are built into the existing
        // panel, so all of one test's buttons sit side by side.
        if (qor::CObject* existing = find<qor::CObject>("panel")) {
            EXPECT_EQ(build(existing, {e}), "");
        } else {
            panel({e});
        }
        // Null when the build did not produce the button, which callers check with ASSERT_NE
        // before use.
        return find<CButton>(std::string("panel.") + name);
    }
    // The run-time template of the wrapper a value list gets as a button's item list.
    void declareItemListTemplate() {
        // Declares a template whose tag and template name are both "ui:dynlist-value-list", with
        // one entry of empty name. Buttons whose "dynlist-value-list-tag" names it create their
        // wrapper child from it.
        declareTemplates(ui, {objtest::templateEntry("ui:dynlist-value-list", "ui:dynlist-value-list",
                                                     objtest::Entry("ui:dynlist-value-list", ""))});
    }
    // Replaces the value list's items by the texts (taken as they stand).
    void fill(qor::CValueList* list, const std::vector<std::string>& texts) {
        // Destroys the last child each pass, so the count shrinks and the index stays in range. An
        // empty texts vector leaves the list with no items.
        while (!list->children.isEmpty())
            qor::CObject::destroyObject(list->children[list->children.count() - 1]);
        int n = 0;
        for (const std::string& t : texts) {
            // Children are named p0, p1, … in order, so item index i holds the i-th text of the
            // row.
            auto* p = make<qor::CObject>(list, "ui:textview-p", ("p" + std::to_string(n++)).c_str(), {});
            ASSERT_EQ(errorText(p->setAttributePlain(CString("content"), CString(t.c_str()), false)), "");
        }
        // After the children change, the list is told to re-read them; the caller then checks the
        // button's item count against the new texts.
        ASSERT_EQ(errorText(list->runEvent(CString("update-values"))), "");
    }
    // The "popup-result" events the sink received, as "index <i>" (and " combine" when asked to
    // combine changes).
    std::vector<std::string> results() {
        std::vector<std::string> out;
        for (const std::string& e : sinkEvents()) {
            // Skips every event that is not a "popup-result"; rfind at position 0 is a starts-with
            // test.
            if (e.rfind("popup-result(", 0) != 0) continue;
            const size_t at = e.find("index=i:");
            // Takes the text after "index=i:" up to the next ';' or ')'. For example,
            // "popup-result(index=i:2;combine-changes=i:1)" gives the line "index 2 combine".
            std::string line = "index " + e.substr(at + 8, e.find_first_of(";)", at) - at - 8);
            if (e.find("combine-changes=i:1") != std::string::npos) line += " combine";
            out.push_back(line);
        }
        return out;
    }
};

} // namespace

TEST_F(ControlsButton, HandlerTablesFlagsAndTheLocationAnErrorGains) {
    struct Row {
        const char* tag;
        const char* name;
        bool isEvent;
        bool takesParams;
    };
    // Each row names a class tag and a handler name. Attribute rows only need a handler to be
    // found; event rows must also match takesParams and have the matching function pointer set.
    const Row rows[] = {
        {"ui:button-base", "image-set-index", false, false},
        {"ui:button-base", "is-active", false, false},
        {"ui:button-base", "is-item-list-empty", false, false},
        {"ui:button-base", "is-temp-pushed", false, false},
        {"ui:button-base", "selected-item", false, false},
        {"ui:button-base", "title", false, false},
        {"ui:button-base", "ui-style-shadow-hidden", false, false},
        {"ui:button-base", "item-list-updated", true, false},
        {"ui:button-base", "popup-toggle-check-press", true, true},
        {"ui:button-base", "popup-toggle-check-release", true, false},
        {"ui:button-base", "shared-attr-toggle", true, false},
        // The view's names stay, and the A/B switch answers every button name.
        {"ui:button-base", "mouse-press", true, true},
        {"ui:button-ab", "title", false, false},
        {"ui:button-ab", "popup-toggle-check-press", true, true},
        {"ui:button-ab", "shared-attr-toggle", true, false},
        {"ui:button-ab", "copy-button-ready", true, false},
    };
    for (const Row& row : rows) {
        const qor::CClassRegistryEntry* entry = qor::classRegistry().find(CString(row.tag));
        ASSERT_NE(entry, nullptr) << row.tag;
        qor::CClassDescriptor* d = entry->descriptor;
        // Attribute handlers are looked up through findAttributeHandler, while events are read
        // straight from the descriptor's eventHandlers map.
        if (!row.isEvent) {
            EXPECT_NE(d->findAttributeHandler(CString(row.name)), nullptr) << row.tag << " " << row.name;
            continue;
        }
        auto it = d->eventHandlers.find(CString(row.name));
        ASSERT_TRUE(it) << row.tag << " " << row.name;
        EXPECT_EQ(it->value.takesParams, row.takesParams) << row.name;
        // Only the pointer for the declared kind is checked: paramHandler for events that take
        // parameters, handler otherwise.
        EXPECT_NE(row.takesParams ? (void*)it->value.paramHandler : (void*)it->value.handler, nullptr) << row.name;
    }
    // "copy-button-ready" belongs to the A/B switch alone, so the base button's table must not
    // list it.
    EXPECT_FALSE(qor::classRegistry().find(CString("ui:button-base"))->descriptor->eventHandlers.find(
        CString("copy-button-ready")));

    // A subclass's replacement is reached through the thunks, whose location is the class's.
    ASSERT_NE(pluginControl(), nullptr);
    // "f" is the failing button; "ab" is the failing A/B switch, holding a "labels" view with two
    // child views, "a" and "b".
    panel({Entry("test:failing-button", "f"),
           Entry("test:failing-button-ab", "ab").child(Entry("ui:view", "labels").child(Entry("ui:view", "a")).child(
               Entry("ui:view", "b")))});
    auto* failing = find<FailingButton>("panel.f");
    ASSERT_NE(failing, nullptr);
    // Each handler's error names its own entry of the table: the registering file and the entry's line.
    const std::string button = "Sources/UI/Controls/CButton.cpp";
    std::string error = send(failing, "shared-attr-toggle", {}, false);
    EXPECT_NE(error.find("toggle failed"), std::string::npos);
    // The error must hold the "Test/StandIn( 1 )" line followed at once by the location of the
    // table entry in CButton.cpp. That way the trace leads from the error to the line that
    // registered the handler.
    const std::string toggleAt = errorlocation::sourceLocation(button, "::onSharedAttrToggle, __LINE__>");
    EXPECT_NE(error.find("Test/StandIn( 1 )\n" + toggleAt + "\n"), std::string::npos) << error;
    error = errorText(failing->setAttribute(CString("title"), CString("x"), true));
    EXPECT_NE(error.find("title failed"), std::string::npos);
    const std::string titleAt = errorlocation::sourceLocation(button, "::attrTitle, __LINE__>");
    // The title and toggle handlers must name different lines, so each thunk is told apart by its
    // line, not only by its file.
    EXPECT_NE(titleAt, toggleAt);
    EXPECT_NE(error.find("Test/StandIn( 1 )\n" + titleAt + "\n"), std::string::npos) << error;
    // The press takes parameters, so a map with a=1 is sent, and the override must see it as
    // non-null.
    error = send(failing, "popup-toggle-check-press", {{"a", 1}});
    EXPECT_TRUE(failing->seenParams);
    const std::string pressAt = errorlocation::sourceLocation(button, "::onPopupToggleCheckPress, __LINE__>");
    EXPECT_NE(error.find("Test/StandIn( 1 )\n" + pressAt + "\n"), std::string::npos) << error;
    // A thunk of its own names its own line.
    error = send(find<qor::CObject>("panel.ab"), "copy-button-ready", {}, false);
    EXPECT_NE(error.find("ready failed"), std::string::npos);
    const std::string readyAt =
        errorlocation::sourceLocation("Sources/UI/Controls/CButtonAB.cpp", "->onCopyButtonReady()");
    EXPECT_NE(error.find("Test/StandIn( 1 )\n" + readyAt + "\n"), std::string::npos) << error;
}

TEST_F(ControlsButton, AFreshButtonIsIdle) {
    // Built with no attributes, so every flag and reference starts cleared and nothing is
    // disabled.
    CButton* b = button({});
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->isMouseDown);
    EXPECT_FALSE(b->isActive);
    EXPECT_FALSE(b->isTempPushed);
    EXPECT_FALSE(b->isPicture);
    EXPECT_EQ(b->imageSetIndex, 0);
    EXPECT_EQ(b->itemList.resolve(), nullptr);
    EXPECT_EQ(b->sharedAttribute.resolve(), nullptr);
    EXPECT_EQ(attr(b, "is-shadow-hidden"), ""); // set at the first change of look
    // The empty-list flag reads "0" even though the button has no item list at all.
    EXPECT_EQ(attr(b, "is-item-list-empty"), "0");
    EXPECT_FALSE(b->isDisabled);
}

TEST_F(ControlsButton, MouseSequencesGiveStateAndShadow) {
    // The expected isMouseDown, hover state, pushed state and "is-shadow-hidden" value after each
    // event.
    struct Step {
        const char* event;
        bool down, hover, pushed;
        int shadowHidden;
    };
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::string>> attrs;
        std::vector<Step> steps;
    };
    // Each row is a fresh button fed its events in order. A plain push button hides its shadow
    // exactly while pushed. An active push button keeps it hidden throughout. An active checkbox
    // shows it again on release, and a style without shadows keeps it hidden after release.
    const Row rows[] = {
        {"push button",
         {},
         {{"mouse-enter", false, true, false, 0},
          {"mouse-press", true, true, true, 1},
          {"mouse-exit", true, false, false, 0},
          {"mouse-enter", true, true, true, 1},
          {"mouse-release", false, true, false, 0},
          {"mouse-press", true, true, true, 1},
          {"mouse-cancel", false, true, false, 0},
          // Released outside: the press ends wherever the pointer is.
          {"mouse-press", true, true, true, 1},
          {"mouse-exit", true, false, false, 0},
          {"mouse-release", false, false, false, 0}}},
        {"active push button",
         {{"is-active", "true"}},
         {{"mouse-enter", false, true, false, 1}, {"mouse-press", true, true, true, 1}, {"mouse-release", false, true, false, 1}}},
        {"active checkbox",
         {{"is-active", "true"}, {"is-checkbox", "true"}},
         {{"mouse-press", true, false, true, 1}, {"mouse-release", false, false, false, 0}}},
        {"style without shadows",
         {{"ui-style-shadow-hidden", "true"}},
         {{"mouse-press", true, false, true, 1}, {"mouse-release", false, false, false, 1}}},
        {"right button not allowed",
         {},
         {{"mouse-press-r", false, false, false, 0}, {"mouse-release-r", false, false, false, 0}}},
        {"right button allowed",
         {{"is-right-click-allowed", "true"}},
         {{"mouse-press-r", true, false, true, 1},
          {"mouse-cancel-r", false, false, false, 0},
          {"mouse-press-r", true, false, true, 1},
          {"mouse-release", false, false, false, 0}}},
    };
    // Serial numbers give each row its own button name (b0, b1, …) in the shared panel.
    int serial = 0;
    for (const Row& row : rows) {
        const std::string name = "b" + std::to_string(serial++);
        // Both press events carry a "ping" command, so a command that runs shows up as a sink
        // event.
        CButton* b = button(row.attrs, {command("mouse-press", "ping"), command("mouse-press-r", "ping")}, name.c_str());
        ASSERT_NE(b, nullptr) << row.what;
        // Called once before the steps, so the count taken after them covers only this row's
        // events.
        sinkEvents();
        for (const Step& s : row.steps) {
            ASSERT_EQ(send(b, s.event), "") << row.what << " " << s.event;
            EXPECT_EQ(b->isMouseDown, s.down) << row.what << " " << s.event;
            EXPECT_EQ(b->isStateActive(CString("hover")), s.hover) << row.what << " " << s.event;
            EXPECT_EQ(b->isStateActive(CString("pushed")), s.pushed) << row.what << " " << s.event;
            EXPECT_EQ(b->getAttrInt(CString("is-shadow-hidden")), s.shadowHidden) << row.what << " " << s.event;
        }
        // The right button's commands run only when it is allowed.
        const size_t pings = sinkEvents().size();
        // With the right button refused, neither its press nor its release may reach the sink.
        if (std::string(row.what) == "right button not allowed") {
            EXPECT_EQ(pings, 0u);
        }
    }
}

TEST_F(ControlsButton, ADisabledButtonIgnoresEnterAndExit) {
    // The disabled flag comes from the attribute at build time and is checked before the enter
    // event is sent.
    CButton* b = button({{"is-disabled", "true"}});
    ASSERT_TRUE(b->isDisabled);
    ASSERT_EQ(send(b, "mouse-enter"), "");
    EXPECT_FALSE(b->isStateActive(CString("hover")));
}

TEST_F(ControlsButton, InverseActiveShowsTheOppositeAndTheSameValueChangesNothing) {
    // Two buttons side by side: "is-active" 1 sets the active state on the plain one and clears it
    // on the inverse one, while 0 sets it on the inverse one.
    CButton* plain = button({}, {}, "plain");
    CButton* inverse = button({{"is-inverse", "true"}}, {}, "inverse");
    EXPECT_FALSE(plain->isStateActive(CString("active")));
    ASSERT_EQ(errorText(plain->setAttribute(CString("is-active"), CString("1"), true)), "");
    ASSERT_EQ(errorText(inverse->setAttribute(CString("is-active"), CString("1"), true)), "");
    EXPECT_TRUE(plain->isStateActive(CString("active")));
    EXPECT_FALSE(inverse->isStateActive(CString("active")));
    ASSERT_EQ(errorText(inverse->setAttribute(CString("is-active"), CString("0"), true)), "");
    EXPECT_TRUE(inverse->isStateActive(CString("active")));
    // "is-active" at its value: no state change (a state set by hand stays).
    ASSERT_EQ(errorText(plain->unsetState(CString("active"), true)), "");
    ASSERT_EQ(errorText(plain->setAttribute(CString("is-active"), CString("1"), true)), "");
    EXPECT_FALSE(plain->isStateActive(CString("active")));
}

TEST_F(ControlsButton, TempPushedFollowsItsAttribute) {
    CButton* b = button({});
    // The attribute takes "true"/"false" text, and the temp-pushed state is set and cleared along
    // with it.
    ASSERT_EQ(errorText(b->setAttribute(CString("is-temp-pushed"), CString("true"), true)), "");
    EXPECT_TRUE(b->isStateActive(CString("temp-pushed")));
    ASSERT_EQ(errorText(b->setAttribute(CString("is-temp-pushed"), CString("false"), true)), "");
    EXPECT_FALSE(b->isStateActive(CString("temp-pushed")));
}

TEST_F(ControlsButton, ItemListToggleAndStepTable) {
    // The item list is a value list, as the editor's are; no list of the editor mixes items with and
    // without sub-lists, so a fixed list serves the rows that have some.
    declareItemListTemplate();
    // "values" serves the rows without sub-lists; "list" is a fixed list whose subLists set marks
    // which indices have sub-lists.
    qor::CValueList* values = valueList(ui, "values", {});
    auto* list = make<FixedList>(ui, "test:fixed-list", "list", {});
    ASSERT_NE(list, nullptr);
    struct Row {
        const char* what;
        std::vector<std::string> titles;
        std::set<int32_t> subLists;
        int selected;
        const char* event; // "release", "press", "x1", "x2", "wheel+", "wheel-", "wheel0"
        std::vector<std::string> results;
        bool popupToggled;
    };
    // A release toggles between two items (0 to 1, 1 back to 0, a selection past the end to 0) and
    // does nothing with three items. A press opens the popup only with three or more. Side buttons
    // and the wheel step with combine-changes and skip [N/A] items and sub-lists: from 0 in "step
    // skips", index 1 is N/A and 2 has a sub-list, so 3 is raised.
    const Row rows[] = {
        {"two items toggle", {"a", "b"}, {}, 0, "release", {"index 1"}, false},
        {"two items wrap", {"a", "b"}, {}, 1, "release", {"index 0"}, false},
        {"selection beyond the list", {"a", "b"}, {}, 5, "release", {"index 0"}, false},
        {"one item raises itself", {"a"}, {}, 0, "release", {"index 0"}, false},
        {"next not available", {"a", "[N/A]b"}, {}, 0, "release", {}, false},
        {"two items no popup", {"a", "b"}, {}, 0, "press", {}, false},
        {"three items popup", {"a", "b", "c"}, {}, 0, "press", {}, true},
        {"three items no toggle", {"a", "b", "c"}, {}, 0, "release", {}, false},
        {"step on", {"a", "b", "c"}, {}, 0, "x1", {"index 1 combine"}, false},
        {"step back wraps", {"a", "b", "c"}, {}, 0, "x2", {"index 2 combine"}, false},
        {"step skips n/a and sub-lists", {"a", "[N/A]b", "c", "d"}, {2}, 0, "x1", {"index 3 combine"}, false},
        {"step on wraps", {"a", "b", "c"}, {}, 2, "x1", {"index 0 combine"}, false},
        {"wheel up steps on", {"a", "b", "c"}, {}, 1, "wheel+", {"index 2 combine"}, false},
        {"wheel down steps back", {"a", "b", "c"}, {}, 1, "wheel-", {"index 0 combine"}, false},
        {"wheel 0 steps back", {"a", "b", "c"}, {}, 1, "wheel0", {"index 0 combine"}, false},
        {"only the current is a candidate", {"a", "[N/A]b", "[N/A]c"}, {}, 0, "x1", {}, false},
        {"every item skipped", {"[N/A]a", "[N/A]b"}, {}, 0, "x2", {}, false},
        {"empty list", {}, {}, 0, "x1", {}, false},
    };
    // onValues wraps the value list through the template, while onFixed points straight at the
    // fixed list. Both allow side buttons and send their results to the sink.
    CButton* onValues = button({{"item-list", "ui.values"},
                                {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                                {"is-x-button-allowed", "true"},
                                {"popup-result-target", "ui.sink"}});
    CButton* onFixed = button({{"item-list", "ui.list"}, {"is-x-button-allowed", "true"}, {"popup-result-target", "ui.sink"}},
                              {}, "on-fixed");
    ASSERT_NE(onValues, nullptr);
    ASSERT_NE(onFixed, nullptr);
    ASSERT_NE(onValues->findChild(CString("dynlist-value-list")), nullptr);
    for (const Row& row : rows) {
        // Rows with sub-lists run on the fixed-list button and all others on the value-list
        // button; the chosen list is refilled for every row.
        CButton* b = row.subLists.empty() ? onValues : onFixed;
        if (row.subLists.empty()) {
            fill(values, row.titles);
        } else {
            list->subLists = row.subLists;
            list->set(row.titles);
        }
        ASSERT_EQ(b->itemCount(), int32_t(row.titles.size())) << row.what;
        // The selection is set before each event; with 5 and only two items, the release still
        // raises index 0.
        ASSERT_EQ(errorText(b->setAttrInt(CString("selected-item"), row.selected, true)), "");
        // An open popup is what a toggle closes: it shows whether the press toggled the popup.
        b->popupWindowName = CString("ui.sink");
        // Clears earlier events so that the closed flag and the results look only at this row's
        // event.
        sinkEvents();
        const std::string e = row.event;
        std::string error;
        if (e == "release") error = send(b, "popup-toggle-check-release", {}, false);
        if (e == "press") error = send(b, "popup-toggle-check-press", {});
        // xbutton 1 steps on and 2 steps back; for example, from 0 of three items, x2 raises index
        // 2.
        if (e == "x1" || e == "x2") error = send(b, "mouse-xbutton-release", {{"xbutton", e == "x1" ? 1 : 2}});
        // A delta of 0.5 steps on, -0.5 steps back, and 0 also steps back: from index 1 of three,
        // "wheel0" raises index 0.
        if (e.rfind("wheel", 0) == 0)
            error = send(b, "mouse-wheel", {{"delta", e == "wheel+" ? 0.5 : e == "wheel-" ? -0.5 : 0.0}});
        ASSERT_EQ(error, "") << row.what;
        // The sink's events are read directly here, before results() reads them again through
        // sinkEvents().
        const std::vector<std::string> events = sink->events;
        bool closed = false;
        for (const std::string& ev : events)
            closed = closed || ev == "close-window";
        EXPECT_EQ(closed, row.popupToggled) << row.what;
        EXPECT_EQ(results(), row.results) << row.what;
        // Cleared so the next row's event does not find this row's popup name still set.
        b->popupWindowName = CString();
    }
    // Side buttons step only where allowed.
    CButton* fixed = button({{"item-list", "ui.values"},
                             {"dynlist-value-list-tag", "ui:dynlist-value-list"},
                             {"popup-result-target", "ui.sink"}},
                            {}, "fixed");
    fill(values, {"a", "b", "c"});
    sinkEvents();
    // Without "is-x-button-allowed", a side-button release gives no result, even with three items
    // and a target set.
    ASSERT_EQ(send(fixed, "mouse-xbutton-release", {{"xbutton", 1}}), "");
    EXPECT_TRUE(results().empty());
}

TEST_F(ControlsButton, ListFlagsDisableAnEmptyListAndMarkUndefinedValues) {
    declareItemListTemplate();
    qor::CValueList* values = valueList(ui, "values", {"a", "b"});
    CButton* b = button({{"item-list", "ui.values"}, {"dynlist-value-list-tag", "ui:dynlist-value-list"}});
    EXPECT_EQ(attr(b, "is-item-list-empty"), "0");
    EXPECT_FALSE(b->isDisabled);
    struct Row {
        std::vector<std::string> titles;
        const char* title;
        int empty, undefined;
    };
    // Items of "---" do not count, so a list of only "---" is empty. A title of "?" or "---" marks
    // the value undefined when the list has items, and an empty list sets both flags.
    const Row rows[] = {
        {{}, "x", 1, 1}, {{"---"}, "x", 1, 1}, {{"---", "a"}, "x", 0, 0}, {{"a"}, "?", 0, 1}, {{"a", "b"}, "---", 0, 1},
        {{"a"}, "x", 0, 0},
    };
    for (const Row& row : rows) {
        // Each row sets its title, then refills the list, then reads both flags after the fill;
        // the disabled state must match the empty flag.
        ASSERT_EQ(errorText(b->setAttribute(CString("title"), CString(row.title), true)), "");
        fill(values, row.titles);
        EXPECT_EQ(b->getAttrInt(CString("is-item-list-empty")), row.empty) << row.title;
        EXPECT_EQ(b->getAttrInt(CString("is-value-undefined")), row.undefined) << row.title;
        EXPECT_EQ(b->isDisabled, row.empty == 1) << row.title;
    }
}

// "item-list" naming a value list: the button wraps it in a dynamic-list child made from its
// "dynlist-value-list-tag" and follows it; emptied, the list disables the button.
TEST_F(ControlsButton, AValueListItemListIsWrappedAndFollowed) {
    declareTemplates(ui, {objtest::templateEntry("ui:dynlist-value-list", "ui:dynlist-value-list",
                                                 objtest::Entry("ui:dynlist-value-list", ""))});
    // Items carry a ';' between their parts, matching the list's "separator-char".
    qor::CValueList* values = valueList(ui, "values", {"Low;1", "High;2"}, {{"separator-char", ";"}});
    ASSERT_NE(values, nullptr);
    CButton* b = button({{"item-list", "ui.values"}, {"dynlist-value-list-tag", "ui:dynlist-value-list"}});
    ASSERT_NE(b, nullptr);
    qor::CObject* wrapper = b->findChild(CString("dynlist-value-list"));
    ASSERT_NE(wrapper, nullptr);
    // The item list resolves to the wrapper child, not to "ui.values" itself.
    EXPECT_EQ(b->itemList.resolve(), wrapper);
    EXPECT_EQ(attr(b, "is-item-list-empty"), "0");
    EXPECT_FALSE(b->isDisabled);
    // Emptying the list disables the button, and one new item enables it again without rebuilding
    // the button.
    setItems(values, {});
    EXPECT_EQ(attr(b, "is-item-list-empty"), "1");
    EXPECT_TRUE(b->isDisabled);
    setItems(values, {"Only;3"});
    EXPECT_EQ(attr(b, "is-item-list-empty"), "0");
    EXPECT_FALSE(b->isDisabled);
}

TEST_F(ControlsButton, AnActivitySwitchIsWrittenOnceAsOneUndoStep) {
    // The activity parameter is a "ui:ui-param" child named "ui-param-activity", bound through
    // "ui.switch-bridge".
    CButton* b = button({}, {Entry("ui:ui-param", "ui-param-activity").attr("bridge", "ui.switch-bridge")});
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->usableActivityParam(), nullptr);
    // Messages are pumped and take() is called before the switch, so requests from setup are not
    // counted with the switch's.
    qor::sys::pumpMessages();
    const std::vector<std::string> before = history();
    take();

    ASSERT_EQ(errorText(b->setAttribute(CString("is-active"), CString("1"), true)), "");
    qor::sys::pumpMessages();
    // Exactly one "change-param" request follows one switch.
    const std::vector<Request> changes = take({"change-param"});
    ASSERT_EQ(changes.size(), 1u);
    const std::vector<std::string> after = history();
    // The switch adds exactly one undo step, and its title starts with "Switch change".
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back().rfind("Switch change", 0), 0u) << after.back();
    EXPECT_EQ(b->usableActivityParam()->getValue(0, -1).v[0], 1.0);
    EXPECT_TRUE(b->isStateActive(CString("active")));

    // A value from the parameter switches the look and writes nothing back.
    CUIParamValue off;
    // The change is made from the parameter side, between beginChange and endChange, using a
    // default-constructed value. The button must follow with "is-active" 0 and no active state.
    b->usableActivityParam()->beginChange(false, -1, nullptr);
    b->usableActivityParam()->setValue(0, off, -1);
    b->usableActivityParam()->endChange();
    qor::sys::pumpMessages();
    take();
    EXPECT_FALSE(b->isActive);
    EXPECT_EQ(attr(b, "is-active"), "0");
    EXPECT_FALSE(b->isStateActive(CString("active")));
    qor::sys::pumpMessages();
    // After a further pump no "change-param" request appears, so the value was not written back to
    // the parameter.
    EXPECT_TRUE(take({"change-param"}).empty());
}

TEST_F(ControlsButton, ABoundInactiveActivityParameterAlwaysDisables) {
    // The bridge names no parameter: the UI parameter is there but inactive.
    bridge("none-bridge", "plugin.modMain.none");
    CButton* b = button({}, {Entry("ui:ui-param", "ui-param-activity").attr("bridge", "ui.none-bridge")});
    ASSERT_NE(b, nullptr);
    // declaredUIParam finds the parameter even though it is inactive, and the button is disabled
    // from the start.
    ASSERT_NE(b->declaredUIParam(b->activityParamIndex), nullptr);
    EXPECT_TRUE(b->isDisabled);
    // Neither "is-disabled" nor the list flags enable it while the parameter is inactive.
    ASSERT_EQ(errorText(b->setAttribute(CString("is-disabled"), CString("0"), true)), "");
    EXPECT_TRUE(b->isDisabled);
    ASSERT_EQ(errorText(b->setAttribute(CString("is-item-list-empty"), CString("0"), true)), "");
    EXPECT_TRUE(b->isDisabled);
    // Switching it writes nothing.
    take();
    // Switching the disabled button sets "is-active" without an error, but no "change-param"
    // request follows.
    ASSERT_EQ(errorText(b->setAttribute(CString("is-active"), CString("1"), true)), "");
    qor::sys::pumpMessages();
    EXPECT_TRUE(take({"change-param"}).empty());

    // A button without such a parameter follows "is-disabled".
    CButton* free = button({}, {}, "free");
    ASSERT_EQ(errorText(free->setAttribute(CString("is-disabled"), CString("1"), true)), "");
    EXPECT_TRUE(free->isDisabled);
    ASSERT_EQ(errorText(free->setAttribute(CString("is-disabled"), CString("0"), true)), "");
    EXPECT_FALSE(free->isDisabled);
}

TEST_F(ControlsButton, SharedAttributeToggleStoresTheOppositeTruth) {
    // A shared attribute stored under "controls-flag" with "false" as its default; the button
    // reaches it through "ui.flag".
    auto* shared = make<qor::CSharedAttribute>(ui, "core:shared-attribute", "flag",
                                               {{"attribute", "value"}, {"data-name", "controls-flag"},
                                                {"def-value", "false"}});
    ASSERT_NE(shared, nullptr);
    CButton* b = button({{"shared-attribute", "ui.flag"}});
    ASSERT_EQ(b->sharedAttribute.resolve(), shared);
    struct Row {
        const char* stored;
        const char* expected;
    };
    // The toggle stores the opposite truth of the stored text: "true" gives "false", "false" gives
    // "true", and "maybe", which does not read as true, gives "true".
    for (const Row& row : {Row{"true", "false"}, Row{"false", "true"}, Row{"maybe", "true"}}) {
        // Pumped after storing, and the stored value is checked before the toggle is sent.
        shared->storeValue(CString(row.stored));
        qor::sys::pumpMessages();
        ASSERT_EQ(attr(shared, "value"), row.stored);
        ASSERT_EQ(send(b, "shared-attr-toggle", {}, false), "");
        qor::sys::pumpMessages();
        EXPECT_EQ(attr(shared, "value"), row.expected) << row.stored;
    }
    // Without a shared attribute nothing happens.
    CButton* none = button({}, {}, "none");
    EXPECT_EQ(send(none, "shared-attr-toggle", {}, false), "");
}

TEST_F(ControlsButton, APopupOpenedByThePressEndsItAndItsCloseClearsActive) {
    CButton* b = button({});
    // The press sets the pushed state, which the popup toggle below must end.
    ASSERT_EQ(send(b, "mouse-press"), "");
    ASSERT_TRUE(b->isStateActive(CString("pushed")));
    // The view holds an open popup (the sink stands in for it); the toggle here keeps it.
    qor::CAttrMap created;
    // "popup-created" names the sink window and marks it as a popup, so the button has an open
    // popup for the toggle to act on.
    created.findOrInsertText("window").setString(CString("ui.sink"));
    created.findOrInsertText("is-popup").setInt(1);
    ASSERT_EQ(errorText(b->runEvent(CString("popup-created"), &created)), "");
    // With "is-popup-toggle-always-create" 1, the toggle keeps the popup, ends the press and sets
    // the button active.
    ASSERT_EQ(send(b, "popup-toggle", {{"is-popup-toggle-always-create", 1}}), "");
    EXPECT_FALSE(b->isMouseDown);
    EXPECT_FALSE(b->isStateActive(CString("pushed")));
    EXPECT_TRUE(b->isActive);
    EXPECT_EQ(attr(b, "is-active"), "1");
    EXPECT_TRUE(b->isStateActive(CString("active")));
    // Closing the popup clears the active flag and writes "is-active" 0.
    ASSERT_EQ(send(b, "popup-closed", {}, false), "");
    EXPECT_FALSE(b->isActive);
    EXPECT_EQ(attr(b, "is-active"), "0");
}

TEST_F(ControlsButton, APictureButtonAlwaysDrawsAndAlignsLeftByDefault) {
    struct Row {
        const char* h;
        const char* v;
        int alignH, alignV;
    };
    int n = 0;
    // Only "center" gives 0 and "right"/"bottom" give 1 on their axes. "left", "top", an empty
    // text, "centre" and "middle" all give -1.
    for (const Row& row : {Row{"left", "top", -1, -1}, Row{"", "", -1, -1}, Row{"centre", "middle", -1, -1},
                           Row{"center", "center", 0, 0}, Row{"right", "bottom", 1, 1}}) {
        const std::string name = "p" + std::to_string(n++);
        CButton* b = button({{"is-picture", "true"}, {"pic-alignment-h", row.h}, {"pic-alignment-v", row.v}}, {},
                            name.c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->picAlignH, row.alignH) << row.h;
        EXPECT_EQ(b->picAlignV, row.alignV) << row.v;
        // The frame is marked dirty by hand to see whether prepareDraw lays it out.
        b->isFrameDirty = true;
        // A picture button's prepareDraw returns true for each alignment row.
        EXPECT_TRUE(b->prepareDraw(1));
        EXPECT_TRUE(b->isFrameDirty); // the frame is not laid out by that call
    }
    CButton* framed = button({{"has-borders", "true"}}, {}, "framed");
    framed->isFrameDirty = true;
    // A button with borders does lay out its frame in prepareDraw, which clears the dirty flag.
    framed->prepareDraw(1);
    EXPECT_FALSE(framed->isFrameDirty);
    // A non-numeric "image-set-index" is taken without an error and leaves the index at 0; "2"
    // then sets it to 2.
    ASSERT_EQ(errorText(framed->setAttribute(CString("image-set-index"), CString("x"), true)), "");
    EXPECT_EQ(framed->imageSetIndex, 0);
    ASSERT_EQ(errorText(framed->setAttribute(CString("image-set-index"), CString("2"), true)), "");
    EXPECT_EQ(framed->imageSetIndex, 2);
}

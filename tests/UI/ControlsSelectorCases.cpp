// The selector rows on real buttons: the handler tables and the locations errors gain; the row's
// titles, counts, index parsing and rebuilds; the channel-group selector following and setting its
// group selector, its label, the opposite selector's temporary push and the side-button stepping; the
// palette, scale and shared-attribute selectors storing what a click chose and following returning
// values without storing; the minimal group selector with its value selector and hint.
#include "ControlsSelectorSupport.h"
#include "ErrorLocationSupport.h"

#include "UI/CParamGroupSelector.h"
#include "UI/CTextView.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorPalette.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CUIParamController.h"

using namespace seltest;
using qor::CSelector;
using qor::CSelectorGroup;
using qor::CSelectorGroupMinimal;
using qor::CSelectorPalette;
using qor::CSelectorScale;
using qor::CSelectorSharedAttr;

namespace {

class ControlsSelector : public SelectorTree {
protected:
    qor::CSharedAttribute* setting(const char* name, const char* attribute, const char* def) {
        return make<qor::CSharedAttribute>(
            ui, "core:shared-attribute", name,
            {{"attribute", attribute}, {"data-name", std::string("test-") + name}, {"def-value", def}});
    }
    qor::CParamGroupSelector* groupSelector(const char* name, const char* group = "0") {
        return make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", name,
                                              {{"interface-client", "ui.interface-client"}, {"group-index", group}});
    }
    // Runs the button's control event, as the window would.
    static std::string press(CSelector* s, int i, const char* event, qor::CAttrMap* p = nullptr) {
        qor::CAttrMap none;
        return errorText(button(s, i)->runEvent(CString(event), p ? p : &none));
    }
    // Replaces the list's items by texts taken as they stand (never expanded).
    void plainItems(qor::CValueList* list, std::initializer_list<const char*> texts) {
        while (!list->children.isEmpty())
            qor::CObject::destroyObject(list->children[list->children.count() - 1]);
        int n = 0;
        for (const char* t : texts) {
            auto* p = make<qor::CObject>(list, "ui:textview-p", ("p" + std::to_string(n++)).c_str(), {});
            ASSERT_EQ(errorText(p->setAttributePlain(CString("content"), CString(t), false)), "");
        }
        ASSERT_EQ(errorText(list->runEvent(CString("update-values"))), "");
    }
    static std::string released(CSelector* s, const std::string& index) {
        qor::CAttrMap p = params({{"index", index}});
        return errorText(s->runEvent(CString("button-released"), &p));
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Tables.

TEST_F(ControlsSelector, EachClassRegistersItsTable) {
    struct Entry {
        const char* name;
        char kind; // 'a' attribute, 'p' event with parameters, 'e' event without
    };
    const std::vector<Entry> selectorEntries{{"active-button", 'a'},    {"button-released", 'p'},
                                             {"button-enter", 'p'},     {"button-exit", 'p'},
                                             {"button-cancelled-r", 'p'}, {"button-pressed-r", 'p'},
                                             {"button-released-r", 'p'}, {"button-xbutton", 'p'},
                                             {"rebuild-buttons", 'e'}};
    const struct {
        const char* tag;
        bool isSelector;
        std::vector<Entry> own;
    } rows[] = {
        {"ui:ui-param-controller",
         false,
         {{"update-fps", 'a'},
          {"advance-scale", 'p'},
          {"finish-scale", 'e'},
          {"scale", 'p'},
          {"start-scale", 'p'},
          {"update-timer", 'e'}}},
        {"ui:scroller-bar",
         false,
         {{"change-ratio-by", 'p'},
          {"scroll", 'p'},
          {"scroll-by", 'p'},
          {"scroll-start", 'p'},
          {"scroll-stop", 'e'},
          {"scroll-timer", 'e'},
          {"scrolled-view-changed", 'e'},
          {"switch-snapshot", 'e'},
          {"update-scroller", 'e'}}},
        {"ui:selector-group", true, {{"group-change", 'p'}}},
        {"ui:selector-palette", true, {{"palette-name", 'a'}}},
        {"ui:selector-scale", true, {{"scale", 'a'}}},
        {"ui:selector-shared-attr", true, {{"value", 'a'}}},
        {"ui:selector-group-minimal",
         false,
         {{"is-min-infrastructure", 'a'}, {"update", 'e'}, {"update-hint", 'e'}, {"popup-result", 'p'}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tag);
        const qor::CClassRegistryEntry* entry = qor::classRegistry().find(CString(row.tag));
        ASSERT_NE(entry, nullptr);
        qor::CClassDescriptor* d = entry->descriptor;
        std::vector<Entry> all = row.own;
        if (row.isSelector) all.insert(all.end(), selectorEntries.begin(), selectorEntries.end());
        for (const Entry& e : all) {
            SCOPED_TRACE(e.name);
            if (e.kind == 'a') {
                EXPECT_NE(d->findAttributeHandler(CString(e.name)), nullptr);
                continue;
            }
            auto record = d->eventHandlers.find(CString(e.name));
            ASSERT_TRUE(record);
            EXPECT_EQ(record->value.takesParams, e.kind == 'p');
            EXPECT_NE(e.kind == 'p' ? (void*)record->value.paramHandler : (void*)record->value.handler, nullptr);
        }
        // The view's own names are still there.
        EXPECT_NE(d->findAttributeHandler(CString("hint")), nullptr);
        EXPECT_TRUE(d->eventHandlers.find(CString("mouse-move")));
        // A selector that is no group selector does nothing with the group selector's events.
        if (row.isSelector && std::string(row.tag) != "ui:selector-group") {
            if (!root->findChild(CString("pal"))) make<qor::CObject>(root, "core:object", "pal", {});
            auto* s = make<CSelector>(win, row.tag, "quiet", rowAttrs({{"button-count", "2"}}));
            ASSERT_NE(s, nullptr);
            const int32_t active = s->activeIndex;
            const std::string before = looks(s);
            for (const char* event : {"button-enter", "button-exit", "button-cancelled-r", "button-pressed-r",
                                      "button-released-r", "button-xbutton"}) {
                qor::CAttrMap p = params({{"index", "1"}, {"xbutton", "1"}});
                EXPECT_EQ(errorText(s->runEvent(CString(event), &p)), "") << event;
            }
            EXPECT_EQ(looks(s), before);
            EXPECT_EQ(s->activeIndex, active);
            qor::CObject::destroyObject(s);
        }
    }
}

TEST_F(ControlsSelector, ErrorsGainTheDeclaringHeadersLine) {
    valueList(ui, "groups", {"One;1", "Two;2"});
    auto* gs = groupSelector("gs");
    auto* s = row<CSelectorGroup>("ui:selector-group", "sel",
                                  {{"button-title-list", "ui.groups"}, {"group-selector", "ui.gs"}, {"separator-char", ";"}});
    ASSERT_NE(s, nullptr);
    ASSERT_NE(gs, nullptr);
    // Its buttons refuse to be switched on.
    ASSERT_EQ(errorText(s->setAttribute(CString("button-tag"), CString("test:refusing-button"), true)), "");
    ASSERT_EQ(errorText(s->runEvent(CString("rebuild-buttons"))), "");
    ASSERT_NE(dynamic_cast<RefusingButton*>(s->buttons[1]), nullptr);
    RefusingButton::failActive = true;
    // An entry of the base's table: the last line names the base's registration of the handler, whichever
    // class received it. The thunk's line is the last of the class's own (the object model adds its own
    // after it).
    auto thunkLine = [](const std::string& text) {
        const size_t at = text.rfind("Sources/UI/Controls/");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string released = ControlsSelector::released(s, "1");
    EXPECT_NE(released.find("active refused"), std::string::npos) << released;
    EXPECT_EQ(thunkLine(released), errorlocation::sourceLocation("Sources/UI/Controls/CSelector.cpp",
                                                                 "::onButtonReleased, __LINE__>"))
        << released;
    // The group selector's own thunk names its own line.
    qor::CAttrMap p = params({{"index", "0"}});
    const std::string changed = errorText(s->runEvent(CString("group-change"), &p));
    EXPECT_EQ(thunkLine(changed), errorlocation::sourceLocation("Sources/UI/Controls/CSelectorGroup.cpp",
                                                                "->onGroupChange(params)"))
        << changed;
    // A scroller bar's event names the bar's entry.
    auto* strip = make<qor::CView>(win, "ui:view", "strip", {{"scrolled-view", "^"}});
    auto* bar = make<qor::CScrollerBar>(strip, "ui:scroller-bar", "bar", {{"timer-tag", "test:timer"}});
    ASSERT_NE(bar, nullptr);
    RefusingScrolledView::failOffset = true;
    ASSERT_NE(make<RefusingScrolledView>(win, "test:refusing-scrolled-view", "scrolled", {}), nullptr);
    ASSERT_EQ(errorText(strip->setAttribute(CString("scrolled-view"), CString("ui.win.scrolled"), true)), "");
    qor::CAttrMap to = params({{"offset", "0.5"}});
    bar->ratio = 0.2;
    const std::string scrolled = errorText(bar->runEvent(CString("scroll"), &to));
    EXPECT_NE(scrolled.find("offset refused"), std::string::npos) << scrolled;
    EXPECT_EQ(thunkLine(scrolled),
              errorlocation::sourceLocation("Sources/UI/Controls/CScrollerBar.cpp", "::onScroll, __LINE__>"))
        << scrolled;
    RefusingScrolledView::failOffset = false;
    // The controller's update timer that cannot be made.
    auto* controller = make<qor::CUIParamController>(win, "ui:ui-param-controller", "controller",
                                                     {{"timer-tag", "test:nothing"}});
    ASSERT_NE(controller, nullptr);
    const std::string fps = errorText(controller->setAttribute(CString("update-fps"), CString("30"), true));
    EXPECT_NE(fps.find("Sources/UI/Controls/CUIParamController( "), std::string::npos) << fps;
    EXPECT_EQ(thunkLine(fps), errorlocation::sourceLocation("Sources/UI/Controls/CUIParamController.cpp",
                                                            "->attrUpdateFps(value)"))
        << fps;
    RefusingButton::failActive = false;
}

// ---------------------------------------------------------------------------------------------------
// The row.

TEST_F(ControlsSelector, RowTitlesCountsAndIndexes) {
    valueList(ui, "titles", {"Main;1", "A;B;3", "plain"});
    valueList(ui, "empty", {});
    auto* titled = row<CSelectorSharedAttr>("ui:selector-shared-attr", "titled",
                                            {{"button-title-list", "ui.titles"}, {"separator-char", ";"}});
    ASSERT_NE(titled, nullptr);
    EXPECT_EQ(titles(titled), (std::vector<std::string>{"Main", "A;B", "plain"}));
    EXPECT_EQ(attr(titled->buttons[1], "real-title"), "A;B;3");
    EXPECT_EQ(CSelector::valuePart(CString("A;B;3"), CString(";")).toUtf8(), "3");
    EXPECT_EQ(CSelector::valuePart(CString("plain"), CString(";")).toUtf8(), "plain");
    // Each button's commands and its index parameter.
    EXPECT_EQ(attr(titled->buttons[2]->findObject(CString(".run-event-params.param")), "value"), "2");
    EXPECT_EQ(attr(titled->buttons[2]->findObject(CString(".cmd-xbutton")), "run-event-forward-params"), "xbutton");

    auto* counted = row<CSelectorSharedAttr>("ui:selector-shared-attr", "counted", {{"button-count", "3"}});
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(titles(counted), (std::vector<std::string>{"?", "?", "?"}));
    EXPECT_EQ(attr(counted->buttons[0], "real-title"), "?");
    auto* empty = row<CSelectorSharedAttr>("ui:selector-shared-attr", "empty",
                                           {{"button-count", "4"}, {"button-title-list", "ui.empty"}});
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->buttons.isEmpty());

    // The button's release selects it; an index in hexadecimal selects the same; anything else none.
    EXPECT_EQ(looks(counted), "A--"); // no value: it counts as 0
    EXPECT_EQ(press(counted, 1, "mouse-release"), "");
    EXPECT_EQ(counted->activeIndex, 1);
    EXPECT_EQ(looks(counted), "-A-");
    // The same index again touches no button.
    EXPECT_EQ(released(counted, "1"), "");
    EXPECT_EQ(looks(counted), "-A-");
    const struct {
        const char* text;
        int32_t index;
    } indexes[] = {{"0x2", 2}, {"$0", 0}, {"#1", 1}, {"2", 2}, {"1z", -1}, {"", -1}, {"7", -1}, {"-1", -1}};
    for (const auto& row : indexes) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(released(counted, "0"), "");
        EXPECT_EQ(released(counted, row.text), "");
        EXPECT_EQ(counted->activeIndex, row.index);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(button(counted, i)->isActive, i == row.index);
    }
    // "active-button" selects without a click.
    EXPECT_EQ(errorText(counted->setAttrInt(CString("active-button"), 2, true)), "");
    EXPECT_EQ(counted->activeIndex, 2);
}

TEST_F(ControlsSelector, RebuildKeepsTheEntryOrFallsBackToTheFirst) {
    auto* list = valueList(ui, "titles", {"A;1", "B;2", "C;3"});
    auto* store = setting("setting", "value", "7");
    ASSERT_NE(store, nullptr);
    auto* s = row<CSelectorSharedAttr>("ui:selector-shared-attr", "sel",
                                       {{"button-title-list", "ui.titles"},
                                        {"separator-char", ";"},
                                        {"shared-attribute", "ui.setting"},
                                        {"value-incr", "10"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(released(s, "1"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(store, "value"), "11");
    // Same value part at the active position: active again, nothing stored.
    setItems(list, {"X;1", "Y;2", "Z;3"});
    qor::sys::pumpMessages();
    EXPECT_EQ(s->activeIndex, 1);
    EXPECT_TRUE(button(s, 1)->isActive);
    EXPECT_EQ(titles(s), (std::vector<std::string>{"X", "Y", "Z"}));
    EXPECT_EQ(attr(store, "value"), "11");
    // Another value part there: the first button, stored as the user's choice.
    setItems(list, {"X;1", "W;5", "Z;3"});
    qor::sys::pumpMessages();
    EXPECT_EQ(s->activeIndex, 0);
    EXPECT_EQ(attr(store, "value"), "10");
    // A shorter row below the active position: none active, nothing reselected.
    EXPECT_EQ(released(s, "2"), "");
    qor::sys::pumpMessages();
    setItems(list, {"X;1"});
    qor::sys::pumpMessages();
    EXPECT_EQ(s->buttons.count(), 1);
    EXPECT_FALSE(button(s, 0)->isActive);
    EXPECT_EQ(attr(store, "value"), "12");
    // The released buttons are gone once the event bridge delivered their release.
    int buttonsLeft = 0;
    for (qor::CObject* child : s->children)
        buttonsLeft += dynamic_cast<qor::CButton*>(child) ? 1 : 0;
    EXPECT_EQ(buttonsLeft, 1);
}

TEST_F(ControlsSelector, ABuildThatFailsKeepsTheButtonsItMade) {
    std::string error;
    // No run-time template for the commands: the first button is made, its commands are not.
    auto* s = row<CSelectorSharedAttr>("ui:selector-shared-attr", "broken",
                                       {{"button-count", "3"}, {"view-command-tag", "test:missing"}}, &error);
    EXPECT_NE(error.find("Run-time template 'test:missing' does not exist."), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CSelector"), std::string::npos) << error;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->buttons.count(), 1);
    EXPECT_NE(button(s, 0), nullptr);
    // The row stays usable.
    EXPECT_EQ(released(s, "0"), "");
    EXPECT_EQ(s->activeIndex, 0);
    EXPECT_EQ(released(s, "2"), "");
    EXPECT_EQ(s->activeIndex, -1);
}

TEST_F(ControlsSelector, TitlesAreDataNotExpressions) {
    plainItems(valueList(ui, "names", {}), {"{/ui.win name};1", "Two;2"});
    auto* s = row<CSelectorSharedAttr>("ui:selector-shared-attr", "sel",
                                       {{"button-title-list", "ui.names"}, {"separator-char", ";"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(titles(s)[0], "{/ui.win name}");
    EXPECT_EQ(attr(s->buttons[0], "real-title"), "{/ui.win name};1");
}

// ---------------------------------------------------------------------------------------------------
// The channel-group selector.

class ControlsGroupSelector : public ControlsSelector {
protected:
    void SetUp() override {
        ControlsSelector::SetUp();
        groups = valueList(ui, "groups", {"Drums;1", "Bass;3", "Keys;4"});
        gs = groupSelector("gs", "2");
        gsOther = groupSelector("gs-other", "0");
        a = row<CSelectorGroup>("ui:selector-group", "a",
                                {{"button-title-list", "ui.groups"},
                                 {"separator-char", ";"},
                                 {"group-selector", "ui.gs"},
                                 {"group-selector-opposite", "ui.win.b"},
                                 {"group-label", "ui.win.label-view"},
                                 {"is-right-click-allowed", "true"}});
        b = row<CSelectorGroup>("ui:selector-group", "b",
                                {{"button-title-list", "ui.groups"},
                                 {"separator-char", ";"},
                                 {"group-selector", "ui.gs-other"},
                                 {"group-selector-opposite", "ui.win.a"}});
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    qor::CValueList* groups = nullptr;
    qor::CParamGroupSelector* gs = nullptr;
    qor::CParamGroupSelector* gsOther = nullptr;
    CSelectorGroup* a = nullptr;
    CSelectorGroup* b = nullptr;
};

TEST_F(ControlsGroupSelector, FollowsAndSetsTheGroup) {
    // Group index 2 is the entry numbered 3: the second button.
    EXPECT_EQ(a->activeIndex, 1);
    EXPECT_EQ(a->rightPressedIndex, -1);
    EXPECT_EQ(b->activeIndex, 0);
    // The group selector's change selects the button of the group; an unknown group changes nothing.
    EXPECT_EQ(errorText(gs->setGroup(3)), "");
    EXPECT_EQ(a->activeIndex, 2);
    qor::CAttrMap unknown = params({{"index", "6"}});
    EXPECT_EQ(errorText(a->runEvent(CString("group-change"), &unknown)), "");
    qor::CAttrMap noInteger = params({{"index", "x"}});
    EXPECT_EQ(errorText(a->runEvent(CString("group-change"), &noInteger)), "");
    EXPECT_EQ(a->activeIndex, 2);
    // A click sets the group selector's group.
    EXPECT_EQ(press(a, 0, "mouse-release"), "");
    EXPECT_EQ(gs->currentGroup, 0);
    EXPECT_EQ(a->activeIndex, 0);
    // "active-button" sets it too.
    EXPECT_EQ(errorText(a->setAttrInt(CString("active-button"), 1, true)), "");
    EXPECT_EQ(gs->currentGroup, 2);
}

TEST_F(ControlsGroupSelector, TheLabelSaysWhetherAGroupIsSelected) {
    auto* labelView = textView("label-view");
    ASSERT_NE(labelView, nullptr);
    // No button: group 0, whose button the group selector's change then selects.
    EXPECT_EQ(errorText(a->setAttrInt(CString("active-button"), -1, true)), "");
    EXPECT_EQ(gs->currentGroup, 0);
    EXPECT_EQ(a->activeIndex, 0);
    EXPECT_EQ(attr(labelView, "title"), "Group");
    EXPECT_EQ(errorText(a->setAttrInt(CString("active-button"), 2, true)), "");
    EXPECT_EQ(attr(labelView, "title"), "Group");
    EXPECT_EQ(gs->currentGroup, 3);
    // The list of groups becomes empty while a button is active: "No groups" and group 0.
    setItems(groups, {});
    qor::sys::pumpMessages();
    EXPECT_TRUE(a->buttons.isEmpty());
    EXPECT_EQ(a->activeIndex, -1);
    EXPECT_EQ(attr(labelView, "title"), "No groups");
    EXPECT_EQ(gs->currentGroup, 0);
}

TEST_F(ControlsGroupSelector, RightPressPushesTheOppositeButton) {
    EXPECT_EQ(looks(b), "A--");
    // The opposite's button of the same position is pushed while the pointer is over the pressed one.
    const struct {
        int button;
        const char* event;
        const char* opposite;
    } steps[] = {{1, "mouse-press-r", "AP-"},
                 {1, "mouse-exit", "A--"},
                 {1, "mouse-enter", "AP-"},
                 {2, "mouse-enter", "AP-"}, // another button's enter and exit do nothing
                 {2, "mouse-exit", "AP-"},
                 {1, "mouse-release-r", "-A-"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.button) + " " + step.event);
        EXPECT_EQ(press(a, step.button, step.event), "");
        EXPECT_EQ(looks(b), step.opposite);
        EXPECT_EQ(looks(a), "-A-"); // this row's own look does not change
    }
    EXPECT_EQ(b->activeIndex, 1);
    EXPECT_EQ(gsOther->currentGroup, 2);
    EXPECT_EQ(a->rightPressedIndex, -1);
    // A cancelled right press releases the opposite's button and selects nothing there.
    EXPECT_EQ(press(a, 2, "mouse-press-r"), "");
    EXPECT_EQ(looks(b), "-AP");
    EXPECT_EQ(press(a, 2, "mouse-cancel-r"), "");
    EXPECT_EQ(looks(b), "-A-");
    EXPECT_EQ(b->activeIndex, 1);
}

TEST_F(ControlsGroupSelector, ARightReleaseBeyondTheOppositeRowSelectsNothingThere) {
    // The opposite row is shorter than this one.
    valueList(ui, "short", {"Drums;1"});
    auto* c = row<CSelectorGroup>("ui:selector-group", "c",
                                  {{"button-title-list", "ui.short"}, {"group-selector", "ui.gs-other"}});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->buttons.count(), 1);
    ASSERT_EQ(errorText(a->setAttribute(CString("group-selector-opposite"), CString("ui.win.c"), true)), "");
    const int32_t before = gsOther->currentGroup;
    EXPECT_EQ(looks(c), "A");
    EXPECT_EQ(press(a, 2, "mouse-press-r"), "");
    EXPECT_EQ(looks(c), "A");
    EXPECT_EQ(press(a, 2, "mouse-release-r"), "");
    EXPECT_EQ(looks(c), "A");
    EXPECT_EQ(c->activeIndex, 0);
    EXPECT_EQ(gsOther->currentGroup, before);
}

TEST_F(ControlsGroupSelector, AMissingOppositeIsLookedUpAgain) {
    objtest::DebugLines debug;
    ASSERT_EQ(errorText(a->setAttribute(CString("group-selector-opposite"), CString("ui.win.later"), true)), "");
    EXPECT_EQ(press(a, 0, "mouse-press-r"), "");
    EXPECT_EQ(press(a, 0, "mouse-release-r"), "");
    bool logged = false;
    for (const auto& line : debug.lines)
        logged = logged || line == "Opposite group selector not found: ui.win.later // ui.win.a";
    EXPECT_TRUE(logged) << ::testing::PrintToString(debug.lines);
    // The opposite comes later (or again after being destroyed): found then.
    auto* later = row<CSelectorGroup>("ui:selector-group", "later", {{"button-title-list", "ui.groups"}});
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(looks(later), "---");
    EXPECT_EQ(press(a, 0, "mouse-press-r"), "");
    EXPECT_EQ(looks(later), "P--");
    const std::string own = looks(a);
    qor::CObject::destroyObject(later);
    EXPECT_EQ(press(a, 0, "mouse-release-r"), "");
    EXPECT_EQ(looks(a), own);
    EXPECT_EQ(a->rightPressedIndex, -1);
}

TEST_F(ControlsGroupSelector, SideButtonsAndTheWheelStepWithWrap) {
    const struct {
        int32_t from;
        const char* xbutton;
        int32_t to;
    } steps[] = {{2, "1", 0}, {0, "2", 2}, {1, "1", 2}, {1, "2", 0}, {1, "0", 1},
};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.from) + " " + step.xbutton);
        ASSERT_EQ(errorText(a->setAttrInt(CString("active-button"), step.from, true)), "");
        ASSERT_EQ(a->activeIndex, step.from);
        qor::CAttrMap p = params({{"xbutton", step.xbutton}});
        EXPECT_EQ(press(a, 0, "mouse-xbutton-release", &p), "");
        EXPECT_EQ(a->activeIndex, step.to);
    }
    // Without a button active (a row without group selector): back and others the last, forward the first.
    auto* free = row<CSelectorGroup>("ui:selector-group", "free", {{"button-count", "3"}});
    ASSERT_NE(free, nullptr);
    for (const auto& [xbutton, to] : std::vector<std::pair<const char*, int32_t>>{{"2", 2}, {"1", 0}, {"5", 2}}) {
        ASSERT_EQ(errorText(free->setAttrInt(CString("active-button"), -1, true)), "");
        qor::CAttrMap p = params({{"xbutton", xbutton}});
        EXPECT_EQ(press(free, 1, "mouse-xbutton-release", &p), "");
        EXPECT_EQ(free->activeIndex, to) << xbutton;
    }
    // An empty row selects nothing.
    setItems(groups, {});
    qor::sys::pumpMessages();
    qor::CAttrMap p = params({{"xbutton", "1"}});
    EXPECT_EQ(errorText(a->runEvent(CString("button-xbutton"), &p)), "");
    EXPECT_EQ(a->activeIndex, -1);
}

// ---------------------------------------------------------------------------------------------------
// Palette, scale and shared-attribute selectors.

class ControlsPalette : public ControlsSelector {
protected:
    void palettes(std::initializer_list<const char*> names) {
        auto* pal = make<qor::CObject>(root, "core:object", "pal", {});
        for (const char* n : names)
            make<qor::CObject>(pal, "core:object", n, {});
    }
};

TEST_F(ControlsPalette, OneButtonPerPaletteAndAClickStoresItsName) {
    palettes({"Military", "Default", "Red", "Blue", "Green"});
    auto* store = setting("scheme", "palette-name", "Military");
    ASSERT_NE(store, nullptr);
    auto* s = row<CSelectorPalette>("ui:selector-palette", "sel",
                                    {{"shared-attribute", "ui.scheme"}, {"palette-name", "{*/ui.scheme palette-name}"}});
    ASSERT_NE(s, nullptr);
    std::vector<std::string> colors;
    for (qor::CView* b : s->buttons)
        colors.push_back(attr(b, "color"));
    EXPECT_EQ(colors, (std::vector<std::string>{"PalIconMilitary", "PalIconDefault", "PalIconRed", "PalIconBlue",
                                                "PalIconGreen"}));
    EXPECT_EQ(s->activeIndex, 0);
    // Names select case-sensitively.
    EXPECT_EQ(errorText(s->setAttribute(CString("palette-name"), CString("Red"), true)), "");
    EXPECT_EQ(s->activeIndex, 2);
    EXPECT_EQ(errorText(s->setAttribute(CString("palette-name"), CString("red"), true)), "");
    EXPECT_EQ(s->activeIndex, -1);
    // A click stores exactly the chosen name, which returns through the link and selects without storing.
    EXPECT_EQ(press(s, 3, "mouse-release"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(store, "palette-name"), "Blue");
    EXPECT_EQ(attr(s, "palette-name"), "Blue");
    EXPECT_EQ(s->activeIndex, 3);
    EXPECT_EQ(press(s, 3, "mouse-release"), "");
    EXPECT_EQ(press(s, 4, "mouse-release"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(store, "palette-name"), "Green");
    // A selection from the setting stores nothing.
    EXPECT_EQ(errorText(s->setAttribute(CString("palette-name"), CString("Default"), true)), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(store, "palette-name"), "Green");
}

TEST_F(ControlsPalette, WithoutPalettesTheRowIsEmptyOrFails) {
    std::string error;
    auto* none = row<CSelectorPalette>("ui:selector-palette", "none", {}, &error);
    EXPECT_NE(error.find("Unable to locate palette object 'shared::pal'."), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CSelectorPalette"), std::string::npos) << error;
    ASSERT_NE(none, nullptr);
    palettes({});
    auto* empty = row<CSelectorPalette>("ui:selector-palette", "empty", {{"button-count", "3"}});
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->buttons.isEmpty());
    EXPECT_EQ(empty->getAttrInt(CString("button-count")), 0);
}

TEST_F(ControlsSelector, ScaleSelectsTheNearestPercentageAndStoresFourDecimals) {
    valueList(ui, "scales", {"80%", "100%", "125%", "0%"});
    auto* store = setting("ui-scale", "scale", "1.0");
    ASSERT_NE(store, nullptr);
    auto* s = row<CSelectorScale>("ui:selector-scale", "sel",
                                  {{"button-title-list", "ui.scales"},
                                   {"shared-attribute", "ui.ui-scale"},
                                   {"scale", "{*/ui.ui-scale scale}"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->activeIndex, 1);
    const struct {
        double scale;
        int32_t index;
    } rows[] = {{1.0, 1}, {0.9, 0}, {1.125, 1}, {3.0, 2}, {0.05, 3}, {1001.25, -1}, {1000.0, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scale);
        EXPECT_EQ(errorText(s->setAttrReal(CString("scale"), r.scale, true)), "");
        EXPECT_EQ(s->activeIndex, r.index);
    }
    EXPECT_EQ(CSelectorScale::titleScale(CString("12,5%")), 0.125);
    EXPECT_EQ(CSelectorScale::titleScale(CString("abc")), 0.0);
    // "125%" stores 1.2500; the value returns through the link and selects without storing.
    EXPECT_EQ(released(s, "1"), "");
    EXPECT_EQ(released(s, "2"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(store, "scale"), "1.2500");
    EXPECT_EQ(s->activeIndex, 2);
    EXPECT_EQ(errorText(s->setAttrReal(CString("scale"), 0.8, true)), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(s->activeIndex, 0);
    EXPECT_EQ(attr(store, "scale"), "1.2500");
    // A title that reads as 0 stores nothing.
    EXPECT_EQ(released(s, "3"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(s->activeIndex, 3);
    EXPECT_EQ(attr(store, "scale"), "1.2500");
}

TEST_F(ControlsSelector, SharedAttrButtonsStandForTheirIndexPlusTheIncrement) {
    valueList(ui, "levels", {"1X", "2X", "4X", "8X"});
    auto* store = setting("oversampling-level", "oversampling-level", "1");
    ASSERT_NE(store, nullptr);
    auto* s = row<CSelectorSharedAttr>("ui:selector-shared-attr", "sel",
                                       {{"button-title-list", "ui.levels"},
                                        {"value-incr", "-1"},
                                        {"shared-attribute", "ui.oversampling-level"},
                                        {"value", "{*/ui.oversampling-level oversampling-level}"}});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->valueIncr, -1);
    EXPECT_EQ(s->activeIndex, 2); // the default 1 is "4X"
    EXPECT_EQ(released(s, "0"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(store, "oversampling-level"), "-1");
    EXPECT_EQ(s->activeIndex, 0);
    // A release naming no button (a stale index) stores nothing.
    EXPECT_EQ(released(s, "9"), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(s->activeIndex, -1);
    EXPECT_EQ(attr(store, "oversampling-level"), "-1");
    EXPECT_EQ(released(s, "0"), "");
    // Values beyond the row leave no button active; one that is no integer counts as 0.
    EXPECT_EQ(errorText(s->setAttribute(CString("value"), CString("9"), true)), "");
    EXPECT_EQ(s->activeIndex, -1);
    EXPECT_EQ(errorText(s->setAttribute(CString("value"), CString("abc"), true)), "");
    EXPECT_EQ(s->activeIndex, 1);
    qor::sys::pumpMessages();
    EXPECT_EQ(attr(store, "oversampling-level"), "-1");
}

// ---------------------------------------------------------------------------------------------------
// The minimal group selector.

namespace {

class ControlsMinimal : public ControlsSelector {
protected:
    // The selector with its lists and value selector as the editor's description gives them (the
    // lists beside it): the value selector is a control array in attribute mode with one button, its
    // values the group list, whose "popup-result" command forwards the answer to the selector. A
    // second command tells the sink what the array forwarded, in order.
    CSelectorGroupMinimal* build(std::initializer_list<const char*> groupItems,
                                 std::initializer_list<const char*> channels, const Attrs& extra = {}) {
        static int serial = 0;
        const std::string n = std::to_string(++serial);
        groupList = valueList(ui, ("groups" + n).c_str(), groupItems);
        channelList = valueList(ui, ("channels" + n).c_str(), channels);
        gs = make<qor::CParamGroupSelector>(ui, "ui:param-group-selector", ("gs" + n).c_str(),
                                            {{"interface-client", "ui.interface-client"},
                                             {"group-index", "0"},
                                             {"active-groups-list", "ui.groups" + n}});
        const std::string name = "minimal" + n;
        auto forward = [](const char* name, const std::string& target) {
            return objtest::Entry("ui:view-command", name)
                .attr("on-event", "popup-result")
                .attr("run-event", "popup-result")
                .attr("run-event-target", target)
                .attr("run-event-forward-params", "index object-value object-value-string");
        };
        loadBelow(win, {objtest::Entry("ui:control-array", "value-selector" + n)
                            .attr("is-attr-mode", "true")
                            .attr("object-tag", "test:selector-item")
                            .attr("object-count", "1")
                            .attr("object-value-list", "ui.groups" + n)
                            .attr("dynlist-value-list-tag", "ui:dynlist-value-list")
                            .attr("interface-client", "ui.interface-client")
                            .attr("target", "ui.win." + name)
                            .child(forward("command-popup-told", "ui.sink"))
                            .child(forward("command-popup-result", "ui.win." + name))});
        valueSelector = dynamic_cast<qor::CControlArray*>(win->findChild(CString(("value-selector" + n).c_str())));
        EXPECT_NE(valueSelector, nullptr);
        Attrs attrs{{"group-selector", "ui.gs" + n},
                    {"audio-channel-list", "ui.channels" + n},
                    {"audio-group-list", "ui.groups" + n},
                    {"value-selector", "ui.win.value-selector" + n},
                    {"hint", "Channel group selector. Channels in the current group: %s"}};
        for (const auto& [k, v] : extra)
            for (auto& a : attrs)
                if (a.first == k) a.second = v;
        return make<CSelectorGroupMinimal>(win, "ui:selector-group-minimal", name.c_str(), attrs, &lastError);
    }
    // What the value selector forwarded since the last call: its index and the item's text.
    std::vector<std::string> told() {
        std::vector<std::string> out;
        for (const std::string& e : sink->events) {
            const size_t at = e.find("index=i:");
            const size_t text = e.find("object-value-string=");
            out.push_back("popup " + (at == std::string::npos ? "?" : e.substr(at + 8, e.find(';', at) - at - 8)) +
                          " '" + (text == std::string::npos ? "?" : e.substr(text + 22, e.size() - text - 23)) + "'");
        }
        sink->events.clear();
        return out;
    }
    // The value title the value selector gives its button.
    std::string shownTitle() {
        if (!valueSelector || valueSelector->childViews.isEmpty()) return "<none>";
        return attr(valueSelector->childViews[0], "object-value-title");
    }
    qor::CParamGroupSelector* gs = nullptr;
    qor::CValueList* groupList = nullptr;
    qor::CValueList* channelList = nullptr;
    qor::CControlArray* valueSelector = nullptr;
    std::string lastError;
};

} // namespace

TEST_F(ControlsMinimal, ShowsAndTakesTheGroupThroughTheValueSelector) {
    auto* s = build({"Drums;1", "Keys;3"}, {"Kick", "Snare"});
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(lastError, "");
    ASSERT_EQ(valueSelector->objectCount(), 1);
    EXPECT_NE(dynamic_cast<qor::CButton*>(valueSelector->childViews[0]), nullptr);
    // The value selector shows the first item and echoes it back, which settles nothing new.
    EXPECT_EQ(told(), (std::vector<std::string>{"popup 0 'Drums;1'"}));
    EXPECT_EQ(valueSelector->getAttrInt(CString("object-value")), 0);
    EXPECT_EQ(shownTitle(), "Drums;1");
    EXPECT_EQ(s->lastGroup, 0);
    EXPECT_EQ(s->lastIndex, 0);
    // A choice in the popup: group 2 is the list's second item.
    qor::CAttrMap chosen = params({{"index", "1"}, {"object-value-string", "Keys;3"}});
    EXPECT_EQ(errorText(s->runEvent(CString("popup-result"), &chosen)), "");
    EXPECT_EQ(gs->currentGroup, 2);
    EXPECT_EQ(told(), (std::vector<std::string>{"popup 1 'Keys;3'"}));
    EXPECT_EQ(valueSelector->getAttrInt(CString("object-value")), 1);
    EXPECT_EQ(shownTitle(), "Keys;3");
    // A choice made in the value selector's own popup reaches the group selector through the echo.
    qor::CAttrMap picked = params({{"index", "0"}});
    EXPECT_EQ(errorText(valueSelector->runEvent(CString("popup-result"), &picked)), "");
    EXPECT_EQ(gs->currentGroup, 0);
    EXPECT_EQ(s->lastIndex, 0);
    EXPECT_EQ(shownTitle(), "Drums;1");
    told();
    // The group already shown sends nothing.
    EXPECT_EQ(errorText(s->runEvent(CString("update"))), "");
    EXPECT_TRUE(told().empty());
    // A group not in the list shows item 0, and the echo makes item 0's group current.
    // The group selector's change is shown in the value selector.
    EXPECT_EQ(errorText(gs->setGroup(2)), "");
    EXPECT_EQ(told(), (std::vector<std::string>{"popup 1 'Keys;3'"}));
    EXPECT_EQ(shownTitle(), "Keys;3");
    EXPECT_EQ(errorText(gs->setGroup(5)), "");
    EXPECT_EQ(gs->currentGroup, 0);
    EXPECT_EQ(s->lastGroup, 0);
    EXPECT_EQ(s->lastIndex, 0);
    EXPECT_EQ(told(), (std::vector<std::string>{"popup 0 'Drums;1'"}));
    EXPECT_EQ(shownTitle(), "Drums;1");
    // Texts without a number ask for no group: nothing happens.
    qor::CAttrMap plain = params({{"object-value-string", "Keys"}});
    EXPECT_EQ(errorText(s->runEvent(CString("popup-result"), &plain)), "");
    qor::CAttrMap negative = params({{"object-value-string", "x;-4"}});
    EXPECT_EQ(errorText(s->runEvent(CString("popup-result"), &negative)), "");
    EXPECT_EQ(gs->currentGroup, 0);
}

TEST_F(ControlsMinimal, AGroupNotInTheListSettlesOnTheFirstItem) {
    auto* s = build({"Bass;2", "Keys;3"}, {});
    ASSERT_NE(s, nullptr);
    // The group selector's group 0 is not listed: item 0 is shown and its group becomes current.
    EXPECT_EQ(gs->currentGroup, 1);
    EXPECT_EQ(s->lastGroup, 1);
    EXPECT_EQ(s->lastIndex, 0);
    EXPECT_EQ(told(), (std::vector<std::string>{"popup 0 'Bass;2'"}));
    EXPECT_EQ(shownTitle(), "Bass;2");
}

TEST_F(ControlsMinimal, TheHintNamesTheChannelsAsTheyStand) {
    auto* s = build({"Drums;1"}, {}, {{"hint", "In: %s / again %s"}});
    ASSERT_NE(s, nullptr);
    plainItems(channelList, {"Kick", "{/ui.win name}", "Hat"});
    EXPECT_EQ(attr(s, "hint"), "In: Kick, {/ui.win name}, Hat / again Kick, {/ui.win name}, Hat");
    setItems(channelList, {});
    EXPECT_EQ(attr(s, "hint"), "In: N/A / again N/A");
    setItems(channelList, {"%s"});
    EXPECT_EQ(attr(s, "hint"), "In: %s / again %s");
}

TEST_F(ControlsMinimal, MinimalInfrastructureShowsIt) {
    auto* s = build({"Drums;1"}, {});
    ASSERT_NE(s, nullptr);
    for (const auto& [value, hidden] : std::vector<std::pair<const char*, int>>{
             {"true", 0}, {"false", 1}, {"maybe", 1}, {"1", 0}}) {
        EXPECT_EQ(errorText(s->setAttribute(CString("is-min-infrastructure"), CString(value), true)), "") << value;
        EXPECT_EQ(s->getAttrInt(CString("is-hidden")), hidden) << value;
    }
}

TEST_F(ControlsMinimal, MissingNeighbours) {
    // Without a value selector every setGroup fails with the lookup's error.
    ASSERT_NE(groupSelector("gs-lone"), nullptr);
    std::string error;
    auto* s = make<CSelectorGroupMinimal>(win, "ui:selector-group-minimal", "lone",
                                          {{"group-selector", "ui.gs-lone"}, {"value-selector", ".nothing"}},
                                          &error);
    EXPECT_NE(error.find("refers to a non-existent object"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CSelectorGroupMinimal"), std::string::npos) << error;
    ASSERT_NE(s, nullptr);
    // A value selector that is no control array is refused the same way, before anything is sent.
    for (const char* other : {"ui.gs-lone", "ui.win"}) {
        SCOPED_TRACE(other);
        ASSERT_EQ(errorText(s->setAttribute(CString("value-selector"), CString(other), true)), "");
        const std::string wrong = errorText(s->runEvent(CString("update")));
        EXPECT_NE(wrong.find("of incompatible type"), std::string::npos) << wrong;
        EXPECT_NE(wrong.find("Sources/UI/Controls/CSelectorGroupMinimal"), std::string::npos) << wrong;
    }
    EXPECT_TRUE(sink->events.empty());
    // Without group list (empty) or group selector the value selector still shows the group.
    auto* t = build({}, {}, {{"audio-group-list", ".gone"}, {"group-selector", "ui.none"}});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(lastError, "");
    EXPECT_TRUE(told().empty());
    qor::CAttrMap chosen = params({{"object-value-string", "Two;2"}});
    EXPECT_EQ(errorText(t->runEvent(CString("popup-result"), &chosen)), "");
    // Group 1 at position 0 of the empty list: the value selector has no item there.
    EXPECT_EQ(told(), (std::vector<std::string>{"popup 0 ''"}));
    EXPECT_EQ(t->lastGroup, 1);
}

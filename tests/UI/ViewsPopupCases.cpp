// Popups of views through the window opener, results passed back, error popups and the view's answer
// to a window closer.
#include "ViewsSupport.h"

#include <sstream>

#include "Core/ObjectTestSupport.h"
#include "UI/CViewCommand.h"
#include "UI/CWindowOpener.h"

using namespace qor;
using namespace viewstest;

namespace {

class ViewsPopups : public ViewsTest {
protected:
    // A "test-popup" template is registered, an event sink whose window is itself. The resource
    // name gets a per-process counter so each test loads a new name.
    void SetUp() override {
        ViewsTest::SetUp();
        using objtest::Entry;
        Entry templates("", "");
        templates.child(objtest::templateEntry(
            "test-popup", "test:event-sink", Entry().attr("is-popup-window", "true").attr("window", "{full-name}")));
        static int counter = 0;
        const std::string name = "views-popup-templates-" + std::to_string(counter++);
        objtest::registerDescription(name, objtest::compile(templates));
        ASSERT_EQ(errorText(tree->loadFromResource(S(name.c_str()), false)), "");
        sink = make<EventSink>(ui, "test:event-sink", "sink", {});
        // The sink "win" stands in for the root's window at screen (500, 200). v is placed at (10,
        // 300) with size 120 x 20.
        window = make<EventSink>(ui, "test:event-sink", "win", {{"actual-x", "500"}, {"actual-y", "200"}});
        r = root({{"window", "ui.win"}});
        ASSERT_EQ(lastError, "");
        place(r, {0, 0, 400, 400});
        v = make(r, "ui:view", "v", {{"win-error-message-tag", "test-popup"}});
        place(v, {10, 300, 120, 20});
        // Setup events are cleared so each test sees only its own.
        window->events.clear();
    }
    // Resets the scale factor, because a test may change it.
    void TearDown() override {
        setUIScaleFactor(1.0);
        ViewsTest::TearDown();
    }
    // Passes the pairs as text parameters of a "popup-toggle" event on the view.
    std::string toggle(CView* view, const Attrs& params) {
        CAttrMap map;
        for (const auto& [k, value] : params)
            map.findOrInsertText(k.c_str()).setString(S(value.c_str()));
        return errorText(view->runEvent(S("popup-toggle"), &map));
    }
    // The attributes of a made popup, "name=value" in name order, without the object's own.
    static std::string attrs(CObject* popup) {
        std::string out;
        if (!popup) return "(none)";
        for (auto it = popup->attributes.begin(); it; ++it) {
            const std::string key = it->key.toNarrow();
            if (key == "name" || key == "full-name" || key == "window" || key == "is-popup-window") continue;
            std::ostringstream value;
            if (it->value.type == CAttrValue::kTypeReal)
                value << it->value.getReal(0.0);
            else
                value << it->value.getString().toNarrow();
            out += (out.empty() ? "" : ";") + key + "=" + value.str();
        }
        return out;
    }

    EventSink* sink = nullptr;
    EventSink* window = nullptr;
    CView* r = nullptr;
    CView* v = nullptr;
};

// window-x 510 is the window's 500 plus the view's x of 10. window-y 522 is 200 + 300 + 20 (the
// view's bottom) + shift-y 2. Only popup-tag, title and is-popup-toggle-always-create are passed
// to the popup. The other keys given are dropped.
TEST_F(ViewsPopups, RequestBelowTheViewWithItsKeysKeptAndRemoved) {
    EXPECT_EQ(toggle(v, {{"popup-tag", "test-popup"}, {"shift-y", "2"}, {"do-showerror", "false"},
                         {"is-manual-coords", "false"}, {"is-same-width", "0"}, {"shift-x", "0"}, {"tag", "t"},
                         {"width-modif", "3"}, {"title", "Hello"}, {"is-popup-toggle-always-create", "false"}}),
              "");
    CObject* popup = v->findChild(S("popup-1"));
    EXPECT_EQ(attrs(popup), "constrain-y=496;is-popup-toggle-always-create=false;opener=ui.root.v;popup-tag=test-popup;"
                            "popup-width=compact;title=Hello;window-x=510;window-y=522");
    EXPECT_EQ(v->popupWindowName.toNarrow(), "ui.root.v.popup-1");
    EXPECT_TRUE(v->isPopupWindow);
    // Higher up the view has no "constrain-y".
    CView* high = make(r, "ui:view", "high", {});
    place(high, {10, 100, 120, 20});
    // For a view at y 100, window-y is 200 + 100 + 20 = 320, and no constrain-y is added.
    EXPECT_EQ(toggle(high, {{"popup-tag", "test-popup"}}), "");
    EXPECT_EQ(attrs(high->findChild(S("popup-2"))),
              "opener=ui.root.high;popup-tag=test-popup;popup-width=compact;window-x=510;window-y=320");
}

// At scale 2, manual coordinates are measured from the window: 500 + 3 x 2 = 506 and 200 + 4 x 2 =
// 208. A same-width popup gets a number for popup-width instead of "compact".
TEST_F(ViewsPopups, SameWidthManualCoordsAndScale) {
    setUIScaleFactor(2.0);
    EXPECT_EQ(toggle(v, {{"popup-tag", "test-popup"}, {"is-same-width", "true"}, {"width-modif", "10"},
                         {"is-manual-coords", "true"}, {"shift-x", "3"}, {"shift-y", "4"}}),
              "");
    EXPECT_EQ(attrs(v->findChild(S("popup-1"))),
              "opener=ui.root.v;popup-tag=test-popup;popup-width=70;window-x=506;window-y=208");
}

TEST_F(ViewsPopups, ToggleTable) {
    CView* other = make(r, "ui:view", "other", {});
    place(other, {0, 0, 50, 10});
    // Open, then a toggle without a tag closes it.
    EXPECT_EQ(toggle(v, {{"popup-tag", "test-popup"}}), "");
    auto* first = dynamic_cast<EventSink*>(v->findChild(S("popup-1")));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(toggle(v, {}), "");
    EXPECT_EQ(first->events, (std::vector<std::string>{"close-window"}));
    EXPECT_TRUE(v->popupWindowName.isEmpty());
    EXPECT_FALSE(v->isPopupWindow);
    // The counter names the popups of the shared data, whichever view opens them.
    EXPECT_EQ(toggle(other, {{"popup-tag", "test-popup"}}), "");
    EXPECT_NE(other->findChild(S("popup-2")), nullptr);
    // A toggle finding its popup gone forgets it and opens a new one.
    CObject::destroyObject(other->findChild(S("popup-2")));
    EXPECT_EQ(toggle(other, {{"popup-tag", "test-popup"}}), "");
    EXPECT_EQ(other->popupWindowName.toNarrow(), "ui.root.other.popup-3");
    // Always-create: the open popup is asked to close and the new request waits for it (it stays here,
    // since a sink does not close).
    EXPECT_EQ(toggle(other, {{"popup-tag", "test-popup"}, {"is-popup-toggle-always-create", "true"}}), "");
    auto* third = dynamic_cast<EventSink*>(other->findChild(S("popup-3")));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->events, (std::vector<std::string>{"close-window"}));
    EXPECT_EQ(other->findChild(S("popup-4")), nullptr) << "waits for popup-3 to go";
    EXPECT_EQ(other->popupWindowName.toNarrow(), "ui.root.other.popup-3") << "kept until popup-created";
    CObject::destroyObject(third);
    // Once popup-3 is gone, a timer tick of the opener runs the waiting request, which makes
    // popup-4.
    ASSERT_EQ(errorText(shared->windowOpener.get()->onUpdateTimer()), "");
    EXPECT_NE(other->findChild(S("popup-4")), nullptr);
    EXPECT_EQ(other->popupWindowName.toNarrow(), "ui.root.other.popup-4");
}

// A view whose root has no window opens nothing, and "close-window" from it is harmless. v's
// "close-window" reaches the sink that acts as its window exactly once.
TEST_F(ViewsPopups, NoWindowOpensNothing) {
    CView* lone = root({}, "ui:view", "lone");
    CView* child = make(lone, "ui:view", "child", {});
    EXPECT_EQ(toggle(child, {{"popup-tag", "test-popup"}}), "");
    EXPECT_TRUE(child->children.isEmpty());
    EXPECT_EQ(errorText(child->runEvent(S("close-window"))), "");
    EXPECT_EQ(errorText(v->runEvent(S("close-window"))), "");
    EXPECT_EQ(window->events, (std::vector<std::string>{"close-window"}));
}

// The command forwards only "value" to "ping". The result then goes on to the target with "source"
// replaced by v's name and one hop counted. The window gets "popup-close".
TEST_F(ViewsPopups, ResultsRunCommandsForwardAndClose) {
    make<CViewCommand>(v, "ui:view-command", "cmd",
                       {{"on-event", "popup-result"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"},
                        {"run-event-forward-params", "value"}});
    ASSERT_EQ(errorText(v->setAttribute(S("popup-result-target"), S("ui.sink"), true)), "");
    CAttrMap params;
    params.findOrInsertText("value").setInt(3);
    params.findOrInsertText("source").setText("elsewhere");
    EXPECT_EQ(errorText(v->runEvent(S("popup-result"), &params)), "");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"ping(value=i:3)",
                                                      "popup-result(popup-result-hops=i:1;source=s:ui.root.v;value=i:3)"}));
    EXPECT_EQ(window->events, (std::vector<std::string>{"popup-close"}));
    EXPECT_EQ(params.find(S("source"))->value.getString().toNarrow(), "elsewhere") << "a copy is forwarded";
}

// A target of "." is the view itself. The view's own forward is dropped and one debug line is
// printed.
TEST_F(ViewsPopups, LoopsAreStopped) {
    CView* a = make(r, "ui:view", "a", {{"popup-result-target", "."}});
    make<CViewCommand>(a, "ui:view-command", "cmd",
                       {{"on-event", "popup-result"}, {"run-event", "ping"}, {"run-event-target", "ui.sink"}});
    DebugLines debug;
    CAttrMap params;
    EXPECT_EQ(errorText(a->runEvent(S("popup-result"), &params)), "");
    EXPECT_EQ(sink->events.size(), 1u) << "A -> A: its own forward is dropped";
    EXPECT_EQ(debug.lines, (std::vector<std::string>{"Infinite loop caused by popup-result-target // ui.root.a"}));

    // A -> B -> A: the hop count ends it.
    CView* b = make(r, "ui:view", "b", {{"popup-result-target", "^a"}});
    ASSERT_EQ(errorText(a->setAttribute(S("popup-result-target"), S("^b"), true)), "");
    sink->events.clear();
    debug.lines.clear();
    window->events.clear();
    EXPECT_EQ(errorText(a->runEvent(S("popup-result"), &params)), "");
    // A and B pass the result back and forth for sixteen handlings, hops 0 to 15. Only A has the
    // command, so it pings eight times. Every handling sends one "popup-close" to the window.
    EXPECT_EQ(sink->events.size(), 8u) << "A at hops 0, 2 ... 14";
    EXPECT_EQ(debug.lines, (std::vector<std::string>{"Infinite loop caused by popup-result-target // ui.root.a"}));
    EXPECT_EQ(window->events.size(), 16u);
    (void)b;
}

// "pre-close-window" records the closer and the queue id. An answer of true sends
// "confirm-close-window", false sends "deny-close-window". The text id "abc" arrives as the
// integer 0.
TEST_F(ViewsPopups, AnswersToTheCloser) {
    CAttrMap params;
    params.findOrInsertText("queue-id").setText("abc");
    params.findOrInsertText("window-closer").setText("ui.sink");
    EXPECT_EQ(errorText(v->runEvent(S("pre-close-window"), &params)), "");
    EXPECT_EQ(errorText(v->answerCloseWindow(&params, false)), "");
    EXPECT_EQ(sink->events, (std::vector<std::string>{"confirm-close-window(queue-id=i:0;window=s:ui.root.v)",
                                                      "deny-close-window(queue-id=i:0;window=s:ui.root.v)"}));
    params.findOrInsertText("window-closer").setText("ui.gone");
    // A closer that no longer exists makes the answer fail with an error that names it.
    const std::string error = errorText(v->answerCloseWindow(&params, true));
    EXPECT_NE(error.find("Unable to find object 'ui.gone' ('ui.gone')"), std::string::npos) << error;
}

TEST_F(ViewsPopups, ErrorMessages) {
    // A null error shows nothing, returns false and makes no popup.
    EXPECT_FALSE(v->showErrorMessage(nullptr, S("Title"), true));
    EXPECT_TRUE(v->children.isEmpty());
    CError* error = addError(nullptr, S("Here"), 7, S(""), S("@qorstr_X Broken \"%1\"."), S("thing"));
    // The title is trimmed of surrounding whitespace and "%1" is filled in with "thing". Passing
    // false as the last argument gives is-copy-to-clipboard-hidden=1. window-y is 200 + 300 + 20 =
    // 520.
    EXPECT_TRUE(v->showErrorMessage(error, S(" \tTitle\r\n"), false));
    EXPECT_EQ(attrs(v->findChild(S("popup-1"))),
              "constrain-y=500;is-copy-to-clipboard-hidden=1;is-popup-toggle-always-create=1;opener=ui.root.v;"
              "owner-window=ui.root;popup-tag=test-popup;popup-width=compact;title=Title;"
              "title-message=Broken \"thing\".;window-x=510;window-y=520");
    // Without a title the parameter is absent.
    CObject::destroyObject(v->findChild(S("popup-1")));
    // With an empty title no "title" parameter is sent. Passing true gives
    // is-copy-to-clipboard-hidden=0.
    EXPECT_TRUE(v->showErrorMessage(addError(nullptr, S("Here"), 8, S(""), S("Again")), S(""), true));
    const std::string second = attrs(v->findChild(S("popup-2")));
    EXPECT_EQ(second.find("title="), std::string::npos) << second;
    EXPECT_NE(second.find("is-copy-to-clipboard-hidden=0"), std::string::npos) << second;
}

} // namespace

// Keys to the view with the key focus (with the editing shortcuts), key-focus requests, and the
// auto-click of a resting pointer, against test views on the recording native-window system.
#include "EditorSupport.h"
#include "ErrorLocationSupport.h"

using namespace qor;
using namespace edtest;

namespace {

TEST(EditorShortcuts, TheTable) {
    struct Row {
        int32_t code;
        bool ctrl, shift;
        int32_t expected;
    };
    const Row rows[] = {
        {'a', true, false, 0x7F14},   {'A', true, false, 0x7F14},     {'x', true, false, 0x7F15},
        {'X', true, false, 0x7F15},   {'c', true, false, 0x7F16},     {'C', true, false, 0x7F16},
        {0x7F02, true, false, 0x7F16}, {'v', true, false, 0x7F17},    {'V', true, false, 0x7F17},
        {'z', true, false, 0x7F18},   {'Z', true, false, 0x7F18},     {'y', true, false, 0x7F19},
        {'Y', true, false, 0x7F19},   {'Z', true, true, 0x7F19},      {0x7F02, false, true, 0x7F17},
        {0x7F02, true, true, 0x7F16}, {'b', true, false, 0},          {0x7F05, true, false, 0}, // Ctrl+Left
        {0x7F01, true, false, 0},     {'q', false, false, 'q'},       {'Q', false, true, 'Q'},
        {0x7F13, false, true, 0x7F13}, {0x7F11, false, false, 0x7F11}, {0x7F02, false, false, 0x7F02},
    };
    for (const Row& row : rows)
        EXPECT_EQ(translateShortcut(row.code, row.ctrl, row.shift), row.expected)
            << std::hex << row.code << " ctrl " << row.ctrl << " shift " << row.shift;
}

class KeysTest : public RoutingTest {
protected:
    std::string key(const char* event, int32_t code, bool ctrl = false, bool shift = false, bool alt = false,
                    CWindowRenderer* r = nullptr) {
        CAttrMap map;
        map.findOrInsertText("is-alt").setInt(alt ? 1 : 0);
        map.findOrInsertText("is-ctrl").setInt(ctrl ? 1 : 0);
        map.findOrInsertText("is-shift").setInt(shift ? 1 : 0);
        map.findOrInsertText("keycode").setInt(code);
        return errorText((r ? r : renderer)->runEvent(S(event), &map));
    }
    std::string focusOn(const char* path, bool isTab = false) {
        CAttrMap map;
        map.findOrInsertText("key-focus-view").setText(path);
        map.findOrInsertText("is-tab").setInt(isTab ? 1 : 0);
        return errorText(renderer->runEvent(S("change-key-focus"), &map));
    }
};

TEST_F(KeysTest, KeysReachTheFocusViewTranslated) {
    // Sends "change-key-focus" and then key events, and checks what reaches the text view's log.
    // Ctrl+C arrives as keycode 32534, which is 0x7F16 in the table. Its release arrives the same
    // way. Ctrl+B translates to 0 and leaves no line. Shift with 0x7F13 passes through as 32531.
    // Ctrl+Shift+Z with Alt arrives as 32537 (0x7F19) and keeps is-alt=1.
    ASSERT_EQ(focusOn("ui.main.text", true), "");
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "ui.main.text");
    ASSERT_EQ(key("key-press", 'C', true), "");
    ASSERT_EQ(key("key-release", 'C', true), ""); // a release is translated like its press
    ASSERT_EQ(key("key-press", 'B', true), "");   // dropped
    ASSERT_EQ(key("key-press", 0x7F13, false, true), "");
    ASSERT_EQ(key("key-press", 'z', true, true, true), "");
    EXPECT_EQ(controls(), (Lines{"text:focus is-tab=1", "text:key-press is-alt=0 is-ctrl=1 is-shift=0 keycode=32534",
                                 "text:key-release is-alt=0 is-ctrl=1 is-shift=0 keycode=32534",
                                 "text:key-press is-alt=0 is-ctrl=0 is-shift=1 keycode=32531",
                                 "text:key-press is-alt=1 is-ctrl=1 is-shift=1 keycode=32537"}));
    // The modifiers reach the input state.
    EXPECT_TRUE(shared->hidInfo.isAlt);
    // The last key sent had Alt, Ctrl and Shift all down, so all three flags read true afterwards.
    EXPECT_TRUE(shared->hidInfo.isCtrl);
    EXPECT_TRUE(shared->hidInfo.isShift);
}

// In every case `key` still returns no error, and the view logs nothing.
TEST_F(KeysTest, ABlockedWindowOrAMissingOrDisabledFocusViewSwallowsKeys) {
    // No focus view.
    ASSERT_EQ(key("key-press", 'a'), "");
    // A blocked window.
    ASSERT_EQ(focusOn("ui.main.text"), "");
    // Clears the focus line from `focusOn`, so the empty `controls()` check below covers only the
    // swallowed keys.
    log().clear();
    ASSERT_EQ(errorText(renderer->setAttribute(S("is-blocked"), S("true"), true)), "");
    ASSERT_EQ(key("key-press", 'a', false, true), "");
    EXPECT_TRUE(shared->hidInfo.isShift) << "the input state follows even so";
    ASSERT_EQ(errorText(renderer->setAttribute(S("is-blocked"), S("false"), true)), "");
    // A focus view that became disabled.
    ASSERT_EQ(errorText(child("text")->setAttribute(S("is-disabled"), S("true"), true)), "");
    dynamic_cast<TestView*>(child("text"))->disabled = true;
    ASSERT_EQ(key("key-press", 'a'), "");
    EXPECT_EQ(controls(), Lines{});
    // A failing focus view's error comes back with the window's lines.
    dynamic_cast<TestView*>(child("text"))->disabled = false;
    ASSERT_EQ(errorText(child("text")->setAttribute(S("fail-event"), S("key-press"), true)), "");
    // The view now fails on "key-press". The returned error must hold the keys file's location,
    // followed by the renderer's, with the window's path.
    const std::string error = key("key-press", 'a');
    EXPECT_NE(errorlocation::find(error, "Sources/UI/CWindowRendererKeys( # ) // ui.main.window-renderer\n"
                                         "Sources/UI/CWindowRenderer( # )\n"),
              std::string::npos)
        << error;
}

// A path starting with "." is not resolved from the window here: the button is blurred and the
// focus ends up empty. A path to a missing view also empties it. Each change blurs the old view
// before any new focus, as the expected log order shows.
TEST_F(KeysTest, ChangeKeyFocusMovesAndRemovesTheFocus) {
    ASSERT_EQ(focusOn("ui.main.button"), "");
    ASSERT_EQ(focusOn(".knob", true), ""); // a path from the window
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "");
    ASSERT_EQ(focusOn("ui.main.knob", true), "");
    EXPECT_EQ(shared->keyFocusView.toUtf8(), "ui.main.knob");
    ASSERT_EQ(focusOn(""), "");
    EXPECT_TRUE(shared->keyFocusView.isEmpty());
    ASSERT_EQ(focusOn("ui.main.button"), "");
    ASSERT_EQ(focusOn("ui.no.such.view"), "");
    EXPECT_TRUE(shared->keyFocusView.isEmpty());
    EXPECT_EQ(controls(), (Lines{"button:focus is-tab=0", "button:blur", "knob:focus is-tab=1", "knob:blur",
                                 "button:focus is-tab=0", "button:blur"}));
    // Keys typed after a click reach the clicked view.
    ASSERT_EQ(press(20, 110), "");
    ASSERT_EQ(release(20, 110), "");
    // Drops the focus and mouse lines, leaving only the key line to check.
    log().clear();
    ASSERT_EQ(key("key-press", 'k'), "");
    EXPECT_EQ(controls(), (Lines{"text:key-press is-alt=0 is-ctrl=0 is-shift=0 keycode=107"}));
}

// A window with an auto-click timer (30 ticks a second on the manual clock) and a text view.
class AutoClickTest : public RoutingTest {
protected:
    // Builds a menu window with a 0.1 s auto-click timeout and its own timer. It holds a text view
    // "entry" and a "button", each with a click-through child at z 2 drawn over it. The menu is
    // placed at 600, 100, so points given relative to it must be offset by its origin.
    void SetUp() override {
        RoutingTest::SetUp();
        WindowSpec spec = windowSpec("menu", {{"rect", "0 0 200 100"}, {"auto-click-timeout", "0.1"}});
        spec.autoClickTimer = true;
        spec.views = {
            {"entry", {{"rect", "10 10 100 20"}, {"z", "1"}, {"is-text-view", "true"}}},
            {"button", {{"rect", "10 50 100 20"}, {"z", "1"}}},
        };
        menu = window(main, spec);
        ASSERT_NE(menu, nullptr);
        addView(menu->findChild(S("entry")), "icon", {{"rect", "12 12 10 10"}, {"z", "2"}, {"is-click-through", "true"}});
        addView(menu->findChild(S("button")), "pic", {{"rect", "12 52 10 10"}, {"z", "2"}, {"is-click-through", "true"}});
        menuRenderer = menu->renderer();
        ASSERT_NE(menuRenderer->autoClickTimer, nullptr);
        system.place(menuRenderer->windowHandle, 600, 100);
        // Updates `actualX` and `actualY` from the placement, which `pointAt` relies on.
        ASSERT_EQ(errorText(menuRenderer->updateWindowOrigin()), "");
        // A deadline below one second reads as unarmed: the render time starts past it.
        alignRenderTime(menuRenderer);
        ASSERT_GE(renderTime(), 1.0);
        log().clear();
    }
    // `hidInfo` holds screen positions, so the window-relative point is offset by the renderer's
    // origin. With the menu at 600, 100, the point (50, 20) becomes (650, 120).
    void pointAt(CWindowRenderer* r, double x, double y) {
        shared->hidInfo.x = r->actualX + x;
        shared->hidInfo.y = r->actualY + y;
    }
    // The auto-clicks during `ms` of the manual clock, stepping one tick (33 ms) at a time.
    int clicksDuring(uint32_t ms) {
        log().clear();
        // Steps whole ticks until at least `ms` has passed. For 500 ms that is 16 ticks, from t =
        // 0 to 495, or 528 ms. For 33 * 40 it is exactly 40 ticks.
        for (uint32_t t = 0; t < ms; t += 33)
            tick(33);
        return int(logWith(":auto-click").size());
    }
    TestRootView* menu = nullptr;
    CWindowRenderer* menuRenderer = nullptr;
};

TEST_F(AutoClickTest, ARestingPointerClicksOncePerTimeout) {
    pointAt(menuRenderer, 50, 20);
    tick(33); // the first tick arms it
    // One click each 0.1 s in whole ticks of 33 ms: every fourth tick.
    const int clicks = clicksDuring(33 * 40);
    EXPECT_EQ(clicks, 10);
    const Lines got = logWith(":auto-click");
    ASSERT_FALSE(got.empty());
    // (50, 20) lies in the entry at (10, 10), so the click reports entry-relative x = 40, y = 10.
    EXPECT_EQ(got[0], "entry:auto-click x=40.0000 y=10.0000");
}

TEST_F(AutoClickTest, MovesPushTheNextClickBack) {
    pointAt(menuRenderer, 50, 20);
    tick(33);
    // A "reset-auto-click" every 66 ms never lets the timeout pass.
    log().clear();
    // Each round renders, resets, then waits 66 ms. That stays below the 0.1 s timeout, so no
    // click can fire.
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(errorText(menuRenderer->render()), "");
        ASSERT_EQ(errorText(menuRenderer->runEvent(S("reset-auto-click"))), "");
        tick(33);
        tick(33);
    }
    EXPECT_EQ(logWith(":auto-click"), Lines{});
    // Ten ticks (330 ms) with no reset leave room for at least one click.
    EXPECT_GE(clicksDuring(300), 1);
}

TEST_F(AutoClickTest, OnlyTextViewsOfTheTimersWindowAreClicked) {
    struct Row {
        const char* what;
        bool inMenu;
        double x, y;
        const char* target; // "" none
    };
    // (15, 15) falls on the entry's click-through icon at (12, 12), so the entry underneath is the
    // target. (15, 55) falls on the button's picture, and the button is not a text view.
    const Row rows[] = {
        {"a click-through icon inside the text view", true, 15, 15, "entry"},
        {"a button", true, 50, 60, ""},
        {"a click-through picture inside a button", true, 15, 55, ""},
        {"a text view of another window", false, 20, 110, ""},
        {"no view", true, 500, 500, ""},
    };
    for (const Row& row : rows) {
        pointAt(row.inMenu ? menuRenderer : renderer, row.x, row.y);
        // Each row runs 16 ticks (528 ms). That covers at least three 0.1 s timeouts, hence the
        // minimum of 3 clicks for a text view.
        const int clicks = clicksDuring(500);
        const Lines got = logWith(":auto-click");
        // An empty target string marks the rows where no view may be clicked.
        if (*row.target) {
            EXPECT_GE(clicks, 3) << row.what;
            ASSERT_FALSE(got.empty()) << row.what;
            EXPECT_EQ(got[0].substr(0, got[0].find(':')), row.target) << row.what;
        } else {
            EXPECT_EQ(clicks, 0) << row.what;
        }
    }
    // A disabled text view gets none either.
    dynamic_cast<TestView*>(menu->findChild(S("entry")))->disabled = true;
    pointAt(menuRenderer, 50, 20);
    EXPECT_EQ(clicksDuring(500), 0);
}

} // namespace

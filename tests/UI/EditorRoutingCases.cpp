// The mouse routing: the capture, click-through and decorative views, interception, cancels, the popup's
// drop-down behaviour, disabled targets, the key focus of presses, skipped moves, wheel steps and the
// extra buttons, against test views on the recording native-window system.
#include "EditorSupport.h"

#include "Platform/X11/X11Window.h"

using namespace qor;
using namespace edtest;

namespace {

TEST_F(RoutingTest, TheCaptureTable) {
    const std::string id = std::to_string(system.nativeIdOf(renderer->windowHandle));
    // None: a press takes the capture and is routed.
    ASSERT_EQ(press(20, 20), "");
    EXPECT_EQ(shared->capturedButton, uint32_t('L'));
    EXPECT_EQ(system.captures, (Lines{"capture " + id}));
    // Held by L: the right button's press and release raise nothing at all.
    ASSERT_EQ(press(20, 20, 'R'), "");
    ASSERT_EQ(release(20, 20, 'R'), "");
    EXPECT_EQ(shared->capturedButton, uint32_t('L'));
    // Held by L, L again (a lost release): released and taken again, routed.
    ASSERT_EQ(press(20, 20), "");
    EXPECT_EQ(system.captures, (Lines{"capture " + id, "release", "capture " + id}));
    // Release of L: none, the capture released, routed.
    ASSERT_EQ(release(20, 20), "");
    EXPECT_EQ(shared->capturedButton, uint32_t('?'));
    EXPECT_EQ(system.captureHolder, 0u);
    EXPECT_EQ(controls(), (Lines{"button:focus is-tab=0", "button:mouse-press is-alt=0 is-ctrl=0 is-double-click=0 "
                                                         "is-shift=1 x=10.0000 y=10.0000",
                                 "button:mouse-press is-alt=0 is-ctrl=0 is-double-click=0 is-shift=1 x=10.0000 y=10.0000",
                                 "button:mouse-release is-alt=0 is-ctrl=0 is-shift=1 x=10.0000 y=10.0000"}));
    // None, a release of another button: only the intercepting view is forgotten.
    shared->interceptingView = S("ui.main.knob");
    log().clear();
    ASSERT_EQ(release(160, 20, 'M'), "");
    EXPECT_TRUE(shared->interceptingView.isEmpty());
    EXPECT_EQ(controls(), Lines{});
}

TEST_F(RoutingTest, ACaptureTheSystemEndsFreesTheButton) {
    ASSERT_EQ(press(20, 20), "");
    ASSERT_EQ(shared->capturedButton, uint32_t('L'));
    int64_t result = 0;
    ASSERT_EQ(errorText(renderer->translateWindowMessage(renderer->windowHandle, sys::x11::kMsgCaptureChanged, 0, 0,
                                                         result)),
              "");
    EXPECT_EQ(shared->capturedButton, uint32_t('?'));
    // Every other button works again at once.
    log().clear();
    ASSERT_EQ(press(20, 20, 'R'), "");
    EXPECT_EQ(controls(), (Lines{"button:mouse-press-r is-alt=0 is-ctrl=0 is-double-click=0 is-shift=1 x=10.0000 "
                                 "y=10.0000"}));
}

TEST_F(RoutingTest, ClickThroughForPressesDecorativeForMoves) {
    // A press on the label inside the button is the button's; a move over the label is the label's.
    ASSERT_EQ(press(35, 25), "");
    ASSERT_EQ(release(35, 25), "");
    ASSERT_EQ(move(35, 25), "");
    // A move over the decorative mark is the button's.
    ASSERT_EQ(move(85, 25), "");
    EXPECT_EQ(controls(),
              (Lines{"button:focus is-tab=0",
                     "button:mouse-press is-alt=0 is-ctrl=0 is-double-click=0 is-shift=1 x=25.0000 y=15.0000",
                     "button:mouse-release is-alt=0 is-ctrl=0 is-shift=1 x=25.0000 y=15.0000",
                     "label:mouse-move button=63 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=1 x=15.0000 y=5.0000",
                     "button:mouse-move button=63 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=1 x=75.0000 "
                     "y=15.0000"}));
    EXPECT_EQ(renderer->isMouseInside, true);
}

TEST_F(RoutingTest, AnInterceptingViewKeepsTheMouseUntilRelease) {
    ASSERT_EQ(press(160, 20), "");
    EXPECT_EQ(shared->interceptingView.toUtf8(), "ui.main.knob");
    log().clear();
    // Over another view and outside the window: the knob's, relative to it.
    ASSERT_EQ(move(20, 20), "");
    ASSERT_EQ(move(-50, 250), "");
    // Leaving the window keeps hover and hint.
    ASSERT_EQ(errorText(renderer->runEvent(S("mouse-exit"))), "");
    EXPECT_TRUE(renderer->isMouseInside);
    ASSERT_EQ(release(20, 20), "");
    EXPECT_TRUE(shared->interceptingView.isEmpty());
    EXPECT_TRUE(shared->pressedView.isEmpty());
    EXPECT_EQ(controls(),
              (Lines{"knob:mouse-move button=76 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=1 x=-130.0000 "
                     "y=10.0000",
                     "knob:mouse-move button=76 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=1 x=-200.0000 "
                     "y=240.0000",
                     "knob:mouse-release is-alt=0 is-ctrl=0 is-shift=1 x=-130.0000 y=10.0000"}));
}

TEST_F(RoutingTest, AnInterceptingViewThatAllowsChildren) {
    ASSERT_EQ(errorText(child("knob")->setAttribute(S("is-intercepting-allow-childs"), S("true"), true)), "");
    addView(child("knob"), "pin", {{"rect", "160 20 10 10"}, {"z", "2"}});
    ASSERT_EQ(press(155, 15), "");
    log().clear();
    ASSERT_EQ(move(165, 25), "");  // over its child: the child's
    ASSERT_EQ(move(20, 20), "");   // over another view: the knob's
    ASSERT_EQ(move(-20, -20), ""); // over no view: the window's exit handling (which keeps the hover)
    EXPECT_EQ(controls(),
              (Lines{"pin:mouse-move button=76 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=1 x=5.0000 y=5.0000",
                     "knob:mouse-move button=76 is-alt=0 is-button-l=0 is-button-r=0 is-ctrl=0 is-shift=1 x=-130.0000 "
                     "y=10.0000"}));
    EXPECT_EQ(logWith("main:mouse-exit"), Lines{});
}

TEST_F(RoutingTest, CancelAgainstRelease) {
    struct Row {
        const char* what;
        char button;
        double pressX, pressY, releaseX, releaseY;
        Lines expected;
    };
    const Row rows[] = {
        {"left released over another view", 'L', 15, 15, 20, 110, {"button:mouse-cancel"}},
        {"right released over another view", 'R', 15, 15, 20, 110, {"button:mouse-cancel-r"}},
        {"left released over a child of the pressed view",
         'L',
         15,
         15,
         35,
         25,
         {"button:mouse-cancel", "button:mouse-release is-alt=0 is-ctrl=0 is-shift=1 x=25.0000 y=15.0000"}},
        {"left released outside every window", 'L', 15, 15, 500, 500, {"button:mouse-cancel"}},
    };
    // The label lets presses through; for this table it is an ordinary child view.
    ASSERT_EQ(errorText(main->findObject(S(".button.label"))->setAttribute(S("is-click-through"), S("false"), true)),
              "");
    for (const Row& row : rows) {
        ASSERT_EQ(button(renderer, row.pressX, row.pressY, row.button, true), "") << row.what;
        log().clear();
        ASSERT_EQ(button(renderer, row.releaseX, row.releaseY, row.button, false), "") << row.what;
        EXPECT_EQ(controls(), row.expected) << row.what;
        EXPECT_TRUE(shared->pressedView.isEmpty()) << row.what;
    }
}

TEST_F(RoutingTest, ADisabledTargetKeepsTheBookkeepingOnly) {
    ASSERT_EQ(press(20, 110), ""); // the text view takes the focus
    ASSERT_EQ(release(20, 110), "");
    ASSERT_EQ(shared->keyFocusView.toUtf8(), "ui.main.text");
    log().clear();
    ASSERT_EQ(press(160, 110), "");
    EXPECT_EQ(shared->pressedView.toUtf8(), "ui.main.off");
    EXPECT_EQ(shared->interceptingView.toUtf8(), "ui.main.off");
    EXPECT_TRUE(shared->keyFocusView.isEmpty());
    EXPECT_EQ(shared->lastPressWindow, renderer->fullName);
    EXPECT_EQ(controls(), (Lines{"text:blur"})); // no event for the disabled view, no hover change
    EXPECT_EQ(logWith("mouse-enter"), Lines{});
    // Its release is not delivered, and it gets no cancel either.
    log().clear();
    ASSERT_EQ(release(20, 20), "");
    EXPECT_EQ(controls(), Lines{});
}

TEST_F(RoutingTest, FocusingPressesPerButton) {
    struct Row {
        const char* what;
        char button;
        double x, y;
        bool helper;
        const char* focus; // the key-focus view afterwards ("" none)
        bool pressWindow;  // the last press window is set
    };
    const Row rows[] = {
        {"left on a view", 'L', 20, 20, false, "ui.main.button", true},
        {"right on a view", 'R', 160, 20, false, "ui.main.knob", true},
        {"right on a text view", 'R', 20, 110, false, "ui.main.knob", false},
        {"middle", 'M', 20, 20, false, "ui.main.knob", false},
        {"extra", 'X', 20, 20, false, "ui.main.knob", false},
        {"left in a helper window", 'L', 20, 110, true, "ui.main.knob", true},
        {"left on the text view", 'L', 20, 110, false, "ui.main.text", true},
    };
    for (const Row& row : rows) {
        renderer->isHelperWindow = row.helper;
        shared->lastPressWindow = CString();
        ASSERT_EQ(button(renderer, row.x, row.y, row.button, true), "") << row.what;
        ASSERT_EQ(button(renderer, row.x, row.y, row.button, false), "") << row.what;
        EXPECT_EQ(shared->keyFocusView.toUtf8(), row.focus) << row.what;
        EXPECT_EQ(!shared->lastPressWindow.isEmpty(), row.pressWindow) << row.what;
    }
}

TEST_F(RoutingTest, TheSkippedMoveAndTheWheelSigns) {
    skipNextMouseMove = true;
    ASSERT_EQ(move(20, 20), "");
    EXPECT_FALSE(skipNextMouseMove);
    EXPECT_EQ(controls(), Lines{});
    skipNextMouseMove = true;
    ASSERT_EQ(move(renderer, 20, 20, 3, "mouse-wheel"), ""); // a wheel is dropped the same way
    EXPECT_EQ(controls(), Lines{});
    const std::pair<int, const char*> rows[] = {
        {5, "button:mouse-wheel button=63 delta=1"},
        {-3, "button:mouse-wheel button=63 delta=-1"},
        {1, "button:mouse-wheel button=63 delta=1"},
        {0, "button:mouse-move button=63"},
    };
    for (const auto& [delta, expected] : rows) {
        log().clear();
        ASSERT_EQ(move(renderer, 15, 15, delta, "mouse-wheel"), "");
        const Lines got = controls();
        ASSERT_EQ(got.size(), 1u) << delta;
        EXPECT_EQ(got[0].substr(0, std::string(expected).size()), expected) << delta;
    }
}

TEST_F(RoutingTest, ExtraButtonNames) {
    ASSERT_EQ(button(renderer, 20, 20, 'X', true, 2), "");
    ASSERT_EQ(button(renderer, 20, 20, 'X', false, 2), "");
    ASSERT_EQ(button(renderer, 20, 20, 'X', true, 0), "");
    ASSERT_EQ(button(renderer, 20, 20, 'X', false, 0), "");
    EXPECT_EQ(controls(),
              (Lines{"button:mouse-xbutton-press is-alt=0 is-ctrl=0 is-double-click=0 is-shift=1 is-xbutton1=0 "
                     "is-xbutton2=1 x=10.0000 xbutton=2 y=10.0000",
                     "button:mouse-xbutton-release is-alt=0 is-ctrl=0 is-shift=1 is-xbutton1=0 is-xbutton2=1 x=10.0000 "
                     "xbutton=2 y=10.0000",
                     "button:mouse-press-r is-alt=0 is-ctrl=0 is-double-click=0 is-shift=1 x=10.0000 y=10.0000",
                     "button:mouse-release-r is-alt=0 is-ctrl=0 is-shift=1 x=10.0000 y=10.0000"}));
}

// A popup list opened by the button, below the main window. The button opens it while its press runs
// (as a drop-down opener does), so the popup is open from the press on.
class PopupRoutingTest : public RoutingTest {
protected:
    void SetUp() override {
        RoutingTest::SetUp();
        hooks()["ui.main.button:mouse-press"] = [this](CObject*, CAttrMap*) -> CError* {
            openPopup();
            return nullptr;
        };
    }
    void openPopup() {
        if (list) return;
        WindowSpec spec = windowSpec("list", {{"rect", "0 0 90 60"}, {"is-popup-window", "true"},
                                              {"opener", "ui.main.button"}});
        spec.views = {{"item", {{"rect", "5 5 80 20"}, {"z", "1"}}}};
        spec.deactivateTimer = true;
        list = window(child("button"), spec);
        ASSERT_NE(list, nullptr);
        popup = list->renderer();
        system.place(popup->windowHandle, 110, 400);
        ASSERT_EQ(errorText(popup->updateWindowOrigin()), "");
        ASSERT_EQ(shared->getPopupWindow(), popup);
    }
    // The popup's window point (x, y) as a point of the main window.
    double popupX(double x) const { return popup->actualX - renderer->actualX + x; }
    double popupY(double y) const { return popup->actualY - renderer->actualY + y; }
    TestRootView* list = nullptr;
    CWindowRenderer* popup = nullptr;
};

TEST_F(PopupRoutingTest, PressOnTheOpenerDragAndReleaseOverAnItem) {
    ASSERT_EQ(press(15, 15), "");
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(move(popup, 10, 10), "");
    log().clear();
    // The release arrives at the window that holds the capture, the main window.
    ASSERT_EQ(release(popupX(10), popupY(10)), "");
    EXPECT_EQ(controls(), (Lines{"item:mouse-release is-alt=0 is-ctrl=0 is-shift=1 x=5.0000 y=5.0000"}));
    EXPECT_TRUE(shared->pressedView.isEmpty());
}

TEST_F(PopupRoutingTest, ReleaseOverTheOpenerWithTheDropDownBehaviourBothWays) {
    ASSERT_EQ(press(15, 15), "");
    log().clear();
    ASSERT_EQ(release(25, 15), "");
    EXPECT_EQ(controls(), Lines{}); // swallowed, the popup stays open
    EXPECT_EQ(shared->getPopupWindow(), popup);

    ASSERT_EQ(errorText(child("button")->setAttribute(S("is-drop-down-behavior-disabled"), S("true"), true)), "");
    hooks().clear();
    ASSERT_EQ(press(popupX(10), popupY(10)), ""); // the item: the popup stays
    ASSERT_EQ(release(popupX(10), popupY(10)), "");
    // A press on the opener is a press outside the popup: it closes and the opener gets press and release.
    log().clear();
    ASSERT_EQ(press(15, 15), "");
    ASSERT_EQ(release(25, 15), "");
    const Lines got = controls();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), "list:close-window");
    EXPECT_EQ(got.back(), "button:mouse-release is-alt=0 is-ctrl=0 is-shift=1 x=15.0000 y=5.0000");
}

TEST_F(PopupRoutingTest, TheOpenersReleaseWhenTheDropDownBehaviourIsOff) {
    ASSERT_EQ(errorText(child("button")->setAttribute(S("is-drop-down-behavior-disabled"), S("true"), true)), "");
    ASSERT_EQ(press(15, 15), "");
    log().clear();
    ASSERT_EQ(release(25, 15), "");
    EXPECT_EQ(controls(), (Lines{"button:mouse-release is-alt=0 is-ctrl=0 is-shift=1 x=15.0000 y=5.0000"}));
    EXPECT_EQ(shared->getPopupWindow(), popup);
}

TEST_F(PopupRoutingTest, APressOutsideThePopupClosesItAndStillArrives) {
    openPopup();
    log().clear();
    ASSERT_EQ(press(20, 110), "");
    const Lines got = controls();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "list:close-window");
    EXPECT_EQ(got.back(), "text:mouse-press is-alt=0 is-ctrl=0 is-double-click=0 is-shift=1 x=10.0000 y=10.0000");
    ASSERT_EQ(release(20, 110), "");
}

TEST_F(PopupRoutingTest, APressOverNoViewOnlyClosesThePopup) {
    openPopup();
    log().clear();
    ASSERT_EQ(press(600, 600), "");
    const Lines got = controls();
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0], "list:close-window");
    for (const std::string& line : got)
        EXPECT_EQ(line.find("mouse-press"), std::string::npos) << line;
    EXPECT_TRUE(shared->pressedView.isEmpty());
}

} // namespace

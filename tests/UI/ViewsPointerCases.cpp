// A view's new area, the pointer operations of a view (with the recording pointer service) and the
// drag tracker.
#include "ViewsSupport.h"

#include <cmath>

#include "UI/CDragInfo.h"

using namespace qor;
using namespace viewstest;

namespace {

// ---------------------------------------------------------------------------------------------------
// The new area.

class ViewsArea : public ViewsTest {
protected:
    // The recorder is made before the root so that the root's "window" attribute can name it. The
    // recorder then hears each "view-area-update" that v announces.
    void SetUp() override {
        ViewsTest::SetUp();
        recorder = make<Recorder>(ui, "test:recorder", "recorder", {});
        r = root({{"window", "ui.recorder"}});
        ASSERT_EQ(lastError, "");
        v = make(r, "ui:view", "v", {});
        recorder->listenObject(v->fullName, S("view-area-update"), S("view-area-update"));
    }
    // Counts recorded events whose name matches exactly. Several tests read running totals, so
    // they expect earlier events to stay in the list.
    int count(const char* event) const { return int(std::count(recorder->events.begin(), recorder->events.end(), event)); }

    Recorder* recorder = nullptr;
    CView* r = nullptr;
    CView* v = nullptr;
};

// Announcing is opt-in. Nothing is sent until the view runs "request-view-area-updates". After
// that, a shift of 1e-17 in the total rectangle stays inside the rounding limit, while a shift of
// 1e-15 in the clip rectangle goes past it and is announced once.
TEST_F(ViewsArea, ChangesBeyondTheRoundingLimitAnnounce) {
    ASSERT_EQ(errorText(v->handleViewAreaUpdate({0, 0, 10, 10}, {0, 0, 10, 10})), "");
    EXPECT_EQ(count("view-area-update"), 0); // never asked for
    ASSERT_EQ(errorText(v->runEvent(S("request-view-area-updates"))), "");
    ASSERT_EQ(errorText(v->handleViewAreaUpdate({1e-17, 0, 10, 10}, {0, 0, 10, 10})), "");
    EXPECT_EQ(count("view-area-update"), 0);
    ASSERT_EQ(errorText(v->handleViewAreaUpdate({0, 0, 10, 10}, {1e-15, 0, 10, 10})), "");
    EXPECT_EQ(count("view-area-update"), 1);
    // Equal rectangles twice: the clip areas are recomputed, nothing announced.
    v->clipAreas[0]->columnCount = 0;
    // The column count was cleared on purpose, so seeing it back at 1 shows the clip areas were
    // rebuilt even though the rectangles did not change.
    ASSERT_EQ(errorText(v->handleViewAreaUpdate({0, 0, 10, 10}, {1e-15, 0, 10, 10})), "");
    EXPECT_EQ(count("view-area-update"), 1);
    EXPECT_EQ(v->clipAreas[0]->columnCount, 1);
    EXPECT_EQ(v->lastClipRect.x, 1e-15);
}

// The root's window is the recorder, not a window renderer. Two area updates therefore send no
// window-bounds update and raise no error.
TEST_F(ViewsArea, RootViewBoundsOnEveryCall) {
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(errorText(r->handleViewAreaUpdate({0, 0, 50, 50}, {0, 0, 50, 50})), "");
    // The window object is not a window renderer here: skipped silently.
    EXPECT_EQ(count("update-window-bounds"), 0);
}

// Compact width 400 against clip width 100 gives ratio-x 100/400 = 0.25. Compact height 0.5 is
// below the clip height, so ratio-y stays at 1. The offset-x of 0.9 is cut to 1 - 0.25 = 0.75.
TEST_F(ViewsArea, AutoRatioSetsRatiosAndOffsets) {
    CView* s = make(r, "ui:view", "s", {{"is-scrollable", "true"}, {"is-auto-ratio", "true"}});
    ASSERT_EQ(lastError, "");
    recorder->listenObject(s->fullName, S("update-scroller"), S("update-scroller"));
    s->area->setCompactWidth(400);
    s->area->setCompactHeight(0.5);
    ASSERT_EQ(errorText(s->setAttribute(S("offset-x"), S("0.9"), true)), "");
    s->area->clipRect = {0, 0, 100, 100};
    ASSERT_EQ(errorText(s->handleViewAreaUpdate({0, 0, 100, 100}, {0, 0, 100, 100})), "");
    EXPECT_DOUBLE_EQ(s->getAttrReal(S("ratio-x")), 0.25);
    EXPECT_DOUBLE_EQ(s->getAttrReal(S("ratio-y")), 1.0);
    EXPECT_DOUBLE_EQ(s->getAttrReal(S("offset-x")), 0.75);
    EXPECT_EQ(count("update-scroller"), 1);
    s->area->setCompactWidth(100);
    // A clip rectangle half a pixel short of the compact width of 100 still gives ratio-x exactly
    // 1.
    s->area->clipRect = {0, 0, 99.5, 100};
    ASSERT_EQ(errorText(s->handleViewAreaUpdate({0, 0, 99.5, 100}, {0, 0, 99.5, 100})), "");
    EXPECT_DOUBLE_EQ(s->getAttrReal(S("ratio-x")), 1.0);
    // Without "is-auto-ratio" only the scroller hears of it.
    CView* plain = make(r, "ui:view", "plain", {{"is-scrollable", "true"}});
    recorder->listenObject(plain->fullName, S("update-scroller"), S("update-scroller"));
    ASSERT_EQ(errorText(plain->handleViewAreaUpdate({0, 0, 10, 10}, {0, 0, 10, 10})), "");
    // Three scroller updates: one from each of s's two area updates and one from plain. plain's
    // ratio-x stays unset.
    EXPECT_EQ(count("update-scroller"), 3);
    EXPECT_EQ(plain->getAttrString(S("ratio-x")).toNarrow(), "");
    CAttrMap wheel;
    // A wheel event with an empty parameter map is forwarded without error.
    EXPECT_EQ(errorText(plain->forwardMouseWheel(&wheel)), "");
}

// Rectangles that are NaN, infinite or far too large must pass through the area update and a
// sector render without error.
TEST_F(ViewsArea, NonFiniteRectanglesAreHarmless) {
    const double nan = std::nan(""), inf = INFINITY;
    for (const CRealRect& rect : std::vector<CRealRect>{{nan, nan, nan, nan}, {-inf, 0, inf, inf}, {0, 0, 1e300, 5}}) {
        ASSERT_EQ(errorText(v->handleViewAreaUpdate(rect, rect)), "");
        CLinearBitmap sector;
        fillBitmap(sector, 128, 128, 0);
        v->renderSector(sector, 0, 0, {0, 0, 128, 128});
    }
}

// ---------------------------------------------------------------------------------------------------
// Pointer operations.

class ViewsPointer : public ViewsTest {
protected:
    // The window renderer is placed at screen (100, 50), both as fields and as attributes, and is
    // marked as created. v sits at (20, 10) with size 60 x 40, so on screen it covers x 120..180
    // and y 60..100.
    void SetUp() override {
        ViewsTest::SetUp();
        r = root();
        renderer = make<CWindowRenderer>(r, "ui:window-renderer", "window-renderer", {}, false);
        ASSERT_EQ(lastError, "");
        make(renderer, "core:timer", "render-timer", {{"fps", "30"}});
        ASSERT_EQ(errorText(renderer->initChilds()), "");
        renderer->isWindowCreated = true;
        renderer->actualX = 100;
        renderer->actualY = 50;
        ASSERT_EQ(errorText(renderer->setAttrReal(S("actual-x"), 100, false)), "");
        ASSERT_EQ(errorText(renderer->setAttrReal(S("actual-y"), 50, false)), "");
        v = make(r, "ui:view", "v", {});
        place(r, {0, 0, 400, 300});
        place(v, {20, 10, 60, 40});
    }
    // Current and previous positions are set to the same value. This gives a resting pointer, and
    // move() below steps on from previousX.
    void moveTo(double x, double y) {
        shared->hidInfo.x = shared->hidInfo.previousX = x;
        shared->hidInfo.y = shared->hidInfo.previousY = y;
    }

    CView* r = nullptr;
    CView* v = nullptr;
    CWindowRenderer* renderer = nullptr;
};

// x is always the screen x minus 120, even when the pointer is outside the view. The inside test
// allows about a hundredth of slack: 119.995 counts as inside, 119.98 and 180.011 do not.
TEST_F(ViewsPointer, PositionInsideWithinAHundredth) {
    double x = 0, y = 0;
    struct Case {
        double px, py;
        bool inside;
    };
    for (const Case& c : std::vector<Case>{{120, 60, true}, {180, 60, true}, {180.011, 60, false}, {119.995, 60, true},
                                           {119.98, 60, false}, {150, 100, true}, {150, 100.02, false}}) {
        moveTo(c.px, c.py);
        EXPECT_EQ(v->getPointerPos(x, y, false), c.inside) << c.px << " " << c.py;
        EXPECT_DOUBLE_EQ(x, c.px - 120);
    }
    // Once the window is gone, the position is reported as (-1, -1) and as outside.
    renderer->isWindowCreated = false;
    EXPECT_FALSE(v->getPointerPos(x, y, true));
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(y, -1.0);
}

// The listener counts how often the pointer info reports a change.
TEST_F(ViewsPointer, MovesRoundHalfAwayAndIgnoreNegatives) {
    struct Listener : CHIDInfoUpdateHandler {
        void onHIDInfoUpdate() override { ++calls; }
        int calls = 0;
    } listener;
    shared->hidInfo.handlers.append(&listener);
    // Screen position (10.5, 3.5) warps to (11, 4), rounding halves away from zero. previousX
    // keeps the unrounded 10.5.
    v->setPointerPos(10.5, 3.5, true);
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"warp 11 4"}));
    EXPECT_EQ(shared->hidInfo.previousX, 10.5);
    EXPECT_TRUE(skipNextMouseMove);
    EXPECT_EQ(listener.calls, 1);
    // A negative or NaN coordinate is dropped completely: no warp, no listener call, and the skip
    // flag is left alone.
    v->setPointerPos(-1, 5, false);
    v->setPointerPos(NAN, 5, false);
    EXPECT_EQ(pointer.calls.size(), 1u);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_TRUE(skipNextMouseMove); // unchanged by an ignored move
    v->setPointerPos(1, 1, false);
    EXPECT_FALSE(skipNextMouseMove);
    // In the view: from the total rectangle and the window's origin.
    v->setPointerPosInView(5, 6, true);
    EXPECT_EQ(pointer.calls.back(), "warp 125 66");
    v->setPointerPosInView(-200, 6, true);
    EXPECT_EQ(pointer.calls.back(), "warp 125 66");
    // The stack listener is removed so the shared handler list never points at it after the test.
    shared->hidInfo.handlers.setCount(0);
}

// Hiding twice makes only one "hide" call, and a single show undoes it.
TEST_F(ViewsPointer, HideTwiceShowOnce) {
    v->showPointer(false);
    v->showPointer(false);
    v->showPointer(true);
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"hide", "show"}));
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
}

// With the shared data destroyed, pointer calls do nothing. Input state and window handle come
// back as zero.
TEST_F(ViewsPointer, WithoutSharedDataNothingMoves) {
    CView* lone = make(ui, "ui:view", "lone", {{"is-root-view", "true"}});
    CObject::destroyObject(shared);
    shared = nullptr;
    lone->setPointerPos(5, 5, true);
    lone->showPointer(false);
    EXPECT_TRUE(pointer.calls.empty());
    EXPECT_FALSE(skipNextMouseMove);
    EXPECT_EQ(lone->getInputState().x, 0.0);
    EXPECT_EQ(lone->getWindowHandle(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Drag tracker.

class ViewsDrag : public ViewsPointer {
protected:
    // Starts the tracker on v. The flags are passed in the drag's own order: vertical, hide the
    // pointer, restore it on stop.
    void start(CDragInfo& drag, CDragInfo* leader = nullptr, bool vertical = false, bool hides = false,
               bool restores = false) {
        ASSERT_EQ(errorText(drag.start(v, leader, vertical, hides, restores)), "");
    }
    // Steps the pointer by (dx, dy) from its last position, then lets the tracker measure the
    // step.
    void move(CDragInfo& drag, double dx, double dy, bool precise = false) {
        moveTo(shared->hidInfo.previousX + dx, shared->hidInfo.previousY + dy);
        drag.update(precise);
    }
};

// A tracker that was never started must ignore update, stop and wrap calls and keep its zero
// state.
TEST_F(ViewsDrag, NeverStartedChangesNothing) {
    CDragInfo drag;
    drag.update(false);
    drag.stop();
    drag.wrapPointer(false);
    EXPECT_EQ(drag.posX, 0.0);
    EXPECT_TRUE(pointer.calls.empty());
    EXPECT_EQ(drag.getDistanceFromStart(), 0.0);
}

// With maxX 10 and posX 9, a step of +3 stops at 10 and +2 stays there. A step of -1 at once gives
// 9. The deltas stay the raw steps 3, 2, -1.
TEST_F(ViewsDrag, ClampingHoldsAtTheLimitAndLeavesAtOnce) {
    moveTo(150, 60);
    CDragInfo drag;
    start(drag);
    drag.hasMaxX = true;
    drag.maxX = 10;
    drag.posX = 9;
    std::vector<double> positions, deltas;
    for (double dx : {3.0, 2.0, -1.0}) {
        move(drag, dx, 0);
        positions.push_back(drag.posX);
        deltas.push_back(drag.deltaX);
    }
    EXPECT_EQ(positions, (std::vector<double>{10, 10, 9}));
    EXPECT_EQ(deltas, (std::vector<double>{3, 2, -1}));
}

TEST_F(ViewsDrag, BoundedAgainstTheRunningTotal) {
    moveTo(150, 60);
    CDragInfo drag;
    start(drag);
    drag.setRange(0, 10);
    drag.posX = drag.totalX = 9.8;
    move(drag, 0.7, 0);
    EXPECT_NEAR(drag.deltaX, 0.2, 1e-12);
    EXPECT_EQ(drag.posX, 10.0);
    EXPECT_NEAR(drag.totalX, 10.5, 1e-12);
    move(drag, -0.3, 0);
    EXPECT_EQ(drag.deltaX, 0.0);
    EXPECT_EQ(drag.posX, 10.0);
    move(drag, -0.4, 0);
    EXPECT_NEAR(drag.deltaX, -0.4, 1e-12);
    EXPECT_NEAR(drag.posX, 9.6, 1e-12);
    // Range from position: exactly 0 sets the minimum.
    drag.posX = 0;
    drag.setRangeFromPosition();
    EXPECT_TRUE(drag.hasMinX);
    EXPECT_FALSE(drag.hasMaxX);
    drag.setRangeFromRects({0, 0, 100, 50}, {10, 10, 20, 20});
    EXPECT_EQ(drag.minX, -30.0);
    EXPECT_EQ(drag.maxY, 40.0);
    // Starting again clears every limit set earlier.
    start(drag);
    EXPECT_FALSE(drag.hasMinX || drag.hasMaxX || drag.hasMinY || drag.hasMaxY);
}

// On precise moves, setting "1" scales steps by 0.1 and setting "0" by 2/3. Moves that are not
// precise always keep the full step.
TEST_F(ViewsDrag, PrecisionFromTheGlobalSettings) {
    struct Case {
        const char* setting;
        double factor;
    };
    for (const Case& c : std::vector<Case>{{"1", 0.1}, {"0", 2.0 / 3.0}}) {
        ASSERT_EQ(errorText(settings->setAttribute(S("shift-key-precision"), S(c.setting), true)), "");
        moveTo(150, 60);
        CDragInfo drag;
        start(drag);
        move(drag, 3, -6, true);
        EXPECT_NEAR(drag.deltaX, 3 * c.factor, 1e-9) << c.setting;
        EXPECT_NEAR(drag.deltaY, -6 * c.factor, 1e-9) << c.setting;
        move(drag, 3, 0, false);
        EXPECT_DOUBLE_EQ(drag.deltaX, 3.0);
    }
}

// The follower takes its start from the leader (150) and copies the leader's deltas. With Y locked
// at 7, posY holds 7 and deltaY is 0, while totalY still adds up 2 + 1 = 3.
TEST_F(ViewsDrag, FollowerCopiesAndLocksHold) {
    moveTo(150, 60);
    CDragInfo leader, follower;
    start(leader);
    start(follower, &leader);
    EXPECT_EQ(follower.startX, 150.0);
    move(leader, 4, 2);
    follower.update(true);
    EXPECT_EQ(follower.deltaX, 4.0);
    EXPECT_EQ(follower.deltaY, 2.0);
    follower.isLockedY = true;
    follower.lockValueY = 7;
    move(leader, 1, 1);
    follower.update(false);
    EXPECT_EQ(follower.deltaY, 0.0);
    EXPECT_EQ(follower.posY, 7.0);
    EXPECT_EQ(follower.totalY, 3.0);
    // Each active tracker registers one handler in the shared pointer info, and stopping both
    // removes both.
    EXPECT_EQ(shared->hidInfo.handlers.count(), 2);
    follower.stop();
    leader.stop();
    EXPECT_EQ(shared->hidInfo.handlers.count(), 0);
}

// Standing exactly on the left edge (120) does not wrap. One pixel past it, the pointer is warped
// to the right edge at 180, and lastX follows so the next step is measured from there.
TEST_F(ViewsDrag, WrapAtAndPastTheEdge) {
    // The visible rectangle on the screen: 120 .. 180 by 60 .. 100.
    moveTo(120, 70);
    CDragInfo drag;
    start(drag);
    move(drag, 0, 0);
    drag.wrapPointer(false);
    EXPECT_TRUE(pointer.calls.empty());
    move(drag, -1, 0);
    drag.wrapPointer(false);
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"warp 180 70"}));
    EXPECT_EQ(drag.lastX, 180.0);
    EXPECT_TRUE(skipNextMouseMove);
    // The next movement measures from the wrapped position.
    move(drag, -2, 0);
    EXPECT_EQ(drag.deltaX, -2.0);
    // From 178, wrapPointer(true) sends the pointer to the left edge at 120.
    drag.wrapPointer(true);
    EXPECT_EQ(pointer.calls.back(), "warp 120 70");
    EXPECT_EQ(drag.lastX, 120.0);
}

// When the pointer is hidden and restored, stop puts it back at the start (150, 60) before showing
// it again. In tablet mode the same drag still measures steps but makes no pointer calls at all.
TEST_F(ViewsDrag, RestoreBeforeShowAndTabletMode) {
    moveTo(150, 60);
    {
        CDragInfo drag;
        start(drag, nullptr, false, true, true);
        move(drag, 5, 5);
        move(drag, 5, 5);
        drag.stop();
        EXPECT_EQ(pointer.calls, (std::vector<std::string>{"hide", "warp 150 60", "show"}));
    }
    pointer.calls.clear();
    ASSERT_EQ(errorText(settings->setAttribute(S("tablet-mode"), S("true"), true)), "");
    CDragInfo tablet;
    start(tablet, nullptr, false, true, true);
    move(tablet, 5, 0);
    EXPECT_EQ(tablet.deltaX, 5.0);
    tablet.wrapPointer(true);
    tablet.centerPointer({0, 0, 10, 10});
    tablet.stop();
    EXPECT_TRUE(pointer.calls.empty());
}

// The rectangle is relative to v: its centre (5, 10) plus v's screen origin (120, 60) gives (125,
// 70), which becomes the start. From there, (128, 74) is 3 by 4, a distance of 5. Stop restores
// the pointer to this centre.
TEST_F(ViewsDrag, CentreBecomesTheStart) {
    moveTo(150, 60);
    CDragInfo drag;
    start(drag, nullptr, false, false, true);
    drag.centerPointer({0, 0, 10, 20});
    EXPECT_EQ(pointer.calls.back(), "warp 125 70");
    EXPECT_EQ(drag.startX, 125.0);
    moveTo(128, 74);
    EXPECT_DOUBLE_EQ(drag.getDistanceFromStart(), 5.0);
    drag.stop();
    EXPECT_EQ(pointer.calls.back(), "warp 125 70");
}

// Destroying an active tracker acts as a stop: the pointer is restored and shown, and the
// tracker's handler is removed.
TEST_F(ViewsDrag, DestroyedActiveTrackerRestoresThePointer) {
    moveTo(150, 60);
    {
        auto drag = std::make_unique<CDragInfo>();
        start(*drag, nullptr, false, true, true);
        move(*drag, 3, 0);
    }
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"hide", "warp 150 60", "show"}));
    EXPECT_EQ(shared->hidInfo.handlers.count(), 0);
}

// Without global settings, precise moves keep factor 1 and tablet mode is treated as off, so the
// pointer is still hidden. With restoring off, no warp follows.
TEST_F(ViewsDrag, WithoutGlobalSettingsFactorOneAndTabletOff) {
    CObject::destroyObject(settings);
    settings = nullptr;
    moveTo(150, 60);
    CDragInfo drag;
    start(drag, nullptr, false, true, false);
    move(drag, 4, 0, true);
    EXPECT_EQ(drag.deltaX, 4.0);
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"hide"}));
    drag.stop();
}

} // namespace

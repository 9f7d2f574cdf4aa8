// The scroller bar on a 200-pixel strip of a test window: the stretch's vectors (limits, the three
// anchors, the 40-pixel thumb), the strip's "shown" state, the UI parameters, the thumb drag, the track
// click and the step buttons with their auto-repeat on a manual timer, the wheel, panning, snapshots
// and the cancelled press.
#include "ControlsSelectorSupport.h"

#include <cmath>

#include "UI/CViewArea.h"
#include "UI/Controls/CScrollerBar.h"

using namespace seltest;
using qor::CScrollerBar;

namespace {

// Equals 2^-52, the gap between 1.0 and the next double; the cases only ever add half of it.
constexpr double kTiny = 2.220446049250313e-16;

// Fixture tree: a fake window at (100, 50), a root view "swin" in it, the scrollable "content"
// view under that, and the strip whose "scrolled-view" of "^" resolves to content. Bars are made
// inside the strip.
class ControlsScroller : public SelectorTree {
protected:
    void SetUp() override {
        SelectorTree::SetUp();
        // A window at (100, 50) whose root view holds the scrolled view.
        make<FakeWindow>(ui, "test:window", "window", {{"actual-x", "100"}, {"actual-y", "50"}});
        // Bar positions become screen positions through this window's origin. The thumb-drag case
        // expects a warp to (125, 55) for a point 25, 5 inside the bar.
        swin = make<qor::CView>(ui, "ui:view", "swin", {{"is-root-view", "true"}, {"window", "ui.window"}});
        ASSERT_NE(swin, nullptr);
        content = make<qor::CView>(swin, "ui:view", "content", {{"is-scrollable", "true"}});
        ASSERT_NE(content, nullptr);
        strip = make<qor::CView>(content, "ui:view", "scroller-h", {{"scrolled-view", "^"}});
        ASSERT_NE(strip, nullptr);
    }
    // Every bar gets the manual timer template at 16 fps, and extra attributes are appended after
    // these. The bar is placed only when it was made, so a failed make returns null untouched.
    CScrollerBar* bar(const Attrs& extra = {}, double length = 200) {
        Attrs attrs{{"timer-tag", "test:timer"}, {"scroll-fps", "16"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        auto* b = make<CScrollerBar>(strip, "ui:scroller-bar", "bar", attrs);
        if (b) place(b, length);
        return b;
    }
    // Sets the total and clip rectangles to the same length-by-10 strip and runs the area update,
    // which lays out the thumb; a new bar's grab area is then the full 200 pixels.
    static void place(qor::CView* v, double length) {
        const qor::CRealRect r{0, 0, length, 10};
        v->area->totalRect = r;
        v->area->clipRect = r;
        EXPECT_EQ(errorText(v->handleViewAreaUpdate(r, r)), "");
    }
    // The pointer's committed position, as the window's capture leaves it.
    void pointerTo(double x) {
        // Drags and pans are measured from this committed position, not from the event's x.
        shared->hidInfo.previousX = x;
        shared->hidInfo.previousY = 0;
    }
    static std::string run(qor::CObject* o, const char* event, qor::CAttrMap* map = nullptr) {
        return errorText(map ? o->runEvent(CString(event), map) : o->runEvent(CString(event)));
    }
    // y is fixed at 5, the middle of the 10-pixel strip; params() turns the extra pairs into
    // attributes.
    static qor::CAttrMap at(double x, std::initializer_list<std::pair<const char*, std::string>> more = {}) {
        qor::CAttrMap map = params(more);
        map.findOrInsertText("x").setReal(x);
        map.findOrInsertText("y").setReal(5);
        return map;
    }
    // Null when the bar's timer is not the manual test timer. Cases drive the auto-repeat by
    // calling tick() on it.
    ManualTimer* timerOf(CScrollerBar* b) { return dynamic_cast<ManualTimer*>(b->scrollTimer); }
    double contentOffset() { return content->getAttrReal(CString("offset-x")); }

    qor::CView* swin = nullptr;
    qor::CView* content = nullptr;
    qor::CView* strip = nullptr;
};

} // namespace

TEST_F(ControlsScroller, ANewBarShowsEverything) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->offset, 0.0);
    EXPECT_EQ(b->ratio, 1.0);
    EXPECT_EQ(b->thumbOffset, 0.0);
    EXPECT_EQ(b->thumbLength, 1.0);
    EXPECT_EQ(b->hoverPart, -1);
    EXPECT_EQ(b->dragPart, -1);
    EXPECT_EQ(b->snapshots[0][1], 1.0);
    EXPECT_EQ(b->snapshots[1][1], 1.0);
    EXPECT_EQ(b->scrollWait, 0);
    ASSERT_NE(timerOf(b), nullptr);
    // The rate comes from the "scroll-fps" attribute set in bar().
    EXPECT_EQ(timerOf(b)->getAttrReal(CString("fps")), 16.0);
    EXPECT_EQ(b->scrolledView.resolve(), content);
    // The grab area is the whole bar.
    EXPECT_EQ(b->grabRect.width, 200.0);
    // A missing timer template fails the bar's initialisation.
    std::string error;
    // make reports the error text through its last argument; the text names the missing template
    // and the bar's source path.
    make<CScrollerBar>(strip, "ui:scroller-bar", "no-timer", {{"timer-tag", "test:none"}}, &error);
    EXPECT_NE(error.find("Run-time template 'test:none' does not exist."), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CScrollerBar"), std::string::npos) << error;
}

TEST_F(ControlsScroller, OffsetAndRatioStayInsideTheContent) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    // setRatio also writes the ratio through to the content's "ratio-x".
    ASSERT_EQ(errorText(b->setRatio(0.2, -1, true)), "");
    EXPECT_EQ(b->ratio, 0.2);
    EXPECT_EQ(content->getAttrReal(CString("ratio-x")), 0.2);
    // Offsets are clamped to 0 .. 1 - ratio: with a ratio of 0.2, -0.3 becomes 0 and 0.95 becomes
    // 0.8.
    ASSERT_EQ(errorText(b->setOffset(-0.3, true, true)), "");
    EXPECT_EQ(b->offset, 0.0);
    ASSERT_EQ(errorText(b->setOffset(0.95, true, true)), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.8);
    EXPECT_DOUBLE_EQ(contentOffset(), 0.8);
    // A change of at most 2^-52 does nothing at all.
    ASSERT_EQ(errorText(content->setAttrReal(CString("offset-x"), 0.5, false)), "");
    ASSERT_EQ(errorText(b->setOffset(b->offset + kTiny / 2, true, true)), "");
    EXPECT_EQ(contentOffset(), 0.5);

    // The three anchors, from offset 0.3.
    const struct {
        const char* name;
        double offset, ratio, request;
        int32_t anchor;
        double newOffset, newRatio;
    } rows[] = {
        {"start edge stops at the end", 0.3, 0.5, 1.0, -1, 0.3, 0.7},
        {"centre: the whole", 0.3, 0.5, 1.0, 0, 0.0, 1.0},
        {"end edge grows by the offset only", 0.3, 0.4, 1.0, 1, 0.0, 0.7},
        {"centre at the end from 1.01", 0.5, 0.4, 0.52, 0, 0.48, 0.52},
        {"centre kept", 0.2, 0.4, 0.5, 0, 0.15, 0.5},
        {"end edge kept", 0.4, 0.4, 0.3, 1, 0.5, 0.3},
    };
    // Each row sets a ratio and an offset, then asks for a new ratio about an anchor: -1 keeps the
    // start edge, 0 the centre, 1 the end edge. Row one keeps start 0.3 and cuts ratio 1 to 0.7.
    // Row five keeps centre 0.4, so ratio 0.5 starts at 0.15. Row six keeps end 0.8, so ratio 0.3
    // starts at 0.5.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(errorText(b->setRatio(row.ratio, -1, true)), "");
        ASSERT_EQ(errorText(b->setOffset(row.offset, true, true)), "");
        // Asserted so that each row truly starts from its stated window rather than from a clamped
        // one.
        ASSERT_DOUBLE_EQ(b->offset, row.offset);
        ASSERT_EQ(errorText(b->setRatio(row.request, row.anchor, true)), "");
        EXPECT_NEAR(b->offset, row.newOffset, 1e-12);
        EXPECT_NEAR(b->ratio, row.newRatio, 1e-12);
        EXPECT_NEAR(content->getAttrReal(CString("ratio-x")), row.newRatio, 1e-12);
        EXPECT_LE(b->offset + b->ratio, 1.0 + 1e-12);
    }
    // A ratio below the scrolled view's minimum is raised to it.
    content->area->minRatioX = 0.3;
    ASSERT_EQ(errorText(b->setRatio(0.1, -1, true)), "");
    EXPECT_DOUBLE_EQ(b->ratio, 0.3);
}

TEST_F(ControlsScroller, TheThumbIsNeverShorterThanFortyPixels) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    // A ratio of 0.05 is 10 of 200 pixels. The 40-pixel minimum makes the thumb 40 / 200 = 0.2
    // long.
    ASSERT_EQ(errorText(b->setRatio(0.05, 0, true)), "");
    EXPECT_DOUBLE_EQ(b->thumbLength, 0.2);
    EXPECT_DOUBLE_EQ(b->grabRect.width, 40.0);
    ASSERT_EQ(errorText(b->setOffset(0.3, true, true)), "");
    // Moving the window by 0.1 moves the longer thumb by only 0.05.
    const double thumbBefore = b->thumbOffset;
    ASSERT_EQ(errorText(b->setOffset(0.4, true, true)), "");
    EXPECT_NEAR(b->thumbOffset - thumbBefore, 0.05, 1e-12);
    // The window never leaves the thumb.
    for (double o : {0.0, 0.2, 0.5, 0.9, 0.95, 0.6, 0.1}) {
        ASSERT_EQ(errorText(b->setOffset(o, true, true)), "");
        EXPECT_LE(b->thumbOffset, b->offset + 1e-12) << o;
        EXPECT_GE(b->thumbOffset + b->thumbLength, b->offset + b->ratio - 1e-12) << o;
    }
    // On a 30-pixel bar the thumb is the whole bar.
    place(b, 30);
    ASSERT_EQ(errorText(b->setRatio(0.5, 0, true)), "");
    EXPECT_EQ(b->thumbLength, 1.0);
}

TEST_F(ControlsScroller, TheStripShowsWhileTheContentDoesNotFit) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    // A new bar has ratio 1, so nothing is hidden and the strip is not shown.
    EXPECT_FALSE(strip->isStateActive(CString("shown")));
    ASSERT_EQ(errorText(b->setRatio(0.5, 0, true)), "");
    EXPECT_TRUE(strip->isStateActive(CString("shown")));
    ASSERT_EQ(errorText(b->setRatio(1.0, 0, true)), "");
    EXPECT_FALSE(strip->isStateActive(CString("shown")));
    // A resizeable bar's strip is shown from the start.
    auto* other = make<qor::CView>(content, "ui:view", "scroller-v", {{"scrolled-view", "^"}});
    auto* resizeable = make<CScrollerBar>(other, "ui:scroller-bar", "bar",
                                          {{"timer-tag", "test:timer"}, {"is-resizeable", "true"}});
    ASSERT_NE(resizeable, nullptr);
    // Shown even though its ratio was never changed.
    EXPECT_TRUE(other->isStateActive(CString("shown")));
}

TEST_F(ControlsScroller, TheScrolledViewsReportsAreFollowedExceptDuringADrag) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(errorText(b->setRatio(0.5, 0, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.25, true, true)), "");
    // A non-scrollable view reports the whole content.
    auto* flat = make<qor::CView>(swin, "ui:view", "flat", {});
    // "ui.swin.flat" is a view made without "is-scrollable".
    ASSERT_EQ(errorText(strip->setAttribute(CString("scrolled-view"), CString("ui.swin.flat"), true)), "");
    // Setting dragPart by hand makes the bar act as if a drag were running, so the report is
    // ignored and the ratio stays 0.5.
    b->dragPart = 0;
    ASSERT_EQ(run(b, "update-scroller"), "");
    EXPECT_EQ(b->ratio, 0.5);
    b->dragPart = -1;
    ASSERT_EQ(run(b, "update-scroller"), "");
    EXPECT_EQ(b->offset, 0.0);
    EXPECT_EQ(b->ratio, 1.0);
    ASSERT_NE(flat, nullptr);
    // Without a scrolled view nothing changes.
    ASSERT_EQ(errorText(strip->setAttribute(CString("scrolled-view"), CString("ui.swin.gone"), true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.5, true, true)), "");
    ASSERT_EQ(errorText(b->setRatio(0.5, 0, true)), "");
    // Neither setter changed anything, so the ratio stays at the 1 taken from the flat view.
    EXPECT_EQ(b->ratio, 1.0);
    qor::CAttrMap press = at(100);
    // The press is recorded as pressed but selects no part.
    EXPECT_EQ(run(b, "mouse-press", &press), "");
    EXPECT_TRUE(b->pressed);
    EXPECT_EQ(b->dragPart, -1);
}

TEST_F(ControlsScroller, TheUIParametersFollowTheStretchAndSetIt) {
    param("view-offset", "Offset", "0", true, "1", "0", "1");
    param("view-ratio", "Ratio", "1", true, "1", "0", "1");
    openEditor();
    bridge("offset-bridge", "plugin.modMain.view-offset");
    bridge("ratio-bridge", "plugin.modMain.view-ratio");
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    // Declares each parameter on the bar under the given attribute, bound through its own bridge.
    CUIParam* offsetP = uiParam(b, "ui-param-offset", {{"bridge", "ui.offset-bridge"}});
    CUIParam* ratioP = uiParam(b, "ui-param-ratio", {{"bridge", "ui.ratio-bridge"}});
    ASSERT_NE(offsetP, nullptr);
    ASSERT_NE(ratioP, nullptr);
    qor::sys::pumpMessages();
    ASSERT_EQ(b->declaredUIParam(b->offsetParam), offsetP);
    ASSERT_TRUE(b->isAllActive);
    // Drops what the declarations recorded, so the next count sees only the two setter calls.
    take();
    ASSERT_EQ(errorText(b->setRatio(0.4, -1, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.5, true, true)), "");
    qor::sys::pumpMessages();
    // One "change-param" for each setter call.
    EXPECT_EQ(take({"change-param"}).size(), 2u);
    EXPECT_NEAR(offsetP->getNormalisedValue(0, -1).v[0], 0.5, 1e-9);
    EXPECT_NEAR(ratioP->getNormalisedValue(0, -1).v[0], 0.4, 1e-9);
    // An element run changes nothing; a whole-value update applies ratio, then offset.
    ASSERT_EQ(errorText(content->setAttrReal(CString("offset-x"), 0.0, false)), "");
    qor::CUIParamUpdate run;
    run.elementCount = 1;
    // An update marking one element is ignored by the bar, so the content, moved to 0 just above,
    // stays there.
    ASSERT_EQ(errorText(b->updateRegisteredUIParam(run)), "");
    EXPECT_EQ(contentOffset(), 0.0);
    // A default update reapplies both parameters. The ratio of 0.4 is set first, so the offset of
    // 0.5 fits within 1 - 0.4 rather than being clamped.
    ASSERT_EQ(errorText(b->updateRegisteredUIParam(qor::CUIParamUpdate())), "");
    EXPECT_NEAR(contentOffset(), 0.5, 1e-9);
    EXPECT_NEAR(content->getAttrReal(CString("ratio-x")), 0.4, 1e-9);
}

TEST_F(ControlsScroller, DraggingTheThumbScrollsWithinTheContent) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    // With ratio 0.5 the thumb covers pixels 0..100, so a press at 40 grabs it.
    ASSERT_EQ(errorText(b->setRatio(0.5, -1, true)), "");
    pointer.calls.clear();
    pointerTo(300);
    qor::CAttrMap press = at(40);
    ASSERT_EQ(run(b, "mouse-press", &press), "");
    EXPECT_EQ(b->dragPart, 0);
    // The thumb is no longer than the window here, so the pointer stays visible.
    EXPECT_FALSE(b->pointerHidden);
    // 20 pixels right: a tenth of the content.
    pointerTo(320);
    qor::CAttrMap move = at(60, {{"button", "76"}});
    ASSERT_EQ(run(b, "mouse-move", &move), "");
    // 20 pixels over a 200-pixel bar is 0.1.
    EXPECT_DOUBLE_EQ(b->offset, 0.1);
    EXPECT_DOUBLE_EQ(contentOffset(), 0.1);
    // Beyond the end the window moves no further.
    pointerTo(800);
    // 500 pixels past the press would be 2.5, but the offset is clamped at 1 - 0.5.
    ASSERT_EQ(run(b, "mouse-move", &move), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.5);
    pointerTo(780);
    // 480 pixels from the press is still past the limit, so the window does not move back.
    ASSERT_EQ(run(b, "mouse-move", &move), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.5);
    // The wheel does nothing while a part is dragged.
    qor::CAttrMap wheel = at(60, {{"delta", "1"}});
    ASSERT_EQ(run(b, "mouse-wheel", &wheel), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.5);
    qor::CAttrMap release = at(60);
    ASSERT_EQ(run(b, "mouse-release", &release), "");
    EXPECT_EQ(b->dragPart, -1);
    EXPECT_FALSE(b->pressed);
    // No hide, warp or show, since the pointer was never hidden.
    EXPECT_EQ(pointer.calls, std::vector<std::string>{});
    // A short window's thumb is longer: the pointer hides, and returns to the thumb's centre.
    ASSERT_EQ(errorText(b->setRatio(0.05, 0, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.0, true, true)), "");
    pointerTo(300);
    // A 40-pixel thumb at offset 0 spans 0..40, so 10 is on it.
    qor::CAttrMap onThumb = at(10);
    ASSERT_EQ(run(b, "mouse-press", &onThumb), "");
    EXPECT_TRUE(b->pointerHidden);
    pointerTo(310);
    // 10 pixels moves the window by 10 / 200 = 0.05.
    ASSERT_EQ(run(b, "mouse-move", &move), "");
    EXPECT_EQ(pointer.calls, std::vector<std::string>{"hide"});
    ASSERT_EQ(run(b, "mouse-release", &release), "");
    // The window moved by 0.05, the longer thumb by half that (5 pixels): the grab area's centre is 25
    // pixels in, on the window at (100, 50).
    EXPECT_DOUBLE_EQ(b->offset, 0.05);
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"hide", "warp 125 55", "show"}));
}

TEST_F(ControlsScroller, TrackClicksAndStepButtonsRepeatOnTheTimer) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(errorText(b->setRatio(0.25, -1, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.25, true, true)), "");
    ManualTimer* timer = timerOf(b);
    ASSERT_NE(timer, nullptr);
    // Before the thumb (50..100): one window length back at once, then again after four quiet ticks.
    qor::CAttrMap before = at(10);
    ASSERT_EQ(run(b, "mouse-press", &before), "");
    EXPECT_EQ(b->dragPart, -1);
    // One window length, signed by the side of the thumb, applied once at the press.
    EXPECT_DOUBLE_EQ(b->scrollStep, -0.25);
    EXPECT_DOUBLE_EQ(b->offset, 0.0);
    qor::CAttrMap release = at(10);
    ASSERT_EQ(run(b, "mouse-release", &release), "");
    // After the thumb: forward, repeating while held.
    qor::CAttrMap after = at(150);
    // After the first press the thumb is at 0..50, so 150 lies after it.
    ASSERT_EQ(run(b, "mouse-press", &after), "");
    EXPECT_DOUBLE_EQ(b->scrollStep, 0.25);
    EXPECT_DOUBLE_EQ(b->offset, 0.25);
    // The first four ticks only count down the wait; the fifth takes a step.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(errorText(timer->tick()), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.25);
    ASSERT_EQ(errorText(timer->tick()), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.5);
    ASSERT_EQ(run(b, "mouse-release", &release), "");
    // After the release, ticks no longer step.
    ASSERT_EQ(errorText(timer->tick()), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.5);
    // A right press on the track starts nothing.
    qor::CAttrMap right = at(190);
    ASSERT_EQ(run(b, "mouse-press-r", &right), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.5);
    ASSERT_EQ(run(b, "mouse-release-r", &right), "");
    // The step buttons: a tenth at once, then a tenth per tick after four; a repeated start listens once.
    qor::CAttrMap back = params({{"delta", "-1"}});
    // delta -1 steps back by a tenth, from 0.5 to 0.4.
    ASSERT_EQ(run(b, "scroll-start", &back), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.4);
    ASSERT_EQ(run(b, "scroll-start", &back), "");
    EXPECT_NEAR(b->offset, 0.4, 1e-12) << "the wait swallows the second start's step";
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(errorText(timer->tick()), "");
    ASSERT_EQ(errorText(timer->tick()), "");
    EXPECT_NEAR(b->offset, 0.3, 1e-12);
    ASSERT_EQ(run(b, "scroll-stop"), "");
    EXPECT_EQ(b->scrollWait, 0);
    ASSERT_EQ(errorText(timer->tick()), "");
    EXPECT_NEAR(b->offset, 0.3, 1e-12);
    // "scroll-stop" alone only resets the wait.
    ASSERT_EQ(run(b, "scroll-stop"), "");
}

TEST_F(ControlsScroller, ACancelledPressEndsTheDragAndTheRepeat) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(errorText(b->setRatio(0.25, -1, true)), "");
    ManualTimer* timer = timerOf(b);
    qor::CAttrMap after = at(150);
    // The thumb is at 0..50, so a press at 150 steps to 0.25 and starts the repeat.
    ASSERT_EQ(run(b, "mouse-press", &after), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.25);
    // The button goes up over another view.
    ASSERT_EQ(run(b, "mouse-cancel"), "");
    EXPECT_FALSE(b->pressed);
    // Eight ticks, twice the wait, show that the repeat has stopped.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(errorText(timer->tick()), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.25);
    // A thumb drag ends too.
    pointerTo(0);
    // The thumb now spans 50..100, so 60 is on it.
    qor::CAttrMap onThumb = at(60);
    ASSERT_EQ(run(b, "mouse-press", &onThumb), "");
    ASSERT_EQ(b->dragPart, 0);
    ASSERT_EQ(run(b, "mouse-cancel"), "");
    EXPECT_EQ(b->dragPart, -1);
    EXPECT_FALSE(b->drag.isActive);
    qor::CAttrMap right = at(60);
    // A right press on the thumb drags, unlike a right press on the track in the previous case.
    ASSERT_EQ(run(b, "mouse-press-r", &right), "");
    ASSERT_EQ(b->dragPart, 0);
    ASSERT_EQ(run(b, "mouse-cancel-r"), "");
    EXPECT_EQ(b->dragPart, -1);
}

TEST_F(ControlsScroller, WheelPanAndResizeableZoom) {
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(errorText(b->setRatio(0.25, -1, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.5, true, true)), "");
    // One notch away from the user moves back by a tenth, and the hover follows the pointer.
    qor::CAttrMap wheel = at(110, {{"delta", "1"}});
    ASSERT_EQ(run(b, "mouse-wheel", &wheel), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.4);
    EXPECT_EQ(b->hoverPart, 0);
    qor::CAttrMap off = at(10);
    ASSERT_EQ(run(b, "mouse-move", &off), "");
    EXPECT_EQ(b->hoverPart, -1);
    // Panning drags from anywhere; the pointer is put back on every tenth move.
    pointerTo(0);
    qor::CAttrMap pan = at(10, {{"is-pan", "true"}});
    // The press at 10 is off the thumb, yet "is-pan" still selects part 0 and hides the pointer.
    ASSERT_EQ(run(b, "mouse-press-r", &pan), "");
    EXPECT_EQ(b->dragPart, 0);
    EXPECT_EQ(b->hoverPart, 0);
    EXPECT_TRUE(b->pointerHidden);
    pointer.calls.clear();
    // Ten moves of 2 pixels left make 20 pixels, or 0.1, taking the offset from 0.4 to 0.3.
    for (int i = 1; i <= 10; ++i) {
        pointerTo(-2.0 * i);
        ASSERT_EQ(run(b, "mouse-move", &pan), "");
    }
    EXPECT_NEAR(b->offset, 0.3, 1e-12);
    int warps = 0;
    for (const auto& c : pointer.calls)
        warps += c.rfind("warp", 0) == 0 ? 1 : 0;
    // Exactly one warp in the ten moves.
    EXPECT_EQ(warps, 1);
    ASSERT_EQ(run(b, "mouse-release-r", &pan), "");
    EXPECT_EQ(b->hoverPart, -1);
    // A resizeable bar: the wheel and "change-ratio-by" change the ratio about the centre; a right drag
    // on the grab area zooms.
    auto* other = make<qor::CView>(content, "ui:view", "scroller-v", {{"scrolled-view", "^"}});
    auto* z = make<CScrollerBar>(other, "ui:scroller-bar", "bar", {{"timer-tag", "test:timer"}, {"is-resizeable", "true"}});
    ASSERT_NE(z, nullptr);
    place(z, 200);
    ASSERT_EQ(errorText(z->setRatio(0.5, 0, true)), "");
    // On a resizeable bar a notch changes the ratio instead of the offset: 0.5 becomes 0.6.
    ASSERT_EQ(run(z, "mouse-wheel", &wheel), "");
    EXPECT_NEAR(z->ratio, 0.6, 1e-12);
    qor::CAttrMap shrink = params({{"delta", "-0.2"}});
    ASSERT_EQ(run(z, "change-ratio-by", &shrink), "");
    EXPECT_NEAR(z->ratio, 0.4, 1e-12);
    // b is not resizeable, so its ratio stays 0.25.
    ASSERT_EQ(run(b, "change-ratio-by", &shrink), "");
    EXPECT_DOUBLE_EQ(b->ratio, 0.25);
    pointerTo(0);
    // z's window is now 0.3..0.7, giving a thumb at 60..140 with 100 on the grab area.
    qor::CAttrMap grab = at(100);
    ASSERT_EQ(run(z, "mouse-press-r", &grab), "");
    ASSERT_EQ(z->dragPart, 0);
    pointerTo(20);
    qor::CAttrMap zoom = at(120, {{"button", "82"}});
    // 20 pixels right with this button widens the ratio by 20 / 200 = 0.1.
    ASSERT_EQ(run(z, "mouse-move", &zoom), "");
    EXPECT_NEAR(z->ratio, 0.5, 1e-12);
    ASSERT_EQ(run(z, "mouse-release-r", &grab), "");
    // "scroll" and "scroll-by" set and shift the offset.
    qor::CAttrMap to = params({{"offset", "0.1"}});
    // "scroll" sets the offset outright; "scroll-by" below adds to it.
    ASSERT_EQ(run(b, "scroll", &to), "");
    EXPECT_DOUBLE_EQ(b->offset, 0.1);
    qor::CAttrMap by = params({{"delta", "0.2"}});
    ASSERT_EQ(run(b, "scroll-by", &by), "");
    EXPECT_NEAR(b->offset, 0.3, 1e-12);
}

TEST_F(ControlsScroller, SnapshotsSwitchBetweenTwoWindows) {
    CScrollerBar* b = bar({{"is-snapshots-enabled", "true"}});
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(errorText(b->setRatio(0.25, -1, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.5, true, true)), "");
    // The layout is run so the content's area values reflect the bar's window before they are
    // read.
    ASSERT_EQ(errorText(content->updateLayout()), "");
    const double zoomedOffset = content->area->value(qor::CViewArea::offsetX);
    const double zoomedRatio = content->area->value(qor::CViewArea::ratioX);
    // The first switch stores the current window and shows everything.
    qor::CAttrMap twice = at(100, {{"is-double-click", "true"}});
    // With snapshots enabled, a double click at 100 on the thumb (100..150) switches windows
    // instead of dragging.
    ASSERT_EQ(run(b, "mouse-press", &twice), "");
    EXPECT_EQ(b->dragPart, -1);
    EXPECT_EQ(b->snapshotIndex, 1);
    // Slot 0 holds the offset first and then the ratio.
    EXPECT_NEAR(b->snapshots[0][0], zoomedOffset, 1e-6);
    EXPECT_NEAR(b->snapshots[0][1], zoomedRatio, 1e-6);
    EXPECT_EQ(contentOffset(), 0.0);
    EXPECT_EQ(content->getAttrReal(CString("ratio-x")), 1.0);
    // The next brings the stored one back.
    ASSERT_EQ(run(b, "switch-snapshot"), "");
    EXPECT_EQ(b->snapshotIndex, 0);
    EXPECT_NEAR(contentOffset(), zoomedOffset, 1e-6);
    EXPECT_NEAR(content->getAttrReal(CString("ratio-x")), zoomedRatio, 1e-6);
    // Without snapshots a double click is a press.
    CScrollerBar* plain = make<CScrollerBar>(strip, "ui:scroller-bar", "plain", {{"timer-tag", "test:timer"}});
    ASSERT_NE(plain, nullptr);
    place(plain, 200);
    // The plain bar's ratio is 1, so its thumb is the whole bar and the press at 100 grabs it.
    ASSERT_EQ(run(plain, "mouse-press", &twice), "");
    EXPECT_EQ(plain->dragPart, 0);
    EXPECT_EQ(plain->snapshotIndex, 0);
}

TEST_F(ControlsScroller, InAPopupAMoveWithTheButtonHeldDragsUntilThePointerLeaves) {
    ASSERT_EQ(errorText(swin->setAttribute(CString("is-popup-window"), CString("true"), true)), "");
    CScrollerBar* b = bar();
    ASSERT_NE(b, nullptr);
    // A 40-pixel thumb spanning 0..40, longer than the 10-pixel window.
    ASSERT_EQ(errorText(b->setRatio(0.05, 0, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.0, true, true)), "");
    pointerTo(0);
    // The left button went down elsewhere; the move enters the (longer) thumb.
    qor::CAttrMap enter = at(10, {{"button", "76"}});
    // No press came first; the move with the button held starts the drag by itself.
    ASSERT_EQ(run(b, "mouse-move", &enter), "");
    EXPECT_TRUE(b->moveStarted);
    EXPECT_EQ(b->dragPart, 0);
    // Unlike a press on a longer thumb, this start leaves the pointer visible.
    EXPECT_FALSE(b->pointerHidden);
    pointerTo(20);
    qor::CAttrMap move = at(30, {{"button", "76"}});
    ASSERT_EQ(run(b, "mouse-move", &move), "");
    // 20 pixels over 200 gives 0.1.
    EXPECT_DOUBLE_EQ(b->offset, 0.1);
    // Leaving the bar ends the drag and clears the move start.
    ASSERT_EQ(run(b, "mouse-exit"), "");
    EXPECT_FALSE(b->moveStarted);
    EXPECT_EQ(b->dragPart, -1);
    EXPECT_FALSE(b->drag.isActive);
}

// ---------------------------------------------------------------------------------------------------
// Drawing.

#include "ViewsPictureSupport.h"

namespace {

class ControlsScrollerDraw : public ControlsScroller {
protected:
    // kept owns each colour, while the palette's definition holds only its raw pointer, so kept
    // must outlive the rendering.
    qor::CColor* addColor(const char* name, uint8_t r, uint8_t g, uint8_t b) {
        kept.push_back(viewstest::solid(r, g, b));
        auto* definition = make<qor::CDynamicColor>(palette, "test:dynamic-color", name, {});
        definition->fixedColor = kept.back().get();
        palette->dynamicColors[CString(name)] = definition;
        return definition->fixedColor;
    }
    std::vector<std::unique_ptr<qor::CColor>> kept;
};

} // namespace

TEST_F(ControlsScrollerDraw, TheThumbIsDrawnFromItsFivePieces) {
    addColor("ScrollerBar", 40, 80, 200);
    addColor("ScrollerBarEdge", 200, 40, 40);
    addColor("ScrollerBar_Hilite", 40, 200, 80);
    addColor("ScrollerBarEdge_Hilite", 200, 40, 40);
    addColor("ScrollerBar_Hover", 250, 200, 0);
    addColor("ScrollerBarEdge_Hover", 200, 40, 40);
    // The renders below draw the grab area's hover in ScrollerBar_Hilite and a handle's hover in
    // ScrollerBar_Hover.
    CScrollerBar* b = bar({{"color", "ScrollerBar"}, {"is-resizeable", "true"}});
    ASSERT_NE(b, nullptr);
    // Body (tiled), end cap and start cap in the edge colour, end and start handles.
    qor::CImageSet set;
    set.setImage(0, viewstest::solidImage(1, 10, 0));
    set.setImage(1, viewstest::solidImage(4, 10, 1));
    set.setImage(2, viewstest::solidImage(4, 10, 1));
    set.setImage(3, viewstest::solidImage(12, 10, 0));
    set.setImage(4, viewstest::solidImage(12, 10, 0));
    // The bar holds only the address of this local set, so it is reset to null before the case
    // ends.
    b->imageSet = &set;
    ASSERT_EQ(errorText(b->setRatio(0.5, -1, true)), "");
    ASSERT_EQ(errorText(b->setOffset(0.25, true, true)), "");
    b->layoutThumb();
    // The thumb spans 50 .. 150: handles 12 pixels at each end, the grab area between.
    EXPECT_EQ(b->startHandleRect.x, 50.0);
    EXPECT_EQ(b->startHandleRect.width, 12.0);
    // 50 + 12 = 62, and 150 - 12 = 138 ends the grab area, giving it a width of 76.
    EXPECT_EQ(b->grabRect.x, 62.0);
    EXPECT_EQ(b->grabRect.width, 76.0);
    EXPECT_EQ(b->endHandleRect.x, 138.0);
    qor::CLinearBitmap out;
    // Reverses the pixel's first three channels so the values read as the r, g, b given to
    // addColor.
    auto colourAt = [&](int x) {
        const std::vector<int> p = viewstest::pixel(out, x, 5);
        return std::vector<int>{p[2], p[1], p[0]};
    };
    viewstest::renderViews({b}, 200, 10, out, 1);
    EXPECT_TRUE(viewstest::savePng(::testing::TempDir() + "controls-scroller.png", out));
    // Pixel 20 lies before the thumb, on the white background.
    EXPECT_EQ(colourAt(20), (std::vector<int>{255, 255, 255})) << "the track shows through";
    EXPECT_EQ(colourAt(100), (std::vector<int>{40, 80, 200}));
    EXPECT_EQ(colourAt(51), (std::vector<int>{40, 80, 200})) << "the start handle over the cap";
    EXPECT_EQ(colourAt(180), (std::vector<int>{255, 255, 255}));
    // Hovering the grab area lights the body; hovering a handle lights that handle.
    qor::CAttrMap over = at(100);
    ASSERT_EQ(run(b, "mouse-move", &over), "");
    EXPECT_EQ(b->hoverPart, 0);
    viewstest::renderViews({b}, 200, 10, out, 2);
    EXPECT_EQ(colourAt(100), (std::vector<int>{40, 200, 80}));
    qor::CAttrMap handle = at(145);
    ASSERT_EQ(run(b, "mouse-move", &handle), "");
    // 145 lies in the end handle, 138..150.
    EXPECT_EQ(b->hoverPart, 1);
    viewstest::renderViews({b}, 200, 10, out, 3);
    EXPECT_EQ(colourAt(145), (std::vector<int>{250, 200, 0}));
    EXPECT_EQ(colourAt(100), (std::vector<int>{40, 80, 200}));
    EXPECT_TRUE(viewstest::savePng(::testing::TempDir() + "controls-scroller-hover.png", out));
    // Cleared because set is a local of this case.
    b->imageSet = nullptr;

    // A vertical bar without handles: the caps in the edge colour at both ends of the thumb.
    auto* side = make<qor::CView>(content, "ui:view", "scroller-v", {{"scrolled-view", "^"}});
    CScrollerBar* v = make<CScrollerBar>(side, "ui:scroller-bar", "bar",
                                         {{"timer-tag", "test:timer"}, {"color", "ScrollerBar"}, {"is-vertical", "true"}});
    ASSERT_NE(v, nullptr);
    // The same steps as place(), on the vertical axis: a 10-by-200 column.
    const qor::CRealRect column{0, 0, 10, 200};
    v->area->totalRect = column;
    v->area->clipRect = column;
    ASSERT_EQ(errorText(v->handleViewAreaUpdate(column, column)), "");
    v->imageSet = &set;
    ASSERT_EQ(errorText(v->setRatio(0.5, -1, true)), "");
    ASSERT_EQ(errorText(v->setOffset(0.25, true, true)), "");
    // The grab area covers the whole thumb, 50..150, with no room taken by handles.
    EXPECT_EQ(v->grabRect.y, 50.0);
    EXPECT_EQ(v->grabRect.height, 100.0);
    viewstest::renderViews({v}, 10, 200, out, 4);
    EXPECT_TRUE(viewstest::savePng(::testing::TempDir() + "controls-scroller-vertical.png", out));
    auto colourAtY = [&](int y) {
        const std::vector<int> p = viewstest::pixel(out, 5, y);
        return std::vector<int>{p[2], p[1], p[0]};
    };
    EXPECT_EQ(colourAtY(20), (std::vector<int>{255, 255, 255}));
    // 51 and 148 fall inside the 4-pixel caps at 50..54 and 146..150.
    EXPECT_EQ(colourAtY(51), (std::vector<int>{200, 40, 40}));
    EXPECT_EQ(colourAtY(100), (std::vector<int>{40, 80, 200}));
    EXPECT_EQ(colourAtY(148), (std::vector<int>{200, 40, 40}));
    EXPECT_EQ(colourAtY(160), (std::vector<int>{255, 255, 255}));
    v->imageSet = nullptr;
}

// The curve editor following the pointer (hovered point or segment, the pointer left alone, leaving
// clears the hover), and its commands and timers: "update-fps", the auto-scroll rule and glide, the
// selection rectangle with the zoom label, "reset", "copy-group", "sel-next", the freeform switches
// and "min-max-update".
#include "CurveGestureSupport.h"
#include "ErrorLocationSupport.h"

#include <cmath>

#include "UI/CViewArea.h"

using namespace gesturetest;

namespace {

class CurveHover : public GestureTree {
protected:
    // Two eligible points joined by a segment, and a third point on the segment's middle.
    int32_t scene() {
        // editableBands returns the layer index that every ref(l, i) and screenPoint call below
        // uses, and scene hands it back so the tests can compare hover references.
        const int32_t l = editableBands();
        // The screen point list is emptied first, so the hit test sees only the two points placed
        // next.
        s->screenPoints.clearOwned();
        screenPoint(l, 0, 20, 50);
        screenPoint(l, 1, 80, 50);
        // The segment carries its own pixel ends, which match the two points, so it lies along y
        // 50 from x 20 to x 80.
        qor::CControlSurfaceSegment* seg = s->segments.appendNew();
        seg->from = ref(l, 0);
        seg->to = ref(l, 1);
        seg->x0 = 20;
        seg->y0 = 50;
        seg->x1 = 80;
        seg->y1 = 50;
        return l;
    }
};

// A table of pointer positions probes the edges of the point hit rectangle and of the segment
// band, one hover move per row.
TEST_F(CurveHover, PointOrSegmentUnderThePointer) {
    openGesture();
    const int32_t l = scene();
    // The rows' pixel positions assume the surface area begins at x 0; without that, every row
    // would be read against a shifted plot.
    ASSERT_EQ(s->area ? s->area->totalRect.x : 0.0, 0.0);
    const struct {
        double x, y;
        int point;   // -1: none
        int segment; // -1: none
        const char* what;
    } rows[] = {
        {20, 50, 0, -1, "on the point"},
        {15, 45, 0, -1, "left and top edges of the hit rectangle are inside"},
        {24.9, 54.9, 0, -1, "just inside the right and bottom edges"},
        {25, 50, -1, -1, "the right edge is outside; 5 pixels from the end: no segment"},
        {50, 53, -1, 0, "3 pixels from the segment"},
        {50, 44.1, -1, 0, "5.9 pixels above it"},
        {50, 56, -1, -1, "6 pixels away: no segment"},
        {31.5, 51, -1, -1, "11.5 pixels from the end point: no segment"},
        {33, 51, -1, 0, "13 pixels from the end point"},
    };
    // Rows run in order against the same scene, so each result depends only on the new position,
    // not on the previous hover.
    for (const auto& r : rows) {
        ASSERT_EQ(move(r.x, r.y, Mods(), false), "") << r.what;
        // ref(-1, -1) is the empty reference a row compares against when it expects no point; for
        // example, the row (20, 50) expects ref(l, 0).
        EXPECT_EQ(s->hoverPoint, r.point < 0 ? ref(-1, -1) : ref(l, r.point)) << r.what;
        EXPECT_EQ(s->hoverSegment, r.segment) << r.what;
        // hoveredPoints holds one entry only when a point is hovered; a hovered segment alone
        // leaves it empty, as the (50, 53) row shows.
        EXPECT_EQ(pairs(s->hoveredPoints).size(), r.point < 0 ? 0u : 1u) << r.what;
    }
    // A point on the segment wins over the nearer segment.
    screenPoint(l, 2, 50, 50);
    // The new point at (50, 50) is 3 pixels from the pointer, inside the 5-pixel reach the first
    // rows establish, so it takes the hover from segment 0.
    ASSERT_EQ(move(50, 53, Mods(), false), "");
    EXPECT_EQ(s->hoverPoint, ref(l, 2));
    EXPECT_EQ(s->hoverSegment, -1);
    // Points of a layer that is not editable are never hovered.
    s->setLayerEditable(l, false);
    // This is the same position as the first row, which hovered point 0 while the layer was
    // editable.
    ASSERT_EQ(move(20, 50, Mods(), false), "");
    EXPECT_EQ(s->hoverPoint, ref(-1, -1));
    // Following the pointer leaves its shape and place alone.
    EXPECT_TRUE(pointer.calls.empty());
}

TEST_F(CurveHover, EnteringAndLeavingTheSurface) {
    openGesture({{"is-export-x", "true"}});
    const int32_t l = scene();
    // Never entered: the read-outs stay hidden whatever the pointer does.
    ASSERT_EQ(move(20, 50, Mods(), false), "");
    // Before any "mouse-enter", a move alone does not clear curpos-hide-labels.
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 1);
    ASSERT_EQ(fire("mouse-enter", {}), "");
    EXPECT_FALSE(s->isPointerOutside);
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 0);
    ASSERT_EQ(move(50, 53, Mods(), false), "");
    EXPECT_EQ(s->hoverSegment, 0);
    ASSERT_EQ(move(20, 50, Mods(), false), "");
    // hoverSlider is set by hand so that the exit below can be shown to leave it alone while it
    // clears the point and segment hover.
    s->hoverSlider = ref(l, 1);
    ASSERT_EQ(fire("mouse-exit", {}), "");
    EXPECT_TRUE(s->isPointerOutside);
    EXPECT_EQ(s->hoverPoint, ref(-1, -1));
    EXPECT_TRUE(s->hoveredPoints.isEmpty());
    EXPECT_EQ(s->hoverSegment, -1);
    EXPECT_EQ(s->hoverSlider, ref(l, 1)); // the slider stays
    EXPECT_EQ(s->getAttrInt(CString("curpos-hide-labels")), 1);
}

TEST_F(CurveHover, AGestureHoldsTheHoverUntilItEnds) {
    openGesture();
    const int32_t l = scene();
    // The press on point 0 starts a drag; the moves after it belong to that gesture.
    ASSERT_EQ(press(20, 50), "");
    ASSERT_EQ(move(22, 50), "");
    ASSERT_EQ(move(80, 50), ""); // over the other point: still the drag
    EXPECT_NE(s->hoverPoint, ref(l, 1));
    ASSERT_EQ(release(80, 50), "");
    // After the release, a plain move runs the hit test again and now finds point 1 at (80, 50).
    ASSERT_EQ(move(80, 50, Mods(), false), "");
    EXPECT_EQ(s->hoverPoint, ref(l, 1));
}

// ---------------------------------------------------------------------------------------------------
// Commands and timers.

using CurveCommands = CurveHover;

// childNamed scans the direct children for the full name parent + "." + name and returns nullptr
// when none matches; it checks the child list independently of the updateTimer reference.
qor::CObject* childNamed(qor::CObject* parent, const char* name) {
    for (qor::CObject* c : parent->children)
        if (c->fullName.toUtf8() == parent->fullName.toUtf8() + "." + name) return c;
    return nullptr;
}

TEST_F(CurveCommands, UpdateFpsCreatesRetunesAndRemovesTheTimer) {
    openGesture();
    ASSERT_EQ(errorText(s->setAttribute(CString("update-fps"), CString("40"), true)), "");
    // updateTimer is resolved on demand; a non-null result means the timer object exists.
    qor::CObject* timer = s->updateTimer.resolve();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->fullName.toUtf8(), "ui.surface.update-timer");
    EXPECT_EQ(timer->getAttrInt(CString("fps")), 40);
    ASSERT_EQ(errorText(s->setAttribute(CString("update-fps"), CString("60"), true)), "");
    // The same object comes back, so a second positive value retunes the existing timer instead of
    // replacing it.
    EXPECT_EQ(s->updateTimer.resolve(), timer);
    EXPECT_EQ(timer->getAttrInt(CString("fps")), 60);
    // Zero, negative, non-numeric and fractional values each remove the timer; every round
    // re-creates it with 40 first, so each value is tested against an existing timer.
    for (const char* gone : {"0", "-3", "abc", "2.5"}) {
        ASSERT_EQ(errorText(s->setAttribute(CString("update-fps"), CString("40"), true)), "");
        ASSERT_NE(s->updateTimer.resolve(), nullptr);
        ASSERT_EQ(errorText(s->setAttribute(CString("update-fps"), CString(gone), true)), "") << gone;
        EXPECT_EQ(s->updateTimer.resolve(), nullptr) << gone;
        qor::sys::pumpMessages();
    }
    // With no timer present, "0" must still succeed.
    ASSERT_EQ(errorText(s->setAttribute(CString("update-fps"), CString("0"), true)), ""); // nothing to remove
    EXPECT_EQ(childNamed(s, "update-timer"), nullptr);
    // Without a timer template the creation fails with the handler's location.
    s->setAttribute(CString("timer-tag"), CString("test:no-such-template"), true);
    // timer-tag now names a template that does not exist, so creating the timer fails and its
    // error text is kept for the trace check.
    const std::string e = errorText(s->setAttribute(CString("update-fps"), CString("40"), true));
    // The handler passes the error on at its entry of the surface's table.
    const std::string entryAt = errorlocation::sourceLocation("Sources/UI/Controls/CControlSurface.cpp",
                                                              "::attrUpdateFps, __LINE__>");
    // The expected chain runs from the template message through the children and commands code to
    // the handler's table entry, each line tagged with the surface's name ui.surface.
    EXPECT_NE(errorlocation::find(e, "Run-time template 'test:no-such-template' does not exist.\n"
                                     "Sources/Core/CObjectChildren( # ) // ui.surface\n"
                                     "Sources/UI/Controls/CControlSurfaceCommands( # ) // ui.surface\n" +
                                         entryAt + " // ui.surface\n"),
              std::string::npos)
        << e;
}

// Redraw and relayout are driven only by a real change of value.
TEST_F(CurveCommands, AttributesRedrawOrRelayoutOnlyOnChange) {
    openGesture();
    // The field is already true, so setting "true" is no change; the check only confirms that the
    // value holds.
    s->isCrosshairShown = true;
    ASSERT_EQ(errorText(s->setAttribute(CString("is-crosshair-shown"), CString("true"), true)), "");
    EXPECT_TRUE(s->isCrosshairShown);
    // needsSort serves as the relayout marker: once it is cleared here, only the real switch of
    // slider mode to true sets it again.
    s->needsSort = false;
    ASSERT_EQ(errorText(s->setAttribute(CString("is-slider-mode"), CString("false"), true)), "");
    EXPECT_FALSE(s->needsSort); // unchanged: no relayout
    ASSERT_EQ(errorText(s->setAttribute(CString("is-slider-mode"), CString("true"), true)), "");
    EXPECT_TRUE(s->isSliderMode);
    EXPECT_TRUE(s->needsSort);
}

// openScroll builds a root view with a scrollable child named scroller, which the surface's
// scroller-base-view-x points at.
class CurveScroll : public CurveHover {
protected:
    // A scroller view 1000 pixels wide showing 40 % at offset 0.5 (visible 500 to 900) around a
    // surface of the same width.
    void openScroll() {
        // The value ui.scroll-root.scroller matches the views made below: scroll-root under ui,
        // scroller under it.
        openGesture({{"scroller-base-view-x", "ui.scroll-root.scroller"}});
        qor::CView* root = make<qor::CView>(ui, "ui:view", "scroll-root", {{"is-root-view", "true"}});
        ASSERT_NE(root, nullptr);
        view = make<qor::CView>(root, "ui:view", "scroller", {{"is-scrollable", "true"}});
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->area, nullptr);
        ASSERT_NE(s->area, nullptr);
        view->area->totalRect = {0, 0, 1000, 100};
        s->area->totalRect = {0, 0, 1000, 100};
        setView(0.5);
    }
    // setView gives the scroller a ratio of 0.4 and the given offset, and checks that its area
    // took the offset, so every row starts from a known visible span.
    void setView(double offset) {
        ASSERT_EQ(errorText(view->setAttribute(CString("ratio-x"), CString("0.4"), true)), "");
        ASSERT_EQ(errorText(view->setAttrReal(CString("offset-x"), offset, true)), "");
        ASSERT_NEAR(view->area->value(qor::CViewArea::offsetX), offset, 1e-6);
    }
    qor::CView* view = nullptr;
};

TEST_F(CurveScroll, AreaSelectionAimsTheTargetAndGlides) {
    openScroll();
    const struct {
        double pointerX;
        double target;
    } rows[] = {{890, 0.51}, {600, 0.5}, {510, 0.49}, {990, 0.6}, {0, 0.0}};
    for (const auto& r : rows) {
        setView(0.5);
        // The timer aims the view only while an area selection is active; the start is fixed at
        // (0, 0), so the selection width follows the pointer.
        s->isAreaSelectActive = true;
        s->selectionStartX = s->selectionStartY = 0;
        pointerAt(r.pointerX, 50);
        ASSERT_EQ(errorText(s->runEvent(CString("auto-scroll-timer"))), "");
        EXPECT_NEAR(s->scrollOffset[0], r.target, 1e-6) << r.pointerX;
        // One glide step: 15 % of the way.
        EXPECT_NEAR(view->getAttrReal(CString("offset-x")), 0.15 * r.target + 0.85 * 0.5, 1e-6) << r.pointerX;
        // The width is the pointer x plus one pixel, except at 0: 890 gives 891, and 0 gives 0.
        EXPECT_NEAR(s->selectionArea.width, r.pointerX + (r.pointerX > 0 ? 1 : 0), 1e-9);
    }
    // A scroll that has arrived clears the pending flag.
    s->isAreaSelectActive = false;
    // Setting the target to the current offset makes the scroll count as arrived.
    s->scrollOffset[0] = view->area->value(qor::CViewArea::offsetX);
    s->isScrollPending = true;
    ASSERT_EQ(errorText(s->applyScrollOffsets()), "");
    EXPECT_FALSE(s->isScrollPending);
}

TEST_F(CurveScroll, SelectedPointsPullTheViewWhileAScrollIsPending) {
    openScroll();
    const int32_t l = editableBands();
    // x 0.95 is 950 pixels on the 1000-pixel surface, past the visible edge at 900.
    pt(l, 1).x = 0.95; // beyond the visible span
    s->selection.append(ref(l, 1));
    s->isScrollPending = true;
    s->scrollOffset[0] = 0.5;
    // At most 200 ticks, so a scroll that never arrives fails the test instead of hanging; each
    // tick is one glide step.
    for (int tick = 0; tick < 200 && s->isScrollPending; ++tick)
        ASSERT_EQ(errorText(s->runEvent(CString("auto-scroll-timer"))), "");
    EXPECT_FALSE(s->isScrollPending);
    // Offset 0.57 with a ratio of 0.4 puts the visible right edge at 970 pixels.
    EXPECT_NEAR(view->area->value(qor::CViewArea::offsetX), 0.57, 1e-3); // 950 + 20 - 400
    // Slider mode and the bandwidth drag hold the scroll.
    setView(0.5);
    s->isScrollPending = true;
    s->isSliderMode = true;
    ASSERT_EQ(errorText(s->runEvent(CString("auto-scroll-timer"))), "");
    EXPECT_NEAR(view->area->value(qor::CViewArea::offsetX), 0.5, 1e-6);
}

TEST_F(CurveCommands, SelectionRectangleAndZoomLabel) {
    openGesture({{"is-zooming-enabled", "true"}, {"zoom-in-label", "ui.zoom-label"}});
    qor::CView* label = make<qor::CView>(ui, "ui:view", "zoom-label", {{"is-root-view", "true"}});
    ASSERT_NE(label, nullptr);
    s->selectionStartX = 100;
    s->selectionStartY = 100;
    // From start (100, 100), the end x gains one pixel (151) while the end y stays 80, and the
    // rectangle spans min to max: x 100, y 80, 51 by 20.
    ASSERT_EQ(errorText(s->updateSelectionArea(150, 80)), "");
    EXPECT_EQ(s->selectionEndX, 151);
    EXPECT_EQ(s->selectionEndY, 80);
    EXPECT_EQ(s->selectionArea.x, 100);
    EXPECT_EQ(s->selectionArea.y, 80);
    EXPECT_EQ(s->selectionArea.width, 51);
    EXPECT_EQ(s->selectionArea.height, 20);
    // The label shows only from a diagonal of 10 pixels, and only for a zoom rectangle.
    s->isZoomAreaActive = true;
    s->selectionStartX = s->selectionStartY = 10;
    // A 6 by 6 rectangle has a diagonal of about 8.5, under the 10-pixel threshold; 8 by 8 gives
    // about 11.3, so the label shows.
    ASSERT_EQ(errorText(s->updateSelectionArea(15, 15)), ""); // 6 x 6
    EXPECT_EQ(label->getAttrInt(CString("is-hidden")), 1);
    ASSERT_EQ(errorText(s->updateSelectionArea(17, 17)), ""); // 8 x 8
    EXPECT_EQ(label->getAttrInt(CString("is-hidden")), 0);
    s->isZoomAreaActive = false;
    // With no zoom rectangle active, the update leaves the label as it was.
    ASSERT_EQ(errorText(s->updateSelectionArea(15, 15)), "");
    EXPECT_EQ(label->getAttrInt(CString("is-hidden")), 0);
}

TEST_F(CurveCommands, ResetIsOneNamedStepOverTheActiveLayers) {
    openGesture();
    const int32_t l = editableBands();
    // forgetSteps drops the undo steps recorded so far, so newSteps returns only the steps made
    // after it.
    forgetSteps();
    ASSERT_EQ(fire("reset", {}), "");
    EXPECT_EQ(newSteps(), (std::vector<std::string>{"Control surface reset"}));
    // Group "0" is named as 1 in the step, and the title replaces the default name.
    ASSERT_EQ(fire("reset", {{"title", "Bands"}, {"group", "0"}}), "");
    EXPECT_EQ(newSteps(), (std::vector<std::string>{"Bands (1) reset"}));
    // An inactive layer keeps its values: no reset request at all.
    s->deactivateLayer(l);
    // A take without a filter first drains what was recorded, so the filtered take below sees only
    // requests from this reset.
    take();
    ASSERT_EQ(fire("reset", {}), "");
    EXPECT_TRUE(take({"reset-param"}).empty());
}

TEST_F(CurveCommands, CopyGroupOnlyToAnotherExistingGroup) {
    openGesture();
    editableBands();
    take();
    // None of these texts, whether non-numeric, negative, large or "1", yields a change-param
    // request; only "2" does, below.
    for (const char* n : {"1", "0", "-1", "3", "99", "x"}) {
        ASSERT_EQ(fire("copy-group", {{"text", n}}), "") << n;
        EXPECT_TRUE(take({"change-param"}).empty()) << n;
    }
    ASSERT_EQ(fire("copy-group", {{"text", "2"}}), "");
    const auto sent = take({"change-param"});
    ASSERT_EQ(sent.size(), 1u); // the count parameter only: the layer's first bound one
}

TEST_F(CurveCommands, SelNextAndUnknownRanges) {
    openGesture();
    const int32_t l = editableBands();
    ASSERT_EQ(fire("sel-next", {}), "");
    // With nothing selected, "sel-next" selects point 0 of the editable layer.
    EXPECT_EQ(selected(), (std::vector<std::pair<int, int>>{{l, 0}}));
    take();
    // A sender naming no object ends without an error and records no request.
    ASSERT_EQ(fire("min-max-update", {{"sender", "ui.no-such-range"}}), "");
    EXPECT_TRUE(take().empty());
}

TEST_F(CurveCommands, FreeformSwitchesAreOneStepEachRealSwitch) {
    openGesture({{"is-simple-xy-param-mode", "true"}});
    const int32_t c = curve({{"is-editable", "true"}});
    // The curve is made the current layer, since the freeform commands act on it.
    s->currentLayer = c;
    forgetSteps();
    // The mode is already off, so disabling it is no real switch and records no step.
    ASSERT_EQ(fire("disable-freeform-drawing", {}), "");
    EXPECT_TRUE(newSteps().empty());
    ASSERT_EQ(fire("toggle-freeform-drawing", {}), "");
    EXPECT_TRUE(layer(c).isFreeformDrawing);
    ASSERT_EQ(fire("toggle-freeform-drawing", {}), "");
    EXPECT_FALSE(layer(c).isFreeformDrawing);
    // Each toggle that flips the mode records its own step, both under the same name.
    EXPECT_EQ(newSteps(), (std::vector<std::string>{"Freeform drawing mode toggle", "Freeform drawing mode toggle"}));
}

} // namespace

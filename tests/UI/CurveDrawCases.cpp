// The curve editor's drawing, read from the log of its drawing calls: crosshair, segments and their
// brush, points with their colour names and opacities, highlights, the selection rectangle, slider
// tracks, knobs and shadows; and what the preparation reports.
#include "CurveDrawSupport.h"

#include <gtest/gtest.h>

using namespace curvetest;

namespace {

// Fixture that adds a brush set for segment lines; the spy reads the set through a raw pointer,
// which TearDown clears before the fixture's members are destroyed.
class CurveDraw : public CurveDrawTree {
protected:
    void TearDown() override {
        // The null check covers a test that never opened a spy; otherwise the spy would keep
        // pointing at this fixture's brushSet after it is gone.
        if (spy) spy->brushSet = nullptr;
        CurveDrawTree::TearDown();
    }
    // Brushes of the given widths, in this order.
    void brushes(std::vector<double> widths) {
        // Emptying first makes a second call replace the brushes rather than add to them; an empty
        // list gives a set with no brushes, which is not the same case as a null brushSet.
        brushSet.deleteBrushes();
        for (double w : widths) {
            auto* b = new qor::CBrush();
            b->width = w;
            brushSet.brushes.append(b);
        }
        // The spy is pointed at the set only once it is filled, so a draw never sees a half-built
        // list.
        spy->brushSet = &brushSet;
    }
    std::string clip(int32_t area) const { return " clip " + std::to_string(area) + " "; }
    // Clip index that ordinary point images are drawn with, as text for building expected calls.
    std::string main() const { return std::to_string(s->totalClipArea); }
    qor::CBrushSet brushSet;
};

// Layers (placed last first): "anchor" with the current anchor, "off" inactive and out of range, "curve"
// editable with a segment between its two points.
TEST_F(CurveDraw, CurveModeCallsInOrderWithOpacitiesAndColourNames) {
    // With the crosshair shown the draw starts with two fills, one for each crosshair clip area,
    // before any segment or point.
    openSpy({{"is-crosshair-shown", "true"}, {"is-draw-segments", "true"}});
    brushes({1.0, 3.0, 5.0});
    const int32_t curve = rawLayer("curve", {{0.0, 1.0}, {1.0, 0.0}});
    layer(curve).isDragSegments = true;
    // y 1.00002 lies just past the range, so this point is drawn clamped to the top (99,0) and at
    // opacity 0.125, the inactive and out-of-range look.
    const int32_t off = rawLayer("off", {{0.5, 1.00002}}, false);
    layer(off).isInactive = true;
    const int32_t anchor = rawLayer("anchor", {{0.5, 0.5}});
    // Kind 3 makes this point an anchor, which gets image 31 and its own vertical line clip area
    // (drawingAreas[3]).
    layer(anchor).points[0].kind = 3;
    placeAt({0, 0, 200, 100});
    s->currentPoint = ref(anchor, 0);
    s->selection.append(ref(off, 0));
    s->selection.append(ref(curve, 1));
    // Only curve point 0 is hovered, so it alone is drawn with the Custom1_Hover colour name.
    s->hoveredPoints.append(ref(curve, 0));
    s->hoverSegment = 0;
    const std::string m = main();
    // h and v are the crosshair's clip areas and a is the anchor line's; they are read before
    // drawing because the expected calls name them.
    const std::string h = std::to_string(s->drawingAreas[1]), v = std::to_string(s->drawingAreas[2]);
    const std::string a = std::to_string(s->drawingAreas[3]);
    s->colors->baseName = CString("Start");
    // Discards calls logged while setting up, so the next take holds this draw alone.
    spy->take();
    spy->draw();
    // Selected points get a highlight at their image + 10 with opacity 0.5 (off: 1 -> 11); the
    // current anchor's highlight is 71 at opacity 1.
    EXPECT_EQ(spy->take(), (std::vector<std::string>{
                               "fill clip " + h + " slot 4",
                               "fill clip " + v + " slot 4",
                               "line 0,0 to 199,100 slot 2 width 5",
                               "fill clip " + a + " slot 5",
                               "image 31 at 99,50 clip " + m + " opacity 1 [Custom1]",
                               "image 1 at 99,0 clip " + m + " opacity 0.125 [Custom1]",
                               "image 0 at 0,0 clip " + m + " opacity 1 [Custom1_Hover]",
                               "image 0 at 199,100 clip " + m + " opacity 1 [Custom1]",
                               "image 71 at 99,50 clip " + m + " opacity 1 [CSSelectLine]",
                               "image 11 at 99,0 clip " + m + " opacity 0.5 [CSSelectLine]",
                               "image 10 at 199,100 clip " + m + " opacity 0.5 [CSSelectLine]",
                           }));
    // The anchor's line: one pixel wide through the anchor, the view's height.
    const qor::CRealRect line = s->clipAreas[s->drawingAreas[3]]->rect;
    EXPECT_EQ(line.x, 99.5);
    EXPECT_EQ(line.width, 1.0);
    EXPECT_EQ(line.height, 100.0);
    EXPECT_EQ(spy->base(), "Start");
    // A shown crosshair makes the preparation report that there is something to draw.
    EXPECT_TRUE(s->prepareDraw(1));
}

// Segment endpoints are 0.25 * 199 = 49.75 and 0.75 * 199 = 149.25 on the 200-pixel-wide view.
TEST_F(CurveDraw, CurrentPointImagesAndAStaleGrabbedSegment) {
    openSpy({{"is-draw-segments", "true"}});
    brushes({1.0, 3.0, 5.0});
    const int32_t l = rawLayer("curve", {{0.25, 0.5}, {0.75, 0.5}});
    layer(l).isDragSegments = true;
    placeAt({0, 0, 200, 100});
    s->currentPoint = ref(l, 0);
    s->hoverSegment = 0;
    // Even with segment 0 hovered, a broken grab gives width 3 rather than the width 5 of the
    // previous test.
    s->isGrabbedSegmentBroken = true;
    spy->take();
    spy->draw();
    const std::vector<std::string> calls = spy->take();
    // One line, two point images and the current point's highlight; no crosshair fills, since the
    // crosshair is not turned on.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "line 49.75,50 to 149.25,50 slot 2 width 3");
    // x 49.75 -> 49.8: no variant; the current point's highlight is image t + 20.
    EXPECT_EQ(calls[3], "image 20 at 50,50 clip " + main() + " opacity 1 [CSSelectLine]");
}

TEST_F(CurveDraw, BrushTiesGoToTheEarlierAndNoBrushDrawsNoLine) {
    openSpy({{"is-draw-segments", "true"}});
    brushes({2.0, 4.0});
    // The false argument makes the layer not editable, which moves its line to slot 3.
    const int32_t l = rawLayer("curve", {{0.25, 0.5}, {0.75, 0.5}}, false);
    layer(l).isDragSegments = true;
    placeAt({0, 0, 200, 100});
    spy->take();
    spy->draw();
    EXPECT_EQ(spy->take()[0], "line 49.75,50 to 149.25,50 slot 3 width 2"); // not editable: the underlay slot
    // An empty brush set must draw no line, and neither must a null brushSet below.
    brushes({});
    spy->draw();
    for (const std::string& call : spy->take())
        EXPECT_EQ(call.rfind("line", 0), std::string::npos) << call;
    spy->brushSet = nullptr;
    spy->draw();
    for (const std::string& call : spy->take())
        EXPECT_EQ(call.rfind("line", 0), std::string::npos) << call;
}

TEST_F(CurveDraw, SelectionRectangleMarksEditableActiveShownPoints) {
    openSpy();
    const int32_t edit = rawLayer("edit", {{0.25, 0.5}, {0.9, 0.5}});
    const int32_t view = rawLayer("view", {{0.3, 0.5}}, false);
    // 70 / 199 places this point exactly at x 70, inside the rectangle's 40..79 span.
    const int32_t dim = rawLayer("dim", {{70.0 / 199.0, 0.5}});
    layer(dim).isInactive = true;
    placeAt({0, 0, 200, 100});
    s->selection.append(ref(dim, 0)); // selected, but inactive: not marked inside the rectangle
    s->isAreaSelectActive = true;
    // The rectangle covers x 40..79 and y 40..59, so its bottom edge is at 40 + 20 - 1 = 59 and
    // its right edge at 79.
    s->selectionArea = {40, 40, 40, 20};
    s->setClipArea(s->drawingAreas[0], {40, 40, 40, 20});
    // Entries 0 and 2 are drawn as the horizontal (tiled-h) edges at y 40 and 59, entries 1 and 3
    // as the vertical (tiled-v) edges at x 40 and 79.
    s->selectionEdgePositions[0][0] = 40;
    s->selectionEdgePositions[0][1] = 40;
    s->selectionEdgePositions[1][0] = 40;
    s->selectionEdgePositions[1][1] = 40;
    s->selectionEdgePositions[2][0] = 40;
    s->selectionEdgePositions[2][1] = 59;
    s->selectionEdgePositions[3][0] = 79;
    s->selectionEdgePositions[3][1] = 40;
    spy->take();
    spy->draw();
    std::vector<std::string> highlights;
    for (const std::string& call : spy->take())
        if (call.find("[CSSelectLine]") != std::string::npos) highlights.push_back(call);
    // Only edit's first point (50,50) is marked: view's point is inside but not editable, and
    // edit's (0.9, 0.5) lands at 179.1, outside.
    const std::string m = main(), box = std::to_string(s->drawingAreas[0]);
    EXPECT_EQ(highlights, (std::vector<std::string>{
                              "image 10 at 50,50 clip " + m + " opacity 0.5 [CSSelectLine]",
                              "image 50 at 40,40 clip " + box + " opacity 1 tiled-h [CSSelectLine]",
                              "image 50 at 40,59 clip " + box + " opacity 1 tiled-h [CSSelectLine]",
                              "image 60 at 40,40 clip " + box + " opacity 1 tiled-v [CSSelectLine]",
                              "image 60 at 79,40 clip " + box + " opacity 1 tiled-v [CSSelectLine]",
                          }));
    (void)edit;
    (void)view;
    // A zoom rectangle marks nothing, but the selected point shows as selected.
    s->isZoomAreaActive = true;
    // Under a zoom rectangle the ordinary selection returns, so the inactive selected point at 70
    // gets its 0.5 highlight.
    spy->draw();
    std::vector<std::string> marked;
    for (const std::string& call : spy->take())
        if (call.find("opacity 0.5 [CSSelectLine]") != std::string::npos) marked.push_back(call);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].rfind("image 10 at 70,50", 0), 0u) << marked[0];
}

TEST_F(CurveDraw, FreeformLayerDrawsSegmentsOnlyAndHiddenPointsStayMarked) {
    openSpy({{"is-draw-segments", "true"}});
    brushes({3.0});
    const int32_t ff = rawLayer("ff", {{0.25, 0.5}, {0.75, 0.5}});
    layer(ff).isDragSegments = true;
    // A freeform layer draws its segment but no point images, and although ff's point 0 is
    // selected it gets no highlight.
    layer(ff).isFreeformDrawing = true;
    const int32_t hidden = rawLayer("hidden", {{0.5, 0.25}});
    layer(hidden).isPointsHidden = true;
    placeAt({0, 0, 200, 100});
    s->selection.append(ref(ff, 0));
    s->selection.append(ref(hidden, 0));
    spy->take();
    spy->draw();
    const std::vector<std::string> calls = spy->take();
    // Exactly two calls: the freeform segment line and the hidden point's highlight.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rfind("line", 0), 0u);
    // The hidden point is not drawn, yet its selection highlight is.
    EXPECT_EQ(calls[1], "image 11 at 99,75 clip " + main() + " opacity 0.5 [CSSelectLine]");
}

TEST_F(CurveDraw, FreeformStrokeMakesEditablePointsHotAndPanHidesTheCrosshair) {
    openSpy({{"is-crosshair-shown", "true"}});
    rawLayer("edit", {{0.25, 0.5}});
    const int32_t fixed = rawLayer("fixed", {{0.75, 0.5}}, false);
    placeAt({0, 0, 200, 100});
    // During a freeform stroke, points of editable layers are drawn as hovered.
    s->isFreeformActive = true;
    // Panning suppresses the crosshair fills even though is-crosshair-shown is true, which leaves
    // just the two point images.
    s->isPanActive = true;
    spy->take();
    spy->draw();
    const std::vector<std::string> calls = spy->take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("[Custom1]"), std::string::npos) << calls[0]; // layer "fixed" first: not editable
    EXPECT_NE(calls[1].find("[Custom1_Hover]"), std::string::npos) << calls[1];
    (void)fixed;
}

TEST_F(CurveDraw, SliderModeTracksKnobsAndShadows) {
    openSpy({{"is-slider-mode", "true"}, {"ui-style-shadow-hidden", "false"}});
    const int32_t l = rawLayer("bars", {{0.5, 0.5}, {0.25, 0.75}});
    // At window (10, 20) the plot gets slider margins, so point 0 (0.5, 0.5) lands at (110,70) and
    // point 1 at (65,48).
    placeAt({10, 20, 200, 100});
    s->selection.append(ref(l, 1));
    const std::string m = main();
    const std::string track0 = std::to_string(s->sliderDrawing[0][3]), track1 = std::to_string(s->sliderDrawing[1][3]);
    spy->take();
    spy->draw();
    // Each track is drawn as start cap 202, the middle 203 clipped to its own area, then end cap
    // 204; after that comes the shadow (205, opacity 0.33) for the unselected knob and then the
    // knobs.
    EXPECT_EQ(spy->take(), (std::vector<std::string>{
                               "image 202 at 20,70 clip " + m + " opacity 1 [CSSliderBarPit]",
                               "image 203 at 20,70 clip " + track0 + " opacity 1 [CSSliderBarPit]",
                               "image 204 at 200,70 clip " + m + " opacity 1 [CSSliderBarPit]",
                               "image 202 at 20,48 clip " + m + " opacity 1 [CSSliderBarPit]",
                               "image 203 at 20,48 clip " + track1 + " opacity 1 [CSSliderBarPit]",
                               "image 204 at 200,48 clip " + m + " opacity 1 [CSSliderBarPit]",
                               "image 205 at 110,70 clip " + m + " opacity 0.33 [Custom1]",
                               "image 200 at 110,70 clip " + m + " opacity 1 [Custom1]",
                               "image 201 at 65,48 clip " + m + " opacity 1 [Custom1]",
                           }));
    // Shadows hidden: the unselected knob alone.
    ASSERT_EQ(errorText(s->setAttribute(CString("ui-style-shadow-hidden"), CString("true"), true)), "");
    // Hiding shadows drops the one shadow call, leaving 8, and shifts the unselected knob to index
    // 6.
    spy->draw();
    const std::vector<std::string> calls = spy->take();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[6], "image 200 at 110,70 clip " + m + " opacity 1 [Custom1]");
}

TEST_F(CurveDraw, ASweepInSimpleXyModeDrawsNothing) {
    openSpy({{"is-simple-xy-param-mode", "true"}, {"is-crosshair-shown", "true"}});
    rawLayer("curve", {{0.5, 0.5}});
    placeAt({0, 0, 200, 100});
    // With a sweep in progress in simple xy mode the draw logs nothing, although preparation still
    // reports true.
    s->sweep.tempPointElements[0] = ref(0, 0);
    EXPECT_TRUE(s->prepareDraw(1));
    spy->take();
    spy->draw();
    EXPECT_TRUE(spy->take().empty());
    // Without the sweep the simple mode draws its point; the sweep's own point is never drawn.
    s->sweep.tempPointElements.clear();
    // tempPoint refers to the layer's only point, so no image may appear at all.
    s->sweep.tempPoint = ref(0, 0);
    spy->draw();
    for (const std::string& call : spy->take())
        EXPECT_EQ(call.rfind("image", 0), std::string::npos) << call;
}

TEST_F(CurveDraw, PrepareDrawAnswersAndTakesThePendingSelectedPoint) {
    openSpy();
    placeAt({0, 0, 200, 100});
    // With no crosshair and no layers there is nothing to draw, so the preparation reports false.
    EXPECT_FALSE(s->prepareDraw(1));
    ASSERT_EQ(errorText(s->setAttribute(CString("is-crosshair-shown"), CString("true"), true)), "");
    EXPECT_TRUE(s->prepareDraw(2));
    ASSERT_EQ(errorText(s->setAttribute(CString("is-crosshair-shown"), CString("false"), true)), "");
    const int32_t l = bands();
    // A point changed: positions are stale and the next preparation recomputes them.
    s->needsSort = true;
    s->screenPoints.deleteElements();
    spy->drawPoints.setCount(0);
    EXPECT_TRUE(s->prepareDraw(3));
    EXPECT_EQ(s->screenPoints.count(), 3);
    EXPECT_FALSE(s->needsSort);
    // The pending point is taken once: it becomes current, the pending reference resets to (-1,
    // -1), and curpos-band-sel follows with point 2.
    s->pendingSelectedPoint = ref(l, 2);
    s->prepareDraw(4);
    EXPECT_EQ(s->currentPoint, ref(l, 2));
    EXPECT_EQ(s->pendingSelectedPoint, ref(-1, -1));
    EXPECT_EQ(s->getAttrInt(CString("curpos-band-sel")), 2);
}

} // namespace

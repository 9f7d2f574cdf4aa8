// The curve editor's left-button gestures as one table: presses (with modifiers and double clicks),
// moves and releases over three band points, and what they leave behind: points, selection and the
// names and number of undo steps. Then the drag constraints (axis locks, minimum distance, the limit
// stop, the bandwidth drag without dead travel, freeform crossings) and a release that fails part-way.
#include "CurveGestureSupport.h"

#include <functional>

using namespace gesturetest;

namespace {

using Sel = std::vector<std::pair<int, int>>;
using Names = std::vector<std::string>;

// One scripted event: 'p' press, 'm' move (left button), 'r' release, 'P' right press, 'M' move with
// the right button, 'R' right release.
struct Step {
    char kind;
    double x, y;
    const char* mods = "";
};

class CurvePress : public GestureTree {
protected:
    // Three editable band points at (20, 50), (50, 50) and (80, 50); y 0.5, bandwidth 0.5.
    int32_t scene(const Attrs& surfaceAttrs = {}, const Attrs& layerAttrs = {}) {
        openGesture(surfaceAttrs);
        const int32_t l = editableBands(layerAttrs);
        const double xs[] = {0.2, 0.5, 0.8};
        for (int32_t i = 0; i < 3; ++i) {
            pt(l, i).x = xs[i];
            pt(l, i).y = 0.5;
            pt(l, i).bw = 0.5;
        }
        place(l);
        forgetSteps();
        return l;
    }
    std::string run(const std::vector<Step>& steps) {
        std::string errors;
        for (const Step& st : steps) {
            switch (st.kind) {
            case 'p': errors += press(st.x, st.y, Mods(st.mods)); break;
            case 'm': errors += move(st.x, st.y, Mods(st.mods)); break;
            case 'r': errors += release(st.x, st.y, Mods(st.mods)); break;
            case 'P': pointerAt(st.x, st.y); errors += fire("mouse-press-r", mouse(st.x, st.y, Mods(st.mods))); break;
            case 'M': errors += move(st.x, st.y, Mods(st.mods), false); break;
            case 'R': pointerAt(st.x, st.y); errors += fire("mouse-release-r", mouse(st.x, st.y, Mods(st.mods))); break;
            }
        }
        return errors;
    }
};

struct Row {
    const char* name;
    Attrs surface;
    Attrs layerAttrs;
    Sel before;
    std::vector<Step> steps;
    Sel after;
    Names undo;
    // Points (index, x, y) expected afterwards; an x or y below 0 is not checked.
    std::vector<std::tuple<int, double, double>> points;
};

TEST_F(CurvePress, GestureTable) {
    const Row rows[] = {
        {"a click on a point selects it alone", {}, {}, {{0, 0}}, {{'p', 50, 50}, {'r', 50, 50}}, {{0, 1}}, {}, {}},
        {"a press that stays within one pixel changes nothing",
         {}, {}, {}, {{'p', 50, 50}, {'m', 50.5, 50}, {'r', 50.5, 50}}, {{0, 1}}, {}, {{1, 0.5, 0.5}}},
        {"dragging a point moves it; one step",
         {}, {}, {}, {{'p', 50, 50}, {'m', 55, 45}, {'m', 60, 30}, {'r', 60, 30}}, {{0, 1}},
         {"Control point position change"}, {{1, 0.6, 0.7}}},
        {"ctrl keeps the x", {}, {}, {}, {{'p', 50, 50, "c"}, {'m', 55, 40, "c"}, {'m', 60, 30, "c"}, {'r', 60, 30, "c"}},
         {{0, 1}}, {"Control point position change"}, {{1, 0.5, 0.7}}},
        {"ctrl with alt keeps the y",
         {}, {}, {}, {{'p', 50, 50, "ca"}, {'m', 55, 40, "ca"}, {'m', 60, 30, "ca"}, {'r', 60, 30, "ca"}}, {{0, 1}},
         {"Control point position change"}, {{1, 0.6, 0.5}}},
        {"in slider mode ctrl and alt lock nothing; every release clears the selection",
         {{"is-slider-mode", "true"}}, {}, {}, {{'p', 50, 50, "ca"}, {'m', 55, 40, "ca"}, {'m', 60, 30, "ca"}, {'r', 60, 30, "ca"}},
         {}, {"Control point position change"}, {{1, 0.6, 0.7}}},
        {"a press on a member of a group drags the group",
         {}, {}, {{0, 0}, {0, 2}}, {{'p', 80, 50}, {'m', 80, 45}, {'m', 80, 40}, {'r', 80, 40}}, {{0, 0}, {0, 2}},
         {"Control points group position change"}, {{0, 0.2, 0.6}, {2, 0.8, 0.6}, {1, 0.5, 0.5}}},
        {"shift on a selected point takes it out", {}, {}, {{0, 0}, {0, 1}}, {{'p', 50, 50, "s"}, {'r', 50, 50, "s"}},
         {{0, 0}}, {}, {}},
        {"shift on another point adds it", {}, {}, {{0, 0}}, {{'p', 50, 50, "s"}, {'r', 50, 50, "s"}}, {{0, 0}, {0, 1}}, {}, {}},
        {"a click on empty area clears the selection", {}, {}, {{0, 0}}, {{'p', 35, 80}, {'r', 35, 80}}, {}, {}, {}},
        {"an area rectangle selects what it covers",
         {{"is-selection-area-enabled", "true"}}, {}, {{0, 2}}, {{'p', 10, 40}, {'m', 40, 55}, {'m', 60, 60}, {'r', 60, 60}},
         {{0, 0}, {0, 1}}, {}, {{0, 0.2, 0.5}}},
        {"without the selection area a press on empty area drags nothing",
         {}, {}, {}, {{'p', 10, 40}, {'m', 40, 55}, {'m', 60, 60}, {'r', 60, 60}}, {}, {}, {{1, 0.5, 0.5}}},
        {"a double click on a point switches its band off", {}, {}, {}, {{'p', 50, 50, "d"}, {'r', 50, 50}}, {{0, 1}},
         {"Filter type change"}, {}},
        {"a double click on empty area adds a point",
         {{"is-dblclick-add-point", "true"}}, {}, {}, {{'p', 35, 80, "d"}, {'r', 35, 80}}, {}, {"Control point add"}, {}},
        {"ctrl with a double click resets the selected points' y; the release is swallowed",
         {}, {}, {{0, 1}}, {{'p', 50, 50, "cd"}, {'r', 50, 50}}, {{0, 1}}, {"Gain reset"}, {}},
        {"alt with a double click resets the zoom only", {{"is-zooming-enabled", "true"}}, {}, {{0, 0}},
         {{'p', 50, 50, "ad"}, {'r', 50, 50, "a"}}, {{0, 1}}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        const int32_t l = scene(row.surface, row.layerAttrs);
        for (const auto& [layerIndex, point] : row.before)
            s->selection.append(ref(l + layerIndex, point));
        const int32_t countBefore = layer(l).pointCount;
        EXPECT_EQ(run(row.steps), "");
        EXPECT_EQ(selected(), row.after);
        EXPECT_EQ(newSteps(), row.undo);
        for (const auto& [i, x, y] : row.points) {
            if (x >= 0) {
                EXPECT_NEAR(pt(l, i).x, x, 1e-9) << "point " << i;
            }
            if (y >= 0) {
                EXPECT_NEAR(pt(l, i).y, y, 1e-9) << "point " << i;
            }
        }
        // Every gesture has ended: no drag, no flags, the pointer shown.
        EXPECT_FALSE(s->dragInfo.isActive);
        EXPECT_FALSE(s->isPointGesture || s->isShiftPress || s->isAreaSelectActive || s->isFreeformActive);
        EXPECT_TRUE(shared->hidInfo.isPointerShown);
        if (std::string(row.name).find("adds a point") != std::string::npos) {
            EXPECT_EQ(layer(l).pointCount, countBefore + 1);
        }
    }
}

TEST_F(CurvePress, ASwitchedOffBandIsSwitchedOnAtTheFirstRealMove) {
    const int32_t l = scene({{"add-band-auto-types", "0,30000,2"}});
    setPlain("mode", {1, 0, 3});
    ASSERT_EQ(run({{'p', 50, 50}, {'m', 50.5, 50}}), "");
    EXPECT_EQ(layer(l).uiParamFilterMode->getValue(1, -1).v[0], 0.0); // not yet
    ASSERT_EQ(run({{'m', 50, 40}, {'r', 50, 40}}), "");
    EXPECT_EQ(layer(l).uiParamFilterMode->getValue(1, -1).v[0], 2.0); // from its position
    EXPECT_EQ(newSteps(), (Names{"Filter type change", "Control point position change"}));
}

TEST_F(CurvePress, MinimumDistanceAndTheLimitStop) {
    int32_t l = scene({}, {{"min-distance", "0.1"}});
    ASSERT_EQ(run({{'p', 50, 50}, {'m', 30, 50}, {'m', 10, 50}, {'r', 10, 50}}), "");
    EXPECT_NEAR(pt(l, 1).x, 0.3, 1e-9); // the left neighbour at 0.2 plus 0.1
    // Past the plot's edge the point stops at 1 and comes back at once.
    TearDown();
    SetUp();
    l = scene();
    ASSERT_EQ(run({{'p', 80, 50}, {'m', 100, 50}, {'m', 130, 50}}), "");
    EXPECT_NEAR(pt(l, 2).x, 1.0, 1e-9);
    ASSERT_EQ(run({{'m', 120, 50}, {'r', 120, 50}}), "");
    EXPECT_NEAR(pt(l, 2).x, 0.9, 1e-9);
}

TEST_F(CurvePress, TheBandwidthDragHasNoDeadTravel) {
    const int32_t l = scene();
    ASSERT_EQ(run({{'p', 50, 50}, {'m', 50, 50, "a"}, {'m', 60, 50, "a"}}), "");
    EXPECT_TRUE(s->isBandwidthDragActive);
    EXPECT_NEAR(pt(l, 1).bw, 0.6, 1e-9);
    EXPECT_NEAR(pt(l, 1).x, 0.5, 1e-9); // the point itself stays
    ASSERT_EQ(run({{'m', 120, 50, "a"}}), "");
    EXPECT_NEAR(pt(l, 1).bw, 1.0, 1e-9);
    ASSERT_EQ(run({{'m', 110, 50, "a"}}), "");
    EXPECT_NEAR(pt(l, 1).bw, 0.9, 1e-9); // back at once
    // Letting go of alt ends it and puts the pointer back where the drag began.
    pointer.calls.clear();
    ASSERT_EQ(run({{'m', 110, 50}}), "");
    EXPECT_FALSE(s->isBandwidthDragActive);
    ASSERT_EQ(run({{'r', 110, 50}}), "");
    EXPECT_EQ(newSteps(), (Names{"Control point position change"}));
}

TEST_F(CurvePress, FreeformStrokeCrossesSliders) {
    const int32_t l = scene({{"is-freehand-mode-allowed", "true"}, {"freehand-right-button-delta", "0"}},
                            {{"is-vertical", "true"}});
    // One fast move from (10, 80) to (90, 40) crosses the sliders at x 20 and 50 and ends in the cell
    // of the one at 80.
    ASSERT_EQ(run({{'P', 10, 80}, {'M', 90, 40}}), "");
    EXPECT_NEAR(pt(l, 0).y, 0.25, 1e-9); // 80 + (20 - 10) / 80 * (40 - 80) = 75
    EXPECT_NEAR(pt(l, 1).y, 0.40, 1e-9);
    EXPECT_NEAR(pt(l, 2).y, 0.60, 1e-9); // the pointer's height
    ASSERT_EQ(run({{'R', 90, 40}}), "");
    EXPECT_EQ(newSteps(), (Names{"Control point position change"}));
    // A stroke shorter than the threshold changes nothing.
    TearDown();
    SetUp();
    const int32_t k = scene({{"is-freehand-mode-allowed", "true"}, {"freehand-right-button-delta", "50"}},
                            {{"is-vertical", "true"}});
    ASSERT_EQ(run({{'P', 10, 80}, {'M', 30, 60}}), ""); // 28 pixels
    EXPECT_NEAR(pt(k, 0).y, 0.5, 1e-9);
    ASSERT_EQ(run({{'R', 30, 60}}), "");
    // ... and the right click then selects the current layer's points.
    EXPECT_EQ(selected(), (Sel{{k, 0}, {k, 1}, {k, 2}}));
}

TEST_F(CurvePress, ASegmentMovesVerticallyAndTheSelectionComesBack) {
    const int32_t l = scene();
    qor::CControlSurfaceSegment* seg = s->segments.appendNew();
    seg->from = ref(l, 0);
    seg->to = ref(l, 1);
    seg->x0 = 20;
    seg->y0 = 50;
    seg->x1 = 50;
    seg->y1 = 50;
    s->selection.append(ref(l, 2));
    ASSERT_EQ(run({{'p', 35, 50}, {'m', 38, 45}, {'m', 40, 40}}), "");
    EXPECT_EQ(selected(), (Sel{{l, 0}, {l, 1}}));
    ASSERT_EQ(run({{'r', 40, 40}}), "");
    EXPECT_NEAR(pt(l, 0).x, 0.2, 1e-9);
    EXPECT_NEAR(pt(l, 0).y, 0.6, 1e-9);
    EXPECT_NEAR(pt(l, 1).y, 0.6, 1e-9);
    EXPECT_EQ(selected(), (Sel{{l, 2}}));
}

TEST_F(CurvePress, AFailingReleaseStillEndsTheGesture) {
    const int32_t l = scene({{"update-fps", "40"}});
    (void)l;
    ASSERT_EQ(run({{'p', 50, 50}, {'m', 55, 45}, {'m', 60, 40}}), "");
    EXPECT_FALSE(shared->hidInfo.isPointerShown);
    ASSERT_NE(s->updateTimer.resolve(), nullptr);
    const std::string timer = s->updateTimer.resolve()->fullName.toUtf8();
    EXPECT_TRUE(s->listenedEvents.contains(CString(timer.c_str())));
    // A command bound to the release fails: the error comes back after the cleanup.
    pointer.calls.clear();
    s->sweep.tempPointElements[0] = ref(7, 0); // a temporary point whose removal finds no layer...
    s->setAttribute(CString("label-units-x"), CString("ui.no-such-label"), true); // ...and no label
    s->sweepLabelsSet = true;
    const std::string e = release(60, 40);
    EXPECT_NE(e.find("no-such-label"), std::string::npos) << e;
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"show"}));
    EXPECT_FALSE(s->dragInfo.isActive);
    EXPECT_FALSE(s->isPointGesture);
    EXPECT_FALSE(s->isPointerReturnPending);
    EXPECT_NE(s->unholdTimer.resolve(), nullptr);
    auto listened = s->listenedEvents.find(CString(timer.c_str()));
    EXPECT_TRUE(!listened || !listened->value.contains(CString("tick")));
}

} // namespace

namespace {

TEST_F(CurvePress, LinkModeMovesOnlyLinkedPointsThatExist) {
    // Slider mode with ctrl: the dragged point's twin in the linked layer follows; a linked layer that
    // does not exist, or lacks the point, takes nothing.
    const struct {
        const char* linked;
        int pointCount; // of the linked layer
        size_t moves;
    } rows[] = {{"ghost", 3, 0}, {"twin", 1, 0}, {"twin", 3, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.linked) + " " + std::to_string(r.pointCount));
        TearDown();
        SetUp();
        const int32_t l = scene({{"is-slider-mode", "true"}}, {{"linked-layer", r.linked}});
        const int32_t twin = s->addLayer(CString("twin"));
        layer(twin).pointCount = r.pointCount;
        ASSERT_EQ(run({{'p', 50, 50, "c"}, {'m', 50, 45, "c"}, {'m', 50, 40, "c"}}), "");
        EXPECT_NEAR(pt(l, 1).y, 0.6, 1e-9);
        ASSERT_EQ(s->pendingMoves.count(), int32_t(r.moves));
        if (r.moves) {
            EXPECT_EQ(s->pendingMoves[0].layer, twin);
            EXPECT_EQ(s->pendingMoves[0].point, 1);
            EXPECT_NEAR(s->pendingMoves[0].dy, 0.1, 1e-9); // up with the dragged point
            EXPECT_EQ(s->pendingMoves[0].moveY, 1);
        }
        ASSERT_EQ(release(50, 40, Mods("c")), "");
        EXPECT_EQ(s->pendingMoves.count(), 0);
    }
}

} // namespace

namespace {

TEST_F(CurvePress, AltRectangleZoomsAndAltDoubleClickResets) {
    scene({{"is-zooming-enabled", "true"},
           {"scroller-base-view-x", "ui.zoom-root.zx"},
           {"scroller-base-view-y-alt", "ui.zoom-root.zy"},
           {"zoom-in-label", "ui.zoom-root.label"}});
    qor::CView* root = make<qor::CView>(ui, "ui:view", "zoom-root", {{"is-root-view", "true"}});
    qor::CView* zx = make<qor::CView>(root, "ui:view", "zx", {{"is-scrollable", "true"}});
    qor::CView* zy = make<qor::CView>(root, "ui:view", "zy", {{"is-scrollable", "true"}});
    qor::CView* label = make<qor::CView>(root, "ui:view", "label", {});
    ASSERT_TRUE(zx && zy && label);
    auto real = [](qor::CView* v, const char* name) { return v->getAttrReal(CString(name)); };
    // A rectangle from (10, 10) to (60, 40): x 0.1 .. 0.6, y 0.1 .. 0.4 of the plot.
    ASSERT_EQ(run({{'p', 10, 10, "a"}, {'m', 30, 20, "a"}, {'m', 60, 40, "a"}}), "");
    EXPECT_TRUE(s->isZoomAreaActive);
    EXPECT_EQ(label->getAttrInt(CString("is-hidden")), 0);
    ASSERT_EQ(run({{'r', 60, 40, "a"}}), "");
    EXPECT_NEAR(real(zx, "ratio-x"), 0.5, 1e-9);
    EXPECT_NEAR(real(zx, "offset-x"), 0.1, 1e-9);
    EXPECT_NEAR(real(zy, "ratio-y"), 0.3, 1e-9);
    EXPECT_NEAR(real(zy, "offset-y"), 0.1, 1e-9);
    EXPECT_FALSE(s->isZoomAreaActive);
    EXPECT_EQ(label->getAttrInt(CString("is-hidden")), 1);
    // Under 10 pixels of diagonal nothing zooms.
    ASSERT_EQ(run({{'p', 10, 10, "a"}, {'m', 16, 16, "a"}, {'r', 16, 16, "a"}}), "");
    EXPECT_NEAR(real(zx, "ratio-x"), 0.5, 1e-9);
    // A span under the view's minimum is widened, and kept inside the content.
    ASSERT_EQ(errorText(zx->setAttribute(CString("min-ratio-x"), CString("0.6"), true)), "");
    ASSERT_EQ(run({{'p', 50, 10, "a"}, {'m', 90, 30, "a"}, {'r', 90, 30, "a"}}), "");
    EXPECT_NEAR(real(zx, "ratio-x"), 0.6, 1e-6);
    EXPECT_NEAR(real(zx, "offset-x"), 0.4, 1e-6);
    // Alt with a double click resets both views.
    ASSERT_EQ(run({{'p', 50, 80, "ad"}, {'r', 50, 80, "a"}}), "");
    EXPECT_EQ(real(zx, "ratio-x"), 1.0);
    EXPECT_EQ(real(zx, "offset-x"), 0.0);
    EXPECT_EQ(real(zy, "ratio-y"), 1.0);
    EXPECT_EQ(real(zy, "offset-y"), 0.0);
    EXPECT_TRUE(newSteps().empty());
}

TEST_F(CurvePress, SimpleXyEndPointsKeepTheirX) {
    openGesture({{"is-simple-xy-param-mode", "true"}});
    const int32_t l = curve({{"is-editable", "true"}});
    place(l);
    ASSERT_EQ(layer(l).pointCount, 2);
    s->sweep.tempPointLayer = 7; // the curve is not the sweep's layer
    forgetSteps();
    ASSERT_EQ(run({{'p', 10, 50}, {'m', 20, 45}, {'m', 30, 40}}), "");
    EXPECT_NEAR(pt(l, 0).x, 0.1, 1e-9);
    EXPECT_NEAR(pt(l, 0).y, 0.6, 1e-9);
    ASSERT_EQ(run({{'r', 30, 40}}), "");
    EXPECT_EQ(newSteps(), (Names{"Curve change"}));
    // The sweep's own layer moves freely.
    s->sweep.tempPointLayer = l;
    place(l);
    ASSERT_EQ(run({{'p', 10, 40}, {'m', 20, 40}, {'r', 20, 40}}), "");
    EXPECT_NEAR(pt(l, 0).x, 0.2, 1e-9);
}

} // namespace

namespace {

TEST_F(CurvePress, ACancelledPressEndsItsGesture) {
    // The release went to another view: the surface hears "mouse-cancel" and must not stay in the drag.
    const int32_t l = scene({{"update-fps", "40"}});
    ASSERT_EQ(run({{'p', 50, 50}, {'m', 55, 45}, {'m', 60, 40}}), "");
    EXPECT_FALSE(shared->hidInfo.isPointerShown);
    ASSERT_EQ(fire("mouse-cancel", {}), "");
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
    EXPECT_FALSE(s->dragInfo.isActive || s->isPointGesture);
    EXPECT_NE(s->unholdTimer.resolve(), nullptr);
    EXPECT_EQ(newSteps(), (Names{"Control point position change"}));
    // The next move only hovers.
    place(l);
    ASSERT_EQ(move(60, 40, Mods(), false), "");
    EXPECT_EQ(s->hoverPoint, ref(l, 1));
    EXPECT_NEAR(pt(l, 1).x, 0.6, 1e-9);
    // The same for a right-button stroke.
    s->isFreehandModeAllowed = true;
    pointerAt(10, 80);
    ASSERT_EQ(fire("mouse-press-r", mouse(10, 80, Mods())), "");
    EXPECT_TRUE(s->isFreeformActive);
    ASSERT_EQ(fire("mouse-cancel-r", {}), "");
    EXPECT_FALSE(s->isFreeformActive);
}

} // namespace

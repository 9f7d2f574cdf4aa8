// Hit tests over on-screen points and segments, hover, selected-point test, slider stripes and point
// labels, on hand-made screen tables.
#include "SurfaceSupport.h"

using namespace surftest;
using qor::CControlSurfaceScreenPoint;
using qor::CControlSurfaceSegment;

namespace {

// Sets up two editable layers, "a" and "b", each with eight points and its own x parameter. The
// screen tables that the hit tests read are filled by hand through the helpers below.
class SurfaceHit : public SurfaceTree {
protected:
    void SetUp() override {
        SurfaceTree::SetUp();
        bandParams();
        openSurface();
        for (const char* name : {"a", "b"}) {
            const int32_t l = surface->addLayer(CString(name));
            layer(l).isEditable = true;
            layer(l).pointCount = 8;
            layer(l).uiParamX = uiParamOn("x", std::string(name) + "-x");
        }
    }
    // An on-screen point at (x, y) with a 10 x 10 hit rectangle around it.
    void screenPoint(int32_t l, int32_t p, double x, double y) {
        CControlSurfaceScreenPoint* e = surface->screenPoints.appendNew();
        e->x = x;
        e->y = y;
        e->layer = l;
        e->point = p;
        e->hitRect = {x - 5, y - 5, 10, 10};
    }
    // Every segment joins points 0 and 1 of layer l; only its screen ends vary.
    void segment(int32_t l, double x0, double y0, double x1, double y1) {
        CControlSurfaceSegment* s = surface->segments.appendNew();
        s->from = ref(l, 0);
        s->to = ref(l, 1);
        s->x0 = x0;
        s->y0 = y0;
        s->x1 = x1;
        s->y1 = y1;
    }
};

// The result is an index into screenPoints. Entries 0 and 1 sit 4 px apart, so at x = 102 both are
// 2 px away and the later one, 1, wins. With the last argument true only x counts, so (160, 0)
// finds entry 2, 40 px off, over entry 1, 56 px off.
TEST_F(SurfaceHit, PointHitsPreferTheNearestAndTheLaterOnTies) {
    screenPoint(0, 0, 100, 100);
    screenPoint(0, 1, 104, 100);
    screenPoint(1, 0, 200, 100);
    EXPECT_EQ(surface->hitTestPoint(102, 100, true, false), 1); // equal distance: the later entry
    EXPECT_EQ(surface->hitTestPoint(101, 100, true, false), 0);
    EXPECT_EQ(surface->hitTestPoint(150, 100, true, false), -1);
    EXPECT_EQ(surface->hitTestPoint(160, 0, true, true), 2); // by x only: no rectangle test
    // Hidden, inactive or non-editable layers are skipped only for eligible hits.
    for (int variant = 0; variant < 3; ++variant) {
        layer(1).isPointsHidden = variant == 0;
        layer(1).isInactive = variant == 1;
        layer(1).isEditable = variant != 2;
        EXPECT_EQ(surface->hitTestPoint(200, 100, true, false), -1) << variant;
        EXPECT_EQ(surface->hitTestPoint(200, 100, false, false), 2) << variant;
    }
}

// The segment runs from (0, 100) to (200, 100), so 5 px off it is a hit and 6 px is a miss. (10,
// 105) is 5 px off the line but about 11.2 px from the end at (0, 100), under the 12 px margin, so
// it misses. (13, 100) is 13 px from that end and hits.
TEST_F(SurfaceHit, SegmentHitsWithinSixPixelsAwayFromTheEnds) {
    segment(0, 0, 100, 200, 100);
    EXPECT_EQ(surface->hitTestSegment(100, 105, true), 0);
    EXPECT_EQ(surface->hitTestSegment(100, 106, true), -1);
    EXPECT_EQ(surface->hitTestSegment(10, 105, true), -1); // 5 from the line but within 12 of an end
    EXPECT_EQ(surface->hitTestSegment(13, 100, true), 0);
    segment(0, 50, 50, 50, 50); // coincident ends
    EXPECT_EQ(surface->hitTestSegment(50, 70, true), -1);
    // The lowest index wins on equal distances.
    segment(0, 0, 110, 200, 110);
    EXPECT_EQ(surface->hitTestSegment(100, 105, true), 0);
    // A non-editable layer's segment is found only when the last argument is false.
    layer(0).isEditable = false;
    EXPECT_EQ(surface->hitTestSegment(100, 105, true), -1);
    EXPECT_EQ(surface->hitTestSegment(100, 105, false), 0);
}

// The result is the foot's share of the segment length: 50 of 200 gives 0.25, with the foot at
// (50, 0). A segment only 0.0005 px long, probed at its start, gives 0.
TEST_F(SurfaceHit, ProjectOnSegment) {
    segment(0, 0, 0, 200, 0);
    double fx = 0, fy = 0;
    EXPECT_NEAR(surface->projectOnSegment(50, 7, *surface->segments[0], fx, fy), 0.25, 1e-12);
    EXPECT_EQ(fx, 50.0);
    EXPECT_EQ(fy, 0.0);
    segment(0, 10, 10, 10.0005, 10);
    fx = fy = 0;
    EXPECT_EQ(surface->projectOnSegment(10, 10, *surface->segments[1], fx, fy), 0.0);
}

// Point 2 of layer 0 sits at (100, 100), a segment of layer 1 runs along y = 200, and one slider
// stripe spanning 0..400 by 0..20 belongs to point 3 of layer 1. Each hover move is checked to
// report what lies under the cursor and to drop the previous hover.
TEST_F(SurfaceHit, HoverAndSelectedPoint) {
    screenPoint(0, 2, 100, 100);
    segment(1, 0, 200, 200, 200);
    surface->sliderCount = 1;
    surface->sliderRects[0] = {0, 0, 400, 20};
    surface->sliderPoints[0] = ref(1, 3);
    surface->updateHover(101, 101);
    EXPECT_EQ(surface->hoverPoint, ref(0, 2));
    EXPECT_EQ(pairs(surface->hoveredPoints), (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_EQ(surface->hoverSegment, -1);
    EXPECT_EQ(surface->hoverSlider, ref(-1, -1));
    surface->updateHover(100, 203);
    EXPECT_EQ(surface->hoverPoint, ref(-1, -1));
    EXPECT_TRUE(surface->hoveredPoints.isEmpty());
    EXPECT_EQ(surface->hoverSegment, 0);
    surface->updateHover(300, 10);
    EXPECT_EQ(surface->hoverSlider, ref(1, 3));
    EXPECT_EQ(surface->hoverSegment, -1);
    // The selected-point test ignores eligibility.
    EXPECT_FALSE(surface->isOverSelectedPoint(100, 100));
    surface->selectPoint(ref(0, 2), true);
    // Making the layer non-editable does not hide the selected point from this test. (120, 100)
    // lies outside its 10 x 10 rectangle.
    layer(0).isEditable = false;
    EXPECT_TRUE(surface->isOverSelectedPoint(100, 100));
    EXPECT_FALSE(surface->isOverSelectedPoint(120, 100));
}

// In slider mode refreshSliders builds one cache entry per on-screen point. A refresh with nothing
// changed leaves needsSort false. Moving point 1 to x = 0.5 sets needsSort and updates only that
// point's entry.
TEST_F(SurfaceHit, SliderStripesRedrawOnlyChangedPoints) {
    surface->isSliderMode = true;
    screenPoint(0, 0, 10, 10);
    screenPoint(0, 1, 20, 20);
    surface->sliderCount = 2;
    surface->refreshSliders(); // rebuilds the cache
    ASSERT_EQ(surface->sliderCache.count(), 2);
    EXPECT_EQ(surface->sliderCache[1]->point, 1);
    surface->needsSort = false;
    surface->refreshSliders();
    EXPECT_FALSE(surface->needsSort);
    layer(0).getPoint(1).x = 0.5;
    surface->refreshSliders();
    EXPECT_TRUE(surface->needsSort);
    EXPECT_EQ(surface->sliderCache[1]->x, 0.5);
    EXPECT_EQ(surface->sliderCache[0]->x, 0.0);
    // A new on-screen point rebuilds the cache.
    screenPoint(1, 0, 30, 30);
    surface->refreshSliders();
    EXPECT_EQ(surface->sliderCache.count(), 3);
}

// The first five points are labelled "1" to "5" and later ones get no label, and a number base of
// 'A' starts the label at that character. An empty label is also given to a point held in the
// sweep's temporary elements, to a layer whose x parameter is in group 2 with
// maxPointNumberShownGroups at 2, and to point 8, which lies past the layer's eight points.
TEST_F(SurfaceHit, PointLabels) {
    surface->maxPointNumberShown = 5;
    surface->maxPointNumberShownGroups = 2;
    CString text;
    std::vector<std::string> labels;
    for (int32_t p = 0; p < 7; ++p)
        labels.push_back(surface->getPointLabel(text, ref(0, p)).toUtf8());
    EXPECT_EQ(labels, (std::vector<std::string>{"1", "2", "3", "4", "5", "", ""}));
    layer(0).getPoint(0).numberBase = 'A';
    EXPECT_EQ(surface->getPointLabel(text, ref(0, 0)).toUtf8(), "A");
    surface->sweep.tempPointElements[1] = ref(0, 1);
    EXPECT_EQ(surface->getPointLabel(text, ref(0, 1)).toUtf8(), "");
    layer(0).uiParamX->groupIndex = 2;
    EXPECT_EQ(surface->getPointLabel(text, ref(0, 2)).toUtf8(), "");
    EXPECT_EQ(surface->getPointLabel(text, ref(0, 8)).toUtf8(), "");
}

} // namespace

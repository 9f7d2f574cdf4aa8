// The curve editor's geometry: where each point lands (view position, window pixel, image variant, hit
// rectangle, range flag), the plot rectangle with and without slider margins, segments, the slider
// tables, the rulers' pixel spans, the hairlines children with their two rulers, and the point numbers.
#include "CurveDrawSupport.h"
#include "ErrorLocationSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace curvetest;
using qor::CRealRect;

namespace {

class CurveGeometry : public CurveDrawTree {};

struct Placement {
    double x, y;        // normalised
    int kind;           // 0 point, 3 anchor
    bool fixedY;
    double viewX, viewY;
    int screenX, screenY, image;
    bool inRange;
};

// The view at window (10, 20), 200 x 100, curve mode: plot (0, 0, 200, 100); x spans 199 pixels, y 100.
TEST_F(CurveGeometry, PointPlacementVectors) {
    openSpy();
    const std::vector<Placement> table = {
        // x = 0.5 lies at 99.5: rounded up to 110 in the window, so drawn one pixel left with the +1 variant.
        {0.5, 0.5, 0, false, 99.5, 50.0, 109, 70, 1, true},
        {1.0, 0.0, 0, false, 199.0, 100.0, 209, 120, 0, true},
        {0.0, 1.0, 0, false, 0.0, 0.0, 10, 20, 0, true},
        // 49.75 rounds to 49.8 (a tenth of a pixel, half away from zero): 0.2 from the pixel, no variant.
        {0.25, 0.3, 0, false, 49.75, 70.0, 60, 90, 0, true},
        // 49.7 down: 0.3 above the pixel: one pixel up and the +2 variant.
        {0.7, 0.503, 0, false, 139.3, 49.7, 149, 69, 3, true},
        // 20.3 across: rounded down by 0.3, the +1 variant without moving.
        {20.3 / 199.0, 0.5, 0, false, 20.3, 50.0, 30, 70, 1, true},
        {1.000005, 0.5, 0, false, 199.0, 50.0, 209, 70, 0, true},
        {1.00002, 0.5, 0, false, 199.0, 50.0, 209, 70, 0, false},
        {-0.5, -0.00002, 0, false, 0.0, 100.0, 10, 120, 0, false},
        {0.5, 0.5, 3, false, 99.5, 50.0, 109, 70, 31, true},
        // A fixed-y anchor sits 15 pixels above the plot's bottom whatever its y.
        {0.5, 0.9, 3, true, 99.5, 85.0, 109, 105, 31, true},
    };
    std::vector<std::pair<double, double>> positions;
    for (const Placement& p : table)
        positions.emplace_back(p.x, p.y);
    const int32_t l = rawLayer("points", positions);
    for (size_t i = 0; i < table.size(); ++i) {
        layer(l).points[int(i)].kind = table[i].kind;
        layer(l).points[int(i)].isFixedY = table[i].fixedY;
    }
    placeAt({10, 20, 200, 100});
    EXPECT_EQ(s->graphRect.x, 0.0);
    EXPECT_EQ(s->graphRect.width, 200.0);
    ASSERT_EQ(s->screenPoints.count(), int32_t(table.size()));
    ASSERT_EQ(spy->drawPoints.count(), int32_t(table.size()));
    for (size_t i = 0; i < table.size(); ++i) {
        const Placement& want = table[i];
        const qor::CControlSurfaceScreenPoint& shown = *s->screenPoints[int(i)];
        const qor::CControlSurfaceDrawPoint& drawn = spy->drawPoints[int(i)];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(shown.layer, l);
        EXPECT_EQ(shown.point, int(i));
        EXPECT_NEAR(shown.x, want.viewX, 1e-9);
        EXPECT_NEAR(shown.y, want.viewY, 1e-9);
        EXPECT_EQ(drawn.screenX, want.screenX);
        EXPECT_EQ(drawn.screenY, want.screenY);
        EXPECT_EQ(drawn.imageIndex, want.image);
        EXPECT_EQ(drawn.isInRange, want.inRange);
        EXPECT_EQ(drawn.isAnchor, want.kind == 3);
        EXPECT_EQ(shown.sortKey, want.screenX);
        // The hit rectangle: the image (10 x 8) scaled by 0.85 around the tenth-rounded view position.
        const double dx = std::round(10.0 * want.viewX) / 10.0, dy = std::round(10.0 * want.viewY) / 10.0;
        EXPECT_NEAR(shown.hitRect.x, dx - 4.25, 1e-9);
        EXPECT_NEAR(shown.hitRect.y, dy - 3.4, 1e-9);
        EXPECT_NEAR(shown.hitRect.width, 8.5, 1e-9);
        EXPECT_NEAR(shown.hitRect.height, 6.8, 1e-9);
        EXPECT_EQ(shown.colorName.toUtf8(), "Custom1");
    }
}

TEST_F(CurveGeometry, LayersLastFirstInvisibleSkippedSegmentsUnclamped) {
    openSpy();
    const int32_t a = rawLayer("a", {{0.5, 0.5}});
    const int32_t b = rawLayer("b", {{0.6, 0.2}, {0.1, 1.5}, {0.3, 0.4}}, false, true);
    const int32_t hidden = rawLayer("hidden", {{0.2, 0.2}});
    layer(hidden).isVisible = false;
    layer(b).isDragSegments = true;
    placeAt({10, 20, 200, 100});
    // Layer b (sorted by x) first, then a; the hidden layer shows nothing.
    std::vector<std::pair<int, int>> order;
    for (const auto* shown : s->screenPoints)
        order.emplace_back(shown->layer, shown->point);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{b, 1}, {b, 2}, {b, 0}, {a, 0}}));
    ASSERT_EQ(s->segments.count(), 2);
    const qor::CControlSurfaceSegment& first = *s->segments[0];
    EXPECT_EQ(first.from, ref(b, 1));
    EXPECT_EQ(first.to, ref(b, 2));
    // Window pixels from the raw, unclamped position: y 1.5 lies above the plot.
    EXPECT_NEAR(first.x0, 0.1 * 199 + 10, 1e-9);
    EXPECT_NEAR(first.y0, (1 - 1.5) * 100 + 20, 1e-9);
    EXPECT_NEAR(first.x1, 0.3 * 199 + 10, 1e-9);
    EXPECT_NEAR(first.y1, 0.6 * 100 + 20, 1e-9);
    EXPECT_EQ(s->segments[1]->to, ref(b, 0));
    EXPECT_EQ(s->lastLayerVertical, 0);
}

TEST_F(CurveGeometry, NoSwatchFailsTheRebuildEvenForAnInvisibleLayer) {
    openSpy();
    const int32_t l = rawLayer("a", {{0.5, 0.5}});
    layer(l).isVisible = false;
    // No object there, or one that is no colour swatch.
    for (const char* path : {"ui.no-such-swatch", "ui.interface-client"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(errorText(s->setAttribute(CString("color-swatch"), CString(path), true)), "");
        const std::string text = errorText(s->updatePointPositions());
        EXPECT_EQ(
            errorlocation::find(text, "Unable to locate color "
                                      "swatch\nSources/UI/Controls/CControlSurfaceRulers( # ) // ui.surface"),
            0u)
            << text;
    }
}

TEST_F(CurveGeometry, SwatchNamesAndTheOffBandColour) {
    openSpy({{"color-swatch", "ui.two-colors"}});
    qor::CColorSwatch* two = swatch("two-colors", {{0, "Custom1"}, {1, "Custom2"}});
    ASSERT_NE(two, nullptr);
    // A colour child added later is not taken over by the swatch, so not shown either.
    make<qor::CObject>(two, "core:object", "late", {{"is-color", "true"}, {"index", "5"}, {"color", "Custom6"}});
    const int32_t l = bands({{"color", "1"}});
    setPlain("mode", {0.0}, 1);
    placeAt({0, 0, 200, 100});
    ASSERT_EQ(s->screenPoints.count(), 3);
    for (const auto* shown : s->screenPoints)
        EXPECT_EQ(shown->colorName.toUtf8(), shown->point == 1 ? "Custom1" : "Custom2") << shown->point;
    // A colour the swatch does not hold gives the empty name.
    layer(l).points[0].color = 5;
    ASSERT_EQ(errorText(s->updatePointPositions()), "");
    for (const auto* shown : s->screenPoints) {
        if (shown->point == 0) {
            EXPECT_EQ(shown->colorName.toUtf8(), "");
        }
    }
}

TEST_F(CurveGeometry, PlotBeforeTheFirstAreaAndNarrowSliderViews) {
    openSpy({{"is-slider-mode", "true"}});
    // Laid out once with no size yet: the least plot.
    EXPECT_EQ(s->graphRect.width, 0.001);
    EXPECT_EQ(s->graphRect.height, 0.001);
    rawLayer("bars", {{0.2, 0.5}, {0.8, 0.5}});
    placeAt({0, 0, 15, 100});
    // Knob 20 x 10: margins 10 and 5; 15 - 20 is no width.
    EXPECT_EQ(s->graphRect.x, 10.0);
    EXPECT_EQ(s->graphRect.y, 5.0);
    EXPECT_EQ(s->graphRect.width, 0.001);
    EXPECT_EQ(s->graphRect.height, 90.0);
}

TEST_F(CurveGeometry, SliderMarginsKeepOnlyTheAxesThatNeedThem) {
    openSpy({{"is-slider-mode", "true"}});
    // One point of a horizontal layer: its knob gives a horizontal margin; nothing keeps the vertical one.
    const int32_t l = rawLayer("bars", {{0.5, 0.5}});
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(s->graphRect.x, 10.0);
    EXPECT_EQ(s->graphRect.y, 0.0);
    // A vertical layer of two points: its knob (10 x 20) keeps the vertical margin, and the count the
    // horizontal one.
    layer(l).isVertical = true;
    layer(l).points.append(qor::CControlSurfacePoint{});
    layer(l).pointCount = 2;
    s->sortLayerPoints(l);
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(s->graphRect.x, 5.0);
    EXPECT_EQ(s->graphRect.y, 10.0);
    EXPECT_EQ(s->graphRect.width, 190.0);
    EXPECT_EQ(s->graphRect.height, 80.0);
    EXPECT_EQ(s->lastLayerVertical, 1);
}

TEST_F(CurveGeometry, SliderTablesOfHorizontalAndVerticalLayers) {
    openSpy({{"is-slider-mode", "true"}});
    const int32_t h = rawLayer("h", {{0.5, 0.5}, {0.25, 0.75}});
    placeAt({10, 20, 200, 100});
    // Plot (10, 5, 180, 90): the knob of (0.5, 0.5) at view (99.5, 50), no sub-pixel variant.
    ASSERT_EQ(s->sliderCount, 2);
    EXPECT_EQ(s->sliderPoints[0], ref(h, 0));
    EXPECT_EQ(s->sliderPositions[0][0], 110);
    EXPECT_EQ(s->sliderPositions[0][1], 70);
    EXPECT_EQ(spy->drawPoints[0].imageIndex, 200);
    const qor::CControlSurfaceRect& track = s->sliderRects[0];
    EXPECT_EQ(track.x, 10.0);
    EXPECT_EQ(track.y, 45.0);
    EXPECT_EQ(track.width, 180.0);
    EXPECT_EQ(track.height, 10.0);
    const int32_t* d = s->sliderDrawing[0];
    EXPECT_EQ(d[0], 200);
    EXPECT_EQ(d[1], 200); // end cap: left + plot left + plot width
    EXPECT_EQ(d[2], 70);
    EXPECT_EQ(d[4], 20); // start cap
    EXPECT_EQ(d[5], 70);
    ASSERT_GT(d[3], s->totalClipArea);
    const qor::CClipArea* clip = s->clipAreas[d[3]];
    EXPECT_EQ(clip->rect.x, 10 + 10 + 3.0); // window: plot left + half the start cap
    EXPECT_EQ(clip->rect.y, 20.0);
    EXPECT_EQ(clip->rect.width, 180 - 6.0);
    EXPECT_EQ(clip->rect.height, 100.0);
    // The knob's hit rectangle: 20 x 10 with the height scaled by 0.65.
    EXPECT_NEAR(s->screenPoints[0]->hitRect.height, 6.5, 1e-12);
    EXPECT_NEAR(s->screenPoints[0]->hitRect.width, 20.0, 1e-12);
    // The track clip areas stay and are reused by the next rebuild.
    const int32_t areas = s->clipAreas.count();
    ASSERT_EQ(errorText(s->updatePointPositions()), "");
    EXPECT_EQ(s->clipAreas.count(), areas);
    EXPECT_EQ(s->sliderDrawing[0][3], d[3]);

    layer(h).isVertical = true;
    placeAt({10, 20, 200, 100});
    // Vertical knob 10 x 20: plot (5, 10, 190, 80); (0.5, 0.5) at view (99.5, 50).
    EXPECT_EQ(s->sliderDrawing[0][0], 100);
    EXPECT_EQ(s->sliderDrawing[0][1], 110);
    EXPECT_EQ(s->sliderDrawing[0][2], 110); // top + plot top + plot height
    EXPECT_EQ(s->sliderDrawing[0][5], 30);
    EXPECT_EQ(s->sliderRects[0].x, 99.5 - 5.0);
    EXPECT_EQ(s->sliderRects[0].height, 80.0);
    EXPECT_EQ(s->clipAreas[s->sliderDrawing[0][3]]->rect.y, 20 + 10 + 3.0);
}

TEST_F(CurveGeometry, SliderTablesAreNeverWrittenPastTheirEnd) {
    openSpy({{"is-slider-mode", "true"}});
    std::vector<std::pair<double, double>> many;
    for (int i = 0; i < 40; ++i)
        many.emplace_back(i / 39.0, 0.5);
    const int32_t l = rawLayer("many", many);
    rawLayer("fixed", {{0.5, 0.5}}, false); // not editable: a knob without a slider
    placeAt({0, 0, 400, 100});
    EXPECT_EQ(s->sliderCount, qor::CControlSurfaceBase::kSliderBars);
    EXPECT_EQ(s->screenPoints.count(), 41);
    EXPECT_EQ(s->sliderPoints[29], ref(l, 29));
}

TEST_F(CurveGeometry, SliderCountChangesAreAnnounced) {
    openSpy({{"is-slider-mode", "true"}});
    auto* listener = make<SliderCountListener>(ui, "test:slider-count-listener", "listener", {});
    ASSERT_NE(listener, nullptr);
    listener->listenObject(s->fullName, CString("slider-count-changed"), CString("slider-count-changed"));
    const int32_t l = rawLayer("bars", {{0.5, 0.5}});
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(listener->count, 1);
    placeAt({0, 0, 210, 100}); // the same sliders
    EXPECT_EQ(listener->count, 1);
    layer(l).isEditable = false; // a knob without a slider
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(listener->count, 2);
    EXPECT_EQ(s->sliderCount, 0);
}

TEST_F(CurveGeometry, RulersGetThePlotSpanWhenItChanges) {
    openSpy({{"ruler", "ui.surface.ruler-v ui.surface.ruler-h ui.no-ruler"}});
    auto* vertical = make<qor::CRuler>(s, "ui:ruler", "ruler-v", {{"placement", "left"}});
    auto* horizontal = make<qor::CRuler>(s, "ui:ruler", "ruler-h", {{"placement", "bottom"}});
    ASSERT_NE(vertical, nullptr);
    ASSERT_NE(horizontal, nullptr);
    // What the rulers' own layout would find from their placement.
    vertical->isVertical = true;
    horizontal->isVertical = false;
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(vertical->scale.maxPosition, 0.0);
    EXPECT_EQ(vertical->scale.minPosition, 99.0);
    EXPECT_EQ(horizontal->scale.maxPosition, 0.0);
    EXPECT_EQ(horizontal->scale.minPosition, 199.0);
    EXPECT_TRUE(horizontal->isPositionFixed);
    // Unchanged plot: nothing pushed.
    horizontal->scale.minPosition = -1;
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(horizontal->scale.minPosition, -1.0);
    placeAt({0, 0, 300, 100});
    EXPECT_EQ(horizontal->scale.minPosition, 299.0);
}

// Slider mode with a hairlines template: each slider gets a "hairlines" child and two ruler targets.
class CurveHairlines : public CurveDrawTree {
protected:
    void openHairlines() {
        SurfaceEditTree::prepareEditor();
        declareTemplates(ui, {objtest::templateEntry("test:hairlines", "ui:view", objtest::Entry("ui:view", ""))});
        openSpy({{"is-slider-mode", "true"},
                 {"hairlines-tag", "test:hairlines"},
                 {"min-max", "ui.range"},
                 {"ruler", "ui.own-ruler"}},
                true);
    }
    std::vector<std::string> rulerPaths() {
        std::vector<std::string> out;
        for (auto* target : s->rulers)
            out.push_back(target->targetPath().toUtf8());
        return out;
    }
    void points(int32_t l, int n) {
        layer(l).points.setCount(0);
        for (int i = 0; i < n; ++i) {
            qor::CControlSurfacePoint p;
            p.x = (i + 1) / 10.0;
            layer(l).points.append(p);
        }
        layer(l).pointCount = n;
        s->sortLayerPoints(l);
    }
};

TEST_F(CurveHairlines, ChildrenAndRulerTargetsFollowTheSliders) {
    openHairlines();
    const int32_t l = rawLayer("bars", {});
    points(l, 3);
    placeAt({10, 0, 200, 100});
    ASSERT_EQ(s->sliderViews.count(), 3);
    std::vector<std::string> names;
    for (auto* target : s->sliderViews) {
        auto* view = target->resolve();
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(target->isRequired);
        names.push_back(view->fullName.toUtf8());
        EXPECT_EQ(view->getAttrString(CString("min-max")).toUtf8(), "ui.range");
        EXPECT_EQ(view->getAttrReal(CString("width")), 180.0);
    }
    EXPECT_EQ(rulerPaths(), (std::vector<std::string>{"ui.own-ruler", names[0] + ".ruler1", names[0] + ".ruler2",
                                                      names[1] + ".ruler1", names[1] + ".ruler2",
                                                      names[2] + ".ruler1", names[2] + ".ruler2"}));
    // Each strip is centred on its knob: knob x - 0.5 - view left - track width / 2.
    auto* first = s->sliderViews[0]->resolve();
    EXPECT_FLOAT_EQ(areaVariable(first, qor::CViewArea::outerBorderLeft), double(s->sliderPositions[0][0]) - 0.5 - 10 - 90);

    // Down to one slider: exactly the two rulers of each removed child go, the children are released.
    points(l, 1);
    placeAt({10, 0, 200, 100});
    EXPECT_EQ(s->sliderViews.count(), 1);
    EXPECT_EQ(rulerPaths(), (std::vector<std::string>{"ui.own-ruler", names[0] + ".ruler1", names[0] + ".ruler2"}));
    // Leaving slider mode leaves the children in place.
    ASSERT_EQ(errorText(s->setAttribute(CString("is-slider-mode"), CString("false"), true)), "");
    placeAt({10, 0, 200, 100});
    EXPECT_EQ(s->sliderViews.count(), 1);
}

TEST_F(CurveHairlines, AMissingHairlinesViewIsSkipped) {
    openHairlines();
    const int32_t l = rawLayer("bars", {});
    points(l, 2);
    placeAt({0, 0, 200, 100});
    ASSERT_EQ(s->sliderViews.count(), 2);
    // The second strip's target names nothing any more: placing and removing it passes it by.
    s->sliderViews[1]->bind(s, CString("ui.surface.gone"), CString(), nullptr, CString());
    placeAt({0, 0, 201, 100});
    points(l, 1);
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(s->sliderViews.count(), 1);
}

TEST_F(CurveGeometry, PointNumbersAreCreatedFilledPlacedAndHidden) {
    SurfaceEditTree::prepareEditor();
    declareTemplates(ui, {objtest::templateEntry("test:label", "ui:view", objtest::Entry("ui:view", ""))});
    openSpy({{"max-point-number-shown", "3"}, {"max-point-number-shown-groups", "1"}, {"point-num-tag", "test:label"}},
            true);
    const int32_t l = bands();
    setPlain("count", {4.0});
    placeAt({0, 0, 200, 100});
    ASSERT_EQ(s->screenPoints.count(), 4);
    ASSERT_EQ(s->pointNumberLabels.count(), 4);
    for (int i = 0; i < 4; ++i) {
        auto* label = s->pointNumberLabels[i]->resolve();
        ASSERT_NE(label, nullptr);
        const auto& shown = *s->screenPoints[i];
        SCOPED_TRACE(i);
        if (shown.point < 3) {
            EXPECT_EQ(label->getAttrString(CString("title")).toUtf8(), std::string(1, char('1' + shown.point)));
            EXPECT_FALSE(label->getAttrBool(CString("is-hidden")));
            EXPECT_FLOAT_EQ(areaVariable(label, qor::CViewArea::outerBorderLeft), shown.x - 10.0);
            EXPECT_FLOAT_EQ(areaVariable(label, qor::CViewArea::outerBorderTop), shown.y - 10.0);
        } else {
            EXPECT_TRUE(label->getAttrBool(CString("is-hidden"))); // the fourth point has no number
        }
    }
    // Fewer points: the labels stay and the spare one is hidden.
    setPlain("count", {2.0});
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(s->pointNumberLabels.count(), 4);
    EXPECT_TRUE(s->pointNumberLabels[3]->resolve()->getAttrBool(CString("is-hidden")));
    EXPECT_TRUE(s->pointNumberLabels[2]->resolve()->getAttrBool(CString("is-hidden")));
    // A label that cannot be found is skipped, and found again when it is back.
    auto* label0 = s->pointNumberLabels[0]->resolve();
    const CString name0 = label0->fullName;
    s->pointNumberLabels[0]->bind(s, CString("ui.surface.missing-label"), CString(), nullptr, CString());
    EXPECT_EQ(errorText(s->updatePointPositions()), "");
    s->pointNumberLabels[0]->bind(s, name0, CString(), nullptr, CString());
    ASSERT_EQ(errorText(label0->setAttrInt(CString("is-hidden"), 1, true)), "");
    EXPECT_EQ(errorText(s->updatePointPositions()), "");
    EXPECT_FALSE(label0->getAttrBool(CString("is-hidden")));
    (void)l;
}

TEST_F(CurveGeometry, NoPointNumbersWithoutAMaximum) {
    openSpy();
    bands();
    placeAt({0, 0, 200, 100});
    EXPECT_EQ(s->pointNumberLabels.count(), 0);
}

} // namespace

// The curve editor's object and its model primitives: defaults, handler registration, layer records and
// point growth, point counts, channel groups, activity, the selection test, the axis mapping and the
// selection with its published numbers, on real UI parameters of a test registry.
#include "SurfaceSupport.h"

#include <cmath>

using namespace surftest;

namespace {

// Fixture for the model primitives: a plain CControlSurface opened over the band parameters, with
// layers built directly in code rather than loaded from a description.
class Surface : public SurfaceTree {
protected:
    // The base SetUp runs first because it builds the class registry, which make needs to create
    // the surface by its class name in openSurface.
    void SetUp() override {
        SurfaceTree::SetUp();
        bandParams();
        openSurface();
    }
    // A band layer with count, x, y, bw and sel on their bridges, `points` points in use.
    int32_t bandLayer(const char* name, int32_t points = 3, const char* sel = "sel") {
        // addLayer returns the new layer's index; the layer's parameters are then set field by
        // field. uiParamOn makes one bridge per parameter, so layers built with the same `sel`
        // share a selection bridge. The publishing tests rely on this to tell "same bridge" from
        // "another bridge".
        const int32_t l = surface->addLayer(CString(name));
        CControlSurfaceLayerData& d = layer(l);
        const std::string prefix = std::string(name) + "-";
        // The layer name is used as a prefix so that the UI parameters of two layers on the same
        // bridge get distinct names under the parameter owner.
        d.uiParamCount = uiParamOn("count", prefix + "count");
        d.uiParamX = uiParamOn("x", prefix + "x");
        d.uiParamY = uiParamOn("y", prefix + "y");
        d.uiParamBw = uiParamOn("bw", prefix + "bw");
        d.uiParamSel = uiParamOn(sel, prefix + "sel");
        // The in-use point count is written directly and not read from the count parameter, so
        // selection bounds checks use exactly `points`.
        d.pointCount = points;
        return l;
    }
    // The range object is created under "ui", so bindMinMax can find it by the path "ui.<name>".
    qor::CMinMax* minMax(const char* name, const Attrs& attrs) { return make<qor::CMinMax>(ui, "ui:min-max", name, attrs); }
    void bindMinMax(qor::CTarget<qor::CMinMax>& target, const char* name) {
        // The target is bound by path relative to the surface. Asserting that it resolves makes a
        // mistyped name fail here; otherwise the axis would stay unmapped and mapAxisValue would
        // return its input, as if the test had passed.
        target.bind(surface, CString(name), CString(), nullptr, CString());
        ASSERT_NE(target.resolve(), nullptr);
    }
    // The "change-param" values sent since the last call: (row, first element, value 0).
    std::vector<std::tuple<int, int, double>> changes() {
        std::vector<std::tuple<int, int, double>> out;
        for (const Request& r : take({"change-param"})) {
            const Request::Change c = r.change();
            // A change with no values is recorded as -1, so it stays visible in the result and is
            // not mistaken for a reset to 0.
            out.emplace_back(c.row, c.first, c.values.empty() ? -1.0 : c.values[0]);
        }
        return out;
    }
};

// Every selection-like entry starts as (-1, -1), meaning "none". currentLayer starts at 0 even
// though no layer exists yet.
TEST_F(Surface, ANewSurfaceHasItsDefaults) {
    EXPECT_TRUE(surface->layers.isEmpty());
    for (const CControlSurfaceSelectionEntry* p :
         {&surface->currentPoint, &surface->pendingSelectedPoint, &surface->selectedPoint, &surface->savedCurrentPoint,
          &surface->hoverPoint, &surface->hoverSlider, &surface->lastAddedPoint, &surface->dragPoint,
          &surface->sweep.tempPoint})
        EXPECT_EQ(*p, ref(-1, -1));
    EXPECT_EQ(surface->hoverSegment, -1);
    EXPECT_EQ(surface->grabbedSegment, -1);
    EXPECT_EQ(surface->hitSegment, -1);
    EXPECT_EQ(surface->currentLayer, 0);
    EXPECT_TRUE(surface->isShadowHidden);
    EXPECT_TRUE(surface->isPointerOutside);
    EXPECT_FALSE(surface->isSliderMode);
    EXPECT_EQ(surface->sweep.tempPointBw, 0.5);
    EXPECT_EQ(surface->sweep.tempPointFilterMode, -1);
    EXPECT_EQ(surface->sweep.surface, surface);
    EXPECT_EQ(surface->sliderCount, 0);
}

TEST_F(Surface, RegistersItsAttributesAndEventsWithOrWithoutParameters) {
    const qor::CClassRegistryEntry* entry = qor::classRegistry().find(CString("ui:control-surface"));
    ASSERT_NE(entry, nullptr);
    // The descriptor holds the attribute and event tables the surface class registered when the
    // registry was built.
    qor::CClassDescriptor* d = entry->descriptor;
    for (const char* attr : {"is-crosshair-shown", "is-slider-mode", "ui-style-shadow-hidden", "update-fps", "color"})
        EXPECT_NE(d->findAttributeHandler(CString(attr)), nullptr) << attr;
    const struct {
        const char* name;
        bool takesParams;
    } events[] = {{"auto-scroll-timer", false}, {"csv-load", false},        {"csv-save", false},
                  {"copy-group", true},         {"disable-freeform-drawing", false}, {"min-max-update", true},
                  {"perform-csv-load", true},   {"perform-csv-save", true}, {"reset", true},
                  {"sel-next", false},          {"sel-prev", false},        {"toggle-freeform-drawing", true},
                  {"unhold-timer", false},      {"update-timer", false}};
    // takesParams decides which of the two handler slots must be filled: paramHandler for events
    // that receive a parameter map, handler for the rest.
    for (const auto& e : events) {
        qor::CEventHandlerRecord& r = d->findOrInsertEventHandler(CString(e.name));
        EXPECT_EQ(r.takesParams, e.takesParams) << e.name;
        EXPECT_NE(e.takesParams ? (void*)r.paramHandler : (void*)r.handler, nullptr) << e.name;
    }
    // The attribute slots keep their values.
    EXPECT_EQ(errorText(surface->setAttribute(CString("is-slider-mode"), CString("true"), true)), "");
    // Each value written here is the opposite of its checked default (slider mode starts false,
    // shadow hidden starts true), so the checks below prove the slot was actually written.
    EXPECT_EQ(errorText(surface->setAttribute(CString("ui-style-shadow-hidden"), CString("false"), true)), "");
    EXPECT_EQ(errorText(surface->setAttribute(CString("is-crosshair-shown"), CString("true"), true)), "");
    EXPECT_TRUE(surface->isSliderMode);
    EXPECT_FALSE(surface->isShadowHidden);
    EXPECT_TRUE(surface->isCrosshairShown);
}

TEST_F(Surface, LayersAreAppendedWithDefaultsAndFoundByName) {
    EXPECT_EQ(surface->addLayer(CString("bands")), 0);
    EXPECT_EQ(surface->addLayer(CString("xy")), 1);
    // A duplicate name is still appended under a new index; lookup below returns the first match,
    // 0.
    EXPECT_EQ(surface->addLayer(CString("bands")), 2);
    const CControlSurfaceLayerData& d = layer(1);
    EXPECT_EQ(d.name.toUtf8(), "xy");
    EXPECT_EQ(d.freeformDistanceThreshold, 0.05);
    EXPECT_EQ(d.freeformPointCount, 60);
    EXPECT_EQ(d.minDistance, -1.0);
    EXPECT_TRUE(d.isVisible);
    EXPECT_FALSE(d.isInactive);
    EXPECT_EQ(d.pointCount, 0);
    EXPECT_TRUE(d.points.isEmpty());
    EXPECT_EQ(surface->findLayerByName(CString("bands")), 0);
    EXPECT_EQ(surface->findLayerByName(CString("xy")), 1);
    // Lookup is case-sensitive. A name built from UTF-16 text still matches the same characters.
    EXPECT_EQ(surface->findLayerByName(CString("Bands")), -1);
    EXPECT_EQ(surface->findLayerByName(CString::fromUtf16(u"xy")), 1);
}

TEST_F(Surface, PointsGrowFromTheTemplate) {
    CControlSurfaceLayerData& d = layer(surface->addLayer(CString("l")));
    // getPoint creates missing points on demand. The first point is stored inline, with a capacity
    // of 1.
    qor::CControlSurfacePoint& first = d.getPoint(0);
    EXPECT_EQ(first.bw, 0.0);
    EXPECT_EQ(first.numberBase, '1');
    EXPECT_EQ(first.color, 0);
    EXPECT_EQ(first.kind, 0);
    EXPECT_TRUE(first.isEnabled);
    EXPECT_FALSE(first.isFixedX || first.isFixedY);
    EXPECT_EQ(first.x, 0.0);
    EXPECT_TRUE(d.points.isInline());
    EXPECT_EQ(d.points.capacity(), 1);
    d.templatePoint.color = 5;
    d.templatePoint.y = 0.25;
    d.getPoint(0).x = 0.5;
    d.getPoint(4);
    EXPECT_EQ(d.points.count(), 5);
    // Growth follows 2n+1: reaching index 4 needs 5 slots, so 1 grows to 3 and then to 7.
    EXPECT_EQ(d.points.capacity(), 7); // 1 -> 3 -> 7
    EXPECT_EQ(d.points[0].x, 0.5);     // kept
    // Point 0 existed before the template changed, so it keeps colour 0. Only newly created points
    // copy the template.
    EXPECT_EQ(d.points[0].color, 0);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(d.points[i].color, 5);
        EXPECT_EQ(d.points[i].y, 0.25);
    }
    // Only points below the count are reachable by reference.
    d.pointCount = 2;
    EXPECT_EQ(surface->getPointByEntry(ref(0, 1)), &d.points[1]);
    // Rejected references: a point at the count, a negative point, a negative layer and layer 1,
    // which does not exist.
    for (auto r : {ref(0, 2), ref(0, -1), ref(-1, 0), ref(1, 0)})
        EXPECT_EQ(surface->getPointByEntry(r), nullptr) << r.layer << "," << r.point;
}

TEST_F(Surface, PointCountRoundsHalvesAwayFromZero) {
    // count and maxCount are preset to -7 so that any output left unwritten shows up as -7.
    const int32_t l = bandLayer("bands");
    int32_t count = -7, maxCount = -7;
    const struct {
        double value;
        int32_t expected;
    } rows[] = {{2.5, 3}, {2.4999, 2}, {-2.5, -3}, {3.0, 3}, {0.0, 0}};
    for (const auto& row : rows) {
        // The value as the audio side reports it back (the count parameter's plain range is 0..7; the
        // reported value is taken as it comes).
        const double v = row.value;
        layer(l).uiParamCount->getBridge()->setValues(0, 0, 1, &v, false);
        ASSERT_EQ(errorText(surface->getPointCount(l, count, maxCount, -1)), "");
        EXPECT_EQ(count, row.expected) << row.value;
        // maxCount comes from the count parameter's maximum of 7, whatever value is reported.
        EXPECT_EQ(maxCount, 7);
    }
    // Outside the layer range: 0 and 0.
    ASSERT_EQ(surface->getPointCount(5, count, maxCount, -1), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(maxCount, 0);
}

TEST_F(Surface, PointCountWithoutCountParameter) {
    const int32_t l = bandLayer("bands");
    layer(l).uiParamCount = nullptr;
    int32_t count = -7, maxCount = -7;
    // Without a count parameter the call fails with an error naming the missing parameter, and
    // both outputs keep their -7.
    const std::string text = errorText(surface->getPointCount(l, count, maxCount, -1));
    EXPECT_NE(text.find("UIParamCount not defined."), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/UI/Controls/CControlSurfaceBase"), std::string::npos) << text;
    EXPECT_EQ(count, -7);
    EXPECT_EQ(maxCount, -7);
    // Simple x/y mode: the element count of the first present of xy, x, y; at most 999.
    surface->isSimpleXyParamMode = true;
    ASSERT_EQ(surface->getPointCount(l, count, maxCount, -1), nullptr);
    EXPECT_EQ(count, layer(l).uiParamX->getElementCount(-1));
    EXPECT_EQ(count, 7);
    EXPECT_EQ(maxCount, 999);
    // With xy, x and y all absent, both outputs become 0 instead of producing an error.
    layer(l).uiParamX = layer(l).uiParamY = nullptr;
    ASSERT_EQ(surface->getPointCount(l, count, maxCount, -1), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(maxCount, 0);
}

TEST_F(Surface, LayerGroupFollowsXThenYThenXy) {
    const int32_t l = bandLayer("bands");
    // Layer -1 and layer 1, which does not exist, have no group.
    EXPECT_EQ(surface->getLayerGroup(-1), -1);
    EXPECT_EQ(surface->getLayerGroup(1), -1);
    layer(l).uiParamX->groupIndex = 2;
    layer(l).uiParamY->groupIndex = 3;
    EXPECT_EQ(surface->getLayerGroup(l), 2);
    // Once x is removed, the group falls through to y's group, 3. With neither x nor xy present it
    // becomes -1.
    layer(l).uiParamX = nullptr;
    EXPECT_EQ(surface->getLayerGroup(l), 3);
    layer(l).uiParamY = nullptr;
    EXPECT_EQ(surface->getLayerGroup(l), -1);
}

TEST_F(Surface, ActivityFollowsTheBoundParameters) {
    const int32_t l = bandLayer("bands");
    surface->refreshLayerActivity(l);
    EXPECT_FALSE(layer(l).isInactive);
    // A y parameter without a usable bridge makes the layer inactive; count and sel take no part.
    bridge("none-bridge", "plugin.modMain.none");
    layer(l).uiParamY = uiParam(paramOwner, "dead", {{"bridge", "ui.none-bridge"}});
    surface->refreshLayerActivity(l);
    EXPECT_TRUE(layer(l).isInactive);
    layer(l).uiParamY = nullptr;
    // The same dead bridge on the count parameter leaves the layer active, because only the axis
    // parameters decide activity.
    layer(l).uiParamCount = uiParam(paramOwner, "dead-count", {{"bridge", "ui.none-bridge"}});
    surface->refreshLayerActivity(l);
    EXPECT_FALSE(layer(l).isInactive);
    surface->deactivateLayer(l);
    EXPECT_TRUE(layer(l).isInactive);
    // A layer with no parameters at all becomes active on refresh, even after being flagged
    // inactive by hand.
    const int32_t empty = surface->addLayer(CString("empty"));
    layer(empty).isInactive = true;
    surface->refreshLayerActivity(empty);
    EXPECT_FALSE(layer(empty).isInactive);
}

TEST_F(Surface, IsPointSelectedAsksXyAndYOnly) {
    const int32_t l = bandLayer("bands");
    CUIParam* stranger = uiParamOn("bw", "stranger");
    // Nothing selected: everything counts as selected.
    EXPECT_TRUE(surface->isPointSelected(stranger, 5));
    surface->selectPoint(ref(l, 1), true);
    EXPECT_TRUE(surface->isPointSelected(layer(l).uiParamY, 1));
    EXPECT_FALSE(surface->isPointSelected(layer(l).uiParamY, 0));
    // The x parameter is never consulted, so index 1 on x reads as unselected even though point 1
    // is selected.
    EXPECT_FALSE(surface->isPointSelected(layer(l).uiParamX, 1));
    EXPECT_FALSE(surface->isPointSelected(stranger, 1));
    // Once `stranger` is the layer's xy parameter, the same query matches the selected point.
    layer(l).uiParamXy = stranger;
    EXPECT_TRUE(surface->isPointSelected(stranger, 1));
}

TEST_F(Surface, SelectPointKeepsEachOnceAndTracksClicks) {
    const int32_t l = bandLayer("bands");
    surface->selectPoint(ref(l, 0), true);
    surface->selectPoint(ref(l, 2), true);
    // Selecting point 0 again adds no duplicate to either list.
    surface->selectPoint(ref(l, 0), true);
    EXPECT_EQ(pairs(surface->selection), (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}}));
    EXPECT_EQ(pairs(surface->clickedPoints), (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}}));
    // Without the clicked flag a point leaves the clicked list but stays selected.
    surface->selectPoint(ref(l, 0), false);
    surface->selectPoint(ref(l, 1), false);
    EXPECT_EQ(pairs(surface->selection), (std::vector<std::pair<int, int>>{{0, 0}, {0, 2}, {0, 1}}));
    EXPECT_EQ(pairs(surface->clickedPoints), (std::vector<std::pair<int, int>>{{0, 2}}));
    // Invalid, inactive or hidden: nothing happens.
    surface->selectPoint(ref(l, 3), true);
    surface->selectPoint(ref(1, 0), true);
    surface->selectPoint(ref(-1, -1), true);
    layer(l).isPointsHidden = true;
    surface->selectPoint(ref(l, 0), true);
    layer(l).isPointsHidden = false;
    layer(l).isInactive = true;
    surface->selectPoint(ref(l, 0), true);
    EXPECT_EQ(surface->selection.count(), 3);
    EXPECT_EQ(pairs(surface->clickedPoints), (std::vector<std::pair<int, int>>{{0, 2}}));
}

TEST_F(Surface, ClearSelectionPublishesOnlyWhenAsked) {
    const int32_t a = bandLayer("a", 3, "sel");
    const int32_t b = bandLayer("b", 3, "sel2");
    surface->selectPoint(ref(a, 1), true);
    surface->currentPoint = ref(a, 1);
    // Dropping earlier requests means changes() below sees only what clearSelection sends.
    take();
    surface->clearSelection(false);
    EXPECT_TRUE(surface->selection.isEmpty());
    EXPECT_TRUE(surface->clickedPoints.isEmpty());
    // The unpublished clear still marks the surface dirty for redraw, but sends no parameter
    // change.
    EXPECT_TRUE(surface->isDirty);
    EXPECT_TRUE(changes().empty());
    // With the update: the current point's layer (another bridge) is reset to 0; no selected point.
    surface->clearSelection(true);
    EXPECT_EQ(changes(), (std::vector<std::tuple<int, int, double>>{{0, 0, 0.0}}));
    // The selected point (never assigned by the editor) on another bridge: reset, then its number.
    surface->selectedPoint = ref(b, 2);
    surface->clearSelection(true);
    // After the same reset, the selected point on b's bridge "sel2" is published as a 1-based
    // number: point 2 is sent as 3.0.
    EXPECT_EQ(changes(), (std::vector<std::tuple<int, int, double>>{{0, 0, 0.0}, {0, 0, 3.0}}));
}

TEST_F(Surface, PublishSelectedPointResetsAnotherBridgeOnly) {
    const int32_t a = bandLayer("a", 3, "sel");
    const int32_t same = bandLayer("same", 3, "sel");
    const int32_t other = bandLayer("other", 3, "sel2");
    surface->currentPoint = ref(a, 0);
    take();
    // The target shares "sel" with the current point's layer, so only the number is sent: point 1
    // becomes 2.0, with no reset.
    surface->publishSelectedPoint(ref(same, 1));
    EXPECT_EQ(changes(), (std::vector<std::tuple<int, int, double>>{{0, 0, 2.0}}));
    surface->publishSelectedPoint(ref(other, 2));
    // Raw requests are taken here to check their order: the reset of "sel" (0.0) comes before the
    // number on "sel2" (3.0).
    const auto sent = take({"change-param"});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].change().values, Values{0.0});
    EXPECT_EQ(sent[1].change().values, Values{3.0});
    // A reference without a layer only resets the current point's layer.
    surface->publishSelectedPoint(ref(-1, -1));
    EXPECT_EQ(changes(), (std::vector<std::tuple<int, int, double>>{{0, 0, 0.0}}));
}

TEST_F(Surface, MapAxisValueLinearLogarithmicAndPower) {
    const int32_t l = bandLayer("bands");
    // No range: the input comes back.
    EXPECT_EQ(surface->mapAxisValue(l, 0, 0.3, true), 0.3);
    // y: a linear range equal to the parameter's: identity both ways.
    minMax("mm-y", {{"min", "-24"}, {"max", "24"}});
    bindMinMax(layer(l).minMaxY, "ui.mm-y");
    for (double v : {0.0, 0.25, 0.7, 1.0}) {
        EXPECT_NEAR(surface->mapAxisValue(l, 1, v, true), v, 1e-12);
        EXPECT_NEAR(surface->mapAxisValue(l, 1, v, false), v, 1e-12);
    }
    // A narrower linear range with power 2: graph 0.5 -> sqrt(0.5) of -12..12 -> parameter.
    qor::CMinMax* narrow = minMax("mm-y2", {{"min", "-12"}, {"max", "12"}, {"scale-power", "2"}});
    bindMinMax(layer(l).minMaxY, "ui.mm-y2");
    const double p = surface->mapAxisValue(l, 1, 0.5, true);
    // Worked through: sqrt(0.5) = 0.7071 of -12..12 is 4.97 dB. Normalised over the parameter's
    // -24..24 range, that is (4.97 + 24) / 48 = 0.6036.
    EXPECT_NEAR(p, (-12.0 + 24.0 * std::sqrt(0.5) + 24.0) / 48.0, 1e-12);
    EXPECT_NEAR(surface->mapAxisValue(l, 1, p, false), 0.5, 1e-12);
    // Below the range: r < 0 with a power gives 0.
    EXPECT_EQ(surface->mapAxisValue(l, 1, 0.1, false), 0.0);
    (void)narrow;
    // x: logarithmic 20..20000 over the frequency parameter (20..20000): identity; 200..2000 maps the
    // graph's middle to 632.5 Hz.
    minMax("mm-x", {{"min", "20"}, {"max", "20000"}, {"is-log", "true"}});
    bindMinMax(layer(l).minMaxX, "ui.mm-x");
    EXPECT_NEAR(surface->mapAxisValue(l, 0, 0.4, true), 0.4, 1e-9);
    EXPECT_NEAR(surface->mapAxisValue(l, 0, 0.4, false), 0.4, 1e-9);
    minMax("mm-x2", {{"min", "200"}, {"max", "2000"}, {"is-log", "true"}});
    bindMinMax(layer(l).minMaxX, "ui.mm-x2");
    const double mid = surface->mapAxisValue(l, 0, 0.5, true);
    // Both ranges share the same geometric centre, so the result is 0.5. 632.5 / 20 = 31.62 =
    // 1000^0.5, which gives 0.5 on the parameter's 20..20000 log scale.
    EXPECT_NEAR(20.0 * std::pow(1000.0, mid), std::sqrt(200.0 * 2000.0), 1e-6);
    EXPECT_NEAR(surface->mapAxisValue(l, 0, mid, false), 0.5, 1e-9);
    // Simple x/y mode ignoring ranges: the input.
    surface->isSimpleXyParamMode = surface->isSimpleXyIgnoreMinmax = true;
    EXPECT_EQ(surface->mapAxisValue(l, 0, 0.5, true), 0.5);
}

TEST_F(Surface, MapAxisValueLeavesDegenerateRangesAlone) {
    const int32_t l = bandLayer("bands");
    const struct {
        const char* name;
        Attrs attrs;
        int axis;
    } rows[] = {
        {"flat", {{"min", "5"}, {"max", "5"}}, 1},
        {"log-zero", {{"min", "0"}, {"max", "100"}, {"is-log", "true"}}, 0},
        {"log-negative", {{"min", "-10"}, {"max", "100"}, {"is-log", "true"}}, 0},
        {"log-over-linear-param", {{"min", "1"}, {"max", "10"}, {"is-log", "true"}}, 1}, // y runs -24..24
    };
    for (const auto& row : rows) {
        minMax(row.name, row.attrs);
        // Each row binds a new range object, replacing the previous row's binding on that axis.
        bindMinMax(row.axis == 1 ? layer(l).minMaxY : layer(l).minMaxX, ("ui." + std::string(row.name)).c_str());
        for (bool toParameter : {true, false}) {
            // The input 0.375 comes back unchanged in both directions for every degenerate range,
            // instead of being divided by zero or passed through the logarithm of a non-positive
            // value.
            const double r = surface->mapAxisValue(l, row.axis, 0.375, toParameter);
            EXPECT_EQ(r, 0.375) << row.name << " " << toParameter;
        }
    }
}

} // namespace

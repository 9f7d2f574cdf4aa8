// The layer object: records in init order, roles, attribute setters, the point list from a count or
// from point children, the merge of rebuilt points, and the layer updates from its UI parameters
// (count growth, selection, filter-mode events, drawing order).
#include "SurfaceSupport.h"

using namespace surftest;
using qor::CControlSurfaceLayer;

namespace {

// Each of the six parameters gets a bridge to its plugin.modMain counterpart, so tests can push
// values into the layer through getBridge()->setValues. The final take() discards what setup
// recorded.
class SurfaceLayer : public SurfaceTree {
protected:
    void SetUp() override {
        SurfaceTree::SetUp();
        bandParams();
        param("mode", "Filter type", "0,1,2,1,0,1,2", false, "1", "0", "4");
        openSurface();
        for (const char* p : {"count", "x", "y", "bw", "sel", "mode"})
            bridge((std::string(p) + "-bridge").c_str(), std::string("plugin.modMain.") + p);
        take();
    }
    // Looks the layer object up by its path under the surface, "." plus the name. The dynamic_cast
    // gives null for anything that is not a layer object.
    CControlSurfaceLayer* layerObject(const char* name) {
        return dynamic_cast<CControlSurfaceLayer*>(surface->findObject(CString((std::string(".") + name).c_str())));
    }
    // A band layer "bands" with all its roles.
    CControlSurfaceLayer* bands(const Attrs& attrs = {}) {
        load(surface, surfaceNode().child(layerEntry("bands", attrs,
                                                     {{"ui-param-count", "count"},
                                                      {"ui-param-x", "x"},
                                                      {"ui-param-y", "y"},
                                                      {"ui-param-bw", "bw"},
                                                      {"ui-param-filter-mode", "mode"},
                                                      {"ui-param-sel", "sel"}})));
        return layerObject("bands");
    }
    // Only the first pointCount records are read, since the point list can hold more records than
    // the count.
    std::vector<std::pair<double, double>> positions(int32_t l) {
        std::vector<std::pair<double, double>> out;
        for (int32_t i = 0; i < layer(l).pointCount; ++i)
            out.emplace_back(layer(l).points[i].x, layer(l).points[i].y);
        return out;
    }
    std::vector<int> order(int32_t l) {
        std::vector<int> out;
        for (int32_t i : layer(l).pointOrder)
            out.push_back(i);
        return out;
    }
};

// Layers get layerIndex in the order they are loaded, and each "ui-param-*" binding is filed under
// its matching role. "ui-param-other" is no role, so it fills nothing although it names "bw". The
// relative path "^.^.modes" is kept as the full name "ui.modes".
TEST_F(SurfaceLayer, LayersRegisterInInitOrderAndFileTheirRoles) {
    load(surface, surfaceNode()
                      .child(layerEntry("first", {}, {{"ui-param-x", "x"}, {"ui-param-sel", "sel"}}))
                      .child(layerEntry("second", {{"filter-mode-value-list", "^.^.modes"}},
                                        {{"ui-param-y", "y"}, {"ui-param-other", "bw"}})));
    ASSERT_EQ(surface->layers.count(), 2);
    EXPECT_EQ(layerObject("first")->layerIndex, 0);
    EXPECT_EQ(layerObject("second")->layerIndex, 1);
    EXPECT_EQ(layer(0).name.toUtf8(), "first");
    EXPECT_NE(layer(0).uiParamX, nullptr);
    EXPECT_NE(layer(0).uiParamSel, nullptr);
    EXPECT_EQ(layer(0).uiParamY, nullptr);
    EXPECT_NE(layer(1).uiParamY, nullptr);
    EXPECT_EQ(layer(1).uiParamBw, nullptr); // an unknown role is not filed
    EXPECT_EQ(layer(1).filterModeValueList.toUtf8(), "ui.modes");
}

// Creating a layer directly under ui, outside any surface, fails with an incompatible-type error.
TEST_F(SurfaceLayer, ALayerOutsideASurfaceFails) {
    std::string error;
    make<CControlSurfaceLayer>(ui, "ui:control-surface-layer", "stray", {}, &error);
    EXPECT_NE(error.find("Incompatible type of object"), std::string::npos) << error;
}

// Balanced points are spread evenly from 0 to 1 along y, or along x when vertical, at a step of 1
// / (n - 1): four points give 0, 1/3, 2/3 and 1, and a single point sits at 0.5. Unbalanced points
// all start at 0. An explicit point count of 4 wins over two children, and a negative count gives
// no points.
TEST_F(SurfaceLayer, BuildPointsTable) {
    const struct {
        const char* label;
        Attrs attrs;
        int children;
        std::vector<std::pair<double, double>> expected;
    } rows[] = {
        {"balanced vertical", {{"is-balanced", "true"}, {"is-vertical", "true"}}, 3, {{0, 0}, {0.5, 0}, {1, 0}}},
        {"balanced", {{"is-balanced", "true"}}, 3, {{0, 0}, {0, 0.5}, {0, 1}}},
        {"unbalanced", {}, 3, {{0, 0}, {0, 0}, {0, 0}}},
        {"single", {{"is-balanced", "true"}}, 1, {{0, 0.5}}},
        {"count wins", {{"point-count", "4"}, {"is-balanced", "true"}}, 2, {{0, 0}, {0, 1.0 / 3}, {0, 2.0 / 3}, {0, 1}}},
        {"negative", {{"point-count", "-2"}}, 2, {}},
    };
    int n = 0;
    for (const auto& row : rows) {
        // Each row loads a layer of its own name, "l0", "l1" and so on, which findLayerByName then
        // picks out.
        const std::string name = "l" + std::to_string(n++);
        objtest::Entry e = layerEntry(name, row.attrs);
        for (int i = 0; i < row.children; ++i)
            e.child(csPoint({}));
        load(surface, surfaceNode().child(e));
        const int32_t l = surface->findLayerByName(CString(name.c_str()));
        ASSERT_GE(l, 0);
        const auto got = positions(l);
        ASSERT_EQ(got.size(), row.expected.size()) << row.label;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, row.expected[i].first, 1e-12) << row.label << " " << i;
            EXPECT_NEAR(got[i].second, row.expected[i].second, 1e-12) << row.label << " " << i;
        }
    }
}

// A point child overrides the layer's attributes. Where it gives none, kind and fixed-y come from
// the layer, but colour does not: only -1 asks for the layer's colour 4, and no colour gives 0. An
// unknown kind text falls back to the layer's kind, anchor, which is stored as 3.
TEST_F(SurfaceLayer, PointChildrenGiveColourKindFixedAxesAndPositions) {
    load(surface, surfaceNode().child(layerEntry("l", {{"color", "4"}, {"is-fixed-y", "true"}, {"kind", "anchor"},
                                                       {"is-balanced", "true"}, {"is-vertical", "true"}})
                                          .child(csPoint({{"color", "-1"}, {"x", ""}}))
                                          .child(csPoint({{"kind", "point"}, {"is-fixed-y", "0"}, {"y", "0.75"}}))
                                          .child(csPoint({{"kind", "other"}, {"x", "0.2"}}))));
    const CControlSurfaceLayerData& d = layer(0);
    ASSERT_EQ(d.pointCount, 3);
    EXPECT_EQ(d.points[0].color, 4); // -1: the layer's colour
    EXPECT_EQ(d.points[1].color, 0); // no colour: 0
    EXPECT_EQ(d.points[0].kind, 3);
    EXPECT_EQ(d.points[1].kind, 0);
    EXPECT_EQ(d.points[2].kind, 3); // another text: the layer's kind
    EXPECT_TRUE(d.points[0].isFixedY);
    EXPECT_FALSE(d.points[1].isFixedY);
    EXPECT_EQ(d.points[0].numberBase, '1');
    EXPECT_EQ(d.points[0].x, 0.0); // an empty x: the balanced position
    EXPECT_EQ(d.points[1].x, 0.5);
    EXPECT_EQ(d.points[2].x, 0.2);
    EXPECT_EQ(d.templatePoint.color, 4);
}

// A rebuild merges into the existing points. After the count grows to 3 and y becomes fixed, x
// keeps 0.3 and 0.6 while y takes the balanced 0 and 0.5. The new third point takes the rebuilt
// (0, 1).
TEST_F(SurfaceLayer, RebuildsKeepFreeAxesAndTakeFixedOnes) {
    load(surface, surfaceNode().child(layerEntry("l", {{"point-count", "2"}, {"is-balanced", "true"}})));
    CControlSurfaceLayer* o = layerObject("l");
    CControlSurfaceLayerData& d = layer(0);
    d.points[0].x = 0.3;
    d.points[0].y = 0.4;
    d.points[1].x = 0.6;
    d.points[1].y = 0.7;
    // Fixed in y: the rebuilt y (the balanced position); x stays. The third point takes the rebuilt values.
    EXPECT_EQ(errorText(o->setAttribute(CString("point-count"), CString("3"), true)), "");
    EXPECT_EQ(errorText(o->setAttribute(CString("is-fixed-y"), CString("true"), true)), "");
    EXPECT_EQ(positions(0), (std::vector<std::pair<double, double>>{{0.3, 0.0}, {0.6, 0.5}, {0.0, 1.0}}));
    // Same value again: no rebuild.
    d.points[0].y = 0.9;
    EXPECT_EQ(errorText(o->setAttribute(CString("is-fixed-y"), CString("true"), true)), "");
    EXPECT_EQ(d.points[0].y, 0.9);
    // "kind": anchor, point rebuild; another text does not.
    EXPECT_EQ(errorText(o->setAttribute(CString("kind"), CString("anchor"), true)), "");
    EXPECT_EQ(d.points[0].kind, 3);
    // The anchor rebuild puts the fixed y back at its rebuilt 0.0.
    EXPECT_EQ(d.points[0].y, 0.0);
    d.points[0].y = 0.9;
    EXPECT_EQ(errorText(o->setAttribute(CString("kind"), CString("banana"), true)), "");
    EXPECT_EQ(d.points[0].kind, 3);
    EXPECT_EQ(d.points[0].y, 0.9);
    // "base-point-num": the first character; empty keeps it.
    EXPECT_EQ(errorText(o->setAttribute(CString("base-point-num"), CString("Alpha"), true)), "");
    EXPECT_EQ(d.points[1].numberBase, 'A');
    EXPECT_EQ(errorText(o->setAttribute(CString("base-point-num"), CString(""), true)), "");
    EXPECT_EQ(o->defaultPoint.numberBase, 'A');
}

// Each of the seven setters fills its record field and reports no error. "is-hidden" true is
// stored as isVisible false.
TEST_F(SurfaceLayer, AttributeSettersFillTheRecord) {
    load(surface, surfaceNode().child(layerEntry("l", {{"point-count", "4"}})));
    CControlSurfaceLayer* o = layerObject("l");
    CControlSurfaceLayerData& d = layer(0);
    const double xs[] = {0.5, 0.2, 0.5, 0.1};
    const double ys[] = {0.4, 0.3, 0.2, 0.1};
    for (int i = 0; i < 4; ++i) {
        d.points[i].x = xs[i];
        d.points[i].y = ys[i];
    }
    for (const auto& [attr, value] : std::vector<std::pair<const char*, const char*>>{
             {"freeform-drawing-distance-threshold", "0.125"}, {"freeform-drawing-point-count", "30"},
             {"is-drag-segments", "true"}, {"is-editable", "true"}, {"is-hidden", "true"},
             {"linked-layer", "other"}, {"min-distance", "0.01"}})
        EXPECT_EQ(errorText(o->setAttribute(CString(attr), CString(value), true)), "") << attr;
    EXPECT_EQ(d.freeformDistanceThreshold, 0.125);
    EXPECT_EQ(d.freeformPointCount, 30);
    EXPECT_TRUE(d.isDragSegments);
    EXPECT_TRUE(d.isEditable);
    EXPECT_FALSE(d.isVisible);
    EXPECT_EQ(d.linkedLayer.toUtf8(), "other");
    EXPECT_EQ(d.minDistance, 0.01);
    // Vertical alone does not re-sort an unsorted layer; sorting does, at once; vertical then re-sorts.
    EXPECT_EQ(order(0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(errorText(o->setAttribute(CString("is-vertical"), CString("true"), true)), "");
    EXPECT_EQ(order(0), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(errorText(o->setAttribute(CString("is-vertical"), CString("false"), true)), "");
    EXPECT_EQ(errorText(o->setAttribute(CString("is-sorted"), CString("true"), true)), "");
    // Sorting by x (0.1, 0.2, 0.5, 0.5) gives points 3, 1, 0, 2; the two points at 0.5 keep their
    // index order.
    EXPECT_EQ(order(0), (std::vector<int>{3, 1, 0, 2}));
    EXPECT_EQ(errorText(o->setAttribute(CString("is-vertical"), CString("true"), true)), "");
    // Vertical then sorts by y, which is 0.4, 0.3, 0.2 and 0.1 for points 0 to 3, giving 3, 2, 1,
    // 0.
    EXPECT_EQ(order(0), (std::vector<int>{3, 2, 1, 0}));
}

// "min-max-x" and "min-max-y-alt" point at the same range, while "min-max-y" is left out and stays
// unbound.
TEST_F(SurfaceLayer, RangesAndSwatchBindAndUnbind) {
    make<qor::CMinMax>(ui, "ui:min-max", "range", {{"min", "0"}, {"max", "1"}});
    auto* swatch = make<qor::CColorSwatch>(ui, "ui:color-swatch", "swatch", {});
    load(surface, surfaceNode().child(layerEntry("l", {{"min-max-x", "^.^.range"}, {"min-max-y-alt", "^.^.range"},
                                                       {"color-swatch", "^.^.swatch"}})));
    CControlSurfaceLayer* o = layerObject("l");
    CControlSurfaceLayerData& d = layer(0);
    EXPECT_NE(d.minMaxX.resolve(), nullptr);
    EXPECT_EQ(d.minMaxY.resolve(), nullptr);
    EXPECT_NE(d.minMaxYAlt.resolve(), nullptr);
    EXPECT_EQ(d.colorSwatch.resolve(), swatch);
    // A path to nothing is an error and leaves the binding; an empty one unbinds.
    const std::string error = errorText(o->setAttribute(CString("min-max-x"), CString("^.^.nothing"), true));
    EXPECT_NE(error.find("refers to a non-existent object"), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/Controls/CControlSurfaceLayer"), std::string::npos) << error;
    EXPECT_NE(d.minMaxX.resolve(), nullptr);
    // A range slot given the colour swatch is refused as the wrong type.
    const std::string wrongType = errorText(o->setAttribute(CString("min-max-y"), CString("^.^.swatch"), true));
    EXPECT_NE(wrongType.find("of incompatible type"), std::string::npos) << wrongType;
    // A colour swatch must be one: a range there is refused and the binding left.
    const std::string notSwatch = errorText(o->setAttribute(CString("color-swatch"), CString("^.^.range"), true));
    EXPECT_NE(notSwatch.find("of incompatible type"), std::string::npos) << notSwatch;
    EXPECT_NE(notSwatch.find("Sources/UI/Controls/CControlSurfaceLayer"), std::string::npos) << notSwatch;
    EXPECT_EQ(d.colorSwatch.resolve(), swatch);
    // An empty path unbinds; for the swatch it also clears the stored target name.
    EXPECT_EQ(errorText(o->setAttribute(CString("min-max-x"), CString(""), true)), "");
    EXPECT_EQ(d.minMaxX.resolve(), nullptr);
    EXPECT_EQ(errorText(o->setAttribute(CString("color-swatch"), CString(""), true)), "");
    EXPECT_EQ(d.colorSwatch.resolve(), nullptr);
    EXPECT_TRUE(d.colorSwatch.targetFullName.isEmpty());
}

// The layer object's countParam is the same parameter as the record's uiParamCount. Growing the
// count from 3 to 5 loads the new points from the parameters: point 3 gets the normalised x of
// element 3, read beforehand, and point 4 gets a bandwidth of 0.5.
TEST_F(SurfaceLayer, CountChangesGrowAndShrinkThePoints) {
    bands();
    CControlSurfaceLayerData& d = layer(0);
    ASSERT_EQ(d.pointCount, 3);
    EXPECT_EQ(layerObject("bands")->countParam, d.uiParamCount);
    // Points are loaded from x (frequency, logarithmic) and bw.
    const double x3 = d.uiParamX->getNormalisedValue(3, -1).v[0];
    const double five = 5.0;
    d.uiParamCount->getBridge()->setValues(0, 0, 1, &five, false);
    // The layer's "point-count" attribute follows the count parameter.
    EXPECT_EQ(layerObject("bands")->getAttrInt(CString("point-count")), 5);
    ASSERT_EQ(d.pointCount, 5);
    EXPECT_NEAR(d.points[3].x, x3, 1e-12);
    EXPECT_NEAR(d.points[4].bw, 0.5, 1e-12);
    const double three = 3.0;
    d.uiParamCount->getBridge()->setValues(0, 0, 1, &three, false);
    EXPECT_EQ(d.pointCount, 3);
    EXPECT_GE(d.points.count(), 5); // the records stay
    // A reported count beyond the layer's maximum or below 0 is held to the range.
    const double huge = 1e9, negative = -4.0;
    d.uiParamCount->getBridge()->setValues(0, 0, 1, &huge, false);
    EXPECT_LE(d.pointCount, 7);
    d.uiParamCount->getBridge()->setValues(0, 0, 1, &negative, false);
    EXPECT_EQ(d.pointCount, 0);
}

// A selection value of 2 becomes a pending selection of point 1, with no current point. Setting
// the current point to point 2 sets "curpos-band-sel" to 2 and makes that point the only one
// selected. A selection value of 0 then clears the current point and sets the attribute to -1.
TEST_F(SurfaceLayer, SelectionParameterAndFilterModeEvents) {
    bands();
    CControlSurfaceLayerData& d = layer(0);
    EventLog* log = eventLog();
    log->follow(surface, "band-mode-changed");
    const double two = 2.0;
    d.uiParamSel->getBridge()->setValues(0, 0, 1, &two, false);
    EXPECT_EQ(surface->pendingSelectedPoint, ref(0, 1));
    EXPECT_EQ(surface->currentPoint, ref(-1, -1));
    ASSERT_EQ(errorText(surface->setCurrentPoint(ref(0, 2))), "");
    EXPECT_EQ(surface->getAttrInt(CString("curpos-band-sel")), 2);
    EXPECT_EQ(pairs(surface->selection), (std::vector<std::pair<int, int>>{{0, 2}}));
    const double zero = 0.0;
    d.uiParamSel->getBridge()->setValues(0, 0, 1, &zero, false);
    EXPECT_EQ(surface->currentPoint, ref(-1, -1));
    EXPECT_EQ(surface->getAttrInt(CString("curpos-band-sel")), -1);
    // A filter-mode change of elements 0..2 raises the event once per element.
    log->take();
    const double modes[] = {2.0, 2.0, 2.0};
    d.uiParamFilterMode->getBridge()->setValues(0, 0, 3, modes, false);
    // The log is read only after messages are pumped. Three elements set in one call log three
    // events, in element order.
    qor::sys::pumpMessages();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"band-mode-changed 0", "band-mode-changed 1",
                                                     "band-mode-changed 2"}));
}

// The hide-points role is bound to the "bw" parameter. A value of 0.75 hides the points and
// empties the selection, which held point 1.
TEST_F(SurfaceLayer, DynAndHiddenPoints) {
    load(surface, surfaceNode().child(layerEntry("l", {{"point-count", "2"}}, {{"ui-param-hide-points", "bw"}})));
    CControlSurfaceLayerData& d = layer(0);
    d.pointCount = 2;
    surface->selectPoint(ref(0, 1), true);
    ASSERT_EQ(surface->selection.count(), 1);
    const double on = 0.75;
    d.uiParamHidePoints->getBridge()->setValues(0, 0, 1, &on, false);
    EXPECT_TRUE(d.isPointsHidden);
    EXPECT_TRUE(surface->selection.isEmpty());
}

} // namespace

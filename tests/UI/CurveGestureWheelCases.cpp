// The curve editor's wheel (bandwidth of the hovered point or of a dragged group, the slider's point,
// the point nearest in x), the extra buttons stepping the filter type, the alt + right-button pan,
// the filter popup's answer, and the sweep: its group list, temporary points and unit labels.
#include "CurveGestureSupport.h"

#include <cmath>

#include "UI/CValueList.h"
#include "UI/CViewArea.h"

using namespace gesturetest;

namespace {

using Sel = std::vector<std::pair<int, int>>;
using Names = std::vector<std::string>;

class CurveWheel : public GestureTree {
protected:
    int32_t scene(const Attrs& surfaceAttrs = {}, Attrs layerAttrs = {}) {
        openGesture(surfaceAttrs);
        types = make<qor::CValueList>(ui, "ui:value-list-manual", "types", {});
        types->fixedItemCount = 2;
        for (const char* item : {"Off;a", "Remove;b", "Flat;0", "Bell;1", "Low shelf;2", "High shelf;3", "Notch;4"})
            types->items.append(CString(item));
        layerAttrs.push_back({"filter-mode-value-list", "ui.types"});
        const int32_t l = editableBands(layerAttrs);
        // The parameters hold what the points show: 0.2, 0.5 and 0.8 of the logarithmic 20 Hz .. 20 kHz.
        setPlain("x", {20.0 * std::pow(1000.0, 0.2), 20.0 * std::pow(1000.0, 0.5), 20.0 * std::pow(1000.0, 0.8)});
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(pt(l, i).x, 0.2 + 0.3 * i, 1e-6);
            EXPECT_NEAR(pt(l, i).y, 0.5, 1e-9);
            EXPECT_NEAR(pt(l, i).bw, 0.5, 1e-9);
        }
        place(l);
        forgetSteps();
        return l;
    }
    std::string wheel(double delta, bool shift = false, double x = 0, double y = 0) {
        return fire("mouse-wheel", {{"delta", std::to_string(delta)},
                                    {"is-shift", shift ? "1" : "0"},
                                    {"x", std::to_string(x)},
                                    {"y", std::to_string(y)}});
    }
    double mode(int32_t l, int32_t p) { return layer(l).uiParamFilterMode->getValue(p, -1).v[0]; }
    qor::CValueList* types = nullptr;
};

TEST_F(CurveWheel, WheelChangesTheHoveredBandwidth) {
    const int32_t l = scene();
    s->selection.append(ref(l, 0));
    ASSERT_EQ(move(50, 50, Mods(), false), "");
    ASSERT_EQ(wheel(1.0), "");
    EXPECT_NEAR(pt(l, 1).bw, 0.6, 1e-9); // 1 x the wheel precision 0.1
    EXPECT_NEAR(pt(l, 1).x, 0.5, 1e-9);
    EXPECT_TRUE(s->selection.isEmpty());
    EXPECT_NEAR(layer(l).uiParamSel->getValue(0, -1).v[0], 2.0, 1e-12); // the current band
    ASSERT_EQ(wheel(1.0, true), "");
    EXPECT_NEAR(pt(l, 1).bw, 0.625, 1e-9); // scaled by the shift precision 0.25
    ASSERT_EQ(wheel(-20.0), "");
    EXPECT_NEAR(pt(l, 1).bw, 0.0, 1e-9);
    // Each turn closes the step before it as one that the next turn of the same kind joins (the step
    // takes the name of the first parameter the point's write-back touched).
    EXPECT_EQ(newSteps().size(), 1u);
    // Over nothing the wheel does nothing.
    ASSERT_EQ(move(35, 90, Mods(), false), "");
    ASSERT_EQ(wheel(1.0), "");
    EXPECT_TRUE(newSteps().empty());
}

TEST_F(CurveWheel, WheelDuringADragJoinsTheDragsStep) {
    const int32_t l = scene();
    s->selection.append(ref(l, 0));
    s->selection.append(ref(l, 2));
    ASSERT_EQ(press(80, 50), "");
    ASSERT_EQ(wheel(1.0), "");
    EXPECT_NEAR(pt(l, 0).bw, 0.6, 1e-9);
    EXPECT_NEAR(pt(l, 2).bw, 0.6, 1e-9);
    EXPECT_EQ(selected(), (Sel{{l, 0}, {l, 2}}));
    EXPECT_TRUE(newSteps().empty());
    ASSERT_EQ(release(80, 50), "");
    EXPECT_EQ(newSteps(), (Names{"Control points group position change"}));
}

TEST_F(CurveWheel, WheelInSliderAndSimpleXyModes) {
    int32_t l = scene({{"is-slider-mode", "true"}});
    s->hoverSlider = ref(l, 1);
    ASSERT_EQ(wheel(1.0), "");
    EXPECT_NEAR(pt(l, 1).x, 0.6, 1e-9);
    pt(l, 1).isFixedX = true;
    ASSERT_EQ(wheel(1.0), "");
    EXPECT_NEAR(pt(l, 1).y, 0.6, 1e-9);
    s->hoverSlider = ref(-1, -1);
    ASSERT_EQ(wheel(1.0), "");
    EXPECT_NEAR(pt(l, 1).y, 0.6, 1e-9);
    // Simple-xy: the y of the point nearest in x.
    TearDown();
    SetUp();
    openGesture({{"is-simple-xy-param-mode", "true"}});
    l = curve({{"is-editable", "true"}});
    place(l);
    const double before = pt(l, 1).y;
    ASSERT_EQ(wheel(1.0, false, pt(l, 1).x * 100 - 20, 5), "");
    EXPECT_NEAR(pt(l, 1).y, std::min(1.0, before + 0.1), 1e-9);
}

TEST_F(CurveWheel, ExtraButtonsCycleTheHoveredFilterType) {
    const int32_t l = scene();
    setPlain("mode", {1, 4, 0});
    const struct {
        int point;
        int xbutton;
        double type;
    } rows[] = {{1, 1, 0}, {1, 1, 1}, {1, 2, 0}, {1, 2, 4}, {2, 2, 4}, {2, 3, 4}};
    for (const auto& r : rows) {
        ASSERT_EQ(move(20 + 30 * r.point, 50, Mods(), false), "");
        ASSERT_EQ(fire("mouse-xbutton-release", {{"xbutton", std::to_string(r.xbutton)}}), "");
        EXPECT_EQ(mode(l, r.point), r.type) << r.point << " " << r.xbutton;
    }
    EXPECT_EQ(newSteps(), (Names{"Filter type change"})); // the steps of a run of clicks join
    ASSERT_EQ(move(35, 90, Mods(), false), ""); // nothing hovered
    ASSERT_EQ(fire("mouse-xbutton-release", {{"xbutton", "1"}}), "");
    EXPECT_TRUE(newSteps().empty());
}

TEST_F(CurveWheel, AltRightDragPansAndMakesNoStep) {
    const int32_t l = scene({{"is-zooming-enabled", "true"}, {"scroller-base-view-x", "ui.pan-root.pan"}});
    qor::CView* root = make<qor::CView>(ui, "ui:view", "pan-root", {{"is-root-view", "true"}});
    qor::CView* view = make<qor::CView>(root, "ui:view", "pan", {{"is-scrollable", "true"}, {"ratio-x", "0.5"}});
    ASSERT_NE(view, nullptr);
    s->selection.append(ref(l, 0));
    pointerAt(50, 50);
    ASSERT_EQ(fire("mouse-press-r", mouse(50, 50, Mods("a"))), "");
    EXPECT_TRUE(s->isPanActive);
    s->isPointerOutside = false;
    EXPECT_TRUE(s->isCursorAway()); // no read-outs while the view pans
    ASSERT_EQ(move(70, 50, Mods("a"), false), "");
    EXPECT_NEAR(view->getAttrReal(CString("offset-x")), 0.2, 1e-9);
    ASSERT_EQ(move(200, 50, Mods("a"), false), "");
    EXPECT_NEAR(view->getAttrReal(CString("offset-x")), 0.5, 1e-6); // 1 minus the visible half
    ASSERT_EQ(move(0, 50, Mods("a"), false), "");
    ASSERT_EQ(move(-300, 50, Mods("a"), false), "");
    EXPECT_NEAR(view->getAttrReal(CString("offset-x")), 0.0, 1e-9);
    ASSERT_EQ(fire("mouse-release-r", mouse(-300, 50, Mods("a"))), "");
    EXPECT_FALSE(s->isPanActive);
    EXPECT_FALSE(s->isCursorAway());
    EXPECT_EQ(selected(), (Sel{{l, 0}}));
    EXPECT_TRUE(newSteps().empty());
}

TEST_F(CurveWheel, PopupAnswerSetsTypesOrRemovesOnePoint) {
    const int32_t l = scene();
    // Nothing selected: nothing to apply, and no point appears.
    ASSERT_EQ(fire("popup-result", {{"index", "3"}}), "");
    EXPECT_EQ(layer(l).pointCount, 3);
    EXPECT_TRUE(newSteps().empty());
    // A type for each selected point, one step each; manual items and indexes past the list change
    // nothing.
    s->selection.append(ref(l, 0));
    s->selection.append(ref(l, 2));
    ASSERT_EQ(fire("popup-result", {{"index", "6"}}), "");
    EXPECT_EQ(mode(l, 0), 4.0);
    EXPECT_EQ(mode(l, 2), 4.0);
    EXPECT_EQ(newSteps().size(), 2u);
    for (const char* index : {"1", "7", "99", "-5"}) {
        ASSERT_EQ(fire("popup-result", {{"index", index}}), "") << index;
        EXPECT_EQ(mode(l, 0), 4.0) << index;
    }
    EXPECT_TRUE(newSteps().empty());
    // The removal item removes the first selected point only.
    ASSERT_EQ(fire("popup-result", {{"index", "0"}}), "");
    EXPECT_EQ(layer(l).pointCount, 2);
    EXPECT_EQ(newSteps(), (Names{"Control point remove"}));
}

TEST_F(CurveWheel, RightClickSelectsTheCurrentLayer) {
    const int32_t l = scene();
    s->selection.append(ref(l, 1));
    pointerAt(35, 90);
    ASSERT_EQ(fire("mouse-press-r", mouse(35, 90, Mods())), "");
    ASSERT_EQ(fire("mouse-release-r", mouse(35, 90, Mods())), "");
    EXPECT_EQ(selected(), (Sel{{l, 0}, {l, 1}, {l, 2}}));
    // On a selected point the selection stays.
    s->selection.setCount(0);
    s->selection.append(ref(l, 1));
    pointerAt(50, 50);
    ASSERT_EQ(fire("mouse-press-r", mouse(50, 50, Mods())), "");
    ASSERT_EQ(fire("mouse-release-r", mouse(50, 50, Mods())), "");
    EXPECT_EQ(selected(), (Sel{{l, 1}}));
}

// ---------------------------------------------------------------------------------------------------
// The sweep.

class CurveSweep : public CurveWheel {
protected:
    int32_t sweepScene(const char* filterMode, std::vector<const char*> items) {
        Attrs attrs{{"temp-point-audio-groups", "ui.groups"},
                    {"label-units-x", "ui.units-x"},
                    {"label-units-y", "ui.units-y"},
                    {"add-band-auto-types", "0,30000,2"}};
        if (filterMode) attrs.push_back({"temp-point-filter-mode", filterMode});
        const int32_t l = scene(attrs);
        groups = make<qor::CValueList>(ui, "ui:value-list-manual", "groups", {});
        for (const char* item : items)
            groups->items.append(CString(item));
        unitsX = make<qor::CView>(ui, "ui:view", "units-x", {{"is-root-view", "true"}, {"title", "kHz"}});
        unitsY = make<qor::CView>(ui, "ui:view", "units-y", {{"is-root-view", "true"}});
        return l;
    }
    std::string title(qor::CView* v) { return v->getAttrString(CString("title")).toUtf8(); }
    qor::CValueList* groups = nullptr;
    qor::CView* unitsX = nullptr;
    qor::CView* unitsY = nullptr;
};

TEST_F(CurveSweep, GroupsFromTheListItems) {
    sweepScene("0", {"Group 1;1", "Group 2;2", "Group 3;3", "again;2", "hex;0x3", "no separator", "bad;x1", "empty;"});
    s->collectSweepGroups();
    EXPECT_EQ(std::vector<int>(s->sweepGroups.begin(), s->sweepGroups.end()), (std::vector<int>{0, 1, 2, -1}));
    TearDown();
    SetUp();
    sweepScene("0", {"a;0", "b;1", "c;2"});
    s->collectSweepGroups();
    EXPECT_EQ(std::vector<int>(s->sweepGroups.begin(), s->sweepGroups.end()), (std::vector<int>{-1, 0, 1}));
}

TEST_F(CurveSweep, ASweepAuditionsATemporaryBandAndLeavesNoStep) {
    const int32_t l = sweepScene("1", {"a;0", "b;1", "c;2"});
    ASSERT_EQ(press(35, 80, Mods("c")), "");
    // Groups -1, 0 and 1: no point for the group the list could not name, one in group 1, then the
    // dragged one in the edited group 0.
    ASSERT_EQ(s->sweep.tempPointElements.count(), 2);
    EXPECT_EQ(s->sweep.tempPoint, ref(l, 3));
    EXPECT_EQ(selected(), (Sel{{l, 3}}));
    EXPECT_EQ(layer(l).pointCount, 4);
    EXPECT_EQ(layer(l).uiParamCount->getValue(0, 1).v[0], 4.0);
    EXPECT_EQ(layer(l).uiParamBw->getValue(3, -1).v[0], 0.5);
    EXPECT_EQ(title(unitsX), "Hz");
    EXPECT_EQ(title(unitsY), "dB");
    ASSERT_EQ(move(40, 70, Mods("c")), "");
    pt(l, 3).bw = 0.75;
    s->markPointChanged(ref(l, 3));
    ASSERT_EQ(errorText(s->commitPointChanges()), "");
    ASSERT_EQ(release(40, 70, Mods("c")), "");
    EXPECT_TRUE(s->sweep.tempPointElements.isEmpty());
    EXPECT_EQ(layer(l).pointCount, 3);
    EXPECT_EQ(layer(l).uiParamCount->getValue(0, 1).v[0], 3.0);
    EXPECT_EQ(title(unitsX), "kHz");
    EXPECT_EQ(title(unitsY), ""); // an empty former title comes back too
    EXPECT_TRUE(s->selection.isEmpty());
    EXPECT_TRUE(newSteps().empty());
    EXPECT_NEAR(s->sweep.tempPointBw, 0.75, 1e-9); // the next sweep starts with it
}

TEST_F(CurveSweep, AnOffTemporaryBandStaysOffAndGoes) {
    // Temporary points with filter mode 0 (off): dragging does not switch the band on, so the release
    // still finds and removes it.
    const int32_t l = sweepScene("0", {"b;1"});
    ASSERT_EQ(press(35, 80, Mods("c")), "");
    ASSERT_EQ(layer(l).pointCount, 4);
    ASSERT_EQ(move(40, 70, Mods("c")), "");
    EXPECT_EQ(mode(l, 3), 0.0);
    ASSERT_EQ(release(40, 70, Mods("c")), "");
    EXPECT_EQ(layer(l).pointCount, 3);
    EXPECT_TRUE(newSteps().empty());
}

TEST_F(CurveSweep, NoTemporaryPointLeavesTheLabelsAlone) {
    for (const char* filterMode : {"-1", static_cast<const char*>(nullptr)}) {
        TearDown();
        SetUp();
        const int32_t l = sweepScene(filterMode, {"a;1", "b;2"});
        ASSERT_EQ(press(35, 80, Mods("c")), "");
        EXPECT_TRUE(s->sweep.tempPointElements.isEmpty());
        EXPECT_EQ(layer(l).pointCount, 3);
        EXPECT_EQ(title(unitsX), "kHz");
        ASSERT_EQ(release(35, 80, Mods("c")), "");
        EXPECT_EQ(title(unitsX), "kHz");
    }
}

} // namespace

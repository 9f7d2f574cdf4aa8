// The UI parameter controller on a real seven-band parameter (bridge, interface client, audio side):
// scale drags around the values' middle and around 0.5, offset drags, the -0.0001/1.0001 limits of the
// read-out's drags, "scale" by a fixed factor (inversion), one undo step per drag, wheel steps on one
// element merging into one step, the drag whose release never arrived, the update timer and the
// element range of the events.
#include "ControlsSelectorSupport.h"

#include <cmath>

#include "UI/Controls/CUIParamController.h"

using namespace seltest;
using qor::CUIParamController;

namespace {

class ControlsController : public SelectorTree {
protected:
    void SetUp() override {
        SelectorTree::SetUp();
        param("gain", "Gain", "10,20,30,40,50,60,70");
        openEditor();
        bridge("gain-bridge", "plugin.modMain.gain");
        o = owner("o");
        p = uiParam(o, "gain-ui", {{"bridge", "ui.gain-bridge"}});
        ASSERT_NE(p, nullptr);
        qor::sys::pumpMessages();
        ASSERT_EQ(p->getElementCount(-1), 7);
        take();
        pointerTo(0);
    }
    CUIParamController* controller(const Attrs& extra = {}, const char* name = "ctl") {
        Attrs attrs{{"ui-param", "ui.o.gain-ui"}, {"sensitivity", "0.02"}, {"timer-tag", "test:timer"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        return make<CUIParamController>(win, "ui:ui-param-controller", name, attrs);
    }
    // The pointer's committed position, as the window's capture leaves it.
    void pointerTo(double y) {
        win->getInputState().previousX = 0;
        win->getInputState().previousY = y;
    }
    std::vector<double> values() {
        qor::sys::pumpMessages();
        std::vector<double> out;
        for (int e = 0; e < 7; ++e)
            out.push_back(std::round(p->getNormalisedValue(e, -1).v[0] * 1e6) / 1e6);
        return out;
    }
    static std::vector<double> rounded(std::vector<double> v) {
        for (double& x : v)
            x = std::round(x * 1e6) / 1e6;
        return v;
    }
    static qor::CAttrMap event(std::initializer_list<std::pair<const char*, std::string>> values) {
        return params(values);
    }
    std::string run(CUIParamController* c, const char* name, qor::CAttrMap* map = nullptr) {
        qor::CAttrMap none;
        return errorText(map || std::string(name) == "advance-scale" || std::string(name) == "start-scale" ||
                                 std::string(name) == "scale"
                             ? c->runEvent(CString(name), map ? map : &none)
                             : c->runEvent(CString(name)));
    }
    // The rate of one pixel (the global drag factor times the sensitivity 0.02).
    double rate() const { return settings->dragFactor * 0.02; }

    Owner* o = nullptr;
    CUIParam* p = nullptr;
};

} // namespace

TEST_F(ControlsController, ANewControllerIsIdle) {
    CUIParamController* c = controller({}, "fresh");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sensitivity, 0.02);
    EXPECT_EQ(c->firstElement, 0);
    EXPECT_EQ(c->updateTimer, nullptr);
    EXPECT_FALSE(c->isDragActive || c->isChangeOpen);
    EXPECT_TRUE(c->snapshot.isEmpty());
    EXPECT_TRUE(c->pendingValues.isEmpty());
    // Without "sensitivity" it is 0, as the description's default supplies 1.0.
    auto* bare = make<CUIParamController>(win, "ui:ui-param-controller", "bare", {});
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->sensitivity, 0.0);
    // Without UI parameter nothing happens.
    EXPECT_EQ(run(bare, "start-scale"), "");
    EXPECT_FALSE(bare->isDragActive);
    qor::CAttrMap k = event({{"scale", "-1"}});
    EXPECT_EQ(run(bare, "scale", &k), "");
    EXPECT_TRUE(take({"change-param"}).empty());
}

TEST_F(ControlsController, ScaleDragStretchesAroundTheMiddleAsOneUndoStep) {
    CUIParamController* c = controller();
    ASSERT_NE(c, nullptr);
    const size_t before = history().size();
    ASSERT_EQ(run(c, "start-scale"), "");
    EXPECT_TRUE(c->isDragActive);
    EXPECT_DOUBLE_EQ(c->axis, 0.4);
    EXPECT_EQ(pointer.calls, std::vector<std::string>{});
    // 10 pixels up: factor 1 + 10 x rate around 0.4.
    const double k = 1.0 + 10.0 * rate();
    pointerTo(-10);
    ASSERT_EQ(run(c, "advance-scale"), "");
    pointerTo(-10);
    ASSERT_EQ(run(c, "advance-scale"), "");
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"hide"}));
    ASSERT_EQ(run(c, "finish-scale"), "");
    std::vector<double> expected;
    for (int e = 0; e < 7; ++e)
        expected.push_back(std::max(0.0, (0.1 * (e + 1) - 0.4) * k + 0.4));
    EXPECT_EQ(values(), rounded(expected));
    EXPECT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back().rfind("Gain change", 0), 0u) << history().back();
    EXPECT_FALSE(c->isDragActive);
    // The pointer comes back where the drag began and shows again.
    EXPECT_EQ(pointer.calls.back(), "show");
    // A second finish changes nothing.
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(history().size(), before + 1);
}

TEST_F(ControlsController, ScaleAroundHalfClampsAndComesBack) {
    CUIParamController* c = controller({{"is-axis-zero", "true"}});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(run(c, "start-scale"), "");
    EXPECT_EQ(c->axis, 0.5);
    // Doubled around 0.5: 0.1 and 0.2 clamp at 0, 0.7 gives 0.9.
    pointerTo(-1.0 / rate());
    ASSERT_EQ(run(c, "advance-scale"), "");
    EXPECT_EQ(values(), (std::vector<double>{0.0, 0.0, 0.1, 0.3, 0.5, 0.7, 0.9}));
    // Down far enough: the curve flattens onto the axis and beyond it mirrors.
    pointerTo(2.0 / rate());
    ASSERT_EQ(run(c, "advance-scale"), "");
    EXPECT_EQ(values(), (std::vector<double>{0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3}));
    // Back at the start every value is what it was: each step starts from the snapshot.
    pointerTo(0);
    ASSERT_EQ(run(c, "advance-scale"), "");
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(values(), (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}));
}

TEST_F(ControlsController, ScaleEventInvertsOrCollapsesTheRange) {
    CUIParamController* c = controller();
    ASSERT_NE(c, nullptr);
    const size_t before = history().size();
    qor::CAttrMap invert = event({{"scale", "-1.0"}});
    ASSERT_EQ(run(c, "scale", &invert), "");
    EXPECT_EQ(values(), (std::vector<double>{0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1}));
    EXPECT_EQ(history().size(), before + 1);
    // A range of two elements from 5; the axis is still the whole curve's.
    qor::CAttrMap part = event({{"scale", "0"}, {"element", "5"}, {"element-count", "2"}});
    ASSERT_EQ(run(c, "scale", &part), "");
    EXPECT_EQ(values(), (std::vector<double>{0.7, 0.6, 0.5, 0.4, 0.3, 0.4, 0.4}));
    // The range is clamped to the parameter's elements; a count below 1 changes nothing.
    qor::CAttrMap beyond = event({{"scale", "0"}, {"element", "6"}, {"element-count", "40"}});
    ASSERT_EQ(run(c, "scale", &beyond), "");
    qor::CAttrMap none = event({{"scale", "0"}, {"element", "0"}, {"element-count", "0"}});
    take();
    ASSERT_EQ(run(c, "scale", &none), "");
    EXPECT_TRUE(take({"change-param"}).empty());
    // "element" alone addresses the whole parameter; no "scale" collapses everything onto the axis.
    qor::CAttrMap all = event({{"element", "3"}});
    ASSERT_EQ(run(c, "scale", &all), "");
    const std::vector<double> now = values();
    for (double v : now)
        EXPECT_DOUBLE_EQ(v, now[0]);
}

TEST_F(ControlsController, ReadOutDragStopsAtTheLimitsAndTurnsBackAtOnce) {
    CUIParamController* c = controller();
    ASSERT_NE(c, nullptr);
    // Offset mode on element 6 (0.7): 10 pixels up raise it by 10 x rate.
    ASSERT_EQ(errorText(c->beginDrag(1, 6, 1, nullptr)), "");
    pointerTo(-10);
    ASSERT_EQ(errorText(c->applyScale(false, false, true)), "");
    EXPECT_NEAR(values()[6], 0.7 + 10 * rate(), 1e-6);
    EXPECT_NEAR(values()[5], 0.6, 1e-9);
    // Past 1.0001 the drag stops accumulating; going back acts at once.
    const double over = (1.0002 - 0.7) / rate();
    pointerTo(-over);
    ASSERT_EQ(errorText(c->applyScale(false, false, true)), "");
    EXPECT_EQ(values()[6], 1.0);
    pointerTo(-over - 500);
    ASSERT_EQ(errorText(c->applyScale(false, false, true)), "");
    pointerTo(-over - 490);
    ASSERT_EQ(errorText(c->applyScale(false, false, true)), "");
    EXPECT_NEAR(values()[6], 0.7 + (over - 10) * rate(), 1e-6);
    // Inverted, the same motion lowers the value.
    ASSERT_EQ(errorText(c->endDrag()), "");
    pointerTo(0);
    ASSERT_EQ(errorText(c->beginDrag(1, 0, 1, nullptr)), "");
    pointerTo(-10);
    ASSERT_EQ(errorText(c->applyScale(false, true, true)), "");
    EXPECT_NEAR(values()[0], 0.1 - 10 * rate(), 1e-6);
    // Below -0.0001 likewise.
    pointerTo(-10 - 0.1 / rate());
    ASSERT_EQ(errorText(c->applyScale(false, true, true)), "");
    EXPECT_EQ(values()[0], 0.0);
    pointerTo(-2000);
    ASSERT_EQ(errorText(c->applyScale(false, true, true)), "");
    pointerTo(-1970);
    ASSERT_EQ(errorText(c->applyScale(false, true, true)), "");
    EXPECT_NEAR(values()[0], 0.1 - (0.1 / rate() - 20) * rate(), 1e-6);
    ASSERT_EQ(errorText(c->endDrag()), "");
}

TEST_F(ControlsController, WheelStepsOnOneElementMergeIntoOneUndoStep) {
    CUIParamController* c = controller();
    ASSERT_NE(c, nullptr);
    const size_t before = history().size();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(errorText(c->applyWheel(1.0, 2, 1, false)), "");
    qor::sys::pumpMessages();
    EXPECT_EQ(take({"change-param"}).size(), 3u);
    EXPECT_NEAR(values()[2], 0.3 + 3 * settings->wheelFactor, 1e-6);
    EXPECT_EQ(history().size(), before + 1);
    // Another element is another step; the fine factor scales the step.
    ASSERT_EQ(errorText(c->applyWheel(-1.0, 3, 1, true)), "");
    EXPECT_NEAR(values()[3], 0.4 - settings->wheelFactor * settings->shiftFactor, 1e-6);
    EXPECT_EQ(history().size(), before + 2);
    // Beyond the parameter nothing happens.
    take();
    ASSERT_EQ(errorText(c->applyWheel(1.0, 9, 1, false)), "");
    EXPECT_TRUE(take({"change-param"}).empty());
    // During a drag that has written, the wheel is ignored; before the first write it moves the start.
    ASSERT_EQ(errorText(c->beginDrag(1, 4, 1, nullptr)), "");
    ASSERT_EQ(errorText(c->applyWheel(1.0, 4, 1, false)), "");
    EXPECT_NEAR(c->snapshot[0], 0.5 + settings->wheelFactor, 1e-9);
    pointerTo(-10);
    ASSERT_EQ(errorText(c->applyScale(false, false, true)), "");
    take();
    ASSERT_EQ(errorText(c->applyWheel(1.0, 4, 1, false)), "");
    EXPECT_TRUE(take({"change-param"}).empty());
    ASSERT_EQ(errorText(c->endDrag()), "");
    EXPECT_NEAR(values()[4], 0.5 + settings->wheelFactor + 10 * rate(), 1e-6);
}

TEST_F(ControlsController, ADragWhoseReleaseWasLostIsClosedByTheNextStart) {
    CUIParamController* c = controller();
    ASSERT_NE(c, nullptr);
    const size_t before = history().size();
    ASSERT_EQ(run(c, "start-scale"), "");
    pointerTo(-10);
    ASSERT_EQ(run(c, "advance-scale"), "");
    // The release never arrives; the next press starts a new drag.
    pointerTo(0);
    ASSERT_EQ(run(c, "start-scale"), "");
    EXPECT_EQ(history().size(), before + 1);
    pointerTo(5);
    ASSERT_EQ(run(c, "advance-scale"), "");
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(history().size(), before + 2);
    // A drag that writes nothing makes no step.
    ASSERT_EQ(run(c, "start-scale"), "");
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(history().size(), before + 2);
}

TEST_F(ControlsController, TheUpdateTimerWritesWhatTheStepsComputed) {
    CUIParamController* c = controller({{"update-fps", "20"}});
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->updateTimer, nullptr);
    auto* timer = dynamic_cast<ManualTimer*>(c->updateTimer);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->getAttrInt(CString("fps")), 20);
    ASSERT_EQ(errorText(c->setAttribute(CString("update-fps"), CString("25"), true)), "");
    EXPECT_EQ(c->updateTimer, timer);
    EXPECT_EQ(timer->getAttrInt(CString("fps")), 25);
    const size_t before = history().size();
    qor::CAttrMap range = event({{"element", "1"}, {"element-count", "2"}});
    ASSERT_EQ(run(c, "start-scale", &range), "");
    pointerTo(-10);
    ASSERT_EQ(run(c, "advance-scale"), "");
    EXPECT_TRUE(take({"change-param"}).empty());
    EXPECT_EQ(c->pendingValues.count(), 2);
    ASSERT_EQ(errorText(timer->tick()), "");
    EXPECT_EQ(take({"change-param"}).size(), 2u);
    EXPECT_TRUE(c->pendingValues.isEmpty());
    pointerTo(-20);
    ASSERT_EQ(run(c, "advance-scale"), "");
    // The finish writes what is pending.
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(take({"change-param"}).size(), 2u);
    EXPECT_EQ(history().size(), before + 1);
    const double k = 1.0 + 20 * rate();
    EXPECT_NEAR(values()[1], (0.2 - 0.4) * k + 0.4, 1e-6);
    EXPECT_NEAR(values()[0], 0.1, 1e-9);
    // Below 1 the timer goes.
    ASSERT_EQ(errorText(c->setAttribute(CString("update-fps"), CString("0"), true)), "");
    EXPECT_EQ(c->updateTimer, nullptr);
    qor::sys::pumpMessages();
    EXPECT_EQ(c->findChild(CString("update-timer")), nullptr);
}

TEST_F(ControlsController, TwoComponentsChangeTheSecond) {
    define("modMain.pair", {{"name", "audio.modMain.pair"},
                            {"visual-name", "Pair"},
                            {"element-size", "2"},
                            {"min-values", "0 0"},
                            {"max-values", "100 100"},
                            {"def-values", "10 20,30 40"},
                            {"converter", "real"},
                            {"converter2", "real"},
                            {"is-single-group", "false"}});
    ASSERT_NE(defined("plugin.modMain.pair"), nullptr);
    bridge("pair-bridge", "plugin.modMain.pair");
    CUIParam* pair = uiParam(o, "pair-ui", {{"bridge", "ui.pair-bridge"}});
    ASSERT_NE(pair, nullptr);
    qor::sys::pumpMessages();
    ASSERT_EQ(pair->getComponentCount(), 2);
    CUIParamController* c = controller({{"ui-param", "ui.o.pair-ui"}, {"is-axis-zero", "true"}}, "pair-ctl");
    ASSERT_NE(c, nullptr);
    qor::CAttrMap invert = event({{"scale", "-1"}});
    ASSERT_EQ(run(c, "scale", &invert), "");
    EXPECT_TRUE(c->useSecondComponent);
    qor::sys::pumpMessages();
    EXPECT_NEAR(pair->getNormalisedValue(0, -1).v[0], 0.1, 1e-9);
    EXPECT_NEAR(pair->getNormalisedValue(0, -1).v[1], 0.8, 1e-9);
    EXPECT_NEAR(pair->getNormalisedValue(1, -1).v[1], 0.6, 1e-9);
}

TEST_F(ControlsController, DestroyingTheControllerMidDragGivesThePointerBack) {
    CUIParamController* c = controller();
    ASSERT_NE(c, nullptr);
    const size_t before = history().size();
    pointerTo(0);
    ASSERT_EQ(run(c, "start-scale"), "");
    pointerTo(-10);
    ASSERT_EQ(run(c, "advance-scale"), "");
    EXPECT_FALSE(shared->hidInfo.isPointerShown);
    qor::CObject::destroyObject(c);
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
    EXPECT_EQ(pointer.calls.back(), "show");
    // The drag's change is closed: one undo step, and the parameter takes new steps after it.
    EXPECT_EQ(history().size(), before + 1);
    CUIParamController* next = controller({}, "next");
    ASSERT_NE(next, nullptr);
    qor::CAttrMap invert = event({{"scale", "-1"}});
    ASSERT_EQ(run(next, "scale", &invert), "");
    EXPECT_EQ(history().size(), before + 2);
}

#include "UI/Controls/CControlSurfaceBase.h"

namespace {

// A curve editor's model with one layer whose y parameter is the controller's: the selection decides.
class SelectingSurface : public qor::CControlSurfaceBase {};

const qor::CCreatorEntry* surfaceCreators() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:surface", SelectingSurface), QOR_CREATOR_END};
    return table;
}

} // namespace

TEST_F(ControlsController, AScaleDragChangesOnlyTheSelectedPoints) {
    ASSERT_EQ(qor::buildClassRegistry(surfaceCreators()), nullptr);
    auto* surface = make<SelectingSurface>(win, "test:surface", "surface", {{"timer-tag", "test:timer"}});
    ASSERT_NE(surface, nullptr);
    surface->layers.appendNew()->uiParamY = p;
    CUIParamController* c = controller({{"control-surface", "ui.win.surface"}, {"is-axis-zero", "true"}});
    ASSERT_NE(c, nullptr);
    // No point selected: every band.
    ASSERT_EQ(run(c, "start-scale"), "");
    pointerTo(-1.0 / rate());
    ASSERT_EQ(run(c, "advance-scale"), "");
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(values(), (std::vector<double>{0.0, 0.0, 0.1, 0.3, 0.5, 0.7, 0.9}));
    // Bands 3 and 5 selected: only they change.
    surface->selection.append({0, 3});
    surface->selection.append({0, 5});
    const size_t before = history().size();
    pointerTo(0);
    ASSERT_EQ(run(c, "start-scale"), "");
    pointerTo(1.0 / rate());
    ASSERT_EQ(run(c, "advance-scale"), "");
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(values(), (std::vector<double>{0.0, 0.0, 0.1, 0.5, 0.5, 0.5, 0.9}));
    EXPECT_EQ(history().size(), before + 1);
    // A selection that holds none of the elements: nothing written, no step.
    surface->selection.setCount(0);
    surface->selection.append({1, 3});
    pointerTo(0);
    ASSERT_EQ(run(c, "start-scale"), "");
    pointerTo(-1.0 / rate());
    ASSERT_EQ(run(c, "advance-scale"), "");
    ASSERT_EQ(run(c, "finish-scale"), "");
    EXPECT_EQ(history().size(), before + 1);
    // "scale" ignores the selection.
    qor::CAttrMap invert = event({{"scale", "-1"}});
    ASSERT_EQ(run(c, "scale", &invert), "");
    EXPECT_EQ(values(), (std::vector<double>{1.0, 1.0, 0.9, 0.5, 0.5, 0.5, 0.1}));
    surface->layers.clearOwned();
    surface->selection.setCount(0);
}

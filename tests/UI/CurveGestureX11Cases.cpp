// The curve editor in a real window (cases named X11; Xvfb), driven with XTest: a point drag hides the
// pointer and puts it back onto the point at the release, a double click adds a point, and a right
// click on a point opens the filter-type popup whose answer applies the type.
#include "Platform/X11/X11Window.h"
#include "CurveGestureSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSystem.h"

using namespace gesturetest;

namespace {

constexpr int kLeft = 120, kTop = 90, kWidth = 300, kHeight = 200;

class CurveX11 : public GestureTree {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(errorText(qor::CTimerClass::library().init(qor::windowClassPrefix())), "");
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        display = qor::sys::x11::openOwnDisplay();
        if (!display) GTEST_SKIP() << "no display connection";
        GestureTree::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({qor::timerCreatorTable()})), "");
        qor::setWindowSystem(nullptr); // the platform's X11 services
        qor::setPointerService(nullptr);
    }
    void TearDown() override {
        if (!display) return;
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XTestFakeButtonEvent(display, 3, False, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Control_L), False, CurrentTime);
        XSync(display, False);
        // The native window goes before its renderer object does.
        if (renderer) renderer->destroyWindow(true);
        settle();
        GestureTree::TearDown();
        XCloseDisplay(display);
    }
    // The real surface in a window of its own (asked for at kLeft, kTop), with an editable band
    // layer whose three points are on screen.
    void openWindow(const Attrs& attrs = {}) {
        shared = make<qor::CWindowSharedData>(ui, "ui:window-shared-data", "window-shared-data", {});
        settings = make<qor::CGlobalSettings>(ui, "ui:global-settings", "global-settings", {});
        prepareEditor();
        Attrs all{{"is-root-view", "true"},
                  {"timer-tag", "test:timer"},
                  {"interface-client", "ui.interface-client"},
                  {"color-swatch", "ui.color-swatch"},
                  {"window", "ui.surface.window-renderer"},
                  {"width", std::to_string(kWidth)},
                  {"height", std::to_string(kHeight)}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        surface = make<CControlSurface>(ui, "ui:control-surface", "surface", all);
        ASSERT_NE(surface, nullptr);
        for (const char* p : {"count", "x", "y", "bw", "dyn", "mode", "prev", "sel", "xy", "ff"})
            bridge((std::string(p) + "-bridge").c_str(), std::string("plugin.modMain.") + p);
        types = make<qor::CValueList>(ui, "ui:value-list-manual", "types", {});
        types->fixedItemCount = 2;
        for (const char* item : {"Off;a", "Remove;b", "Flat;0", "Bell;1", "Low shelf;2", "High shelf;3", "Notch;4"})
            types->items.append(CString(item));
        l = bands({{"is-editable", "true"}, {"filter-mode-value-list", "ui.types"}});
        load(surface, surfaceNode().child(objtest::Entry("ui:window-renderer", "window-renderer")
                                              .attr("is-main-window", "true")
                                              .attr("x", std::to_string(kLeft))
                                              .attr("y", std::to_string(kTop))
                                              .child(objtest::Entry("core:timer", "render-timer").attr("fps", "30"))));
        renderer = dynamic_cast<qor::CWindowRenderer*>(surface->findObject(CString("ui.surface.window-renderer")));
        ASSERT_NE(renderer, nullptr);
        ASSERT_EQ(errorText(renderer->createWindow(kWidth, kHeight)), "");
        renderer->isWindowCreated = true; // as updateWindow records it: the teardown destroys it
        settle();
        ASSERT_EQ(errorText(renderer->updateWindowOrigin()), "");
        originX = int(renderer->actualX);
        originY = int(renderer->actualY);
        surface->area->totalRect = surface->area->clipRect = {0, 0, kWidth, kHeight};
        ASSERT_EQ(errorText(surface->handleViewAreaUpdate(surface->area->totalRect, surface->area->clipRect)), "");
        surface->graphRect = {0, 0, kWidth, kHeight};
        // Points at x 0.2, 0.5, 0.8 (the logarithmic 20 Hz .. 20 kHz), y 0.5.
        setPlain("x", {20.0 * std::pow(1000.0, 0.2), 20.0 * std::pow(1000.0, 0.5), 20.0 * std::pow(1000.0, 0.8)});
        surface->screenPoints.clearOwned();
        for (int32_t i = 0; i < 3; ++i) {
            const double x = layer(l).points[i].x * kWidth, y = (1.0 - layer(l).points[i].y) * kHeight;
            qor::CControlSurfaceScreenPoint* e = surface->screenPoints.appendNew();
            e->layer = l;
            e->point = i;
            e->x = x;
            e->y = y;
            e->hitRect = {x - 6, y - 6, 12, 12};
        }
        forgetSteps();
    }
    bool pump(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            XSync(display, False);
            qor::sys::waitAndPump(10);
        }
        return done();
    }
    // What the display has sent is delivered.
    void settle() {
        for (int i = 0; i < 15; ++i) {
            XSync(display, False);
            qor::sys::waitAndPump(10);
        }
    }
    void moveTo(double x, double y) {
        XTestFakeMotionEvent(display, -1, originX + int(x), originY + int(y), CurrentTime);
        settle();
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(display, b, down ? True : False, CurrentTime);
        settle();
    }
    void ctrl(bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Control_L), down ? True : False, CurrentTime);
        XSync(display, False);
    }
    // The pointer in surface pixels.
    std::pair<int, int> pointerAt() {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx - originX, ry - originY};
    }
    qor::CControlSurfacePoint& point(int32_t i) { return layer(l).getPoint(i); }

    Display* display = nullptr;
    int originX = 0, originY = 0; // the window's place on the screen
    qor::CWindowRenderer* renderer = nullptr;
    qor::CValueList* types = nullptr;
    int32_t l = -1;
};

TEST_F(CurveX11, X11APointDragHidesThePointerAndReturnsItToThePoint) {
    openWindow();
    const double px = point(1).x * kWidth, py = (1.0 - point(1).y) * kHeight;
    moveTo(px, py);
    ctrl(true); // the point keeps its x
    button(1, true);
    ASSERT_TRUE(pump([&] { return surface->isPointGesture; }));
    for (int step = 1; step <= 4; ++step)
        moveTo(px + 10 * step, py - 10 * step);
    ASSERT_TRUE(pump([&] { return std::fabs(point(1).y - (0.5 + 40.0 / kHeight)) < 1e-6; })) << point(1).y;
    EXPECT_NEAR(point(1).x, 0.5, 1e-6);
    EXPECT_FALSE(shared->hidInfo.isPointerShown);
    button(1, false);
    ctrl(false);
    ASSERT_TRUE(pump([&] { return !surface->isPointGesture; }));
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
    // The pointer stands on the point again, not where the hand left it.
    const auto [x, y] = pointerAt();
    EXPECT_NEAR(x, px, 1.0);
    EXPECT_NEAR(y, py - 40, 1.0);
    EXPECT_EQ(newSteps(), (std::vector<std::string>{"Control point position change"}));
}

TEST_F(CurveX11, X11ADoubleClickAddsAPoint) {
    openWindow({{"is-dblclick-add-point", "true"}});
    moveTo(100, 180);
    for (int i = 0; i < 2; ++i) {
        button(1, true);
        button(1, false);
    }
    ASSERT_TRUE(pump([&] { return layer(l).pointCount == 4; })) << layer(l).pointCount;
    EXPECT_EQ(newSteps(), (std::vector<std::string>{"Control point add"}));
}

TEST_F(CurveX11, X11TheFilterPopupApplies) {
    openWindow();
    const double px = point(2).x * kWidth, py = (1.0 - point(2).y) * kHeight;
    moveTo(px, py);
    button(3, true);
    button(3, false);
    // The right click selected the point and asked for the popup list of its filter types.
    ASSERT_TRUE(pump([&] { return surface->isFilterPopupOpening; }));
    EXPECT_EQ(pairs(surface->selection), (std::vector<std::pair<int, int>>{{l, 2}}));
    // The list's answer: item 4 is filter type 2.
    qor::CAttrMap answer;
    answer.findOrInsertText("index").setInt(4);
    ASSERT_EQ(errorText(surface->runEvent(CString("popup-result"), &answer)), "");
    EXPECT_EQ(layer(l).uiParamFilterMode->getValue(2, -1).v[0], 2.0);
    EXPECT_EQ(newSteps(), (std::vector<std::string>{"Filter type change"}));
}

} // namespace

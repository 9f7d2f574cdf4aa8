// The read-out on the real UI parameter controller: a drag over the read-out moves its element through
// the parameter, bridge and client as one undo step, hides the pointer and puts it back where the drag
// began; the wheel steps it. Headless on the recording pointer service, and (cases named X11) under a
// display with XTest motion and the X11 pointer service.
#include "Platform/X11/X11Window.h"
#include "ControlsSelectorSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

#include "Platform/X11/X11Pointer.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CUIParamController.h"

using namespace seltest;
using qor::CReadOut;
using qor::CUIParamController;

namespace {

// Fixture with one read-out on element 2 of the seven-element "gain" parameter, reached through
// "gain-bridge". Its controller is made from a template declared in the setup, and the cases read
// that controller straight from the read-out.
class ControlsReadOut : public SelectorTree {
protected:
    void SetUp() override {
        SelectorTree::SetUp();
        // The class registry is built from the read-out's creator table before anything is made,
        // and the setup stops unless the call returns null.
        ASSERT_EQ(qor::buildClassRegistry(CReadOut::creatorTable()), nullptr);
        param("gain", "Gain", "10,20,30,40,50,60,70");
        openEditor();
        bridge("gain-bridge", "plugin.modMain.gain");
        // The description's controller template gives the sensitivity.
        declareTemplates(ui, {objtest::templateEntry("test:readout-controller", "ui:ui-param-controller",
                                                     objtest::Entry().attr("sensitivity", "0.02"))});
        ASSERT_NE(textView("fonts-maker"), nullptr);
        // The controller tag names the template declared just above, so the controller's
        // sensitivity is 0.02; the first case checks this and rate() relies on it.
        readOut = make<CReadOut>(win, "ui:readout", "readout",
                                 {{"font-name", "ui.fonts"},
                                  {"ui-param-tag", "ui:ui-param"},
                                  {"default-value", "--"},
                                  {"bridge", "ui.gain-bridge"},
                                  {"element", "2"},
                                  {"needs-ui-param-controller", "true"},
                                  {"ui-param-controller-tag", "test:readout-controller"}});
        ASSERT_NE(readOut, nullptr);
        // dynamic_cast gives null for a controller of any other kind, and that null stops the
        // setup.
        controller = dynamic_cast<CUIParamController*>(readOut->controller);
        ASSERT_NE(controller, nullptr);
        // Messages are pumped and the recorded output is taken here, so work done during the setup
        // is not counted by the cases.
        qor::sys::pumpMessages();
        take();
    }
    // Pumps messages first so queued changes have reached the parameter, then reads the first
    // component of element e's normalised value.
    double value(int32_t e) {
        qor::sys::pumpMessages();
        return readOut->uiParam->getNormalisedValue(e, -1).v[0];
    }
    // The read-out cases always pass (3, 4), because the drag distance comes from shared->hidInfo
    // and not from these coordinates.
    qor::CAttrMap at(double x, double y) {
        qor::CAttrMap map;
        map.findOrInsertText("x").setReal(x);
        map.findOrInsertText("y").setReal(y);
        return map;
    }
    // Normalised change per pixel of drag: the settings' drag factor times the template's
    // sensitivity of 0.02. A 30-pixel drag therefore ends at 0.3 + 30 * rate().
    double rate() const { return settings->dragFactor * 0.02; }

    CReadOut* readOut = nullptr;
    CUIParamController* controller = nullptr;
};

} // namespace

TEST_F(ControlsReadOut, ADragMovesTheElementAsOneUndoStep) {
    EXPECT_EQ(controller->sensitivity, 0.02);
    EXPECT_EQ(controller->getAttrString(CString("ui-param")), readOut->uiParam->fullName);
    const size_t before = history().size();
    // The committed position at the press is where the release warps the pointer back to, hence
    // "warp 300 200" below.
    shared->hidInfo.previousX = 300;
    shared->hidInfo.previousY = 200;
    qor::CAttrMap press = at(3, 4);
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-press"), &press)), "");
    EXPECT_TRUE(controller->isDragActive);
    EXPECT_EQ(controller->dragMode, 1);
    // Two moves, from 200 to 190 to 170: 30 pixels up in all, which raises element 2 by 30 *
    // rate().
    for (double y : {190.0, 170.0}) {
        shared->hidInfo.previousY = y;
        qor::CAttrMap move = at(3, 4);
        ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-move"), &move)), "");
    }
    EXPECT_FALSE(shared->hidInfo.isPointerShown);
    qor::CAttrMap release = at(3, 4);
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-release"), &release)), "");
    // Element 2 starts at 0.3 and element 1 at 0.2. Element 1 staying put shows that only the
    // read-out's own element moves.
    EXPECT_NEAR(value(2), 0.3 + 30 * rate(), 1e-9);
    EXPECT_NEAR(value(1), 0.2, 1e-9);
    // The press, both moves and the release together add a single history entry.
    EXPECT_EQ(history().size(), before + 1);
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
    EXPECT_EQ(pointer.calls, (std::vector<std::string>{"hide", "warp 300 200", "show"}));
    // The title shows the new value.
    CString text;
    readOut->uiParam->getValueText(2, text, 0, -1, 0);
    EXPECT_EQ(readOut->getAttrString(CString("title")).toUtf8(), text.toUtf8());
    // Wheel steps merge into one step.
    qor::CAttrMap wheel = at(3, 4);
    // Each notch of delta 1 adds one wheelFactor, so two notches add 2 * wheelFactor but only one
    // more history entry.
    wheel.findOrInsertText("delta").setReal(1);
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-wheel"), &wheel)), "");
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-wheel"), &wheel)), "");
    EXPECT_NEAR(value(2), 0.3 + 30 * rate() + 2 * settings->wheelFactor, 1e-9);
    EXPECT_EQ(history().size(), before + 2);
    // A press whose release was lost: the next press closes the first drag as its own step.
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-press"), &press)), "");
    shared->hidInfo.previousY = 190;
    qor::CAttrMap move = at(3, 4);
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-move"), &move)), "");
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-press"), &press)), "");
    EXPECT_EQ(history().size(), before + 3);
    // The cancel ends the drag left open by the second press.
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-cancel"))), "");
    EXPECT_FALSE(controller->isDragActive);
}

namespace {

// The X11 pointer service, hiding over a window of the case's own (the views here have no native
// window); every call recorded.
class X11Pointer : public qor::sys::CPointerService {
public:
    // Records "warp" without coordinates, because the real position lands on the display, and
    // forwards each call to the X11 service.
    explicit X11Pointer(uint64_t w) : window(w) {}
    void warpPointer(int32_t x, int32_t y) override {
        calls.push_back("warp");
        qor::sys::x11::pointerService().warpPointer(x, y);
    }
    // The window argument is dropped in favour of the case's own window.
    void showPointer(uint64_t, bool show) override {
        calls.push_back(show ? "show" : "hide");
        qor::sys::x11::pointerService().showPointer(window, show);
    }
    // Forwarded but not recorded, so calls holds only hide, warp and show.
    bool windowOrigin(uint64_t w, double& x, double& y) override {
        return qor::sys::x11::pointerService().windowOrigin(w, x, y);
    }
    uint64_t window;
    std::vector<std::string> calls;
};

// XSync first makes the server process the XTest events sent before, so the query sees the faked
// position. x and y are root-relative, and the result is XQueryPointer's, which is false when the
// pointer is on another screen.
bool pointerAt(Display* d, int& x, int& y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XSync(d, False);
    return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
}

} // namespace

TEST_F(ControlsReadOut, X11ReadOutDragHidesAndReturnsThePointer) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    Display* d = qor::sys::x11::openOwnDisplay();
    if (!d) GTEST_SKIP() << "no display connection";
    XSetWindowAttributes a{};
    // override_redirect keeps the window manager from moving the window. It therefore sits at
    // (100, 50), 300 by 200, and contains both points the case moves to.
    a.override_redirect = True;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), 100, 50, 300, 200, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &a);
    XMapWindow(d, w);
    XSync(d, False);
    X11Pointer service(w);
    // Replaces the fixture's recording pointer service until the end of the case.
    qor::setPointerService(&service);
    // Copies the server's pointer position into both the current and the previous position in
    // hidInfo, which is where the controller reads it.
    auto capture = [&] {
        int x = 0, y = 0;
        ASSERT_TRUE(pointerAt(d, x, y));
        shared->hidInfo.x = shared->hidInfo.previousX = x;
        shared->hidInfo.y = shared->hidInfo.previousY = y;
    };
    const size_t before = history().size();
    // The press position, which the release is expected to restore.
    XTestFakeMotionEvent(d, -1, 150, 120, CurrentTime);
    capture();
    qor::CAttrMap press = at(3, 4);
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-press"), &press)), "");
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    // 20 pixels up, so element 2 should end at 0.3 + 20 * rate().
    XTestFakeMotionEvent(d, -1, 150, 100, CurrentTime);
    capture();
    qor::CAttrMap move = at(3, 4);
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-move"), &move)), "");
    EXPECT_FALSE(shared->hidInfo.isPointerShown);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    qor::CAttrMap release = at(3, 4);
    ASSERT_EQ(errorText(readOut->runEvent(CString("mouse-release"), &release)), "");
    int x = 0, y = 0;
    ASSERT_TRUE(pointerAt(d, x, y));
    // The warp carried the pointer back to where the drag began.
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 120);
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
    EXPECT_EQ(service.calls, (std::vector<std::string>{"hide", "warp", "show"}));
    EXPECT_NEAR(value(2), 0.3 + 20 * rate(), 1e-9);
    EXPECT_EQ(history().size(), before + 1);
    // Puts the recording service back before the window that the pointer hides over is destroyed.
    qor::setPointerService(&pointer);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

// The X11 pointer service on a display (cases named X11: label x11; they skip without a DISPLAY):
// warping checked with XQueryPointer, the blank cursor, a child window's origin, and an XTest drag that
// wraps at the view's edge and restores the pointer on release.
#include "Platform/X11/X11Window.h"
#include "ViewsSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

#include "Platform/X11/X11Pointer.h"
#include "UI/CDragInfo.h"

using namespace qor;
using namespace viewstest;

namespace {

struct Display_ {
    Display_() : d(qor::sys::x11::openOwnDisplay()) {}
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
    Display* d;
};

bool pointerAt(Display* d, int& x, int& y) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XSync(d, False);
    return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
}

int errors = 0;
int countErrors(Display*, XErrorEvent*) {
    ++errors;
    return 0;
}

#define NEED_DISPLAY()                                                                                            \
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";                                                   \
    Display_ display;                                                                                             \
    if (!display.d) GTEST_SKIP() << "no display connection"

TEST(ViewsX11, X11PointerServiceWarps) {
    NEED_DISPLAY();
    sys::CPointerService& service = sys::x11::pointerService();
    for (auto [x, y] : std::vector<std::pair<int, int>>{{200, 150}, {3, 7}}) {
        service.warpPointer(x, y);
        int px = -1, py = -1;
        ASSERT_TRUE(pointerAt(display.d, px, py));
        EXPECT_EQ(px, x);
        EXPECT_EQ(py, y);
    }
}

TEST(ViewsX11, X11CursorHidesAndShowsAndChildOrigin) {
    NEED_DISPLAY();
    Display* d = display.d;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window top = XCreateWindow(d, DefaultRootWindow(d), 100, 50, 300, 200, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect, &a);
    const Window child = XCreateSimpleWindow(d, top, 10, 20, 50, 50, 0, 0, 0);
    XMapWindow(d, child);
    XMapWindow(d, top);
    XSync(d, False);
    sys::CPointerService& service = sys::x11::pointerService();
    double x = 0, y = 0;
    ASSERT_TRUE(service.windowOrigin(child, x, y));
    EXPECT_EQ(x, 110.0);
    EXPECT_EQ(y, 70.0);
    ASSERT_TRUE(service.windowOrigin(top, x, y));
    EXPECT_EQ(x, 100.0);
    EXPECT_FALSE(service.windowOrigin(0x7FFFFFF, x, y));
    EXPECT_FALSE(service.windowOrigin(0, x, y));
    // Hiding and showing over the window: the requests reach the server without an error.
    errors = 0;
    XErrorHandler previous = XSetErrorHandler(&countErrors);
    service.showPointer(top, false);
    service.showPointer(top, true);
    service.showPointer(top, false);
    XSync(d, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(errors, 0);
    service.showPointer(top, true);
    XDestroyWindow(d, top);
    XSync(d, False);
    // A window that is gone: hiding and showing over it end quietly (Xlib's default handler would end
    // the process), and the service still works afterwards.
    service.showPointer(top, false);
    service.showPointer(0x7FFFFFF, true);
    service.warpPointer(12, 34);
    int px = -1, py = -1;
    ASSERT_TRUE(pointerAt(d, px, py));
    EXPECT_EQ(px, 12);
    EXPECT_EQ(py, 34);
}

class ViewsDragX11 : public ViewsTest {};

TEST_F(ViewsDragX11, X11DragWrapsAtTheEdgeAndRestoresOnRelease) {
    NEED_DISPLAY();
    Display* d = display.d;
    setPointerService(nullptr); // the X11 service
    CView* r = root();
    auto* renderer = make<CWindowRenderer>(r, "ui:window-renderer", "window-renderer", {}, false);
    ASSERT_EQ(lastError, "");
    make(renderer, "core:timer", "render-timer", {{"fps", "30"}});
    ASSERT_EQ(errorText(renderer->initChilds()), "");
    ASSERT_EQ(errorText(renderer->setAttrReal(S("actual-x"), 100, false)), "");
    ASSERT_EQ(errorText(renderer->setAttrReal(S("actual-y"), 50, false)), "");
    CView* v = make(r, "ui:view", "v", {});
    place(r, {0, 0, 400, 300});
    place(v, {20, 10, 60, 40}); // on the screen: 120 .. 180 by 60 .. 100
    // The window's mouse-move capture, as the routing of the window does it.
    auto capture = [&] {
        int x = 0, y = 0;
        ASSERT_TRUE(pointerAt(d, x, y));
        shared->hidInfo.x = shared->hidInfo.previousX = x;
        shared->hidInfo.y = shared->hidInfo.previousY = y;
    };
    XTestFakeMotionEvent(d, -1, 150, 80, CurrentTime);
    capture();
    CDragInfo drag;
    ASSERT_EQ(errorText(drag.start(v, nullptr, false, true, true)), "");
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeMotionEvent(d, -1, 170, 80, CurrentTime);
    capture();
    drag.update(false);
    EXPECT_EQ(drag.deltaX, 20.0);
    drag.wrapPointer(false);
    XTestFakeMotionEvent(d, -1, 185, 80, CurrentTime);
    capture();
    drag.update(false);
    EXPECT_EQ(drag.deltaX, 15.0);
    drag.wrapPointer(false); // past the right edge: to the left one
    int x = 0, y = 0;
    ASSERT_TRUE(pointerAt(d, x, y));
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 80);
    EXPECT_EQ(drag.lastX, 120.0);
    capture();
    drag.update(false);
    EXPECT_EQ(drag.deltaX, 0.0); // the jump is no movement
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    drag.stop();
    ASSERT_TRUE(pointerAt(d, x, y));
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 80);
    EXPECT_TRUE(shared->hidInfo.isPointerShown);
}

} // namespace

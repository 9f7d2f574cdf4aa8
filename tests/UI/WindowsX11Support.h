// What the window host's cases under a display share (cases named X11; Xvfb): the fixture with the
// platform's X11 service and a connection of the case's own, and what another client (a window manager,
// a test) does with a top-level window. Only X11 case files include it: it brings Xlib's names along.
#pragma once

// The fixture (gtest) before Xlib: Xlib's macros (None) would break gtest's names.
#include "WindowsFixture.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "Platform/X11/X11Window.h"

namespace wintest {

// The window host's fixture on the platform's X11 service, with a display connection of the case's own
// (null when the case is skipped or the connection failed).
class WindowsX11Test : public WindowsTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the X11 cases need a display";
        WindowsTest::SetUp();
        qor::setWindowSystem(nullptr); // the platform's X11 service
        display = qor::sys::x11::openOwnDisplay(); // tried a few times: a busy server can refuse a connection
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (!display) return;
        WindowsTest::TearDown();
        XCloseDisplay(display);
    }

    Display* display = nullptr;
};

// The viewable window named `title` among the children of `at` (and, `depth` levels down, among theirs:
// a window manager's frames); 0 when there is none.
inline Window findViewableWindow(Display* display, Window at, const std::string& title, int depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) return 0;
    for (unsigned k = 0; k < count && !found; ++k) {
        char* name = nullptr;
        if (XFetchName(display, children[k], &name) && name) {
            XWindowAttributes a{};
            if (std::string(name) == title && XGetWindowAttributes(display, children[k], &a) && a.map_state == IsViewable)
                found = children[k];
            XFree(name);
        }
        if (!found && depth > 1) found = findViewableWindow(display, children[k], title, depth - 1);
    }
    if (children) XFree(children);
    return found;
}

// What a window manager's close does: WM_DELETE_WINDOW to the window, sent and synced.
inline void requestWindowManagerClose(Display* display, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &close);
    XSync(display, False);
}

} // namespace wintest

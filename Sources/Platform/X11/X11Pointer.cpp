#include "Platform/X11/X11Pointer.h"

#include <X11/Xlib.h>

#include "Platform/X11/X11Window.h"

namespace qor::sys {

CPointerService::~CPointerService() = default;

namespace x11 {

namespace {

class CX11PointerService final : public CPointerService {
public:
    ~CX11PointerService() override {
        if (display) {
            if (blank) XFreeCursor(display, blank);
            XCloseDisplay(display);
        }
    }

    void warpPointer(int32_t x, int32_t y) override {
        if (!connect()) return;
        XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
        // A round trip: the pointer has moved when the call returns, for the position the window's next
        // events and queries see.
        XSync(display, False);
    }

    void showPointer(uint64_t nativeWindow, bool show) override {
        if (!connect() || nativeWindow == 0) return;
        const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        // The window may be gone already (closed by its host): the error is taken here, or Xlib's default
        // handler would end the host's process.
        XErrorHandler previous = XSetErrorHandler(&ignoreErrors);
        if (show) {
            XUndefineCursor(display, Window(nativeWindow));
            XChangeActivePointerGrab(display, mask, None, CurrentTime);
        } else {
            if (!blank) makeBlankCursor();
            XDefineCursor(display, Window(nativeWindow), blank);
            XChangeActivePointerGrab(display, mask, blank, CurrentTime);
        }
        XSync(display, False);
        XSetErrorHandler(previous);
    }

    bool windowOrigin(uint64_t nativeWindow, double& x, double& y) override {
        if (!connect() || nativeWindow == 0) return false;
        int rx = 0, ry = 0;
        Window child = 0;
        // A window that no longer exists raises an error the connection's handler has to take.
        XErrorHandler previous = XSetErrorHandler(&ignoreErrors);
        failed = false;
        const Bool ok = XTranslateCoordinates(display, Window(nativeWindow), DefaultRootWindow(display), 0, 0,
                                              &rx, &ry, &child);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (!ok || failed) return false;
        x = rx;
        y = ry;
        return true;
    }

private:
    static int ignoreErrors(Display*, XErrorEvent*) {
        failed = true;
        return 0;
    }

    bool connect() {
        if (!display) display = openOwnDisplay();
        return display != nullptr;
    }

    void makeBlankCursor() {
        static const char bits[8] = {};
        const Window root = DefaultRootWindow(display);
        Pixmap pixmap = XCreateBitmapFromData(display, root, bits, 8, 8);
        XColor black{};
        blank = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
        XFreePixmap(display, pixmap);
    }

    Display* display = nullptr;
    Cursor blank = 0;
    static inline bool failed = false;
};

} // namespace

CPointerService& pointerService() {
    static CX11PointerService service;
    return service;
}

} // namespace x11

} // namespace qor::sys

// Native windows: creation, destruction, showing and hiding, size and position.

#include "Platform/X11/X11Window.h"

#include "Platform/X11/X11WindowInternal.h"

#include <cerrno>

namespace qor::sys::x11 {

// Returns 0 or an errno-style code: EINVAL for a window of another thread or a size outside
// 1..32767, EEXIST when the window already has a native one, kErrorNoDisplay, or kErrorBadParent.
// A top level is made on the root and a child inside options.parent. The window is registered in
// byNative and byWindow before followHost, and it is mapped only when visible and when its host's
// window is not hidden.
int createNativeWindow(WindowHandle window, const NativeWindowOptions& options) {
    if (!isWindow(window) || windowThreadId(window) != currentThreadId()) return EINVAL;
    if (options.width <= 0 || options.height <= 0 || options.width > 32767 || options.height > 32767) return EINVAL;
    Connection* c = threadConnection;
    // A lost connection is ended before the window is looked up and a connection is opened.
    if (c && c->lost) endLostConnection(c);
    if (entryOf(threadConnection, window)) return EEXIST;
    c = openConnection();
    if (!c) return kErrorNoDisplay;
    const bool topLevel = options.parent == 0;
    const Window parent = topLevel ? c->root : static_cast<Window>(options.parent);

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.bit_gravity = NorthWestGravity;
    // Only a top-level popup is override-redirect, so only it is placed and mapped without the
    // window manager.
    attributes.override_redirect = topLevel && options.popup ? True : False;
    long mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                FocusChangeMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    attributes.event_mask = mask;
    Window xid = 0;
    {
        Trap trap(*c); // a host's window id may be stale or wrong
        xid = XCreateWindow(c->display, parent, options.x, options.y, static_cast<unsigned>(options.width),
                            static_cast<unsigned>(options.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixmap | CWBitGravity | CWEventMask | CWOverrideRedirect, &attributes);
        if (trap.end() != 0 || c->lost) {
            // The connection is closed only when it holds no other window, so a failed first
            // window leaves no connection open.
            if (c->byNative.empty()) closeConnection(c);
            return kErrorBadParent;
        }
    }
    NativeEntry e;
    e.window = window;
    e.xid = xid;
    e.isTopLevel = topLevel;
    // A child records the top level above it when its parent is one of ours: the parent's own xid
    // if that is a top level, otherwise the parent's recorded top level. Inside a host's window
    // the field stays 0.
    if (!topLevel) {
        auto p = c->byNative.find(parent);
        if (p != c->byNative.end()) e.topLevel = p->second.isTopLevel ? p->second.xid : p->second.topLevel;
    }
    e.damage = XCreateRegion();
    // Marks the windows that showNativeWindow gives the focus to and that destroyNativeWindow may
    // take it back from.
    e.takesFocusWhenShown = topLevel && options.popup;
    if (topLevel) {
        Atom protocols[] = {c->wmDelete};
        XSetWMProtocols(c->display, xid, protocols, 1);
        setTopLevelProperties(c, xid, options);
    } else if (!options.title.empty()) {
        setLatin1Name(c->display, xid, options.title);
    }
    if (c->im) {
        e.ic = XCreateIC(c->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid,
                         XNFocusWindow, xid, nullptr);
        if (e.ic) {
            long filter = 0;
            // XGetICValues returns NULL on success; any events the input method filters beyond our
            // mask are added to the window's selection.
            if (!XGetICValues(e.ic, XNFilterEvents, &filter, nullptr) && (filter & ~mask)) {
                XSelectInput(c->display, xid, mask | filter);
            }
        }
    }
    c->byNative.emplace(xid, e);
    c->byWindow.emplace(window, xid);
    followHost(c, xid, options);
    // When mayMap is false, the window stays unmapped and marked withdrawn, and collect maps it
    // once the host shows.
    if (options.visible && (!c->hostWatch || c->hostWatch->mayMap(xid))) XMapWindow(c->display, xid);
    XFlush(c->display);
    return 0;
}

void destroyNativeWindow(WindowHandle window) {
    Connection* c = threadConnection;
    if (!c) return;
    auto it = c->byWindow.find(window);
    if (it != c->byWindow.end()) {
        const Window xid = it->second;
        // The server hands the focus of a popup that goes to the root, where no key reaches anyone: the
        // last popup of ours to go gives it back to the window it was taken from.
        bool givesFocusBack = false;
        if (!c->lost && c->focusReturn != 0) {
            auto e = c->byNative.find(xid);
            if (e != c->byNative.end() && e->second.takesFocusWhenShown) {
                const Window focus = focusHolder(c);
                givesFocusBack = (focus == xid || focus == 0) && !hasOtherFocusTaker(c, xid);
            }
        }
        // The focus holder was read while the entry still existed; the focus is given back only
        // after the window has been forgotten.
        forgetEntry(c, xid, true);
        if (givesFocusBack) returnInputFocus();
    }
    // Runs even when the handle had no native window, so a connection left without windows closes.
    if (c->byNative.empty()) closeConnection(c);
}

uint64_t nativeWindowId(WindowHandle window) {
    const NativeEntry* e = entryOf(threadConnection, window);
    return e ? e->xid : 0;
}

WindowHandle windowOfNative(uint64_t nativeId) {
    Connection* c = threadConnection;
    if (!c) return 0;
    auto it = c->byNative.find(static_cast<Window>(nativeId));
    return it == c->byNative.end() ? 0 : it->second.window;
}

bool showNativeWindow(WindowHandle window, bool show) {
    NativeEntry* e = entryOf(threadConnection, window);
    if (!e || threadConnection->lost) return false;
    Connection* c = threadConnection;
    // Reports success without mapping, because mayMap has already marked the window withdrawn.
    if (show && e->isTopLevel && c->hostWatch && !c->hostWatch->mayMap(e->xid)) {
        return true; // its host's window is hidden: it shows with it
    }
    // Telling the watch first clears mapped and withdrawn, so a window hidden on purpose is not
    // mapped again with its host.
    if (!show && c->hostWatch) c->hostWatch->unmapped(e->xid);
    if (show) {
        XMapWindow(c->display, e->xid);
        if (e->takesFocusWhenShown) {
            // No window manager maps an override-redirect window: once the server has mapped it, it is
            // viewable and can take the focus.
            Trap trap(*c);
            // Errors of the sync and of the focus change go to the trap, for example when the
            // window is already gone.
            XSync(c->display, False);
            noteFocusHolder(c, e->xid);
            XSetInputFocus(c->display, e->xid, RevertToParent, CurrentTime);
        }
    } else {
        XUnmapWindow(c->display, e->xid);
    }
    XFlush(c->display);
    return true;
}

bool setNativeWindowBounds(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) {
    NativeEntry* e = entryOf(threadConnection, window);
    if (!e || threadConnection->lost || width <= 0 || height <= 0) return false;
    XMoveResizeWindow(threadConnection->display, e->xid, x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XFlush(threadConnection->display);
    // Every cached rectangle is dropped, not only this window's, because a child's screen position
    // follows its parent.
    threadConnection->rects.clear();
    return true;
}

bool setNativeWindowSize(WindowHandle window, int32_t width, int32_t height) {
    NativeEntry* e = entryOf(threadConnection, window);
    if (!e || threadConnection->lost || width <= 0 || height <= 0) return false;
    XResizeWindow(threadConnection->display, e->xid, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(threadConnection->display);
    threadConnection->rects.clear();
    return true;
}

// Answers from rects when it can. Otherwise it reads the size with XGetGeometry and the origin on
// the root with XTranslateCoordinates, then caches the result under the id; a 200x100 window with
// its corner at (50,30) gives {50,30,200,100}. Only this thread's own moves and resizes clear the
// cache.
bool nativeWindowRect(uint64_t nativeId, ScreenRect& rect) {
    Connection* c = threadConnection;
    if (!c || c->lost || nativeId == 0) return false;
    const Window xid = static_cast<Window>(nativeId);
    auto cached = c->rects.find(xid);
    if (cached != c->rects.end()) {
        rect = cached->second;
        return true;
    }
    Window root = 0, child = 0;
    int gx = 0, gy = 0, rx = 0, ry = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    Trap trap(*c); // another program's window may be gone
    const Status geometry = XGetGeometry(c->display, xid, &root, &gx, &gy, &w, &h, &border, &depth);
    const Bool translated = geometry && XTranslateCoordinates(c->display, xid, c->root, 0, 0, &rx, &ry, &child);
    if (trap.end() != 0 || !geometry || !translated) return false;
    rect = ScreenRect{rx, ry, int32_t(w), int32_t(h)};
    c->rects[xid] = rect;
    return true;
}

// Unlike nativeWindowRect, nothing is cached here: the server is asked for the origin on each
// call.
bool nativeWindowOrigin(WindowHandle window, int32_t& x, int32_t& y) {
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost) return false;
    Window child = 0;
    int rx = 0, ry = 0;
    Trap trap(*c);
    const Bool ok = XTranslateCoordinates(c->display, e->xid, c->root, 0, 0, &rx, &ry, &child);
    if (trap.end() != 0 || !ok) return false;
    x = rx;
    y = ry;
    return true;
}

} // namespace qor::sys::x11

// What the window manager reads of our top-level windows, the input focus and its return, the hosts'
// windows ours follow, the monitors and work area, and the stacking order.

#include "Platform/X11/X11WindowInternal.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace qor::sys::x11 {

namespace {

// The window's ancestors from itself up to the root (the root last); empty when the window does not
// exist.
std::vector<Window> ancestorChain(Connection* c, Window xid) {
    // Walks up with XQueryTree one level at a time. The depth cap of 64 ends the walk on a chain
    // that never reaches the root, and that case gives the empty result at the end.
    std::vector<Window> chain;
    Window w = xid;
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
        chain.push_back(w);
        // The root ends the chain, so a window directly below the root gives {xid, root}.
        if (w == c->root) return chain;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // Each query has its own trap, because any window on the way may be destroyed between
        // queries. Such a BadWindow then ends the walk instead of reaching the process-ending
        // default handler.
        Trap trap(*c);
        const Status ok = XQueryTree(c->display, w, &root, &parent, &children, &count);
        if (children) XFree(children);
        // A trapped error or a failed query means the window is gone, so the whole chain is
        // dropped rather than returned half-built.
        if (trap.end() != 0 || !ok) return {};
        w = parent;
    }
    return {};
}

// The client's top-level window that holds a window of another program (a host's): the nearest of the
// window and its ancestors that carries WM_STATE, which a window manager puts on the client windows it
// manages (its frames hold them). Without one (no window manager, or the window is not managed yet) the
// top-level window below the root. 0 when unknown.
Window clientWindowOf(Connection* c, Window xid) {
    const std::vector<Window> chain = ancestorChain(c, xid);
    // Fewer than two entries means an unknown window or the root itself, and neither has a client
    // window.
    if (chain.size() < 2) return 0;
    const Atom wmState = XInternAtom(c->display, "WM_STATE", False);
    // The root (the last entry) is left out, so only the window and its ancestors below the root
    // are checked.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Trap trap(*c); // the window may go meanwhile
        // A length of 0 reads no data, only the type; type None means the window has no WM_STATE.
        const int status = XGetWindowProperty(c->display, chain[i], wmState, 0, 0, False, AnyPropertyType, &type,
                                              &format, &count, &after, &data);
        if (data) XFree(data);
        if (trap.end() == 0 && status == Success && type != None) return chain[i];
    }
    // The entry just above the root is the top-level window: for {xid, frame, root} that is the
    // frame.
    return chain[chain.size() - 2];
}

Atom atom(Connection* c, const char* name) {
    return XInternAtom(c->display, name, False);
}

ScreenRect intersection(const ScreenRect& a, const ScreenRect& b) {
    const int32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that do not overlap give an empty rect. For example, {0,0,100,100} and
    // {50,50,100,100} give {50,50,50,50}.
    if (right <= left || bottom <= top) return ScreenRect{};
    return ScreenRect{left, top, right - left, bottom - top};
}

// The window manager's work area of the current desktop; false when none is set.
bool readWorkArea(Display* d, Window root, ScreenRect& area) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long desktop = 0;
    // Xlib hands format-32 data back as an array of long, hence the long reads. A missing or
    // malformed property leaves desktop 0.
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_CURRENT_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1) desktop = reinterpret_cast<long*>(data)[0];
        XFree(data);
        data = nullptr;
    }
    bool found = false;
    // _NET_WORKAREA holds four values (x, y, width, height) for each desktop. Up to 1024 longs are
    // read, which covers 256 desktops.
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), 0, 1024, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        const long* v = reinterpret_cast<long*>(data);
        if (format == 32 && count >= 4) {
            // A desktop index the property does not cover falls back to the first desktop. For
            // example, with count 8 (two desktops) and desktop 2, 2*4+4 = 12 > 8, so desktop
            // becomes 0.
            if (desktop < 0 || static_cast<unsigned long>(desktop) * 4 + 4 > count) desktop = 0;
            const long* r = v + desktop * 4;
            // An area with no width or height counts as no work area.
            if (r[2] > 0 && r[3] > 0) {
                area = ScreenRect{int32_t(r[0]), int32_t(r[1]), int32_t(r[2]), int32_t(r[3])};
                found = true;
            }
        }
        XFree(data);
    }
    return found;
}

} // namespace

Window focusHolder(Connection* c) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->display, &focus, &revert);
    // None is already 0, so all three cases come out as 0.
    return focus == PointerRoot || focus == c->root ? 0 : focus;
}

void noteFocusHolder(Connection* c, Window target) {
    const Window focus = focusHolder(c);
    // Only a holder outside our windows is remembered. When focus moves between our own windows,
    // the host window saved earlier is kept as focusReturn.
    if (focus != 0 && c->byNative.find(focus) == c->byNative.end()) c->focusReturn = focus;
    c->focusSetTo = target;
}

bool hasOtherFocusTaker(Connection* c, Window except) {
    // Any entry other than `except` that is marked as a focus taker answers true.
    for (const auto& [xid, e] : c->byNative)
        if (xid != except && e.takesFocusWhenShown) return true;
    return false;
}

void setLatin1Name(Display* display, Window xid, const std::string& utf8Title) {
    std::string latin1;
    size_t i = 0;
    while (i < utf8Title.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8Title[i]);
        // The lead byte gives the sequence length. A stray continuation byte or a lead of 0xF8 and
        // above counts as a single byte.
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        // A sequence cut off by the end of the string counts as a single byte, so the read never
        // runs past the end.
        if (i + len > utf8Title.size()) len = 1;
        // The shift keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, so 'é' is stored as the
        // byte 0xE9.
        uint32_t cp = len == 1 ? b : b & (0x7Fu >> len);
        // A lone byte of 0x80 or above (bad lead, continuation or truncation) becomes '?'.
        bool ok = len > 1 || b < 0x80;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cont = static_cast<unsigned char>(utf8Title[i + k]);
            ok = ok && (cont & 0xC0) == 0x80;
            cp = (cp << 6) | (cont & 0x3F);
        }
        // On a bad continuation byte only the lead byte is consumed, so the following bytes are
        // decoded again as their own sequences.
        if (!ok) len = 1;
        // A valid character beyond U+00FF, such as E2 82 AC (U+20AC), becomes '?'.
        latin1.push_back(ok && cp < 0x100 ? static_cast<char>(cp) : '?');
        i += len;
    }
    XStoreName(display, xid, latin1.c_str());
}

void setClassHint(Display* display, Window xid) {
    // XClassHint takes non-const char*, so the names are copied into strings that outlive the
    // call.
    std::string name(kWindowResName), windowClass(kWindowResClass);
    XClassHint hint{name.data(), windowClass.data()};
    XSetClassHint(display, xid, &hint);
}

void setTopLevelProperties(Connection* c, Window xid, const NativeWindowOptions& o) {
    Display* d = c->display;
    setClassHint(d, xid);
    // An empty title sets neither WM_NAME nor _NET_WM_NAME.
    if (!o.title.empty()) {
        setLatin1Name(d, xid, o.title);
        // The title goes as raw UTF-8 bytes in format 8, with its length counted in bytes.
        XChangeProperty(d, xid, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.title.data()), int(o.title.size()));
    }
    if (o.owner != 0) {
        auto own = c->byNative.find(static_cast<Window>(o.owner));
        Window top = 0;
        if (own != c->byNative.end()) {
            // An owner of ours resolves to its own top-level window, so a child window as owner
            // makes the dialog transient for the window that holds it.
            top = own->second.isTopLevel ? own->second.xid : own->second.topLevel;
        }
        // An owner that is not ours (a host's window), or one of ours inside a foreign parent, is
        // resolved through the X tree and WM_STATE instead.
        if (top == 0) top = clientWindowOf(c, static_cast<Window>(o.owner));
        // When no top-level window can be found, no WM_TRANSIENT_FOR is set.
        if (top != 0) XSetTransientForHint(d, xid, top);
    }
    if (o.dialog) {
        const Atom type = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
        XChangeProperty(d, xid, atom(c, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&type), 1);
        // Flags (decorations given), functions, decorations (none), input mode, status.
        const long motif[5] = {2, 0, 0, 0, 0};
        const Atom motifAtom = atom(c, "_MOTIF_WM_HINTS");
        XChangeProperty(d, xid, motifAtom, motifAtom, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(motif), 5);
        // The user-specified position and size flags ask the window manager to honour o.x, o.y,
        // o.width and o.height instead of placing the dialog itself.
        XSizeHints* hints = XAllocSizeHints();
        if (hints) {
            hints->flags = USPosition | PPosition | USSize | PSize;
            hints->x = o.x;
            hints->y = o.y;
            hints->width = o.width;
            hints->height = o.height;
            XSetWMNormalHints(d, xid, hints);
            XFree(hints);
        }
    }
    if (!o.taskbar) {
        // These replace the whole _NET_WM_STATE before mapping, so the window starts off the
        // taskbar and the pager.
        const Atom states[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
        XChangeProperty(d, xid, atom(c, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states), 2);
    }
    if (!o.activate) {
        // Under EWMH, a _NET_WM_USER_TIME of 0 tells the window manager not to focus the window
        // when it is mapped.
        const long zero = 0;
        XChangeProperty(d, xid, atom(c, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&zero), 1);
    }
}

void followHost(Connection* c, Window xid, const NativeWindowOptions& o) {
    const NativeEntry& e = c->byNative[xid];
    // A child window with no top-level window of ours lives inside a foreign parent. The watch is
    // created on the first such window and tracks it under its parent, o.parent.
    if (!e.isTopLevel && e.topLevel == 0) {
        if (!c->hostWatch) c->hostWatch = new HostWatch;
        c->hostWatch->addHost(xid, static_cast<Window>(o.parent));
        return;
    }
    // Only top-level windows with an owner can follow a host, and only once some child window has
    // made the watch exist.
    if (!e.isTopLevel || !c->hostWatch || o.owner == 0) return;
    // When the owner belongs to a host, the new window is tracked with that host; a popup or a
    // window off the taskbar is marked so.
    if (const Window host = c->hostWatch->hostOf(static_cast<Window>(o.owner)))
        c->hostWatch->addTopLevel(xid, host, o.popup, !o.taskbar);
}

void followHostChanges(Connection* c) {
    if (!c->hostWatch) return;
    HostWatch::Actions actions;
    // collect fills both lists: windows to show again (map) and windows to close (close).
    c->hostWatch->collect(actions);
    if (!actions.map.empty()) {
        const Atom netState = atom(c, "_NET_WM_STATE");
        const Atom skip[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
        // One trap covers every request of the batch, and its end waits for the server once.
        Trap trap(*c); // a window may have gone meanwhile
        for (const HostWatch::Remap& r : actions.map) {
            // A window manager drops the state of a window it no longer manages.
            if (r.skipTaskbar)
                XChangeProperty(c->display, r.xid, netState, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(skip), 2);
            XMapWindow(c->display, r.xid);
        }
        // The raises run after all the maps and in list order, so the window last in the list ends
        // up on top.
        for (const HostWatch::Remap& r : actions.map)
            XRaiseWindow(c->display, r.xid);
        trap.end();
        // The cached rectangles of this event batch may now be stale, since maps and raises can
        // move windows.
        c->rects.clear();
    }
    for (Window w : actions.close) {
        auto it = c->byNative.find(w);
        if (it == c->byNative.end()) continue;
        // The close handler runs synchronously and may destroy windows or the connection itself.
        send(it->second, kMsgClose, 0, 0);
        // When the thread's connection changed or was lost, c and its table may no longer be
        // valid, so the remaining closes are dropped.
        if (threadConnection != c || c->lost) return;
    }
}

bool desktopRect(ScreenRect& rect) {
    Connection* c = threadConnection;
    if (c && !c->lost) {
        // Only the screen size is given, from origin 0,0. Monitors and the work area are handled
        // by monitorAreas.
        rect = ScreenRect{0, 0, DisplayWidth(c->display, c->screen), DisplayHeight(c->display, c->screen)};
        return true;
    }
    // Before the thread's first window (a main window is centred before it is made): a connection of its
    // own for the question.
    Display* d = openDisplayWithRetries();
    // Without a connection of the thread, a temporary one is opened and closed right after the
    // size is read.
    if (!d) return false;
    rect = ScreenRect{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    XCloseDisplay(d);
    return true;
}

bool monitorAreasOf(_XDisplay* display, std::vector<MonitorArea>& areas) {
    areas.clear();
    if (!display) return false;
    Display* d = display;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    int event = 0, error = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5 or later. Older servers fall through to the whole screen.
    const bool randr = XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &major, &minor) &&
                       (major > 1 || (major == 1 && minor >= 5));
    if (randr) {
        int count = 0;
        // True asks for the active monitors only.
        XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
        // The primary monitor first.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; monitors && i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                // The first pass takes only the primary monitor and the second the others, so the
                // primary is first in the list. Monitors with no size are skipped.
                if ((m.primary != 0) != (pass == 0) || m.width <= 0 || m.height <= 0) continue;
                const ScreenRect r{m.x, m.y, m.width, m.height};
                // The work area starts as the whole monitor and is narrowed below when the window
                // manager publishes one.
                areas.push_back(MonitorArea{r, r});
            }
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    if (areas.empty()) {
        const ScreenRect r{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
        areas.push_back(MonitorArea{r, r});
    }
    ScreenRect work;
    if (readWorkArea(d, root, work)) {
        for (MonitorArea& a : areas) {
            // For example, monitor {1920,0,1920,1080} and work area {0,0,3840,1040} give a work
            // area of {1920,0,1920,1040}.
            const ScreenRect cut = intersection(a.monitor, work);
            // A monitor outside the published work area keeps its full rectangle as its work area.
            if (cut.width > 0 && cut.height > 0) a.work = cut;
        }
    }
    return true;
}

bool monitorAreas(std::vector<MonitorArea>& areas) {
    areas.clear();
    Connection* c = threadConnection;
    if (!c || c->lost) return false;
    return monitorAreasOf(c->display, areas);
}

int compareStacking(uint64_t a, uint64_t b) {
    Connection* c = threadConnection;
    // 0 means that no order is known: no connection, a missing window, or the same window twice.
    if (!c || c->lost || a == 0 || b == 0 || a == b) return 0;
    std::vector<Window> chainA = ancestorChain(c, static_cast<Window>(a));
    std::vector<Window> chainB = ancestorChain(c, static_cast<Window>(b));
    if (chainA.empty() || chainB.empty()) return 0;
    std::reverse(chainA.begin(), chainA.end()); // root first
    std::reverse(chainB.begin(), chainB.end());
    size_t i = 0;
    // i becomes the first depth where the chains differ, so chainA[i-1] is their deepest common
    // ancestor.
    while (i < chainA.size() && i < chainB.size() && chainA[i] == chainB[i])
        ++i;
    if (i == 0 || i == chainA.size() || i == chainB.size()) return 0; // one holds the other
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Trap trap(*c);
    // The common ancestor's children include both branches, chainA[i] and chainB[i], and their
    // order there is the stacking order.
    const Status ok = XQueryTree(c->display, chainA[i - 1], &root, &parent, &children, &count);
    int result = 0;
    if (trap.end() == 0 && ok) {
        int indexA = -1, indexB = -1; // children come bottom first
        for (unsigned k = 0; k < count; ++k) {
            if (children[k] == chainA[i]) indexA = int(k);
            if (children[k] == chainB[i]) indexB = int(k);
        }
        // The result is -1 when a's branch lies below b's, 1 when above. For example, children {x,
        // A, B} give indexA 1 < indexB 2, so -1.
        if (indexA >= 0 && indexB >= 0) result = indexA < indexB ? -1 : 1;
    }
    if (children) XFree(children);
    return result;
}

bool setInputFocus(WindowHandle window) {
    NativeEntry* e = entryOf(threadConnection, window);
    if (!e) return false;
    // Unknown handles give false before any request is sent.
    return setInputFocusNative(e->xid);
}

bool setInputFocusNative(uint64_t nativeId) {
    Connection* c = threadConnection;
    if (!c || c->lost || nativeId == 0) return false;
    Trap trap(*c);
    // Only a window of ours records the focus holder for a later return. Focusing a foreign window
    // does not touch focusReturn.
    if (c->byNative.find(static_cast<Window>(nativeId)) != c->byNative.end())
        noteFocusHolder(c, static_cast<Window>(nativeId));
    // With RevertToParent, the server moves the focus to the parent if this window becomes
    // unviewable.
    XSetInputFocus(c->display, static_cast<Window>(nativeId), RevertToParent, CurrentTime);
    return trap.end() == 0;
}

bool returnInputFocus() {
    Connection* c = threadConnection;
    if (!c || c->lost || c->focusReturn == 0) return false;
    const Window target = c->focusReturn;
    // Both fields are cleared before the attempt, so each saved holder gets the focus back at most
    // once, even if the request fails.
    c->focusReturn = 0;
    c->focusSetTo = 0;
    Trap trap(*c);
    const Window focus = focusHolder(c);
    // A window outside ours that has taken the focus meanwhile keeps it.
    if (focus != 0 && focus != target && c->byNative.find(focus) == c->byNative.end()) return false;
    // The window may have gone or be hidden: the error is trapped and the focus stays where it is.
    XSetInputFocus(c->display, target, RevertToParent, CurrentTime);
    return trap.end() == 0;
}

uint64_t inputFocus() {
    Connection* c = threadConnection;
    if (!c || c->lost) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->display, &focus, &revert);
    // Unlike focusHolder, this works from the thread's connection and returns 0 when there is
    // none.
    if (focus == PointerRoot || focus == c->root) return 0;
    return focus;
}

} // namespace qor::sys::x11

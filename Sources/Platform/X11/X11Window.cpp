#include "Platform/X11/X11Window.h"

#include "Platform/Thread.h"
#include "Platform/X11/X11HostWatch.h"
#include "Platform/ThreadSlot.h"

#include <time.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace qor::sys::x11 {

namespace {

struct NativeEntry {
    WindowHandle window = 0;
    Window xid = 0;
    Window topLevel = 0; // the top-level window of ours this one belongs to; 0 inside a foreign parent
    bool isTopLevel = false;
    bool isActive = false;
    bool takesFocusWhenShown = false; // a popup: override-redirect, so no window manager gives it the focus
    Region damage = nullptr;
    XIC ic = nullptr;
};

struct Connection {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Atom wmProtocols = 0, wmDelete = 0;
    // Window rectangles read this event batch (nativeWindowRect).
    std::unordered_map<Window, ScreenRect> rects;
    XIM im = nullptr;
    bool hasShm = false;
    int shmCompletion = -1;
    bool lost = false;
    GC gc = nullptr;
    std::unordered_map<Window, NativeEntry> byNative;
    std::unordered_map<WindowHandle, Window> byWindow;
    std::vector<PixelBuffer*> buffers;
    // Double clicks.
    bool hasLastPress = false;
    unsigned lastButton = 0;
    Window lastWindow = 0;
    Time lastTime = 0;
    int lastX = 0, lastY = 0;
    // Extra buttons (the core protocol keeps no state bits for them).
    bool x1Down = false, x2Down = false;
    bool appActive = false;
    // The key codes of each held key's press, reported again by its release. A composition's result
    // comes from the input method as a press without a key (key code 0): it belongs to the last
    // press the input method took.
    std::unordered_map<unsigned, std::vector<uint16_t>> heldKeys;
    unsigned lastFilteredKey = 0;
    // The paint in progress.
    Window paintWindow = 0;
    Region paintRegion = nullptr;
    // The pointer grab we hold (the mouse capture), and the serial of its request: crossing events of
    // an ungrab older than the grab belong to an earlier one.
    Window grabWindow = 0;
    unsigned long grabSerial = 0;
    // The hosts' windows our child windows live in, followed while they do (made with the first).
    HostWatch* hostWatch = nullptr;
    // The window outside ours (a host's) that held the input focus when one of ours last took it: it
    // gets the focus back when ours give it up (returnInputFocus). A top-level window of ours that
    // someone else focuses (a window manager, for a click) ends that: the user chose our window.
    Window focusReturn = 0;
    Window focusSetTo = 0; // the window of ours we last gave the focus to
};

// The calling thread's connection. A plain pointer: nothing to destroy at thread end (the windows and
// with them the connection are closed by their owner).
QOR_THREAD_LOCAL Connection* threadConnection = nullptr;
QOR_THREAD_LOCAL WindowHandle threadKeyTarget = 0;
QOR_THREAD_LOCAL KeySink threadKeySink = nullptr;

std::atomic<bool> sharedMemoryAllowed{true};
std::atomic<uint32_t> errorCount{0};

// Error trapping: our handler replaces Xlib's default (which ends the process) once for all displays.
struct ErrorTrap {
    Display* display;
    int code = 0;
    ErrorTrap* previous;
};
QOR_THREAD_LOCAL ErrorTrap* threadTrap = nullptr;

// The handlers that were there before ours: errors of displays that are not ours go on to them, so a
// host's own handling of its own display stays as it was.
std::atomic<XErrorHandler> previousErrorHandler{nullptr};
std::atomic<XIOErrorHandler> previousIOErrorHandler{nullptr};

// Connections of their users' own that are handled as ours (adoptOwnDisplay).
std::mutex& adoptedMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<Display*>& adoptedDisplays() {
    static std::vector<Display*> displays;
    return displays;
}

// Our displays are only used on their own thread, and Xlib reports an error on the thread that reads it.
bool isOurDisplay(Display* display) {
    if (threadConnection && threadConnection->display == display) return true;
    std::lock_guard<std::mutex> lock(adoptedMutex());
    const std::vector<Display*>& adopted = adoptedDisplays();
    return std::find(adopted.begin(), adopted.end(), display) != adopted.end();
}

int onXError(Display* display, XErrorEvent* event) {
    for (ErrorTrap* t = threadTrap; t; t = t->previous) {
        if (t->display == display) {
            errorCount.fetch_add(1, std::memory_order_relaxed);
            if (t->code == 0) t->code = event->error_code;
            return 0;
        }
    }
    if (isOurDisplay(display)) {
        // An error of a request that was not trapped (a window that another program destroyed): counted
        // and dropped, never handed to Xlib's default handler, which would end the host.
        errorCount.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (XErrorHandler previous = previousErrorHandler.load()) return previous(display, event);
    return 0;
}

int onXIOError(Display* display) {
    if (isOurDisplay(display)) return 0; // the exit handler of our display ends only our windows
    if (XIOErrorHandler previous = previousIOErrorHandler.load()) return previous(display);
    return 0;
}

void onXIOErrorExit(Display*, void* context) {
    // The connection is gone: its windows end, the process goes on.
    static_cast<Connection*>(context)->lost = true;
}

// Puts our handlers in place (at each connection and around each trapped request, in case a host put
// its own in meanwhile), keeping what was there for the displays that are not ours.
void installHandlers() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    XErrorHandler previous = XSetErrorHandler(&onXError);
    if (previous != &onXError) previousErrorHandler = previous;
    XIOErrorHandler previousIO = XSetIOErrorHandler(&onXIOError);
    if (previousIO != &onXIOError) previousIOErrorHandler = previousIO;
}

// Runs the requests between begin and end with the error trap; end waits for the server (XSync) and
// gives the first error code, 0 when none.
class Trap {
public:
    explicit Trap(Connection& c) : conn(c), trap{c.display, 0, threadTrap} {
        installHandlers();
        threadTrap = &trap;
    }
    ~Trap() { end(); }
    int end() {
        if (!ended) {
            ended = true;
            if (!conn.lost) XSync(conn.display, False);
            threadTrap = trap.previous;
            // Events read by the sync wait in Xlib's queue, where the descriptor does not show them.
            if (!conn.lost && XEventsQueued(conn.display, QueuedAlready) > 0) wakePump();
        }
        return trap.code;
    }

private:
    Connection& conn;
    ErrorTrap trap;
    bool ended = false;
};

int onDisplayReadable(void* context);

// A busy X server can refuse a connection for a moment (its listen queue full: the connect fails with
// EAGAIN); a few tries, a little apart, ride that out before the display counts as unreachable.
Display* openDisplayWithRetries() {
    constexpr int kTries = 6;
    for (int attempt = 0;; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (attempt + 1 >= kTries) return nullptr;
        const timespec pause{0, (10L << attempt) * 1000000L}; // 10, 20, 40, 80, 160 ms
        nanosleep(&pause, nullptr);
    }
}

Connection* openConnection() {
    if (threadConnection) return threadConnection;
    installHandlers();
    Display* display = openDisplayWithRetries();
    if (!display) return nullptr;
    auto* c = new Connection;
    c->display = display;
    threadConnection = c;
    XSetIOErrorExitHandler(display, &onXIOErrorExit, c);
    c->screen = DefaultScreen(display);
    c->root = RootWindow(display, c->screen);
    c->wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    c->wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    c->gc = XCreateGC(display, c->root, 0, nullptr);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    // The input method of the locale the host runs in; the locale itself is never changed here.
    XSetLocaleModifiers("");
    c->im = XOpenIM(display, nullptr, nullptr, nullptr);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (XShmQueryVersion(display, &major, &minor, &pixmaps)) {
        c->hasShm = true;
        c->shmCompletion = XShmGetEventBase(display) + ShmCompletion;
    }
    addPumpDescriptor(ConnectionNumber(display), &onDisplayReadable, c);
    return c;
}

void closeConnection(Connection* c) {
    delete c->hostWatch; // its watcher stops first
    c->hostWatch = nullptr;
    // The buffers' memory belongs to their owners (sector bitmaps point into it): only the server's side
    // goes here, the memory goes with release.
    for (PixelBuffer* b : std::vector<PixelBuffer*>(c->buffers))
        b->disconnect();
    c->buffers.clear();
    removePumpDescriptor(ConnectionNumber(c->display));
    if (!c->lost) {
        for (auto& [xid, entry] : c->byNative) {
            if (entry.ic) XDestroyIC(entry.ic);
            if (entry.damage) XDestroyRegion(entry.damage);
        }
        if (c->im) XCloseIM(c->im);
        XFreeGC(c->display, c->gc);
    } else {
        for (auto& [xid, entry] : c->byNative)
            if (entry.damage) XDestroyRegion(entry.damage);
        XFreeGC(c->display, c->gc); // no request goes out on a lost connection; the memory is freed
    }
    XCloseDisplay(c->display);
    if (threadConnection == c) threadConnection = nullptr;
    delete c;
}

NativeEntry* entryOf(Connection* c, WindowHandle window) {
    if (!c) return nullptr;
    auto it = c->byWindow.find(window);
    if (it == c->byWindow.end()) return nullptr;
    auto e = c->byNative.find(it->second);
    return e == c->byNative.end() ? nullptr : &e->second;
}

// The window that has the input focus; 0 for none, the root or PointerRoot.
Window focusHolder(Connection* c) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->display, &focus, &revert);
    return focus == PointerRoot || focus == c->root ? 0 : focus;
}

// Before a window of ours takes the focus: a holder outside ours is the one that gets it back.
void noteFocusHolder(Connection* c, Window target) {
    const Window focus = focusHolder(c);
    if (focus != 0 && c->byNative.find(focus) == c->byNative.end()) c->focusReturn = focus;
    c->focusSetTo = target;
}

// Whether a popup of ours (a window that takes the focus when shown) other than `except` is left.
bool hasOtherFocusTaker(Connection* c, Window except) {
    for (const auto& [xid, e] : c->byNative)
        if (xid != except && e.takesFocusWhenShown) return true;
    return false;
}

void forgetEntry(Connection* c, Window xid, bool destroyX) {
    auto it = c->byNative.find(xid);
    if (it == c->byNative.end()) return;
    NativeEntry& e = it->second;
    if (threadKeyTarget == e.window) threadKeyTarget = 0;
    if (c->grabWindow == xid) c->grabWindow = 0; // the server ends a grab with its window
    if (!c->lost) {
        if (e.ic) XDestroyIC(e.ic);
        if (destroyX) {
            Trap trap(*c); // our child may have gone with a host's window already
            XDestroyWindow(c->display, xid);
        }
    }
    if (e.damage) XDestroyRegion(e.damage);
    if (c->hostWatch) {
        c->hostWatch->removeHost(xid);
        c->hostWatch->removeTopLevel(xid);
    }
    c->byWindow.erase(e.window);
    c->byNative.erase(it);
}

// The lost connection ends our windows: each top-level window is asked to close, and every native
// window is forgotten; the pump windows stay with their owners.
void endLostConnection(Connection* c) {
    std::vector<WindowHandle> tops;
    for (auto& [xid, e] : c->byNative)
        if (e.isTopLevel) tops.push_back(e.window);
    closeConnection(c);
    for (WindowHandle w : tops)
        sendMessage(w, kMsgClose, 0, 0);
}

uint64_t modifierFlags(unsigned state) {
    uint64_t f = 0;
    if (state & Button1Mask) f |= kFlagLeft;
    if (state & Button3Mask) f |= kFlagRight;
    if (state & Button2Mask) f |= kFlagMiddle;
    if (state & ShiftMask) f |= kFlagShift;
    if (state & ControlMask) f |= kFlagCtrl;
    if (state & Mod1Mask) f |= kFlagAlt;
    return f;
}

int64_t packPoint(int x, int y) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) |
                                static_cast<uint32_t>(x));
}

void send(const NativeEntry& e, uint32_t msg, uint64_t wparam, int64_t lparam) {
    sendMessage(e.window, msg, wparam, lparam);
}

void handleButton(Connection* c, NativeEntry& e, const XButtonEvent& ev, bool press) {
    const unsigned b = ev.button;
    uint64_t flags = modifierFlags(ev.state);
    if (c->x1Down) flags |= kFlagX1;
    if (c->x2Down) flags |= kFlagX2;
    const int64_t where = packPoint(ev.x_root, ev.y_root);
    if (b == 4 || b == 5) {
        if (!press) return;
        const int16_t delta = b == 4 ? 120 : -120;
        send(e, kMsgMouseWheel, (flags & 0xFFFF) | (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16),
             where);
        return;
    }
    uint32_t down, up, dbl;
    uint64_t bit, high = 0;
    switch (b) {
    case 1: down = kMsgLButtonDown, up = kMsgLButtonUp, dbl = kMsgLButtonDouble, bit = kFlagLeft; break;
    case 2: down = kMsgMButtonDown, up = kMsgMButtonUp, dbl = kMsgMButtonDouble, bit = kFlagMiddle; break;
    case 3: down = kMsgRButtonDown, up = kMsgRButtonUp, dbl = kMsgRButtonDouble, bit = kFlagRight; break;
    case 8: down = kMsgXButtonDown, up = kMsgXButtonUp, dbl = kMsgXButtonDouble, bit = kFlagX1, high = 1; break;
    case 9: down = kMsgXButtonDown, up = kMsgXButtonUp, dbl = kMsgXButtonDouble, bit = kFlagX2, high = 2; break;
    default: return;
    }
    // X reports the state before the event; the message carries the state after it.
    if (press) {
        flags |= bit;
    } else {
        flags &= ~bit;
    }
    if (b == 8) c->x1Down = press;
    if (b == 9) c->x2Down = press;
    uint32_t msg = press ? down : up;
    if (press) {
        const bool isDouble = c->hasLastPress && c->lastButton == b && c->lastWindow == ev.window &&
                              ev.time - c->lastTime <= kDoubleClickMs &&
                              std::abs(ev.x_root - c->lastX) <= kDoubleClickDistance &&
                              std::abs(ev.y_root - c->lastY) <= kDoubleClickDistance;
        if (isDouble) {
            msg = dbl;
            c->hasLastPress = false;
        } else {
            c->hasLastPress = true;
            c->lastButton = b;
            c->lastWindow = ev.window;
            c->lastTime = ev.time;
            c->lastX = ev.x_root;
            c->lastY = ev.y_root;
        }
    }
    send(e, msg, (flags & 0xFFFF) | (high << 16), where);
}

bool isViewable(Connection* c, Window xid) {
    XWindowAttributes attributes{};
    Trap trap(*c);
    const Status ok = XGetWindowAttributes(c->display, xid, &attributes);
    return trap.end() == 0 && ok != 0 && attributes.map_state == IsViewable;
}

// The grab is over: forgotten, and when the server ended it, the window that held it is told.
void endGrab(Connection* c, bool bySystem) {
    const Window held = c->grabWindow;
    c->grabWindow = 0;
    if (!bySystem) return;
    auto it = c->byNative.find(held);
    if (it != c->byNative.end()) send(it->second, kMsgCaptureChanged, 0, 0);
}

bool isOurs(Connection* c, Window xid) {
    return xid != 0 && c->byNative.count(xid) != 0;
}

void handleFocus(Connection* c, NativeEntry& e, const XFocusChangeEvent& ev) {
    if (ev.mode == NotifyGrab || ev.mode == NotifyUngrab || ev.detail == NotifyPointer ||
        ev.detail == NotifyPointerRoot || ev.detail == NotifyDetailNone)
        return;
    const WindowHandle window = e.window;
    const Window top = e.isTopLevel ? e.xid : e.topLevel;
    if (ev.type == FocusIn) {
        if (e.ic && ev.detail != NotifyVirtual && ev.detail != NotifyNonlinearVirtual) XSetICFocus(e.ic);
        if (e.isTopLevel && !e.takesFocusWhenShown && ev.detail != NotifyInferior && e.xid != c->focusSetTo)
            c->focusReturn = 0;
        c->appActive = true;
        if (top) {
            NativeEntry& t = c->byNative[top];
            if (!t.isActive) {
                t.isActive = true;
                sendMessage(t.window, kMsgActivate, 1, 0);
            }
        }
        return;
    }
    if (ev.detail == NotifyInferior) return;
    if (e.ic) XUnsetICFocus(e.ic);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->display, &focus, &revert);
    if (focus == PointerRoot || focus == c->root) focus = 0;
    if (ev.detail != NotifyVirtual && ev.detail != NotifyNonlinearVirtual)
        sendMessage(window, kMsgKillFocus, focus, 0);
    auto fit = c->byNative.find(focus);
    const Window focusTop =
        fit == c->byNative.end() ? 0 : (fit->second.isTopLevel ? fit->second.xid : fit->second.topLevel);
    if (top && focusTop != top) {
        auto t = c->byNative.find(top);
        if (t != c->byNative.end() && t->second.isActive) {
            t->second.isActive = false;
            sendMessage(t->second.window, kMsgActivate, 0, 0);
        }
    }
    if (!isOurs(c, focus) && c->appActive) {
        c->appActive = false;
        std::vector<WindowHandle> tops;
        for (auto& [xid, entry] : c->byNative)
            if (entry.isTopLevel) tops.push_back(entry.window);
        for (WindowHandle w : tops)
            sendMessage(w, kMsgActivateApp, 0, 0);
    }
}

void deliverKeys(uint32_t msg, const std::vector<uint16_t>& codes, int64_t flags) {
    for (uint16_t code : codes) {
        const WindowHandle target = threadKeyTarget;
        if (!target) return;
        if (threadKeySink) {
            threadKeySink(target, msg, code, flags);
        } else {
            sendMessage(target, msg, code, flags);
        }
    }
}

void handleKey(Connection* c, NativeEntry& e, XKeyEvent& ev) {
    const bool press = ev.type == KeyPress;
    KeySym keysym = NoSymbol;
    std::string text;
    if (press && e.ic) {
        char buffer[64];
        Status status = 0;
        int n = Xutf8LookupString(e.ic, &ev, buffer, sizeof(buffer), &keysym, &status);
        if (status == XBufferOverflow) {
            std::vector<char> big(static_cast<size_t>(n) + 1);
            n = Xutf8LookupString(e.ic, &ev, big.data(), n, &keysym, &status);
            if (status == XLookupChars || status == XLookupBoth) text.assign(big.data(), std::max(n, 0));
        } else if (status == XLookupChars || status == XLookupBoth) {
            text.assign(buffer, std::max(n, 0));
        }
        if (status != XLookupKeySym && status != XLookupBoth) keysym = NoSymbol;
        if (status == XLookupNone) return; // a dead key or the middle of a composition
    } else {
        char buffer[32];
        const int n = XLookupString(&ev, buffer, sizeof(buffer), &keysym, nullptr);
        // Without an input method the text is Latin-1.
        for (int i = 0; i < n; ++i) {
            const unsigned char ch = static_cast<unsigned char>(buffer[i]);
            if (ch < 0x80) {
                text.push_back(static_cast<char>(ch));
            } else {
                text.push_back(static_cast<char>(0xC0 | (ch >> 6)));
                text.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
            }
        }
    }
    unsigned state = ev.state;
    const bool isShiftKey = keysym == XK_Shift_L || keysym == XK_Shift_R;
    const bool isCtrlKey = keysym == XK_Control_L || keysym == XK_Control_R;
    const bool isAltKey = keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L || keysym == XK_Meta_R;
    auto apply = [&](bool isKey, unsigned mask) {
        if (!isKey) return;
        if (press) {
            state |= mask;
        } else {
            state &= ~mask;
        }
    };
    apply(isShiftKey, ShiftMask);
    apply(isCtrlKey, ControlMask);
    apply(isAltKey, Mod1Mask);
    int64_t flags = 0;
    if (state & Mod1Mask) flags |= kKeyFlagAlt;
    if (state & ControlMask) flags |= kKeyFlagCtrl;
    if (state & ShiftMask) flags |= kKeyFlagShift;

    std::vector<uint16_t> codes;
    if (press) {
        codes = translateKey(static_cast<uint32_t>(keysym), text, (ev.state & ControlMask) != 0);
        c->heldKeys[ev.keycode != 0 ? ev.keycode : c->lastFilteredKey] = codes;
    } else {
        // A release reports what its press reported; one whose press was not ours (or was taken by the
        // input method, a dead key) reports nothing.
        auto held = c->heldKeys.find(ev.keycode);
        if (held == c->heldKeys.end()) return;
        codes = held->second;
        c->heldKeys.erase(held);
    }
    deliverKeys(press ? kMsgKeyDown : kMsgKeyUp, codes, flags);
}

void dispatch(Connection* c, XEvent& ev) {
    if (ev.type == c->shmCompletion) {
        const auto& done = reinterpret_cast<const XShmCompletionEvent&>(ev);
        for (PixelBuffer* b : c->buffers)
            b->putCompleted(done.shmseg);
        return;
    }
    if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping); // keys are looked up in the new map from now on
        return;
    }
    auto it = c->byNative.find(ev.xany.window);
    if (it == c->byNative.end()) return;
    NativeEntry& e = it->second;
    switch (ev.type) {
    case Expose: {
        XRectangle r{static_cast<short>(ev.xexpose.x), static_cast<short>(ev.xexpose.y),
                     static_cast<unsigned short>(ev.xexpose.width), static_cast<unsigned short>(ev.xexpose.height)};
        XUnionRectWithRegion(&r, e.damage, e.damage);
        break;
    }
    case ClientMessage:
        if (ev.xclient.message_type == c->wmProtocols && static_cast<Atom>(ev.xclient.data.l[0]) == c->wmDelete)
            send(e, kMsgClose, 0, 0);
        break;
    case ButtonPress:
    case ButtonRelease:
        handleButton(c, e, ev.xbutton, ev.type == ButtonPress);
        break;
    case MotionNotify: {
        uint64_t flags = modifierFlags(ev.xmotion.state);
        if (c->x1Down) flags |= kFlagX1;
        if (c->x2Down) flags |= kFlagX2;
        send(e, kMsgMouseMove, flags, packPoint(ev.xmotion.x_root, ev.xmotion.y_root));
        break;
    }
    case LeaveNotify:
    case EnterNotify:
        // A grab of ours that the server ended shows as an ungrab crossing we did not ask for, or as the
        // pointer leaving a window that is no longer viewable (a host hid its window, and ours with it).
        if (c->grabWindow != 0 && ev.xany.serial >= c->grabSerial) {
            if (ev.xcrossing.mode == NotifyUngrab) {
                endGrab(c, true);
            } else if (ev.xany.window == c->grabWindow && !isViewable(c, c->grabWindow)) {
                endGrab(c, true);
            }
        }
        if (ev.type == LeaveNotify && ev.xcrossing.mode == NotifyNormal && ev.xcrossing.detail != NotifyInferior)
            send(e, kMsgMouseLeave, 0, 0);
        break;
    case UnmapNotify:
        if (c->grabWindow != 0 && ev.xunmap.window == c->grabWindow) endGrab(c, true);
        break;
    case FocusIn:
    case FocusOut:
        handleFocus(c, e, ev.xfocus);
        break;
    case KeyPress:
    case KeyRelease:
        handleKey(c, e, ev.xkey);
        break;
    case DestroyNotify:
        // Our window went with a parent that another program destroyed.
        if (ev.xdestroywindow.window == e.xid) {
            if (c->grabWindow == e.xid) endGrab(c, true);
            forgetEntry(c, e.xid, false);
            if (c->byNative.empty()) closeConnection(c); // open only while it has windows
        }
        break;
    default:
        break;
    }
}

int onDisplayReadable(void* context) {
    Connection* c = static_cast<Connection*>(context);
    if (c != threadConnection) return 0;
    int n = processPendingEvents();
    if (threadConnection == c) n += paintDamagedWindows();
    return n;
}

bool visualIsBgrx(Connection* c) {
    Visual* v = DefaultVisual(c->display, c->screen);
    if (v->c_class != TrueColor || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF)
        return false;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(c->display, &count);
    bool ok = false;
    const int depth = DefaultDepth(c->display, c->screen);
    for (int i = 0; i < count; ++i)
        if (formats[i].depth == depth) ok = formats[i].bits_per_pixel == 32;
    if (formats) XFree(formats);
    return ok;
}

unsigned long toPixel(unsigned long mask, uint8_t value) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long bits = mask >> shift;
    int width = 0;
    while ((bits >> width) & 1) ++width;
    const unsigned long scaled = width >= 8 ? static_cast<unsigned long>(value) << (width - 8)
                                            : static_cast<unsigned long>(value) >> (8 - width);
    return (scaled << shift) & mask;
}

uint8_t fromPixel(unsigned long mask, unsigned long pixel) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long bits = mask >> shift;
    int width = 0;
    while ((bits >> width) & 1) ++width;
    const unsigned long v = (pixel & mask) >> shift;
    if (width >= 8) return static_cast<uint8_t>(v >> (width - 8));
    return static_cast<uint8_t>((v * 255 + ((1ul << width) - 1) / 2) / ((1ul << width) - 1));
}

// The window's ancestors from itself up to the root (the root last); empty when the window does not
// exist.
std::vector<Window> ancestorChain(Connection* c, Window xid) {
    std::vector<Window> chain;
    Window w = xid;
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
        chain.push_back(w);
        if (w == c->root) return chain;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Trap trap(*c);
        const Status ok = XQueryTree(c->display, w, &root, &parent, &children, &count);
        if (children) XFree(children);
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
    if (chain.size() < 2) return 0;
    const Atom wmState = XInternAtom(c->display, "WM_STATE", False);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Trap trap(*c); // the window may go meanwhile
        const int status = XGetWindowProperty(c->display, chain[i], wmState, 0, 0, False, AnyPropertyType, &type,
                                              &format, &count, &after, &data);
        if (data) XFree(data);
        if (trap.end() == 0 && status == Success && type != None) return chain[i];
    }
    return chain[chain.size() - 2];
}

Atom atom(Connection* c, const char* name) {
    return XInternAtom(c->display, name, False);
}

// What a top-level window tells the window manager: its names, its owner, its type, its decorations,
// where it wants to be and whether it takes the activation.
void setTopLevelProperties(Connection* c, Window xid, const NativeWindowOptions& o) {
    Display* d = c->display;
    if (!o.title.empty()) {
        XStoreName(d, xid, o.title.c_str());
        XChangeProperty(d, xid, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.title.data()), int(o.title.size()));
    }
    if (o.owner != 0) {
        auto own = c->byNative.find(static_cast<Window>(o.owner));
        Window top = 0;
        if (own != c->byNative.end()) {
            top = own->second.isTopLevel ? own->second.xid : own->second.topLevel;
        }
        if (top == 0) top = clientWindowOf(c, static_cast<Window>(o.owner));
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
        const Atom states[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
        XChangeProperty(d, xid, atom(c, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states), 2);
    }
    if (!o.activate) {
        const long zero = 0;
        XChangeProperty(d, xid, atom(c, "_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&zero), 1);
    }
}

ScreenRect intersection(const ScreenRect& a, const ScreenRect& b) {
    const int32_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int32_t right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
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
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_CURRENT_DESKTOP", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1) desktop = reinterpret_cast<long*>(data)[0];
        XFree(data);
        data = nullptr;
    }
    bool found = false;
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_WORKAREA", False), 0, 1024, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        const long* v = reinterpret_cast<long*>(data);
        if (format == 32 && count >= 4) {
            if (desktop < 0 || static_cast<unsigned long>(desktop) * 4 + 4 > count) desktop = 0;
            const long* r = v + desktop * 4;
            if (r[2] > 0 && r[3] > 0) {
                area = ScreenRect{int32_t(r[0]), int32_t(r[1]), int32_t(r[2]), int32_t(r[3])};
                found = true;
            }
        }
        XFree(data);
    }
    return found;
}

// A window inside a host's window follows the host's windows; a top-level window opened from one that
// belongs to a host belongs to that host too.
void followHost(Connection* c, Window xid, const NativeWindowOptions& o) {
    const NativeEntry& e = c->byNative[xid];
    if (!e.isTopLevel && e.topLevel == 0) {
        if (!c->hostWatch) c->hostWatch = new HostWatch;
        c->hostWatch->addHost(xid, static_cast<Window>(o.parent));
        return;
    }
    if (!e.isTopLevel || !c->hostWatch || o.owner == 0) return;
    if (const Window host = c->hostWatch->hostOf(static_cast<Window>(o.owner)))
        c->hostWatch->addTopLevel(xid, host, o.popup, !o.taskbar);
}

// After a batch of events: the popups of a host that hid close, and the windows withdrawn while it was
// hidden come back where they were, above it (in the order they were shown).
void followHostChanges(Connection* c) {
    if (!c->hostWatch) return;
    HostWatch::Actions actions;
    c->hostWatch->collect(actions);
    if (!actions.map.empty()) {
        const Atom netState = atom(c, "_NET_WM_STATE");
        const Atom skip[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER")};
        Trap trap(*c); // a window may have gone meanwhile
        for (const HostWatch::Remap& r : actions.map) {
            // A window manager drops the state of a window it no longer manages.
            if (r.skipTaskbar)
                XChangeProperty(c->display, r.xid, netState, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(skip), 2);
            XMapWindow(c->display, r.xid);
        }
        for (const HostWatch::Remap& r : actions.map)
            XRaiseWindow(c->display, r.xid);
        trap.end();
        c->rects.clear();
    }
    for (Window w : actions.close) {
        auto it = c->byNative.find(w);
        if (it == c->byNative.end()) continue;
        send(it->second, kMsgClose, 0, 0);
        if (threadConnection != c || c->lost) return;
    }
}

// Sets the clip of the shared GC for a put to `xid`: the damage region while that window paints.
void prepareGc(Connection* c, Window xid) {
    if (c->paintRegion && c->paintWindow == xid) {
        XSetRegion(c->display, c->gc, c->paintRegion);
    } else {
        XSetClipMask(c->display, c->gc, None);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------

int createNativeWindow(WindowHandle window, const NativeWindowOptions& options) {
    if (!isWindow(window) || windowThreadId(window) != currentThreadId()) return EINVAL;
    if (options.width <= 0 || options.height <= 0 || options.width > 32767 || options.height > 32767) return EINVAL;
    Connection* c = threadConnection;
    if (c && c->lost) endLostConnection(c);
    if (entryOf(threadConnection, window)) return EEXIST;
    c = openConnection();
    if (!c) return kErrorNoDisplay;
    const bool topLevel = options.parent == 0;
    const Window parent = topLevel ? c->root : static_cast<Window>(options.parent);

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.bit_gravity = NorthWestGravity;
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
            if (c->byNative.empty()) closeConnection(c);
            return kErrorBadParent;
        }
    }
    NativeEntry e;
    e.window = window;
    e.xid = xid;
    e.isTopLevel = topLevel;
    if (!topLevel) {
        auto p = c->byNative.find(parent);
        if (p != c->byNative.end()) e.topLevel = p->second.isTopLevel ? p->second.xid : p->second.topLevel;
    }
    e.damage = XCreateRegion();
    e.takesFocusWhenShown = topLevel && options.popup;
    if (topLevel) {
        Atom protocols[] = {c->wmDelete};
        XSetWMProtocols(c->display, xid, protocols, 1);
        setTopLevelProperties(c, xid, options);
    } else if (!options.title.empty()) {
        XStoreName(c->display, xid, options.title.c_str());
    }
    if (c->im) {
        e.ic = XCreateIC(c->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, xid,
                         XNFocusWindow, xid, nullptr);
        if (e.ic) {
            long filter = 0;
            if (!XGetICValues(e.ic, XNFilterEvents, &filter, nullptr) && (filter & ~mask)) {
                XSelectInput(c->display, xid, mask | filter);
            }
        }
    }
    c->byNative.emplace(xid, e);
    c->byWindow.emplace(window, xid);
    followHost(c, xid, options);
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
        forgetEntry(c, xid, true);
        if (givesFocusBack) returnInputFocus();
    }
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
    if (show && e->isTopLevel && c->hostWatch && !c->hostWatch->mayMap(e->xid)) {
        return true; // its host's window is hidden: it shows with it
    }
    if (!show && c->hostWatch) c->hostWatch->unmapped(e->xid);
    if (show) {
        XMapWindow(c->display, e->xid);
        if (e->takesFocusWhenShown) {
            // No window manager maps an override-redirect window: once the server has mapped it, it is
            // viewable and can take the focus.
            Trap trap(*c);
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

bool desktopRect(ScreenRect& rect) {
    Connection* c = threadConnection;
    if (c && !c->lost) {
        rect = ScreenRect{0, 0, DisplayWidth(c->display, c->screen), DisplayHeight(c->display, c->screen)};
        return true;
    }
    // Before the thread's first window (a main window is centred before it is made): a connection of its
    // own for the question.
    Display* d = openDisplayWithRetries();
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
    const bool randr = XRRQueryExtension(d, &event, &error) && XRRQueryVersion(d, &major, &minor) &&
                       (major > 1 || (major == 1 && minor >= 5));
    if (randr) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
        // The primary monitor first.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; monitors && i < count; ++i) {
                const XRRMonitorInfo& m = monitors[i];
                if ((m.primary != 0) != (pass == 0) || m.width <= 0 || m.height <= 0) continue;
                const ScreenRect r{m.x, m.y, m.width, m.height};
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
            const ScreenRect cut = intersection(a.monitor, work);
            if (cut.width > 0 && cut.height > 0) a.work = cut;
        }
    }
    return true;
}

_XDisplay* openOwnDisplay() {
    return openDisplayWithRetries();
}

void adoptOwnDisplay(_XDisplay* display) {
    if (!display) return;
    installHandlers();
    std::lock_guard<std::mutex> lock(adoptedMutex());
    adoptedDisplays().push_back(display);
}

void forgetOwnDisplay(_XDisplay* display) {
    std::lock_guard<std::mutex> lock(adoptedMutex());
    std::erase(adoptedDisplays(), display);
}

bool monitorAreas(std::vector<MonitorArea>& areas) {
    areas.clear();
    Connection* c = threadConnection;
    if (!c || c->lost) return false;
    return monitorAreasOf(c->display, areas);
}

int compareStacking(uint64_t a, uint64_t b) {
    Connection* c = threadConnection;
    if (!c || c->lost || a == 0 || b == 0 || a == b) return 0;
    std::vector<Window> chainA = ancestorChain(c, static_cast<Window>(a));
    std::vector<Window> chainB = ancestorChain(c, static_cast<Window>(b));
    if (chainA.empty() || chainB.empty()) return 0;
    std::reverse(chainA.begin(), chainA.end()); // root first
    std::reverse(chainB.begin(), chainB.end());
    size_t i = 0;
    while (i < chainA.size() && i < chainB.size() && chainA[i] == chainB[i])
        ++i;
    if (i == 0 || i == chainA.size() || i == chainB.size()) return 0; // one holds the other
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Trap trap(*c);
    const Status ok = XQueryTree(c->display, chainA[i - 1], &root, &parent, &children, &count);
    int result = 0;
    if (trap.end() == 0 && ok) {
        int indexA = -1, indexB = -1; // children come bottom first
        for (unsigned k = 0; k < count; ++k) {
            if (children[k] == chainA[i]) indexA = int(k);
            if (children[k] == chainB[i]) indexB = int(k);
        }
        if (indexA >= 0 && indexB >= 0) result = indexA < indexB ? -1 : 1;
    }
    if (children) XFree(children);
    return result;
}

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

void invalidateNativeWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) {
    NativeEntry* e = entryOf(threadConnection, window);
    if (!e || width <= 0 || height <= 0) return;
    const int32_t x0 = std::clamp(x, -32768, 32767), y0 = std::clamp(y, -32768, 32767);
    XRectangle r{static_cast<short>(x0), static_cast<short>(y0),
                 static_cast<unsigned short>(std::min(width, 65535)), static_cast<unsigned short>(std::min(height, 65535))};
    XUnionRectWithRegion(&r, e->damage, e->damage);
    wakePump();
}

int paintDamagedWindows() {
    Connection* c = threadConnection;
    if (!c || c->lost) return 0;
    int painted = 0;
    std::vector<WindowHandle> damaged;
    for (auto& [xid, e] : c->byNative)
        if (!XEmptyRegion(e.damage)) damaged.push_back(e.window);
    for (WindowHandle w : damaged) {
        c = threadConnection;
        if (!c || c->lost) return painted;
        NativeEntry* e = entryOf(c, w);
        if (!e) continue;
        XRectangle box;
        XClipBox(e->damage, &box);
        Region region = e->damage;
        e->damage = XCreateRegion();
        c->paintWindow = e->xid;
        c->paintRegion = region;
        const uint64_t wparam = static_cast<uint32_t>(box.x) | (static_cast<uint64_t>(static_cast<uint32_t>(box.y)) << 32);
        const int64_t lparam = static_cast<int64_t>(box.width | (static_cast<uint64_t>(box.height) << 32));
        sendMessage(w, kMsgPaint, wparam, lparam);
        ++painted;
        if (Connection* now = threadConnection; now == c) {
            c->paintWindow = 0;
            c->paintRegion = nullptr;
            if (!c->lost) XSetClipMask(c->display, c->gc, None);
        }
        XDestroyRegion(region);
    }
    if (threadConnection && !threadConnection->lost) XFlush(threadConnection->display);
    return painted;
}

int processPendingEvents() {
    Connection* c = threadConnection;
    if (!c) return 0;
    c->rects.clear(); // rectangles are read afresh in every batch
    int handled = 0;
    while (!c->lost && XPending(c->display) > 0) {
        XEvent ev;
        XNextEvent(c->display, &ev);
        ++handled;
        // The input method may change the event it takes (its key code), so the key is read first.
        const unsigned pressedKey = ev.type == KeyPress ? ev.xkey.keycode : 0;
        if (XFilterEvent(&ev, None)) {
            if (pressedKey != 0) c->lastFilteredKey = pressedKey;
            continue;
        }
        dispatch(c, ev);
        if (threadConnection != c) return handled; // the last window went
    }
    if (c->lost) {
        endLostConnection(c);
        return handled;
    }
    followHostChanges(c);
    return handled;
}

void syncDisplay() {
    Connection* c = threadConnection;
    if (!c || c->lost) return;
    XSync(c->display, False);
    if (XEventsQueued(c->display, QueuedAlready) > 0) wakePump();
}

bool setInputFocus(WindowHandle window) {
    NativeEntry* e = entryOf(threadConnection, window);
    if (!e) return false;
    return setInputFocusNative(e->xid);
}

bool setInputFocusNative(uint64_t nativeId) {
    Connection* c = threadConnection;
    if (!c || c->lost || nativeId == 0) return false;
    Trap trap(*c);
    if (c->byNative.find(static_cast<Window>(nativeId)) != c->byNative.end())
        noteFocusHolder(c, static_cast<Window>(nativeId));
    XSetInputFocus(c->display, static_cast<Window>(nativeId), RevertToParent, CurrentTime);
    return trap.end() == 0;
}

bool returnInputFocus() {
    Connection* c = threadConnection;
    if (!c || c->lost || c->focusReturn == 0) return false;
    const Window target = c->focusReturn;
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

bool grabPointer(WindowHandle window) {
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost) return false;
    const unsigned long serial = NextRequest(c->display);
    const int status = XGrabPointer(c->display, e->xid, False,
                                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                                        LeaveWindowMask,
                                    GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (status != GrabSuccess) return false;
    c->grabWindow = e->xid;
    c->grabSerial = serial;
    return true;
}

void ungrabPointer() {
    Connection* c = threadConnection;
    if (!c || c->grabWindow == 0) return;
    endGrab(c, false);
    if (c->lost) return;
    XUngrabPointer(c->display, CurrentTime);
    XFlush(c->display);
}

uint64_t pointerGrabWindow() {
    return threadConnection ? threadConnection->grabWindow : 0;
}

uint64_t inputFocus() {
    Connection* c = threadConnection;
    if (!c || c->lost) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(c->display, &focus, &revert);
    if (focus == PointerRoot || focus == c->root) return 0;
    return focus;
}

bool queryPointer(PointerState& state) {
    Connection* c = threadConnection;
    if (!c || c->lost) return false;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(c->display, c->root, &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    state.x = rx;
    state.y = ry;
    state.left = mask & Button1Mask;
    state.middle = mask & Button2Mask;
    state.right = mask & Button3Mask;
    state.shift = mask & ShiftMask;
    state.ctrl = mask & ControlMask;
    state.alt = mask & Mod1Mask;
    return true;
}

void setKeySink(KeySink sink) {
    threadKeySink = sink;
}

void setKeyTarget(WindowHandle window) {
    threadKeyTarget = window;
}

WindowHandle keyTarget() {
    return threadKeyTarget;
}

std::vector<uint16_t> translateKey(uint32_t keysym, const std::string& utf8Text, bool ctrl) {
    static const struct {
        uint32_t keysym;
        uint16_t code;
    } table[] = {
        {XK_Insert, 0x7F02},   {XK_KP_Insert, 0x7F02}, {XK_Delete, 0x7F03},  {XK_KP_Delete, 0x7F03},
        {XK_Home, 0x7F07},     {XK_KP_Home, 0x7F07},   {XK_End, 0x7F08},     {XK_KP_End, 0x7F08},
        {XK_Prior, 0x7F09},    {XK_KP_Prior, 0x7F09},  {XK_Next, 0x7F0A},    {XK_KP_Next, 0x7F0A},
        {XK_Left, 0x7F0B},     {XK_KP_Left, 0x7F0B},   {XK_Right, 0x7F0C},   {XK_KP_Right, 0x7F0C},
        {XK_Up, 0x7F0D},       {XK_KP_Up, 0x7F0D},     {XK_Down, 0x7F0E},    {XK_KP_Down, 0x7F0E},
        {XK_Alt_L, 0x7F11},    {XK_Alt_R, 0x7F11},     {XK_Meta_L, 0x7F11},  {XK_Meta_R, 0x7F11},
        {XK_Control_L, 0x7F12}, {XK_Control_R, 0x7F12}, {XK_Shift_L, 0x7F13}, {XK_Shift_R, 0x7F13},
        // Shift+Tab is a keysym of its own that has no text: the Tab it is.
        {XK_ISO_Left_Tab, 0x7F05},
    };
    for (const auto& row : table)
        if (row.keysym == keysym) return {row.code};
    std::vector<uint16_t> codes;
    size_t i = 0;
    while (i < utf8Text.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8Text[i]);
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b, len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, len = 4;
        } else {
            ++i;
            continue; // not a lead byte
        }
        if (i + len > utf8Text.size()) break;
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cont = static_cast<unsigned char>(utf8Text[i + k]);
            if ((cont & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cont & 0x3F);
        }
        i += ok ? len : 1;
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        if (cp == 0) continue;
        if (cp >= 0x7F00 && cp <= 0x7FFF) continue; // would read as a key code
        if (cp >= 0x10000) {
            codes.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            codes.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            continue;
        }
        uint16_t code = static_cast<uint16_t>(cp);
        if (cp == 8) {
            code = 0x7F04;
        } else if (cp == 9) {
            code = 0x7F05;
        } else if (cp == 13) {
            code = 0x7F06;
        } else if (cp == 27) {
            code = 0x7F01;
        } else if (ctrl && cp >= 1 && cp <= 26) {
            code = static_cast<uint16_t>(cp + 64);
        }
        codes.push_back(code);
    }
    return codes;
}

// ---------------------------------------------------------------------------------------------------
// Pixels

namespace {

// Puts an image with the visual's own layout built over (or converted from) B,G,R,X rows.
bool putConverted(Connection* c, Window xid, const uint8_t* pixels, int32_t stride, int32_t sx, int32_t sy,
                  int32_t w, int32_t h, int32_t dx, int32_t dy) {
    Visual* visual = DefaultVisual(c->display, c->screen);
    const int depth = DefaultDepth(c->display, c->screen);
    prepareGc(c, xid);
    if (visualIsBgrx(c)) {
        XImage* image = XCreateImage(c->display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                     const_cast<char*>(reinterpret_cast<const char*>(pixels + sy * stride + sx * 4)),
                                     static_cast<unsigned>(w), static_cast<unsigned>(h), 32, stride);
        if (!image) return false;
        image->byte_order = LSBFirst;
        Trap trap(*c); // the window may have gone with its parent
        XPutImage(c->display, xid, c->gc, image, 0, 0, dx, dy, static_cast<unsigned>(w), static_cast<unsigned>(h));
        image->data = nullptr;
        XDestroyImage(image);
        return trap.end() == 0;
    }
    XImage* image = XCreateImage(c->display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!image) return false;
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), static_cast<size_t>(h)));
    if (!image->data) {
        XDestroyImage(image);
        return false;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = pixels + (sy + y) * stride + sx * 4;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = row + x * 4;
            XPutPixel(image, x, y,
                      toPixel(visual->blue_mask, p[0]) | toPixel(visual->green_mask, p[1]) |
                          toPixel(visual->red_mask, p[2]));
        }
    }
    Trap trap(*c);
    XPutImage(c->display, xid, c->gc, image, 0, 0, dx, dy, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XDestroyImage(image); // frees the data
    return trap.end() == 0;
}

} // namespace

bool putPixels(WindowHandle window, const uint8_t* pixels, int32_t stride, int32_t sx, int32_t sy, int32_t w,
               int32_t h, int32_t dx, int32_t dy) {
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost || !pixels || w <= 0 || h <= 0 || sx < 0 || sy < 0 || stride < (sx + w) * 4) return false;
    return putConverted(c, e->xid, pixels, stride, sx, sy, w, h, dx, dy);
}

void setSharedMemoryAllowed(bool allowed) {
    sharedMemoryAllowed = allowed;
}

PixelBuffer::~PixelBuffer() {
    release();
}

bool PixelBuffer::create(WindowHandle target, int32_t width, int32_t height) {
    release();
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, target);
    if (!e || c->lost || width <= 0 || height <= 0 || width > 32767 || height > 32767) return false;
    Visual* visual = DefaultVisual(c->display, c->screen);
    const unsigned depth = static_cast<unsigned>(DefaultDepth(c->display, c->screen));
    const bool bgrx = visualIsBgrx(c);
    window = target;
    w = width;
    h = height;
    if (bgrx && c->hasShm && sharedMemoryAllowed) {
        auto* info = new XShmSegmentInfo{};
        XImage* img = XShmCreateImage(c->display, visual, depth, ZPixmap, nullptr, info, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height));
        if (img) {
            info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height),
                                 IPC_CREAT | 0600);
            if (info->shmid >= 0) {
                info->shmaddr = static_cast<char*>(shmat(info->shmid, nullptr, 0));
                if (info->shmaddr != reinterpret_cast<char*>(-1)) {
                    img->data = info->shmaddr;
                    info->readOnly = False;
                    Trap trap(*c);
                    XShmAttach(c->display, info);
                    const bool attached = trap.end() == 0;
                    shmctl(info->shmid, IPC_RMID, nullptr); // freed once both sides detach
                    if (attached) {
                        image = img;
                        shmInfo = info;
                        data = reinterpret_cast<uint8_t*>(img->data);
                        rowBytes = img->bytes_per_line;
                        shared = true;
                        connection = c;
                        c->buffers.push_back(this);
                        return true;
                    }
                    shmdt(info->shmaddr);
                } else {
                    shmctl(info->shmid, IPC_RMID, nullptr);
                }
            }
            img->data = nullptr;
            XDestroyImage(img);
        }
        delete info;
    }
    // Ordinary memory, put with XPutImage (converted when the visual is not B,G,R,X).
    rowBytes = width * 4;
    data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rowBytes), static_cast<size_t>(height)));
    if (!data) {
        window = 0;
        w = h = rowBytes = 0;
        return false;
    }
    connection = c;
    c->buffers.push_back(this);
    return true;
}

void PixelBuffer::disconnect() {
    auto* c = static_cast<Connection*>(connection);
    if (!c) return;
    if (shared && !c->lost) {
        waitForPut();
        Trap trap(*c);
        XShmDetach(c->display, static_cast<XShmSegmentInfo*>(shmInfo));
        trap.end();
    }
    std::erase(c->buffers, this);
    connection = nullptr;
    putPending = false;
}

void PixelBuffer::release() {
    Connection* c = static_cast<Connection*>(connection);
    const bool live = c && c == threadConnection &&
                      std::find(c->buffers.begin(), c->buffers.end(), this) != c->buffers.end();
    if (shared) {
        auto* info = static_cast<XShmSegmentInfo*>(shmInfo);
        auto* img = static_cast<XImage*>(image);
        if (live && !c->lost) {
            waitForPut();
            XShmDetach(c->display, info);
            XSync(c->display, False);
        }
        shmdt(info->shmaddr);
        img->data = nullptr;
        XDestroyImage(img);
        delete info;
    } else {
        std::free(data);
    }
    if (live) std::erase(c->buffers, this);
    image = shmInfo = nullptr;
    connection = nullptr;
    data = nullptr;
    window = 0;
    rowBytes = w = h = 0;
    shared = putPending = false;
}

bool PixelBuffer::put(int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy) {
    Connection* c = threadConnection;
    if (!connection || connection != c) return false; // cut off: its segment is unknown to any other connection
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost || !data) return false;
    // Clip the source rectangle to the buffer.
    if (sx < 0) width += sx, dx -= sx, sx = 0;
    if (sy < 0) height += sy, dy -= sy, sy = 0;
    width = std::min(width, w - sx);
    height = std::min(height, h - sy);
    if (width <= 0 || height <= 0) return true;
    if (!shared) return putConverted(c, e->xid, data, rowBytes, sx, sy, width, height, dx, dy);
    waitForPut(); // one put in flight per buffer
    prepareGc(c, e->xid);
    // No round trip here: the server reads the memory later and reports completion (waitForPut). An
    // error of the put (our window gone with a host's parent) reaches our handler, which drops it;
    // waitForPut traps it.
    installHandlers();
    XShmPutImage(c->display, e->xid, c->gc, static_cast<XImage*>(image), sx, sy, dx, dy, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), True);
    putPending = true;
    return true;
}

void PixelBuffer::putCompleted(uint64_t segment) {
    if (shared && putPending && static_cast<XShmSegmentInfo*>(shmInfo)->shmseg == segment) putPending = false;
}

void PixelBuffer::waitForPut() {
    if (!putPending) return;
    Connection* c = static_cast<Connection*>(connection);
    if (!c || c != threadConnection || c->lost || !shared) {
        putPending = false;
        return;
    }
    auto* info = static_cast<XShmSegmentInfo*>(shmInfo);
    struct Match {
        int type;
        ShmSeg seg;
    } match{c->shmCompletion, info->shmseg};
    auto predicate = [](Display*, XEvent* ev, XPointer arg) -> Bool {
        const Match* m = reinterpret_cast<const Match*>(arg);
        return ev->type == m->type && reinterpret_cast<XShmCompletionEvent*>(ev)->shmseg == m->seg;
    };
    // The server sends the completion when it has done the put, so after a round trip it is here (a put
    // that failed sends none; its error is trapped by the round trip).
    XEvent ev;
    if (!XCheckIfEvent(c->display, &ev, predicate, reinterpret_cast<XPointer>(&match))) {
        Trap trap(*c);
        trap.end();
        XCheckIfEvent(c->display, &ev, predicate, reinterpret_cast<XPointer>(&match));
    }
    putPending = false;
}

bool readWindowPixels(WindowHandle window, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t>& out) {
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost || w <= 0 || h <= 0) return false;
    Trap trap(*c);
    XImage* image = XGetImage(c->display, e->xid, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                              ZPixmap);
    if (trap.end() != 0 || !image) {
        if (image) XDestroyImage(image);
        return false;
    }
    Visual* visual = DefaultVisual(c->display, c->screen);
    out.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            uint8_t* d = out.data() + (static_cast<size_t>(row) * static_cast<size_t>(w) + static_cast<size_t>(col)) * 4;
            d[0] = fromPixel(visual->blue_mask, p);
            d[1] = fromPixel(visual->green_mask, p);
            d[2] = fromPixel(visual->red_mask, p);
            d[3] = 0;
        }
    }
    XDestroyImage(image);
    return true;
}

bool hasConnection() {
    return threadConnection != nullptr;
}

uint32_t trappedErrorCount() {
    return errorCount.load(std::memory_order_relaxed);
}

} // namespace qor::sys::x11

// X events as window messages: the mouse buttons and double clicks, focus and activation, keys through
// the input method, and the pointer grab.

#include "Platform/X11/X11WindowInternal.h"

#include <X11/keysym.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qor::sys::x11 {

namespace {

// Per thread, like the key target; deliverKeys calls it only while a key target is set, otherwise
// it sends to the receiver directly.
QOR_THREAD_LOCAL KeySink threadKeySink = nullptr;

// X's state holds no bits for the extra buttons, so callers add kFlagX1 and kFlagX2 from the
// connection's own tracking. X's Button2 is the middle button and Button3 the right one. Example:
// ShiftMask|Button1Mask gives 0x0005.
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

// Each coordinate keeps its 32-bit two's-complement bits, so negative root positions on monitors
// left of or above the origin survive. Example: x = -5, y = 10 gives 0x0000000A'FFFFFFFB.
int64_t packPoint(int x, int y) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) |
                                static_cast<uint32_t>(x));
}

void handleButton(Connection* c, NativeEntry& e, const XButtonEvent& ev, bool press) {
    const unsigned b = ev.button;
    // The X1 and X2 state comes from x1Down and x2Down, which this function keeps as the extra
    // buttons go down and up.
    uint64_t flags = modifierFlags(ev.state);
    if (c->x1Down) flags |= kFlagX1;
    if (c->x2Down) flags |= kFlagX2;
    const int64_t where = packPoint(ev.x_root, ev.y_root);
    // Buttons 4 and 5 are the wheel; X sends a press and a release per notch, and only the press
    // counts. The delta goes into bits 16..31 as a 16-bit value, so -120 becomes 0xFF88 there.
    if (b == 4 || b == 5) {
        if (!press) return;
        const int16_t delta = b == 4 ? 120 : -120;
        send(e, kMsgMouseWheel, (flags & 0xFFFF) | (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16),
             where);
        return;
    }
    uint32_t down, up, dbl;
    uint64_t bit, high = 0;
    // Buttons 6 and 7 (horizontal scrolling) and anything above 9 give no message.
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
    // Updated after this event's flags are built and before later motion events, so those carry
    // the extra button's new state.
    if (b == 8) c->x1Down = press;
    if (b == 9) c->x2Down = press;
    uint32_t msg = press ? down : up;
    if (press) {
        // Example: a left press at time 1000 at (100,100), then another on the same window at 1400
        // at (103,98), makes the second one a double click. hasLastPress is cleared, so a third
        // press at 1600 is an ordinary press and starts a new pair. Releases never take part.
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
    // kFlagAlt (0x1000) still fits in the low 16 bits. The high word is 0 except for the extra
    // buttons.
    send(e, msg, (flags & 0xFFFF) | (high << 16), where);
}

// Viewable means the window and all its ancestors are mapped. A window that is already gone raises
// an X error, which the Trap catches; the result is then false.
bool isViewable(Connection* c, Window xid) {
    XWindowAttributes attributes{};
    Trap trap(*c);
    const Status ok = XGetWindowAttributes(c->display, xid, &attributes);
    return trap.end() == 0 && ok != 0 && attributes.map_state == IsViewable;
}

// The grab is over: forgotten, and when the server ended it, the window that held it is told.
void endGrab(Connection* c, bool bySystem) {
    // The grab is cleared before the message goes out, so a procedure that calls ungrabPointer or
    // pointerGrabWindow while handling kMsgCaptureChanged sees no grab.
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
    // Focus moves caused by keyboard grabs, such as a window manager's switcher, do not count as
    // changes, and neither do the pointer-related details.
    if (ev.mode == NotifyGrab || ev.mode == NotifyUngrab || ev.detail == NotifyPointer ||
        ev.detail == NotifyPointerRoot || ev.detail == NotifyDetailNone)
        return;
    const WindowHandle window = e.window;
    const Window top = e.isTopLevel ? e.xid : e.topLevel;
    if (ev.type == FocusIn) {
        // Virtual details mean the focus only passed through this window on its way to a
        // descendant, so the input context is focused only for the window itself.
        if (e.ic && ev.detail != NotifyVirtual && ev.detail != NotifyNonlinearVirtual) XSetICFocus(e.ic);
        // A non-popup top-level window focused by anyone other than setInputFocus (which records
        // focusSetTo) forgets the window that returnInputFocus would go back to.
        if (e.isTopLevel && !e.takesFocusWhenShown && ev.detail != NotifyInferior && e.xid != c->focusSetTo)
            c->focusReturn = 0;
        c->appActive = true;
        if (top) {
            NativeEntry& t = c->byNative[top];
            // isActive ensures each gain sends a single kMsgActivate, however many windows in the
            // tree receive FocusIn.
            if (!t.isActive) {
                t.isActive = true;
                sendMessage(t.window, kMsgActivate, 1, 0);
            }
        }
        return;
    }
    // The focus moved into a descendant of this window and so stays inside it: nothing is lost.
    if (ev.detail == NotifyInferior) return;
    if (e.ic) XUnsetICFocus(e.ic);
    Window focus = 0;
    int revert = 0;
    // The new holder is read from the server, with the root and PointerRoot both reported as 0.
    // That value becomes kMsgKillFocus's wparam and decides whether activation is lost.
    XGetInputFocus(c->display, &focus, &revert);
    if (focus == PointerRoot || focus == c->root) focus = 0;
    if (ev.detail != NotifyVirtual && ev.detail != NotifyNonlinearVirtual)
        sendMessage(window, kMsgKillFocus, focus, 0);
    auto fit = c->byNative.find(focus);
    const Window focusTop =
        fit == c->byNative.end() ? 0 : (fit->second.isTopLevel ? fit->second.xid : fit->second.topLevel);
    // The top-level window is deactivated only when the new focus lies outside its own tree of
    // windows.
    if (top && focusTop != top) {
        auto t = c->byNative.find(top);
        if (t != c->byNative.end() && t->second.isActive) {
            t->second.isActive = false;
            sendMessage(t->second.window, kMsgActivate, 0, 0);
        }
    }
    if (!isOurs(c, focus) && c->appActive) {
        c->appActive = false;
        // Handles are collected first so that a procedure that destroys a window while handling
        // kMsgActivateApp does not disturb the walk over byNative.
        std::vector<WindowHandle> tops;
        for (auto& [xid, entry] : c->byNative)
            if (entry.isTopLevel) tops.push_back(entry.window);
        for (WindowHandle w : tops)
            sendMessage(w, kMsgActivateApp, 0, 0);
    }
}

// Keys go to the key target. While there is none (no view of ours holds the key focus: a popup that
// opens clears it, a click on anything but a text field leaves none), they go to the window of ours
// that received them, the one with the input focus, so that a popup or dialog focused by a window
// manager or a click still hears its keys (Escape). The receiver may go while its keys are handled.
void deliverKeys(WindowHandle receiver, uint32_t msg, const std::vector<uint16_t>& codes, int64_t flags) {
    // The key target is read again for each code, because handling one code may change it, for
    // example when a popup opens and clears it. The receiver is checked each time because it may
    // have gone. Codes left when neither exists are dropped.
    for (uint16_t code : codes) {
        const WindowHandle target = threadKeyTarget;
        if (target && threadKeySink) {
            threadKeySink(target, msg, code, flags);
        } else if (target) {
            sendMessage(target, msg, code, flags);
        } else if (receiver && isWindow(receiver)) {
            sendMessage(receiver, msg, code, flags);
        } else {
            return;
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
        // On XBufferOverflow, n is the length the text needs, and the lookup is repeated with a
        // buffer of that size.
        int n = Xutf8LookupString(e.ic, &ev, buffer, sizeof(buffer), &keysym, &status);
        if (status == XBufferOverflow) {
            std::vector<char> big(static_cast<size_t>(n) + 1);
            n = Xutf8LookupString(e.ic, &ev, big.data(), n, &keysym, &status);
            if (status == XLookupChars || status == XLookupBoth) text.assign(big.data(), std::max(n, 0));
        } else if (status == XLookupChars || status == XLookupBoth) {
            text.assign(buffer, std::max(n, 0));
        }
        // The keysym is only meaningful when the status says it was filled in.
        if (status != XLookupKeySym && status != XLookupBoth) keysym = NoSymbol;
        // No codes are filed in heldKeys here, so the later release of this key finds nothing and
        // also sends nothing.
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
    // X reports the modifiers as they were before the event. Adjusting for the modifier key itself
    // means a Shift press carries kKeyFlagShift and its release does not.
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
        // Ctrl is taken from the state before the event, so the translation of the Ctrl key itself
        // does not depend on its own press.
        codes = translateKey(static_cast<uint32_t>(keysym), text, (ev.state & ControlMask) != 0);
        // A key code of 0 comes from text that the input method committed. It is filed under the
        // last key the method filtered, so that key's release reports the same codes.
        c->heldKeys[ev.keycode != 0 ? ev.keycode : c->lastFilteredKey] = codes;
    } else {
        // A release reports what its press reported; one whose press was not ours (or was taken by the
        // input method, a dead key) reports nothing.
        auto held = c->heldKeys.find(ev.keycode);
        if (held == c->heldKeys.end()) return;
        codes = held->second;
        c->heldKeys.erase(held);
    }
    deliverKeys(e.window, press ? kMsgKeyDown : kMsgKeyUp, codes, flags);
}

void dispatch(Connection* c, XEvent& ev) {
    // Completion events are given to every buffer of the connection; each buffer matches the
    // segment against its own.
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
    // Events for windows that are not ours are dropped here.
    auto it = c->byNative.find(ev.xany.window);
    if (it == c->byNative.end()) return;
    NativeEntry& e = it->second;
    switch (ev.type) {
    case Expose: {
        XRectangle r{static_cast<short>(ev.xexpose.x), static_cast<short>(ev.xexpose.y),
                     static_cast<unsigned short>(ev.xexpose.width), static_cast<unsigned short>(ev.xexpose.height)};
        // Expose only adds to the window's damage region; the paint itself comes later, once per
        // batch.
        XUnionRectWithRegion(&r, e.damage, e.damage);
        break;
    }
    case ClientMessage:
        // Only WM_DELETE_WINDOW is handled; other WM_PROTOCOLS messages are ignored.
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
        // Leaving into a child window, or a crossing caused by a grab, is not a leave.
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
            // After closeConnection, c must not be used again; processPendingEvents notices
            // because threadConnection no longer equals c.
            if (c->byNative.empty()) closeConnection(c); // open only while it has windows
        }
        break;
    default:
        break;
    }
}

} // namespace

int processPendingEvents() {
    Connection* c = threadConnection;
    if (!c) return 0;
    // nativeWindowRect's cache is emptied here, so rectangles read during this batch reflect the
    // server as it is now.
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
        // The connection has been freed, so nothing of c may be touched after this point.
        if (threadConnection != c) return handled; // the last window went
    }
    if (c->lost) {
        endLostConnection(c);
        return handled;
    }
    // Runs only while the connection is still open and has not been lost.
    followHostChanges(c);
    return handled;
}

bool grabPointer(WindowHandle window) {
    Connection* c = threadConnection;
    NativeEntry* e = entryOf(c, window);
    if (!e || c->lost) return false;
    // The serial is taken before the request, so crossing events that this grab causes have a
    // serial of at least grabSerial, and dispatch examines them.
    const unsigned long serial = NextRequest(c->display);
    // With owner events off, every button and motion event is reported to this window, even when
    // the pointer is over another window of ours.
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
    // endGrab runs without bySystem, so a release asked for by us sends no kMsgCaptureChanged. The
    // NotifyUngrab crossings that follow arrive while grabWindow is 0 and are ignored.
    endGrab(c, false);
    if (c->lost) return;
    XUngrabPointer(c->display, CurrentTime);
    // The flush makes the release take effect now instead of at the next pump.
    XFlush(c->display);
}

uint64_t pointerGrabWindow() {
    return threadConnection ? threadConnection->grabWindow : 0;
}

bool queryPointer(PointerState& state) {
    Connection* c = threadConnection;
    if (!c || c->lost) return false;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // XQueryPointer returns false when the pointer is on another screen of the display; the state
    // is then left unchanged.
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
    // Setting 0 clears the target; keys then go to the window that received them.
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
    // The table is searched before the text, so navigation and modifier keys give exactly one code
    // even when the event also carried text. Keypad variants share the codes of the main keys.
    for (const auto& row : table)
        if (row.keysym == keysym) return {row.code};
    std::vector<uint16_t> codes;
    size_t i = 0;
    // A lead byte sets the sequence length. A bad continuation byte skips only the lead byte, so
    // the next byte is tried as a lead; a truncated tail ends decoding. Example: 0xC3 0xA9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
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
        // Values beyond U+10FFFF and surrogate values are dropped.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        if (cp == 0) continue;
        if (cp >= 0x7F00 && cp <= 0x7FFF) continue; // would read as a key code
        // Example: U+1F600 becomes 0xF600 after the subtraction, which gives the pair 0xD83D and
        // 0xDE00.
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

} // namespace qor::sys::x11

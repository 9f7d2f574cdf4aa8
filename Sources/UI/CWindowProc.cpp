// The translation of a UI window's messages into the named events of its renderer. The window service
// delivers pointer positions in screen pixels and keys as key codes already (the key-code table and the
// Ctrl letters are its part); here they become parameter maps.
#include "Core/CError.h"
#include "Platform/X11/X11Window.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"

namespace qor {

namespace {

namespace x11 = sys::x11;

// The parameters carry two 32-bit values: lowInt takes bits 0–31 and highInt bits 32–63, each read
// as signed so negative coordinates survive; e.g. high half 0xFFFFFFF6 with low half 20 gives x 20
// and y -10.
int32_t lowInt(int64_t v) {
    return int32_t(uint32_t(uint64_t(v)));
}

int32_t highInt(int64_t v) {
    return int32_t(uint32_t(uint64_t(v) >> 32));
}

// Flags are stored as the integers 0 or 1.
void setFlag(CAttrMap& map, const char* name, bool on) {
    map.findOrInsertText(name).setInt(on ? 1 : 0);
}

void setInt(CAttrMap& map, const char* name, int32_t value) {
    map.findOrInsertText(name).setInt(value);
}

// "x", "y" (screen pixels) and the modifier and button flags of a mouse message.
void mouseParams(CAttrMap& map, uint64_t wparam, int64_t lparam, bool buttons) {
    setInt(map, "x", lowInt(lparam));
    setInt(map, "y", highInt(lparam));
    // The Alt and left/right button flags are added only when buttons is set; the X-button
    // messages pass false and set their own flags.
    if (buttons) {
        setFlag(map, "is-button-l", wparam & x11::kFlagLeft);
        setFlag(map, "is-button-r", wparam & x11::kFlagRight);
        setFlag(map, "is-alt", wparam & x11::kFlagAlt);
    }
    setFlag(map, "is-ctrl", wparam & x11::kFlagCtrl);
    setFlag(map, "is-shift", wparam & x11::kFlagShift);
}

} // namespace

CError* CWindowRenderer::translateWindowMessage(sys::WindowHandle window, uint32_t msg, uint64_t wparam,
                                                int64_t lparam, int64_t& result) {
    // The result is 0 for every message handled here; only the default branch sets another.
    result = 0;
    switch (msg) {
    case x11::kMsgActivate:
        // Only the low 16 bits of wparam decide: nonzero activates, zero deactivates.
        if (wparam & 0xFFFF) return passOnError(runEvent(CString("activate-window")));
        return passOnError(runEvent(CString("deactivate-window")));

    case x11::kMsgKillFocus: {
        // Without shared data, a focus loss is reported.
        CWindowSharedData* shared = sharedData();
        if (shared) {
            // While the last pressed window is a helper window, losing focus raises nothing.
            CWindowRenderer* last = shared->getLastPressWindow();
            if (last && last->isHelperWindow) return nullptr;
            // Focus going to a helper window of ours raises nothing.
            if (wparam != 0) {
                for (CString* name : shared->windows) {
                    CWindowRenderer* w = name ? dynamic_cast<CWindowRenderer*>(findObject(*name)) : nullptr;
                    if (!w || w->parentWindowHandle != wparam) continue;
                    if (w->isHelperWindow) return nullptr;
                    break;
                }
            }
        }
        return passOnError(runEvent(CString("focus-lost")));
    }

    case x11::kMsgPaint: {
        // The dirty rectangle is packed as origin in wparam and size in lparam; an empty area
        // raises nothing.
        const int32_t width = lowInt(lparam), height = highInt(lparam);
        if (width <= 0 || height <= 0) return nullptr;
        CAttrMap map;
        setInt(map, "x", lowInt(int64_t(wparam)));
        setInt(map, "y", highInt(int64_t(wparam)));
        setInt(map, "width", width);
        setInt(map, "height", height);
        // isPainting is set only while the event runs, and it is cleared before any error is
        // passed on.
        isPainting = true;
        CError* error = runEvent(CString("paint"), &map);
        isPainting = false;
        return passOnError(error);
    }

    case x11::kMsgClose:
        // The main window closes the application; any other window closes as its own close button
        // closes it.
        if (!isMainWindow) return passOnError(runEvent(CString("close-window")));
        return passOnError(runEvent(CString("close-app")));

    case x11::kMsgActivateApp: {
        // Only when wparam is 0 does the open popup get "close-window".
        if (wparam != 0) return nullptr;
        CWindowSharedData* shared = sharedData();
        CWindowRenderer* popup = shared ? shared->getPopupWindow() : nullptr;
        if (!popup) return nullptr;
        return passOnError(popup->runEvent(CString("close-window")));
    }

    case x11::kMsgMouseMove: {
        isMouseLeaveTracked = true; // the window service reports every leave of the window
        CAttrMap map;
        mouseParams(map, wparam, lparam, true);
        return passOnError((runEvent(CString("mouse-move"), &map)));
    }

    case x11::kMsgLButtonDown:
    case x11::kMsgLButtonUp:
    case x11::kMsgLButtonDouble:
    case x11::kMsgRButtonDown:
    case x11::kMsgRButtonUp:
    case x11::kMsgRButtonDouble:
    case x11::kMsgMButtonDown:
    case x11::kMsgMButtonUp:
    case x11::kMsgMButtonDouble:
    case x11::kMsgXButtonDown:
    case x11::kMsgXButtonUp:
    case x11::kMsgXButtonDouble: {
        // This relies on the order of the message constants: everything from kMsgXButtonDown up
        // counts as an X button, and the L and R ranges end at their double-click codes.
        const bool isX = msg >= x11::kMsgXButtonDown;
        const uint32_t button = isX                              ? 'X'
                                : msg <= x11::kMsgLButtonDouble ? 'L'
                                : msg <= x11::kMsgRButtonDouble ? 'R'
                                                                : 'M';
        const bool isDouble = msg == x11::kMsgLButtonDouble || msg == x11::kMsgRButtonDouble ||
                              msg == x11::kMsgMButtonDouble || msg == x11::kMsgXButtonDouble;
        const bool isDown = !(msg == x11::kMsgLButtonUp || msg == x11::kMsgRButtonUp || msg == x11::kMsgMButtonUp ||
                              msg == x11::kMsgXButtonUp);
        CAttrMap map;
        mouseParams(map, wparam, lparam, !isX);
        if (isX) {
            setFlag(map, "is-xbutton1", wparam & x11::kFlagX2);
            setFlag(map, "is-xbutton2", wparam & x11::kFlagX1);
            // Bits 16–31 of wparam tell which X button changed: 1 gives "xbutton" 2, 2 gives 1,
            // and any other value leaves "xbutton" unset.
            const uint32_t high = uint32_t(wparam >> 16) & 0xFFFF;
            if (high == 1) setInt(map, "xbutton", 2);
            if (high == 2) setInt(map, "xbutton", 1);
        }
        // The button is the character code of its letter, e.g. 'L' is 76.
        setInt(map, "button", int32_t(button));
        setFlag(map, "is-button-down", isDown);
        setFlag(map, "is-double-click", isDouble);
        // A press of L, R or M gives the window keyboard focus when focusOnMousePress is on and
        // there is a window handle; X buttons never do.
        if (isDown && !isX && focusOnMousePress.load() && windowHandle) windowSystem().setFocus(windowHandle);
        return passOnError((runEvent(CString(isX ? "mouse-xbutton" : "mouse-button"), &map)));
    }

    case x11::kMsgMouseWheel: {
        CAttrMap map;
        // Only the sign of the distance in wparam bits 16–31 is kept: a positive distance gives
        // delta 1, zero or negative gives -1.
        const int16_t distance = int16_t(uint16_t(wparam >> 16));
        setInt(map, "delta", distance > 0 ? 1 : -1);
        mouseParams(map, wparam, lparam, true);
        return passOnError((runEvent(CString("mouse-wheel"), &map)));
    }

    case x11::kMsgCaptureChanged:
        // Losing capture raises no event; onCaptureLost deals with it directly.
        onCaptureLost();
        return nullptr;

    case x11::kMsgMouseLeave:
        isMouseLeaveTracked = false;
        return passOnError(runEvent(CString("mouse-exit")));

    case kHookKeyDownMessage:
    case kHookKeyUpMessage: {
        CAttrMap map;
        // Key messages take their modifiers from lparam and the key code from the low 16 bits of
        // wparam.
        setFlag(map, "is-alt", lparam & x11::kKeyFlagAlt);
        setFlag(map, "is-ctrl", lparam & x11::kKeyFlagCtrl);
        setFlag(map, "is-shift", lparam & x11::kKeyFlagShift);
        setInt(map, "keycode", int32_t(wparam & 0xFFFF));
        return passOnError(
            (runEvent(CString(msg == kHookKeyDownMessage ? "key-press" : "key-release"), &map)));
    }

    default:
        // Every other message gets the platform's default handling, and its result becomes the
        // message's result.
        result = sys::defaultWindowProc(window, msg, wparam, lparam);
        return nullptr;
    }
}

} // namespace qor

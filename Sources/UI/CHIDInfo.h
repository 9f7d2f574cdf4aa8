// The input state of one user interface (pointer position, modifiers, mouse buttons) and the keyboard
// hook that routes the keyboard to the window whose view holds the key focus.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Platform/CriticalSection.h"
#include "Platform/MessagePump.h"

namespace qor {

// Told when the system itself has moved the pointer (after both position pairs are set).
class CHIDInfoUpdateHandler : public CCheckedObject {
public:
    virtual ~CHIDInfoUpdateHandler();
    virtual void onHIDInfoUpdate() = 0;
};

struct CHIDInfo {
    double x = 0, y = 0;                 // pointer, screen pixels, as last captured
    double previousX = 0, previousY = 0; // committed position that drags measure from
    bool isAlt = false;
    bool isCtrl = false;
    bool isPointerShown = true;
    bool isButtonL = false;
    bool isButtonR = false;
    bool isShift = false;
    CArray<CHIDInfoUpdateHandler*> handlers; // not owned
};

// Reads the state from the display: the pointer when readPointer, always Alt, Ctrl, the left and right
// buttons and Shift; with both flags the position is also committed. Without a display connection on
// the calling thread nothing changes.
void captureHIDInfo(CHIDInfo& info, bool readPointer, bool commitPosition);
// "x", "y", "is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift" of a mouse event (a missing or
// unconvertible value reads as 0 or false), then the position is committed.
void updateHIDInfoFromMouseEvent(CHIDInfo& info, CAttrMap& params);
// "is-alt", "is-ctrl", "is-shift" of a key event; position and buttons stay.
void updateHIDInfoFromKeyEvent(CHIDInfo& info, CAttrMap& params);

// The keyboard routing. X has no thread keyboard hook; in its place, installing makes the window the
// key target of its thread's display connection and gives it the X input focus, and every key event of
// that connection's windows is sent to the target as kHookKeyDownMessage / kHookKeyUpMessage under the
// hook's lock (re-entrant, so a key handler may move the hook). Removing, for the target, ends the
// routing (each key then goes to the window of ours that received it) and gives the focus back to the
// window outside ours that had it before one of ours took it (sys::x11::returnInputFocus), while the
// focus is still ours or nobody's.
class CKeyboardHook {
public:
    bool isInstalled() const { return hook; }
    void install(sys::WindowHandle window);
    void remove(sys::WindowHandle window);

    static CKeyboardHook& library();

    sys::CriticalSection lock{4000};
    sys::WindowHandle targetWindow = 0;
    bool hook = false;
};

// The hook's delivery of one key code to the target (the display service calls it).
void keyboardHookProc(sys::WindowHandle target, uint32_t msg, uint64_t keyCode, int64_t flags);

} // namespace qor

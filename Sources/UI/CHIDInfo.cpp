#include "UI/CHIDInfo.h"

#include <new>

#include "Platform/X11/X11Window.h"

namespace qor {

CHIDInfoUpdateHandler::~CHIDInfoUpdateHandler() = default;

void captureHIDInfo(CHIDInfo& info, bool readPointer, bool commitPosition) {
    sys::x11::PointerState state;
    if (!sys::x11::queryPointer(state)) return;
    if (readPointer) {
        info.x = state.x;
        info.y = state.y;
    }
    info.isAlt = state.alt;
    info.isCtrl = state.ctrl;
    info.isButtonL = state.left;
    info.isButtonR = state.right;
    info.isShift = state.shift;
    if (readPointer && commitPosition) {
        info.previousX = info.x;
        info.previousY = info.y;
    }
}

namespace {

bool readBool(CAttrMap& params, const char* name) {
    auto it = params.find(CString(name));
    return it ? it->value.getBool(false) : false;
}

double readReal(CAttrMap& params, const char* name) {
    auto it = params.find(CString(name));
    return it ? it->value.getReal(0.0) : 0.0;
}

} // namespace

void updateHIDInfoFromMouseEvent(CHIDInfo& info, CAttrMap& params) {
    info.x = readReal(params, "x");
    info.y = readReal(params, "y");
    info.isButtonL = readBool(params, "is-button-l");
    info.isButtonR = readBool(params, "is-button-r");
    info.isAlt = readBool(params, "is-alt");
    info.isCtrl = readBool(params, "is-ctrl");
    info.isShift = readBool(params, "is-shift");
    info.previousX = info.x;
    info.previousY = info.y;
}

void updateHIDInfoFromKeyEvent(CHIDInfo& info, CAttrMap& params) {
    info.isAlt = readBool(params, "is-alt");
    info.isCtrl = readBool(params, "is-ctrl");
    info.isShift = readBool(params, "is-shift");
}

// ---------------------------------------------------------------------------------------------------

void CKeyboardHook::install(sys::WindowHandle window) {
    sys::ScopedLock guard(lock);
    if (targetWindow) remove(targetWindow);
    targetWindow = window;
    sys::x11::setKeySink(&keyboardHookProc);
    sys::x11::setKeyTarget(window);
    // The window service remembers a holder outside ours (the host's window) to give the focus back to.
    sys::x11::setInputFocus(window);
    hook = true;
}

void CKeyboardHook::remove(sys::WindowHandle window) {
    sys::ScopedLock guard(lock);
    if (window == 0 || window != targetWindow) return;
    targetWindow = 0;
    if (hook) {
        sys::x11::setKeyTarget(0);
        hook = false;
        // Unless the user gave the focus to another window meanwhile, the host's window gets it again,
        // also when one of our popups had taken it first.
        const uint64_t focus = sys::x11::inputFocus();
        if (focus == 0 || sys::x11::windowOfNative(focus)) sys::x11::returnInputFocus();
    }
}

CKeyboardHook& CKeyboardHook::library() {
    // Never destroyed: a host thread may still deliver a key while statics go.
    alignas(CKeyboardHook) static unsigned char storage[sizeof(CKeyboardHook)];
    static CKeyboardHook* hook = new (storage) CKeyboardHook();
    return *hook;
}

void keyboardHookProc(sys::WindowHandle target, uint32_t msg, uint64_t keyCode, int64_t flags) {
    CKeyboardHook& hook = CKeyboardHook::library();
    sys::ScopedLock guard(hook.lock);
    if (!hook.targetWindow) return;
    (void)target;
    sys::sendMessage(hook.targetWindow, msg, keyCode, flags);
}

} // namespace qor

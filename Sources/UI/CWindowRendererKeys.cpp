// The keyboard side of a window: keys go to the view with the key focus, or to the window's root view
// while no view has it (the common editing shortcuts become edit command codes on the way), views ask
// the window to move the key focus, and a pointer that rests over a text view clicks it again and again
// ("auto-click").
#include "Core/CError.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowEventParams.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qor {

namespace {

// Edit command codes of the shortcuts.
constexpr int32_t kSelectAll = 0x7F14, kCut = 0x7F15, kCopy = 0x7F16, kPaste = 0x7F17, kUndo = 0x7F18,
                  kRedo = 0x7F19, kInsert = 0x7F02, kEscape = 0x7F01;

} // namespace

// The key code passed on for a key with Ctrl and Shift as given; 0 drops the key.
int32_t translateShortcut(int32_t code, bool isCtrl, bool isShift) {
    if (isCtrl) {
        switch (code) {
        case 'A': case 'a': code = kSelectAll; break;
        case 'X': case 'x': code = kCut; break;
        case 'C': case 'c': case kInsert: code = kCopy; break;
        case 'V': case 'v': code = kPaste; break;
        case 'Z': case 'z': code = kUndo; break;
        case 'Y': case 'y': code = kRedo; break;
        default: code = 0; break;
        }
    }
    if (isShift) {
        if (code == kInsert) code = kPaste;
        else if (code == kUndo) code = kRedo;
    }
    return code;
}

CError* CWindowRenderer::onKeyPress(CAttrMap* params) {
    return routeKeyEvent(params, true);
}

CError* CWindowRenderer::onKeyRelease(CAttrMap* params) {
    return routeKeyEvent(params, false);
}

CError* CWindowRenderer::routeKeyEvent(CAttrMap* params, bool isPress) {
    CWindowSharedData* shared = sharedData();
    if (shared && params) updateHIDInfoFromKeyEvent(shared->hidInfo, *params);
    CAttrValue* keycode = eventParam(params, "keycode");
    const bool isEscape = isPress && keycode && keycode->getInt(0) == kEscape;
    if (getAttrBool(CString("is-blocked"))) {
        // A window under a modal one swallows keys, except Escape, which is the modal window's: a window
        // manager may leave the focus with the window that opened it.
        CWindowRenderer* modal = isEscape && shared ? shared->getModalWindow() : nullptr;
        if (modal && modal != this && !modal->getAttrBool(CString("is-blocked")))
            return passOnError(modal->routeKeyEvent(params, isPress));
        return nullptr;
    }
    // Escape closes the open popup, with the lists it opened, as a click elsewhere does; else it closes
    // a modal window (a question answered "Cancel", a message read) unless a view of it takes the key.
    // The key goes no further.
    if (isEscape && shared) {
        if (CWindowView* popup = shared->getPopupRootView()) {
            if (CError* error = popup->viewObject()->runEvent(CString("close-window")))
                return passError(error, fullName);
            return nullptr;
        }
        CObject* root = rootObject();
        const bool hasKeyFocus = !shared->keyFocusView.isEmpty() && shared->keyFocusWindow == fullName;
        if (root && root->getAttrBool(CString("is-modal-window")) && !hasKeyFocus) {
            const CString name = fullName; // the window goes with what runs
            if (CError* error = root->runEvent(CString("close-window"))) return passError(error, name);
            return nullptr;
        }
    }
    if (CError* error = dispatchKeyEvent(params, isPress)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::dispatchKeyEvent(CAttrMap* params, bool isPress) {
    const bool isAlt = eventBool(params, "is-alt");
    const bool isCtrl = eventBool(params, "is-ctrl");
    const bool isShift = eventBool(params, "is-shift");
    CAttrValue* keycode = eventParam(params, "keycode");
    const int32_t code = translateShortcut(keycode ? keycode->getInt(0) : 0, isCtrl, isShift);
    if (code == 0) return nullptr;
    CWindowSharedData* shared = sharedData();
    CWindowView* focus = shared ? viewNamed(shared->keyFocusView) : nullptr;
    // While no view holds the key focus, a key that reached this window is its root view's (a message
    // window closes on Escape and Enter).
    if (!focus) focus = rootView;
    if (!focus) return nullptr;
    CAttrMap out;
    out.findOrInsertText("is-alt").setInt(isAlt ? 1 : 0);
    out.findOrInsertText("is-ctrl").setInt(isCtrl ? 1 : 0);
    out.findOrInsertText("is-shift").setInt(isShift ? 1 : 0);
    out.findOrInsertText("keycode").setInt(code);
    if (focus->viewIsDisabledInChain()) return nullptr;
    if (CError* error = focus->viewObject()->runEvent(CString(isPress ? "key-press" : "key-release"), &out))
        return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onChangeKeyFocus(CAttrMap* params) {
    CAttrValue* path = eventParam(params, "key-focus-view");
    CWindowView* view = nullptr;
    if (path) {
        const CString text = path->getString();
        if (!text.isEmpty()) view = windowViewOf(findObject(text));
    }
    const bool isTab = eventBool(params, "is-tab");
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    if (CError* error = shared->setKeyFocus(this, view, isTab)) return passError(error, fullName);
    return nullptr;
}

double CWindowRenderer::autoClickTimeout() {
    CObject* root = rootObject();
    return root ? root->getAttrReal(CString("auto-click-timeout")) : 0.0;
}

CError* CWindowRenderer::onResetAutoClick() {
    autoClickTime = autoClickTimeout() + renderTime();
    return nullptr;
}

CError* CWindowRenderer::onAutoClickTimer() {
    const double now = renderTime();
    if (autoClickTime < 1.0) {
        autoClickTime = autoClickTimeout() + now;
        return nullptr;
    }
    if (autoClickTime > now) return nullptr;
    autoClickTime = autoClickTimeout() + now;
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    const CHIDInfo& input = shared->hidInfo;
    CWindowView* v = shared->getViewAtPoint(input.x, input.y, false);
    while (v && v->viewObject()->getAttrBool(CString("is-click-through")))
        v = v->viewParentView();
    if (!v || !v->viewIsTextView() || v->viewIsDisabledInChain()) return nullptr;
    CWindowView* root = v->viewRootView();
    if (!root) return nullptr;
    const CString& window = root->viewObject()->getAttrString(CString("window"));
    if (window.isEmpty() || root->viewObject()->findObject(window) != this) return nullptr;
    if (getAttrBool(CString("is-blocked"))) return nullptr;
    if (CError* error = updateWindowOrigin()) {
        logError(error);
        delete error;
    }
    const CRealRect laid = v->viewLayoutRect();
    CAttrMap out;
    out.findOrInsertText("x").setReal(input.x - actualX - laid.x);
    out.findOrInsertText("y").setReal(input.y - actualY - laid.y);
    if (CError* error = v->viewObject()->runEvent(CString("auto-click"), &out))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor

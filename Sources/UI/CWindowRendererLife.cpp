// A window's life after creation: content ready, activation and the popup that closes when it loses it,
// focus loss, close requests, and the end: the native window destroyed and the window's tree released.
#include "Core/CError.h"
#include "UI/CHIDInfo.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"

namespace qor {

// Once the content is ready, the window is created or resized, drawn and fitted to its monitor. A
// move at the last known pointer position then sets the hover under a pointer that has not moved.
CError* CWindowRenderer::onContentReady() {
    if (CError* error = updateWindow()) return passError(error, fullName);
    if (CError* error = render()) return passError(error, fullName);
    if (CError* error = fitToMonitor()) return passError(error, fullName);
    CAttrMap params;
    if (CWindowSharedData* shared = sharedData()) {
        params.findOrInsertText("x").setReal(shared->hidInfo.x);
        params.findOrInsertText("y").setReal(shared->hidInfo.y);
    }
    if (CError* error = onMouseMove(&params)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onConstrainWindow() {
    if (CError* error = fitToMonitor()) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onActivateWindow() {
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    CWindowView* popupRoot = shared->getPopupRootView();
    CWindowRenderer* popup = shared->getPopupWindow();
    CObject* ownRoot = rootObject();
    if (!popupRoot || !popup || !ownRoot) return nullptr;
    // Activating a window whose root is the popup root or lies inside it clears
    // "popup-deactivated", so the deactivate timer leaves the popup open.
    if (ownRoot->isSelfOrDescendantOf(popupRoot->viewObject()->fullName)) {
        if (CError* error = popup->setAttrInt(CString("popup-deactivated"), 0, true))
            return passError(error, fullName);
    }
    return nullptr;
}

CError* CWindowRenderer::onDeactivateWindow() {
    CWindowSharedData* shared = sharedData();
    // Only the current popup window marks itself. onDeactivateTimer closes it on a later tick
    // unless an activation clears the mark first.
    if (!shared || shared->getPopupWindow() != this) return nullptr;
    if (CError* error = setAttrInt(CString("popup-deactivated"), 1, true)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onDeactivateTimer() {
    if (!getAttrBool(CString("popup-deactivated"))) return nullptr;
    if (CError* error = runEvent(CString("close-window"))) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onFocusLost() {
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    // Until renderTime passes focusLostGraceUntil the key focus is kept; after that the shared
    // focus is cleared.
    if (focusLostGraceUntil < renderTime()) {
        if (CError* error = shared->setKeyFocus(nullptr, nullptr, false)) return passError(error, fullName);
    }
    // The mouse buttons are reset only when no popup is open and no keyboard hook is installed.
    if (!shared->getPopupRootView() && !CKeyboardHook::library().isInstalled()) {
        if (CError* error = runEvent(CString("mouse-button-reset"))) return passError(error, fullName);
    }
    return nullptr;
}

CError* CWindowRenderer::onCloseApp() {
    CWindowSharedData* shared = sharedData();
    CWindowRenderer* main = shared ? shared->getMainWindow() : nullptr;
    // A main window embedded as a child is not closed from here.
    if (!main || main->isChildWindow || !main->rootObject()) return nullptr;
    if (CError* error = main->rootObject()->runEvent(CString("close-window")))
        return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onCloseWindow() {
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    // Closing goes through the shared data rather than tearing the window down here.
    if (CError* error = shared->requestCloseWindow(this)) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onPopupClose() {
    CWindowSharedData* shared = sharedData();
    CWindowRenderer* popup = shared ? shared->getPopupWindow() : nullptr;
    if (!popup) return nullptr;
    if (CError* error = popup->runEvent(CString("close-window"))) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onPopupChanged(CAttrMap* params) {
    CWindowSharedData* shared = sharedData();
    if (!shared) return nullptr;
    // Reads a parameter as text. A missing map or parameter gives an empty string, which finds no
    // object.
    auto text = [params](const char* name) {
        if (!params) return CString();
        auto it = params->find(CString(name));
        return it ? CString(it->value.getString()) : CString();
    };
    const CString openerPath = text("opener"), popupPath = text("popup");
    CObject* opener = openerPath.isEmpty() ? nullptr : findObject(openerPath);
    CObject* popup = popupPath.isEmpty() ? nullptr : findObject(popupPath);
    CWindowRenderer* window = nullptr;
    if (popup) {
        const CString windowPath = popup->getAttrString(CString("window"));
        // The popup's window is the renderer named by its "window" attribute. Any other object, or
        // none, is recorded as no window.
        window = windowPath.isEmpty() ? nullptr : dynamic_cast<CWindowRenderer*>(findObject(windowPath));
    }
    shared->setPopup(opener, window);
    return nullptr;
}

// A popup tells its opener "popup-closed" and clears the shared popup before the native window and
// timers go. The tree root's bridged objects are released last.
CError* CWindowRenderer::onPerformCloseWindow() {
    CWindowSharedData* shared = sharedData();
    if (isPopupWindow && shared) {
        CObject* opener = shared->popupOpener.isEmpty() ? nullptr : findObject(shared->popupOpener);
        if (opener) {
            if (CError* error = opener->runEvent(CString("popup-closed"))) return passError(error, fullName);
        }
        shared->setPopup(nullptr, nullptr);
    }
    destroyWindow(true);
    if (CObject* root = rootObject()) root->releaseBridged();
    return nullptr;
}

void CWindowRenderer::destroyWindow(bool releaseTimers) {
    // A native window made by createWindow alone (before the renderer counts its window as created) still
    // carries this renderer as its receiver: it goes too, or a late message would reach a freed renderer.
    if (!isWindowCreated && !windowHandle) return;
    // Timers are unhooked only when asked, and only for a window counted as created, because
    // updateWindow starts listening only after creation.
    if (releaseTimers && isWindowCreated) {
        for (CTimer** timer : {&autoClickTimer, &deactivateTimer, &renderTimer}) {
            if (!*timer) continue;
            unlistenObject((*timer)->fullName, CString("tick"));
            *timer = nullptr;
        }
    }
    if (windowHandle) {
        // Helper windows are not removed from the keyboard hook.
        if (!isHelperWindow) CKeyboardHook::library().remove(windowHandle);
        // The sectors leave the native store before the native window, whose memory they use, is
        // destroyed.
        releaseSectorStore();
        windowSystem().destroyNativeWindow(windowHandle);
        sys::destroyWindow(windowHandle);
        windowHandle = 0;
    }
    isWindowCreated = false;
}

} // namespace qor

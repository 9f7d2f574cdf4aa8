// The on-screen keyboard of a text view: a helper window below the view, opened when the view takes
// the key focus (while the global "show-virtual-keyboard" is on) and closed when it loses it. Its keys
// come back as "virtual-keyboard-press" and go on as the view's own "key-press".
#include "UI/CTextView.h"

#include "Core/CError.h"
#include "UI/CTextWrapper.h"

namespace qor {

CError* CTextView::openVirtualKeyboard() {
    keyboardPending = false;
    CObject* window = findWindowObject();
    if (!window) return nullptr;
    const CString name = fullName;
    CViewRunGuardScope scope(this);
    const CString previousName = window->getAttrString(CString("last-virtual-keyboard"));
    if (!previousName.isEmpty()) {
        if (CObject* previous = findObject(previousName)) {
            if (CError* error = previous->runEvent(CString("close-window"))) return passError(error, name);
            if (!scope.guard.isViewAlive) return nullptr;
        }
    }
    CAttrMap request;
    request.findOrInsertText("popup-tag").setString(getAttrString(CString("virtual-keyboard-tag")));
    request.findOrInsertText("is-popup-toggle-always-create").setInt(1);
    request.findOrInsertText("window-alignment").setString(CString("bottom-local-center"));
    if (CError* error = runEvent(CString("popup-toggle"), &request)) return passError(error, name);
    if (!scope.guard.isViewAlive) return nullptr;
    window = findWindowObject();
    if (!window) return nullptr;
    if (CError* error = window->setAttributePlain(CString("last-virtual-keyboard"), popupWindowName, true))
        return passError(error, name);
    return nullptr;
}

CError* CTextView::onVirtualKeyboardPress(CAttrMap* params) {
    CAttrMap none;
    CAttrMap& p = params ? *params : none;
    const CString key = p.findOrInsertText("key").getString();
    if (key.isEmpty()) return nullptr;
    const CString capsPath = p.findOrInsertText("caps-button").getString();
    CObject* caps = capsPath.isEmpty() ? nullptr : findObject(capsPath);
    const bool capitals = caps && caps->getAttrBool(CString("is-active"));
    const CString name = fullName;

    int32_t code = -1;
    if (key == CString("OK")) {
        code = CTextWrapper::kKeyEnter;
    } else if (key == CString("Cancel")) {
        code = CTextWrapper::kKeyEscape;
    } else if (key == CString("Bkspace")) {
        code = CTextWrapper::kKeyBackspace;
    } else if (key == CString("Tab")) {
        code = CTextWrapper::kKeyTab;
    } else if (key == CString("CAPS")) {
        // Without a caps button the key does nothing.
        if (!caps) return nullptr;
        if (CError* error = caps->setAttrInt(CString("is-active"), capitals ? 0 : 1, true))
            return passError(error, name);
        return nullptr;
    } else {
        const uint32_t c = key.charAt(0);
        code = int32_t(c >= 'A' && c <= 'Z' && !capitals ? c + 32 : c);
    }
    if (code < 0) return nullptr;
    CAttrMap press;
    press.findOrInsertText("is-ctrl").setInt(0);
    press.findOrInsertText("is-shift").setInt(0);
    press.findOrInsertText("keycode").setInt(code);
    // OK and Cancel end the edit: the view's window may close on the way, so nothing follows here.
    if (CError* error = runEvent(CString("key-press"), &press)) return passError(error, name);
    return nullptr;
}

} // namespace qor

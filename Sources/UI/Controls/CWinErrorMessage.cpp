/*
 * Gives the error window's root view its keys and its clipboard event. registerHandlers adds
 * "copy-to-clipboard" on top of CView's handlers, and a thunk routes that event to
 * onCopyToClipboard.
 */
#include "UI/Controls/CWinErrorMessage.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CWindowEventParams.h"

namespace qor {

namespace {

CError* thunkCopyToClipboard(CObject* object) {
    return passOnError(static_cast<CWinErrorMessage*>(object)->onCopyToClipboard());
}

} // namespace

void CWinErrorMessage::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setEventHandler(CString("copy-to-clipboard"), &thunkCopyToClipboard);
}

CError* CWinErrorMessage::onKeyPress(CAttrMap* params) {
    // Only these two key codes act; any other key is ignored and reports success.
    constexpr int32_t kEscape = 0x7F01, kEnter = 0x7F06;
    const int32_t code = eventInt(params, "keycode");
    if (code != kEscape && code != kEnter) return nullptr;
    const CString name = fullName; // the window goes with what runs
    if (CError* error = runEvent(CString("close-window"))) return passError(error, name);
    return nullptr;
}

CError* CWinErrorMessage::onCopyToClipboard() {
    // Copies the text of "title-message" as it reads at this moment.
    getAttrString(CString("title-message")).copyToClipboard();
    return nullptr;
}

} // namespace qor

/*
 * Shows a fatal-error notice in an X11 window and falls back to the console presenter when that
 * call reports failure; library() hands out one process-wide instance.
 */
#include "UI/CErrorWindowPresenter.h"

#include <new>

#include "Platform/X11/X11ErrorWindow.h"

namespace qor {

void CErrorWindowPresenter::presentError(const CString& title, const CString& notice, const CString& details) {
    if (sys::x11::runErrorWindow(title.toUtf8(), notice.toUtf8(), details.toUtf8())) return;
    CSystem::presentOnConsole(title, notice, details);
}

CErrorWindowPresenter& CErrorWindowPresenter::library() {
    // Built by placement new in static storage and never destroyed, so it outlives the destruction
    // of other statics.
    alignas(CErrorWindowPresenter) static unsigned char storage[sizeof(CErrorWindowPresenter)];
    static CErrorWindowPresenter* presenter = new (storage) CErrorWindowPresenter();
    return *presenter;
}

} // namespace qor

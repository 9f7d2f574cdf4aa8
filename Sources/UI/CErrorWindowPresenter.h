// The fatal-error notice in a window of its own (the platform's X11 error window), installed by the
// plug-in's start. Where no window can be shown (no display), the notice goes to stderr and the debug
// log as with the default presenter.
#pragma once

#include "Core/CSystem.h"

namespace qor {

class CErrorWindowPresenter final : public CErrorPresenter {
public:
    // Blocks the calling thread (any thread) until the user has closed the window.
    void presentError(const CString& title, const CString& notice, const CString& details) override;

    // The library's presenter (never destroyed: a thread may still fail while the statics go).
    static CErrorWindowPresenter& library();
};

} // namespace qor

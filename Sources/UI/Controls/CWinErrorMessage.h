// "ui:win-error-message": the root view of the error message window, a window-drag view with the event
// "copy-to-clipboard", which puts the window's "title-message" (the error's text) on the clipboard.
// Escape and Enter close the window as its Close button does (the window's keys come to its root view
// while none of its views holds the key focus).
//
// User-interface thread only.
#pragma once

#include "UI/Controls/CWinDrag.h"

namespace qor {

class CWinErrorMessage : public CWinDrag {
public:
    virtual CError* onCopyToClipboard();
    CError* onKeyPress(CAttrMap* params) override;

    static void registerHandlers(CClassDescriptor* descriptor);
};

} // namespace qor

// "ui:win-error-message": the root view of the error message window, a window-drag view with the event
// "copy-to-clipboard", which puts the window's "title-message" (the error's text) on the clipboard.
//
// User-interface thread only.
#pragma once

#include "UI/Controls/CWinDrag.h"

namespace qor {

class CWinErrorMessage : public CWinDrag {
public:
    virtual CError* onCopyToClipboard();

    static void registerHandlers(CClassDescriptor* descriptor);
};

} // namespace qor

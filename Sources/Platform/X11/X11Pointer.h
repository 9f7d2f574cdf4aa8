// The X11 pointer service: XWarpPointer on the root window, a blank cursor defined on the window (and
// on an active pointer grab of the connection), XTranslateCoordinates for a window's origin. It uses a
// display connection of its own, opened at the first use; each move and cursor change
// waits for the server (a round trip), so that it has taken effect when the call returns.
#pragma once

#include "Platform/PointerService.h"

namespace qor::sys::x11 {

// The process's X11 pointer service.
CPointerService& pointerService();

} // namespace qor::sys::x11

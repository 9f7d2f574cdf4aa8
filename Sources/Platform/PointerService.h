// The system pointer as the views use it: moving it to a screen position, hiding or showing it over a
// window, and the screen position of a window's top-left corner. The platform's X11 service serves it
// unless another one is put in place (the tests put a recording one in). User-interface thread only.
#pragma once

#include <cstdint>

namespace qor::sys {

class CPointerService {
public:
    virtual ~CPointerService();
    // Moves the pointer to the screen pixel (x, y). Where the display ignores such moves (XWayland) the
    // pointer stays.
    virtual void warpPointer(int32_t x, int32_t y) = 0;
    // Hides or shows the pointer over the native window (0: no window to hide it over).
    virtual void showPointer(uint64_t nativeWindow, bool show) = 0;
    // The screen position of the native window's top-left corner; false when it cannot be read.
    virtual bool windowOrigin(uint64_t nativeWindow, double& x, double& y) = 0;
};

} // namespace qor::sys

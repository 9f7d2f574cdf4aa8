// The native side of the user interface's windows: what a window renderer asks of the desktop (making,
// showing, moving and destroying its native window, painting into it, rectangles of windows, monitors,
// stacking order, the keyboard focus, the end of the thread's message loop).
//
// The process uses the X11 service of the platform layer unless another system is put in place (the
// tests put a recording one in, which needs no display). Everything runs on the user-interface thread;
// a window is the pump window of the UI window class that the renderer made, its native window hangs off
// it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Platform/MessagePump.h"
#include "UI/CLinearBitmap.h"

namespace qor {

class CLinearBitmapDC;
class CPixelStore;

// The kinds of native windows.
enum class CNativeWindowKind : uint8_t {
    Child,     // the editor's main window inside the host's window: a child of it at (0, 0)
    Main,      // a main window without a host window: top-level, without owner
    Popup,     // a popup ("is-popup-window"): top-level, owned, takes the activation when shown
    Secondary, // any other window: top-level, owned, shown without taking the activation
};

struct CNativeWindowSpec {
    CNativeWindowKind kind = CNativeWindowKind::Secondary;
    uint64_t parent = 0; // Child: the host's window; Popup, Secondary: the owner's window; Main: 0
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 1;
    int32_t height = 1;
    CString title;
    bool isTaskbar = false; // shown in the task bar (top-level windows only)
};

struct CMonitorArea {
    CIntRect monitor;
    CIntRect work; // the monitor without the desktop's panels
};

class CWindowSystem {
public:
    virtual ~CWindowSystem();

    // Makes the native window of the pump window (not shown yet); 0, or the system's error code.
    virtual int createNativeWindow(sys::WindowHandle window, const CNativeWindowSpec& spec) = 0;
    // Destroys the native window (the pump window stays). Nothing when it has none.
    virtual void destroyNativeWindow(sys::WindowHandle window) = 0;
    // The native id of the window's native window; 0 when it has none.
    virtual uint64_t nativeIdOf(sys::WindowHandle window) = 0;
    // Shows the window, taking the activation or not.
    virtual void showWindow(sys::WindowHandle window, bool activate) = 0;
    // Moves and sizes a top-level window; sizes a child window (which stays where it is).
    virtual void setWindowBounds(sys::WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void setWindowSize(sys::WindowHandle window, int32_t width, int32_t height) = 0;
    // The screen rectangle of a native window (ours or a host's); false when the system cannot give it.
    virtual bool windowRect(uint64_t nativeId, CIntRect& rect) = 0;
    // The desktop's rectangle.
    virtual bool desktopRect(CIntRect& rect) = 0;
    // The monitors with their work areas; false when the system cannot give them.
    virtual bool monitors(CArray<CMonitorArea>& areas) = 0;
    // -1 when native window a lies below b in the stacking order, 1 when above, 0 when unknown.
    virtual int compareStacking(uint64_t a, uint64_t b) = 0;
    // Marks the area (window pixels; right and bottom exclusive) for painting.
    virtual void invalidate(sys::WindowHandle window, int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // While the window paints: puts the bitmap with its top-left corner at (x, y) of the window.
    virtual void putBitmap(sys::WindowHandle window, const CLinearBitmapDC& bitmap, int32_t x, int32_t y) = 0;
    // The store the window's sector bitmaps take their memory from, or null (the heap). Valid until the
    // native window is destroyed; every block must have gone back to it by then.
    virtual CPixelStore* pixelStore(sys::WindowHandle window) = 0;
    // Gives the window the keyboard focus.
    virtual void setFocus(sys::WindowHandle window) = 0;
    // The mouse capture: while a window holds it, every move and release comes to it wherever the
    // pointer is. Taking it moves it from any other window; releasing frees it, whoever holds it.
    virtual void setCapture(sys::WindowHandle window) = 0;
    virtual void releaseCapture() = 0;
    // Asks the calling thread's message loop to end.
    virtual void postQuit(int code) = 0;
};

// The system in use: the one put in place, else the platform's X11 service.
CWindowSystem& windowSystem();
// Null puts the X11 service back. The system is not owned and must outlive its use.
void setWindowSystem(CWindowSystem* system);

// The work area of the monitor nearest to the rectangle: the one it overlaps most, else the one nearest
// to its centre, the first on a tie. False without monitors.
bool workAreaNearest(const CArray<CMonitorArea>& monitors, const CIntRect& rect, CIntRect& work);

} // namespace qor

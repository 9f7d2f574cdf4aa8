// The X11 window service: native windows for pump windows, X events turned into window messages, and
// pixels put on screen.
//
// Each user-interface thread has its own display connection, opened when it makes its first native
// window and closed when its last one goes. The connection's descriptor joins the thread's message pump
// (addPumpDescriptor), so X events are handled by pumpMessages/waitAndPump of that thread: each becomes
// a message sent synchronously to the procedure of the pump window the native window hangs off.
//
// Messages (the numbers of the desktop system the procedures are written for), all parameters as below:
// - kMsgPaint: the damage gathered since the last batch (Expose and invalidate), once per batch;
//   wparam = x | y << 32, lparam = width | height << 32 (client pixels). While it runs, pixel puts to
//   the window are clipped to the damage region.
// - kMsgClose: the window manager's close request (WM_DELETE_WINDOW); also the request to a popup to close
//   when the host hid the window it belongs to.
//
// A host may hide the window a child window of ours lives in without destroying it (and stop calling us
// meanwhile). The top-level windows opened from that child (and from those, and so on) then go at once
// (a watcher follows the host's windows on a thread and connection of its own); when the host's window
// shows again and this thread handles its events again, the popups among them are asked to close
// (kMsgClose) and the others are mapped again, above the host's window. A top-level window shown while
// its host is hidden waits for the host in the same way.
// - kMsgActivate (top-level windows; wparam 1 gained, 0 lost), kMsgKillFocus (wparam = native id of the
//   window that has the focus now, 0 for none), kMsgActivateApp with wparam 0 to every top-level window
//   when the focus leaves all of this thread's windows.
// - Mouse: kMsgMouseMove, button down/up/double click for left, right, middle (0x0201..0x0209) and the
//   extra buttons (0x020B..0x020D, high word of wparam 1 or 2), kMsgMouseWheel (high word of wparam
//   +120 away from the user, -120 towards), kMsgMouseLeave. lparam = root x | root y << 32 (both signed
//   32-bit); the low word of wparam holds the kFlag* bits: the state after the event.
// - Keys (kMsgKeyDown, kMsgKeyUp): to the key target (setKeyTarget); while there is none, to the window
//   of ours that received the key (the one with the input focus). One message per key code:
//   wparam = the key code (a UTF-16 unit of the typed text or a special code), lparam = kKeyFlag* bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/MessagePump.h"

struct _XDisplay; // Xlib's Display

namespace qor::sys::x11 {

constexpr uint32_t kMsgActivate = 0x0006;
constexpr uint32_t kMsgKillFocus = 0x0008;
constexpr uint32_t kMsgPaint = 0x000F;
constexpr uint32_t kMsgClose = 0x0010;
constexpr uint32_t kMsgEraseBackground = 0x0014;
constexpr uint32_t kMsgActivateApp = 0x001C;
constexpr uint32_t kMsgMouseMove = 0x0200;
constexpr uint32_t kMsgLButtonDown = 0x0201, kMsgLButtonUp = 0x0202, kMsgLButtonDouble = 0x0203;
constexpr uint32_t kMsgRButtonDown = 0x0204, kMsgRButtonUp = 0x0205, kMsgRButtonDouble = 0x0206;
constexpr uint32_t kMsgMButtonDown = 0x0207, kMsgMButtonUp = 0x0208, kMsgMButtonDouble = 0x0209;
constexpr uint32_t kMsgMouseWheel = 0x020A;
constexpr uint32_t kMsgXButtonDown = 0x020B, kMsgXButtonUp = 0x020C, kMsgXButtonDouble = 0x020D;
constexpr uint32_t kMsgMouseLeave = 0x02A3;
// The window's pointer grab ended without ungrabPointer (the window became unviewable or went).
constexpr uint32_t kMsgCaptureChanged = 0x0215;
constexpr uint32_t kMsgKeyDown = 0x1401;
constexpr uint32_t kMsgKeyUp = 0x1402;

// Mouse message flags (low word of wparam).
constexpr uint64_t kFlagLeft = 0x0001, kFlagRight = 0x0002, kFlagShift = 0x0004, kFlagCtrl = 0x0008,
                   kFlagMiddle = 0x0010, kFlagX1 = 0x0020, kFlagX2 = 0x0040, kFlagAlt = 0x1000;
// Key message flags (lparam).
constexpr int64_t kKeyFlagAlt = 1, kKeyFlagCtrl = 2, kKeyFlagShift = 4;

// Double clicks: a press of the same button on the same window within this time and distance of the
// previous press (which then starts no further double click).
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 4;

// Error codes of this service (beside errno values).
constexpr int kErrorNoDisplay = 0x5801;   // no connection to the display
constexpr int kErrorBadParent = 0x5802;   // the parent window does not exist
constexpr int kErrorNoNativeWindow = 0x5803;

// WM_CLASS of every top-level window this service makes (popups and the fatal-error window included):
// the instance and the class name that window managers and desktop rules match.
constexpr const char* kWindowResName = "tessarin-geq";
constexpr const char* kWindowResClass = "TessarinGEQ";

struct NativeWindowOptions {
    uint64_t parent = 0; // native id of the parent (a host's window); 0: a top-level window
    int32_t x = 0, y = 0;
    int32_t width = 1, height = 1;
    std::string title; // WM_NAME and _NET_WM_NAME (UTF-8)
    bool visible = false;
    // Top-level windows only:
    // Native id of the window this one is opened from: transient for its top-level window (of another
    // program's window, the client window that holds it: the nearest ancestor with WM_STATE).
    uint64_t owner = 0;
    bool popup = false;    // override-redirect: no frame, placed where asked; takes the input focus when shown
    bool dialog = false;   // dialog type, undecorated (_MOTIF_WM_HINTS), placed where asked (USPosition)
    bool taskbar = true;   // false: _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER
    bool activate = true;  // false: shown without taking the activation (_NET_WM_USER_TIME 0)
};

// Creates the native window of `window` (a pump window of the calling thread). 0 or an error code;
// a parent that does not exist gives kErrorBadParent (the process lives on).
int createNativeWindow(WindowHandle window, const NativeWindowOptions& options);
// Destroys the native window (not the pump window). The connection closes with the thread's last one.
void destroyNativeWindow(WindowHandle window);
uint64_t nativeWindowId(WindowHandle window); // 0 when it has none
// The pump window of a native window of this thread; 0 when none.
WindowHandle windowOfNative(uint64_t nativeId);
bool showNativeWindow(WindowHandle window, bool show);
bool setNativeWindowBounds(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height);
// The size only (XResizeWindow): a child window stays where its parent has it.
bool setNativeWindowSize(WindowHandle window, int32_t width, int32_t height);
// The window's position in root coordinates; false when unknown.
bool nativeWindowOrigin(WindowHandle window, int32_t& x, int32_t& y);

// Geometry of the display, through the calling thread's connection (false without one).
struct ScreenRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// Any window of the display (ours or another program's, such as a host's) in root coordinates. Read
// with XTranslateCoordinates and XGetGeometry and kept until the next batch of events (or until one of
// our windows is moved or resized).
bool nativeWindowRect(uint64_t nativeId, ScreenRect& rect);
// The root window: the desktop (asked on a connection of its own while the thread has none).
bool desktopRect(ScreenRect& rect);
// The monitors (XRandR; the root alone without it), each with its work area: the monitor cut by the
// window manager's _NET_WORKAREA of the current desktop when one is set (the whole monitor when the cut
// leaves nothing).
struct MonitorArea {
    ScreenRect monitor;
    ScreenRect work;
};
// The primary monitor comes first.
bool monitorAreas(std::vector<MonitorArea>& areas);
// The same for a display connection of the caller's own.
bool monitorAreasOf(_XDisplay* display, std::vector<MonitorArea>& areas);
// Opens a display connection of the caller's own (XOpenDisplay, tried a few times: a busy server can
// refuse a connection for a moment); null when there is none.
_XDisplay* openOwnDisplay();
// A connection of the caller's own whose errors are then handled as those of ours: counted and dropped
// (never Xlib's default handler, which ends the process), and its loss calls only its exit handler
// (XSetIOErrorExitHandler). Forget it before closing it.
void adoptOwnDisplay(_XDisplay* display);
void forgetOwnDisplay(_XDisplay* display);
// Stacking of two windows of the display: -1 when `a` lies below `b`, 1 when above, 0 when unknown (no
// such window) or when one holds the other. Windows in different top-level windows compare by the
// stacking of those top-level windows among the root's children (XQueryTree); others by their
// ancestors' stacking below the nearest common one.
int compareStacking(uint64_t a, uint64_t b);
// Adds the rectangle (client pixels) to the window's damage; painted at the next pump.
void invalidateNativeWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height);
// Sends the gathered damage of every window of this thread now (one kMsgPaint each); how many.
int paintDamagedWindows();
// Handles what the connection holds without waiting; the count of events handled.
int processPendingEvents();
// Waits until the server has seen every request so far (and its events are read).
void syncDisplay();

// Keyboard focus: gives the window the X input focus (XSetInputFocus). False when refused. When a window
// of ours takes the focus from one outside ours (a host's), that one is remembered for returnInputFocus.
bool setInputFocus(WindowHandle window);
// The native id that has the input focus now (0 for none or the root).
uint64_t inputFocus();
bool setInputFocusNative(uint64_t nativeId);
// Gives the focus back to the window outside ours that had it when ours last took it, unless another
// window outside ours has it now; the remembered window is forgotten either way, and also when someone
// else (a window manager) focuses a top-level window of ours that is no popup. A popup of ours that
// took the focus does the same when it is destroyed as the last of ours to take it. False when there
// was nothing to give back or the window could not take it (gone or hidden).
bool returnInputFocus();

// The mouse capture: an active pointer grab for the window (owner events off, so every move and release
// comes to it wherever the pointer is). A grab the server ends by itself is reported to the window as
// kMsgCaptureChanged. False when the window has no native window or the server refused.
bool grabPointer(WindowHandle window);
// Ends the calling thread's grab; nothing when it holds none.
void ungrabPointer();
// The native id of the window that holds the thread's grab (0 for none).
uint64_t pointerGrabWindow();

// Pointer state from the server (XQueryPointer); false when there is no connection.
struct PointerState {
    int32_t x = 0, y = 0;
    bool left = false, right = false, middle = false, alt = false, ctrl = false, shift = false;
};
bool queryPointer(PointerState& state);

// The key target: when set, every key event of this thread's windows goes to it as kMsgKeyDown/Up
// (else each goes to the window that received it).
// The sink, when set, is called instead of sending directly (the keyboard hook routes through it).
using KeySink = void (*)(WindowHandle target, uint32_t msg, uint64_t keyCode, int64_t flags);
void setKeySink(KeySink sink);
void setKeyTarget(WindowHandle window);
WindowHandle keyTarget();

// Translates a key event: the keysym, the text of the event (UTF-8) and whether Ctrl is down, into the
// key codes raised for it. Keysyms of the key-code table (Shift+Tab's ISO_Left_Tab among them) win over
// their text; characters 8, 9, 13 and 27 become the special codes; with Ctrl, 1..26 become 'A'..'Z';
// U+7F00..U+7FFF and NUL are dropped.
std::vector<uint16_t> translateKey(uint32_t keysym, const std::string& utf8Text, bool ctrl);

// Pixels: 32-bit B,G,R,X rows.
// Puts the rectangle (sx, sy, w, h) of the pixels (stride in bytes) at (dx, dy) of the window with
// XPutImage. False when the window has no native window.
bool putPixels(WindowHandle window, const uint8_t* pixels, int32_t stride, int32_t sx, int32_t sy, int32_t w,
               int32_t h, int32_t dx, int32_t dy);

// Whether shared-memory puts are allowed (tests turn them off); they are used when the display offers
// MIT-SHM and allowed.
void setSharedMemoryAllowed(bool allowed);

// A pixel buffer the drawing side draws into directly, put to one window: an X image in shared memory
// when the display offers it, else in ordinary memory put with XPutImage. After a shared-memory put
// the buffer must not be drawn into before the put has completed: call waitForPut first.
// The memory stays the owner's until release (or destruction), even when the connection closes first
// (the last native window went, or the server dropped us): the buffer is then cut off from the display
// and put fails, but its pixels stay readable and writable.
class PixelBuffer {
public:
    PixelBuffer() = default;
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // For a window of the calling thread; false when it has no native window or memory is short.
    bool create(WindowHandle window, int32_t width, int32_t height);
    void release();

    uint8_t* pixels() const { return data; }
    int32_t stride() const { return rowBytes; }
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    bool isShared() const { return shared; }
    bool isPutPending() const { return putPending; }

    // Puts (sx, sy, w, h) at (dx, dy). With shared memory the put completes later: isPutPending.
    bool put(int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy);
    // Waits until the last put has completed (or the connection is gone).
    void waitForPut();
    // The service's part: a completion of the segment arrived.
    void putCompleted(uint64_t segment);
    // The service's part: the connection closes; the server's side goes, the memory stays.
    void disconnect();
    // Whether the buffer still belongs to an open connection.
    bool isConnected() const { return connection != nullptr; }

private:
    WindowHandle window = 0;
    void* connection = nullptr; // the connection the buffer was made on; null once it has closed
    void* image = nullptr; // XImage*
    void* shmInfo = nullptr; // XShmSegmentInfo*
    uint8_t* data = nullptr;
    int32_t rowBytes = 0, w = 0, h = 0;
    bool shared = false;
    bool putPending = false;
    uint64_t putSerial = 0;
};

// Reads back the window's pixels (XGetImage) as B,G,R,X rows of width*4 bytes; false on failure.
bool readWindowPixels(WindowHandle window, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t>& out);

// Whether the calling thread has an open connection, and how many X errors it has trapped (tests).
bool hasConnection();
uint32_t trappedErrorCount();

} // namespace qor::sys::x11

// What the X11 window service's sources share: the thread's display connection with its native windows,
// the error trap around requests, and the helpers one part of the service calls in another. Internal to
// the X11 service (Platform/X11); the service's interface is X11Window.h.
//
// The parts: X11Connection.cpp (the connection, error handling, the native-window table),
// X11Window.cpp (native windows: creation, showing, geometry), X11WindowEvents.cpp (X events as window
// messages, keys, the pointer grab), X11WindowManager.cpp (window-manager properties, focus, host
// windows, monitors, stacking) and X11WindowPixels.cpp (painting and pixel puts).
#pragma once

#include "Platform/MessagePump.h"
#include "Platform/ThreadSlot.h"
#include "Platform/X11/X11HostWatch.h"
#include "Platform/X11/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor::sys::x11 {

struct NativeEntry {
    WindowHandle window = 0;
    Window xid = 0;
    Window topLevel = 0; // the top-level window of ours this one belongs to; 0 inside a foreign parent
    bool isTopLevel = false;
    bool isActive = false;
    bool takesFocusWhenShown = false; // a popup: override-redirect, so no window manager gives it the focus
    Region damage = nullptr;
    XIC ic = nullptr;
};

struct Connection {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Atom wmProtocols = 0, wmDelete = 0;
    // Window rectangles read this event batch (nativeWindowRect).
    std::unordered_map<Window, ScreenRect> rects;
    XIM im = nullptr;
    bool hasShm = false;
    int shmCompletion = -1;
    bool lost = false;
    GC gc = nullptr;
    std::unordered_map<Window, NativeEntry> byNative;
    std::unordered_map<WindowHandle, Window> byWindow;
    std::vector<PixelBuffer*> buffers;
    // Double clicks.
    bool hasLastPress = false;
    unsigned lastButton = 0;
    Window lastWindow = 0;
    Time lastTime = 0;
    int lastX = 0, lastY = 0;
    // Extra buttons (the core protocol keeps no state bits for them).
    bool x1Down = false, x2Down = false;
    bool appActive = false;
    // The key codes of each held key's press, reported again by its release. A composition's result
    // comes from the input method as a press without a key (key code 0): it belongs to the last
    // press the input method took.
    std::unordered_map<unsigned, std::vector<uint16_t>> heldKeys;
    unsigned lastFilteredKey = 0;
    // The paint in progress.
    Window paintWindow = 0;
    Region paintRegion = nullptr;
    // The pointer grab we hold (the mouse capture), and the serial of its request: crossing events of
    // an ungrab older than the grab belong to an earlier one.
    Window grabWindow = 0;
    unsigned long grabSerial = 0;
    // The hosts' windows our child windows live in, followed while they do (made with the first).
    HostWatch* hostWatch = nullptr;
    // The window outside ours (a host's) that held the input focus when one of ours last took it: it
    // gets the focus back when ours give it up (returnInputFocus). A top-level window of ours that
    // someone else focuses (a window manager, for a click) ends that: the user chose our window.
    Window focusReturn = 0;
    Window focusSetTo = 0; // the window of ours we last gave the focus to
};

// The calling thread's connection. A plain pointer: nothing to destroy at thread end (the windows and
// with them the connection are closed by their owner).
extern QOR_THREAD_LOCAL Connection* threadConnection;
extern QOR_THREAD_LOCAL WindowHandle threadKeyTarget;

// Error trapping: our handler replaces Xlib's default (which ends the process) once for all displays.
struct ErrorTrap {
    Display* display;
    int code = 0;
    ErrorTrap* previous;
};
extern QOR_THREAD_LOCAL ErrorTrap* threadTrap;

// Puts our handlers in place (at each connection and around each trapped request, in case a host put
// its own in meanwhile), keeping what was there for the displays that are not ours.
void installHandlers();

// Runs the requests between begin and end with the error trap; end waits for the server (XSync) and
// gives the first error code, 0 when none.
class Trap {
public:
    explicit Trap(Connection& c) : conn(c), trap{c.display, 0, threadTrap} {
        installHandlers();
        threadTrap = &trap;
    }
    ~Trap() { end(); }
    int end() {
        if (!ended) {
            ended = true;
            if (!conn.lost) XSync(conn.display, False);
            threadTrap = trap.previous;
            // Events read by the sync wait in Xlib's queue, where the descriptor does not show them.
            if (!conn.lost && XEventsQueued(conn.display, QueuedAlready) > 0) wakePump();
        }
        return trap.code;
    }

private:
    Connection& conn;
    ErrorTrap trap;
    bool ended = false;
};

// ---- The connection (X11Connection.cpp).
// A busy X server can refuse a connection for a moment (its listen queue full: the connect fails with
// EAGAIN); a few tries, a little apart, ride that out before the display counts as unreachable.
Display* openDisplayWithRetries();
// The thread's connection, opened (and joined to the thread's message pump) when there is none.
Connection* openConnection();
void closeConnection(Connection* c);
NativeEntry* entryOf(Connection* c, WindowHandle window);
// Forgets a native window of ours (destroying the X window with destroyX).
void forgetEntry(Connection* c, Window xid, bool destroyX);
// The lost connection ends our windows: each top-level window is asked to close, and every native
// window is forgotten; the pump windows stay with their owners.
void endLostConnection(Connection* c);

// ---- Focus and the window manager (X11WindowManager.cpp).
// The window that has the input focus; 0 for none, the root or PointerRoot.
Window focusHolder(Connection* c);
// Before a window of ours takes the focus: a holder outside ours is the one that gets it back.
void noteFocusHolder(Connection* c, Window target);
// Whether a popup of ours (a window that takes the focus when shown) other than `except` is left.
bool hasOtherFocusTaker(Connection* c, Window except);
// What a top-level window tells the window manager: its names, its owner, its type, its decorations,
// where it wants to be and whether it takes the activation.
void setTopLevelProperties(Connection* c, Window xid, const NativeWindowOptions& o);
// WM_CLASS: kWindowResName and kWindowResClass.
void setClassHint(Display* display, Window xid);
// WM_NAME, which is Latin-1 (type STRING): the UTF-8 title with '?' for a character beyond U+00FF
// (_NET_WM_NAME carries the title as it is).
void setLatin1Name(Display* display, Window xid, const std::string& utf8Title);
// A window inside a host's window follows the host's windows; a top-level window opened from one that
// belongs to a host belongs to that host too.
void followHost(Connection* c, Window xid, const NativeWindowOptions& o);
// After a batch of events: the popups of a host that hid close, and the windows withdrawn while it was
// hidden come back where they were, above it (in the order they were shown).
void followHostChanges(Connection* c);

inline void send(const NativeEntry& e, uint32_t msg, uint64_t wparam, int64_t lparam) {
    sendMessage(e.window, msg, wparam, lparam);
}

} // namespace qor::sys::x11

// The thread's display connection: opening and closing it, the error handlers and trap, the table of
// native windows, and the displays of their users' own that are handled as ours.

#include "Platform/X11/X11WindowInternal.h"

#include "Platform/Thread.h"

#include <time.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace qor::sys::x11 {

namespace {

std::atomic<uint32_t> errorCount{0};

// The handlers that were there before ours: errors of displays that are not ours go on to them, so a
// host's own handling of its own display stays as it was.
std::atomic<XErrorHandler> previousErrorHandler{nullptr};
std::atomic<XIOErrorHandler> previousIOErrorHandler{nullptr};

// Connections of their users' own that are handled as ours (adoptOwnDisplay).
std::mutex& adoptedMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<Display*>& adoptedDisplays() {
    static std::vector<Display*> displays;
    return displays;
}

// Our displays are only used on their own thread, and Xlib reports an error on the thread that reads it.
bool isOurDisplay(Display* display) {
    if (threadConnection && threadConnection->display == display) return true;
    std::lock_guard<std::mutex> lock(adoptedMutex());
    const std::vector<Display*>& adopted = adoptedDisplays();
    return std::find(adopted.begin(), adopted.end(), display) != adopted.end();
}

int onXError(Display* display, XErrorEvent* event) {
    for (ErrorTrap* t = threadTrap; t; t = t->previous) {
        if (t->display == display) {
            errorCount.fetch_add(1, std::memory_order_relaxed);
            if (t->code == 0) t->code = event->error_code;
            return 0;
        }
    }
    if (isOurDisplay(display)) {
        // An error of a request that was not trapped (a window that another program destroyed): counted
        // and dropped, never handed to Xlib's default handler, which would end the host.
        errorCount.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (XErrorHandler previous = previousErrorHandler.load()) return previous(display, event);
    return 0;
}

int onXIOError(Display* display) {
    if (isOurDisplay(display)) return 0; // the exit handler of our display ends only our windows
    if (XIOErrorHandler previous = previousIOErrorHandler.load()) return previous(display);
    return 0;
}

void onXIOErrorExit(Display*, void* context) {
    // The connection is gone: its windows end, the process goes on.
    static_cast<Connection*>(context)->lost = true;
}

int onDisplayReadable(void* context) {
    Connection* c = static_cast<Connection*>(context);
    if (c != threadConnection) return 0;
    int n = processPendingEvents();
    if (threadConnection == c) n += paintDamagedWindows();
    return n;
}

} // namespace

QOR_THREAD_LOCAL Connection* threadConnection = nullptr;
QOR_THREAD_LOCAL WindowHandle threadKeyTarget = 0;
QOR_THREAD_LOCAL ErrorTrap* threadTrap = nullptr;

void installHandlers() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    XErrorHandler previous = XSetErrorHandler(&onXError);
    if (previous != &onXError) previousErrorHandler = previous;
    XIOErrorHandler previousIO = XSetIOErrorHandler(&onXIOError);
    if (previousIO != &onXIOError) previousIOErrorHandler = previousIO;
}

Display* openDisplayWithRetries() {
    constexpr int kTries = 6;
    for (int attempt = 0;; ++attempt) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (attempt + 1 >= kTries) return nullptr;
        const timespec pause{0, (10L << attempt) * 1000000L}; // 10, 20, 40, 80, 160 ms
        nanosleep(&pause, nullptr);
    }
}

Connection* openConnection() {
    if (threadConnection) return threadConnection;
    installHandlers();
    Display* display = openDisplayWithRetries();
    if (!display) return nullptr;
    auto* c = new Connection;
    c->display = display;
    threadConnection = c;
    XSetIOErrorExitHandler(display, &onXIOErrorExit, c);
    c->screen = DefaultScreen(display);
    c->root = RootWindow(display, c->screen);
    c->wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    c->wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    c->gc = XCreateGC(display, c->root, 0, nullptr);
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    // The input method of the locale the host runs in; the locale itself is never changed here.
    XSetLocaleModifiers("");
    c->im = XOpenIM(display, nullptr, nullptr, nullptr);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (XShmQueryVersion(display, &major, &minor, &pixmaps)) {
        c->hasShm = true;
        c->shmCompletion = XShmGetEventBase(display) + ShmCompletion;
    }
    addPumpDescriptor(ConnectionNumber(display), &onDisplayReadable, c);
    return c;
}

void closeConnection(Connection* c) {
    delete c->hostWatch; // its watcher stops first
    c->hostWatch = nullptr;
    // The buffers' memory belongs to their owners (sector bitmaps point into it): only the server's side
    // goes here, the memory goes with release.
    for (PixelBuffer* b : std::vector<PixelBuffer*>(c->buffers))
        b->disconnect();
    c->buffers.clear();
    removePumpDescriptor(ConnectionNumber(c->display));
    if (!c->lost) {
        for (auto& [xid, entry] : c->byNative) {
            if (entry.ic) XDestroyIC(entry.ic);
            if (entry.damage) XDestroyRegion(entry.damage);
        }
        if (c->im) XCloseIM(c->im);
        XFreeGC(c->display, c->gc);
    } else {
        for (auto& [xid, entry] : c->byNative)
            if (entry.damage) XDestroyRegion(entry.damage);
        XFreeGC(c->display, c->gc); // no request goes out on a lost connection; the memory is freed
    }
    XCloseDisplay(c->display);
    if (threadConnection == c) threadConnection = nullptr;
    delete c;
}

NativeEntry* entryOf(Connection* c, WindowHandle window) {
    if (!c) return nullptr;
    auto it = c->byWindow.find(window);
    if (it == c->byWindow.end()) return nullptr;
    auto e = c->byNative.find(it->second);
    return e == c->byNative.end() ? nullptr : &e->second;
}

void forgetEntry(Connection* c, Window xid, bool destroyX) {
    auto it = c->byNative.find(xid);
    if (it == c->byNative.end()) return;
    NativeEntry& e = it->second;
    if (threadKeyTarget == e.window) threadKeyTarget = 0;
    if (c->grabWindow == xid) c->grabWindow = 0; // the server ends a grab with its window
    if (!c->lost) {
        if (e.ic) XDestroyIC(e.ic);
        if (destroyX) {
            Trap trap(*c); // our child may have gone with a host's window already
            XDestroyWindow(c->display, xid);
        }
    }
    if (e.damage) XDestroyRegion(e.damage);
    if (c->hostWatch) {
        c->hostWatch->removeHost(xid);
        c->hostWatch->removeTopLevel(xid);
    }
    c->byWindow.erase(e.window);
    c->byNative.erase(it);
}

void endLostConnection(Connection* c) {
    std::vector<WindowHandle> tops;
    for (auto& [xid, e] : c->byNative)
        if (e.isTopLevel) tops.push_back(e.window);
    closeConnection(c);
    for (WindowHandle w : tops)
        sendMessage(w, kMsgClose, 0, 0);
}

_XDisplay* openOwnDisplay() {
    return openDisplayWithRetries();
}

void adoptOwnDisplay(_XDisplay* display) {
    if (!display) return;
    installHandlers();
    std::lock_guard<std::mutex> lock(adoptedMutex());
    adoptedDisplays().push_back(display);
}

void forgetOwnDisplay(_XDisplay* display) {
    std::lock_guard<std::mutex> lock(adoptedMutex());
    std::erase(adoptedDisplays(), display);
}

void syncDisplay() {
    Connection* c = threadConnection;
    if (!c || c->lost) return;
    XSync(c->display, False);
    if (XEventsQueued(c->display, QueuedAlready) > 0) wakePump();
}

bool hasConnection() {
    return threadConnection != nullptr;
}

uint32_t trappedErrorCount() {
    return errorCount.load(std::memory_order_relaxed);
}

} // namespace qor::sys::x11

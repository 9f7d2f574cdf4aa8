// Posts from other threads reach the user-interface thread through its pump while that pump also waits
// on the display connection: every event once, in each poster's order, on the pump's thread. The
// watcher of a host's window withdraws our top-level windows while nobody pumps, and the pump's thread
// shows them again.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "Core/CError.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessagePump.h"
#include "Platform/Thread.h"
#include "Platform/X11/X11Window.h"
#include "TestErrors.h"
#include "UI/CWindowClass.h"

using namespace qor;
using qortest::errorText;
namespace x11 = qor::sys::x11;

namespace {

class Counter : public CObjectEventBridgeHandler {
public:
    CError* dispatchEvent(CAttrMap* params) override {
        if (sys::currentThreadId() != thread) wrongThread = true;
        seen.push_back(params->findOrInsert(CString("n")).getInt(-1));
        return nullptr;
    }
    uint32_t thread = sys::currentThreadId();
    bool wrongThread = false;
    std::vector<int> seen; // pump thread only
};

class Painted : public CWindowMessageReceiver {
public:
    CError* translateWindowMessage(sys::WindowHandle, uint32_t msg, uint64_t, int64_t, int64_t& result) override {
        if (msg == x11::kMsgPaint) ++paints;
        result = 0;
        return nullptr;
    }
    int paints = 0;
};

TEST(UIHostX11Threads, PostsFromOtherThreadsArriveThroughTheDisplayFedPump) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: this case needs a display (test.sh starts Xvfb)";
    CWindowClass classes;
    ASSERT_EQ(errorText(classes.init(CString("Threads test "))), "");
    Counter* owner = new Counter;
    auto* bridge = new CUIEventBridge(owner);
    ASSERT_NE(bridge->window, 0u);

    Painted painted;
    sys::WindowHandle w = sys::createWindow(u"Threads test UIWindow");
    ASSERT_NE(w, 0u);
    sys::setWindowUserData(w, &painted);
    x11::NativeWindowOptions o;
    o.width = 64, o.height = 64, o.visible = true;
    ASSERT_EQ(x11::createNativeWindow(w, o), 0);

    constexpr int kThreads = 3, kPosts = 300;
    std::atomic<int> failedPosts{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                CAttrMap params;
                params.findOrInsert(CString("n")).setInt(t * 10000 + i);
                if (CError* error = bridge->post(&params)) {
                    delete error;
                    ++failedPosts;
                }
            }
        });
    }
    for (int i = 0; i < 2000 && (static_cast<int>(owner->seen.size()) < kThreads * kPosts || painted.paints == 0); ++i) {
        sys::waitAndPump(20);
        x11::invalidateNativeWindow(w, 0, 0, 8, 8);
    }
    for (std::thread& t : posters)
        t.join();
    sys::pumpMessages();

    EXPECT_EQ(failedPosts.load(), 0);
    EXPECT_FALSE(owner->wrongThread);
    EXPECT_GT(painted.paints, 0);
    ASSERT_EQ(owner->seen.size(), static_cast<size_t>(kThreads * kPosts));
    std::vector<int> next(kThreads, 0);
    for (int n : owner->seen) {
        const int t = n / 10000;
        ASSERT_TRUE(t >= 0 && t < kThreads) << n;
        EXPECT_EQ(n % 10000, next[t]) << "out of order or twice";
        next[t] = n % 10000 + 1;
    }
    x11::destroyNativeWindow(w);
    sys::destroyWindow(w);
    delete bridge;
    delete owner;
}

// Counts the close requests a window receives (and does not close it).
class CloseCounter : public CWindowMessageReceiver {
public:
    CError* translateWindowMessage(sys::WindowHandle, uint32_t msg, uint64_t, int64_t, int64_t& result) override {
        if (msg == x11::kMsgClose) ++closes;
        result = 0;
        return nullptr;
    }
    int closes = 0;
};

// A host as a window manager leaves it: a frame window holding the host's client window (with WM_STATE),
// which holds the window the editor lives in. Our child window in it; a dialog opened from the child and
// a popup opened from the dialog. The host hides its client window: while nobody pumps, our dialog and
// popup go at once; a dialog shown meanwhile waits. Pumped with the host's window shown again, the
// dialogs come back above the host's window and the popup is asked to close, once.
TEST(UIHostX11Threads, TopLevelWindowsGoWithAHiddenHostWindowAtOnceAndComeBackWithIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: this case needs a display (test.sh starts Xvfb)";
    CWindowClass classes;
    ASSERT_EQ(errorText(classes.init(CString("Threads test "))), "");
    Display* d = qor::sys::x11::openOwnDisplay();
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const Window frame = XCreateSimpleWindow(d, root, 20, 20, 300, 200, 0, 0, 0);
    const Window client = XCreateSimpleWindow(d, frame, 0, 0, 300, 200, 0, 0, 0);
    const Window inner = XCreateSimpleWindow(d, client, 0, 0, 300, 200, 0, 0, 0);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    const long state[2] = {NormalState, None};
    XChangeProperty(d, client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
    XMapWindow(d, inner);
    XMapWindow(d, client);
    XMapWindow(d, frame);
    XSync(d, False);

    auto viewable = [&](Window w) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable;
    };
    auto pumpUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            XSync(d, False);
            sys::waitAndPump(20);
        }
        return done();
    };
    std::vector<sys::WindowHandle> made;
    auto make = [&](CWindowMessageReceiver& receiver, const x11::NativeWindowOptions& o) {
        sys::WindowHandle w = sys::createWindow(u"Threads test UIWindow");
        EXPECT_NE(w, 0u);
        sys::setWindowUserData(w, &receiver);
        EXPECT_EQ(x11::createNativeWindow(w, o), 0);
        made.push_back(w);
        return Window(x11::nativeWindowId(w));
    };
    CloseCounter childR, dialogR, popupR, laterR;
    x11::NativeWindowOptions o;
    o.parent = inner, o.width = 300, o.height = 200, o.visible = true;
    const Window child = make(childR, o);
    x11::NativeWindowOptions dialogOptions;
    dialogOptions.owner = inner, dialogOptions.dialog = true, dialogOptions.activate = false;
    dialogOptions.x = 400, dialogOptions.y = 300, dialogOptions.width = 60, dialogOptions.height = 40;
    dialogOptions.visible = true, dialogOptions.title = "dialog";
    const Window dialog = make(dialogR, dialogOptions);
    x11::NativeWindowOptions popupOptions;
    popupOptions.owner = dialog, popupOptions.popup = true;
    popupOptions.x = 420, popupOptions.y = 320, popupOptions.width = 30, popupOptions.height = 30;
    popupOptions.visible = true;
    const Window popup = make(popupR, popupOptions);
    ASSERT_TRUE(pumpUntil([&] { return viewable(child) && viewable(dialog) && viewable(popup); }));
    // The dialog is transient for the host's client window, not its frame or the editor's parent.
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(d, dialog, &owner));
    EXPECT_EQ(owner, client);
    ASSERT_TRUE(XGetTransientForHint(d, popup, &owner));
    EXPECT_EQ(owner, dialog);

    // Hidden, and nobody pumps: the watcher withdraws ours.
    XUnmapWindow(d, client);
    XSync(d, False);
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = !viewable(dialog) && !viewable(popup);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "our windows stay while the host's window is hidden";
    // A dialog shown while the host is hidden waits for it; the popup is asked to close, once.
    dialogOptions.x = 480, dialogOptions.title = "later";
    const Window later = make(laterR, dialogOptions);
    EXPECT_TRUE(pumpUntil([&] { return popupR.closes > 0; }));
    for (int i = 0; i < 5; ++i)
        sys::waitAndPump(10);
    EXPECT_FALSE(viewable(dialog));
    EXPECT_FALSE(viewable(later));
    EXPECT_EQ(popupR.closes, 1);
    EXPECT_EQ(dialogR.closes + laterR.closes + childR.closes, 0);

    // Shown again: the dialogs come back above the host's window; the popup does not.
    XMapWindow(d, client);
    XSync(d, False);
    EXPECT_TRUE(pumpUntil([&] { return viewable(dialog) && viewable(later); }));
    for (int i = 0; i < 5; ++i)
        sys::waitAndPump(10);
    EXPECT_FALSE(viewable(popup));
    EXPECT_EQ(popupR.closes, 1);
    Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(d, root, &rootWindow, &parent, &children, &count));
    const std::vector<Window> order(children, children + count);
    XFree(children);
    const auto at = [&](Window w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    EXPECT_GT(at(dialog), at(frame));
    EXPECT_GT(at(later), at(frame));

    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        x11::destroyNativeWindow(*it);
        sys::destroyWindow(*it);
    }
    XDestroyWindow(d, frame);
    XCloseDisplay(d);
}

} // namespace

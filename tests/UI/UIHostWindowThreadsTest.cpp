// Posts from other threads reach the user-interface thread through its pump while that pump also waits
// on the display connection: every event once, in each poster's order, on the pump's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

} // namespace

// The message pump across threads: posting from others, ownership, thread end, waking the wait.
#include "Platform/Event.h"
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"
#include "Platform/Thread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace qor::sys;

// Runs fn on a new thread through a captureless trampoline that casts the void* back to F. fn is
// taken by reference, so it must outlive the thread, and each caller here joins the thread before
// its F goes out of scope.
template <class F>
ThreadHandle start(F& fn) {
    ThreadHandle handle;
    EXPECT_EQ(startThread([](void* arg) { (*static_cast<F*>(arg))(); }, &fn, handle), 0);
    return handle;
}

std::vector<int64_t> g_values; // touched only by the pumping thread

// Only message 0x1400 is recorded, so any other message the window receives leaves g_values
// untouched.
intptr_t collectProc(WindowHandle, uint32_t msg, uint64_t, int64_t lparam) {
    if (msg == 0x1400) g_values.push_back(lparam);
    return 0;
}

TEST(MessagePumpThreads, PostedFromOtherThreadsDeliveredOnTheOwner) {
    g_values.clear();
    const WindowHandle w = createHiddenWindow(collectProc);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(windowThreadId(w), currentThreadId());
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    struct Poster {
        WindowHandle w;
        int index;
        void operator()() const {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(postMessage(w, 0x1400, 0, index * kEach + i));
        }
    };
    std::vector<Poster> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.push_back(Poster{w, t});
    std::vector<ThreadHandle> threads;
    for (Poster& p : posters)
        threads.push_back(start(p));
    // Pumps on the owning thread until all 2000 values are in. A waitAndPump that returns false
    // fails the test instead of letting it hang.
    while (g_values.size() < size_t{kThreads * kEach})
        ASSERT_TRUE(waitAndPump(10000));
    for (ThreadHandle& t : threads)
        joinThread(t);
    // With every poster joined and every value collected, a further pump must find nothing left:
    // no message was delivered twice.
    EXPECT_EQ(pumpMessages(), 0);

    // Each poster's messages arrive complete and in its order.
    std::vector<int> next(kThreads, 0);
    for (int64_t v : g_values) {
        // v / kEach gives the poster and v % kEach its sequence number. For example, 1006 is
        // poster 2's message 6, and it must come right after that poster's 1005.
        const int t = static_cast<int>(v / kEach);
        ASSERT_EQ(v % kEach, next[t]);
        ++next[t];
    }
    EXPECT_TRUE(destroyWindow(w));
}

TEST(MessagePumpThreads, WindowsBelongToTheirThreadAndEndWithIt) {
    struct Owner {
        WindowHandle window = 0;
        uint32_t id = 0;
        AutoResetEvent made, finish;
        void operator()() {
            window = createHiddenWindow(defaultWindowProc);
            id = currentThreadId();
            made.set();
            finish.wait();
        }
    } owner;
    ASSERT_EQ(owner.made.init(), 0);
    ASSERT_EQ(owner.finish.init(), 0);
    ThreadHandle thread = start(owner);
    // Waiting on made orders the owner's writes of window and id before the reads below.
    ASSERT_TRUE(owner.made.wait());
    ASSERT_NE(owner.window, 0u);
    EXPECT_EQ(windowThreadId(owner.window), owner.id);

    // Timers are the owner's business.
    setLastError(0);
    // The error was cleared just before, so EACCES can only come from this call. A thread other
    // than the owner gets 0 and no timer.
    EXPECT_EQ(setTimer(owner.window, 1, 10), 0u);
    EXPECT_EQ(lastError(), EACCES);
    EXPECT_FALSE(killTimer(owner.window, 1));
    EXPECT_EQ(lastError(), EACCES);
    EXPECT_TRUE(postMessage(owner.window, 1, 0, 0)); // posting is anyone's

    // Once the owner's thread ends, its window ends with it: posting fails with
    // kErrorInvalidHandle, and the window's thread id reads 0.
    owner.finish.set();
    joinThread(thread);
    setLastError(0);
    EXPECT_FALSE(postMessage(owner.window, 1, 0, 0));
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_EQ(windowThreadId(owner.window), 0u);
}

int g_ticks = 0;
intptr_t tickProc(WindowHandle, uint32_t msg, uint64_t, int64_t) {
    if (msg == kTimerMessage) ++g_ticks;
    return 0;
}

TEST(MessagePumpThreads, ManualClockAdvancedElsewhereWakesTheWait) {
    g_ticks = 0;
    // Under the manual clock, time moves only through advanceManualClock. The other thread's
    // advance of 100 reaches the timer's period of 100, so the wait must wake and deliver exactly
    // one tick.
    setManualClock(true);
    const WindowHandle w = createHiddenWindow(tickProc);
    ASSERT_EQ(setTimer(w, 1, 100), 1u);
    auto advance = [] { advanceManualClock(100); };
    ThreadHandle thread = start(advance);
    while (g_ticks == 0)
        ASSERT_TRUE(waitAndPump(10000));
    joinThread(thread);
    EXPECT_EQ(g_ticks, 1);
    EXPECT_TRUE(destroyWindow(w));
    // Switches back to the real clock so later tests are not left on the manual one.
    setManualClock(false);
}

} // namespace

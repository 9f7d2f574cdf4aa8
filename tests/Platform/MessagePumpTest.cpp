// The per-thread message pump on one thread: posting, destroyed windows, classes, timers, re-entrancy.
#include "Platform/MessagePump.h"
#include "Platform/SystemError.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using namespace qor::sys;

// Each Delivery is one call of a procedure. The defaulted == lets a whole log be compared with an
// expected vector.
struct Delivery {
    WindowHandle window;
    uint32_t msg;
    uint64_t wparam;
    int64_t lparam;
    bool operator==(const Delivery&) const = default;
};

// Procedures are plain function pointers, so they log into a global.
std::vector<Delivery> g_log;

intptr_t recordingProc(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    g_log.push_back(Delivery{window, msg, wparam, lparam});
    return 0;
}

class MessagePumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        // On the manual clock, timers fire only through advanceManualClock. The pump then drops
        // anything left over, and the log is cleared again.
        setManualClock(true);
        pumpMessages(); // nothing left over from an earlier test
        g_log.clear();
    }
    void TearDown() override { setManualClock(false); }
};

TEST_F(MessagePumpTest, PostedMessagesArriveInOrderWhenPumped) {
    const WindowHandle a = createHiddenWindow(recordingProc);
    const WindowHandle b = createHiddenWindow(recordingProc);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(postMessage(a, 0x1400, 0, 17));
    EXPECT_TRUE(postMessage(b, 0x1403, 5, -1));
    EXPECT_TRUE(postMessage(a, 0x1400, 0, 0x7FFFFFFFFFFFLL));
    EXPECT_TRUE(g_log.empty()); // nothing runs before the pump
    // The return value counts deliveries. Posting order is kept across different windows.
    EXPECT_EQ(pumpMessages(), 3);
    const std::vector<Delivery> expected = {
        {a, 0x1400, 0, 17}, {b, 0x1403, 5, -1}, {a, 0x1400, 0, 0x7FFFFFFFFFFFLL}};
    EXPECT_EQ(g_log, expected);
    EXPECT_EQ(pumpMessages(), 0);
    EXPECT_TRUE(destroyWindow(a));
    EXPECT_TRUE(destroyWindow(b));
}

TEST_F(MessagePumpTest, DestroyedWindowFailsWithInvalidHandleAndLosesItsMessages) {
    const WindowHandle doomed = createHiddenWindow(recordingProc);
    const WindowHandle other = createHiddenWindow(recordingProc);
    int value = 0;
    setWindowUserData(doomed, &value);
    EXPECT_EQ(windowUserData(doomed), &value);
    ASSERT_TRUE(postMessage(doomed, 1, 0, 0));
    ASSERT_TRUE(postMessage(other, 2, 0, 0));
    ASSERT_TRUE(postMessage(doomed, 3, 0, 0));
    // A timer armed on the doomed window must vanish together with it.
    ASSERT_NE(setTimer(doomed, 1, 10), 0u);

    EXPECT_TRUE(isWindow(doomed));
    EXPECT_TRUE(destroyWindow(doomed));
    EXPECT_FALSE(isWindow(doomed));
    advanceManualClock(10);
    // Of two posts and one timer due on doomed, plus one post on other, only other's message
    // arrives.
    EXPECT_EQ(pumpMessages(), 1);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].window, other);

    // The error is reset, so each check sees only the code set by the call just made.
    setLastError(0);
    EXPECT_FALSE(postMessage(doomed, 1, 0, 0));
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    setLastError(0);
    EXPECT_FALSE(destroyWindow(doomed));
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_EQ(windowUserData(doomed), nullptr);
    EXPECT_EQ(setTimer(doomed, 1, 10), 0u);
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_FALSE(postMessage(0, 1, 0, 0));

    // Handles are never handed out twice.
    const WindowHandle next = createHiddenWindow(recordingProc);
    // A fresh handle never equals a destroyed one, so the old handle stays invalid.
    EXPECT_NE(next, doomed);
    EXPECT_FALSE(postMessage(doomed, 1, 0, 0));
    EXPECT_TRUE(destroyWindow(next));
    EXPECT_TRUE(destroyWindow(other));
}

TEST_F(MessagePumpTest, WindowClassesRegisterOnce) {
    const std::u16string name = u"QorTestClass";
    // An unregistered class name yields handle 0, with ENOENT as the last error.
    EXPECT_EQ(createWindow(name), 0u);
    EXPECT_EQ(lastError(), ENOENT);
    ASSERT_EQ(registerWindowClass(name, recordingProc), 0);
    setLastError(0);
    // A second registration fails and keeps the first procedure, which the window below uses.
    EXPECT_EQ(registerWindowClass(name, defaultWindowProc), kErrorClassExists);
    EXPECT_EQ(lastError(), kErrorClassExists);
    // An empty name or a null procedure is refused with EINVAL.
    EXPECT_EQ(registerWindowClass(u"", recordingProc), EINVAL);
    EXPECT_EQ(registerWindowClass(u"QorOther", nullptr), EINVAL);

    const WindowHandle w = createWindow(name); // the first registration's procedure
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(postMessage(w, 9, 1, 2));
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_EQ(g_log, (std::vector<Delivery>{{w, 9, 1, 2}}));

    EXPECT_TRUE(unregisterWindowClass(name));
    EXPECT_FALSE(unregisterWindowClass(name));
    EXPECT_EQ(lastError(), ENOENT);
    // Unregistering the class does not affect a window already made from it.
    ASSERT_TRUE(postMessage(w, 10, 0, 0)); // its window keeps working
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_EQ(registerWindowClass(name, recordingProc), 0);
    EXPECT_TRUE(unregisterWindowClass(name));
    EXPECT_TRUE(destroyWindow(w));
    // The default procedure answers 0, even for a destroyed handle.
    EXPECT_EQ(defaultWindowProc(w, 1, 2, 3), 0);
}

// Returns the timer id, carried in wparam, of every logged delivery. It expects each delivery to
// be a timer message, and clears the log.
std::vector<uint64_t> timerTicks() {
    std::vector<uint64_t> ids;
    for (const Delivery& d : g_log) {
        EXPECT_EQ(d.msg, kTimerMessage);
        ids.push_back(d.wparam);
    }
    g_log.clear();
    return ids;
}

TEST_F(MessagePumpTest, TimersTickByTheManualClockPeriodicallyAndCoalesced) {
    const WindowHandle w = createHiddenWindow(recordingProc);
    ASSERT_EQ(setTimer(w, 7, 100), 7u);
    struct Step {
        uint32_t advance;
        int ticks;
    };
    // Trace: at 100 ms one tick. At 200 ms another. Jumping to 550 ms gives one tick, not three.
    // The next tick is due 100 ms after that delivery, so 649 ms gives none and 650 ms gives one.
    const Step steps[] = {
        {0, 0},   {99, 0}, {1, 1}, {0, 0}, // due once after a full period, then not again at once
        {100, 1},                          // periodic
        {350, 1},                          // three periods overdue: one tick
        {99, 0},  {1, 1},                  // re-armed from that delivery
    };
    for (const Step& s : steps) {
        advanceManualClock(s.advance);
        EXPECT_EQ(pumpMessages(), s.ticks) << "after advancing " << s.advance;
    }
    EXPECT_EQ(timerTicks(), (std::vector<uint64_t>{7, 7, 7, 7}));

    // Arming an armed id restarts its period.
    advanceManualClock(60);
    // Arming again at 60 ms into the period restarts the count. After a further 60 ms nothing is
    // due, and after 40 more the full 100 ms has passed.
    ASSERT_EQ(setTimer(w, 7, 100), 7u);
    advanceManualClock(60);
    EXPECT_EQ(pumpMessages(), 0);
    advanceManualClock(40);
    EXPECT_EQ(pumpMessages(), 1);

    EXPECT_TRUE(killTimer(w, 7));
    advanceManualClock(1000);
    EXPECT_EQ(pumpMessages(), 0);
    setLastError(0);
    EXPECT_FALSE(killTimer(w, 7));
    // Killing an id that is not armed fails with EINVAL.
    EXPECT_EQ(lastError(), EINVAL);
    EXPECT_TRUE(destroyWindow(w));
}

TEST_F(MessagePumpTest, TimerIdsPeriodFloorAndSeveralTimers) {
    const WindowHandle w = createHiddenWindow(recordingProc);
    // Asking for id 0 makes the pump pick a new nonzero id and return it.
    const uint32_t fresh = setTimer(w, 0, 30); // id 0 gets an id of its own
    ASSERT_NE(fresh, 0u);
    // A period of 0 is raised to kMinimumTimerPeriodMs, so the first tick comes exactly at that
    // minimum.
    ASSERT_EQ(setTimer(w, 1, 0), 1u); // raised to the shortest period
    advanceManualClock(kMinimumTimerPeriodMs - 1);
    EXPECT_EQ(pumpMessages(), 0);
    advanceManualClock(1);
    EXPECT_EQ(pumpMessages(), 1);
    advanceManualClock(20);
    // After 20 more ms, both timers are due and tick once each in the same pump.
    EXPECT_EQ(pumpMessages(), 2);
    // The first 1 comes from the earlier pump. The second pump delivers fresh before 1, the order
    // in which they were armed.
    EXPECT_EQ(timerTicks(), (std::vector<uint64_t>{1, fresh, 1})); // armed order within one pump
    EXPECT_TRUE(killTimer(w, fresh));
    // Destroying the window also removes timer 1, which was still armed.
    EXPECT_TRUE(destroyWindow(w)); // takes its remaining timer along
    advanceManualClock(1000);
    EXPECT_EQ(pumpMessages(), 0);
}

// A procedure that, while being pumped, posts to itself, makes and destroys windows and arms a timer.
WindowHandle g_victim = 0;
// When handling message 1, this procedure posts to its own window, makes, posts to and destroys a
// temporary window, destroys g_victim, and arms timer 5.
intptr_t busyProc(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    g_log.push_back(Delivery{window, msg, wparam, lparam});
    if (msg == 1) {
        EXPECT_TRUE(postMessage(window, 2, 0, 0));
        const WindowHandle temp = createHiddenWindow(recordingProc);
        EXPECT_TRUE(postMessage(temp, 99, 0, 0));
        EXPECT_TRUE(destroyWindow(temp));
        EXPECT_TRUE(destroyWindow(g_victim)); // its queued message must not arrive
        EXPECT_EQ(setTimer(window, 5, 10), 5u);
        EXPECT_EQ(windowUserData(window), nullptr);
    }
    return 0;
}

TEST_F(MessagePumpTest, ProceduresMayUseThePumpReentrantly) {
    const WindowHandle w = createHiddenWindow(busyProc);
    g_victim = createHiddenWindow(recordingProc);
    ASSERT_TRUE(postMessage(w, 1, 0, 0));
    ASSERT_TRUE(postMessage(g_victim, 3, 0, 0));
    // The first pump delivers only message 1. The victim's queued 3 and the temporary window's 99
    // are dropped, and message 2, posted during the pump, waits. The next pump delivers 2, and the
    // tick follows after 10 ms.
    EXPECT_EQ(pumpMessages(), 1); // the message posted meanwhile waits for the next pump
    EXPECT_EQ(pumpMessages(), 1);
    advanceManualClock(10);
    EXPECT_EQ(pumpMessages(), 1);
    const std::vector<Delivery> expected = {{w, 1, 0, 0}, {w, 2, 0, 0}, {w, kTimerMessage, 5, 0}};
    EXPECT_EQ(g_log, expected);
    EXPECT_TRUE(destroyWindow(w));
}

TEST_F(MessagePumpTest, WaitAndPump) {
    // With nothing queued, a zero wait returns false at once, and a 5 ms wait times out with
    // false.
    EXPECT_FALSE(waitAndPump(0));
    EXPECT_FALSE(waitAndPump(5)); // times out
    const WindowHandle w = createHiddenWindow(recordingProc);
    ASSERT_TRUE(postMessage(w, 4, 0, 0));
    // A wait of -1 has no limit and returns true, since a message is already queued.
    EXPECT_TRUE(waitAndPump(-1));
    ASSERT_EQ(setTimer(w, 2, 50), 2u);
    EXPECT_FALSE(waitAndPump(0)); // the manual clock has not moved
    advanceManualClock(50);
    EXPECT_TRUE(waitAndPump(0));
    EXPECT_EQ(g_log, (std::vector<Delivery>{{w, 4, 0, 0}, {w, kTimerMessage, 2, 0}}));
    EXPECT_TRUE(destroyWindow(w));
}

TEST_F(MessagePumpTest, RealClockTimerWakesTheWait) {
    // Switches to the real clock, so the wait below blocks until the 10 ms timer really fires.
    setManualClock(false);
    const WindowHandle w = createHiddenWindow(recordingProc);
    ASSERT_EQ(setTimer(w, 3, 10), 3u);
    EXPECT_TRUE(waitAndPump(-1)); // returns once the tick came
    EXPECT_EQ(g_log, (std::vector<Delivery>{{w, kTimerMessage, 3, 0}}));
    EXPECT_TRUE(destroyWindow(w));
}

struct PipeReader {
    int fd;
    int bytes = 0;
};

// Reads the nonblocking pipe until read returns 0 or fails, then adds the bytes to the total and
// returns how many it handled.
int readPipe(void* context) {
    auto* reader = static_cast<PipeReader*>(context);
    char buffer[16];
    int handled = 0;
    for (ssize_t n; (n = read(reader->fd, buffer, sizeof(buffer))) > 0;)
        handled += static_cast<int>(n);
    reader->bytes += handled;
    return handled;
}

TEST_F(MessagePumpTest, RegisteredDescriptorFeedsThePump) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    PipeReader reader{fds[0]};
    // A negative descriptor is refused.
    EXPECT_FALSE(addPumpDescriptor(-1, readPipe, &reader));
    ASSERT_TRUE(addPumpDescriptor(fds[0], readPipe, &reader));
    EXPECT_FALSE(waitAndPump(0));
    ASSERT_EQ(write(fds[1], "xyz", 3), 3);
    EXPECT_TRUE(waitAndPump(-1));
    EXPECT_EQ(reader.bytes, 3);
    EXPECT_TRUE(removePumpDescriptor(fds[0]));
    EXPECT_FALSE(removePumpDescriptor(fds[0]));
    ASSERT_EQ(write(fds[1], "a", 1), 1);
    // After removal, the pump no longer reads the descriptor, so the new byte stays in the pipe.
    EXPECT_EQ(pumpMessages(), 0);
    EXPECT_EQ(reader.bytes, 3);
    close(fds[0]);
    close(fds[1]);
}

// Answers with twice wparam, so the test can tell a procedure result from the failure value 0.
intptr_t answeringProc(WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    g_log.push_back(Delivery{window, msg, wparam, lparam});
    return static_cast<intptr_t>(wparam * 2);
}

TEST_F(MessagePumpTest, SentMessagesRunAtOnceOnTheOwningThreadOnly) {
    const WindowHandle w = createHiddenWindow(answeringProc);
    ASSERT_NE(w, 0u);
    // Runs the procedure at once, outside the pump, and returns its result: 21 times 2 gives 42.
    EXPECT_EQ(sendMessage(w, 0x1401, 21, -3), 42);
    EXPECT_EQ(g_log, (std::vector<Delivery>{{w, 0x1401, 21, -3}}));
    intptr_t fromOther = -1;
    int otherError = 0;
    // A send from another thread returns 0 and sets EACCES on that thread, and the procedure never
    // runs.
    std::thread([&] {
        fromOther = sendMessage(w, 0x1401, 5, 0);
        otherError = lastError();
    }).join();
    EXPECT_EQ(fromOther, 0);
    EXPECT_EQ(otherError, EACCES);
    EXPECT_EQ(g_log.size(), 1u);
    ASSERT_TRUE(destroyWindow(w));
    // Sending to a destroyed window returns 0 and sets kErrorInvalidHandle.
    EXPECT_EQ(sendMessage(w, 0x1401, 5, 0), 0);
    EXPECT_EQ(lastError(), kErrorInvalidHandle);
    EXPECT_EQ(g_log.size(), 1u);
}

} // namespace

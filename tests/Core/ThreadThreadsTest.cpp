// Worker threads: start and stop, the already-running error, the name registry, the kept events and
// the error of a failing body.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "Core/CSystem.h"
#include "Core/CThread.h"
#include "Platform/Event.h"
#include "Platform/FloatingPoint.h"
#include "TestErrors.h"

using namespace qor;

namespace {

// Chosen per thread when it is built; one test changes it between two runs of the same object.
enum class Body {
    WaitForStop,    // waits on the stop event
    ReturnAtOnce,   // returns without looking at the stop event
    PollStop,       // records whether a stop signal is already pending, then returns
    Fail,           // returns an error
    CheckFloatMode, // records the floating-point mode, then returns
};

// runThread runs run() on a new thread. The test thread reads the results through the atomic
// fields and waits on bodyDone.
class TestThread : public CThread {
public:
    explicit TestThread(const CString& name, Body body = Body::WaitForStop) : CThread(name), body(body) {
        // The event is set up before runThread can start a body that sets it.
        bodyDone.init();
    }
    // run() uses this object's members: stop before they are gone.
    ~TestThread() override { stopThread(); }

    // Each branch falls through to bodyDone.set(), so waiting on bodyDone means the body has
    // finished whatever it did. The returned error is the body's result.
    CError* run() override {
        ++runs;
        CError* result = nullptr;
        switch (body) {
        case Body::WaitForStop:
            // Blocks until stopThread signals the base class's stop event; the destructor relies
            // on this to end the WaitForStop body.
            stopEvent.wait();
            break;
        case Body::ReturnAtOnce:
            break;
        case Body::PollStop:
            // A wait with a zero argument only polls. It records whether the stop signal was
            // already set when the body began.
            sawPendingStop = stopEvent.wait(0);
            break;
        case Body::Fail:
            result =
                addError(nullptr, "Tests/Worker", 7, CString::empty(), "Worker failed %1", CString("early"));
            break;
        case Body::CheckFloatMode:
            mxcsr = sys::readMxcsr();
            break;
        }
        bodyDone.set();
        return result;
    }

    Body body;
    // The three fields are atomic because the worker writes them while the test thread reads them.
    std::atomic<int> runs{0};
    std::atomic<bool> sawPendingStop{false};
    std::atomic<uint32_t> mxcsr{0};
    sys::AutoResetEvent bodyDone;
};

std::vector<std::string> linesOf(const CError* error) {
    std::vector<std::string> out;
    for (const CString* line : error->lines)
        out.push_back(line->toUtf8());
    return out;
}

// Presenter called from worker threads.
struct RecordingPresenter : CErrorPresenter {
    RecordingPresenter() {
        // Set up before registering, so a worker thread that reports at once finds the event
        // ready.
        shown.init();
        CSystem::setErrorPresenter(this);
    }
    ~RecordingPresenter() override { CSystem::setErrorPresenter(nullptr); }
    // The counter and text are written under the mutex because the call comes from the worker
    // thread. The event is set after the lock is released, so a waiter that then takes the lock
    // sees the new values.
    void presentError(const CString&, const CString&, const CString& d) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            details = d.toUtf8();
        }
        shown.set();
    }
    std::mutex mutex;
    int calls = 0;
    std::string details;
    sys::AutoResetEvent shown;
};

} // namespace

TEST(ThreadThreadsTest, RunningTwiceIsAnErrorAndLeavesTheFirstThreadAlone) {
    TestThread thread("");
    ASSERT_EQ(thread.runThread(false), nullptr);
    EXPECT_TRUE(thread.running());
    const uint32_t id = thread.getThreadId();
    EXPECT_NE(id, 0u);

    CError* error = thread.runThread(false);
    ASSERT_NE(error, nullptr);
    // withoutSourceLines replaces the line number with '#', so moving the code does not break the
    // test.
    EXPECT_EQ(qortest::withoutSourceLines(linesOf(error)),
              (std::vector<std::string>{"Thread is already running.", "Sources/Core/CThread( # )"}));
    delete error;
    EXPECT_TRUE(thread.running());
    EXPECT_EQ(thread.getThreadId(), id);

    thread.stopThread();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.runs.load(), 1);
}

TEST(ThreadThreadsTest, StopWithoutARunningThreadDoesNothing) {
    TestThread thread("idle");
    // Taken before any run, to check that stopping and starting leave the name registry as it was.
    const int registered = threadNameCount();
    thread.stopThread();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.runs.load(), 0);

    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.stopThread();
    thread.stopThread(); // already stopped
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_EQ(threadNameCount(), registered);
}

TEST(ThreadThreadsTest, NamedThreadsAreRegisteredFromRunToStop) {
    const int before = threadNameCount();
    TestThread named(CString::fromUtf16(u"worker \u0141"));
    TestThread unnamed("");
    ASSERT_EQ(named.runThread(false), nullptr);
    ASSERT_EQ(unnamed.runThread(false), nullptr);

    // Only the named thread is registered: two threads are running, yet the count rises by one.
    EXPECT_EQ(threadNameCount(), before + 1);
    CString found;
    ASSERT_TRUE(findThreadName(named.getThreadId(), found));
    EXPECT_TRUE(found.isWide());
    EXPECT_EQ(found.toUtf16(), u"worker \u0141");
    EXPECT_FALSE(findThreadName(unnamed.getThreadId(), found));

    named.stopThread();
    unnamed.stopThread();
    // Once stopped, the thread's id no longer has a name in the registry.
    EXPECT_FALSE(findThreadName(named.getThreadId(), found));
    EXPECT_EQ(threadNameCount(), before);

    // The registry itself: set, replace, remove; removing an absent id is harmless.
    registerThreadName(0xFFFFFFF0u, "first");
    // Registering the same id again replaces the name instead of adding a second entry; the second
    // unregister finds nothing and changes nothing.
    registerThreadName(0xFFFFFFF0u, "second");
    ASSERT_TRUE(findThreadName(0xFFFFFFF0u, found));
    EXPECT_EQ(found.toUtf8(), "second");
    unregisterThreadName(0xFFFFFFF0u);
    unregisterThreadName(0xFFFFFFF0u);
    EXPECT_EQ(threadNameCount(), before);
}

TEST(ThreadThreadsTest, EventsAreKeptSoAPendingStopSignalReachesTheNextRun) {
    TestThread thread("", Body::ReturnAtOnce);
    ASSERT_EQ(thread.runThread(false), nullptr);
    // The stop signal must be sent only after the body has returned, so that nothing consumes it
    // and it is still set when the next run starts.
    ASSERT_TRUE(thread.bodyDone.wait());
    thread.stopThread(); // the body has returned: the stop signal stays pending

    // Reusing the same object for the second run, with its events, is what lets the pending signal
    // carry over.
    thread.body = Body::PollStop;
    ASSERT_EQ(thread.runThread(false), nullptr);
    ASSERT_TRUE(thread.bodyDone.wait());
    thread.stopThread();
    EXPECT_TRUE(thread.sawPendingStop.load());
    EXPECT_EQ(thread.runs.load(), 2);
}

TEST(ThreadThreadsTest, AFailingBodyIsShownOnceAndStaysRunningUntilStopped) {
    RecordingPresenter presenter;
    TestThread thread("failing", Body::Fail);
    ASSERT_EQ(thread.runThread(false), nullptr);
    // The failing body's error is sent to the presenter from the worker. The thread still counts
    // as running until stopThread is called.
    ASSERT_TRUE(presenter.shown.wait());
    ASSERT_TRUE(thread.bodyDone.wait());
    EXPECT_TRUE(thread.running());
    thread.stopThread();
    EXPECT_FALSE(thread.running());

    // Locked because the worker wrote these fields.
    std::lock_guard<std::mutex> lock(presenter.mutex);
    EXPECT_EQ(presenter.calls, 1);
    EXPECT_EQ(presenter.details, "Worker failed early\r\nTests/Worker( 7 )\r\n");
}

TEST(ThreadThreadsTest, BodiesRunInTheStandardFloatingPointMode) {
    // The starting thread rounds toward zero; the body rounds to nearest with every exception masked.
    const uint32_t saved = sys::readMxcsr();
    // Sets the rounding bits on the starting thread, so a body that merely inherited that mode
    // would fail the rounding check.
    sys::writeMxcsr(saved | sys::kMxcsrRounding);
    TestThread thread("", Body::CheckFloatMode);
    CError* error = thread.runThread(true); // time-critical where the system allows it
    // Restored right after the start, before any assertion can end the test early.
    sys::writeMxcsr(saved);
    ASSERT_EQ(error, nullptr);
    ASSERT_TRUE(thread.bodyDone.wait());
    thread.stopThread();
    const uint32_t mode = thread.mxcsr.load();
    EXPECT_EQ(mode & sys::kMxcsrExceptionMasks, sys::kMxcsrExceptionMasks);
    // Zero rounding bits is round to nearest; all exception masks must be set.
    EXPECT_EQ(mode & sys::kMxcsrRounding, 0u);
}

TEST(ThreadThreadsTest, DestroyingARunningThreadStopsIt) {
    const int before = threadNameCount();
    auto* thread = new TestThread("doomed");
    ASSERT_EQ(thread->runThread(false), nullptr);
    EXPECT_EQ(threadNameCount(), before + 1);
    // The destructor calls stopThread, which signals the WaitForStop body to return, waits for the
    // thread and removes its name, so the count drops back.
    delete thread; // joins: the body returns on the stop signal
    EXPECT_EQ(threadNameCount(), before);
}

// Critical sections, auto-reset events and threads.
#include "Platform/CriticalSection.h"
#include "Platform/Event.h"
#include "Platform/SystemError.h"
#include "Platform/Thread.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

using namespace qor::sys;

// Runs fn on a new thread and waits for it.
template <class F>
void runOnThread(F fn) {
    ThreadHandle handle;
    ASSERT_EQ(startThread([](void* arg) { (*static_cast<F*>(arg))(); }, &fn, handle), 0);
    joinThread(handle);
}

bool tryEnterFromOtherThread(CriticalSection& section) {
    bool entered = false;
    runOnThread([&] {
        entered = section.tryEnter();
        if (entered) section.leave();
    });
    return entered;
}

TEST(CriticalSection, ReentrantAndTryEnterFromAnotherThread) {
    CriticalSection section;
    EXPECT_TRUE(tryEnterFromOtherThread(section));

    section.enter();
    EXPECT_TRUE(section.tryEnter()); // the owner enters again
    {
        ScopedLock lock(section); // and again
        EXPECT_FALSE(tryEnterFromOtherThread(section));
    }
    section.leave();
    EXPECT_FALSE(tryEnterFromOtherThread(section)); // still held once
    section.leave();
    EXPECT_TRUE(tryEnterFromOtherThread(section));
}

TEST(CriticalSection, ExcludesOtherThreads) {
    CriticalSection section(4000);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    int counter = 0; // plain: only the lock orders the increments
    struct Context {
        CriticalSection* section;
        int* counter;
    } context{&section, &counter};
    ThreadHandle threads[kThreads];
    for (ThreadHandle& t : threads) {
        ASSERT_EQ(startThread(
                      [](void* arg) {
                          auto* c = static_cast<Context*>(arg);
                          for (int i = 0; i < kRounds; ++i) {
                              ScopedLock lock(*c->section);
                              ScopedLock again(*c->section);
                              ++*c->counter;
                          }
                      },
                      &context, t),
                  0);
    }
    for (ThreadHandle& t : threads)
        joinThread(t);
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(AutoResetEvent, SignalReleasesOneWaitAndResetsItself) {
    AutoResetEvent event;
    EXPECT_FALSE(event.wait(0)); // not initialised: never signalled
    ASSERT_EQ(event.init(), 0);
    EXPECT_EQ(event.init(), 0);

    EXPECT_FALSE(event.wait(0));
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0)); // consumed by the first wait

    event.set();
    event.set(); // signals do not count up
    EXPECT_TRUE(event.wait(-1));
    EXPECT_FALSE(event.wait(0));

    event.set();
    event.reset();
    EXPECT_FALSE(event.wait(0));

    EXPECT_FALSE(event.wait(15)); // times out without a signal
    event.set();
    EXPECT_TRUE(event.wait(15));
}

TEST(AutoResetEvent, PingPongBetweenThreads) {
    struct Context {
        AutoResetEvent ping, pong;
        int value = 0; // handed back and forth; the events order the accesses
    } c;
    ASSERT_EQ(c.ping.init(), 0);
    ASSERT_EQ(c.pong.init(), 0);
    constexpr int kRounds = 2000;
    ThreadHandle thread;
    ASSERT_EQ(startThread(
                  [](void* arg) {
                      auto* c = static_cast<Context*>(arg);
                      for (int i = 0; i < kRounds; ++i) {
                          c->ping.wait();
                          ++c->value;
                          c->pong.set();
                      }
                  },
                  &c, thread),
              0);
    for (int i = 0; i < kRounds; ++i) {
        c.ping.set();
        ASSERT_TRUE(c.pong.wait());
        ASSERT_EQ(c.value, i + 1);
    }
    joinThread(thread);
}

// A bounded wait takes a post made before it or by another thread while it waits, one post each, and
// returns false when none came.
TEST(WakeSignal, BoundedWaitTakesOnePostEachOrEndsWithout) {
    WakeSignal wake;
    EXPECT_FALSE(wake.waitFor(1)) << "no post";
    wake.post();
    wake.post();
    EXPECT_TRUE(wake.waitFor(1));
    EXPECT_TRUE(wake.waitFor(1));
    EXPECT_FALSE(wake.waitFor(1)) << "each post is taken once";
    std::atomic<int> taken{0};
    ThreadHandle thread;
    struct Context {
        WakeSignal* wake;
        std::atomic<int>* taken;
    } c{&wake, &taken};
    ASSERT_EQ(startThread(
                  [](void* arg) {
                      auto* c = static_cast<Context*>(arg);
                      // A limit no test machine reaches: the post below ends it.
                      if (c->wake->waitFor(600000)) c->taken->fetch_add(1);
                  },
                  &c, thread),
              0);
    wake.post();
    joinThread(thread);
    EXPECT_EQ(taken.load(), 1);
}

TEST(Thread, ReportsTheNewThreadsIdBeforeItReturns) {
    struct Context {
        AutoResetEvent go;
        uint32_t seenId = 0;
    } c;
    ASSERT_EQ(c.go.init(), 0);
    ThreadHandle thread;
    ASSERT_EQ(startThread(
                  [](void* arg) {
                      auto* c = static_cast<Context*>(arg);
                      c->go.wait();
                      c->seenId = currentThreadId();
                  },
                  &c, thread),
              0);
    EXPECT_TRUE(thread.started);
    EXPECT_NE(thread.id, 0u);
    EXPECT_NE(thread.id, currentThreadId());

    // Time-critical priority is best effort: refused without privileges, never fatal.
    setLastError(0);
    if (!setThreadTimeCritical(thread)) {
        EXPECT_NE(lastError(), 0);
    }

    c.go.set();
    joinThread(thread);
    EXPECT_FALSE(thread.started);
    EXPECT_EQ(c.seenId, thread.id);
    joinThread(thread); // a joined handle is left alone
    EXPECT_FALSE(setThreadTimeCritical(thread));
    EXPECT_EQ(lastError(), EINVAL);
}

TEST(Thread, NullEntryIsRefused) {
    ThreadHandle thread;
    EXPECT_EQ(startThread(nullptr, nullptr, thread), EINVAL);
    EXPECT_FALSE(thread.started);
}

TEST(SystemError, LastErrorIsPerThread) {
    setLastError(5);
    int seen = -1;
    runOnThread([&] {
        seen = lastError();
        setLastError(7);
    });
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(lastError(), 5);
}

} // namespace

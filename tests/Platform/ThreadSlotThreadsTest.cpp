// Thread-local slots: values per thread, the end-of-thread callback, deleting a slot.
#include "Platform/Event.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using namespace qor::sys;

// What the end-of-thread callback saw: (the thread it ran on, the value), in order.
std::mutex g_endsLock;
std::vector<std::pair<uint32_t, void*>> g_ends;

void recordEnd(void* value) {
    std::lock_guard<std::mutex> lock(g_endsLock);
    g_ends.emplace_back(currentThreadId(), value);
}

std::vector<std::pair<uint32_t, void*>> takeEnds() {
    std::lock_guard<std::mutex> lock(g_endsLock);
    return std::exchange(g_ends, {});
}

template <class F>
void startOnThread(F& fn, ThreadHandle& handle) {
    ASSERT_EQ(startThread([](void* arg) { (*static_cast<F*>(arg))(); }, &fn, handle), 0);
}

TEST(ThreadSlot, CallbackRunsOnceOnEachEndingThreadThatHoldsAValue) {
    takeEnds();
    uint32_t slot = 0;
    ASSERT_EQ(createThreadSlot(&recordEnd, slot), 0);
    int mainValue = 0;
    ASSERT_EQ(setThreadSlotValue(slot, &mainValue), 0);

    // What each thread does with the slot, and the value it holds when it ends.
    int values[4] = {};
    enum Action { setOnce, setTwice, setThenClear, none };
    const Action actions[] = {setOnce, setTwice, setThenClear, none, setOnce};
    constexpr int kThreads = sizeof actions / sizeof actions[0];
    struct Seen {
        void* atStart = nullptr; // the thread's value before it set one
        void* afterSet = nullptr;
    } seen[kThreads];
    ThreadHandle handles[kThreads];
    struct Body {
        uint32_t slot;
        Action action;
        int* first;
        int* second;
        Seen* seen;
        void operator()() const {
            seen->atStart = threadSlotValue(slot);
            if (action == none) return;
            setThreadSlotValue(slot, first);
            if (action == setTwice) setThreadSlotValue(slot, second);
            if (action == setThenClear) setThreadSlotValue(slot, nullptr);
            seen->afterSet = threadSlotValue(slot);
        }
    };
    int thread4Value = 0;
    Body bodies[kThreads] = {
        {slot, actions[0], &values[0], nullptr, &seen[0]},
        {slot, actions[1], &values[1], &values[2], &seen[1]},
        {slot, actions[2], &values[3], nullptr, &seen[2]},
        {slot, actions[3], nullptr, nullptr, &seen[3]},
        {slot, actions[4], &thread4Value, nullptr, &seen[4]},
    };
    for (int i = 0; i < kThreads; ++i) {
        seen[i].atStart = &mainValue; // overwritten by the thread
        startOnThread(bodies[i], handles[i]);
    }
    for (ThreadHandle& handle : handles)
        joinThread(handle);

    // Every thread started out without a value, whatever the main thread holds.
    for (const Seen& s : seen)
        EXPECT_EQ(s.atStart, nullptr);
    EXPECT_EQ(seen[0].afterSet, &values[0]);
    EXPECT_EQ(seen[1].afterSet, &values[2]);
    EXPECT_EQ(seen[2].afterSet, nullptr);

    // One callback for each thread that ended with a value, on that thread, with its last value.
    auto ends = takeEnds();
    std::vector<std::pair<uint32_t, void*>> expected = {
        {handles[0].id, &values[0]}, {handles[1].id, &values[2]}, {handles[4].id, &thread4Value}};
    std::sort(ends.begin(), ends.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ends, expected);
    EXPECT_EQ(threadSlotValue(slot), &mainValue);
    deleteThreadSlot(slot);
}

TEST(ThreadSlot, DeletedSlotDoesNotCallBack) {
    takeEnds();
    uint32_t slot = 0;
    ASSERT_EQ(createThreadSlot(&recordEnd, slot), 0);
    AutoResetEvent valueSet, slotDeleted;
    ASSERT_EQ(valueSet.init(), 0);
    ASSERT_EQ(slotDeleted.init(), 0);
    int value = 0;
    auto body = [&] {
        setThreadSlotValue(slot, &value);
        valueSet.set();
        slotDeleted.wait(); // the thread ends holding its value of a slot that is gone
    };
    ThreadHandle handle;
    startOnThread(body, handle);
    ASSERT_TRUE(valueSet.wait(10000));
    deleteThreadSlot(slot);
    slotDeleted.set();
    joinThread(handle);
    EXPECT_TRUE(takeEnds().empty());

    // A slot made afterwards (it may reuse the number) starts out empty and calls back as usual.
    uint32_t again = 0;
    ASSERT_EQ(createThreadSlot(&recordEnd, again), 0);
    void* atStart = &value;
    auto second = [&] {
        atStart = threadSlotValue(again);
        setThreadSlotValue(again, &atStart);
    };
    startOnThread(second, handle);
    joinThread(handle);
    EXPECT_EQ(atStart, nullptr);
    const auto ends = takeEnds();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].first, handle.id);
    EXPECT_EQ(ends[0].second, &atStart);
    deleteThreadSlot(again);
}

TEST(ThreadSlot, SlotWithoutCallbackKeepsValuesPerThread) {
    uint32_t slot = 0;
    ASSERT_EQ(createThreadSlot(nullptr, slot), 0);
    int mine = 0, theirs = 0;
    EXPECT_EQ(threadSlotValue(slot), nullptr);
    ASSERT_EQ(setThreadSlotValue(slot, &mine), 0);
    void* seen = &mine;
    auto body = [&] {
        seen = threadSlotValue(slot);
        setThreadSlotValue(slot, &theirs);
    };
    ThreadHandle handle;
    startOnThread(body, handle);
    joinThread(handle);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(threadSlotValue(slot), &mine);
    deleteThreadSlot(slot);
}

} // namespace

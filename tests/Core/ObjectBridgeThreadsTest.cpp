// Bridges under concurrency: several threads attach, move, detach and destroy bridges while other threads
// create subjects, notify them and destroy them with bridges still attached.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Core/CBridge.h"

using namespace qor;

namespace {

std::atomic<int64_t> g_totalCalls{0};

struct CountingBridge : CBridge {
    ~CountingBridge() override { detach(); }
    void onBridgeEvent(const CBridgeEvent* event) override {
        calls.fetch_add(1, std::memory_order_relaxed);
        g_totalCalls.fetch_add(1, std::memory_order_relaxed);
        lastId.store(event ? event->id : 0, std::memory_order_relaxed);
    }
    std::atomic<int> calls{0};
    std::atomic<int64_t> lastId{-1};
};

// A subject with state of its own behind getEventId, as the stores have.
struct MappingSubject : CBridgeBase {
    MappingSubject() : CBridgeBase(CDeferOpen()) { openSubject(); }
    ~MappingSubject() override {
        closeSubject();
        offset = -1; // would be seen by a bridge that reached a dying subject
    }
    int64_t getEventId(intptr_t key) override {
        EXPECT_EQ(offset, 100);
        return offset + static_cast<int64_t>(key);
    }
    int64_t offset = 100;
};

// A tiny deterministic generator per thread.
struct Random {
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint32_t next(uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    }
    uint32_t state;
};

constexpr int kOwnerThreads = 2;
constexpr int kSlotsPerOwner = 4;
constexpr int kBridgeThreads = 4;
constexpr int kBridgesPerThread = 8;
constexpr int kSubjectGenerations = 150;
constexpr int kBridgeOperations = 6000;
constexpr int kKeys = 4;

} // namespace

TEST(ObjectBridgeThreads, AttachDetachNotifyAndDestroyFromManyThreads) {
    // Subjects are published through the slots; bridge threads attach to whatever a slot holds, which may
    // be a subject that is being destroyed or already gone (the live registry sorts that out).
    std::atomic<MappingSubject*> slots[kOwnerThreads * kSlotsPerOwner];
    for (auto& slot : slots)
        slot.store(nullptr);
    std::atomic<int> ownersRunning{kOwnerThreads};
    // Owners pace themselves by the bridge threads' progress so that both sides overlap.
    std::atomic<int64_t> attaches{0};

    std::vector<std::thread> threads;
    for (int o = 0; o < kOwnerThreads; ++o) {
        threads.emplace_back([&, o] {
            Random random(o + 1);
            for (int generation = 0; generation < kSubjectGenerations; ++generation) {
                while (attaches.load() < int64_t(generation) * 20)
                    std::this_thread::yield();
                const int slot = o * kSlotsPerOwner + static_cast<int>(random.next(kSlotsPerOwner));
                auto* fresh = new MappingSubject;
                MappingSubject* old = slots[slot].exchange(fresh);
                // Only the owner notifies its subjects: it knows they are alive.
                for (int n = 0; n < 20; ++n) {
                    CBridgeEvent event;
                    event.id = 100 + random.next(kKeys);
                    fresh->notifyBridges(&event);
                    if (old) old->notifyBridges(n % 2 ? &event : nullptr);
                }
                delete old;
            }
            for (int s = 0; s < kSlotsPerOwner; ++s)
                delete slots[o * kSlotsPerOwner + s].exchange(nullptr);
            ownersRunning.fetch_sub(1);
        });
    }
    for (int t = 0; t < kBridgeThreads; ++t) {
        threads.emplace_back([&, t] {
            Random random(100 + t);
            std::vector<std::unique_ptr<CountingBridge>> bridges;
            for (int i = 0; i < kBridgesPerThread; ++i)
                bridges.push_back(std::make_unique<CountingBridge>());
            for (int op = 0; op < kBridgeOperations || ownersRunning.load() > 0; ++op) {
                CountingBridge& bridge = *bridges[random.next(kBridgesPerThread)];
                switch (random.next(8)) {
                case 0:
                    bridge.detach();
                    break;
                case 1: // destroyed while (possibly) attached, replaced by a new one
                    bridges[random.next(kBridgesPerThread)] = std::make_unique<CountingBridge>();
                    break;
                default: {
                    MappingSubject* subject = slots[random.next(kOwnerThreads * kSlotsPerOwner)].load();
                    bridge.attach(subject, static_cast<intptr_t>(random.next(kKeys)));
                    attaches.fetch_add(1);
                    break;
                }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // How many notifications met an attached bridge during the storm depends on the scheduler; the
    // registry must still work afterwards: a bridge attached to a fresh subject hears its notification.
    MappingSubject subject;
    CountingBridge bridge;
    bridge.attach(&subject, 1);
    CBridgeEvent event;
    event.id = 101;
    subject.notifyBridges(&event);
    EXPECT_EQ(bridge.calls.load(), 1);
    EXPECT_EQ(bridge.lastId.load(), 101);
}

TEST(ObjectBridgeThreads, ConcurrentAttachThenOneNotifyCallsEachBridgeOnce) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    MappingSubject subject;
    std::vector<std::unique_ptr<CountingBridge>> bridges(kThreads * kPerThread);
    for (auto& bridge : bridges)
        bridge = std::make_unique<CountingBridge>();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each bridge is attached under two keys in turn and ends under key 1 or 2.
            for (int i = 0; i < kPerThread; ++i) {
                CountingBridge& bridge = *bridges[t * kPerThread + i];
                bridge.attach(&subject, 3);
                bridge.attach(&subject, 1 + (i % 2));
                bridge.attach(&subject, 1 + (i % 2));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(subject.bridgeCount(101), kThreads * kPerThread / 2);
    EXPECT_EQ(subject.bridgeCount(102), kThreads * kPerThread / 2);
    EXPECT_EQ(subject.bridgeCount(103), 0);
    CBridgeEvent event;
    event.id = 101;
    subject.notifyBridges(&event);
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        const int expected = (i % kPerThread) % 2 == 0 ? 1 : 0;
        EXPECT_EQ(bridges[i]->calls.load(), expected) << i;
    }
}

TEST(ObjectBridgeThreads, SubjectAndItsBridgesDestroyedOnDifferentThreadsAtOnce) {
    // The subject's destruction walks its bridges while their own threads destroy them. A few more
    // bridges stay alive through the race: the dying subject detaches them and calls none of them.
    for (int round = 0; round < 100; ++round) {
        auto* subject = new MappingSubject;
        constexpr int kThreads = 3;
        constexpr int kPerThread = 6;
        std::vector<std::unique_ptr<CountingBridge>> bridges(kThreads * kPerThread);
        for (auto& bridge : bridges) {
            bridge = std::make_unique<CountingBridge>();
            bridge->attach(subject, 0);
        }
        std::vector<std::unique_ptr<CountingBridge>> survivors(kThreads);
        for (auto& bridge : survivors) {
            bridge = std::make_unique<CountingBridge>();
            bridge->attach(subject, 0);
        }
        ASSERT_EQ(subject->bridgeCount(100), kThreads * kPerThread + kThreads);
        const CBridgeBase* const gone = subject;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            delete subject;
        });
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) {
                }
                for (int i = 0; i < kPerThread; ++i)
                    bridges[t * kPerThread + i].reset();
            });
        }
        go.store(true);
        for (auto& thread : threads)
            thread.join();
        EXPECT_FALSE(CBridgeBase::isLive(gone));
        for (auto& bridge : survivors) {
            EXPECT_EQ(bridge->base(), nullptr);
            EXPECT_EQ(bridge->calls.load(), 0);
        }
        // A survivor attaches afresh to a new subject, and only there.
        MappingSubject next;
        survivors[0]->attach(&next, 1);
        EXPECT_EQ(next.bridgeCount(101), 1);
        EXPECT_EQ(survivors[0]->eventId(), 101);
    }
}

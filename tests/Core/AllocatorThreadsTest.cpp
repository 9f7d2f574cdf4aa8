// The pool allocator under several threads: allocation, release and refills at the same time, and
// blocks released by another thread than the one that allocated them. Runs under the thread sanitizer.
#include "Core/CSmallBlockAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

using qor::CSmallBlockAllocator;

namespace {

#if defined(QOR_TSAN_BUILD)
constexpr int kSteps = 6000;
#else
constexpr int kSteps = 60000;
#endif
constexpr int kThreads = 6;

// A block with its requested size and the stamp its bytes were filled from.
struct Held {
    uint8_t* block;
    uint64_t size;
    uint32_t stamp;
};

void stampBlock(const Held& h) {
    for (uint64_t i = 0; i < h.size; ++i)
        h.block[i] = uint8_t((h.stamp >> (8 * (i % 4))) + i);
}

bool stampHolds(const Held& h) {
    for (uint64_t i = 0; i < h.size; ++i)
        if (h.block[i] != uint8_t((h.stamp >> (8 * (i % 4))) + i)) return false;
    const int expected = CSmallBlockAllocator::sizeClassOf(h.size);
    return CSmallBlockAllocator::markerOf(h.block) == (expected < 0 ? 255 : expected);
}

uint64_t randomSize(std::mt19937& random) {
    const uint32_t pick = random() % 100;
    if (pick < 70) return random() % 97;   // a few busy small classes
    if (pick < 95) return random() % 4081; // any class
    return 4081 + random() % 6000;         // large blocks
}

// Blocks handed from one thread to another.
struct Inbox {
    std::mutex lock;
    std::vector<Held> blocks;
};

} // namespace

TEST(AllocatorThreads, ConcurrentAllocateReleaseAndHandOver) {
    CSmallBlockAllocator pool;
    std::vector<Inbox> inboxes(kThreads);
    std::atomic<int> ready{0};
    std::atomic<int> faults{0};

    auto worker = [&](int self) {
        std::mt19937 random(1000u + unsigned(self));
        std::vector<Held> held;
        uint32_t counter = 0;
        ready.fetch_add(1);
        while (ready.load() < kThreads)
            std::this_thread::yield();
        for (int step = 0; step < kSteps; ++step) {
            const uint32_t action = random() % 10;
            if ((action < 5 && held.size() < 300) || held.empty()) {
                Held h{nullptr, randomSize(random), (uint32_t(self) << 24) | (++counter & 0xFFFFFF)};
                h.block = static_cast<uint8_t*>(pool.allocateBlock(h.size));
                if (reinterpret_cast<uintptr_t>(h.block) % 16 != 0) faults.fetch_add(1);
                stampBlock(h);
                held.push_back(h);
            } else if (action < 8) {
                // Release one of ours, after checking nobody else wrote to it.
                const size_t index = random() % held.size();
                if (!stampHolds(held[index])) faults.fetch_add(1);
                pool.releaseBlock(held[index].block);
                held[index] = held.back();
                held.pop_back();
            } else if (action == 8) {
                // Hand one over to another thread, which checks and releases it.
                const size_t index = random() % held.size();
                Inbox& to = inboxes[(self + 1 + random() % (kThreads - 1)) % kThreads];
                {
                    std::lock_guard<std::mutex> guard(to.lock);
                    to.blocks.push_back(held[index]);
                }
                held[index] = held.back();
                held.pop_back();
            } else {
                std::vector<Held> received;
                {
                    std::lock_guard<std::mutex> guard(inboxes[self].lock);
                    received.swap(inboxes[self].blocks);
                }
                for (const Held& h : received) {
                    if (!stampHolds(h)) faults.fetch_add(1);
                    pool.releaseBlock(h.block);
                }
            }
        }
        for (const Held& h : held) {
            if (!stampHolds(h)) faults.fetch_add(1);
            pool.releaseBlock(h.block);
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t);
    for (std::thread& t : threads)
        t.join();
    for (Inbox& inbox : inboxes) {
        for (const Held& h : inbox.blocks) {
            if (!stampHolds(h)) faults.fetch_add(1);
            pool.releaseBlock(h.block);
        }
    }
    EXPECT_EQ(faults.load(), 0);

    // Every free list now holds each of its blocks exactly once: taking all of a busy class's free
    // blocks back gives distinct addresses until a new chunk has to be carved.
    for (int sizeClass = 0; sizeClass < 7; ++sizeClass) {
        SCOPED_TRACE(sizeClass);
        const int chunks = pool.chunkCount(sizeClass);
        std::set<void*> seen;
        for (;;) {
            void* block = pool.allocateBlock(16 * uint64_t(sizeClass + 1));
            if (pool.chunkCount(sizeClass) != chunks) break;
            ASSERT_TRUE(seen.insert(block).second) << "block handed out twice";
        }
        EXPECT_GT(seen.size(), 0u);
    }
}

TEST(AllocatorThreads, ConcurrentRefillsOfOneClass) {
    // All threads start on an empty class at once: refills race, polling threads take what the
    // refilling thread pushes, and no block is handed out twice.
    constexpr int kPerThread = 3000;
    CSmallBlockAllocator pool;
    std::vector<std::vector<void*>> blocks(kThreads);
    std::atomic<int> ready{0};
    auto worker = [&](int self) {
        ready.fetch_add(1);
        while (ready.load() < kThreads)
            std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
            void* block = pool.allocateBlock(48);
            std::memset(block, self, 48);
            blocks[self].push_back(block);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t);
    for (std::thread& t : threads)
        t.join();

    std::set<void*> all;
    for (int t = 0; t < kThreads; ++t) {
        for (void* block : blocks[t]) {
            ASSERT_TRUE(all.insert(block).second) << "block handed out twice";
            ASSERT_EQ(CSmallBlockAllocator::markerOf(block), 2);
            const uint8_t* bytes = static_cast<const uint8_t*>(block);
            for (int i = 0; i < 48; ++i)
                ASSERT_EQ(bytes[i], t);
        }
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kPerThread));
    EXPECT_EQ(pool.refillCount(2), 128);

    // Released by other threads than their owners, in parallel.
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (void* block : blocks[(t + 1) % kThreads])
                pool.releaseBlock(block);
        });
    for (std::thread& t : threads)
        t.join();
    const int chunks = pool.chunkCount(2);
    for (int i = 0; i < kThreads * kPerThread; ++i)
        pool.allocateBlock(40);
    EXPECT_EQ(pool.chunkCount(2), chunks); // all came back from the free list
}

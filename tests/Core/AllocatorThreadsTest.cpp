// The pool allocator under several threads: allocation, release and refills at the same time, and
// blocks released by another thread than the one that allocated them; with and without per-thread
// caches, and through the process-wide pool. Runs under the thread sanitizer, where the process-wide
// pool passes through to malloc: the cache is exercised there on private pools made with caches.
#include "Core/CSmallBlockAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The pool under test: a private instance, or the process-wide pool when `pool` is null.
struct Target {
    CSmallBlockAllocator* pool;
    void* allocate(uint64_t size) const {
        return pool ? pool->allocateBlock(size) : CSmallBlockAllocator::allocate(size);
    }
    void release(void* block) const {
        if (pool)
            pool->releaseBlock(block);
        else
            CSmallBlockAllocator::release(block);
    }
    // The process-wide pool's blocks carry no marker when it passes through to malloc.
    bool marked() const {
#ifdef QOR_POOL_PASSTHROUGH
        return pool != nullptr;
#else
        return true;
#endif
    }
};

bool stampHolds(const Held& h, bool marked = true) {
    for (uint64_t i = 0; i < h.size; ++i)
        if (h.block[i] != uint8_t((h.stamp >> (8 * (i % 4))) + i)) return false;
    if (!marked) return true;
    const int expected = CSmallBlockAllocator::sizeClassOf(h.size);
    return CSmallBlockAllocator::markerOf(h.block) == (expected < 0 ? 255 : expected);
}

// Blocks the class has carved so far: its chunks hold 1, 2, 4, ... blocks up to the refill maximum.
int carvedBlocks(const CSmallBlockAllocator& pool, int sizeClass) {
    int carved = 0;
    for (int k = 0; k < pool.chunkCount(sizeClass); ++k)
        carved += std::min(1 << std::min(k, 20), int(pool.refillMaximum(sizeClass)));
    return carved;
}

// With no block in use and no thread cache left, the class's shared list holds every block it carved,
// each once: taking them all gives distinct blocks, as many as were carved, before a new chunk.
void expectEveryBlockFreeOnce(CSmallBlockAllocator& pool, int sizeClass) {
    SCOPED_TRACE(sizeClass);
    const int chunks = pool.chunkCount(sizeClass);
    const int carved = carvedBlocks(pool, sizeClass);
    std::set<void*> seen;
    for (;;) {
        void* block = pool.allocateBlock(16 * uint64_t(sizeClass + 1));
        if (pool.chunkCount(sizeClass) != chunks) break;
        ASSERT_TRUE(seen.insert(block).second) << "block handed out twice";
    }
    EXPECT_EQ(int(seen.size()), carved);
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

// Threads allocate, release, and hand blocks to each other at random, checking every block's contents
// before it goes back.
void handOverStress(Target pool) {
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
                h.block = static_cast<uint8_t*>(pool.allocate(h.size));
                if (reinterpret_cast<uintptr_t>(h.block) % 16 != 0) faults.fetch_add(1);
                stampBlock(h);
                held.push_back(h);
            } else if (action < 8) {
                // Release one of ours, after checking nobody else wrote to it.
                const size_t index = random() % held.size();
                if (!stampHolds(held[index], pool.marked())) faults.fetch_add(1);
                pool.release(held[index].block);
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
                    if (!stampHolds(h, pool.marked())) faults.fetch_add(1);
                    pool.release(h.block);
                }
            }
        }
        for (const Held& h : held) {
            if (!stampHolds(h, pool.marked())) faults.fetch_add(1);
            pool.release(h.block);
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, t);
    for (std::thread& t : threads)
        t.join();
    // Blocks handed over and not yet received are released here, by a thread that did not make them.
    for (Inbox& inbox : inboxes) {
        for (const Held& h : inbox.blocks) {
            if (!stampHolds(h, pool.marked())) faults.fetch_add(1);
            pool.release(h.block);
        }
    }
    EXPECT_EQ(faults.load(), 0);
}

void handOverStressOnPrivatePool(bool cached) {
    CSmallBlockAllocator pool(cached);
    handOverStress({&pool});
    // The workers have ended (emptying their caches) and this thread has not used the pool: every free
    // list now holds each of its blocks exactly once.
    for (int sizeClass = 0; sizeClass < 7; ++sizeClass) {
        expectEveryBlockFreeOnce(pool, sizeClass);
        EXPECT_GT(pool.chunkCount(sizeClass), 0);
    }
}

} // namespace

TEST(AllocatorThreads, ConcurrentAllocateReleaseAndHandOver) {
    handOverStressOnPrivatePool(false);
}

TEST(AllocatorThreads, ConcurrentAllocateReleaseAndHandOverWithThreadCaches) {
    handOverStressOnPrivatePool(true);
}

TEST(AllocatorThreads, ProcessWidePoolUnderThreads) {
    handOverStress({nullptr});
}

namespace {

// All threads start on an empty class at once: refills race, polling threads take what the
// refilling thread pushes, and no block is handed out twice.
void concurrentRefillsOfOneClass(bool cached) {
    constexpr int kPerThread = 3000;
    CSmallBlockAllocator pool(cached);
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

} // namespace

TEST(AllocatorThreads, ConcurrentRefillsOfOneClass) {
    concurrentRefillsOfOneClass(false);
}

TEST(AllocatorThreads, ConcurrentRefillsOfOneClassWithThreadCaches) {
    concurrentRefillsOfOneClass(true);
}

namespace {

// Rounds of short-lived threads on one target: each allocates and releases at random, passes some
// blocks on to the next round (which checks and releases them) and ends still holding blocks in its
// cache.
void shortLivedThreads(Target pool) {
    constexpr int kRounds = 8;
    constexpr int kPerRound = 4;
    std::mutex passedLock;
    std::vector<Held> passed;
    std::atomic<int> faults{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Held> received;
        received.swap(passed);
        std::vector<std::thread> threads;
        for (int t = 0; t < kPerRound; ++t) {
            std::vector<Held> mine;
            for (size_t i = size_t(t); i < received.size(); i += kPerRound)
                mine.push_back(received[i]);
            threads.emplace_back([&, t, mine] {
                for (const Held& h : mine) {
                    if (!stampHolds(h, pool.marked())) faults.fetch_add(1);
                    pool.release(h.block);
                }
                std::mt19937 random(unsigned(round * 100 + t));
                std::vector<Held> held;
                uint32_t counter = 0;
                for (int step = 0; step < kSteps / 10; ++step) {
                    if (held.empty() || random() % 3 != 0) {
                        Held h{nullptr, randomSize(random), (uint32_t(round * 16 + t) << 24) | ++counter};
                        h.block = static_cast<uint8_t*>(pool.allocate(h.size));
                        stampBlock(h);
                        held.push_back(h);
                    } else {
                        const size_t index = random() % held.size();
                        if (!stampHolds(held[index], pool.marked())) faults.fetch_add(1);
                        pool.release(held[index].block);
                        held[index] = held.back();
                        held.pop_back();
                    }
                }
                // Keep a few for the next round; release the rest, which stay in this thread's cache
                // as it ends.
                for (size_t i = 0; i < held.size(); ++i) {
                    if (i % 8 == 0) {
                        std::lock_guard<std::mutex> guard(passedLock);
                        passed.push_back(held[i]);
                    } else {
                        if (!stampHolds(held[i], pool.marked())) faults.fetch_add(1);
                        pool.release(held[i].block);
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    for (const Held& h : passed) {
        if (!stampHolds(h, pool.marked())) faults.fetch_add(1);
        pool.release(h.block);
    }
    EXPECT_EQ(faults.load(), 0);
}

} // namespace

TEST(AllocatorThreads, ThreadsEndWithCachedBlocks) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with thread caches" : "without thread caches");
        CSmallBlockAllocator pool(cached);
        shortLivedThreads({&pool});
        // No block is lost in the cache of a thread that ended, none is there twice. This thread
        // released the last round's blocks into its own cache: they are handed out first and counted.
        for (int sizeClass : {0, 1, 3, 5, 60, 200}) {
            SCOPED_TRACE(sizeClass);
            const int chunks = pool.chunkCount(sizeClass);
            const int carved = carvedBlocks(pool, sizeClass);
            std::set<void*> seen;
            for (;;) {
                void* block = pool.allocateBlock(16 * uint64_t(sizeClass + 1));
                if (pool.chunkCount(sizeClass) != chunks) break;
                ASSERT_TRUE(seen.insert(block).second) << "block handed out twice";
            }
            EXPECT_EQ(int(seen.size()), carved);
        }
    }
}

TEST(AllocatorThreads, ProcessWidePoolWithThreadsThatEnd) {
    shortLivedThreads({nullptr});
    // A burst of requests in busy classes is served with distinct blocks.
    std::vector<void*> blocks;
    for (int i = 0; i < 2000; ++i)
        blocks.push_back(CSmallBlockAllocator::allocate(uint64_t(i % 97)));
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    for (void* block : blocks)
        CSmallBlockAllocator::release(block);

        // Where the process-wide pool passes through to malloc (sanitizer builds), reuse is malloc's affair.
#ifndef QOR_POOL_PASSTHROUGH
    // Threads release blocks into their caches and end: the caches are handed back to the shared lists,
    // so those very blocks are served again, here and before long (the shared list gives the blocks
    // released last first). A cache that was dropped instead would lose them for good.
    constexpr uint64_t kSize = 208; // a class the test program hardly uses otherwise
    constexpr int kEnders = 4;
    constexpr int kPerThread = 6; // well inside a thread's cache, so they stay there until it ends
    std::vector<void*> released;
    std::mutex releasedLock;
    std::atomic<int> allocated{0};
    std::vector<std::thread> enders;
    for (int t = 0; t < kEnders; ++t) {
        enders.emplace_back([&] {
            std::vector<void*> mine;
            for (int i = 0; i < kPerThread; ++i)
                mine.push_back(CSmallBlockAllocator::allocate(kSize));
            // All hold their blocks at once, so that none is served to two of them.
            allocated.fetch_add(1);
            while (allocated.load() < kEnders)
                std::this_thread::yield();
            for (void* block : mine)
                CSmallBlockAllocator::release(block);
            std::lock_guard<std::mutex> guard(releasedLock);
            released.insert(released.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& ender : enders)
        ender.join();
    std::set<void*> waiting(released.begin(), released.end());
    ASSERT_EQ(waiting.size(), size_t(kEnders * kPerThread));
    blocks.clear();
    for (int i = 0; i < 20000 && !waiting.empty(); ++i) {
        blocks.push_back(CSmallBlockAllocator::allocate(kSize));
        waiting.erase(blocks.back());
    }
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " blocks of ended threads were not served again in "
                                 << blocks.size() << " requests";
    for (void* block : blocks)
        CSmallBlockAllocator::release(block);
#endif
}

TEST(AllocatorThreads, PoolTornDownWhileItsThreadsLiveOrEnd) {
    // Threads that used a pool with caches are still running, or are ending, when the pool goes. Their
    // caches go with the pool; ending afterwards or meanwhile touches no freed memory (the address
    // sanitizer build checks), and a new pool gives each thread a fresh cache.
    constexpr int kUsers = 4;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto first = std::make_unique<CSmallBlockAllocator>(true);
        std::atomic<int> filled{0};
        std::atomic<bool> firstGone{false};
        std::atomic<bool> secondReady{false};
        std::atomic<int> faults{0};
        CSmallBlockAllocator* second = nullptr;
        std::vector<std::thread> users;
        for (int t = 0; t < kUsers; ++t) {
            users.emplace_back([&, t] {
                std::vector<void*> blocks;
                for (int i = 0; i < 200; ++i)
                    blocks.push_back(first->allocateBlock(uint64_t(i % 5) * 16));
                for (void* block : blocks)
                    first->releaseBlock(block);
                if (first->cachedBlocks(0) == 0) faults.fetch_add(1);
                filled.fetch_add(1);
                // Odd threads end at once, racing with the teardown; even ones live on.
                if (t % 2 == 1) return;
                while (!firstGone.load())
                    std::this_thread::yield();
                while (!secondReady.load())
                    std::this_thread::yield();
                if (second->cachedBlocks(0) != 0) faults.fetch_add(1);
                void* block = second->allocateBlock(10);
                std::memset(block, t, 10);
                second->releaseBlock(block);
                if (second->cachedBlocks(0) != 1) faults.fetch_add(1);
            });
        }
        while (filled.load() < kUsers)
            std::this_thread::yield();
        first.reset();
        firstGone.store(true);
        CSmallBlockAllocator secondPool(true);
        second = &secondPool;
        secondReady.store(true);
        for (std::thread& user : users)
            user.join();
        EXPECT_EQ(faults.load(), 0);
        // The even threads' caches of the second pool were emptied as they ended.
        expectEveryBlockFreeOnce(secondPool, 0);
    }
}

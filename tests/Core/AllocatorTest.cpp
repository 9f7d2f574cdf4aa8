// Layout, refill and reuse rules of the pool allocator, checked on private pools; the process-wide
// pool and CCheckedObject's operators are checked through their public effects.
#include "Core/CCheckedObject.h"
#include "Core/CSmallBlockAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using qor::CSmallBlockAllocator;

namespace {

bool aligned16(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

uint64_t storedSize(const void* block) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block) - 9;
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | bytes[i];
    return size;
}

void fill(void* block, uint64_t size, uint8_t seed) {
    uint8_t* bytes = static_cast<uint8_t*>(block);
    for (uint64_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
}

bool holds(const void* block, uint64_t size, uint8_t seed) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    for (uint64_t i = 0; i < size; ++i)
        if (bytes[i] != uint8_t(seed + i * 7)) return false;
    return true;
}

// Blocks the class has carved so far: its chunks hold 1, 2, 4, ... blocks up to the refill maximum.
int carvedBlocks(const CSmallBlockAllocator& pool, int sizeClass) {
    int carved = 0;
    for (int k = 0; k < pool.chunkCount(sizeClass); ++k)
        carved += std::min(1 << std::min(k, 20), int(pool.refillMaximum(sizeClass)));
    return carved;
}

} // namespace

TEST(Allocator, SizeClassesOfRequests) {
    struct Case {
        uint64_t size;
        int sizeClass;
    };
    const Case cases[] = {{0, 0},      {1, 0},     {16, 0},        {17, 1},         {32, 1},
                          {33, 2},     {48, 2},    {2016, 125},    {2017, 126},     {4079, 254},
                          {4080, 254}, {4081, -1}, {1u << 20, -1}, {UINT64_MAX, -1}};
    CSmallBlockAllocator pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(CSmallBlockAllocator::sizeClassOf(c.size), c.sizeClass);
        if (c.size > (1u << 20)) continue;
        void* block = pool.allocateBlock(c.size);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(aligned16(block));
        EXPECT_EQ(CSmallBlockAllocator::markerOf(block), c.sizeClass < 0 ? 255 : c.sizeClass);
        const uint64_t usable = c.sizeClass < 0 ? c.size : 16 * uint64_t(c.sizeClass + 1);
        EXPECT_EQ(CSmallBlockAllocator::usableSize(block), usable);
        fill(block, usable, 3); // the whole usable size is writable
        pool.releaseBlock(block);
    }
}

TEST(Allocator, SizeTable) {
    struct Case {
        int sizeClass;
        int32_t stride;
        int32_t refillMaximum;
    };
    const Case cases[] = {{0, 32, 128}, {1, 48, 128}, {125, 2032, 128}, {126, 2048, 64}, {254, 4096, 64}};
    CSmallBlockAllocator pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeClass);
        EXPECT_EQ(pool.stride(c.sizeClass), c.stride);
        EXPECT_EQ(pool.refillMaximum(c.sizeClass), c.refillMaximum);
        EXPECT_EQ(pool.refillCount(c.sizeClass), 1);
        EXPECT_EQ(pool.chunkCount(c.sizeClass), 0);
        EXPECT_EQ(pool.newestChunk(c.sizeClass), nullptr);
    }
}

TEST(Allocator, LargeBlockHeader) {
    CSmallBlockAllocator pool;
    for (uint64_t size : {uint64_t(4081), uint64_t(5000), uint64_t(65536), uint64_t(300000)}) {
        SCOPED_TRACE(size);
        uint8_t* block = static_cast<uint8_t*>(pool.allocateBlock(size));
        EXPECT_TRUE(aligned16(block));
        EXPECT_EQ(block[-1], 255);
        EXPECT_EQ(storedSize(block), size);
        const uint8_t* base = static_cast<const uint8_t*>(CSmallBlockAllocator::largeBlockBase(block));
        const ptrdiff_t offset = block - base;
        EXPECT_GE(offset, 10);
        EXPECT_LE(offset, 25);
        EXPECT_EQ(block[-10], offset - 10);
        // The fill bytes 0..15 stand wherever the size and marker did not overwrite them.
        for (ptrdiff_t i = 0; i < 16 && i < offset - 9; ++i)
            EXPECT_EQ(base[i], i) << "byte " << i;
        fill(block, size, 9);
        EXPECT_TRUE(holds(block, size, 9));
        pool.releaseBlock(block); // the sanitizer build checks that the right heap block is freed
    }
}

TEST(Allocator, LargeBlockHeaderAtEveryAlignmentOffset) {
    // The run-time heap may return blocks at any address: the header must find its base from all 16.
    const uint64_t size = 4100;
    std::vector<uint8_t> area(size + 25 + 32);
    uint8_t* start = area.data() + (16 - reinterpret_cast<uintptr_t>(area.data()) % 16) % 16;
    std::vector<ptrdiff_t> offsets;
    for (int shift = 0; shift < 16; ++shift) {
        SCOPED_TRACE(shift);
        uint8_t* base = start + shift;
        uint8_t* block = static_cast<uint8_t*>(CSmallBlockAllocator::formatLargeBlock(base, size));
        EXPECT_TRUE(aligned16(block));
        EXPECT_LE(block + size, base + size + 25);
        EXPECT_EQ(CSmallBlockAllocator::markerOf(block), 255);
        EXPECT_EQ(CSmallBlockAllocator::usableSize(block), size);
        EXPECT_EQ(CSmallBlockAllocator::largeBlockBase(block), base);
        offsets.push_back(block - base);
    }
    // Every distance from 10 to 25 occurs once.
    std::vector<int> seen(26, 0);
    for (ptrdiff_t d : offsets) {
        ASSERT_GE(d, 10);
        ASSERT_LE(d, 25);
        ++seen[d];
    }
    for (int d = 10; d <= 25; ++d)
        EXPECT_EQ(seen[d], 1) << d;
}

void firstRefillsCarveOneTwoFourBlocks(bool cached);

TEST(Allocator, FirstRefillsCarveOneTwoFourBlocks) {
    // The same sequence with a thread cache in front of the shared lists.
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with thread cache" : "without thread cache");
        firstRefillsCarveOneTwoFourBlocks(cached);
    }
}

void firstRefillsCarveOneTwoFourBlocks(bool cached) {
    CSmallBlockAllocator pool(cached);
    const int c = 3; // 64-byte blocks
    const int32_t stride = pool.stride(c);

    uint8_t* a = static_cast<uint8_t*>(pool.allocateBlock(64));
    EXPECT_EQ(pool.chunkCount(c), 1);
    EXPECT_EQ(a, CSmallBlockAllocator::firstBlockOf(const_cast<void*>(pool.newestChunk(c))));
    EXPECT_EQ(pool.refillCount(c), 2);

    // While a is in use the next request carves two blocks, returns the first, keeps the second.
    uint8_t* b = static_cast<uint8_t*>(pool.allocateBlock(50));
    EXPECT_EQ(pool.chunkCount(c), 2);
    EXPECT_EQ(b, CSmallBlockAllocator::firstBlockOf(const_cast<void*>(pool.newestChunk(c))));
    EXPECT_EQ(pool.refillCount(c), 4);
    uint8_t* second = static_cast<uint8_t*>(pool.allocateBlock(64));
    EXPECT_EQ(second, b + stride);
    EXPECT_EQ(pool.chunkCount(c), 2);

    // Then four: the first is returned, the other three are popped highest address first.
    uint8_t* d = static_cast<uint8_t*>(pool.allocateBlock(64));
    EXPECT_EQ(pool.chunkCount(c), 3);
    EXPECT_EQ(pool.refillCount(c), 8);
    for (int k = 3; k >= 1; --k)
        EXPECT_EQ(pool.allocateBlock(64), d + k * stride) << k;
    EXPECT_EQ(pool.chunkCount(c), 3);
    for (uint8_t* p : {a, b, second, d})
        EXPECT_EQ(p[-1], c);
}

TEST(Allocator, RefillSizesDoubleUpToTheMaximum) {
    struct Case {
        int sizeClass;
        std::vector<int> chunkBlocks;
    };
    const Case cases[] = {
        {0, {1, 2, 4, 8, 16, 32, 64, 128, 128, 128}},
        {125, {1, 2, 4, 8, 16, 32, 64, 128, 128}},
        {126, {1, 2, 4, 8, 16, 32, 64, 64, 64}},
        {254, {1, 2, 4, 8, 16, 32, 64, 64}},
    };
    for (const Case& c : cases)
        for (bool cached : {false, true}) {
            SCOPED_TRACE(c.sizeClass);
            SCOPED_TRACE(cached ? "with thread cache" : "without thread cache");
            CSmallBlockAllocator pool(cached);
            const uint64_t size = 16 * uint64_t(c.sizeClass + 1);
            const int32_t stride = pool.stride(c.sizeClass);
            // Nothing is released, so every chunk serves exactly the blocks it carved: its first block at
            // once, the others from the free list, highest address first.
            std::vector<int> carved;
            std::vector<ptrdiff_t> distances;
            uint8_t* first = nullptr;
            for (;;) {
                uint8_t* block = static_cast<uint8_t*>(pool.allocateBlock(size));
                ASSERT_TRUE(aligned16(block));
                ASSERT_EQ(block[-1], c.sizeClass);
                if (pool.chunkCount(c.sizeClass) != int(carved.size())) {
                    ASSERT_EQ(pool.chunkCount(c.sizeClass), int(carved.size()) + 1);
                    if (carved.size() == c.chunkBlocks.size()) break;
                    void* chunk = const_cast<void*>(pool.newestChunk(c.sizeClass));
                    ASSERT_EQ(block, CSmallBlockAllocator::firstBlockOf(chunk));
                    first = block;
                    carved.push_back(1);
                    continue;
                }
                ++carved.back();
                distances.push_back(block - first);
                if (carved.back() == c.chunkBlocks[carved.size() - 1]) {
                    // The other blocks came highest address first: (n-1), (n-2), ..., 1 strides.
                    const int n = carved.back();
                    for (int i = 0; i < n - 1; ++i)
                        EXPECT_EQ(distances[i], ptrdiff_t(n - 1 - i) * stride);
                    distances.clear();
                }
            }
            EXPECT_EQ(carved, c.chunkBlocks);
        }
}

TEST(Allocator, ReleasedBlocksAreReusedLastFirst) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "with thread cache" : "without thread cache");
        CSmallBlockAllocator pool(cached);
        void* a = pool.allocateBlock(100);
        void* b = pool.allocateBlock(100);
        void* c = pool.allocateBlock(100);
        pool.releaseBlock(a);
        EXPECT_EQ(pool.allocateBlock(112), a); // same class (6)
        pool.releaseBlock(b);
        pool.releaseBlock(a);
        pool.releaseBlock(c);
        EXPECT_EQ(pool.allocateBlock(97), c);
        EXPECT_EQ(pool.allocateBlock(100), a);
        EXPECT_EQ(pool.allocateBlock(110), b);
        pool.releaseBlock(nullptr);       // ignored
        EXPECT_EQ(pool.chunkCount(6), 2); // reuse carved nothing: chunks of 1 and 2 blocks
    }
}

TEST(Allocator, ReallocateAlwaysMoves) {
    struct Case {
        const char* name;
        uint64_t oldSize; // 0: start from null
        uint64_t newSize;
        int newMarker;
    };
    const Case cases[] = {
        {"null to 40", 0, 40, 2},
        {"pooled to 0", 64, 0, 0},
        {"large to 0", 5000, 0, 0},
        {"large 5000 to 10", 5000, 10, 0},
        {"pooled 32 to 20, same class", 32, 20, 1},
        {"pooled 32 to 32", 32, 32, 1},
        {"pooled 16 to 4081", 16, 4081, 255},
        {"pooled 4080 to 100", 4080, 100, 6},
        {"large 5000 to 6000", 5000, 6000, 255},
        {"large 6000 to 5000", 6000, 5000, 255},
    };
    for (const Case& c : cases)
        for (bool cached : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(cached ? "with thread cache" : "without thread cache");
            CSmallBlockAllocator pool(cached);
            void* old = nullptr;
            if (c.oldSize) {
                old = pool.allocateBlock(c.oldSize);
                fill(old, c.oldSize, 41);
            }
            void* moved = pool.reallocateBlock(old, c.newSize);
            ASSERT_NE(moved, nullptr);
            EXPECT_NE(moved, old);
            EXPECT_TRUE(aligned16(moved));
            EXPECT_EQ(CSmallBlockAllocator::markerOf(moved), c.newMarker);
            if (c.newMarker == 255) {
                EXPECT_EQ(storedSize(moved), c.newSize);
            }
            const uint64_t kept = c.oldSize < c.newSize ? c.oldSize : c.newSize;
            EXPECT_TRUE(holds(moved, kept, 41));
            // A pooled old block went back to its class: the next request of that class gets it again.
            if (old && c.oldSize <= 4080) {
                EXPECT_EQ(pool.allocateBlock(c.oldSize), old);
            }
            pool.releaseBlock(moved);
        }
}

TEST(Allocator, DestroyingAPoolFreesItsChunks) {
    // The leak checker of the sanitizer build sees a chunk (or a thread cache) that is not freed.
    for (int round = 0; round < 6; ++round) {
        CSmallBlockAllocator pool(round % 2 == 1);
        std::vector<void*> blocks;
        for (int i = 0; i < 2000; ++i)
            blocks.push_back(pool.allocateBlock(uint64_t(i % 300) * 13));
        for (size_t i = 0; i < blocks.size(); i += 2)
            pool.releaseBlock(blocks[i]);
        EXPECT_GT(pool.chunkCount(0), 0);
    }
}

TEST(Allocator, ThreadCacheCapacities) {
    struct Case {
        int sizeClass;
        int32_t capacity;
    };
    // Up to 8 KB of blocks, at least 2 and at most 32.
    const Case cases[] = {{0, 32}, {15, 32}, {16, 30}, {63, 8}, {126, 4}, {127, 4}, {128, 3}, {254, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(CSmallBlockAllocator::cacheCapacity(c.sizeClass), c.capacity) << c.sizeClass;

    CSmallBlockAllocator plain;
    EXPECT_FALSE(plain.cachesPerThread());
    plain.releaseBlock(plain.allocateBlock(16));
    EXPECT_EQ(plain.cachedBlocks(0), 0);
    CSmallBlockAllocator cached(true);
    EXPECT_TRUE(cached.cachesPerThread());
    EXPECT_EQ(cached.cachedBlocks(0), 0);
}

TEST(Allocator, ThreadCacheKeepsABoundedNumberOfBlocks) {
    struct Case {
        int sizeClass;
        int count; // blocks allocated, then released in allocation order
    };
    const Case cases[] = {{0, 100}, {2, 33}, {63, 20}, {254, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeClass);
        CSmallBlockAllocator pool(true);
        const uint64_t size = 16 * uint64_t(c.sizeClass + 1);
        const int32_t capacity = CSmallBlockAllocator::cacheCapacity(c.sizeClass);
        std::vector<void*> blocks;
        for (int i = 0; i < c.count; ++i)
            blocks.push_back(pool.allocateBlock(size));
        const int chunks = pool.chunkCount(c.sizeClass);
        // A full cache gives its older half to the shared list and keeps the newer half.
        int32_t expected = pool.cachedBlocks(c.sizeClass);
        int32_t ours = 0; // how many of the newest cached blocks are ours
        int spills = 0;
        for (void* block : blocks) {
            pool.releaseBlock(block);
            if (expected == capacity) {
                expected = capacity / 2;
                ours = std::min(ours, expected);
                ++spills;
            }
            ++expected;
            ++ours;
            ASSERT_EQ(pool.cachedBlocks(c.sizeClass), expected);
        }
        EXPECT_GT(spills, 0);
        // The cache hands back the last released blocks first.
        for (int32_t i = 0; i < ours; ++i)
            ASSERT_EQ(pool.allocateBlock(size), blocks[blocks.size() - 1 - size_t(i)]) << i;
        // Every other block is still there, once, before a new chunk is needed: the spilled ones come
        // back from the shared list.
        const int free = carvedBlocks(pool, c.sizeClass) - ours;
        std::set<void*> rest;
        for (int i = 0; i < free; ++i)
            ASSERT_TRUE(rest.insert(pool.allocateBlock(size)).second) << "block handed out twice";
        EXPECT_EQ(pool.chunkCount(c.sizeClass), chunks);
        for (size_t i = 0; i < blocks.size() - size_t(ours); ++i)
            EXPECT_EQ(rest.count(blocks[i]), 1u) << i;
    }
}

TEST(Allocator, ThreadCacheIsEmptiedWhenItsThreadEnds) {
    // A thread leaves blocks in its cache and ends; they all return to the shared lists, where this
    // thread finds every carved block once before a new chunk is needed.
    struct Case {
        int sizeClass;
        int count;
    };
    const Case cases[] = {{1, 20}, {6, 300}, {200, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeClass);
        CSmallBlockAllocator pool(true);
        const uint64_t size = 16 * uint64_t(c.sizeClass + 1);
        int32_t cachedAtEnd = 0;
        std::thread user([&] {
            std::vector<void*> blocks;
            for (int i = 0; i < c.count; ++i)
                blocks.push_back(pool.allocateBlock(size));
            for (void* block : blocks)
                pool.releaseBlock(block);
            cachedAtEnd = pool.cachedBlocks(c.sizeClass);
        });
        user.join();
        EXPECT_GT(cachedAtEnd, 0);
        EXPECT_EQ(pool.cachedBlocks(c.sizeClass), 0); // this thread has no cache yet

        const int carved = carvedBlocks(pool, c.sizeClass);
        const int chunks = pool.chunkCount(c.sizeClass);
        std::set<void*> seen;
        for (;;) {
            void* block = pool.allocateBlock(size);
            if (pool.chunkCount(c.sizeClass) != chunks) break;
            ASSERT_TRUE(seen.insert(block).second) << "block handed out twice";
        }
        EXPECT_EQ(int(seen.size()), carved);
    }
}

TEST(Allocator, ProcessWidePool) {
    void* zero = CSmallBlockAllocator::allocate(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(aligned16(zero));
    CSmallBlockAllocator::release(zero);
    CSmallBlockAllocator::release(nullptr);

    char* text = static_cast<char*>(CSmallBlockAllocator::reallocate(nullptr, 10));
    std::memcpy(text, "abcdefghi", 10);
    text = static_cast<char*>(CSmallBlockAllocator::reallocate(text, 9000));
    EXPECT_TRUE(aligned16(text));
    EXPECT_STREQ(text, "abcdefghi");
    text = static_cast<char*>(CSmallBlockAllocator::reallocate(text, 4));
    EXPECT_EQ(std::memcmp(text, "abcd", 4), 0);
    CSmallBlockAllocator::release(text);
#ifndef QOR_POOL_PASSTHROUGH
    void* block = CSmallBlockAllocator::allocate(17);
    EXPECT_EQ(CSmallBlockAllocator::markerOf(block), 1);
    CSmallBlockAllocator::release(block);
    EXPECT_EQ(CSmallBlockAllocator::allocate(30), block);
    CSmallBlockAllocator::release(block);
#endif
}

namespace {

// A static object that uses the process-wide pool from its constructor to its destructor, as static
// strings and tables do: the pool is set up before it and torn down only after it (a pool destroyed
// first would crash this program at exit).
struct StaticUser {
    void* block;
    StaticUser() : block(CSmallBlockAllocator::allocate(200)) { std::memset(block, 5, 200); }
    ~StaticUser() {
        CSmallBlockAllocator::release(block);
        CSmallBlockAllocator::release(
            CSmallBlockAllocator::reallocate(CSmallBlockAllocator::allocate(30), 90));
    }
} g_staticUser;

} // namespace

TEST(Allocator, StaticObjectsUseThePoolUntilExit) {
    const uint8_t* bytes = static_cast<const uint8_t*>(g_staticUser.block);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(bytes[i], 5);
#ifndef QOR_POOL_PASSTHROUGH
    EXPECT_EQ(CSmallBlockAllocator::markerOf(bytes), 12);
#endif
}

namespace {

struct Pooled : qor::CCheckedObject {
    char bytes[40];
    int value = 7;
};

struct alignas(64) OverAligned : qor::CCheckedObject {
    char bytes[64];
};

} // namespace

TEST(Allocator, CheckedObjectsComeFromThePool) {
    Pooled* object = new Pooled;
    EXPECT_EQ(object->value, 7);
    EXPECT_TRUE(aligned16(object));
#ifndef QOR_POOL_PASSTHROUGH
    EXPECT_EQ(CSmallBlockAllocator::markerOf(object), CSmallBlockAllocator::sizeClassOf(sizeof(Pooled)));
#endif
    delete object;

    Pooled* many = new Pooled[3];
    many[2].value = 9;
    delete[] many;

    // Pool blocks are only 16-byte aligned; an over-aligned type still gets its alignment.
    OverAligned* wide = new OverAligned;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    delete wide;

    alignas(Pooled) unsigned char place[sizeof(Pooled)];
    Pooled* placed = new (place) Pooled;
    EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(place));
    placed->~Pooled();
}

TEST(AllocatorDeathTest, OutOfMemoryIsReportedAndAborts) {
    CSmallBlockAllocator pool;
    // Too large to carry the header: never wraps around into a small block.
    EXPECT_DEATH(pool.allocateBlock(UINT64_MAX - 10), "out of memory");
#ifndef QOR_SANITIZER_BUILD
    // (Sanitizers report refused requests to the run-time heap themselves.)
    EXPECT_DEATH(CSmallBlockAllocator::allocate(UINT64_MAX), "out of memory");
    // The run-time heap refuses.
    EXPECT_DEATH(pool.allocateBlock(uint64_t(1) << 62), "out of memory");
#endif
}

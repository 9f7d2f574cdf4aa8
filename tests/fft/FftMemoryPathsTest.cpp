// Clears, copies and scaling of every level: exact results at every alignment and around each size where
// a member changes its path, with the cache sizes injected so that the streaming thresholds are reached;
// the streaming counter shows which side of a threshold a call took.
#include "FftReference.h"
#include "FftTestSupport.h"

#include <cmath>
#include <type_traits>

using namespace ffttest;

namespace {

// These checks fail at compile time if any entry point stops taking a 64-bit count, so the counts
// above 2^31 used by the slow program reach the library without narrowing.
static_assert(std::is_same_v<decltype(&prim_zero_doubles), int (*)(double*, int64_t)>, "64-bit counts");
static_assert(std::is_same_v<decltype(&prim_copy_bytes), int (*)(const void*, void*, int64_t)>, "64-bit counts");
static_assert(std::is_same_v<decltype(&prim_scale), int (*)(double, double*, int64_t)>, "64-bit counts");

#ifndef FFT_MEMORY_HUGE
// Describes the cache to the library for one scope as {leaf2, cores, largest}. The destructor
// passes nullptr to the same call, so the injection ends even when an ASSERT leaves the test
// early.
struct CacheGuard {
    explicit CacheGuard(int64_t leaf2, int32_t cores, int64_t largest) {
        const prim_memory_cache c{leaf2, cores, largest};
        prim_memory_cache_inject(&c);
    }
    ~CacheGuard() { prim_memory_cache_inject(nullptr); }
};

// Bytes with a guard area on both sides; the block starts `offset` bytes past a 4096-byte boundary.
struct Bytes {
    // The store is filled with the fill byte throughout, so every byte the call under test does
    // not touch keeps that value.
    std::vector<uint8_t> store;
    uint8_t* p;
    int64_t len;
    static constexpr int64_t kGuard = 64;
    Bytes(int64_t n, int64_t offset, uint8_t fill) : store(size_t(n + offset + 4096 + 2 * kGuard), fill), len(n) {
        // Rounding data + kGuard up to 4096 leaves at least kGuard bytes in front of p. The extra
        // 4096 + 2 * kGuard in the size leave kGuard bytes after the block. For example, data at
        // 0x1010 gives 0x1050 + 4095, masked to 0x2000, so 0x1010 to 0x1FFF stays as guard.
        const uintptr_t base = (reinterpret_cast<uintptr_t>(store.data()) + kGuard + 4095) & ~uintptr_t(4095);
        p = reinterpret_cast<uint8_t*>(base + uintptr_t(offset));
    }
    bool guardsHold(uint8_t fill) const {
        // This checks the 64 bytes before p and the 64 bytes p[len] .. p[len + 63] after the
        // block.
        for (int64_t i = 1; i <= kGuard; ++i)
            if (p[-i] != fill || p[len - 1 + i] != fill)
                return false;
        return true;
    }
};

// Fills the block with the top byte of a 32-bit linear congruential sequence, because its low bits
// repeat with short periods. Different seeds give different blocks, so a copy that reads the wrong
// source offset shows up in the compare.
void pattern(uint8_t* p, int64_t n, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (int64_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        p[i] = uint8_t(x >> 24);
    }
}

// Runs one clear and reports whether it streamed.
bool zeroOnce(int level, int64_t len, int64_t offset) {
    // The block holds 0xC3 before the call, so a byte that was not cleared can never read as zero.
    Bytes b(len, offset, 0xC3);
    const int64_t before = prim_memory_streamed();
    prim_memory_ops(level).zero(b.p, len);
    // The streaming counter is global, so only a change across this one call says which path the
    // call took.
    const bool streamed = prim_memory_streamed() != before;
    for (int64_t i = 0; i < len; ++i)
        if (b.p[i] != 0) {
            // This stops at the first bad byte so that a broken clear reports one failure, not
            // thousands. It still returns the path taken.
            ADD_FAILURE() << "byte " << i << " of " << len << " not cleared";
            return streamed;
        }
    EXPECT_TRUE(b.guardsHold(0xC3)) << "clear of " << len << " at offset " << offset;
    return streamed;
}

bool copyOnce(int level, int64_t len, int64_t srcOffset, int64_t dstOffset) {
    // Source and destination live in separate stores and never overlap. Their different fill bytes
    // show which guard was overwritten.
    Bytes s(len, srcOffset, 0x11), d(len, dstOffset, 0x77);
    // The seed depends on length and source offset, so neighbouring cases copy different bytes.
    pattern(s.p, len, uint32_t(len + srcOffset));
    const int64_t before = prim_memory_streamed();
    prim_memory_ops(level).copy(s.p, d.p, len);
    const bool streamed = prim_memory_streamed() != before;
    EXPECT_EQ(std::memcmp(s.p, d.p, size_t(len)), 0) << "copy of " << len << " from +" << srcOffset << " to +"
                                                      << dstOffset;
    EXPECT_TRUE(d.guardsHold(0x77)) << "copy of " << len << " from +" << srcOffset << " to +" << dstOffset;
    return streamed;
}

// Every length here stays below 512 KiB, the smallest clear threshold tested further down. The
// native cache is used, so no case may stream whatever the machine reports.
TEST(FftMemoryPaths, SmallAndMediumClearsAtEveryAlignment) {
    for (int level : runnableLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        // Offsets 0 to 31 cover every position relative to 16- and 32-byte boundaries, because the
        // base is page aligned.
        for (int64_t offset = 0; offset < 32; ++offset)
            for (int64_t len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256,
                                257, 300, 1000, 4096, 32767, 32768, 32800, 32831, 40000, 100003})
                EXPECT_FALSE(zeroOnce(level, len, offset));
    }
}

// The longest copy here (70001) stays below 128 KiB, the lowest copy threshold tested further
// down.
TEST(FftMemoryPaths, SmallAndMediumCopiesAtEveryAlignment) {
    for (int level : runnableLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        for (int64_t so : {0, 1, 4, 8, 12, 13, 16, 24})
            for (int64_t dOff : {0, 3, 8, 16, 24})
                for (int64_t len : {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 79, 80, 95, 127, 128,
                                    129, 255, 256, 257, 1000, 4099, 16383, 16384, 16447, 16448, 70001})
                    EXPECT_FALSE(copyOnce(level, len, so, dOff));
    }
}

// The pairs put the source after, before or at the same page offset as the destination, including
// offsets near the end of a page (3952, 4000).
TEST(FftMemoryPaths, CopyDirectionByPageOffsets) {
    // Levels 2 to 4 copy aligned blocks forward or backward by where source and destination lie in their
    // pages; both directions give the same bytes.
    for (int level : runnableLevels())
        for (const auto& [so, dOff] : std::vector<std::pair<int64_t, int64_t>>{
                 {64, 0}, {160, 0}, {176, 0}, {0, 64}, {0, 4000}, {3952, 0}, {4000, 0}, {0, 0}, {2048, 1024}})
            for (int64_t len : {64, 1024, 5000, 70000}) {
                SCOPED_TRACE(testing::Message() << "level " << level);
                EXPECT_FALSE(copyOnce(level, len, so, dOff));
            }
}

TEST(FftMemoryPaths, ClearsStreamOnlyPastTheirThresholds) {
    for (int level : runnableLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        // Level 5 decides from the largest cache rather than leaf-2. Its threshold is the larger
        // of 2 MiB and that size, and the length must be strictly above it.
        if (level == 5) {
            // Above 2 MiB, and only when the block is larger than the cache.
            {
                // With largest at 1 MiB the 2 MiB floor decides. Exactly 2097152 stays ordinary,
                // and 8 bytes more streams even at offset 5.
                CacheGuard cache(-1, 0, 1 << 20);
                EXPECT_FALSE(zeroOnce(level, 2097152, 0));
                EXPECT_TRUE(zeroOnce(level, 2097152 + 8, 0));
                EXPECT_TRUE(zeroOnce(level, 2097152 + 8, 5));
            }
            {
                // With largest at 3 MiB the cache size decides: 3 MiB at offset 8 does not stream,
                // and 8 or 77 bytes more does.
                CacheGuard cache(-1, 0, 3 << 20);
                EXPECT_FALSE(zeroOnce(level, 3 << 20, 8));
                EXPECT_TRUE(zeroOnce(level, (3 << 20) + 8, 8));
                EXPECT_TRUE(zeroOnce(level, (3 << 20) + 77, 13));
            }
            {
                // A leaf-2 size alone does not make level 5 stream.
                CacheGuard cache(1 << 20, 0, 0); // no cache record: never streams
                EXPECT_FALSE(zeroOnce(level, 4 << 20, 0));
            }
            continue;
        }
        {
            // Above 512 KiB (counted from the destination's 16-byte boundary) with a smaller cache.
            CacheGuard cache(300000, 0, 0);
            // Offset 3 lies 13 bytes before a 16-byte boundary, so 524289 counts as 524276 and
            // stays ordinary. 524305 counts as 524292, which is past 524288.
            EXPECT_FALSE(zeroOnce(level, 524288, 0));
            EXPECT_TRUE(zeroOnce(level, 524289, 0));
            EXPECT_FALSE(zeroOnce(level, 524289, 3));
            EXPECT_TRUE(zeroOnce(level, 524288 + 17, 3));
        }
        {
            // The block must be at least the cache size.
            CacheGuard cache(600000, 0, 0);
            // Here 512 KiB is passed, so the cache size decides with "at least". 599999 stays
            // ordinary and 600000 streams. At offset 8, 600000 counts as 599992 and does not
            // stream, while 600008 counts as exactly 600000 and does.
            EXPECT_FALSE(zeroOnce(level, 599999, 0));
            EXPECT_TRUE(zeroOnce(level, 600000, 0));
            EXPECT_TRUE(zeroOnce(level, 600013, 0));
            EXPECT_FALSE(zeroOnce(level, 600000, 8));
            EXPECT_TRUE(zeroOnce(level, 600008, 8));
        }
        {
            // With leaf-2 at -1, levels 0 to 4 never stream, even though the largest cache is 1
            // MiB.
            CacheGuard cache(-1, 0, 1 << 20); // no leaf-2 cache: never streams
            EXPECT_FALSE(zeroOnce(level, 3 << 20, 0));
        }
    }
}

TEST(FftMemoryPaths, CopiesStreamOnlyPastTheirThresholds) {
    for (int level : runnableLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        // As with clears, level 5 compares against the larger of its floor (1 MiB for copies) and
        // the largest cache. The length must be strictly above it, and these offset pairs stream
        // as well.
        if (level == 5) {
            {
                CacheGuard cache(-1, 0, 512 * 1024);
                EXPECT_FALSE(copyOnce(level, 1048576, 0, 0));
                EXPECT_TRUE(copyOnce(level, 1048576 + 8, 0, 0));
                EXPECT_TRUE(copyOnce(level, 1048576 + 8, 3, 40));
            }
            {
                CacheGuard cache(-1, 0, 1500000);
                EXPECT_FALSE(copyOnce(level, 1500000, 8, 0));
                EXPECT_TRUE(copyOnce(level, 1500001, 8, 0));
                EXPECT_TRUE(copyOnce(level, 1500001, 1, 17));
            }
            continue;
        }
        if (level <= 1) {
            // From 512 KiB with half of one core's share: S / (cores + 1) / 2.
            {
                // 2000000 / (1 + 1) / 2 = 500000, so the 512 KiB floor decides and the test needs
                // "at least": 524288 streams, 16 bytes less does not.
                CacheGuard cache(2000000, 1, 0); // 500000
                EXPECT_FALSE(copyOnce(level, 524288 - 16, 0, 0));
                EXPECT_TRUE(copyOnce(level, 524288, 0, 0));
                EXPECT_TRUE(copyOnce(level, 524288 + 80, 5, 9));
            }
            {
                CacheGuard cache(4000000, 1, 0); // 1000000
                EXPECT_FALSE(copyOnce(level, 1000000 - 1, 0, 0));
                EXPECT_TRUE(copyOnce(level, 1000000, 0, 0));
                // Destination offset 3 drops 13 bytes: 1000003 counts as 999990 and stays
                // ordinary, while 1000013 counts as 1000000 and streams.
                EXPECT_FALSE(copyOnce(level, 1000000 + 3, 4, 3));
                EXPECT_TRUE(copyOnce(level, 1000000 + 13, 4, 3));
            }
            {
                CacheGuard cache(4000000, 3, 0); // 500000
                // Three cores give 4000000 / 4 / 2 = 500000, so 600000 streams. With no cores the
                // share is 2000000 and the same copy does not.
                EXPECT_TRUE(copyOnce(level, 600000, 12, 0));
            }
            {
                CacheGuard cache(4000000, 0, 0); // 2000000
                EXPECT_FALSE(copyOnce(level, 600000, 12, 0));
            }
        } else if (level == 3) {
            // Level 3: past 128 KiB and past half the leaf-2 cache (counted from the destination's 16-byte
            // boundary).
            {
                CacheGuard cache(1000000, 7, 0); // 500000
                // Half of leaf-2 is 500000, and the length must be strictly above it. At
                // destination offset 3, 500001 counts as 499988 and 500014 counts as 500001.
                EXPECT_FALSE(copyOnce(level, 500000, 0, 0));
                EXPECT_TRUE(copyOnce(level, 500001, 0, 0));
                EXPECT_FALSE(copyOnce(level, 500001, 0, 3));
                EXPECT_TRUE(copyOnce(level, 500014, 5, 3));
            }
            {
                CacheGuard cache(100000, 0, 0); // 50000, so 128 KiB decides
                // With half the cache at 50000, the 128 KiB floor decides, again strictly: 131072
                // does not stream and 131073 does.
                EXPECT_FALSE(copyOnce(level, 131072, 8, 0));
                EXPECT_TRUE(copyOnce(level, 131073, 8, 0));
            }
        } else {
            // Levels 2 and 4: from 1 MiB with half the cache.
            {
                CacheGuard cache(1000000, 7, 0); // 500000; cores do not count here
                // These levels use "at least" against max(1 MiB, half of leaf-2). Offset 11 drops
                // 5 bytes, and 1048670 is still past 1 MiB.
                EXPECT_FALSE(copyOnce(level, 1048576 - 1, 0, 0));
                EXPECT_TRUE(copyOnce(level, 1048576, 0, 0));
                EXPECT_TRUE(copyOnce(level, 1048576 + 99, 4, 11));
            }
            {
                CacheGuard cache(4000000, 0, 0); // 2000000
                EXPECT_FALSE(copyOnce(level, 2000000 - 1, 8, 0));
                // 2000035 at destination offset 7 drops 9 bytes, counts as 2000026 and streams.
                EXPECT_TRUE(copyOnce(level, 2000000, 8, 0));
                EXPECT_TRUE(copyOnce(level, 2000000 + 35, 12, 7));
            }
        }
        {
            // Without a leaf-2 cache, copies at levels 0 to 4 stay ordinary even at 3 MiB.
            CacheGuard cache(-1, 0, 1 << 20);
            EXPECT_FALSE(copyOnce(level, 3 << 20, 0, 0));
        }
    }
}

TEST(FftMemoryPaths, NativeCacheValues) {
    // This processor's values: a leaf-2 size is one of the listed sizes from 512 KiB on.
    const prim_memory_cache c = prim_memory_cache_now();
    // -1 stands for no leaf-2 cache, the same value the injected cases use.
    EXPECT_TRUE(c.leaf2 == -1 || c.leaf2 >= 512 * 1024);
    EXPECT_GE(c.cores, 0);
    EXPECT_LE(c.cores, 63);
    int64_t largest = 0;
    // The largest-cache field must match prim_max_cache_size when that call succeeds, and must be
    // 0 when it fails.
    if (prim_max_cache_size(&largest) == PRIM_OK)
        EXPECT_EQ(c.largest, largest);
    else
        EXPECT_EQ(c.largest, 0);
}

// Scaling: every level multiplies each double exactly once, whatever the alignment and the path.
TEST(FftMemoryPaths, ScaleIsBitExactOnEveryPath) {
    // This factor's products need rounding, so scaling twice or in another order would change some
    // bits. That is why the check below compares raw bytes.
    const double factor = -0.3183098861837907;
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        // The lengths sit around multiples of 4, 8 and 16, so every tail length after the wide
        // steps is reached.
        for (int64_t n : {1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 18, 19, 20, 21, 31, 32, 33, 47, 48, 49, 1000, 4099}) {
            for (int64_t offset : {0, 1, 8, 16, 24}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " offset " << offset);
                Bytes b(8 * n, offset, 0x5D);
                const auto values = fftref::randomReals(size_t(n), uint32_t(n));
                // memcpy reads and writes through bytes because at offset 1 the doubles are not
                // aligned for direct access by the test.
                std::memcpy(b.p, values.data(), size_t(8 * n));
                ASSERT_EQ(prim_scale(factor, reinterpret_cast<double*>(b.p), n), PRIM_OK);
                for (int64_t i = 0; i < n; ++i) {
                    double got;
                    std::memcpy(&got, b.p + 8 * i, 8);
                    const double want = values[size_t(i)] * factor;
                    ASSERT_EQ(std::memcmp(&got, &want, 8), 0) << "element " << i;
                }
                EXPECT_TRUE(b.guardsHold(0x5D));
            }
        }
    }
}

TEST(FftMemoryPaths, ScaleAroundThePrefetchThreshold) {
    // The kernel of levels 0 to 4 prefetches above 131072 steps of four doubles.
    const double factor = 1.0 / 3.0;
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        // These lengths are 524288 doubles (131072 steps of four) and the same plus tails of 4 and
        // 7. The first and the others then lie on opposite sides of the prefetch threshold.
        for (int64_t n : {int64_t(4 * 131072), int64_t(4 * 131072 + 4), int64_t(4 * 131072 + 7)}) {
            for (int offset : {0, 8}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " offset " << offset);
                Buffer b(size_t(n), offset);
                const auto values = fftref::randomReals(size_t(n), 3);
                std::copy(values.begin(), values.end(), b.p);
                ASSERT_EQ(prim_scale(factor, b.p, n), PRIM_OK);
                int64_t wrong = 0;
                // The test counts mismatches instead of expecting each element, so a wrong path
                // gives one failure, not half a million.
                for (int64_t i = 0; i < n; ++i)
                    wrong += b.p[i] != values[size_t(i)] * factor;
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

TEST(FftMemoryPaths, StatusEntriesAtEveryLevel) {
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        SCOPED_TRACE(testing::Message() << "level " << level);
        Buffer b(64, 8);
        for (int i = 0; i < 64; ++i)
            b.p[i] = i + 1.0;
        // The failed calls must leave memory untouched: b.p[0] still holds 1.0 afterwards.
        EXPECT_EQ(prim_zero_doubles(nullptr, 5), PRIM_ERR_NULL);
        EXPECT_EQ(prim_zero_doubles(b.p, 0), PRIM_ERR_SIZE);
        EXPECT_EQ(prim_zero_doubles(b.p, -3), PRIM_ERR_SIZE);
        EXPECT_EQ(b.p[0], 1.0);
        // The null destination is reported even with a zero count, so null is checked before the
        // size.
        EXPECT_EQ(prim_copy_bytes(b.p, nullptr, 0), PRIM_ERR_NULL);
        EXPECT_EQ(prim_copy_bytes(b.p, b.p + 32, 0), PRIM_ERR_SIZE);
        // 256 bytes copy b.p[0..31] onto b.p[32..63], so b.p[63] takes the 32.0 from b.p[31].
        EXPECT_EQ(prim_copy_bytes(b.p, b.p + 32, 8 * 32), PRIM_OK);
        EXPECT_EQ(b.p[63], 32.0);
        // Factor 1 leaves NaN and infinities as they are; -0.0 clears to +0.0.
        b.p[1] = std::nan("");
        b.p[2] = -HUGE_VAL;
        EXPECT_EQ(prim_scale(1.0, b.p, 64), PRIM_OK);
        EXPECT_TRUE(std::isnan(b.p[1]));
        EXPECT_EQ(b.p[2], -HUGE_VAL);
        // This clears b.p[1] to b.p[62], the NaN and the infinity included, and leaves both ends
        // as they were.
        EXPECT_EQ(prim_zero_doubles(b.p + 1, 62), PRIM_OK);
        EXPECT_EQ(b.p[0], 1.0);
        EXPECT_EQ(b.p[63], 32.0);
        EXPECT_EQ(b.p[1], 0.0);
        EXPECT_EQ(b.p[62], 0.0);
        // Multiplying 1.0 by -0.0 would give -0.0. Expecting +0.0 everywhere means a zero factor
        // clears the block rather than multiplying it.
        EXPECT_EQ(prim_scale(-0.0, b.p, 64), PRIM_OK);
        for (int i = 0; i < 64; ++i)
            ASSERT_FALSE(std::signbit(b.p[i]) || b.p[i] != 0.0);
    }
}

#else
// The program labelled slow holds only this case. Blocks beyond 2 GiB (counts that need 64 bits) at every level, on the ordinary and the streaming paths.
TEST(FftMemoryPaths, BlocksBeyondTwoGibibytes) {
    // 2^28 + 8 doubles is 2^31 + 64 bytes, so the byte count passes 2^31.
    const int64_t doubles = (int64_t(1) << 28) + 8; // 2 GiB + 64 bytes
    const int64_t bytes = 8 * doubles;
    // Each vector has two spare elements, so a copy shifted by one and its guards at both ends
    // fit.
    std::vector<double> src(size_t(doubles) + 2), dst(size_t(doubles) + 2);
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (bool stream : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (stream ? " streaming" : ""));
            // Streaming gets 1 MiB for both leaf-2 and largest. The other case gets -1 and 0,
            // which the small-block tests show never stream.
            const prim_memory_cache cache{stream ? int64_t(1) << 20 : -1, 0, stream ? int64_t(1) << 20 : 0};
            prim_memory_cache_inject(&cache);
            std::fill(dst.begin(), dst.end(), -1.0);
            for (int64_t i = 0; i < doubles; i += 4099)
                src[size_t(i)] = double(i);
            src[size_t(doubles - 1)] = 7.0;
            const int64_t before = prim_memory_streamed();
            // Writing one double past the start leaves dst[0] and the element after the copy as
            // -1.0 guards.
            ASSERT_EQ(prim_copy_bytes(src.data(), dst.data() + 1, bytes), PRIM_OK);
            EXPECT_EQ(std::memcmp(src.data(), dst.data() + 1, size_t(bytes)), 0);
            EXPECT_EQ(dst[0], -1.0);
            EXPECT_EQ(dst[size_t(doubles) + 1], -1.0);
            ASSERT_EQ(prim_zero_doubles(dst.data(), doubles), PRIM_OK);
            EXPECT_EQ(dst[size_t(doubles - 1)], 0.0);
            // The clear covers dst[0 .. doubles-1], so the copied last source value, 7.0, survives
            // at dst[doubles].
            EXPECT_EQ(dst[size_t(doubles)], 7.0);
            EXPECT_EQ(prim_scale(2.0, src.data(), doubles), PRIM_OK);
            EXPECT_EQ(src[size_t(doubles - 1)], 14.0);
            // Two streamed calls are expected when streaming, one from the copy and one from the
            // clear. The scale does not add to this counter.
            EXPECT_EQ(prim_memory_streamed() - before, stream ? 2 : 0);
            // The injection is ended before the full scan.
            prim_memory_cache_inject(nullptr);
            int64_t nonzero = 0;
            for (int64_t i = 0; i < doubles; ++i)
                nonzero += dst[size_t(i)] != 0.0;
            EXPECT_EQ(nonzero, 0);
        }
    }
}
#endif

} // namespace

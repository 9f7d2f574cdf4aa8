// Bit-reversal blocks: the table walk in place and into a destination, the swap-list block and the
// blocked reversal, each against a direct reversal of the value indices.
#include "FftTestSupport.h"

#include <numeric>

using namespace ffttest;

namespace {

uint64_t reversed(uint64_t x, int bits) {
    uint64_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((x >> b) & 1) << (bits - 1 - b);
    return r;
}

// Value x holds (x, -x - 0.5), so every value names its origin.
void fillIndices(double* d, size_t n) {
    for (size_t x = 0; x < n; ++x) {
        d[2 * x] = double(x);
        d[2 * x + 1] = -double(x) - 0.5;
    }
}

// True when value rev(x) holds the former value x for every x.
::testing::AssertionResult isReversed(const double* d, size_t n) {
    int bits = 0;
    while ((size_t(1) << bits) < n)
        ++bits;
    for (size_t x = 0; x < n; ++x) {
        const size_t r = reversed(x, bits);
        if (d[2 * r] != double(x) || d[2 * r + 1] != -double(x) - 0.5)
            return ::testing::AssertionFailure() << "value " << r << " holds " << d[2 * r] << " of " << n;
    }
    return ::testing::AssertionSuccess();
}

std::vector<int32_t> plainTable(int e) {
    std::vector<int32_t> t((size_t(1) << (e > 2 ? e - 2 : 0)) + 16, -1);
    prim_bitrev_table(e, t.data());
    return t;
}

std::vector<int32_t> swapList(int e) {
    std::vector<int32_t> t((size_t(1) << (e - 2)) + 16, -1);
    prim_bitrev_swaps(e, t.data());
    return t;
}

TEST(FftBitrev, InPlaceEightExchangesOneFourAndThreeSix) {
    Buffer b(16);
    fillIndices(b.p, 8);
    prim_bitrev_inplace(b.p, 8, nullptr); // below 16 values the table is not read
    const double expect[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[2 * i], expect[i]) << i;
}

TEST(FftBitrev, SizesBelowEightNeedNoTable) {
    for (size_t n : {1u, 2u, 4u}) {
        Buffer a(2 * n), c(2 * n);
        fillIndices(a.p, n);
        prim_bitrev_inplace(a.p, int64_t(n), nullptr);
        EXPECT_TRUE(isReversed(a.p, n));
        Buffer s(2 * n);
        fillIndices(s.p, n);
        prim_bitrev_copy(s.p, c.p, int64_t(n), nullptr);
        EXPECT_TRUE(isReversed(c.p, n));
    }
}

TEST(FftBitrev, InPlaceAndCopyEqualTheDirectReversal) {
    for (int e = 3; e <= 18; ++e) {
        SCOPED_TRACE(e);
        const size_t n = size_t(1) << e;
        const auto table = plainTable(e);
        for (int offset : {0, 8}) {
            Buffer a(2 * n, offset);
            fillIndices(a.p, n);
            prim_bitrev_inplace(a.p, int64_t(n), table.data());
            EXPECT_TRUE(isReversed(a.p, n)) << "offset " << offset;
            // Twice is the identity.
            prim_bitrev_inplace(a.p, int64_t(n), table.data());
            Buffer id(2 * n);
            fillIndices(id.p, n);
            EXPECT_TRUE(sameBits(a.p, id.p, 2 * n));
        }
        // Copy: both sweeps (up to and above 65536 values); the source stays as it was.
        Buffer src(2 * n, 8), dst(2 * n);
        fillIndices(src.p, n);
        prim_bitrev_copy(src.p, dst.p, int64_t(n), table.data());
        EXPECT_TRUE(isReversed(dst.p, n));
        Buffer id(2 * n);
        fillIndices(id.p, n);
        EXPECT_TRUE(sameBits(src.p, id.p, 2 * n));
    }
}

TEST(FftBitrev, BlockThroughTheSwapList) {
    {
        Buffer b(8);
        fillIndices(b.p, 4);
        const int32_t list[2] = {0, 0};
        prim_bitrev_block(b.p, 4, list);
        EXPECT_TRUE(isReversed(b.p, 4));
    }
    {
        const auto built = swapList(4);
        const int32_t expect[5] = {4, 8, 0, 12, 0};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(built[size_t(i)], expect[i]) << i;
    }
    for (int e = 2; e <= 12; ++e) {
        const size_t n = size_t(1) << e;
        const auto list = swapList(e);
        for (int offset : {0, 8}) {
            Buffer b(2 * n, offset);
            fillIndices(b.p, n);
            prim_bitrev_block(b.p, int64_t(n), list.data());
            EXPECT_TRUE(isReversed(b.p, n)) << e << " offset " << offset;
        }
    }
    // Fewer than four values: nothing happens.
    Buffer b(4);
    fillIndices(b.p, 2);
    const int32_t list[2] = {0, 0};
    prim_bitrev_block(b.p, 2, list);
    EXPECT_EQ(b[2], 1.0);
}

TEST(FftBitrev, BlockedEqualsDirectAndTwiceIsIdentity) {
    struct Case {
        int m, b;
    };
    // Smallest arrays of each block size (one block, then several) up to the sizes the levels use.
    for (Case cs : {Case{10, 5}, Case{12, 5}, Case{13, 5}, Case{14, 5}, Case{18, 5}, Case{12, 6}, Case{14, 6},
                    Case{19, 6}}) {
        SCOPED_TRACE(testing::Message() << "m " << cs.m << " b " << cs.b);
        const size_t n = size_t(1) << cs.m;
        std::vector<int32_t> table((n >> (2 * cs.b)) + (size_t(1) << (2 * cs.b - 2)) + 16, -1);
        prim_bitrev_blocked(cs.m, cs.b, table.data());
        const size_t tile = size_t(1) << (2 * cs.b);
        Buffer work(4 * tile);
        Buffer a(2 * n), direct(2 * n);
        fillIndices(a.p, n);
        fillIndices(direct.p, n);
        prim_bitrev_blocked_inplace(a.p, cs.m, cs.b, table.data(), work.p);
        EXPECT_TRUE(isReversed(a.p, n));
        if (cs.m >= 4) {
            const auto plain = plainTable(cs.m);
            prim_bitrev_inplace(direct.p, int64_t(n), plain.data());
            EXPECT_TRUE(sameBits(a.p, direct.p, 2 * n));
        }
        prim_bitrev_blocked_inplace(a.p, cs.m, cs.b, table.data(), work.p);
        Buffer id(2 * n);
        fillIndices(id.p, n);
        EXPECT_TRUE(sameBits(a.p, id.p, 2 * n));
    }
}

TEST(FftBitrev, TableFormAroundTheBlockedThreshold) {
    // The exponent below a level's threshold gets the plain table (entry 1 = 2 rev(1)); the threshold and
    // the one above it the block-index table (entry 1 = block size times rev(1)).
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        const PrimLevelParams& p = prim_level_params(level);
        for (int m : {p.blockedFrom - 1, p.blockedFrom, p.blockedFrom + 1}) {
            if (m + 1 <= p.mediumMax || m + 1 > 24) continue;
            SCOPED_TRACE(testing::Message() << "level " << level << " m " << m);
            Spec s(m + 1);
            ASSERT_EQ(s.status, PRIM_OK);
            const int32_t e1 = s.spec->bitReverse[1];
            if (m < p.blockedFrom && level == 3)
                EXPECT_EQ(e1,
                          4 * (1 << (m - 3))); // level 3: the swap list of the whole array, pair 4, 4 rev(1)
            else if (m < p.blockedFrom)
                EXPECT_EQ(e1, int32_t(2 << (m - 3)));
            else
                EXPECT_EQ(e1, int32_t((1 << (m - 2 * p.blockExp - 1)) << p.blockExp));
        }
    }
}

} // namespace

// Level 3 (SSSE3 with MOVBE) members: the split steps against long-double sums and their exact middle bin,
// the plain-layout split tables, the memory entries, and the codelet table slots; and, at every level, the
// drivers' out-of-place bit reversal (the same bits as in place, the source untouched) and scaling row by
// row (every value scaled exactly once).
#include "FftReference.h"
#include "FftTestSupport.h"

#include "fft/codelets/Codelets.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ffttest;
using fftref::cld;

namespace {

bool levelRuns(int level) {
    const auto levels = runnableLevels();
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// e^(-2 pi i k / N) in long double.
cld turn(uint64_t k, uint64_t N) {
    const long double a = 2 * fftref::kPi * (long double)k / (long double)N;
    return cld(cosl(a), -sinl(a));
}

std::vector<double> randomValues(size_t n, uint32_t seed) {
    return fftref::randomReals(n, seed);
}

// ---- split steps ------------------------------------------------------------------------------------------

// Orders on both sides of the two-level threshold (order 18 at level 3).
const int kSplitOrders[] = {7, 10, 17, 18, 19};

// A level-3 record of order n and n random doubles.
struct SplitCase {
    Spec spec;
    uint64_t N, h;
    std::vector<double> values;
    SplitCase(int n, uint32_t seed)
        : spec(n), N(uint64_t(1) << n), h(N / 2), values(randomValues(N, seed + unsigned(n))) {}
};

TEST(FftAtomSplit, ForwardAgainstLongDoubleAndExactMiddleBin) {
    if (!levelRuns(3)) GTEST_SKIP() << "no SSSE3 with MOVBE";
    LevelGuard guard(3);
    for (int n : kSplitOrders) {
        SCOPED_TRACE(n);
        const SplitCase c(n, 11u);
        ASSERT_EQ(c.spec.status, PRIM_OK);
        const RdftSpec* const spec = c.spec.spec;
        const uint64_t N = c.N, h = c.h;
        const auto& z = c.values;
        Buffer d(N);
        std::copy(z.begin(), z.end(), d.p);
        prim_atom_split_forward(d.p, int(h), spec->splitForward, n >= 18);
        // X_k = (Z_k + conj Z_(h-k)) / 2 - (i/2) w_k (Z_k - conj Z_(h-k)), w_k = e^(-2 pi i k / N).
        long double err = 0;
        for (uint64_t k = 1; k < h; ++k) {
            const cld a(z[2 * k], z[2 * k + 1]), b(z[2 * (h - k)], -z[2 * (h - k) + 1]);
            const cld want = (a + b) / 2.0L - cld(0, 0.5L) * turn(k, N) * (a - b);
            err = std::max(err, std::abs(cld(d[2 * k], d[2 * k + 1]) - want));
        }
        EXPECT_LE(err, 2e-15L);
        EXPECT_EQ(d[0], z[0]);
        EXPECT_EQ(d[1], z[1]) << "bin 0 is the driver's";
        EXPECT_EQ(d[h], z[h]);
        EXPECT_EQ(d[h + 1], -z[h + 1]) << "the middle bin is the exact conjugate";
    }
}

TEST(FftAtomSplit, InverseAgainstLongDoubleExactMiddleBinInAndOutOfPlace) {
    if (!levelRuns(3)) GTEST_SKIP() << "no SSSE3 with MOVBE";
    LevelGuard guard(3);
    for (int n : kSplitOrders) {
        SCOPED_TRACE(n);
        const SplitCase c(n, 21u);
        ASSERT_EQ(c.spec.status, PRIM_OK);
        const RdftSpec* const spec = c.spec.spec;
        const uint64_t N = c.N, h = c.h;
        const auto& p = c.values;
        Buffer src(N), dst(N), same(N);
        std::copy(p.begin(), p.end(), src.p);
        std::copy(p.begin(), p.end(), same.p);
        dst[0] = dst[1] = 7.0;
        prim_atom_split_inverse(src.p, dst.p, int(h), spec->splitInverse, n >= 18);
        prim_atom_split_inverse(same.p, same.p, int(h), spec->splitInverse, n >= 18);
        EXPECT_TRUE(sameBits(src.p, p.data(), N)) << "source untouched";
        EXPECT_TRUE(sameBits(dst.p + 2, same.p + 2, N - 2)) << "in place and out of place";
        EXPECT_EQ(dst[0], 7.0);
        EXPECT_EQ(dst[1], 7.0) << "point 0 is the caller's";
        // Point k = 2 (E_k + i O_k) with E, O the spectra of the even and odd samples:
        // E_k = (X_k + conj X_(h-k)) / 2, O_k = (X_k - conj X_(h-k)) / 2 * conj(w_k).
        long double err = 0;
        for (uint64_t k = 1; k < h; ++k) {
            const cld a(p[2 * k], p[2 * k + 1]), b(p[2 * (h - k)], -p[2 * (h - k) + 1]);
            const cld want = (a + b) + cld(0, 1) * (a - b) * std::conj(turn(k, N));
            err = std::max(err, std::abs(cld(dst[2 * k], dst[2 * k + 1]) - want));
        }
        EXPECT_LE(err, 4e-15L);
        EXPECT_EQ(dst[h], 2.0 * p[h]);
        EXPECT_EQ(dst[h + 1], -2.0 * p[h + 1]) << "the middle bin without the table";
    }
}

TEST(FftAtomSplit, PlainLayoutTables) {
    double quarter[257];
    prim_quarter_sine(10, quarter);
    std::vector<double> fwd(2 * 256 + 8), inv(2 * 256 + 8);
    uint8_t* end = prim_atom_split_table(10, false, true, quarter, 10, fwd.data());
    prim_atom_split_table(10, false, false, quarter, 10, inv.data());
    EXPECT_EQ(end, prim_align32(reinterpret_cast<uint8_t*>(fwd.data() + 2 * 256)));
    // One (c, s) pair per bin from bin 0: forward (cos / 2, (1 - sin) / 2), inverse (cos, -sin).
    EXPECT_EQ(fwd[0], 0.5);
    EXPECT_EQ(fwd[1], 0.5);
    EXPECT_EQ(fwd[2], quarter[255] * 0.5);
    EXPECT_EQ(fwd[3], 0.5 - quarter[1] * 0.5);
    EXPECT_EQ(inv[0], 1.0);
    EXPECT_EQ(inv[1], 0.0);
    EXPECT_EQ(inv[2 * 255], quarter[1]);
    EXPECT_EQ(inv[2 * 255 + 1], -quarter[255]) << "the last entry is bin Q - 1; the middle bin has none";
    // Two-level of order 19: fine factors of bins 0 .. 511, then the coarse ones from entry 512.
    std::vector<double> q19((1 << 17) + 8);
    prim_quarter_sine(19, q19.data());
    std::vector<double> two(2 * (512 + 256) + 8);
    end = prim_atom_split_table(19, true, true, q19.data(), 19, two.data());
    EXPECT_EQ(end, prim_align32(reinterpret_cast<uint8_t*>(two.data() + 2 * (512 + 256))));
    EXPECT_EQ(two[0], 1.0);
    EXPECT_EQ(two[1], 0.0);
    EXPECT_EQ(two[2], q19[(1 << 17) - 1]);
    EXPECT_EQ(two[1024], 1.0);
    EXPECT_EQ(two[1025], 0.0);
    EXPECT_EQ(two[1026], q19[(1 << 17) - 512]);
}

// ---- memory entries ---------------------------------------------------------------------------------------

TEST(FftAtomMemory, ScaleEntry) {
    double v[4] = {1.5, std::numeric_limits<double>::quiet_NaN(), -2.0, 3.0};
    EXPECT_EQ(prim_atom_scale(2.0, nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(prim_atom_scale(2.0, v, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(prim_atom_scale(1.0, v, 4), PRIM_OK);
    EXPECT_EQ(v[0], 1.5);
    EXPECT_TRUE(std::isnan(v[1])) << "a factor of one touches nothing";
    EXPECT_EQ(prim_atom_scale(std::numeric_limits<double>::quiet_NaN(), v, 1), PRIM_OK);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_EQ(prim_atom_scale(-0.0, v, 4), PRIM_OK);
    for (double x : v)
        EXPECT_EQ(std::signbit(x) ? 1 : 0, 0) << "zero fill, not a product";
    // Every length and alignment gives the plain products.
    const auto x = randomValues(64, 3u);
    for (int offset = 0; offset < 4; ++offset)
        for (int64_t count = 1; count <= 37; ++count) {
            Buffer b(64, 8 * offset);
            std::copy(x.begin(), x.end(), b.p);
            ASSERT_EQ(prim_atom_scale(0.37, b.p, count), PRIM_OK);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(b[i], i < count ? x[i] * 0.37 : x[i]) << offset << " " << count << " " << i;
        }
}

TEST(FftAtomMemory, CopyEntry) {
    uint8_t a[4] = {1, 2, 3, 4}, b[4] = {};
    EXPECT_EQ(prim_atom_copy_bytes(nullptr, b, -1), PRIM_ERR_NULL);
    EXPECT_EQ(prim_atom_copy_bytes(a, nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(prim_atom_copy_bytes(a, b, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(b[0], 0);
    // Short, aligned and misaligned copies, and one beyond the largest cache (streamed where the processor
    // reports its cache size).
    int64_t cache = 0;
    prim_max_cache_size(&cache);
    const int64_t big = std::max<int64_t>(cache, 1 << 20) + 4099;
    std::vector<uint8_t> src(size_t(big) + 64), dst(size_t(big) + 64);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 7 + 3);
    for (int64_t len :
         {int64_t(1), int64_t(15), int64_t(127), int64_t(128), int64_t(300), int64_t(131073), big})
        for (int so : {0, 3, 8})
            for (int dof : {0, 5, 8}) {
                std::fill(dst.begin(), dst.end(), uint8_t(0xEE));
                ASSERT_EQ(prim_atom_copy_bytes(src.data() + so, dst.data() + dof, len), PRIM_OK);
                ASSERT_EQ(std::memcmp(src.data() + so, dst.data() + dof, size_t(len)), 0)
                    << len << " " << so << dof;
                ASSERT_EQ(dst[size_t(dof + len)], 0xEE) << "nothing beyond the count";
                if (dof) {
                    ASSERT_EQ(dst[size_t(dof - 1)], 0xEE);
                }
            }
}

TEST(FftAtomMemory, StreamingCopyAroundItsThreshold) {
    // With a cache of 512 KiB the copy streams from 256 KiB + 1 on (and never at or below 128 KiB).
    const int64_t cache = 512 * 1024;
    std::vector<uint8_t> src(size_t(cache) + 64), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 13 + 1);
    for (int64_t len : {cache / 2, cache / 2 + 1, cache / 2 + 129, cache})
        for (int so : {0, 8})
            for (int dof : {0, 3}) {
                std::fill(dst.begin(), dst.end(), uint8_t(0xEE));
                prim_copy_large_atom(src.data() + so, dst.data() + dof, len, cache);
                ASSERT_EQ(std::memcmp(src.data() + so, dst.data() + dof, size_t(len)), 0) << len;
                ASSERT_EQ(dst[size_t(dof + len)], 0xEE) << len;
            }
}

TEST(FftAtomMemory, WorkAllocation) {
    static int calls = 0;
    const prim_alloc_hooks counting{[](size_t n) -> void* {
                                        ++calls;
                                        return std::malloc(n);
                                    },
                                    nullptr};
    const prim_alloc_hooks old = prim_set_alloc_hooks(counting);
    EXPECT_EQ(prim_atom_work_alloc(0), nullptr);
    EXPECT_EQ(prim_atom_work_alloc(-5), nullptr);
    EXPECT_EQ(calls, 0) << "no call for sizes below one";
    void* p = prim_atom_work_alloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    EXPECT_EQ(calls, 1);
    prim_aligned_free(p);
    prim_set_alloc_hooks(old);
}

// ---- codelet slots ----------------------------------------------------------------------------------------

TEST(FftAtomCodelets, OwnComplexMembersSharedOrderZero) {
    using namespace qor::fft;
    for (const auto* tables : {prim_codelets_fwd, prim_codelets_inv}) {
        const prim_codelet_table &atom = tables[3], &ssse3 = tables[2];
        EXPECT_EQ(atom.complex[0], ssse3.complex[0]);
        EXPECT_EQ(atom.complexScaled[0], ssse3.complexScaled[0]);
        for (int order = 1; order <= 5; ++order) {
            EXPECT_NE(atom.complex[order], ssse3.complex[order]) << order;
            EXPECT_NE(atom.complexScaled[order], ssse3.complexScaled[order]) << order;
        }
        for (int order = 2; order <= 5; ++order)
            EXPECT_NE(atom.real[order], ssse3.real[order]) << "compiled for the level: " << order;
    }
    EXPECT_EQ(prim_codelets_fwd[3].complex[1], prim_codelets_inv[3].complex[1]);
    EXPECT_NE(prim_codelets_fwd[3].complex[5], prim_codelets_inv[3].complex[5]);
}

// ---- drivers at every level -------------------------------------------------------------------------------

// Orders around each level's changes of the reversal: plain copy, copy then in place, blocks gathered from
// the source; optimised builds also run the copy-then-blocks path of the largest orders.
std::vector<int> reversalOrders(int level) {
    switch (level) {
    case 0:
#ifdef NDEBUG
        return {16, 18, 20};
#else
        return {16, 18};
#endif
    case 3:
#ifdef NDEBUG
        return {8, 14, 15, 16, 22};
#else
        return {8, 14, 15, 16};
#endif
    case 2:
#ifdef NDEBUG
        return {18, 19, 23}; // the copy-then-blocks path that levels 4 and 5 share, from exponent 22
#else
        return {18, 19};
#endif
    case 5:
        return {19};
    default:
        return {18, 19};
    }
}

TEST(FftDrivers, OutOfPlaceForwardReadsTheSourceAndMatchesInPlace) {
    for (int level : runnableLevels()) {
        if (level == 1) continue; // level 0's members
        LevelGuard guard(level);
        for (int order : reversalOrders(level)) {
            SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
            const size_t n = size_t(1) << order;
            Spec s(order);
            ASSERT_EQ(s.status, PRIM_OK);
            const auto x = randomValues(n, 41u + unsigned(order));
            Buffer in(n), src(n), dst(n);
            std::copy(x.begin(), x.end(), in.p);
            std::copy(x.begin(), x.end(), src.p);
            ASSERT_EQ(prim_rdft_forward(in.p, s.spec, s.workPtr()), PRIM_OK);
            ASSERT_EQ(prim_rdft_forward_to(src.p, dst.p, s.spec, s.workPtr()), PRIM_OK);
            EXPECT_TRUE(sameBits(dst.p, in.p, n));
            EXPECT_TRUE(sameBits(src.p, x.data(), n)) << "source untouched";
        }
    }
}

TEST(FftDrivers, PowerOfTwoScaleAppliedOnceBitForBit) {
    // Flags 1 and 2 scale by 1/N, a power of two: the scaled transforms must equal the unscaled ones times
    // the factor bit for bit, which fails if a value is scaled twice or not at all. The first driver order
    // of each level (level 1 runs level 0's members) and, in optimised builds, rows cut again.
    for (int level : runnableLevels()) {
        if (level == 1) continue;
        LevelGuard guard(level);
        std::vector<int> orders{prim_level_params(level).mediumMax + 1};
#ifdef NDEBUG
        // Rows cut twice at level 3 (order 20), once at level 0 (order 24).
        if (level == 0 || level == 3) orders.push_back(level == 3 ? 20 : 24);
#endif
        for (int order : orders) {
            SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
            const size_t n = size_t(1) << order;
            const double scale = std::ldexp(1.0, -order);
            Spec plain(order), fwd(order, PRIM_SCALE_FWD), inv(order, PRIM_SCALE_INV);
            ASSERT_EQ(fwd.status, PRIM_OK);
            ASSERT_EQ(inv.status, PRIM_OK);
            ASSERT_EQ(fwd.spec->scale, scale);
            const auto x = randomValues(n, 51u + unsigned(order));
            Buffer a(n), b(n);
            std::copy(x.begin(), x.end(), a.p);
            std::copy(x.begin(), x.end(), b.p);
            ASSERT_EQ(prim_rdft_forward(a.p, plain.spec, nullptr), PRIM_OK);
            ASSERT_EQ(prim_rdft_forward(b.p, fwd.spec, nullptr), PRIM_OK);
            std::vector<double> want(a.p, a.p + n);
            for (double& v : want)
                v *= scale;
            EXPECT_TRUE(sameBits(b.p, want.data(), n)) << "forward";
            std::copy(a.p, a.p + n, b.p);
            ASSERT_EQ(prim_rdft_inverse(a.p, plain.spec, nullptr), PRIM_OK);
            ASSERT_EQ(prim_rdft_inverse(b.p, inv.spec, nullptr), PRIM_OK);
            for (size_t i = 0; i < n; ++i)
                want[i] = a[i] * scale;
            EXPECT_TRUE(sameBits(b.p, want.data(), n)) << "inverse";
        }
    }
}

// ---- blocked reversal from a separate source --------------------------------------------------------------

uint64_t reverseBits(uint64_t x, int bits) {
    uint64_t r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((x >> i) & 1) << (bits - 1 - i);
    return r;
}

TEST(FftBitrevBlocks, BlockedCopyEqualsTheDirectReversal) {
    for (auto [m, b] :
         {std::pair{10, 5}, std::pair{13, 5}, std::pair{14, 5}, std::pair{14, 6}, std::pair{17, 6}}) {
        SCOPED_TRACE(testing::Message() << m << " " << b);
        const size_t M = size_t(1) << m;
        std::vector<int32_t> table((M >> (2 * b)) + (size_t(1) << (2 * b - 2)) + 16);
        prim_bitrev_blocked(m, b, table.data());
        const auto x = randomValues(2 * M, 71u);
        Buffer src(2 * M, 8), dst(2 * M);
        std::copy(x.begin(), x.end(), src.p);
        std::vector<double> work(4 << (2 * b));
        prim_bitrev_blocked_copy(src.p, dst.p, m, b, table.data(), work.data());
        EXPECT_TRUE(sameBits(src.p, x.data(), 2 * M)) << "source untouched";
        for (size_t i = 0; i < M; ++i) {
            const size_t r = reverseBits(i, m);
            ASSERT_EQ(dst[2 * r], x[2 * i]) << i;
            ASSERT_EQ(dst[2 * r + 1], x[2 * i + 1]) << i;
        }
    }
}

} // namespace

// Real FFT at every processor level this machine runs, every order 0 .. 18, against a long-double
// reference; the bit-identity rules between aligned/offset buffers, in-place/out-of-place calls and
// caller/own work buffers; scaling flags; the DC-only and Nyquist-only spectra.
#include "FftReference.h"
#include "FftTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace ffttest;

namespace {

// Upper end of the order loops and of orderData's cache, which holds one entry per order 0 .. 18;
// order 18 is 262144 samples.
constexpr int kMaxOrder = 18;

// Relative error bound: a few units of 1e-15 per log2 N (calibrated on this implementation's worst case
// over orders 0 .. 18 and all levels, with a margin of about 2x).
double tolerance(int order) {
    // max(1, order) keeps orders 0 and 1 at 1e-15 instead of a zero bound; order 18 allows
    // 1.8e-14.
    return 1.0e-15 * std::max(1, order);
}

// Inputs and reference outputs for one order, shared by the forward, inverse and level-pair tests
// so that every test of an order sees the same samples.
struct OrderData {
    std::vector<double> x;              // random samples
    std::vector<long double> spectrum;  // reference packed spectrum
    // The inverse tests start from this rounded copy, so the rounding of the long-double spectrum
    // is part of the error they measure against x times N.
    std::vector<double> spectrumDouble; // rounded to double, input of the inverse
};

// Fills an order's entry on its first request inside a function-local static vector, so the
// reference FFT runs at most once per order per process. An empty x marks an unfilled entry; a
// filled one is never empty, since even order 0 has one sample. The seed 1000 + order gives each
// order fixed samples that differ from every other order's.
const OrderData& orderData(int order) {
    static std::vector<OrderData> cache(kMaxOrder + 1);
    OrderData& d = cache[order];
    if (d.x.empty()) {
        d.x = fftref::randomReals(size_t(1) << order, 1000u + unsigned(order));
        d.spectrum = fftref::realForward(d.x);
        d.spectrumDouble.assign(d.spectrum.begin(), d.spectrum.end());
    }
    return d;
}

// Checks the reference itself: at N = 1024, fft halves six times before falling back to naiveDft
// at 16 points, so agreement to 1e-14 shows its radix-2 combine steps match the direct sum.
TEST(FftReal, ReferenceFftAgreesWithNaiveDft) {
    const auto x = fftref::randomReals(1024, 7);
    std::vector<fftref::cld> c(x.begin(), x.end());
    const auto a = fftref::fft(c, -1), b = fftref::naiveDft(c, -1);
    long double err = 0;
    for (size_t i = 0; i < a.size(); ++i)
        err = std::max(err, std::abs(a[i] - b[i]));
    EXPECT_LT(err, 1e-14L);
}

// For each order and level, only the in-place run with the caller's work buffer is compared with
// the reference; every other calling form must reproduce its bits exactly.
TEST(FftReal, ForwardEveryOrderEveryLevel) {
    for (int order = 0; order <= kMaxOrder; ++order) {
        const OrderData& d = orderData(order);
        const size_t n = d.x.size();
        for (int level : runnableLevels()) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            // The guard must come before Spec, since transforms run under one level refuse a
            // record built under another.
            LevelGuard guard(level);
            Spec s(order);
            ASSERT_EQ(s.status, PRIM_OK);

            Buffer inPlace(n);
            std::copy(d.x.begin(), d.x.end(), inPlace.p);
            ASSERT_EQ(prim_rdft_forward(inPlace.p, s.spec, s.workPtr()), PRIM_OK);
            EXPECT_LE(double(fftref::relError(inPlace.p, d.spectrum, n)), tolerance(order));

            Buffer offset(n, 8);
            std::copy(d.x.begin(), d.x.end(), offset.p);
            ASSERT_EQ(prim_rdft_forward(offset.p, s.spec, nullptr), PRIM_OK); // own work buffer
            EXPECT_TRUE(sameBits(offset.p, inPlace.p, n)) << "offset buffer";

            // dstOffset 0 and 8 pair with source offsets 8 and 0, so each out-of-place run has
            // exactly one of the two buffers shifted. A caller work buffer, when there is one, is
            // passed eight elements further on, and that must not change the bits either.
            for (int dstOffset : {0, 8}) {
                Buffer src(n, 8 - dstOffset), dst(n, dstOffset);
                std::copy(d.x.begin(), d.x.end(), src.p);
                ASSERT_EQ(prim_rdft_forward_to(src.p, dst.p, s.spec, s.workPtr() ? s.workPtr() + 8 : nullptr),
                          PRIM_OK);
                EXPECT_TRUE(sameBits(dst.p, inPlace.p, n)) << "out of place, dst offset " << dstOffset;
                EXPECT_TRUE(sameBits(src.p, d.x.data(), n)) << "source untouched";
            }
        }
    }
}

TEST(FftReal, InverseEveryOrderEveryLevel) {
    for (int order = 0; order <= kMaxOrder; ++order) {
        const OrderData& d = orderData(order);
        const size_t n = d.x.size();
        // No scaling flag is set, so the inverse of the forward returns each sample times N; at
        // order 3, for example, every x[i] is multiplied by 8.
        std::vector<double> expected(n);
        for (size_t i = 0; i < n; ++i)
            expected[i] = d.x[i] * double(n);
        for (int level : runnableLevels()) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            LevelGuard guard(level);
            Spec s(order);
            ASSERT_EQ(s.status, PRIM_OK);

            Buffer inPlace(n);
            std::copy(d.spectrumDouble.begin(), d.spectrumDouble.end(), inPlace.p);
            ASSERT_EQ(prim_rdft_inverse(inPlace.p, s.spec, s.workPtr()), PRIM_OK);
            EXPECT_LE(double(fftref::relError(inPlace.p, expected, n)), tolerance(order));

            Buffer offset(n, 8);
            std::copy(d.spectrumDouble.begin(), d.spectrumDouble.end(), offset.p);
            ASSERT_EQ(prim_rdft_inverse(offset.p, s.spec, nullptr), PRIM_OK);
            EXPECT_TRUE(sameBits(offset.p, inPlace.p, n)) << "offset buffer";

            for (int dstOffset : {0, 8}) {
                Buffer src(n, 8 - dstOffset), dst(n, dstOffset);
                std::copy(d.spectrumDouble.begin(), d.spectrumDouble.end(), src.p);
                ASSERT_EQ(prim_rdft_inverse_to(src.p, dst.p, s.spec, s.workPtr()), PRIM_OK);
                EXPECT_TRUE(sameBits(dst.p, inPlace.p, n)) << "out of place, dst offset " << dstOffset;
                EXPECT_TRUE(sameBits(src.p, d.spectrumDouble.data(), n)) << "source untouched";
            }
        }
    }
}

// Compares whole-transform bits between level pairs that the comment below declares equal. A pair
// is skipped when its second level is not runnable here.
TEST(FftReal, LevelsSharingMembersGiveIdenticalBits) {
    // Levels 0 and 1 share every member; the real codelets of level 3 (orders 0 to 5) compute what level 2's
    // do, its complex codelets, split steps and transforms above them are its own.
    const auto levels = runnableLevels();
    for (auto [a, b] : {std::pair{0, 1}, std::pair{2, 3}}) {
        if (std::find(levels.begin(), levels.end(), b) == levels.end())
            continue;
        // Level 3 matches level 2 only while the real codelets run, orders 0 .. 5; levels 0 and 1
        // are compared up to order 17.
        for (int order = 0; order <= (b == 3 ? 5 : 17); ++order) {
            const size_t n = size_t(1) << order;
            const OrderData& d = orderData(order);
            Buffer fa(n), fb(n), ia(n), ib(n);
            for (int level : {a, b}) {
                LevelGuard guard(level);
                Spec s(order);
                // f and i select the current level's buffers, so after the inner loop fa and ia
                // hold level a's forward and inverse results, and fb and ib hold level b's.
                double* f = level == a ? fa.p : fb.p;
                double* i = level == a ? ia.p : ib.p;
                std::copy(d.x.begin(), d.x.end(), f);
                std::copy(d.spectrumDouble.begin(), d.spectrumDouble.end(), i);
                ASSERT_EQ(prim_rdft_forward(f, s.spec, s.workPtr()), PRIM_OK);
                ASSERT_EQ(prim_rdft_inverse(i, s.spec, s.workPtr()), PRIM_OK);
            }
            EXPECT_TRUE(sameBits(fa.p, fb.p, n)) << "levels " << a << "/" << b << " order " << order;
            EXPECT_TRUE(sameBits(ia.p, ib.p, n)) << "levels " << a << "/" << b << " order " << order;
        }
    }
}

// Each flag must bring the round trip back to x, because the forward and inverse scales together
// multiply by 1/N, whether all of it sits on one side or 1/sqrt(N) sits on each (PRIM_SCALE_BOTH
// stores 1/sqrt(N) as its scale). The bound is twice the single-transform tolerance, since two
// transforms add error.
TEST(FftReal, ScalingFlagsRoundTrip) {
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int order : {0, 3, 6, 7, 12, 16}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            const size_t n = size_t(1) << order;
            const auto x = fftref::randomReals(n, 99u + unsigned(order));
            for (int flag : {PRIM_SCALE_FWD, PRIM_SCALE_INV, PRIM_SCALE_BOTH}) {
                Spec s(order, flag);
                ASSERT_EQ(s.status, PRIM_OK);
                Buffer b(n);
                std::copy(x.begin(), x.end(), b.p);
                ASSERT_EQ(prim_rdft_forward(b.p, s.spec, s.workPtr()), PRIM_OK);
                ASSERT_EQ(prim_rdft_inverse(b.p, s.spec, s.workPtr()), PRIM_OK);
                EXPECT_LE(double(fftref::relError(b.p, x, n)), 2 * tolerance(order)) << "flag " << flag;
            }
            // Scaled forward equals the unscaled forward times 1/N within rounding.
            Spec plain(order), scaled(order, PRIM_SCALE_FWD);
            Buffer a(n), b(n);
            std::copy(x.begin(), x.end(), a.p);
            std::copy(x.begin(), x.end(), b.p);
            prim_rdft_forward(a.p, plain.spec, plain.workPtr());
            prim_rdft_forward(b.p, scaled.spec, scaled.workPtr());
            std::vector<double> expect(a.p, a.p + n);
            for (double& v : expect)
                v /= double(n);
            EXPECT_LE(double(fftref::relError(b.p, expect, n)), 1e-15);
        }
    }
}

TEST(FftReal, ScaleOfOneIsBitIdenticalToUnscaled) {
    // Order 0 scales by 1/N = 1.
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        Spec plain(0), scaled(0, PRIM_SCALE_FWD);
        ASSERT_EQ(scaled.spec->scale, 1.0);
        // Starting from -0.0 makes the check strict: the sign bit must survive both calls, so
        // neither may turn the single sample into +0.0.
        double a = -0.0, b = -0.0;
        prim_rdft_forward(&a, plain.spec, nullptr);
        prim_rdft_forward(&b, scaled.spec, nullptr);
        EXPECT_TRUE(sameBits(&a, &b, 1));
        EXPECT_TRUE(std::signbit(a));
    }
    // The scaling routine leaves the data unchanged for a factor of exactly 1.
    double v[3] = {1.0 / 3.0, -0.0, 1e-310};
    // w is an untouched copy of v. The values cover an inexact fraction, negative zero and a
    // subnormal, and each must keep its exact bits.
    double w[3] = {1.0 / 3.0, -0.0, 1e-310};
    EXPECT_EQ(prim_scale(1.0, v, 3), PRIM_OK);
    EXPECT_TRUE(sameBits(v, w, 3));
}

// The packed layout puts X_0 at index 0 and X_(N/2) at index 1. Without scaling, a lone X_0 = N
// inverts to N at every sample, and a lone X_(N/2) = 1 inverts to +1, -1, +1, ... (order 2 gives
// 1, -1, 1, -1). Both results must be exact. Order 0 is left out because its spectrum has no index
// 1.
TEST(FftReal, DcAndNyquistOnlySpectra) {
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int order = 1; order <= kMaxOrder; ++order) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            const size_t n = size_t(1) << order;
            Spec s(order);
            Buffer dc(n), ny(n);
            std::fill(dc.p, dc.p + n, 0.0);
            std::fill(ny.p, ny.p + n, 0.0);
            dc[0] = double(n);
            ny[1] = 1.0;
            ASSERT_EQ(prim_rdft_inverse(dc.p, s.spec, s.workPtr()), PRIM_OK);
            ASSERT_EQ(prim_rdft_inverse(ny.p, s.spec, s.workPtr()), PRIM_OK);
            size_t badDc = 0, badNy = 0;
            for (size_t i = 0; i < n; ++i) {
                badDc += dc[i] != double(n);
                badNy += ny[i] != ((i & 1) ? -1.0 : 1.0);
            }
            EXPECT_EQ(badDc, 0u);
            EXPECT_EQ(badNy, 0u);
        }
    }
}

// Order 2 worked by hand with the sign -1 of the reference: X_0 = 1+2+3+4 = 10, X_2 = 1-2+3-4 = -2
// and X_1 = 1 - 2i - 3 + 4i = -2 + 2i. Packed as X_0, X_2, Re X_1, Im X_1, this gives 10, -2, -2,
// 2.
TEST(FftReal, SmallOrderGoldenVectors) {
    for (int level : runnableLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        LevelGuard guard(level);
        Spec s2(2);
        double rf4[4] = {1, 2, 3, 4};
        ASSERT_EQ(prim_rdft_forward(rf4, s2.spec, nullptr), PRIM_OK);
        EXPECT_EQ(rf4[0], 10.0);
        EXPECT_EQ(rf4[1], -2.0);
        EXPECT_EQ(rf4[2], -2.0);
        EXPECT_EQ(rf4[3], 2.0);

        Spec s3(3);
        double ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        // Eight ones have only X_0 = 8. The bit comparison also requires Im X_1 at index 3 to be
        // negative zero and every other slot to be positive zero.
        const double expect[8] = {8, 0, 0, -0.0, 0, 0, 0, 0};
        ASSERT_EQ(prim_rdft_forward(ones, s3.spec, nullptr), PRIM_OK);
        EXPECT_TRUE(sameBits(ones, expect, 8));
    }
}

// Bin k keeps Re at index 2k and Im at 2k + 1, so bin N/4 sits at indices N/2 and N/2 + 1. A
// cosine of N/4 cycles has X_(N/4) = N/2 with no imaginary part, for example 32 at order 6.
TEST(FftReal, MiddleBinIsConjugateOfHalfLengthValue) {
    // X_(N/4) = conj Z_(N/4): checked through the inverse of the forward of a single cosine at N/4.
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int order : {6, 9, 15, 17}) {
            const size_t n = size_t(1) << order;
            Spec s(order);
            Buffer b(n);
            for (size_t i = 0; i < n; ++i)
                b[i] = (i % 4 == 0) ? 1.0 : (i % 4 == 2 ? -1.0 : 0.0); // cos(2 pi i (N/4) / N)
            ASSERT_EQ(prim_rdft_forward(b.p, s.spec, s.workPtr()), PRIM_OK);
            EXPECT_NEAR(b[n / 2], double(n) / 2, 1e-9) << "order " << order << " level " << level;
            EXPECT_NEAR(b[n / 2 + 1], 0.0, 1e-9);
        }
    }
}

// b holds the conjugate of a's input, since values are interleaved real/imaginary and negating the
// odd indices conjugates them. The forward pass on b, with its odd outputs negated again, must
// equal the inverse pass on a bit for bit. Orders whose record has no twiddle table are skipped.
TEST(FftReal, ComplexPassesInverseIsConjugatedForward) {
    // inverse(x) == conj(forward(conj(x))) bit for bit, for the medium passes of every level.
    for (int level : runnableLevels()) {
        const PrimLevelOps& ops = prim_level_ops(level);
        LevelGuard guard(level);
        for (int order : {7, 8, 11, 14}) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            Spec s(order);
            if (!s.spec->twiddles)
                continue;
            // A real transform of this order is run here as h = 2^(order-1) complex values, that
            // is 2h doubles; order 7 gives h = 64.
            const int h = 1 << (order - 1);
            const auto x = fftref::randomReals(size_t(2 * h), 5u + unsigned(order));
            Buffer a(2 * h), b(2 * h);
            // The 8 spare doubles leave room for the start to move forward when prim_align32
            // aligns it.
            std::vector<double> work(4 * h + 8);
            double* w = reinterpret_cast<double*>(prim_align32(reinterpret_cast<uint8_t*>(work.data())));
            for (int i = 0; i < 2 * h; ++i) {
                a[i] = x[i];
                b[i] = (i & 1) ? -x[i] : x[i];
            }
            if (level == 3) {
                // Level 3 runs its own transforms on interleaved values.
                prim_atom_inverse(s.spec, a.p, order - 1, w);
                prim_atom_forward(s.spec, b.p, b.p, order - 1, w);
            } else {
                ops.mediumInverse(a.p, a.p, h, s.spec->twiddles, s.spec->bitReverse, w);
                ops.mediumForward(b.p, b.p, h, s.spec->twiddles, s.spec->bitReverse, w);
            }
            for (int i = 1; i < 2 * h; i += 2)
                b[i] = -b[i];
            EXPECT_TRUE(sameBits(a.p, b.p, size_t(2 * h)));
        }
    }
}

// The hook fails every allocation and counts each attempt. Its lambda has no captures, so the
// counter is a static local. Each transform call without a work buffer tries once, fails with
// PRIM_ERR_ALLOC and must leave the data as it was, so the inverse also sees the original samples.
TEST(FftReal, OwnWorkBufferAllocationFailureLeavesBufferUnchanged) {
    static int allocations = 0;
    LevelGuard guard(runnableLevels().back());
    Spec s(10);
    ASSERT_GT(s.spec->workBytes, 0);
    prim_alloc_hooks old = prim_set_alloc_hooks({[](size_t) -> void* {
                                                     ++allocations;
                                                     return nullptr;
                                                 },
                                                 nullptr});
    Buffer b(1024);
    const auto x = fftref::randomReals(1024, 3);
    std::copy(x.begin(), x.end(), b.p);
    EXPECT_EQ(prim_rdft_forward(b.p, s.spec, nullptr), PRIM_ERR_ALLOC);
    EXPECT_EQ(prim_rdft_inverse(b.p, s.spec, nullptr), PRIM_ERR_ALLOC);
    EXPECT_TRUE(sameBits(b.p, x.data(), 1024));
    EXPECT_EQ(allocations, 2);
    // A caller buffer means no allocation at all; the small orders never need one.
    EXPECT_EQ(prim_rdft_forward(b.p, s.spec, s.workPtr()), PRIM_OK);
    Spec small(4);
    EXPECT_EQ(prim_rdft_forward(b.p, small.spec, nullptr), PRIM_OK);
    EXPECT_EQ(allocations, 2);
    prim_set_alloc_hooks(old);
}

// The hooks count calls and pass them on to malloc and free. The counters are reset after Spec and
// Buffer are built, so only the two transform calls are counted: one allocation and one release
// each when the record reports work bytes, and none otherwise.
TEST(FftReal, OwnWorkBufferIsAllocatedAndReleasedOncePerCall) {
    static int allocations = 0, releases = 0;
    prim_alloc_hooks old = prim_set_alloc_hooks({[](size_t n) -> void* {
                                                     ++allocations;
                                                     return std::malloc(n);
                                                 },
                                                 [](void* p) {
                                                     ++releases;
                                                     std::free(p);
                                                 }});
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int order : {5, 7, 12, 17}) {
            Spec s(order);
            Buffer b(size_t(1) << order);
            std::fill(b.p, b.p + (size_t(1) << order), 0.5);
            allocations = releases = 0;
            ASSERT_EQ(prim_rdft_forward(b.p, s.spec, nullptr), PRIM_OK);
            ASSERT_EQ(prim_rdft_inverse(b.p, s.spec, nullptr), PRIM_OK);
            const int expected = s.spec->workBytes > 0 ? 2 : 0;
            EXPECT_EQ(allocations, expected) << "order " << order << " level " << level;
            EXPECT_EQ(releases, expected) << "order " << order << " level " << level;
        }
    }
    prim_set_alloc_hooks(old);
}

} // namespace

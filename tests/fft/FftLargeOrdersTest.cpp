// Large orders at every level this machine runs (level 3 forced like the others): forward and inverse
// against spot values computed in long double, the round trip and the circular-shift theorem. Shared with
// the slow program (FFT_LARGE_FIRST/FFT_LARGE_LAST choose the orders).
#include "FftReference.h"
#include "FftTestSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#ifndef FFT_LARGE_FIRST
// Optimised builds run orders 16 .. 24 at every level. Debug and sanitizer builds (CI) are some forty
// times slower: there orders 16 .. 18 run at every level, 19 .. 21 at level 0 only.
#define FFT_LARGE_FIRST 16
#ifdef NDEBUG
#define FFT_LARGE_LAST 24
#define FFT_LARGE_ALL_LEVELS_TO 24
#else
#define FFT_LARGE_LAST 21
#define FFT_LARGE_ALL_LEVELS_TO 18
#endif
#endif

using namespace ffttest;
using fftref::cld;

namespace {

// Complex product without the library's infinity handling (the values here are finite).
inline cld mul(cld a, cld b) {
    return cld(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// e^(-2 pi i t / N) for any integer t, from a coarse and a fine table of 2^(n/2) long-double values.
class Turns {
public:
    explicit Turns(int order) : order_(order), fineBits_(order / 2) {
        const uint64_t fine = uint64_t(1) << fineBits_, coarse = uint64_t(1) << (order - fineBits_);
        fine_.resize(fine);
        coarse_.resize(coarse);
        const long double N = ldexpl(1.0L, order);
        for (uint64_t i = 0; i < fine; ++i)
            fine_[i] = cld(cosl(2 * fftref::kPi * i / N), -sinl(2 * fftref::kPi * i / N));
        for (uint64_t i = 0; i < coarse; ++i) {
            const long double a = 2 * fftref::kPi * (long double)(i << fineBits_) / N;
            coarse_[i] = cld(cosl(a), -sinl(a));
        }
    }
    cld operator()(uint64_t t) const {
        t &= (uint64_t(1) << order_) - 1;
        return mul(coarse_[t >> fineBits_], fine_[t & ((uint64_t(1) << fineBits_) - 1)]);
    }

private:
    int order_, fineBits_;
    std::vector<cld> fine_, coarse_;
};

// Bin k of the real DFT of x (kernel e^(-)).
cld bin(const std::vector<double>& x, uint64_t k, const Turns& w) {
    cld acc = 0;
    for (uint64_t j = 0; j < x.size(); ++j)
        acc += (long double)x[j] * w(j * k);
    return acc;
}

// Sample j of the unnormalised inverse real DFT of a packed spectrum p (kernel e^(+)).
long double sample(const double* p, uint64_t n, uint64_t j, const Turns& w) {
    long double acc = (long double)p[0] + ((j & 1) ? -1.0L : 1.0L) * p[1];
    for (uint64_t k = 1; k < n / 2; ++k) {
        const cld t = std::conj(w(j * k));
        acc += 2 * ((long double)p[2 * k] * t.real() - (long double)p[2 * k + 1] * t.imag());
    }
    return acc;
}

cld packedBin(const double* p, uint64_t n, uint64_t k) {
    if (k == 0) return cld(p[0], 0);
    if (k == n / 2) return cld(p[1], 0);
    return cld(p[2 * k], p[2 * k + 1]);
}

struct Reference {
    int order;
    uint64_t n;
    std::vector<double> x;    // samples
    std::vector<uint64_t> ks; // spot bins
    std::vector<cld> bins;    // their values
    std::vector<double> spec; // a random packed spectrum
    std::vector<uint64_t> js; // spot samples of its inverse
    std::vector<long double> samples;
    std::unique_ptr<Turns> w;
};

Reference makeReference(int order) {
    Reference r;
    r.order = order;
    r.n = uint64_t(1) << order;
    r.x = fftref::randomReals(r.n, 7000u + unsigned(order));
    r.spec = fftref::randomReals(r.n, 9000u + unsigned(order));
    r.w = std::make_unique<Turns>(order);
    r.ks = {0, r.n / 2, 1, (r.n / 3) | 1};
    for (uint64_t k : r.ks)
        r.bins.push_back(bin(r.x, k, *r.w));
    r.js = {1, r.n / 2 + 5};
    for (uint64_t j : r.js)
        r.samples.push_back(sample(r.spec.data(), r.n, j, *r.w));
    return r;
}

// Forward and inverse of the reference at the level in force.
void checkLevel(const Reference& r, int level) {
    SCOPED_TRACE(testing::Message() << "order " << r.order << " level " << level);
    LevelGuard guard(level);
    const uint64_t n = r.n;
    const double rootN = std::sqrt(double(n));
    Spec s(r.order);
    ASSERT_EQ(s.status, PRIM_OK);
    Buffer b(n);
    std::copy(r.x.begin(), r.x.end(), b.p);
    ASSERT_EQ(prim_rdft_forward(b.p, s.spec, s.workPtr()), PRIM_OK);
    for (size_t i = 0; i < r.ks.size(); ++i) {
        const cld got = packedBin(b.p, n, r.ks[i]);
        EXPECT_LE(double(std::abs(got - r.bins[i])), 4e-16 * r.order * rootN) << "bin " << r.ks[i];
    }

    // Circular shift by s samples multiplies bin k by e^(-2 pi i k s / N).
    const uint64_t shift = (n / 5) | 3;
    Buffer y(n);
    for (uint64_t j = 0; j < n; ++j)
        y[(j + shift) & (n - 1)] = r.x[j];
    ASSERT_EQ(prim_rdft_forward(y.p, s.spec, nullptr), PRIM_OK);
    long double worst = 0;
    // Every seventh bin and the last one.
    for (uint64_t k = 0; k <= n / 2; k = (k + 7 > n / 2 && k < n / 2) ? n / 2 : k + 7) {
        const cld expect = mul(packedBin(b.p, n, k), (*r.w)(k * shift));
        worst = std::max(worst, std::abs(packedBin(y.p, n, k) - expect));
    }
    EXPECT_LE(double(worst), 8e-16 * r.order * rootN);

    // Round trip: N times the samples.
    ASSERT_EQ(prim_rdft_inverse(b.p, s.spec, s.workPtr()), PRIM_OK);
    long double err = 0;
    for (uint64_t j = 0; j < n; ++j)
        err = std::max(err, fabsl((long double)b[j] - (long double)r.x[j] * n));
    EXPECT_LE(double(err / n), 4e-16 * r.order);

    // Inverse of a random spectrum at the spot samples.
    std::copy(r.spec.begin(), r.spec.end(), b.p);
    ASSERT_EQ(prim_rdft_inverse(b.p, s.spec, nullptr), PRIM_OK);
    for (size_t i = 0; i < r.js.size(); ++i)
        EXPECT_LE(double(fabsl(b[r.js[i]] - r.samples[i])), 8e-16 * r.order * rootN) << "sample " << r.js[i];
}

// One test per order, so that the orders run side by side.
class FftLargeOrders : public testing::TestWithParam<int> {};

TEST_P(FftLargeOrders, ForwardInverseRoundTripAndShiftAtEveryLevel) {
    const int order = GetParam();
    const Reference r = makeReference(order);
    for (int level : runnableLevels()) {
        if (order > FFT_LARGE_ALL_LEVELS_TO && level != 0) continue;
        // Orders a level refuses are left out (order 28 at level 3).
        if (order > prim_level_params(level).highestOrder) continue;
        checkLevel(r, level);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FftLargeOrders, testing::Range(FFT_LARGE_FIRST, FFT_LARGE_LAST + 1),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Order" + std::to_string(info.param);
                         });

#if FFT_LARGE_FIRST <= 21
TEST(FftLargeSwitch, LastMediumAndFirstDriverOrderOfEachLevel) {
    // Levels 0/1: 15, 16; levels 2 and 4: 17, 18; level 3: 13, 14 (two halves joined) and 15 (first cut,
    // optimised builds); level 5: 18, 19. One reference per order serves every level.
#ifdef NDEBUG
    const int above = 1;
#else
    const int above = 0;
#endif
    const std::vector<int> levels = runnableLevels();
    for (int order = 13; order <= 20; ++order) {
        std::vector<int> users;
        for (int level : levels) {
            const int first = prim_level_params(level).mediumMax + 1;
            if (order >= first - 1 && order <= first + above) users.push_back(level);
        }
        if (users.empty()) continue;
        const Reference r = makeReference(order);
        for (int level : users)
            checkLevel(r, level);
    }
}

TEST(FftLargeAtom, InverseIsConjugatedForwardBitForBit) {
    // Level 3 complex transforms: the chunk join (m = 13), one cut (m = 15) and a cut of cut parts
    // (m = 19, 2^4 parts of 2^15, each 2^6 parts of 2^9).
    const auto levels = runnableLevels();
    if (std::find(levels.begin(), levels.end(), 3) == levels.end()) GTEST_SKIP() << "no SSSE3";
    LevelGuard guard(3);
    for (int m : {13, 15, 19}) {
        SCOPED_TRACE(m);
        Spec s(m + 1);
        ASSERT_EQ(s.status, PRIM_OK);
        const size_t h = size_t(1) << m;
        const auto x = fftref::randomReals(2 * h, 61u + unsigned(m));
        Buffer a(2 * h), b(2 * h);
        for (size_t i = 0; i < 2 * h; ++i) {
            a[i] = x[i];
            b[i] = (i & 1) ? -x[i] : x[i];
        }
        double* w = reinterpret_cast<double*>(prim_align32(s.workPtr()));
        prim_atom_inverse(s.spec, a.p, m, w);
        prim_atom_forward(s.spec, b.p, b.p, m, w);
        for (size_t i = 1; i < 2 * h; i += 2)
            b[i] = -b[i];
        EXPECT_TRUE(sameBits(a.p, b.p, 2 * h));
    }
}

TEST(FftLargeScaled, ScaledForwardAndInverseScaleEachPointOnce) {
    // The first large order of each level and order 21 (parts cut at levels 0 to 5 alike).
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        const int first = prim_level_params(level).mediumMax + 1;
#ifdef NDEBUG
        for (int order : {first, 21}) {
#else
        for (int order : {first}) {
#endif
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            const size_t n = size_t(1) << order;
            const auto x = fftref::randomReals(n, 31u + unsigned(order));
            Spec plain(order), fwd(order, PRIM_SCALE_FWD), inv(order, PRIM_SCALE_INV);
            ASSERT_EQ(plain.status, PRIM_OK);
            Buffer a(n), c(n);
            std::copy(x.begin(), x.end(), a.p);
            std::copy(x.begin(), x.end(), c.p);
            ASSERT_EQ(prim_rdft_forward(a.p, plain.spec, nullptr), PRIM_OK);
            ASSERT_EQ(prim_rdft_forward(c.p, fwd.spec, nullptr), PRIM_OK);
            double err = 0;
            for (size_t i = 0; i < n; ++i)
                err = std::max(err, std::fabs(c[i] - a[i] / double(n)));
            EXPECT_LE(err, 1e-15 * order / std::sqrt(double(n)));
            // The scaled inverse of the unscaled spectrum gives the samples back.
            ASSERT_EQ(prim_rdft_inverse(a.p, inv.spec, nullptr), PRIM_OK);
            err = 0;
            for (size_t i = 0; i < n; ++i)
                err = std::max(err, std::fabs(a[i] - x[i]));
            EXPECT_LE(err, 1e-15 * order);
        }
    }
}
#endif

} // namespace

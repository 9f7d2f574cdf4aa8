// Complex multiply and multiply-accumulate: bit-exact against a scalar reference at every level, for
// every count parity, alignment and in-place use; the argument checks.
#include "FftReference.h"
#include "FftTestSupport.h"

using namespace ffttest;

namespace {

// Each product rounded on its own, then the sum (no fused multiply-add: the test is built without FMA).
void refMul(const double* a, const double* b, double* d, int n) {
    for (int k = 0; k < n; ++k) {
        const double p1 = a[2 * k] * b[2 * k], p2 = a[2 * k + 1] * b[2 * k + 1];
        const double p3 = a[2 * k + 1] * b[2 * k], p4 = a[2 * k] * b[2 * k + 1];
        d[2 * k] = p1 - p2;
        d[2 * k + 1] = p3 + p4;
    }
}

void refMulAcc(const double* a, const double* b, double* d, int n, bool productFirst) {
    for (int k = 0; k < n; ++k) {
        const double p1 = a[2 * k] * b[2 * k], p2 = a[2 * k + 1] * b[2 * k + 1];
        const double p3 = a[2 * k + 1] * b[2 * k], p4 = a[2 * k] * b[2 * k + 1];
        if (productFirst) {
            d[2 * k] = (p1 - p2) + d[2 * k];
            d[2 * k + 1] = (p3 + p4) + d[2 * k + 1];
        } else {
            d[2 * k] = (p1 + d[2 * k]) - p2;
            d[2 * k + 1] = (p3 + d[2 * k + 1]) + p4;
        }
    }
}

TEST(FftCmul, BitExactAtEveryLevel) {
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int n : {1, 2, 3, 8, 17, 64, 1001}) {
            for (int off : {0, 8}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " offset " << off);
                const auto av = fftref::randomReals(size_t(2 * n), 11), bv = fftref::randomReals(size_t(2 * n), 12);
                const auto dv = fftref::randomReals(size_t(2 * n), 13);
                Buffer a(2 * n, off), b(2 * n), d(2 * n, off ? 0 : 8), e(2 * n);
                std::copy(av.begin(), av.end(), a.p);
                std::copy(bv.begin(), bv.end(), b.p);
                ASSERT_EQ(prim_cmul(a.p, b.p, d.p, n), PRIM_OK);
                refMul(a.p, b.p, e.p, n);
                EXPECT_TRUE(sameBits(d.p, e.p, size_t(2 * n)));

                std::copy(dv.begin(), dv.end(), d.p);
                std::copy(dv.begin(), dv.end(), e.p);
                ASSERT_EQ(prim_cmul_acc(a.p, b.p, d.p, n), PRIM_OK);
                refMulAcc(a.p, b.p, e.p, n, level == 5);
                EXPECT_TRUE(sameBits(d.p, e.p, size_t(2 * n)));

                // In place over either operand.
                Buffer c(2 * n, off);
                std::copy(av.begin(), av.end(), c.p);
                refMul(a.p, b.p, e.p, n);
                ASSERT_EQ(prim_cmul(c.p, b.p, c.p, n), PRIM_OK);
                EXPECT_TRUE(sameBits(c.p, e.p, size_t(2 * n)));
                std::copy(bv.begin(), bv.end(), c.p);
                ASSERT_EQ(prim_cmul(a.p, c.p, c.p, n), PRIM_OK);
                EXPECT_TRUE(sameBits(c.p, e.p, size_t(2 * n)));
            }
        }
    }
}

TEST(FftCmul, IdentitiesAndChecks) {
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        double one[2] = {1.0, 0.0}, i[2] = {0.0, 1.0}, x[2] = {0.1, -7.5}, d[2] = {9, 9};
        ASSERT_EQ(prim_cmul(one, x, d, 1), PRIM_OK);
        EXPECT_EQ(d[0], 0.1);
        EXPECT_EQ(d[1], -7.5);
        ASSERT_EQ(prim_cmul(i, i, d, 1), PRIM_OK);
        EXPECT_EQ(d[0], -1.0);
        EXPECT_EQ(d[1], 0.0);
        d[0] = d[1] = 9;
        EXPECT_EQ(prim_cmul(one, x, nullptr, 0), PRIM_ERR_NULL);
        EXPECT_EQ(prim_cmul(nullptr, x, d, 1), PRIM_ERR_NULL);
        EXPECT_EQ(prim_cmul_acc(one, nullptr, d, -1), PRIM_ERR_NULL);
        EXPECT_EQ(prim_cmul(one, x, d, 0), PRIM_ERR_SIZE);
        EXPECT_EQ(prim_cmul_acc(one, x, d, -3), PRIM_ERR_SIZE);
        EXPECT_EQ(d[0], 9.0);
        EXPECT_EQ(d[1], 9.0);
    }
}

// One product run against the reference; reports whether the call streamed its stores.
bool cmulCase(int level, int n, int offA, int offB, int offD, bool acc) {
    SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " offsets " << offA << "/" << offB << "/"
                                    << offD << (acc ? " accumulate" : ""));
    // One set of operands, cut to each count.
    static const auto av = fftref::randomReals(2 * 30001, 21), bv = fftref::randomReals(2 * 30001, 22),
                      dv = fftref::randomReals(2 * 30001, 23);
    Buffer a(2 * n, offA), b(2 * n, offB), d(2 * n + 4, offD), e(2 * n);
    std::copy_n(av.begin(), 2 * n, a.p);
    std::copy_n(bv.begin(), 2 * n, b.p);
    std::copy_n(dv.begin(), 2 * n, d.p);
    std::copy_n(dv.begin(), 2 * n, e.p);
    d.p[2 * n] = d.p[2 * n + 1] = 42.0;
    const int64_t before = prim_memory_streamed();
    if (acc) {
        EXPECT_EQ(prim_cmul_acc(a.p, b.p, d.p, n), PRIM_OK);
        refMulAcc(a.p, b.p, e.p, n, level == 5);
    } else {
        EXPECT_EQ(prim_cmul(a.p, b.p, d.p, n), PRIM_OK);
        refMul(a.p, b.p, e.p, n);
    }
    EXPECT_TRUE(sameBits(d.p, e.p, size_t(2 * n)));
    EXPECT_EQ(d.p[2 * n], 42.0);
    EXPECT_EQ(d.p[2 * n + 1], 42.0);
    return prim_memory_streamed() != before;
}

TEST(FftCmul, StreamingThresholdOfTheSseLevels) {
    // Levels 0 to 4 bypass the cache above 21845 elements into an aligned destination with an aligned
    // operand; the results are the same bits either way.
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int n : {21844, 21845, 21846, 21847, 30001}) {
            for (const auto& [offA, offB] : std::vector<std::pair<int, int>>{{0, 0}, {0, 8}, {8, 0}, {8, 8}}) {
                for (int offD : {0, 16, 8}) {
                    const bool expected = level < 5 && n > 21845 && offD != 8 && (offA == 0 || offB == 0);
                    EXPECT_EQ(cmulCase(level, n, offA, offB, offD, false), expected);
                    EXPECT_FALSE(cmulCase(level, n, offA, offB, offD, true));
                }
            }
        }
    }
}

TEST(FftCmul, StepBoundariesOfTheAvxLevel) {
    // Level 5: eight elements per step once d is 32-byte aligned (after one element from a 16-byte
    // boundary), element by element when fewer than eight would be left or d is only 8-byte aligned; the
    // accumulation reaches a 64-byte boundary first and prefetches above 32768 bytes of arrays (n = 683).
    // Every level runs the same cases against its own reference.
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 10, 15, 16, 17, 18, 23, 24, 25, 100, 681, 682, 683, 684, 1001}) {
            for (int offD : {0, 8, 16, 32, 48}) {
                for (int offA : {0, 8}) {
                    cmulCase(level, n, offA, 0, offD, false);
                    cmulCase(level, n, offA, 16, offD, true);
                }
            }
        }
    }
}

TEST(FftCmul, InPlaceAtTheAvxStepBoundaries) {
    // A destination equal to an operand runs element by element at level 5 and in pairs elsewhere (streamed
    // out for the longest count).
    for (int level : runnableLevels()) {
        LevelGuard guard(level);
        for (int n : {8, 9, 16, 17, 64, 21846}) {
            for (int off : {0, 16}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " n " << n << " offset " << off);
                const auto av = fftref::randomReals(size_t(2 * n), 31), bv = fftref::randomReals(size_t(2 * n), 32);
                Buffer a(2 * n, off), b(2 * n, off), e(2 * n);
                std::copy(av.begin(), av.end(), a.p);
                std::copy(bv.begin(), bv.end(), b.p);
                refMul(a.p, b.p, e.p, n);
                ASSERT_EQ(prim_cmul(a.p, b.p, a.p, n), PRIM_OK);
                EXPECT_TRUE(sameBits(a.p, e.p, size_t(2 * n)));
                std::copy(av.begin(), av.end(), a.p);
                ASSERT_EQ(prim_cmul(a.p, b.p, b.p, n), PRIM_OK);
                EXPECT_TRUE(sameBits(b.p, e.p, size_t(2 * n)));
                std::copy(bv.begin(), bv.end(), b.p);
                std::copy(av.begin(), av.end(), e.p);
                refMulAcc(a.p, b.p, e.p, n, level == 5);
                ASSERT_EQ(prim_cmul_acc(a.p, b.p, a.p, n), PRIM_OK);
                EXPECT_TRUE(sameBits(a.p, e.p, size_t(2 * n)));
            }
        }
    }
}

} // namespace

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

} // namespace

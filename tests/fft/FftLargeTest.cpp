// Orders above the medium range: the cut into parts and the column steps with the combine-stage
// twiddles, including a part that is cut a second time (order 24 at levels 0/1).
#include "FftReference.h"
#include "FftTestSupport.h"

#include <cmath>

using namespace ffttest;

namespace {

// Debug and sanitizer builds are some forty times slower: there order 19 stands for both (the large-order
// tests run 19 to 21 at level 0 in those builds).
#ifdef NDEBUG
constexpr int kLastEveryLevelOrder = 20;
#else
constexpr int kLastEveryLevelOrder = 19;
#endif

TEST(FftLarge, Orders19And20AtEveryLevel) {
    for (int order = 19; order <= kLastEveryLevelOrder; ++order) {
        const size_t n = size_t(1) << order;
        const auto x = fftref::randomReals(n, 500u + unsigned(order));
        const auto ref = fftref::realForward(x);
        for (int level : runnableLevels()) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            LevelGuard guard(level);
            Spec s(order);
            ASSERT_EQ(s.status, PRIM_OK);
            Buffer b(n);
            std::copy(x.begin(), x.end(), b.p);
            ASSERT_EQ(prim_rdft_forward(b.p, s.spec, s.workPtr()), PRIM_OK);
            EXPECT_LE(double(fftref::relError(b.p, ref, n)), 1e-15 * order);
            ASSERT_EQ(prim_rdft_inverse(b.p, s.spec, nullptr), PRIM_OK);
            std::vector<double> expect(x);
            for (double& v : expect)
                v *= double(n);
            EXPECT_LE(double(fftref::relError(b.p, expect, n)), 2e-15 * order);
        }
    }
}

TEST(FftLarge, CombineTwiddlesOfOrder16) {
    // Levels 0/1, m = 15: the first values in units of 2 pi / 2^15 are (0, 4), (0, 8), (0, 12), (8, 12).
    LevelGuard guard(0);
    Spec s(16);
    const double* t = s.spec->combineTwiddles[0];
    ASSERT_NE(t, nullptr);
    const double unit = 2 * M_PI / 32768;
    const int pairs[4][2] = {{0, 4}, {0, 8}, {0, 12}, {8, 12}};
    for (int i = 0; i < 4; ++i)
        for (int l = 0; l < 2; ++l) {
            EXPECT_NEAR(t[4 * i + l], std::cos(unit * pairs[i][l]), 2e-16) << i;
            EXPECT_NEAR(t[4 * i + 2 + l], -std::sin(unit * pairs[i][l]), 2e-16) << i;
        }
}

TEST(FftLarge, TwiceCutOrder24) {
    LevelGuard guard(0);
    const int order = 24;
    const size_t n = size_t(1) << order;
    Spec s(order);
    ASSERT_EQ(s.status, PRIM_OK);
    ASSERT_NE(s.spec->combineTwiddles[1], nullptr);
    Buffer b(n);
    std::fill(b.p, b.p + n, 0.0);
    b[1] = 1.0; // X_k = e^(-2 pi i k / N)
    ASSERT_EQ(prim_rdft_forward(b.p, s.spec, s.workPtr()), PRIM_OK);
    EXPECT_NEAR(b[0], 1.0, 1e-13);
    EXPECT_NEAR(b[1], -1.0, 1e-13);
    double worst = 0;
    for (size_t k = 1; k < n / 2; k += 997) {
        const long double a = -2 * fftref::kPi * (long double)k / (long double)n;
        worst = std::max(worst, std::fabs(b[2 * k] - double(cosl(a))));
        worst = std::max(worst, std::fabs(b[2 * k + 1] - double(sinl(a))));
    }
    EXPECT_LT(worst, 1e-13);
    ASSERT_EQ(prim_rdft_inverse(b.p, s.spec, s.workPtr()), PRIM_OK);
    double err = 0;
    for (size_t i = 0; i < n; ++i)
        err = std::max(err, std::fabs(b[i] - (i == 1 ? double(n) : 0.0)));
    EXPECT_LT(err / double(n), 1e-13);
}

} // namespace

// Level 3 (SSSE3 with MOVBE) with one shared set-up record from several threads at once: the level's
// members (codelets, split steps, chunk join, cut transforms) are found on first use from every thread
// and give the single-threaded bits.
#include "FftReference.h"
#include "FftTestSupport.h"

#include <algorithm>

using namespace ffttest;

namespace {

TEST(FftAtomThreads, SharedRecordsConcurrentTransforms) {
    const auto levels = runnableLevels();
    if (std::find(levels.begin(), levels.end(), 3) == levels.end()) GTEST_SKIP() << "no SSSE3 with MOVBE";
    LevelGuard guard(3);
    // Complex codelet, medium passes, chunk join, one cut.
    for (int order : {6, 10, 14, 15}) {
        SCOPED_TRACE(order);
        const size_t n = size_t(1) << order;
        Spec s(order, PRIM_SCALE_INV);
        ASSERT_EQ(s.status, PRIM_OK);
        const auto x = fftref::randomReals(n, 91u + unsigned(order));
        Buffer expected(n);
        std::copy(x.begin(), x.end(), expected.p);
        ASSERT_EQ(prim_rdft_forward(expected.p, s.spec, s.workPtr()), PRIM_OK);

        const auto sameSamples = [&](const double* b) { return fftref::relError(b, x, n) <= 1e-14L; };
        EXPECT_EQ(concurrentFailures(s.spec, s.work.size(), x, expected.p, 4, sameSamples), 0);
    }
}

} // namespace

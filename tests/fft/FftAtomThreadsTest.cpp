// Level 3 (SSSE3 with MOVBE) with one shared set-up record from several threads at once: the level's
// members (codelets, split steps, chunk join, cut transforms) are found on first use from every thread
// and give the single-threaded bits.
#include "FftReference.h"
#include "FftTestSupport.h"

#include <algorithm>
#include <atomic>
#include <thread>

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

        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                Buffer b(n, (t & 1) * 8);
                std::vector<uint8_t> work(s.work.size());
                for (int i = 0; i < 4; ++i) {
                    std::copy(x.begin(), x.end(), b.p);
                    uint8_t* own = (t & 2) ? work.data() : nullptr;
                    if (prim_rdft_forward(b.p, s.spec, own) != PRIM_OK || !sameBits(b.p, expected.p, n))
                        ++mismatches;
                    if (prim_rdft_inverse(b.p, s.spec, own) != PRIM_OK ||
                        fftref::relError(b.p, x, n) > 1e-14L)
                        ++mismatches;
                }
            });
        }
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(mismatches.load(), 0);
    }
}

} // namespace

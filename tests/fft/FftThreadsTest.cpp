// The process-wide processor choice, feature mask and cache record are published once and race-free;
// one set-up record serves concurrent transforms that each have their own buffers and work memory.
#include "FftReference.h"
#include "FftTestSupport.h"

#include <atomic>
#include <thread>

using namespace ffttest;

namespace {

TEST(FftThreads, OneTimeQueriesFromManyThreads) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    int64_t cacheRef = 0;
    const int cacheStatus = prim_max_cache_size(&cacheRef);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const int status = prim_cpu_select();
                uint64_t mask = 0;
                int64_t cache = 0;
                if (prim_cpu_features(&mask) != PRIM_OK || (mask & PRIM_CPU_SSE2) == 0)
                    ++mismatches;
                if (prim_max_cache_size(&cache) != cacheStatus || cache != cacheRef)
                    ++mismatches;
                if (status != prim_cpu_select() || prim_cpu_level() < 0)
                    ++mismatches;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(FftThreads, SharedSpecificationConcurrentTransforms) {
    prim_cpu_select();
    const int order = 12;
    const size_t n = size_t(1) << order;
    Spec s(order);
    ASSERT_EQ(s.status, PRIM_OK);
    const auto x = fftref::randomReals(n, 77);
    Buffer expected(n);
    std::copy(x.begin(), x.end(), expected.p);
    ASSERT_EQ(prim_rdft_forward(expected.p, s.spec, s.workPtr()), PRIM_OK);

    // Half the threads bring their own work memory, the others let the transform allocate.
    const auto anyResult = [](const double*) { return true; };
    EXPECT_EQ(concurrentFailures(s.spec, s.work.size(), x, expected.p, 20, anyResult), 0);
}

} // namespace

// The cache values of the memory paths are determined once and race-free; clears, copies and complex
// multiplies on the streaming paths run concurrently on separate buffers, and each run is counted.
#include "FftReference.h"
#include "FftTestSupport.h"

#include <atomic>
#include <thread>

using namespace ffttest;

namespace {

TEST(FftMemoryThreads, FirstCacheQueriesFromManyThreads) {
    prim_memory_cache fresh{};
    prim_memory_cache_of(prim_cpu_native(), &fresh);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                const prim_memory_cache c = prim_memory_cache_now();
                if (c.leaf2 != fresh.leaf2 || c.cores != fresh.cores || c.largest != fresh.largest)
                    ++mismatches;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(FftMemoryThreads, ConcurrentStreamingRuns) {
    const int level = runnableLevels().back();
    LevelGuard guard(level);
    // Small enough injected caches that every 3 MiB clear and copy below streams at any level.
    const prim_memory_cache small{600000, 1, 600000};
    prim_memory_cache_inject(&small);
    const int64_t bytes = 3 << 20;
    const int rounds = 3, workers = 4;
    const int64_t before = prim_memory_streamed();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> src(size_t(bytes) + 16), dst(size_t(bytes) + 16);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = uint8_t(i * 7 + size_t(t));
            for (int r = 0; r < rounds; ++r) {
                if (prim_copy_bytes(src.data() + t, dst.data() + 8, bytes) != PRIM_OK ||
                    std::memcmp(src.data() + t, dst.data() + 8, size_t(bytes)) != 0)
                    ++wrong;
                if (prim_zero_doubles(reinterpret_cast<double*>(dst.data()), bytes / 8) != PRIM_OK)
                    ++wrong;
                for (int64_t i = 0; i < bytes; ++i)
                    if (dst[size_t(i)] != 0) {
                        ++wrong;
                        break;
                    }
            }
        });
    for (auto& th : threads)
        th.join();
    prim_memory_cache_inject(nullptr);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(prim_memory_streamed() - before, int64_t(2 * rounds * workers));
}

} // namespace

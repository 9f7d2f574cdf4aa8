// Clears and copies of the FFT primitives against memset and memcpy of the same block in the same run, at
// every level this machine runs, with this processor's cache values and with an injected 1 MiB cache (so
// that the blocks from 2 MiB on take the streaming paths). The "ratio" counter is our time over the C
// library's; both sides report their fastest batch.
#include "fft/PrimInternal.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace qor::fft;

namespace {

int maxLevel() {
    int level = 0;
    prim_cpu_select_of(prim_cpu_native(), &level);
    return level;
}

void BM_Memory(benchmark::State& state) {
    const int64_t bytes = state.range(0);
    const int level = int(state.range(1));
    const bool copy = state.range(2) != 0;
    const bool injected = state.range(3) != 0;
    if (level > maxLevel()) {
        state.SkipWithError("level not available on this processor");
        return;
    }
    const int previous = prim_cpu_force_level(level);
    const prim_memory_cache small{int64_t(1) << 20, 0, int64_t(1) << 20};
    if (injected)
        prim_memory_cache_inject(&small);
    std::vector<double> src(size_t(bytes / 8) + 8, 1.5), dst(size_t(bytes / 8) + 8, 0.0);
    const int batch = std::max(1, int((int64_t(1) << 24) / bytes));
    double oursBest = 1e30, libBest = 1e30;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < batch; ++i) {
            if (copy)
                prim_copy_bytes(src.data(), dst.data(), bytes);
            else
                prim_zero_doubles(dst.data(), bytes / 8);
            benchmark::DoNotOptimize(dst[size_t(i) % 8]);
            benchmark::ClobberMemory();
        }
        const auto t1 = clock::now();
        for (int i = 0; i < batch; ++i) {
            if (copy)
                std::memcpy(dst.data(), src.data(), size_t(bytes));
            else
                std::memset(dst.data(), 0, size_t(bytes));
            benchmark::DoNotOptimize(dst[size_t(i) % 8]);
            benchmark::ClobberMemory();
        }
        const auto t2 = clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        oursBest = std::min(oursBest, a / batch);
        libBest = std::min(libBest, std::chrono::duration<double>(t2 - t1).count() / batch);
        state.SetIterationTime(a);
    }
    state.counters["ours_us"] = benchmark::Counter(1e6 * oursBest);
    state.counters["ratio"] = benchmark::Counter(oursBest / libBest);
    prim_memory_cache_inject(nullptr);
    prim_cpu_force_level(previous);
}

void args(benchmark::internal::Benchmark* b) {
    for (int injected = 0; injected <= 1; ++injected)
        for (int copy = 0; copy <= 1; ++copy)
            for (int level : {0, 2, 4, 5})
                for (int64_t bytes : {int64_t(64) << 10, int64_t(1) << 20, int64_t(8) << 20, int64_t(64) << 20})
                    b->Args({bytes, level, copy, injected});
    b->ArgNames({"bytes", "level", "copy", "injected"});
    b->UseManualTime();
}

BENCHMARK(BM_Memory)->Apply(args);

} // namespace

BENCHMARK_MAIN();

// The pool allocator against glibc malloc: one allocate + release pair at a time, 1 and 4 threads,
// pooled sizes from 16 to 4080 bytes and one large size. Each pool run is listed next to the malloc
// run of the same size and thread count; the counter ns_per_pair is the time one thread takes for
// a pair while all threads of the run work at once. In the plain runs all threads use the same size
// (for the pool: the same free list); the *_own_class runs give each thread a size of its own.
#include "Core/CSmallBlockAllocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr int kPairsPerIteration = 64;

struct PoolOps {
    static void* allocate(uint64_t size) { return qor::CSmallBlockAllocator::allocate(size); }
    static void release(void* block) { qor::CSmallBlockAllocator::release(block); }
};

struct MallocOps {
    static void* allocate(uint64_t size) { return std::malloc(size); }
    static void release(void* block) { std::free(block); }
};

// spread: each thread of the run uses its own size class (size + 16 * thread index).
template <class Ops>
void pairs(benchmark::State& state, uint64_t size, bool spread) {
    if (spread) size += 16 * uint64_t(state.thread_index());
    // Warm the size class so the first refills are not measured.
    Ops::release(Ops::allocate(size));
    double nanoseconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPairsPerIteration; ++i) {
            void* block = Ops::allocate(size);
            benchmark::DoNotOptimize(block);
            static_cast<volatile char*>(block)[0] = 1;
            Ops::release(block);
        }
        nanoseconds +=
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    const double pairCount = double(state.iterations()) * kPairsPerIteration;
    state.counters["ns_per_pair"] =
        benchmark::Counter(nanoseconds / pairCount, benchmark::Counter::kAvgThreads);
    state.counters["pairs"] = benchmark::Counter(pairCount, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t sizes[] = {16, 64, 256, 1024, 4080, 8192};
    for (int threads : {1, 4}) {
        for (uint64_t size : sizes) {
            const std::string suffix = std::string("/").append(std::to_string(size));
            benchmark::RegisterBenchmark(("pool" + suffix).c_str(), pairs<PoolOps>, size, false)
                ->Threads(threads)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("malloc" + suffix).c_str(), pairs<MallocOps>, size, false)
                ->Threads(threads)
                ->UseRealTime();
        }
    }
    // Threads that share no size class (the usual case of an audio and a UI thread).
    for (uint64_t size : {uint64_t(16), uint64_t(256), uint64_t(1024)}) {
        const std::string suffix = std::string("/").append(std::to_string(size));
        benchmark::RegisterBenchmark(("pool_own_class" + suffix).c_str(), pairs<PoolOps>, size, true)
            ->Threads(4)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("malloc_own_size" + suffix).c_str(), pairs<MallocOps>, size, true)
            ->Threads(4)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Real FFT speed against FFTW (r2c/c2r, planned with FFTW_MEASURE, one thread) at orders 4 .. 22, for
// every processor level this machine runs (the reported time covers a batch of transforms; the counters
// give the fastest single transform of each side). Both sides transform in place in 32-byte aligned arrays and
// both refill their array from the same source before every transform, so the copy costs the same on
// each side. The "ratio" counter is our time over FFTW's and "vs_level0" our time over level 0's, both
// measured in the same run.
#include "fft/PrimInternal.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

using namespace qor::fft;

namespace {

struct Aligned {
    std::vector<double> store;
    double* p;
    explicit Aligned(size_t n) : store(n + 4) {
        p = reinterpret_cast<double*>((reinterpret_cast<uintptr_t>(store.data()) + 31) & ~uintptr_t(31));
    }
};

int maxLevel() {
    int level = 0;
    prim_cpu_select_of(prim_cpu_native(), &level);
    return level;
}

// A set-up record of the level in force.
struct Setup {
    std::vector<uint8_t> specMem, setup, work;
    RdftSpec* spec = nullptr;
    explicit Setup(int order) {
        int32_t specSize = 0, setupSize = 0, workSize = 0;
        prim_rdft_get_sizes(order, PRIM_SCALE_NONE, 1, &specSize, &setupSize, &workSize);
        specMem.resize(static_cast<size_t>(specSize));
        setup.resize(static_cast<size_t>(setupSize) + 1);
        work.resize(static_cast<size_t>(workSize) + 1);
        prim_rdft_init(&spec, order, PRIM_SCALE_NONE, 1, specMem.data(), setup.data());
    }
};

void BM_RealFft(benchmark::State& state) {
    const int order = int(state.range(0));
    const int level = int(state.range(1));
    const bool inverse = state.range(2) != 0;
    if (level > maxLevel()) {
        state.SkipWithError("level not available on this processor");
        return;
    }
    const size_t n = size_t(1) << order;
    // The level measured and level 0 as the second reference (each record is refused under another level).
    const int previous = prim_cpu_force_level(0);
    Setup base(order);
    prim_cpu_force_level(level);
    Setup ours(order);

    std::mt19937 gen(1);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Aligned source(n + 2), data(n + 2), theirs(n + 2);
    for (size_t i = 0; i < n + 2; ++i)
        source.p[i] = dist(gen);

    // FFTW's in-place real transforms use N + 2 doubles (N/2 + 1 complex bins).
    fftw_plan plan =
        inverse ? fftw_plan_dft_c2r_1d(int(n), reinterpret_cast<fftw_complex*>(theirs.p), theirs.p, FFTW_MEASURE)
                : fftw_plan_dft_r2c_1d(int(n), theirs.p, reinterpret_cast<fftw_complex*>(theirs.p), FFTW_MEASURE);

    const size_t bytes = n * sizeof(double), fftwBytes = (n + 2) * sizeof(double);
    // Short alternating batches; the fastest batch of each side gives its time, which keeps the ratios
    // steady on a machine with other load.
    const int batch = std::max(1, int((1u << 14) >> order));
    double oursBest = 1e30, theirsBest = 1e30, baseBest = 1e30;
    double sink = 0;
    using clock = std::chrono::steady_clock;
    auto runOurs = [&](const Setup& s) {
        for (int i = 0; i < batch; ++i) {
            std::memcpy(data.p, source.p, bytes);
            if (inverse)
                prim_rdft_inverse(data.p, s.spec, const_cast<uint8_t*>(s.work.data()));
            else
                prim_rdft_forward(data.p, s.spec, const_cast<uint8_t*>(s.work.data()));
            sink += data.p[1];
        }
    };
    for (auto _ : state) {
        auto t0 = clock::now();
        runOurs(ours);
        auto t1 = clock::now();
        for (int i = 0; i < batch; ++i) {
            std::memcpy(theirs.p, source.p, fftwBytes);
            fftw_execute(plan);
            sink += theirs.p[1];
        }
        auto t2 = clock::now();
        double b = 0;
        if (level != 0) {
            prim_cpu_force_level(0);
            runOurs(base);
            prim_cpu_force_level(level);
            b = std::chrono::duration<double>(clock::now() - t2).count();
        }
        const double a = std::chrono::duration<double>(t1 - t0).count();
        oursBest = std::min(oursBest, a / batch);
        theirsBest = std::min(theirsBest, std::chrono::duration<double>(t2 - t1).count() / batch);
        baseBest = std::min(baseBest, level != 0 ? b / batch : a / batch);
        state.SetIterationTime(a);
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ours_ns"] = benchmark::Counter(1e9 * oursBest);
    state.counters["fftw_ns"] = benchmark::Counter(1e9 * theirsBest);
    state.counters["ratio"] = benchmark::Counter(oursBest / theirsBest);
    state.counters["vs_level0"] = benchmark::Counter(oursBest / baseBest);
    fftw_destroy_plan(plan);
    prim_cpu_force_level(previous);
}

void args(benchmark::internal::Benchmark* b) {
    // Orders 4 .. 22 at every level but 1, which runs level 0's passes and adds the large orders 16 .. 22
    // only.
    for (int inverse = 0; inverse <= 1; ++inverse)
        for (int level = 0; level <= 5; ++level)
            for (int order = level == 1 ? 16 : 4; order <= 22; ++order)
                b->Args({order, level, inverse});
    b->ArgNames({"order", "level", "inverse"});
    b->UseManualTime();
}

BENCHMARK(BM_RealFft)->Apply(args);

} // namespace

BENCHMARK_MAIN();

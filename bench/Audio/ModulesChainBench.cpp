// The equaliser's module chain against the same arithmetic run as a plain loop of kernel calls on
// contiguous buffers (no graph, no slots, no links), and the time to rebuild the oversampling chain.
//
// "Band": filter + DC filter + HeatCore per band, stereo; "x1"/"x8": the band section alone at the base
// rate, or the whole main chain with 8x oversampling on the steep and soft half-band filters. Each
// benchmark runs its chain and its reference alternately over the same block size; "ours_ns" and
// "ref_ns" are nanoseconds per stereo sample frame at the base rate, "ratio" is ours over the
// reference and "rtf" how many times faster than real time the chain runs. Target: seven bands at most
// 1.5 times the plain loop at 1x and at 8x. "Rebuild" reports the microseconds of the block in which
// the oversampling goes from 1x to 8x (it rebuilds both resamplers on the audio thread) next to a
// steady 8x block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "../../tests/Audio/ModulesChain.h"
#include "PlainChain.h"

using namespace qor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlock = 512;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void chainBench(benchmark::State& state, int bands, bool whole, int mode) {
    modchain::Chain chain;
    std::string error;
    if (!chain.describe(error) || !chain.build(bands, 44100.0, !whole, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    chain.setGlobal("plugin.mode", mode);
    chain.setGlobal("plugin.lp", 0);
    chain.flush();
    for (int i = 0; i < 20; ++i)
        chain.block(kBlock);
    PlainChain plain(bands, whole ? mode - 1 : 0, 44100.0, kBlock);
    for (int i = 0; i < 20; ++i)
        plain.block();
    double ours = 0, ref = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        chain.block(kBlock);
        const auto t1 = Clock::now();
        plain.block();
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    benchmark::DoNotOptimize(plain.sink());
    benchmark::DoNotOptimize(chain.drain->passes);
    const double frames = double(state.iterations()) * kBlock;
    state.counters["ours_ns"] = benchmark::Counter(1e9 * ours / frames);
    state.counters["ref_ns"] = benchmark::Counter(1e9 * ref / frames);
    state.counters["ratio"] = benchmark::Counter(ref > 0 ? ours / ref : 0);
    state.counters["rtf"] = benchmark::Counter(ours > 0 ? frames / 44100.0 / ours : 0);
}

void BM_OneBand_x1(benchmark::State& s) {
    chainBench(s, 1, false, 1);
}
void BM_SevenBands_x1(benchmark::State& s) {
    chainBench(s, 7, false, 1);
}
void BM_OneBand_Chain_x8(benchmark::State& s) {
    chainBench(s, 1, true, 4);
}
void BM_SevenBands_Chain_x8(benchmark::State& s) {
    chainBench(s, 7, true, 4);
}
BENCHMARK(BM_OneBand_x1)->UseManualTime();
BENCHMARK(BM_SevenBands_x1)->UseManualTime();
BENCHMARK(BM_OneBand_Chain_x8)->UseManualTime();
BENCHMARK(BM_SevenBands_Chain_x8)->UseManualTime();

void BM_Rebuild_1x_to_8x(benchmark::State& state) {
    modchain::Chain chain;
    std::string error;
    if (!chain.describe(error) || !chain.build(7, 44100.0, false, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    chain.setGlobal("plugin.lp", 0);
    chain.setGlobal("plugin.mode", 1);
    chain.flush();
    for (int i = 0; i < 10; ++i)
        chain.block(kBlock);
    double rebuild = 0, steady = 0;
    for (auto _ : state) {
        chain.setGlobal("plugin.mode", 4);
        chain.flush();
        const auto t0 = Clock::now();
        chain.block(kBlock);
        const auto t1 = Clock::now();
        chain.block(kBlock);
        const auto t2 = Clock::now();
        rebuild += seconds(t0, t1);
        steady += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
        chain.setGlobal("plugin.mode", 1);
        chain.flush();
        chain.block(kBlock);
    }
    const double n = double(state.iterations());
    state.counters["rebuild_us"] = benchmark::Counter(1e6 * rebuild / n);
    state.counters["steady8x_us"] = benchmark::Counter(1e6 * steady / n);
}
BENCHMARK(BM_Rebuild_1x_to_8x)->UseManualTime()->Iterations(50);

} // namespace

BENCHMARK_MAIN();

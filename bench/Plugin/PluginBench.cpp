// The whole plug-in, as a host's audio thread runs it: stereo at 44.1 kHz in blocks of 512 frames
// through an instance of the linked plug-in (every module of the shared description, the host
// wrapper, the parameter flush of every block), against the plain loop of the same equaliser
// arithmetic (bench/Audio/PlainChain.h: seven bands with their oversampling stages, no graph).
//
// "Plugin_<n>x_<phase>": oversampling n (1, 2, 4, 8) with the minimum-phase (half-band IIR) or the
// linear-phase resampling filters. Both run alternately over the same block size; "ours_ns" and
// "ref_ns" are nanoseconds per stereo frame, "ratio" is ours over the plain loop and "rtf" how many
// times faster than real time the plug-in runs, "latency" the delay it reports to the host. Target: at
// most 2 times the plain loop at 1x.
// "ProgramChange" reports the microseconds of a program change made on the audio thread together
// with the block after it, next to a steady block; "OversamplingChange" the same for 1x to 8x.
// "WorstBlock_ProgramChanges": 60 s of stereo in blocks of 512 frames, once with a program change
// made by another thread (the host's user interface) every 100 blocks and once without, in the same
// run: the worst block, the 99th and the 99.9th percentile of each in wall time ("worst_us",
// "p99_us", "p999_us") and in the audio thread's own CPU time ("cpu_..."; a shared machine's other
// work shows in wall time only), and their ratios, changing over steady ("worst_ratio",
// "p999_ratio", "cpu_worst_ratio", "cpu_p999_ratio"; target: a worst ratio of at most 1.5). The blocks
// that delivered a change to the graph ("cpu_change_blocks") in CPU time: their median and worst
// ("cpu_change_p50_us", "cpu_change_worst_us") and the median over the median steady block
// ("cpu_change_p50_ratio"), which the machine's other work disturbs least.
// "ChangeCost/<frames>/<kind>": what a change costs the processing thread, in its own CPU time
// (CLOCK_THREAD_CPUTIME_ID), stereo noise at 44.1 kHz in blocks of 32 or 512 frames. A second thread
// makes a change every 100 blocks: kind 0 one band's gain (set as the user interface sets it), kind 1
// programs of the same structure (the factory programs 1, 2, 3 in turn), kind 2 programs that split or
// join the channel groups (1, 4, 2, 5, 3, 6: left and right in one group, then in two), and kind 3 the
// same requests with no change (the floor of the measure: the worst of four blocks over a median). The
// processing thread asks for the change before a block and goes on; before the next block it waits for
// the other thread's call to return (spinning, uncounted), so the change is delivered in that block or
// the two after it.
// Per change, the costliest block from the request to three blocks after it, over the median steady
// block of the same run (blocks 20 to 49 after each change): "ratio_p50" (median over the changes),
// "ratio_worst"; "steady_us", "change_p50_us", "change_worst_us" the times themselves, and
// "worst_budget" the worst change block's share of the block's real-time budget (frames / rate).
// Targets: programs of the same structure at most 1.3 (median), splits and joins at most 2, at 32
// frames the worst change block at most 25 % of the budget.
// "BlockSize/<frames>/<n>x": the real-time factor ("rtf"; "rtf_cpu" in the thread's CPU time) and the
// microseconds per call ("us_per_call") at that many frames per process call (1, 16, 32, 64, 128, 512
// and 4096), stereo at 44.1 kHz, 1x and 8x.
// "Graph/<frames>/<n>x": the same with the steady-state run plan switched off: every call runs through
// the graph (as the calls that take a change do). "Automated/<frames>/<n>x": the host sets an
// equaliser gain before every call.
// "CallCost/<n>x": the targets of the fixed cost of a call, in one run. The real-time factors at 16 and
// at 512 frames per call, measured alternately, and "ratio_16_512", 16 over 512 (target: at least 0.6);
// the microseconds of a call of 1 frame ("call_us") against "bound_us", a plain loop that runs the same
// kernels as that call (the ops of one call, taken with the context's op observer, on copies of their
// buffers), and "ratio_1_bound", call over bound (target: at most 4).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "../Audio/PlainChain.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/CZEPRAContext.h"
#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using Clock = std::chrono::steady_clock;
using plugintest::CInProcessInstance;

namespace {

constexpr int32_t kBlock = 512;
constexpr double kRate = 44100.0;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Oversampling factor n as the value of "oversampling" (Auto, 1x, 2x, 4x, 8x).
double oversamplingValue(int factor) {
    return factor == 8 ? 4 : factor == 4 ? 3 : factor == 2 ? 2 : 1;
}

int stagesOf(int factor) {
    return factor == 8 ? 3 : factor == 4 ? 2 : factor == 2 ? 1 : 0;
}

std::unique_ptr<CInProcessInstance> makeInstance(benchmark::State& state, int factor, bool linearPhase) {
    auto plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, kRate, kBlock);
    if (!plugin->valid()) {
        state.SkipWithError("the plug-in made no instance");
        return nullptr;
    }
    if (!plugin->setNamed("plugin.modMain.oversampling", oversamplingValue(factor)) ||
        !plugin->setNamed("plugin.modMain.lp-oversampling-enable", linearPhase ? 1 : 0)) {
        state.SkipWithError("no oversampling parameters");
        return nullptr;
    }
    plugin->resume();
    for (size_t c = 0; c < 2 && c < plugin->in().size(); ++c)
        for (int32_t i = 0; i < kBlock; ++i)
            plugin->in()[c][size_t(i)] = float(0.25 * std::sin(0.05 * i + double(c)));
    for (int i = 0; i < 50; ++i)
        plugin->process();
    return plugin;
}

void pluginBench(benchmark::State& state, int factor, bool linearPhase) {
    std::unique_ptr<CInProcessInstance> plugin = makeInstance(state, factor, linearPhase);
    if (!plugin) return;
    qor::PlainChain plain(7, stagesOf(factor), kRate, kBlock);
    for (int i = 0; i < 20; ++i)
        plain.block();
    double ours = 0, ref = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        plugin->process();
        const auto t1 = Clock::now();
        plain.block();
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        ref += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    benchmark::DoNotOptimize(plain.sink());
    benchmark::DoNotOptimize(plugin->out()[0][7]);
    const double frames = double(state.iterations()) * kBlock;
    state.counters["ours_ns"] = benchmark::Counter(1e9 * ours / frames);
    state.counters["ref_ns"] = benchmark::Counter(1e9 * ref / frames);
    state.counters["ratio"] = benchmark::Counter(ref > 0 ? ours / ref : 0);
    state.counters["rtf"] = benchmark::Counter(ours > 0 ? frames / kRate / ours : 0);
    // The delay the plug-in reports: it tells which resampling filters run.
    state.counters["latency"] = benchmark::Counter(plugin->effect()->initialDelay);
}

void BM_Plugin_1x_MinPhase(benchmark::State& s) {
    pluginBench(s, 1, false);
}
void BM_Plugin_2x_MinPhase(benchmark::State& s) {
    pluginBench(s, 2, false);
}
void BM_Plugin_4x_MinPhase(benchmark::State& s) {
    pluginBench(s, 4, false);
}
void BM_Plugin_8x_MinPhase(benchmark::State& s) {
    pluginBench(s, 8, false);
}
void BM_Plugin_1x_LinearPhase(benchmark::State& s) {
    pluginBench(s, 1, true);
}
void BM_Plugin_2x_LinearPhase(benchmark::State& s) {
    pluginBench(s, 2, true);
}
void BM_Plugin_4x_LinearPhase(benchmark::State& s) {
    pluginBench(s, 4, true);
}
void BM_Plugin_8x_LinearPhase(benchmark::State& s) {
    pluginBench(s, 8, true);
}
BENCHMARK(BM_Plugin_1x_MinPhase)->UseManualTime();
BENCHMARK(BM_Plugin_2x_MinPhase)->UseManualTime();
BENCHMARK(BM_Plugin_4x_MinPhase)->UseManualTime();
BENCHMARK(BM_Plugin_8x_MinPhase)->UseManualTime();
BENCHMARK(BM_Plugin_1x_LinearPhase)->UseManualTime();
BENCHMARK(BM_Plugin_2x_LinearPhase)->UseManualTime();
BENCHMARK(BM_Plugin_4x_LinearPhase)->UseManualTime();
BENCHMARK(BM_Plugin_8x_LinearPhase)->UseManualTime();

// A change on the audio thread followed by the block that applies it, against a steady block after.
template <typename Change, typename Back>
void changeBench(benchmark::State& state, std::unique_ptr<CInProcessInstance> plugin, Change change, Back back) {
    if (!plugin) return;
    double changed = 0, steady = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        change(*plugin);
        plugin->process();
        const auto t1 = Clock::now();
        plugin->process();
        const auto t2 = Clock::now();
        changed += seconds(t0, t1);
        steady += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
        back(*plugin);
        for (int i = 0; i < 4; ++i)
            plugin->process();
    }
    benchmark::DoNotOptimize(plugin->out()[0][7]);
    const double n = double(state.iterations());
    state.counters["change_us"] = benchmark::Counter(1e6 * changed / n);
    state.counters["steady_us"] = benchmark::Counter(1e6 * steady / n);
}

void BM_ProgramChange(benchmark::State& state) {
    auto plugin = makeInstance(state, 1, false);
    if (plugin && plugin->numPrograms() < 2) {
        state.SkipWithError("fewer than two programs");
        return;
    }
    changeBench(state, std::move(plugin), [](CInProcessInstance& p) { p.setProgram(1); },
                [](CInProcessInstance& p) { p.setProgram(0); });
}
BENCHMARK(BM_ProgramChange)->UseManualTime()->Iterations(50);

void BM_OversamplingChange_1x_to_8x(benchmark::State& state) {
    changeBench(
        state, makeInstance(state, 1, false),
        [](CInProcessInstance& p) { p.setNamed("plugin.modMain.oversampling", oversamplingValue(8)); },
        [](CInProcessInstance& p) { p.setNamed("plugin.modMain.oversampling", oversamplingValue(1)); });
}
BENCHMARK(BM_OversamplingChange_1x_to_8x)->UseManualTime()->Iterations(50);

// The CPU time the calling thread has used, in seconds.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Per-block wall and CPU times, and whether the block delivered a parameter change to the graph.
struct BlockTimes {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<bool> delivered;
};

// Per-block times of `blocks` blocks; with `changes`, another thread sets the next program every 100
// blocks while the audio thread goes on (it does not wait for the change).
BlockTimes blockTimes(CInProcessInstance& plugin, int blocks, bool changes) {
    BlockTimes times{std::vector<double>(size_t(blocks), 0.0), std::vector<double>(size_t(blocks), 0.0),
                     std::vector<bool>(size_t(blocks), false)};
    const qor::CAudioParamCollector* collector = plugin.wrapper()->paramCollector;
    std::atomic<int> requested{0};
    std::atomic<bool> done{false};
    std::thread ui([&] {
        int made = 0;
        while (!done.load(std::memory_order_acquire)) {
            const int wanted = requested.load(std::memory_order_acquire);
            if (wanted == made) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            made = wanted;
            plugin.setProgram(made % plugin.numPrograms());
        }
    });
    for (int b = 0; b < blocks; ++b) {
        if (changes && b % 100 == 50) requested.fetch_add(1, std::memory_order_release);
        const uint32_t deliveries = collector->deliveries();
        const double c0 = threadSeconds();
        const auto t0 = Clock::now();
        plugin.process();
        times.wall[size_t(b)] = seconds(t0, Clock::now());
        times.cpu[size_t(b)] = threadSeconds() - c0;
        times.delivered[size_t(b)] = collector->deliveries() != deliveries;
    }
    done.store(true, std::memory_order_release);
    ui.join();
    return times;
}

double percentile(std::vector<double> times, double p) {
    std::sort(times.begin(), times.end());
    return times[size_t(p * double(times.size() - 1))];
}

void BM_WorstBlock_ProgramChanges(benchmark::State& state) {
    auto plugin = makeInstance(state, 1, false);
    if (!plugin) return;
    const int blocks = int(60.0 * kRate / kBlock);
    BlockTimes steady, changing;
    for (auto _ : state) {
        steady = blockTimes(*plugin, blocks, false);
        changing = blockTimes(*plugin, blocks, true);
        state.SetIterationTime(*std::max_element(changing.wall.begin(), changing.wall.end()));
    }
    auto report = [&](const char* prefix, const std::vector<double>& still, const std::vector<double>& moving) {
        const std::string p(prefix);
        const double worstSteady = *std::max_element(still.begin(), still.end());
        const double worstChanging = *std::max_element(moving.begin(), moving.end());
        const double p999Steady = percentile(still, 0.999);
        const double p999Changing = percentile(moving, 0.999);
        state.counters[p + "worst_us_steady"] = benchmark::Counter(1e6 * worstSteady);
        state.counters[p + "worst_us_changes"] = benchmark::Counter(1e6 * worstChanging);
        state.counters[p + "p99_us_steady"] = benchmark::Counter(1e6 * percentile(still, 0.99));
        state.counters[p + "p99_us_changes"] = benchmark::Counter(1e6 * percentile(moving, 0.99));
        state.counters[p + "p999_us_steady"] = benchmark::Counter(1e6 * p999Steady);
        state.counters[p + "p999_us_changes"] = benchmark::Counter(1e6 * p999Changing);
        state.counters[p + "worst_ratio"] = benchmark::Counter(worstSteady > 0 ? worstChanging / worstSteady : 0);
        state.counters[p + "p999_ratio"] = benchmark::Counter(p999Steady > 0 ? p999Changing / p999Steady : 0);
    };
    if (steady.wall.empty()) return;
    report("", steady.wall, changing.wall);
    report("cpu_", steady.cpu, changing.cpu);
    // The blocks that took a change (the graph got a parameter change), in CPU time: what a change costs
    // without the machine's other work, against the median steady block.
    std::vector<double> taken;
    for (size_t b = 0; b < changing.cpu.size(); ++b)
        if (changing.delivered[b]) taken.push_back(changing.cpu[b]);
    if (taken.empty()) return;
    const double steadyMedian = percentile(steady.cpu, 0.5);
    state.counters["cpu_change_blocks"] = benchmark::Counter(double(taken.size()));
    state.counters["cpu_change_p50_us"] = benchmark::Counter(1e6 * percentile(taken, 0.5));
    state.counters["cpu_change_worst_us"] = benchmark::Counter(1e6 * percentile(taken, 1.0));
    state.counters["cpu_p50_us_steady"] = benchmark::Counter(1e6 * steadyMedian);
    state.counters["cpu_change_p50_ratio"] =
        benchmark::Counter(steadyMedian > 0 ? percentile(taken, 0.5) / steadyMedian : 0);
}
BENCHMARK(BM_WorstBlock_ProgramChanges)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Sets one element of a parameter as the user interface does (under the parameter's lock, off the
// processing thread).
void setElementAsEditor(CInProcessInstance& plugin, const char* name, int32_t element, double value) {
    qor::CAudioParam* param = plugin.wrapper()->paramCollector->findParam(qor::CString(name));
    if (!param) return;
    qor::CAudioParamLockScope scope(*param, nullptr);
    if (!param->info().defined) return;
    param->setValues(qor::CAudioParamValueChange::ofElement(0, element, param->info().format, &value, nullptr),
                     &scope, qor::CAudioParamSetContext());
}

// The cost of changes on the processing thread (see the head of the file).
void changeCostBench(benchmark::State& state) {
    const int32_t frames = int32_t(state.range(0));
    const int kind = int(state.range(1));
    static const int kSameStructure[] = {1, 2, 3};
    static const int kSplitJoin[] = {1, 4, 2, 5, 3, 6};
    auto plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, kRate, frames);
    if (!plugin->valid() || plugin->numPrograms() < 7) {
        state.SkipWithError("no instance with the factory programs");
        return;
    }
    state.SetLabel(kind == 0   ? "band gain"
                   : kind == 1 ? "programs, same structure"
                   : kind == 2 ? "programs, groups split/join"
                               : "no change (the measure's floor)");
    // The first program of the sequence, then warm: every change of the sequence once.
    auto change = [&](int n) {
        if (kind == 3) return;
        if (kind == 0)
            setElementAsEditor(*plugin, "plugin.modMain.modTessarinGEQ.geq-gains", 3, n % 2 ? 1.5 : 0.75);
        else if (kind == 1)
            plugin->setProgram(kSameStructure[n % 3]);
        else
            plugin->setProgram(kSplitJoin[n % 6]);
    };
    change(0);
    plugin->resume();
    // Stereo noise: a long table of it, a block at a time from a moving offset (copied outside the timing).
    constexpr size_t kNoise = 1 << 16;
    std::vector<float> noise(2 * kNoise);
    uint32_t seed = 0x2545f491u;
    for (float& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = float(0.25 * (double(seed >> 8) / double(1u << 24) - 0.5));
    }
    size_t offset = 0;
    auto fill = [&] {
        for (size_t c = 0; c < 2 && c < plugin->in().size(); ++c)
            for (int32_t i = 0; i < frames; ++i)
                plugin->in()[c][size_t(i)] = noise[c * kNoise + (offset + size_t(i)) % kNoise];
        offset = (offset + size_t(frames)) % kNoise;
    };
    // The changing thread: waits for a request, makes the change, says it is made.
    std::atomic<int> requested{0}, made{0};
    std::atomic<bool> done{false};
    std::thread changer([&] {
        int n = 0;
        while (!done.load(std::memory_order_acquire)) {
            if (requested.load(std::memory_order_acquire) == n) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            change(++n);
            made.store(n, std::memory_order_release);
        }
    });
    auto block = [&] {
        fill();
        const double c0 = threadSeconds();
        plugin->process();
        return threadSeconds() - c0;
    };
    auto waitMade = [&] {
        while (made.load(std::memory_order_acquire) != requested.load(std::memory_order_relaxed)) {
        }
    };
    // Warm-up: every change of the sequence once, then a settled stretch.
    const int warm = kind == 2 ? 6 : kind == 1 ? 3 : 2;
    for (int w = 0; w < warm; ++w) {
        requested.fetch_add(1, std::memory_order_release);
        for (int b = 0; b < 100; ++b) {
            if (b == 1) waitMade();
            block();
        }
    }
    constexpr int kChanges = 60;
    std::vector<double> steady, worstOfChange;
    for (auto _ : state) {
        steady.clear();
        worstOfChange.clear();
        for (int n = 0; n < kChanges; ++n) {
            double worst = 0;
            for (int b = 0; b < 100; ++b) {
                if (b == 50) requested.fetch_add(1, std::memory_order_release);
                if (b == 51) waitMade();
                const double t = block();
                if (b >= 20 && b < 50) steady.push_back(t);
                if (b >= 50 && b <= 53) worst = std::max(worst, t);
            }
            worstOfChange.push_back(worst);
        }
        state.SetIterationTime(*std::max_element(worstOfChange.begin(), worstOfChange.end()));
    }
    done.store(true, std::memory_order_release);
    changer.join();
    benchmark::DoNotOptimize(plugin->out()[0][7]);
    if (steady.empty() || worstOfChange.empty()) return;
    const double steadyMedian = percentile(steady, 0.5);
    const double changeMedian = percentile(worstOfChange, 0.5);
    const double changeWorst = percentile(worstOfChange, 1.0);
    const double budget = double(frames) / kRate;
    state.counters["steady_us"] = benchmark::Counter(1e6 * steadyMedian);
    state.counters["change_p50_us"] = benchmark::Counter(1e6 * changeMedian);
    state.counters["change_worst_us"] = benchmark::Counter(1e6 * changeWorst);
    state.counters["ratio_p50"] = benchmark::Counter(steadyMedian > 0 ? changeMedian / steadyMedian : 0);
    state.counters["ratio_worst"] = benchmark::Counter(steadyMedian > 0 ? changeWorst / steadyMedian : 0);
    state.counters["worst_budget"] = benchmark::Counter(changeWorst / budget);
}
BENCHMARK(changeCostBench)
    ->Name("ChangeCost")
    ->ArgsProduct({{32, 512}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

// An instance made for the largest block (4096 frames) at oversampling `factor`, warmed up.
std::unique_ptr<CInProcessInstance> blockInstance(benchmark::State& state, int factor) {
    auto plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, kRate, 4096);
    if (!plugin->valid() || !plugin->setNamed("plugin.modMain.oversampling", oversamplingValue(factor))) {
        state.SkipWithError("no instance");
        return nullptr;
    }
    plugin->resume();
    for (size_t c = 0; c < 2 && c < plugin->in().size(); ++c)
        for (size_t i = 0; i < plugin->in()[c].size(); ++i)
            plugin->in()[c][i] = float(0.25 * std::sin(0.05 * double(i) + double(c)));
    for (int i = 0; i < 20; ++i)
        plugin->process(4096);
    return plugin;
}

// Seconds of `calls` calls of `frames` frames; with `automate`, the host sets a parameter before each.
double timeCalls(CInProcessInstance& plugin, int32_t frames, int32_t calls, bool automate = false) {
    const auto t0 = Clock::now();
    for (int32_t k = 0; k < calls; ++k) {
        if (automate) plugin.setParameter(k % 14, float(0.5 + 0.4 * std::sin(0.37 * k)));
        plugin.process(frames);
    }
    return seconds(t0, Clock::now());
}

// The real-time factor at a block size: the instance is made for the largest block and called with
// `frames` frames at a time (as hosts that split blocks do).
void blockSizeBench(benchmark::State& state, bool automate, bool usePlan = true) {
    const int32_t frames = int32_t(state.range(0));
    auto plugin = blockInstance(state, int(state.range(1)));
    if (!plugin) return;
    plugin->wrapper()->useRunPlan = usePlan;
    double total = 0, cpu = 0;
    int64_t calls = 0;
    for (auto _ : state) {
        // About 4096 frames per iteration whatever the block size.
        const int32_t n = std::max<int32_t>(1, 4096 / frames);
        const double c0 = threadSeconds();
        const double t = timeCalls(*plugin, frames, n, automate);
        cpu += threadSeconds() - c0;
        total += t;
        calls += n;
        state.SetIterationTime(t);
    }
    benchmark::DoNotOptimize(plugin->out()[0][0]);
    const double audio = double(calls) * frames / kRate;
    state.counters["rtf"] = benchmark::Counter(total > 0 ? audio / total : 0);
    // The same in the calling thread's CPU time (a shared machine's other work left out).
    state.counters["rtf_cpu"] = benchmark::Counter(cpu > 0 ? audio / cpu : 0);
    state.counters["us_per_call"] = benchmark::Counter(calls > 0 ? 1e6 * total / double(calls) : 0);
}
void BM_BlockSize(benchmark::State& s) {
    blockSizeBench(s, false);
}
void BM_Graph(benchmark::State& s) {
    blockSizeBench(s, false, false);
}
void BM_Automated(benchmark::State& s) {
    blockSizeBench(s, true);
}
BENCHMARK(BM_BlockSize)->Name("BlockSize")->ArgsProduct({{1, 16, 32, 64, 128, 512, 4096}, {1, 8}})->UseManualTime();
BENCHMARK(BM_Graph)->Name("Graph")->ArgsProduct({{1, 16, 128, 512}, {1, 8}})->UseManualTime();
BENCHMARK(BM_Automated)->Name("Automated")->ArgsProduct({{1, 16, 128}, {1, 8}})->UseManualTime();

// The kernels of one process call, as a plain loop: the ops the call runs (taken with the context's
// op observer) on copies of their operand buffers, states included, in the call's order.
class PlainCallKernels {
public:
    PlainCallKernels(CInProcessInstance& plugin, int32_t frames) {
        qor::CZEPRAContext* context = plugin.wrapper()->zepraContext;
        context->setOpObserver(&PlainCallKernels::observe, this);
        plugin.process(frames);
        context->setOpObserver(nullptr, nullptr);
        std::map<int, std::vector<double>> copies;
        for (qor::CZEPRAOp& op : m_ops) {
            for (uint32_t i = 0; i < op.desc->operandCount && i < uint32_t(qor::CZEPRAOp::kMaxOperands); ++i) {
                const qor::CZEPRASlot& slot = context->slot(op.slot[i]);
                std::vector<double>& copy = copies[op.slot[i]];
                if (copy.empty()) {
                    copy.resize(size_t(slot.capacity) / sizeof(double) + 1);
                    std::memcpy(copy.data(), slot.buffer, size_t(slot.capacity));
                }
                op.operand[i] = reinterpret_cast<char*>(copy.data()) +
                                (static_cast<char*>(op.operand[i]) - static_cast<char*>(slot.buffer));
            }
        }
        m_buffers.reserve(copies.size());
        for (auto& [slot, copy] : copies)
            m_buffers.push_back(std::move(copy));
    }
    void run() {
        for (qor::CZEPRAOp& op : m_ops)
            op.desc->kernel(&op);
    }
    size_t opCount() const { return m_ops.size(); }

private:
    static void observe(void* self, const qor::CZEPRAOp* op) {
        static_cast<PlainCallKernels*>(self)->m_ops.push_back(*op);
    }
    std::vector<qor::CZEPRAOp> m_ops;
    std::vector<std::vector<double>> m_buffers; // the copies the ops point into (moved, not copied)
};

void callCostBench(benchmark::State& state) {
    const int factor = int(state.range(0));
    auto plugin = blockInstance(state, factor);
    if (!plugin) return;
    for (int i = 0; i < 64; ++i)
        plugin->process(1);
    PlainCallKernels bound(*plugin, 1);
    double small = 0, large = 0, one = 0, plain = 0;
    int64_t rounds = 0;
    constexpr int32_t kOneFrameCalls = 256;
    for (auto _ : state) {
        // 512 frames as 32 calls of 16, then as one call; 256 calls of one frame, then the plain loop
        // of their kernels as often.
        const double t16 = timeCalls(*plugin, 16, 32);
        const double t512 = timeCalls(*plugin, 512, 1);
        const double t1 = timeCalls(*plugin, 1, kOneFrameCalls);
        const auto b0 = Clock::now();
        for (int32_t k = 0; k < kOneFrameCalls; ++k)
            bound.run();
        const double tb = seconds(b0, Clock::now());
        small += t16;
        large += t512;
        one += t1;
        plain += tb;
        ++rounds;
        state.SetIterationTime(t16 + t512 + t1);
    }
    benchmark::DoNotOptimize(plugin->out()[0][0]);
    const double audio = double(rounds) * 512.0 / kRate;
    const double rtf16 = small > 0 ? audio / small : 0;
    const double rtf512 = large > 0 ? audio / large : 0;
    const double calls = double(rounds) * kOneFrameCalls;
    state.counters["rtf_16"] = benchmark::Counter(rtf16);
    state.counters["rtf_512"] = benchmark::Counter(rtf512);
    state.counters["ratio_16_512"] = benchmark::Counter(rtf512 > 0 ? rtf16 / rtf512 : 0);
    state.counters["call_us"] = benchmark::Counter(calls > 0 ? 1e6 * one / calls : 0);
    state.counters["bound_us"] = benchmark::Counter(calls > 0 ? 1e6 * plain / calls : 0);
    state.counters["ratio_1_bound"] = benchmark::Counter(plain > 0 ? one / plain : 0);
    state.counters["ops"] = benchmark::Counter(double(bound.opCount()));
}
BENCHMARK(callCostBench)->Name("CallCost")->Arg(1)->Arg(8)->UseManualTime();

} // namespace

// The instances store global settings (linear phase, for one): a run keeps them in a folder of its own
// instead of the settings of the user who runs it.
int main(int argc, char** argv) {
    char folder[] = "/tmp/qor-bench-home-XXXXXX";
    if (mkdtemp(folder)) {
        const std::string home(folder);
        setenv("HOME", folder, 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            setenv(name, (home + "/" + name).c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (home + "/etc").c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

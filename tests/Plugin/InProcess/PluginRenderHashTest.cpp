// The plug-in's output, sample for sample, against renders recorded once (data/render-hashes.txt):
// every factory program at 44.1 and 96 kHz, 1x and 8x oversampling, minimum- and linear-phase rate
// filters, each at 1, 7, 16, 64, 128, 512, 4096 and 8192 frames per process call, and once with
// automation: calls of changing sizes (1 to 4096 frames) between which the host sets parameters, with a
// program change and an oversampling change on the way. A render is 16384 frames of a fixed stereo
// signal through a fresh instance whose anti-denormal noise is seeded alike; its hash covers the bytes
// of every output sample. Work on the cost of a process call must leave every hash as it is. The FFT
// runs at its plain level (SSE2) whatever the processor offers, so that the recorded hashes hold on
// every machine.
//
// QOR_RECORD_RENDER_HASHES=<file> writes the hashes of this build to <file> instead of comparing.
// Debug and sanitizer builds compare the first and the last program only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Plugin/PluginInProcess.h"
#include "fft/PrimInternal.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

namespace {

constexpr int32_t kFrames = 16384;
constexpr int32_t kLargestBlock = 8192;
constexpr int32_t kSeed = 20261213;
constexpr int32_t kBlocks[] = {1, 7, 16, 64, 128, 512, 4096, 8192};
// Block 0 in a render: the automation render.
constexpr int32_t kAutomation = 0;
// The call sizes of the automation render, in turn.
constexpr int32_t kAutomationBlocks[] = {1, 7, 16, 1, 64, 3, 128, 1, 1, 16, 512, 5, 33, 4096, 2, 16};

#ifdef NDEBUG
constexpr bool kEveryProgram = true;
#else
constexpr bool kEveryProgram = false;
#endif

struct Render {
    int program;
    int rate;
    int factor;
    bool linear;
    int block;

    std::string key() const {
        return "program " + std::to_string(program) + " rate " + std::to_string(rate) + " " +
               std::to_string(factor) + "x " + (linear ? "linear" : "minimum") +
               (block == kAutomation ? std::string(" automation") : " block " + std::to_string(block));
    }
};

// The signal: a sine sweep with noise from a fixed generator, a different mix per channel, at about
// -10 dBFS.
float sample(int channel, int i) {
    static uint32_t state[2] = {0, 0};
    if (i == 0) state[channel] = 0x9E3779B9u * uint32_t(channel + 1);
    state[channel] = state[channel] * 1664525u + 1013904223u;
    const double noise = double(state[channel] >> 8) / double(1 << 24) - 0.5;
    const double phase = 0.0005 * double(i) * double(i) / kFrames * (channel + 1);
    return float(0.2 * std::sin(phase) + 0.1 * noise);
}

uint64_t fnv(uint64_t hash, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// The hash of one render, or 0 when the instance could not be set up.
uint64_t render(const Render& r) {
    qor::setNoiseSeed(kSeed);
    CInProcessInstance plugin(&qor::pluginMain, double(r.rate), kLargestBlock);
    if (!plugin.valid() || plugin.numInputs() < 2 || plugin.numOutputs() < 2) return 0;
    if (r.program >= plugin.numPrograms()) return 0;
    plugin.setProgram(r.program);
    if (!plugin.setNamed("plugin.modMain.oversampling", r.factor == 8 ? 4 : 1) ||
        !plugin.setNamed("plugin.modMain.lp-oversampling-enable", r.linear ? 1 : 0))
        return 0;
    plugin.resume();
    uint64_t hash = 14695981039346656037ull;
    bool programChanged = false, factorChanged = false;
    for (int32_t at = 0, call = 0; at < kFrames; ++call) {
        int32_t n = std::min(r.block, kFrames - at);
        if (r.block == kAutomation) {
            // The host's automation between calls: a parameter every third call, the next program once
            // past the middle, the other oversampling factor near the end.
            n = std::min(kAutomationBlocks[call % std::size(kAutomationBlocks)], kFrames - at);
            if (call % 3 == 0)
                plugin.setParameter(call % plugin.numParams(), float(0.5 + 0.45 * std::sin(0.7 * call)));
            if (!programChanged && at >= kFrames / 2) {
                programChanged = true;
                plugin.setProgram((r.program + 1) % plugin.numPrograms());
            }
            if (!factorChanged && at >= kFrames * 3 / 4) {
                factorChanged = true;
                if (!plugin.setNamed("plugin.modMain.oversampling", r.factor == 8 ? 1 : 4)) return 0;
            }
        }
        for (size_t c = 0; c < plugin.in().size(); ++c)
            for (int32_t i = 0; i < n; ++i)
                plugin.in()[c][size_t(i)] = c < 2 ? sample(int(c), at + i) : 0.0f;
        plugin.process(n);
        for (size_t c = 0; c < 2; ++c)
            hash = fnv(hash, plugin.out()[c].data(), sizeof(float) * size_t(n));
        at += n;
    }
    return hash;
}

// Every block size, then the automation render.
constexpr int32_t kAllRenders[] = {1, 7, 16, 64, 128, 512, 4096, 8192, kAutomation};
static_assert(std::size(kAllRenders) == std::size(kBlocks) + 1);

std::map<std::string, uint64_t> recorded() {
    std::map<std::string, uint64_t> hashes;
    std::ifstream in(QOR_RENDER_HASHES);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.rfind(": ");
        if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
        hashes[line.substr(0, colon)] = std::stoull(line.substr(colon + 2), nullptr, 16);
    }
    return hashes;
}

TEST(PluginRenderHash, EveryRenderIsTheRecordedOne) {
    {
        // The first instance starts the application, which chooses the FFT's level; then the plain
        // level is forced for every transform set up from here on.
        CInProcessInstance first(&qor::pluginMain, 44100.0, 512);
        ASSERT_TRUE(first.valid());
    }
    qor::fft::prim_cpu_force_level(0);
    const char* recordTo = std::getenv("QOR_RECORD_RENDER_HASHES");
    const std::map<std::string, uint64_t> expected = recordTo ? std::map<std::string, uint64_t>() : recorded();
    if (!recordTo) {
        ASSERT_FALSE(expected.empty()) << "no recorded hashes in " << QOR_RENDER_HASHES;
    }
    std::ostringstream out;
    out << "# Hashes of the plug-in's renders (tests/Plugin/InProcess/PluginRenderHashTest.cpp).\n";
    int compared = 0;
    for (int program = 0; program < 7; ++program) {
        if (!kEveryProgram && !recordTo && program != 0 && program != 6) continue;
        for (int rate : {44100, 96000})
            for (int factor : {1, 8})
                for (bool linear : {false, true})
                    for (int block : kAllRenders) {
                        const Render r{program, rate, factor, linear, block};
                        const uint64_t hash = render(r);
                        ASSERT_NE(hash, 0u) << r.key() << ": no render";
                        char text[32];
                        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
                        out << r.key() << ": " << text << "\n";
                        if (recordTo) continue;
                        auto it = expected.find(r.key());
                        ASSERT_NE(it, expected.end()) << r.key() << ": not recorded";
                        EXPECT_EQ(it->second, hash) << r.key();
                        ++compared;
                    }
    }
    if (recordTo) {
        std::ofstream file(recordTo);
        file << out.str();
        ASSERT_TRUE(bool(file)) << "cannot write " << recordTo;
    } else {
        EXPECT_GE(compared, kEveryProgram ? 504 : 144);
    }
}

// ---------------------------------------------------------------------------------------------------
// The steady-state run plan: chunks replayed without the graph give the graph's samples.

struct SessionStep {
    enum Kind { kProcess, kProcessDouble, kParameter, kProgram, kOversampling, kLinearPhase, kRestart, kPlan } kind;
    int a = 0;
    double b = 0.0;
};

// A host session: runs of calls of one size (so that the plan gets ready), parameters automated
// between calls, and now and then a program, the oversampling factor or the phase of the rate filters
// changed, a stretch in double precision, processing suspended and resumed, or the plan switched off
// and on again.
std::vector<SessionStep> session(uint32_t seed, size_t length) {
    static const int kSizes[] = {1, 1, 1, 2, 3, 7, 16, 16, 32, 64, 100, 128, 512, 600, 1024, 4096};
    std::vector<SessionStep> steps;
    uint32_t state = seed;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    int64_t frames = 0;
    while (steps.size() < length && frames < 600000) {
        const int size = kSizes[next(std::size(kSizes))];
        const int calls = 3 + int(next(40));
        const bool wide = next(8) == 0;
        const bool automate = next(3) == 0;
        for (int k = 0; k < calls; ++k) {
            if (automate && k % 2 == 0)
                steps.push_back({SessionStep::kParameter, int(next(16)), double(next(1000)) / 999.0});
            steps.push_back({wide ? SessionStep::kProcessDouble : SessionStep::kProcess, size, 0.0});
            frames += size;
        }
        switch (next(12)) {
        case 0: steps.push_back({SessionStep::kProgram, int(next(7)), 0.0}); break;
        case 1: steps.push_back({SessionStep::kOversampling, 1 + int(next(4)), 0.0}); break;
        case 2: steps.push_back({SessionStep::kLinearPhase, int(next(2)), 0.0}); break;
        case 3: steps.push_back({SessionStep::kRestart, 0, 0.0}); break;
        case 4: steps.push_back({SessionStep::kPlan, int(next(3) != 0), 0.0}); break;
        default: break;
        }
    }
    return steps;
}

// Every output sample of the session (both channels of each call, in turn), with or without the plan;
// `replayed` receives the chunks the plan replayed.
std::vector<double> runSession(const std::vector<SessionStep>& steps, bool usePlan, uint64_t& replayed) {
    qor::setNoiseSeed(kSeed);
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 4096);
    std::vector<double> out;
    if (!plugin.valid()) return out;
    plugin.wrapper()->useRunPlan = usePlan;
    plugin.resume();
    // Double-precision buffers for every channel of the larger side, as the float ones.
    const size_t channels = plugin.in().size();
    std::vector<std::vector<double>> wideIn(channels, std::vector<double>(4096)), wideOut = wideIn;
    std::vector<double*> wideInPointers, wideOutPointers;
    for (size_t c = 0; c < channels; ++c) {
        wideInPointers.push_back(wideIn[c].data());
        wideOutPointers.push_back(wideOut[c].data());
    }
    int32_t at = 0;
    for (const SessionStep& s : steps) {
        switch (s.kind) {
        case SessionStep::kProcess:
            for (size_t c = 0; c < plugin.in().size(); ++c)
                for (int32_t i = 0; i < s.a; ++i)
                    plugin.in()[c][size_t(i)] = c < 2 ? sample(int(c), (at + i) % kFrames) : 0.0f;
            plugin.process(s.a);
            for (int c = 0; c < 2; ++c)
                out.insert(out.end(), plugin.out()[size_t(c)].begin(), plugin.out()[size_t(c)].begin() + s.a);
            at += s.a;
            break;
        case SessionStep::kProcessDouble: {
            for (size_t c = 0; c < channels; ++c)
                for (int32_t i = 0; i < s.a; ++i)
                    wideIn[c][size_t(i)] = c < 2 ? double(sample(int(c), (at + i) % kFrames)) * 0.75 : 0.0;
            plugin.effect()->processDoubleReplacing(plugin.effect(), wideInPointers.data(), wideOutPointers.data(),
                                                    s.a);
            for (size_t c = 0; c < 2; ++c)
                out.insert(out.end(), wideOut[c].begin(), wideOut[c].begin() + s.a);
            at += s.a;
            break;
        }
        case SessionStep::kParameter:
            plugin.setParameter(s.a % plugin.numParams(), float(s.b));
            break;
        case SessionStep::kProgram:
            plugin.setProgram(s.a % plugin.numPrograms());
            break;
        case SessionStep::kOversampling:
            plugin.setNamed("plugin.modMain.oversampling", s.a);
            break;
        case SessionStep::kLinearPhase:
            plugin.setNamed("plugin.modMain.lp-oversampling-enable", s.a);
            break;
        case SessionStep::kRestart:
            plugin.suspend();
            plugin.resume();
            break;
        case SessionStep::kPlan:
            plugin.wrapper()->useRunPlan = usePlan && s.a != 0;
            break;
        }
    }
    replayed = plugin.wrapper()->runPlan.replayedChunks();
    return out;
}

// Sessions 22 and 36 switch the phase of the rate filters or the oversampling so that the graph keeps
// output samples queued from one call to the next: such calls must not be replayed.
TEST(PluginRunPlan, ReplayedChunksGiveTheGraphsSamples) {
    struct Session {
        uint32_t seed;
        size_t length;
    };
    // Debug and sanitizer builds run one shorter session.
    const std::vector<Session> sessions = kEveryProgram ? std::vector<Session>{{12345, 4000}, {22, 4000}, {36, 4000}}
                                                        : std::vector<Session>{{22, 2000}};
    for (const Session& s : sessions) {
        SCOPED_TRACE("session " + std::to_string(s.seed));
        const std::vector<SessionStep> steps = session(s.seed, s.length);
        uint64_t replayed = 0, replayedWithout = 0;
        const std::vector<double> with = runSession(steps, true, replayed);
        const std::vector<double> without = runSession(steps, false, replayedWithout);
        ASSERT_FALSE(with.empty());
        ASSERT_EQ(with.size(), without.size());
        size_t differing = 0, first = with.size();
        for (size_t i = 0; i < with.size(); ++i) {
            if (std::memcmp(&with[i], &without[i], sizeof(double)) == 0) continue;
            if (differing++ == 0) first = i;
        }
        EXPECT_EQ(differing, 0u) << "first at sample " << first << " of " << with.size();
        EXPECT_EQ(replayedWithout, 0u);
        // A good part of the calls were replayed (the plan is off for some stretches).
        EXPECT_GT(replayed, steps.size() / 20);
    }
}

} // namespace

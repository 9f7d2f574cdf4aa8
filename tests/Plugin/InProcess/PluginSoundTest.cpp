// The sound of the whole plug-in, made in this process, for every factory program at 44.1 and 96 kHz
// with 1x and 8x oversampling (minimum phase): silence in gives silence out (below -140 dBFS), and a
// full-scale sine sweep over the whole band comes out with nothing but finite samples.
// (The gains at the band centres and below the lowest band are checked against an independent design by
// PluginReference.BandGains, tests/Plugin/reference: every figure of that design, the DC filters' corners
// among them, is written there by hand, none is read from the descriptions or the bank.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Platform/FloatingPoint.h"
#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

namespace {

constexpr int32_t kBlock = 512;

// Seconds of sound per case, and whether every program is tried. Debug and sanitizer builds run a
// quarter of the sound through the first and the last program only.
#ifdef NDEBUG
constexpr double kSeconds = 1.0;
constexpr bool kEveryProgram = true;
#else
constexpr double kSeconds = 0.25;
constexpr bool kEveryProgram = false;
#endif

bool tried(int program, int programs) {
    return kEveryProgram || program == 0 || program == programs - 1;
}

struct Setting {
    double rate;
    int factor; // oversampling
};

std::string describe(const Setting& s, int program) {
    return "program " + std::to_string(program) + " at " + std::to_string(int(s.rate)) + " Hz, " +
           std::to_string(s.factor) + "x";
}

// A resumed instance with the program and the oversampling set; the first blocks have applied both.
std::unique_ptr<CInProcessInstance> instanceFor(const Setting& s, int program) {
    auto plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, s.rate, kBlock);
    if (!plugin->valid()) return nullptr;
    plugin->setProgram(program);
    if (!plugin->setNamed("plugin.modMain.oversampling", s.factor == 8 ? 4 : 1) ||
        !plugin->setNamed("plugin.modMain.lp-oversampling-enable", 0))
        return nullptr;
    plugin->resume();
    for (auto& channel : plugin->in())
        std::fill(channel.begin(), channel.end(), 0.0f);
    for (int i = 0; i < 4; ++i)
        plugin->process();
    return plugin;
}

int programCount() {
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, kBlock);
    return plugin.valid() ? plugin.numPrograms() : 0;
}

class PluginSound : public ::testing::TestWithParam<Setting> {};

TEST_P(PluginSound, SilenceInGivesSilenceOut) {
    const Setting s = GetParam();
    const int programs = programCount();
    ASSERT_GT(programs, 0);
    for (int program = 0; program < programs; ++program) {
        if (!tried(program, programs)) continue;
        auto plugin = instanceFor(s, program);
        ASSERT_TRUE(plugin) << describe(s, program);
        // kSeconds to settle, then half as long measured.
        const int settle = int(kSeconds * s.rate) / kBlock + 1;
        const int measured = int(kSeconds * s.rate) / 2 / kBlock + 1;
        double peak = 0;
        for (int block = 0; block < settle + measured; ++block) {
            plugin->process();
            if (block < settle) continue;
            for (int32_t c = 0; c < plugin->numOutputs(); ++c)
                for (float x : plugin->out()[size_t(c)])
                    peak = std::fmax(peak, std::fabs(double(x)));
        }
        EXPECT_LT(peak, std::pow(10.0, -140.0 / 20.0)) << describe(s, program);
    }
}

TEST_P(PluginSound, AFullScaleSweepGivesFiniteSamples) {
    const Setting s = GetParam();
    const int programs = programCount();
    ASSERT_GT(programs, 0);
    for (int program = 0; program < programs; ++program) {
        if (!tried(program, programs)) continue;
        auto plugin = instanceFor(s, program);
        ASSERT_TRUE(plugin) << describe(s, program);
        // A logarithmic sweep from 20 Hz to 0.45 times the rate in kSeconds, on both inputs.
        const double f0 = 20.0, f1 = 0.45 * s.rate, length = kSeconds * s.rate;
        const double k = std::log(f1 / f0);
        int64_t n = 0, bad = 0;
        double peak = 0;
        for (int block = 0; block * kBlock < int(length); ++block) {
            for (int32_t i = 0; i < kBlock; ++i, ++n) {
                const double phase = 2 * M_PI * f0 * (length / s.rate) / k * (std::exp(k * double(n) / length) - 1);
                for (size_t c = 0; c < 2 && c < plugin->in().size(); ++c)
                    plugin->in()[c][size_t(i)] = float(std::sin(phase));
            }
            plugin->process();
            for (int32_t c = 0; c < plugin->numOutputs(); ++c)
                for (float x : plugin->out()[size_t(c)]) {
                    if (!std::isfinite(x)) ++bad;
                    else peak = std::fmax(peak, std::fabs(double(x)));
                }
        }
        EXPECT_EQ(bad, 0) << describe(s, program);
        EXPECT_GT(peak, 0.1) << describe(s, program) << ": the sweep comes out";
    }
}

// The process call runs with flush-to-zero and denormals-are-zero whatever the host's thread has set,
// and gives the host its mode back. With the anti-denormal noise off, a decaying tail at 8x never
// computes on a denormal number (the processor's denormal flag stays clear through a minute of
// silence after a signal); with the noise on (the default), the output is bit for bit what the same
// instance gives without the guard, in the host's mode.
std::unique_ptr<CInProcessInstance> denormalInstance(bool noise) {
    auto plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, 44100.0, kBlock);
    if (!plugin->valid() || !plugin->setNamed("plugin.modMain.oversampling", 4) ||
        !plugin->setNamed("plugin.modMain.lp-oversampling-enable", 0) ||
        !plugin->setNamed("plugin.modMain.denorm-enable", noise ? 1 : 0))
        return nullptr;
    plugin->resume();
    return plugin;
}

// Half a second of two tones, then silence.
void fillSignal(CInProcessInstance& plugin, int block, int signalBlocks) {
    for (size_t c = 0; c < plugin.in().size(); ++c)
        for (size_t i = 0; i < plugin.in()[c].size(); ++i) {
            const double n = double(block) * kBlock + double(i);
            plugin.in()[c][i] = block < signalBlocks ? float(0.5 * std::sin(n * 0.031 + double(c)) +
                                                             0.3 * std::sin(n * 0.47))
                                                     : 0.0f;
        }
}

TEST(PluginDenormals, SilenceAfterASignalComputesOnNoDenormalAndTheHostModeComesBack) {
    auto plugin = denormalInstance(false);
    ASSERT_TRUE(plugin);
    const int signalBlocks = int(0.5 * 44100.0) / kBlock;
    const int silenceBlocks = int(60.0 * 44100.0) / kBlock;
    // Hosts' modes: the default, and one with flush-to-zero alone and rounding down.
    const uint32_t hosts[] = {0x1F80, 0x1F80 | qor::sys::kMxcsrFlushToZero | 0x2000};
    const uint32_t control = ~qor::sys::kMxcsrFlags;
    int64_t restored = 0, calls = 0;
    bool denormal = false;
    for (int block = 0; block < signalBlocks + silenceBlocks; ++block) {
        fillSignal(*plugin, block, signalBlocks);
        const uint32_t host = hosts[block % 2];
        // The flags are cleared before each call; the guard keeps what is raised inside.
        qor::sys::writeMxcsr(host);
        plugin->process();
        const uint32_t after = qor::sys::readMxcsr();
        qor::sys::writeMxcsr(0x1F80);
        ++calls;
        if ((after & control) == host) ++restored;
        if (block >= signalBlocks && (after & qor::sys::kMxcsrDenormalFlag)) denormal = true;
    }
    EXPECT_EQ(restored, calls) << "the host's mode after every call";
    EXPECT_FALSE(denormal) << "a denormal operand in the silence after the signal";
    // A control: the same instance called without the guard, in the host's default mode, computes on
    // denormals once the signal is gone (the flag can be seen).
    auto bare = denormalInstance(false);
    ASSERT_TRUE(bare);
    bool seen = false;
    int seenAt = 0;
    for (int block = 0; block < signalBlocks + silenceBlocks && !seen; ++block) {
        fillSignal(*bare, block, signalBlocks);
        qor::sys::writeMxcsr(0x1F80);
        bare->processUnguarded();
        seen = block >= signalBlocks && (qor::sys::readMxcsr() & qor::sys::kMxcsrDenormalFlag);
        seenAt = block - signalBlocks;
        qor::sys::writeMxcsr(0x1F80);
    }
    EXPECT_TRUE(seen) << "without the guard the tail reaches denormals";
    std::printf("[ control  ] without the guard, the first denormal after %.1f s of silence\n",
                double(seenAt) * kBlock / 44100.0);
}

// Each instance runs alone from the same noise seed (the anti-denormal noise of an instance is seeded
// from a process-wide counter), so the two differ only by the guard. Ten seconds of the tail: without
// the noise it reaches denormals at once (the control above).
TEST(PluginDenormals, WithTheNoiseOnTheOutputIsTheSameBitForBit) {
    const int signalBlocks = int(0.5 * 44100.0) / kBlock;
    const int silenceBlocks = int(10.0 * 44100.0) / kBlock;
    std::vector<uint32_t> guardedBits;
    uint64_t checksum = 1469598103934665603ull;
    int64_t differing = 0, compared = 0;
    for (const bool guarded : {true, false}) {
        qor::setNoiseSeed(4711);
        auto plugin = denormalInstance(true);
        ASSERT_TRUE(plugin);
        size_t at = 0;
        for (int block = 0; block < signalBlocks + silenceBlocks; ++block) {
            fillSignal(*plugin, block, signalBlocks);
            qor::sys::writeMxcsr(0x1F80);
            if (guarded)
                plugin->process();
            else
                plugin->processUnguarded();
            for (const auto& channel : plugin->out())
                for (float x : channel) {
                    uint32_t bits = 0;
                    std::memcpy(&bits, &x, sizeof bits);
                    if (guarded) {
                        guardedBits.push_back(bits);
                        checksum = (checksum ^ bits) * 1099511628211ull;
                    } else if (at < guardedBits.size()) {
                        differing += guardedBits[at++] != bits;
                        ++compared;
                    }
                }
        }
    }
    qor::sys::writeMxcsr(0x1F80);
    std::printf("[ checksum ] 8x, noise on, signal and ten seconds of silence: %016llx\n",
                (unsigned long long)checksum);
    // Recorded with the guard that left flush-to-zero and denormals-are-zero to the host.
    EXPECT_EQ(checksum, 0xadb4a5594ea9e37eull) << "the output recorded before the guard flushed denormals";
    EXPECT_EQ(compared, int64_t(guardedBits.size()));
    EXPECT_EQ(differing, 0) << "samples that differ from the output without the guard";
}

INSTANTIATE_TEST_SUITE_P(Settings, PluginSound,
                         ::testing::Values(Setting{44100.0, 1}, Setting{44100.0, 8}, Setting{96000.0, 1},
                                           Setting{96000.0, 8}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             return std::to_string(int(info.param.rate)) + "_" + std::to_string(info.param.factor) + "x";
                         });

} // namespace

// The sound of the whole plug-in, made in this process, for every factory program at 44.1 and 96 kHz
// with 1x and 8x oversampling (minimum phase): silence in gives silence out (below -140 dBFS), and a
// full-scale sine sweep over the whole band comes out with nothing but finite samples.
// (The gains at the band centres and below the lowest band are checked against an independent design by
// PluginReference.BandGains, tests/Plugin/reference: every figure of that design, the DC filters' corners
// among them, is written there by hand, none is read from the descriptions or the bank.)
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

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

INSTANTIATE_TEST_SUITE_P(Settings, PluginSound,
                         ::testing::Values(Setting{44100.0, 1}, Setting{44100.0, 8}, Setting{96000.0, 1},
                                           Setting{96000.0, 8}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             return std::to_string(int(info.param.rate)) + "_" + std::to_string(info.param.factor) + "x";
                         });

} // namespace

// The built TessarinGEQ.so loaded with dlopen through the command-line host's library, on the real
// shared description and factory bank: identity, channels by host version, programs, silence, a
// full-scale sweep, 32 against 64-bit processing, chunks and what the presets do to the sound.
#include "VstHostLib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using vsthost::CPlugin;
using vsthost::HostOptions;
namespace vst = qor::vst;

// Each call makes a new instance through CPlugin::load, while the static handle keeps one extra
// reference to the library open for the whole program. Failures are recorded as non-fatal
// expectations and come back as null, so each test's ASSERT_TRUE is what stops it.
std::unique_ptr<CPlugin> loadPlugin(const HostOptions& options = HostOptions()) {
    // The library stays loaded for the whole program: its unloading is the lifetime tests' subject,
    // these tests are about what an instance does.
    static void* const keep = dlopen(QOR_TESSARIN_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(keep, nullptr) << dlerror();
    std::string error;
    auto plugin = CPlugin::load(QOR_TESSARIN_PLUGIN, error, options);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// Runs `frames` frames of a signal (the same on every input) in blocks; returns the outputs.
std::vector<std::vector<double>> render(CPlugin& plugin, const std::vector<double>& signal,
                                        int32_t block = 512) {
    const size_t outs = size_t(plugin.numOutputs());
    std::vector<std::vector<double>> result(outs);
    std::vector<std::vector<double>> in(size_t(plugin.numInputs()), std::vector<double>(size_t(block)));
    std::vector<std::vector<double>> out;
    // Blocks of `block` frames, with a shorter last one. For example, 22050 samples at 512 give 43
    // full blocks and one of 34 frames. Only the first n input samples are refreshed, and only the
    // first n of each output are appended, so leftovers from the previous block never reach the
    // result.
    for (size_t pos = 0; pos < signal.size(); pos += size_t(block)) {
        const auto n = int32_t(std::min<size_t>(size_t(block), signal.size() - pos));
        for (auto& channel : in)
            for (int32_t i = 0; i < n; ++i)
                channel[size_t(i)] = signal[pos + size_t(i)];
        plugin.process(in, out, n);
        for (size_t c = 0; c < outs; ++c)
            result[c].insert(result[c].end(), out[c].begin(), out[c].begin() + n);
    }
    return result;
}

// An exponential sweep from 20 Hz toward 20 kHz: f = 20 * 1000^(i/N) only reaches 20000 at i = N.
// The phase is accumulated rather than computed from f * t, so the rising frequency causes no
// jumps in the waveform.
std::vector<double> sweep(double rate, double seconds, double amplitude) {
    std::vector<double> s(size_t(rate * seconds));
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double f = 20.0 * std::pow(1000.0, double(i) / double(s.size()));
        phase += 2.0 * M_PI * f / rate;
        s[i] = amplitude * std::sin(phase);
    }
    return s;
}

// The largest absolute sample over all channels, in dB: 1.0 gives 0 dB and 0.1 gives -20 dB.
// All-zero output returns -1000 instead of taking the log of zero, so pure silence still passes
// the -140 dB bound.
double peakDb(const std::vector<std::vector<double>>& channels) {
    double peak = 0.0;
    for (const auto& c : channels)
        for (double v : c)
            peak = std::max(peak, std::fabs(v));
    return peak > 0.0 ? 20.0 * std::log10(peak) : -1000.0;
}

// The version is one byte per part, so 0x01, 0x0A, 0x00 reads as 1.10. Program names must be
// non-empty and at most 23 characters, and parameter names at most 7.
TEST(PluginModule, IdentityOfTheProduct) {
    auto plugin = loadPlugin();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->effectName(), "Tessarin GEQ");
    EXPECT_EQ(plugin->vendorString(), "Brimsel");
    EXPECT_EQ(plugin->productString(), "Brimsel Tessarin GEQ");
    EXPECT_EQ(plugin->vendorVersion(), 0x010A00) << "version 1.10";
    EXPECT_EQ(plugin->uniqueId(), vst::fourCC('Q', 'R', 'T', 'G'));
    EXPECT_EQ(plugin->numInputs(), 8);
    EXPECT_EQ(plugin->numOutputs(), 8);
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagProgramChunks));
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagCanDoubleReplacing));
    EXPECT_TRUE(plugin->hasFlag(vst::kFlagHasEditor));
    EXPECT_GE(plugin->numPrograms(), 2);
    EXPECT_GE(plugin->numParams(), 1);
    for (int32_t p = 0; p < plugin->numPrograms(); ++p) {
        const std::string name = plugin->programNameIndexed(p);
        EXPECT_FALSE(name.empty()) << p;
        EXPECT_LE(name.size(), 23u) << p;
    }
    for (int32_t i = 0; i < plugin->numParams(); ++i)
        EXPECT_LE(plugin->paramName(i).size(), 7u) << i;
}

// Only the host version passed through the options changes here, and with 2299 the instance
// reports two inputs and two outputs instead of eight.
TEST(PluginModule, OlderHostsGetTwoChannels) {
    HostOptions options;
    options.version = 2299;
    auto plugin = loadPlugin(options);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->numInputs(), 2);
    EXPECT_EQ(plugin->numOutputs(), 2);
}

TEST(PluginModule, SilenceInGivesSilenceOutAndASweepStaysFinite) {
    auto plugin = loadPlugin();
    ASSERT_TRUE(plugin);
    // The rate is changed only between suspend and resume, in the order hosts use.
    for (double rate : {44100.0, 96000.0}) {
        plugin->suspend();
        plugin->setSampleRate(rate);
        plugin->resume();
        for (int32_t p = 0; p < plugin->numPrograms(); ++p) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " program " + std::to_string(p));
            plugin->setProgram(p);
            // A suspend clears what the previous sweep left in the filters.
            plugin->suspend();
            plugin->resume();
            // Half a second of zeros (rate / 2 samples) must come out below -140 dB.
            EXPECT_LT(peakDb(render(*plugin, std::vector<double>(size_t(rate / 2), 0.0))), -140.0);
            // The full-scale sweep must stay finite and peak above -20 dB, that is above 0.1
            // linear.
            const auto out = render(*plugin, sweep(rate, 1.0, 1.0));
            for (const auto& channel : out)
                for (double v : channel)
                    ASSERT_TRUE(std::isfinite(v));
            EXPECT_GT(peakDb(out), -20.0) << "the sweep comes through";
        }
    }
}

TEST(PluginModule, DoubleAndSinglePrecisionAgree) {
    auto single = loadPlugin();
    auto wide = loadPlugin();
    ASSERT_TRUE(single && wide);
    // Double precision has to be accepted before any processing. After that, both instances run
    // program 4 from a freshly cleared state.
    ASSERT_TRUE(wide->setDoublePrecision(true));
    for (CPlugin* p : {single.get(), wide.get()}) {
        p->setProgram(4);
        p->suspend();
        p->resume();
    }
    const std::vector<double> signal = sweep(48000.0, 0.5, 0.5);
    const auto a = render(*single, signal);
    const auto b = render(*wide, signal);
    ASSERT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            worst = std::max(worst, std::fabs(a[c][i] - b[c][i]));
    // The worst sample difference between the two precisions must stay below 1e-5, about -100 dB.
    EXPECT_LT(worst, 1e-5);
}

TEST(PluginModule, ChunksOfTheRealInstance) {
    auto plugin = loadPlugin();
    ASSERT_TRUE(plugin);
    plugin->setProgram(3);
    plugin->setParameter(0, 0.8f);
    const std::vector<uint8_t> preset = plugin->getChunk(true);
    const std::vector<uint8_t> bank = plugin->getChunk(false);
    ASSERT_GT(preset.size(), 16u);
    ASSERT_GT(bank.size(), 16u);
    auto other = loadPlugin();
    ASSERT_TRUE(other);
    // A preset chunk offered as a bank is refused.
    EXPECT_FALSE(other->setChunk(preset, false)) << "a preset offered as a bank";
    EXPECT_TRUE(other->setChunk(bank, false));
    // A bank restores every program but leaves program 0 current, so program 3 must be chosen
    // again to see the 0.8 set on parameter 0. The preset chunk is then loaded into that current
    // program.
    EXPECT_EQ(other->program(), 0) << "a bank does not choose the program";
    other->setProgram(3);
    EXPECT_FLOAT_EQ(other->getParameter(0), 0.8f);
    EXPECT_EQ(other->programName(), plugin->programName());
    EXPECT_TRUE(other->setChunk(preset, true));
    EXPECT_FLOAT_EQ(other->getParameter(0), 0.8f);
}

TEST(PluginModule, PresetsShapeTheSound) {
    auto plugin = loadPlugin();
    ASSERT_TRUE(plugin);
    plugin->setSampleRate(44100.0);
    // The default program is flat at its band centres; the others are not.
    plugin->setProgram(0);
    for (double f : {150.0, 1000.0, 6000.0})
        EXPECT_NEAR(vsthost::measureGain(*plugin, f)[0], 0.0, 0.3) << f;
    bool differs = false;
    for (int32_t p = 1; p < plugin->numPrograms(); ++p) {
        plugin->setProgram(p);
        for (double f : {64.0, 1000.0, 12000.0})
            differs = differs || std::fabs(vsthost::measureGain(*plugin, f)[0]) > 1.0;
    }
    EXPECT_TRUE(differs);
}

} // namespace

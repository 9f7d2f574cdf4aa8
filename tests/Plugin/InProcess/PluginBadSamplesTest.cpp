// Samples a host should never send: NaN, infinities and absurd magnitudes, as single samples and as
// whole blocks, into each input channel at 1x and 8x oversampling with minimum- and linear-phase rate
// filters, in 32 and 64 bits. The output stays finite throughout and, 50 ms after the bad samples
// reach it, is that of a fresh instance fed the clean signal. And for sound input (finite, within
// +-1e4) the guards change no output sample.
//
// What "the clean signal" is: a host sample that is not finite is taken as 0 and a magnitude beyond
// 1e4 (+80 dB over full scale) as 1e4 with its sign. The fresh instance is fed exactly that, so the
// comparison shows that nothing of the bad sample stays behind in the instance beyond what the sane
// sample leaves. Feeding it the signal without the event instead would compare two different sounds:
// a 1e4 impulse decays for seconds in the DC filters (corners of a few hertz), far longer than 50 ms.
// Both instances seed their anti-denormal noise from the same counter value (setNoiseSeed before each
// is made), so the noise is the same in both and any difference comes from the bad samples; the
// tolerance of 1e-6 is the one every comparison of two instances uses. The noise stays on, as it is
// for users: the bad samples meet the same chain a user's do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Plugin/PluginInProcess.h"
#include "kernels/ZepraGuard.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

namespace {

// Settings of the whole program live in a folder of this run's own, never in the user's.
class OwnHome : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/qor-badsamples-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root = made;
        for (const char* sub : {"/config", "/data", "/cache", "/common"})
            std::filesystem::create_directories(root + sub);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root + "/common").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};
[[maybe_unused]] ::testing::Environment* const g_home = ::testing::AddGlobalTestEnvironment(new OwnHome);

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;
constexpr double kSameOutput = 1e-6;
#ifdef NDEBUG
constexpr bool kEveryChannel = true;
#else
constexpr bool kEveryChannel = false;
#endif
constexpr int32_t kSeed = 12345;
// The magnitude a host sample is limited to.
constexpr double kPeak = 1e4;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Setting {
    int factor;  // oversampling
    bool linear; // linear-phase rate filters
    bool doubles; // 64-bit host buffers
};

std::string describe(const Setting& s) {
    return std::to_string(s.factor) + "x, " + (s.linear ? "linear" : "minimum") + " phase, " +
           (s.doubles ? "64" : "32") + " bit";
}

// An instance with its own host buffers of either width, set up and run through a few silent blocks.
class CInstance {
public:
    explicit CInstance(const Setting& s) : m_setting(s) {
        qor::setNoiseSeed(kSeed);
        m_plugin = std::make_unique<CInProcessInstance>(&qor::pluginMain, kRate, kBlock);
        if (!m_plugin->valid()) return;
        if (!m_plugin->setNamed("plugin.modMain.oversampling", s.factor == 8 ? 4 : 1) ||
            !m_plugin->setNamed("plugin.modMain.lp-oversampling-enable", s.linear ? 1 : 0))
            return;
        if (s.doubles && m_plugin->dispatch(qor::vst::kEffSetProcessPrecision, 0, qor::vst::kPrecision64) != 1)
            return;
        m_plugin->resume();
        const size_t in = size_t(m_plugin->numInputs()), out = size_t(m_plugin->numOutputs());
        m_in.assign(in, std::vector<double>(kBlock));
        m_out.assign(out, std::vector<double>(kBlock));
        for (auto& c : m_in)
            m_inPointers.push_back(c.data());
        for (auto& c : m_out)
            m_outPointers.push_back(c.data());
        for (int i = 0; i < 4; ++i)
            process();
        m_ready = true;
    }
    bool ready() const { return m_ready; }
    int32_t inputs() const { return int32_t(m_in.size()); }
    int32_t outputs() const { return int32_t(m_out.size()); }
    int32_t latency() const { return m_plugin->effect()->initialDelay; }
    std::vector<std::vector<double>>& in() { return m_in; }
    const std::vector<std::vector<double>>& out() const { return m_out; }

    // One block from in() to out(), through the host buffers of the setting's width.
    void process() {
        qor::vst::EffectRecord* e = m_plugin->effect();
        if (m_setting.doubles) {
            e->processDoubleReplacing(e, m_inPointers.data(), m_outPointers.data(), kBlock);
            return;
        }
        for (size_t c = 0; c < m_in.size(); ++c)
            for (int32_t i = 0; i < kBlock; ++i)
                m_plugin->in()[c][size_t(i)] = float(m_in[c][size_t(i)]);
        m_plugin->process(kBlock);
        for (size_t c = 0; c < m_out.size(); ++c)
            for (int32_t i = 0; i < kBlock; ++i)
                m_out[c][size_t(i)] = double(m_plugin->out()[c][size_t(i)]);
    }

private:
    Setting m_setting;
    std::unique_ptr<CInProcessInstance> m_plugin;
    bool m_ready = false;
    std::vector<std::vector<double>> m_in, m_out;
    std::vector<double*> m_inPointers, m_outPointers;
};

// The sound both instances share: two sines per channel at frequencies of their own, up to 0.5.
double sound(int32_t channel, int64_t n) {
    const double t = double(n) / kRate;
    return 0.3 * std::sin(2 * M_PI * (220.0 + 37.0 * channel) * t) +
           0.2 * std::sin(2 * M_PI * (3100.0 + 410.0 * channel) * t);
}

// What the input guard makes of a host sample, by the rule stated at the top.
double sane(double x) {
    if (!std::isfinite(x)) return 0.0;
    return std::fmax(-kPeak, std::fmin(kPeak, x));
}

// A host sample as the host's buffer holds it.
double asHostSample(double x, bool doubles) {
    return doubles ? x : double(float(x));
}

struct BadCase {
    const char* name;
    double value;
    bool wholeBlock; // every sample of one block, else one sample in the middle of it
};

const BadCase kCases[] = {
    {"NaN", kNaN, false},  {"+Inf", kInf, false},  {"-Inf", -kInf, false},  {"1e5", 1e5, false},
    {"1e30", 1e30, false}, {"NaN block", kNaN, true}, {"+Inf block", kInf, true}, {"-Inf block", -kInf, true},
    {"1e5 block", 1e5, true}, {"-1e30 block", -1e30, true},
};

class PluginBadSamples : public ::testing::TestWithParam<Setting> {};

// Each input channel in turn meets the bad value, one block per channel, kSpacing blocks apart.
TEST_P(PluginBadSamples, OutputStaysFiniteAndRecovers) {
    const Setting s = GetParam();
    for (const BadCase& bad : kCases) {
        const std::string what = std::string(bad.name) + ", " + describe(s);
        CInstance hit(s);
        CInstance clean(s);
        ASSERT_TRUE(hit.ready() && clean.ready()) << what;
        ASSERT_EQ(hit.latency(), clean.latency());
        const int32_t channels = hit.inputs();
        ASSERT_GT(channels, 0);
        // 50 ms after the bad samples have come through the instance's latency.
        const int64_t settle = hit.latency() + int64_t(0.05 * kRate);
        constexpr int kLead = 4, kSpacing = 8;
        // Debug and sanitizer builds try the first and the last channel only.
        std::vector<int32_t> hitChannels;
        for (int32_t c = 0; c < channels; ++c)
            if (kEveryChannel || c == 0 || c == channels - 1) hitChannels.push_back(c);
        const int blocks = kLead + int(hitChannels.size()) * kSpacing;
        int64_t nonFinite = 0, compared = 0;
        double worst = 0;
        int64_t worstAt = -1;
        for (int block = 0; block < blocks; ++block) {
            const int hitChannel = block >= kLead && (block - kLead) % kSpacing == 0
                                       ? hitChannels[size_t((block - kLead) / kSpacing)]
                                       : -1;
            for (int32_t c = 0; c < channels; ++c)
                for (int32_t i = 0; i < kBlock; ++i) {
                    const int64_t n = int64_t(block) * kBlock + i;
                    double x = asHostSample(sound(c, n), s.doubles);
                    if (c == hitChannel && (bad.wholeBlock || i == kBlock / 2)) x = bad.value;
                    hit.in()[size_t(c)][size_t(i)] = x;
                    clean.in()[size_t(c)][size_t(i)] = sane(x);
                }
            hit.process();
            clean.process();
            // Output frames from the start of the last block that met a bad value to `settle` after
            // its end are not compared; every other frame must match.
            const int lastHit = block < kLead ? -1 : kLead + ((block - kLead) / kSpacing) * kSpacing;
            for (int32_t c = 0; c < hit.outputs(); ++c)
                for (int32_t i = 0; i < kBlock; ++i) {
                    const double y = hit.out()[size_t(c)][size_t(i)];
                    if (!std::isfinite(y)) {
                        ++nonFinite;
                        continue;
                    }
                    const int64_t n = int64_t(block) * kBlock + i;
                    if (lastHit >= 0 && n < int64_t(lastHit + 1) * kBlock + settle) continue;
                    const double d = std::fabs(y - clean.out()[size_t(c)][size_t(i)]);
                    ++compared;
                    if (d > worst) {
                        worst = d;
                        worstAt = n;
                    }
                }
        }
        EXPECT_EQ(nonFinite, 0) << what;
        EXPECT_GT(compared, int64_t(hitChannels.size()) * kBlock) << what << ": the comparison saw too little";
        EXPECT_LE(worst, kSameOutput) << what << ": at frame " << worstAt;
    }
}

// Sound input, hot but finite: sines, the extremes +-1e4 and values just inside, -0.0 and denormals.
double hotSound(int32_t channel, int64_t n) {
    switch (n % 997) {
    case 100:
        return kPeak;
    case 300:
        return -kPeak;
    case 500:
        return channel % 2 ? 9999.999 : -9999.999;
    case 600:
        return -0.0;
    case 700:
        return 4.9e-324;
    case 800:
        return -2.2e-308;
    default:
        return sound(channel, n) * (n % 5 == 0 ? 3.0 : 1.0);
    }
}

// For sound input the guards change no output sample: the same input with the guards on and off
// (one instance each, seeded alike) gives bit-identical output.
TEST_P(PluginBadSamples, GuardsChangeNothingForSoundInput) {
    const Setting s = GetParam();
    constexpr int kBlocks = 40;
    std::vector<std::vector<double>> rendered[2];
    for (int guard = 0; guard < 2; ++guard) {
        const uint32_t guards = guard == 1 ? uint32_t(qor::kZepraGuardAll) : 0u;
        qor::zepraSetGuardsForTesting(guards);
        CInstance plugin(s);
        qor::zepraSetGuardsForTesting(qor::kZepraGuardAll);
        ASSERT_TRUE(plugin.ready()) << describe(s);
        auto& out = rendered[guard];
        out.assign(size_t(plugin.outputs()), {});
        for (int block = 0; block < kBlocks; ++block) {
            for (int32_t c = 0; c < plugin.inputs(); ++c)
                for (int32_t i = 0; i < kBlock; ++i)
                    plugin.in()[size_t(c)][size_t(i)] =
                        asHostSample(hotSound(c, int64_t(block) * kBlock + i), s.doubles);
            qor::zepraSetGuardsForTesting(guards);
            plugin.process();
            qor::zepraSetGuardsForTesting(qor::kZepraGuardAll);
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), plugin.out()[c].begin(), plugin.out()[c].end());
        }
    }
    ASSERT_EQ(rendered[0].size(), rendered[1].size());
    int64_t differing = 0, nonFinite = 0;
    double peak = 0;
    for (size_t c = 0; c < rendered[0].size(); ++c)
        for (size_t i = 0; i < rendered[0][c].size(); ++i) {
            const double a = rendered[0][c][i], b = rendered[1][c][i];
            if (std::memcmp(&a, &b, sizeof a) != 0) ++differing;
            if (!std::isfinite(b)) ++nonFinite;
            else peak = std::fmax(peak, std::fabs(b));
        }
    EXPECT_EQ(differing, 0) << describe(s);
    EXPECT_EQ(nonFinite, 0) << describe(s);
    EXPECT_GT(peak, 1000.0) << describe(s) << ": the peaks come through";
}

// With the input guard off the bad samples reach the chain. The state guard alone then brings every
// channel back: the recursive filters and tube stages clear their history at the end of the block, so
// with minimum-phase rate filters the block after the bad one is clean; the linear-phase convolution
// has no feedback and flushes on its own within its kernel's length (under 50 ms past the latency).
// Without the state guard the channel never comes back.
TEST_P(PluginBadSamples, StatesRecoverWithoutTheInputGuard) {
    const Setting s = GetParam();
    struct Row {
        BadCase bad;
        uint32_t guards;
        bool recovers;
    };
    const Row rows[] = {
        {{"NaN", kNaN, false}, qor::kZepraGuardStates, true},
        {{"+Inf block", kInf, true}, qor::kZepraGuardStates, true},
        {{"-Inf", -kInf, false}, qor::kZepraGuardStates, true},
        {{"NaN, no guard", kNaN, false}, 0, false},
    };
    for (const Row& row : rows) {
        const std::string what = std::string(row.bad.name) + ", " + describe(s);
        CInstance hit(s);
        ASSERT_TRUE(hit.ready()) << what;
        constexpr int kLead = 4, kAfter = 24;
        const int64_t badEnd = int64_t(kLead + 1) * kBlock;
        const int64_t cleanFrom = s.linear ? badEnd + hit.latency() + int64_t(0.05 * kRate) : badEnd;
        ASSERT_LT(cleanFrom, int64_t(kLead + 1 + kAfter - 2) * kBlock) << what;
        int64_t nonFinite = 0, last = -1;
        qor::zepraSetGuardsForTesting(row.guards);
        for (int block = 0; block < kLead + 1 + kAfter; ++block) {
            for (int32_t c = 0; c < hit.inputs(); ++c)
                for (int32_t i = 0; i < kBlock; ++i) {
                    const int64_t n = int64_t(block) * kBlock + i;
                    double x = asHostSample(sound(c, n), s.doubles);
                    if (c == 0 && block == kLead && (row.bad.wholeBlock || i == kBlock / 2)) x = row.bad.value;
                    hit.in()[size_t(c)][size_t(i)] = x;
                }
            hit.process();
            for (int32_t c = 0; c < hit.outputs(); ++c)
                for (int32_t i = 0; i < kBlock; ++i)
                    if (!std::isfinite(hit.out()[size_t(c)][size_t(i)])) {
                        ++nonFinite;
                        last = std::max<int64_t>(last, int64_t(block) * kBlock + i);
                    }
        }
        qor::zepraSetGuardsForTesting(qor::kZepraGuardAll);
        EXPECT_GT(nonFinite, 0) << what << ": the bad samples went in";
        if (row.recovers)
            EXPECT_LT(last, cleanFrom) << what << ": non-finite output " << double(last - badEnd) * 1000 / kRate
                                       << " ms after the bad block";
        else
            EXPECT_GE(last, cleanFrom) << what << ": the channel does not come back";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, PluginBadSamples,
                         ::testing::Values(Setting{1, false, false}, Setting{8, false, false},
                                           Setting{1, true, false}, Setting{8, true, false},
                                           Setting{1, false, true}, Setting{8, true, true}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             return std::to_string(info.param.factor) + "x_" +
                                    (info.param.linear ? "linear" : "minimum") + "_" +
                                    (info.param.doubles ? "64" : "32");
                         });

} // namespace

// The delay a host reads from the plug-in follows every change of the graph's latency made while audio
// runs: after the change the host is told that the configuration changed, and the initial delay it then
// reads is the one a fresh resume would report for the same settings. An impulse comes out at that
// delay after any sequence of linear-phase and oversampling switches and restarts, and the switches
// themselves do not click on a steady sine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

namespace {

struct Setting {
    const char* name;
    double value;
};

struct Case {
    const char* title;
    Setting before;
    Setting after;
    bool moves; // whether the change moves the latency
};

void settle(CInProcessInstance& plugin, int blocks) {
    for (int b = 0; b < blocks; ++b)
        plugin.process();
}

// The delay a host reads after resuming an instance made with `setting`.
int32_t freshDelay(const Setting& setting) {
    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 512);
    EXPECT_TRUE(plugin.valid());
    EXPECT_TRUE(plugin.setNamed(setting.name, setting.value));
    plugin.resume();
    settle(plugin, 4);
    plugin.suspend();
    plugin.resume();
    return plugin.effect()->initialDelay;
}

class PluginLatency : public ::testing::TestWithParam<Case> {};

TEST_P(PluginLatency, TheDelayAfterAChangeWhileRunningIsTheDelayOfAFreshResume) {
    const Case c = GetParam();
    const int32_t expectedBefore = freshDelay(c.before);
    const int32_t expectedAfter = freshDelay(c.after);
    ASSERT_EQ(expectedBefore != expectedAfter, c.moves) << expectedBefore << " vs " << expectedAfter;

    CInProcessInstance plugin(&qor::pluginMain, 44100.0, 512);
    ASSERT_TRUE(plugin.valid());
    ASSERT_TRUE(plugin.setNamed(c.before.name, c.before.value));
    plugin.resume();
    settle(plugin, 4);
    EXPECT_EQ(plugin.effect()->initialDelay, expectedBefore);
    ASSERT_TRUE(plugin.setNamed(c.after.name, c.after.value));
    settle(plugin, 2);
    EXPECT_EQ(plugin.effect()->initialDelay, expectedAfter) << "without a new resume";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PluginLatency,
    ::testing::Values(Case{"LinearPhaseOn",
                           {"plugin.modMain.lp-oversampling-enable", 0},
                           {"plugin.modMain.lp-oversampling-enable", 1},
                           true},
                      Case{"LinearPhaseOff",
                           {"plugin.modMain.lp-oversampling-enable", 1},
                           {"plugin.modMain.lp-oversampling-enable", 0},
                           true},
                      // The latency is fixed per sample rate: another oversampling factor keeps it.
                      Case{"Oversampling8xKeepsIt",
                           {"plugin.modMain.oversampling", 1},
                           {"plugin.modMain.oversampling", 4},
                           false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.title); });

// ---- Switching the oversampling chain while a sine plays.

// The latency of the linear-phase chain at every supported rate, in samples (the latency uniformer's
// table); the minimum-phase chain reports none.
constexpr int32_t kLinearPhaseLatency = 502;
constexpr double kClickRate = 44100.0;
constexpr int32_t kClickBlock = 256;
constexpr double kSineHz = 1000.0;

// The "oversampling" value of a factor (1 to 4: 1x to 8x).
double modeOf(int factor) {
    return factor == 1 ? 1.0 : factor == 2 ? 2.0 : factor == 4 ? 3.0 : 4.0;
}

struct SwitchCase {
    int factorBefore, factorAfter; // oversampling factors
    int linearBefore, linearAfter; // linear-phase rate filters
};

std::string switchName(const SwitchCase& c) {
    return std::to_string(c.factorBefore) + "x" + (c.linearBefore ? "Linear" : "Minimum") + "To" +
           std::to_string(c.factorAfter) + "x" + (c.linearAfter ? "Linear" : "Minimum");
}

// Runs `seconds` of the sine through the instance, appending output 0 to `out`.
void playSine(CInProcessInstance& plugin, double seconds, int64_t& phase, std::vector<double>& out) {
    const int blocks = int(std::ceil(seconds * plugin.rate() / plugin.block()));
    for (int b = 0; b < blocks; ++b) {
        for (int32_t i = 0; i < plugin.block(); ++i) {
            const float x = float(0.5 * std::sin(2.0 * 3.14159265358979323846 * kSineHz * double(phase + i) /
                                                 plugin.rate()));
            for (auto& channel : plugin.in())
                channel[size_t(i)] = x;
        }
        phase += plugin.block();
        plugin.process();
        out.insert(out.end(), plugin.out()[0].begin(), plugin.out()[0].end());
    }
}

// The largest second difference of out[from, to).
double largestSecondDifference(const std::vector<double>& out, size_t from, size_t to) {
    double largest = 0.0;
    for (size_t i = std::max<size_t>(from, 2); i < to && i < out.size(); ++i)
        largest = std::max(largest, std::fabs(out[i] - 2.0 * out[i - 1] + out[i - 2]));
    return largest;
}

class PluginSwitchClick : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(PluginSwitchClick, TheOutputAroundASwitchStaysWithinTwiceItsSteadySecondDifference) {
    const SwitchCase c = GetParam();
    CInProcessInstance plugin(&qor::pluginMain, kClickRate, kClickBlock);
    ASSERT_TRUE(plugin.valid());
    ASSERT_TRUE(plugin.setNamed("plugin.modMain.oversampling", modeOf(c.factorBefore)));
    ASSERT_TRUE(plugin.setNamed("plugin.modMain.lp-oversampling-enable", c.linearBefore));
    plugin.resume();
    int64_t phase = 0;
    std::vector<double> out;
    playSine(plugin, 0.3, phase, out);
    const size_t steadyFrom = out.size() - size_t(0.1 * kClickRate);
    const double steady = largestSecondDifference(out, steadyFrom, out.size());
    ASSERT_GT(steady, 0.0);
    ASSERT_EQ(plugin.effect()->initialDelay, c.linearBefore ? kLinearPhaseLatency : 0);

    const size_t switchedAt = out.size();
    if (c.factorAfter != c.factorBefore) {
        ASSERT_TRUE(plugin.setNamed("plugin.modMain.oversampling", modeOf(c.factorAfter)));
    }
    if (c.linearAfter != c.linearBefore) {
        ASSERT_TRUE(plugin.setNamed("plugin.modMain.lp-oversampling-enable", c.linearAfter));
    }
    playSine(plugin, 0.25, phase, out);
    const double around = largestSecondDifference(out, switchedAt, out.size());
    EXPECT_LE(around, 2.0 * steady) << "steady " << steady << ", around the switch " << around << " ("
                                    << around / steady << " times)";
    // The switch was made: the host hears of the new chain's delay, and the sine plays on at its level.
    EXPECT_EQ(plugin.effect()->initialDelay, c.linearAfter ? kLinearPhaseLatency : 0);
    const double after = largestSecondDifference(out, out.size() - size_t(0.05 * kClickRate), out.size());
    EXPECT_GT(after, 0.5 * steady);
}

std::vector<SwitchCase> switchCases() {
    std::vector<SwitchCase> cases;
    const int factors[] = {1, 2, 4, 8};
    for (int linear = 0; linear <= 1; ++linear)
        for (int from : factors)
            for (int to : factors)
                if (from != to) cases.push_back({from, to, linear, linear});
    for (int factor : factors)
        for (int linear = 0; linear <= 1; ++linear)
            cases.push_back({factor, factor, linear, 1 - linear});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Switches, PluginSwitchClick, ::testing::ValuesIn(switchCases()),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return switchName(info.param);
                         });

// ---- An impulse after switches and restarts.

struct ChainState {
    double rate = 44100.0;
    int32_t block = 512;
    int mode = 1; // "oversampling": 1 to 4 are 1x to 8x
    int linear = 0;
};

struct ImpulseResponse {
    int32_t reported = 0;    // the delay the host reads
    std::vector<float> out;  // output 0 from the impulse's frame on
};

// After enough silence for any fade to end, an impulse on input 0 at the start of a block.
ImpulseResponse impulseResponse(CInProcessInstance& plugin) {
    for (auto& channel : plugin.in())
        std::fill(channel.begin(), channel.end(), 0.0f);
    const int settle = int(0.3 * plugin.rate()) / plugin.block() + 1;
    for (int b = 0; b < settle; ++b)
        plugin.process();
    ImpulseResponse r;
    plugin.in()[0][0] = 1.0f;
    while (r.out.size() < 2048) {
        plugin.process();
        plugin.in()[0][0] = 0.0f;
        r.out.insert(r.out.end(), plugin.out()[0].begin(), plugin.out()[0].end());
    }
    r.reported = plugin.effect()->initialDelay;
    return r;
}

size_t peakOf(const std::vector<float>& out) {
    size_t peak = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    return peak;
}

TEST(PluginSwitchLatency, AnImpulseAfterSwitchesAndRestartsComesOutAtTheReportedDelay) {
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const int32_t blocks[] = {64, 256, 512, 1000};
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        ChainState state;
        CInProcessInstance plugin(&qor::pluginMain, state.rate, state.block);
        ASSERT_TRUE(plugin.valid());
        plugin.resume();
        std::string steps;
        for (int step = 0; step < 12; ++step) {
            switch (random() % 4) {
            case 0:
                state.linear = int(random() % 2);
                plugin.setNamed("plugin.modMain.lp-oversampling-enable", state.linear);
                steps += " linear=" + std::to_string(state.linear);
                break;
            case 1:
                state.mode = 1 + int(random() % 4);
                plugin.setNamed("plugin.modMain.oversampling", state.mode);
                steps += " oversampling=" + std::to_string(state.mode);
                break;
            case 2:
                plugin.suspend();
                plugin.resume();
                steps += " restart";
                break;
            default:
                state.rate = rates[random() % 3];
                state.block = blocks[random() % 4];
                plugin.restart(state.rate, state.block);
                steps += " restart@" + std::to_string(int(state.rate)) + "/" + std::to_string(state.block);
                break;
            }
            // None to three blocks of noise before the next step.
            const int played = int(random() % 4);
            for (int b = 0; b < played; ++b) {
                for (auto& channel : plugin.in())
                    for (float& x : channel)
                        x = float(int(random() % 2001) - 1000) / 4000.0f;
                plugin.process();
            }
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ":" + steps);
        std::printf("seed %u:%s\n", seed, steps.c_str());
        const ImpulseResponse got = impulseResponse(plugin);

        // A fresh instance resumed in the same state.
        CInProcessInstance fresh(&qor::pluginMain, state.rate, state.block);
        ASSERT_TRUE(fresh.valid());
        ASSERT_TRUE(fresh.setNamed("plugin.modMain.oversampling", state.mode));
        ASSERT_TRUE(fresh.setNamed("plugin.modMain.lp-oversampling-enable", state.linear));
        fresh.resume();
        const ImpulseResponse want = impulseResponse(fresh);

        EXPECT_EQ(got.reported, state.linear ? kLinearPhaseLatency : 0);
        EXPECT_EQ(want.reported, got.reported);
        // The linear-phase chain is symmetric about its delay.
        if (state.linear) {
            EXPECT_EQ(peakOf(got.out), size_t(got.reported));
        }
        float largestDifference = 0.0f;
        for (size_t i = 0; i < got.out.size() && i < want.out.size(); ++i)
            largestDifference = std::max(largestDifference, std::fabs(got.out[i] - want.out[i]));
        EXPECT_LT(largestDifference, 1e-3f) << "the impulse comes out as a fresh instance's (peak at "
                                            << peakOf(got.out) << ", fresh at " << peakOf(want.out) << ")";
    }
}

} // namespace

// The delay a host reads from the plug-in follows every change of the graph's latency made while audio
// runs: after the change the host is told that the configuration changed, and the initial delay it then
// reads is the one a fresh resume would report for the same settings.
#include <gtest/gtest.h>

#include <cstdint>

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

} // namespace

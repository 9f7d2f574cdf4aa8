// The bypass and denormal-guard modules in a small graph: dry or processed blocks, muting by group
// solo, noise without a dry input, the fade between sources, and the guard's noise and seeds.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/Processes/CModGain.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

class ModulesBypass : public ModuleGraph {
protected:
    // Noise is exactly plus or minus 1e-11.
    static bool isNoise(double v) { return v == 1e-11 || v == -1e-11; }
    // Processed source: 1000 + channel; dry source: 2000 + channel.
    static double value(int src, int c, int) { return (src + 1) * 1000 + c; }
};

// Enable 0 and 0.4 give the processed source, while 1 and 0.5 give the dry one; without a dry
// input, enable 1 gives noise. Each case rebuilds the graph, and because enable is set before the
// first block, the output takes its value from sample 0.
TEST_F(ModulesBypass, ProcessedOrDryAndNoiseWithoutADryInput) {
    struct Case {
        bool dryLinked;
        double enable;
        double expected; // 0: noise
    } cases[] = {{true, 0, 1000}, {true, 1, 2000},   {false, 0, 1000},
                 {false, 1, 0},   {true, 0.4, 1000}, {true, 0.5, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dryLinked << " " << c.enable);
        TearDown();
        SetUp();
        instantiate(bypassDef());
        addSource(0, 2);
        if (c.dryLinked) addSource(1, 2);
        setValue("plugin.mod.enable", 0, c.enable);
        block(32, value);
        ASSERT_EQ(out(1).size(), 32u);
        for (int i = 0; i < 32; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                if (c.expected == 0)
                    ASSERT_TRUE(isNoise(out(ch)[i]));
                else
                    ASSERT_EQ(out(ch)[i], c.expected + ch);
            }
        }
    }
}

TEST_F(ModulesBypass, GroupSoloMutesTheOtherGroups) {
    struct Case {
        double solo0, solo1;
        bool pass0, pass1;
    } cases[] = {{0, 1, false, true}, {1, 1, true, true}, {0, 0, true, true}, {1, 0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.solo0 << " " << c.solo1);
        TearDown();
        SetUp();
        instantiate(bypassDef());
        addSource(0, 2, {0, 1});
        addSource(1, 2, {0, 1});
        block(4, value);
        setValue("plugin.mod.group-solo", 0, c.solo0);
        setValue("plugin.mod.group-solo", 1, c.solo1);
        for (int b = 0; b < 4; ++b)
            block(256, value);
        // After the 662-sample fade.
        for (int i = 700; i < 1028; ++i) {
            ASSERT_EQ(c.pass0 ? out(0)[i] == 1000 : isNoise(out(0)[i]), true) << i << " " << out(0)[i];
            ASSERT_EQ(c.pass1 ? out(1)[i] == 1001 : isNoise(out(1)[i]), true) << i << " " << out(1)[i];
        }
    }
}

TEST_F(ModulesBypass, TogglingFadesBetweenProcessedAndDry) {
    instantiate(bypassDef());
    addSource(0, 1);
    addSource(1, 1);
    block(100, value);
    setValue("plugin.mod.enable", 0, 1);
    for (int b = 0; b < 8; ++b)
        block(100, value);
    EXPECT_EQ(out(0)[100], 1000.0);
    // The fade starts at sample 100 and follows a raised cosine over 662 samples, so at i = 331
    // the weight is 0.5 and the output is 1500.
    for (int i = 0; i < 662; ++i) {
        const double w = 0.5 - 0.5 * std::cos(M_PI * i / 662);
        ASSERT_NEAR(out(0)[100 + i], 1000 * (1 - w) + 2000 * w, 1e-9) << i;
    }
    EXPECT_EQ(out(0)[762], 2000.0);
}

TEST_F(ModulesBypass, DenormalGuardAddsNoiseFromConsecutiveSeeds) {
    instantiate(moduleDef("audio:modDenorm", "modDenormMod", {{"xfade-length", "0.015"}}));
    addSource(0, 2);
    setNoiseSeed(500);
    block(64);
    ASSERT_EQ(out(0).size(), 64u);
    bool low = false, high = false;
    for (int ch = 0; ch < 2; ++ch) {
        for (double v : out(ch)) {
            ASSERT_TRUE(v == -1e-11 || v == 1.0000000000000041e-11) << v;
            (v < 0 ? low : high) = true;
        }
    }
    EXPECT_TRUE(low && high);
    EXPECT_NE(out(0), out(1)) << "each channel has its own generator";
    // Two channels use seeds 500 and 501, leaving 502 next.
    EXPECT_EQ(peekNoiseSeed(), 502);
    // The noise of seed 500: the state steps before each sample; bit 23 picks the value.
    uint32_t s = 500;
    // With seed 500, the first step gives s = 500 * 30013 + 30011 = 15036511; shifted right by 23
    // that is 1, so sample 0 takes the positive value.
    for (int i = 0; i < 64; ++i) {
        s = s * 30013u + 30011u;
        ASSERT_EQ(out(0)[i], (s >> 23) & 1u ? 1.0000000000000041e-11 : -1e-11) << i;
    }
    // A signal passes with the noise on top.
    block(8, [](int, int, int) { return 0.5; });
    for (int i = 64; i < 72; ++i)
        ASSERT_NEAR(out(0)[i], 0.5, 1e-10);
}

} // namespace

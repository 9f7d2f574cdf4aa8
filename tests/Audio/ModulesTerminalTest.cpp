// The terminal-module framework through the gain module in a small graph: pass-through by reference,
// in-place updates after a format change, crossfades along a raised cosine, restarts while fading,
// channel layout changes, crossfade lengths, and the gain, mute and phase-invert vectors.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/Processes/CModGain.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

// Fixture for the gain module: a definition with gain, mute and phase-invert parameters, access to
// the process as CModGain, and the crossfade weight.
class ModulesTerminal : public ModuleGraph {
protected:
    // With a null xfade, the xfade-length attribute is left out. smooth sets is-smooth-update.
    // Gain, mute and phaseinvert are allocated at indexes 0, 1 and 2.
    CAudioProcessDefBase* gainDef(const char* xfade = "0.015", const char* smooth = "true") {
        Attrs a = {{"is-smooth-update", smooth}};
        if (xfade) a.push_back({"xfade-length", xfade});
        return moduleDef("audio:modGain", "modOutGain", a, [&](CObject* d) {
            param(d, "gain", 0, "1");
            param(d, "mute", 1, "0");
            param(d, "phaseinvert", 2, "0");
        });
    }
    CModGain* gain() { return dynamic_cast<CModGain*>(proc); }
    // Raised-cosine weight: 0 at i=0, 0.5 at i = length/2 (e.g. 331 of 662), and 1 at i = length.
    static double weight(int i, int length) { return 0.5 - 0.5 * std::cos(M_PI * i / length); }
};

TEST_F(ModulesTerminal, UnityGainHandsTheInputBlockOnAndScalesOtherwise) {
    instantiate(gainDef());
    addSource(0, 2);
    block(64, [](int, int c, int i) { return c * 100 + i; });
    ASSERT_EQ(out(0).size(), 64u);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(out(0)[i], i);
        ASSERT_EQ(out(1)[i], 100 + i);
    }
    ASSERT_EQ(gain()->slotCount(), 2);
    // 0.015 s at 44100 Hz is 661.5 samples, which becomes 662.
    EXPECT_EQ(gain()->crossfadeSamples(), 662);
    EXPECT_EQ(gain()->slotAt(0)->current->channel, 0);
    EXPECT_EQ(gain()->slotAt(1)->current->channel, 1);
}

TEST_F(ModulesTerminal, GainChangeFadesAlongARaisedCosineFromTheOldFactor) {
    instantiate(gainDef());
    addSource(0, 1);
    block(100, [](int, int, int) { return 1.0; });
    setValue("plugin.mod.gain", 0, 0.5);
    for (int b = 0; b < 10; ++b)
        block(100, [](int, int, int) { return 1.0; });
    ASSERT_EQ(out(0).size(), 1100u);
    EXPECT_EQ(out(0)[99], 1.0);
    EXPECT_EQ(out(0)[100], 1.0) << "the first fade sample is the old unit's exactly";
    // Weight 0 at the first fade sample keeps the old factor exactly; the output then moves toward
    // 0.5 over 662 samples.
    for (int i = 0; i < 662; ++i) {
        const double w = weight(i, 662);
        ASSERT_NEAR(out(0)[100 + i], 1.0 * (1 - w) + 0.5 * w, 1e-12) << i;
    }
    // The fade ends at 100 + 662 = 762; after that the new factor holds.
    for (int i = 762; i < 1100; ++i)
        ASSERT_EQ(out(0)[i], 0.5) << i;
    EXPECT_EQ(gain()->fadingCount(), 0);
    EXPECT_EQ(gain()->pooledCount(), 1) << "the faded-out unit waits in the pool";
}

TEST_F(ModulesTerminal, ChangesDuringAFadeWaitAndRestartFromTheReachedState) {
    instantiate(gainDef());
    addSource(0, 1);
    block(100, [](int, int, int) { return 1.0; });
    setValue("plugin.mod.gain", 0, 0.5);
    block(100, [](int, int, int) { return 1.0; });
    setValue("plugin.mod.gain", 0, 0.25);
    block(100, [](int, int, int) { return 1.0; });
    // Both later changes arrive during the first fade. Only the latest, 2.0, is applied, once the
    // first fade ends at 762.
    setValue("plugin.mod.gain", 0, 2.0);
    for (int b = 0; b < 20; ++b)
        block(100, [](int, int, int) { return 1.0; });
    // First fade 1 -> 0.5 over 662 samples from 100; the second runs 0.5 -> 2 (the latest value) from 762.
    for (int i = 0; i < 662; ++i)
        ASSERT_NEAR(out(0)[100 + i], 1.0 + (0.5 - 1.0) * weight(i, 662), 1e-12) << i;
    for (int i = 0; i < 662; ++i)
        ASSERT_NEAR(out(0)[762 + i], 0.5 + (2.0 - 0.5) * weight(i, 662), 1e-12) << i;
    // The second fade ends at 762 + 662 = 1424; 23 blocks give 2300 samples.
    for (int i = 1424; i < 2300; ++i)
        ASSERT_EQ(out(0)[i], 2.0);
}

TEST_F(ModulesTerminal, NoSmoothUpdateAppliesInPlace) {
    instantiate(gainDef("0.015", "false"));
    addSource(0, 1);
    block(10, [](int, int, int) { return 1.0; });
    setValue("plugin.mod.gain", 0, 0.5);
    block(10, [](int, int, int) { return 1.0; });
    EXPECT_EQ(out(0)[9], 1.0);
    // Without smoothing, the new factor applies from the first sample of the next block.
    EXPECT_EQ(out(0)[10], 0.5);
    EXPECT_EQ(gain()->fadingCount(), 0);
}

TEST_F(ModulesTerminal, CrossfadeLengthFollowsTheRateAndHasAFloor) {
    struct Case {
        const char* xfade;
        double rate;
        int samples;
    } cases[] = {{nullptr, 44100, 4},
                 {"0", 44100, 4},
                 {"0.015", 44100, 662},
                 {"0.015", 48000, 720},
                 {"0.015", 96000, 1440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xfade ? c.xfade : "absent");
        TearDown();
        SetUp();
        instantiate(gainDef(c.xfade));
        // The rate is set on the source, since the fixture's own rate stays at 44100.
        addSource(0, 1, {}, 0, c.rate);
        block(8);
        EXPECT_EQ(gain()->crossfadeSamples(), c.samples);
    }
}

TEST_F(ModulesTerminal, GainMuteAndInvertVectors) {
    struct Case {
        double gain, mute, invert;
        double expected; // NaN: noise
    } cases[] = {{1, 0, 0, 1},         {0.5, 0, 0, 0.5}, {1, 0, 1, -1},    {2, 0, 1, -2},
                 {1 + 1e-16, 0, 0, 1}, {1, 1, 0, NAN},   {1, 0.4, 0.6, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gain << " " << c.mute << " " << c.invert);
        TearDown();
        SetUp();
        instantiate(gainDef("0.015", "false"));
        addSource(0, 1);
        // Four samples with the defaults come first, so the checks start at index 4, where the new
        // values apply.
        block(4, [](int, int, int) { return 3.0; });
        setValue("plugin.mod.gain", 0, c.gain);
        setValue("plugin.mod.mute", 0, c.mute);
        setValue("plugin.mod.phaseinvert", 0, c.invert);
        block(16, [](int, int, int) { return 3.0; });
        for (int i = 4; i < 20; ++i) {
            if (std::isnan(c.expected))
                ASSERT_TRUE(out(0)[i] == 1e-11 || out(0)[i] == -1e-11) << out(0)[i];
            else
                ASSERT_EQ(out(0)[i], 3.0 * c.expected);
        }
        auto* u = static_cast<CModGainModule*>(gain()->slotAt(0)->current);
        // noiseState is non-negative exactly when the unit holds a noise seed.
        EXPECT_EQ(u->noiseState >= 0, std::isnan(c.expected)) << "a noise slot exactly while muted";
    }
}

TEST_F(ModulesTerminal, MutedUnitsTakeConsecutiveSeedsAndUnmutingReleasesTheSlot) {
    instantiate(gainDef("0.015", "false"));
    addSource(0, 2);
    block(4);
    // With seed 77, muting two channels takes 77 and 78 and leaves 79 as the next seed; muting
    // again takes 79 and 80.
    setNoiseSeed(77);
    setValue("plugin.mod.mute", 0, 1);
    block(4);
    auto seedOf = [&](int s) {
        auto* u = static_cast<CModGainModule*>(gain()->slotAt(s)->current);
        return u->noiseState;
    };
    ASSERT_GE(seedOf(0), 0);
    ASSERT_GE(seedOf(1), 0);
    EXPECT_EQ(peekNoiseSeed(), 79);
    const int used = ctx.usedSlotCount();
    setValue("plugin.mod.mute", 0, 0);
    block(4);
    // Unmuting gives back one slot per channel, two in all.
    EXPECT_EQ(ctx.usedSlotCount(), used - 2);
    setValue("plugin.mod.mute", 0, 1);
    block(4);
    EXPECT_EQ(peekNoiseSeed(), 81) << "muting again takes new seeds";
}

TEST_F(ModulesTerminal, ChannelLayoutChangesKeepUnitsInOrder) {
    instantiate(gainDef());
    StubSource* src = addSource(0, 4);
    block(8);
    ASSERT_EQ(gain()->slotCount(), 4);
    // The unit of channel 3, which should survive the layout change.
    CAudioModule* keep3 = gain()->slotAt(3)->current;
    // Channel 2 goes, channel 5 comes.
    src->outputChannelCount = 0;
    for (int c : {0, 1, 3, 5})
        src->addOutputChannel(c, 0, 0);
    src->openOutputSets();
    block(8, [](int, int c, int) { return c; });
    ASSERT_EQ(gain()->slotCount(), 4);
    EXPECT_EQ(gain()->slotAt(0)->current->channel, 0);
    EXPECT_EQ(gain()->slotAt(1)->current->channel, 1);
    // Slots stay in channel order, so the kept unit moves from slot 3 to slot 2.
    EXPECT_EQ(gain()->slotAt(2)->current, keep3);
    EXPECT_EQ(gain()->slotAt(3)->current->channel, 5);
    ASSERT_EQ(out(5).size(), 8u);
    EXPECT_EQ(out(5)[0], 3.0) << "the fourth source channel arrives as channel 5";
}

TEST_F(ModulesTerminal, FormatChangeDuringAFadeDropsTheFadingUnitAndUpdatesInPlace) {
    instantiate(gainDef());
    StubSource* src = addSource(0, 1);
    block(100, [](int, int, int) { return 1.0; });
    setValue("plugin.mod.gain", 0, 0.5);
    block(100, [](int, int, int) { return 1.0; });
    ASSERT_EQ(gain()->fadingCount(), 1);
    // Only the latency changes (to 3), which still counts as a new format while the 1 -> 0.5 fade
    // runs.
    src->outputChannelCount = 0;
    src->addOutputChannel(0, 0, 3);
    src->openOutputSets();
    block(100, [](int, int, int) { return 1.0; });
    EXPECT_EQ(gain()->fadingCount(), 0);
    for (int i = 200; i < 300; ++i)
        ASSERT_EQ(out(0)[i], 0.5);
    EXPECT_EQ(proc->outputChannels[0].latency, 3) << "the input latency passes on";
}

TEST_F(ModulesTerminal, UndeclaredParameterIndexWritesADebugLine) {
    DebugLines log;
    instantiate(
        moduleDef("audio:modGain", "modOutGain", {}, [&](CObject* d) { param(d, "gain", 0, "0.5"); }));
    addSource(0, 1);
    block(4, [](int, int, int) { return 2.0; });
    EXPECT_EQ(log.count("regModuleParam error 1 plugin.mod"), 1);
    EXPECT_EQ(log.count("regModuleParam error 2 plugin.mod"), 1);
    // Input 2.0 times the gain default 0.5.
    EXPECT_EQ(out(0)[0], 1.0);
}

// A whole-process module for the framework: one unit hands every channel on, numbered in reverse.
class WholeUnit : public CAudioModule {
public:
    // Reverses the channel numbers: with three outputs, output 0 becomes channel 2 and output 2
    // becomes channel 0.
    void updateUnit() override {
        for (int k = 0; k < outputCount; ++k)
            outputs[k].channel = outputCount - 1 - k;
    }
    void processUnit() override {
        for (int k = 0; k < inputCount; ++k)
            passThrough(k);
    }
};
// A terminal process over WholeUnit, registered under "test:whole" through WholeDef.
class WholeModule : public CAudioProcessTerminal<WholeUnit> {};
using WholeDef = CModuleDef<WholeModule>;

const CCreatorEntry* wholeTable() {
    // The table is built once and ends with the end marker, as the registry's scan requires.
    static const CCreatorEntry table[] = {QOR_CREATOR("test:whole", WholeDef), QOR_CREATOR_END};
    return table;
}

class ModulesTerminalWhole : public ModuleGraph {
protected:
    void SetUp() override {
        // Must be set before the base SetUp, which builds the registry.
        extraCreators = wholeTable();
        ModuleGraph::SetUp();
    }
};

TEST_F(ModulesTerminalWhole, OneUnitTakesEveryChannelOfThePort) {
    auto* def = moduleDef("test:whole", "whole", {{"is-terminal-whole", "true"}});
    CString n("plugin.whole");
    // The 3 passed here is the group that the unit is expected to take.
    ASSERT_EQ(errorText(def->createProcess(proc, n, env, 0.0, 3, 0, false, false, false)), "");
    sink = std::make_unique<StubSink>(&ctx);
    proc->addLink(sink.get(), 0, 0);
    // Three channels in groups 1, 1 and 2; each output record keeps its input's group.
    addSource(0, 3, {1, 1, 2});
    block(8, [](int, int c, int i) { return c * 10 + i; });
    auto* t = dynamic_cast<CAudioProcessTerminalBase*>(proc);
    ASSERT_EQ(t->slotCount(), 1);
    CAudioModule* u = t->slotAt(0)->current;
    EXPECT_EQ(u->channel, -1);
    EXPECT_EQ(u->group, 3) << "the process's group";
    EXPECT_EQ(u->inputCount, 3);
    ASSERT_EQ(proc->outputChannelCount, 3);
    EXPECT_EQ(proc->outputChannels[0].channelId, 2);
    EXPECT_EQ(proc->outputChannels[2].streamTag, 2) << "records keep the input's group";
    EXPECT_EQ(out(2)[5], 5.0) << "input channel 0 leaves as channel 2";
    // Input channel 2 carries 2*10 + 5 = 25 and leaves as channel 0.
    EXPECT_EQ(out(0)[5], 25.0);
}

} // namespace

// The HeatCore module in a small graph: the parameter block that the description's defaults give at the
// base and the oversampled rate, kernel choice, pass-through without a side input, and reset.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/Processes/CModHeatCore.h"
#include "kernels/ZepraDsp.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

class ModulesHeatCore : public ModuleGraph {
protected:
    // Thirteen parameters at indices 0 to 12; only "type" and "feed-freq-inv" vary between tests.
    CAudioProcessDefBase* heatDef(const char* type = "0", const char* inv = "0") {
        return moduleDef(
            "audio:modHeatCore", "modHeatCore",
            {{"is-smooth-update", "true"}, {"xfade-length", "0.015"}, {"use-time-shift", "true"}},
            [&](CObject* d) {
                param(d, "ratio-a", 0, "0.952380952380952");
                param(d, "ratio-b", 1, "0.909090909090909");
                param(d, "knee-a", 2, "3.5");
                param(d, "knee-b", 3, "4.8");
                param(d, "bias-I", 4, "-1.8");
                param(d, "bias-V", 5, "0.5");
                param(d, "gain-I", 6, "1.0");
                param(d, "gain-V", 7, "0.15");
                param(d, "auto-gain-point", 8, "1.009");
                param(d, "feed-freq", 9, "50");
                param(d, "feed-freq-inv", 10, inv);
                param(d, "type", 11, type);
                param(d, "makeup-gain", 12, "1");
            });
    }
    CModHeatCoreModule* unit(int s = 0) {
        return static_cast<CModHeatCoreModule*>(dynamic_cast<CModHeatCore*>(proc)->slotAt(s)->current);
    }
    // The unit's parameter block read as doubles from the shared context.
    const double* fields(int s = 0) { return ctx.samples(unit(s)->paramBlock); }
    // Amplitude 0.4 with a phase offset per channel, so the channels differ and each stays within
    // ±0.4.
    static double signal(int, int c, int i) { return 0.4 * std::sin(0.01 * i + c); }
};

TEST_F(ModulesHeatCore, DefaultsGiveTheReferenceBlockAtBothRates) {
    struct Case {
        double rate;
        double field9;
    } cases[] = {{44100, 0.0070984}, {176400, 0.0017794}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TearDown();
        SetUp();
        instantiate(heatDef());
        addSource(0, 1, {}, 0, c.rate);
        // One short block is enough for the unit to fill its parameter block.
        block(8);
        const double* p = fields();
        EXPECT_NEAR(p[9], c.field9, 5e-7);
        EXPECT_NEAR(p[10], -1.80170, 5e-6);
        EXPECT_NEAR(p[12], 1.00747, 5e-6);
        EXPECT_DOUBLE_EQ(p[15], -1.75);
        EXPECT_NEAR(p[17], 1.74802, 5e-6);
        EXPECT_DOUBLE_EQ(p[21], -2.4);
        EXPECT_NEAR(p[23], 2.39014, 5e-6);
        EXPECT_EQ(p[26], 50.0);
        EXPECT_EQ(p[27], 1.0);
        // The default type 0 selects the first kernel.
        EXPECT_EQ(unit()->kernel, &zepra::heatcore);
    }
}

TEST_F(ModulesHeatCore, WithoutASideInputEveryUnitPassesItsInput) {
    instantiate(heatDef());
    addSource(0, 2);
    // Counting starts here, so only the block below is counted.
    OpCounter ops(ctx);
    block(64, signal);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out(ch)[i], signal(0, ch, i));
    // With nothing on input 1 the kernel never runs and each channel passes exactly.
    EXPECT_EQ(ops.count("ZEPRA_heatcore"), 0);
}

TEST_F(ModulesHeatCore, SideInputShapesAndTypeChoosesTheKernel) {
    struct Case {
        const char* type;
        const char* kernel;
    } cases[] = {{"0", "ZEPRA_heatcore"},
                 {"0.4", "ZEPRA_heatcore"},
                 {"0.5", "ZEPRA_heatcore2"},
                 {"1", "ZEPRA_heatcore2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TearDown();
        SetUp();
        instantiate(heatDef(c.type));
        addSource(0, 2);
        // Input 1 is the side input; with it present the kernel runs.
        addSource(1, 2);
        OpCounter ops(ctx);
        block(64, signal);
        // Two channels in one 64-sample pass give two kernel calls.
        EXPECT_EQ(ops.count(c.kernel), 2) << "one kernel per channel and pass";
        bool differs = false;
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(std::isfinite(out(0)[i]));
            differs = differs || out(0)[i] != signal(0, 0, i);
        }
        // At least one sample must differ from the input, showing the kernel shaped it.
        EXPECT_TRUE(differs);
    }
}

TEST_F(ModulesHeatCore, InversionFlagIsStrictlyAboveOneHalfAndResetClearsTheState) {
    // 0.5 must leave the flag off and 0.6 must set it: the threshold is strictly above one half.
    for (const char* inv : {"0.5", "0.6"}) {
        TearDown();
        SetUp();
        instantiate(heatDef("0", inv));
        addSource(0, 1);
        addSource(1, 1);
        block(32, signal);
        // The flag sits in the first byte of field 25, not as a double value.
        const uint8_t flag = reinterpret_cast<const uint8_t*>(&fields()[25])[0];
        EXPECT_EQ(flag, std::string(inv) == "0.6" ? 1 : 0) << inv;
        const double fresh9 = fields()[9];
        // Field 9 is negative with the flag set and positive without it.
        EXPECT_EQ(std::string(inv) == "0.6" ? fresh9 < 0 : fresh9 > 0, true);
    }
    // Reset: the state field returns to 0 and the next pass starts as a fresh unit does.
    EXPECT_NE(fields()[11], 0.0);
    // The last loop run (0.6) has processed a block, so field 11 holds state before the reset.
    proc->reset();
    EXPECT_EQ(fields()[11], 0.0);
    EXPECT_NEAR(fields()[10], -1.80170, 5e-6) << "the other fields stay";
}

} // namespace

// The delay line on work slots: pass-through at delay 0, fixed delays, ring sizing and block order,
// chunk sequence, crossfaded delay changes with a queued second change, reset.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Audio/CModUtilDelay.h"
#include "GraphSupport.h"

using namespace qor;

namespace {

struct OpLog {
    std::vector<int> copyCounts;
    std::vector<int> xfadeCounts;
    static void observe(void* user, const CZEPRAOp* op) {
        auto* log = static_cast<OpLog*>(user);
        if (op->desc == &zepra::copy) log->copyCounts.push_back(op->count);
        if (op->desc == &zepra::xfade) log->xfadeCounts.push_back(op->count);
    }
};

class GraphDelay : public ::testing::Test {
protected:
    // Runs `input` through the line in chunks of `step`, returns the output.
    std::vector<double> pass(CModUtilDelay& line, const std::vector<double>& input, int step) {
        return graphtest::runInChunks(ctx, line, input, step);
    }
    static std::vector<double> ramp(int n, double base = 1.0) {
        std::vector<double> v(n);
        for (int i = 0; i < n; ++i)
            v[i] = base + i;
        return v;
    }
    CZEPRAContext ctx;
};

TEST_F(GraphDelay, ZeroDelayPassesTheInputThrough) {
    {
        CModUtilDelay line;
        line.setup(&ctx, 1024, 512, 0.0, false, false);
        const auto in = ramp(3000);
        EXPECT_EQ(pass(line, in, 700), in);
    }
    EXPECT_EQ(ctx.usedSlotCount(), 0);
}

TEST_F(GraphDelay, FixedDelayShiftsAndFillsFromTheConstantOrTheSlot) {
    {
        CModUtilDelay line;
        line.setup(&ctx, 512, 64, 0.0, false, false);
        line.setDelay(100, 0.5);
        const auto in = ramp(2000);
        const auto out = pass(line, in, 333);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(out[i], i < 100 ? 0.0 : in[i - 100]) << i;
    }
    {
        CModUtilDelay line;
        line.setup(&ctx, 1024, 512, 0.0, true, false);
        line.setDelay(100, 0.5);
        ctx.samples(line.fillSlot)[0] = 7.0;
        const auto out = pass(line, ramp(300), 300);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(out[i], 7.0);
        EXPECT_EQ(out[100], 1.0);
    }
    EXPECT_EQ(ctx.usedSlotCount(), 0);
}

TEST_F(GraphDelay, RingSizeFollowsTheDelay) {
    CModUtilDelay line;
    line.setup(&ctx, 1024, 512, 0.0, true, false);
    EXPECT_EQ(line.ring.count(), 1);
    line.setDelay(900, 0.5); // 900 + 256 = 1156 samples: two blocks
    EXPECT_EQ(line.ring.count(), 2);
    EXPECT_EQ(line.ringLength, 2048);
}

TEST_F(GraphDelay, ChunksStopAtBlockEndsAndAt256) {
    CModUtilDelay line;
    line.setup(&ctx, 1024, 512, 0.0, false, false);
    pass(line, ramp(1000), 1000); // write offset now 1000
    EXPECT_EQ(line.writeOffset, 1000);
    OpLog log;
    ctx.setOpObserver(&OpLog::observe, &log);
    pass(line, ramp(1000), 1000);
    ctx.setOpObserver(nullptr, nullptr);
    // Each chunk is one write copy and one read copy.
    const std::vector<int> expect = {24, 24, 256, 256, 256, 256, 256, 256, 208, 208};
    EXPECT_EQ(log.copyCounts, expect);
}

TEST_F(GraphDelay, GrownRingPlacesTheNewBlockAfterTheNewestOldBlock) {
    CModUtilDelay line;
    line.setup(&ctx, 1024, 0, 0.0, false, false); // no fade: delay changes take effect at once
    pass(line, ramp(1500), 500);                  // write block 1, offset 476 in a ring of 1? -> ring 1
    ASSERT_EQ(line.ring.count(), 1);
    line.setDelay(1000, 0.5);
    ASSERT_EQ(line.ring.count(), 2);
    EXPECT_GE(line.ring[0], 0); // the old block first, from the write block on
    EXPECT_EQ(line.ring[1], -1);
    // A read 1000 samples back reaches into the new block: fill value 0 until written.
    const auto out = pass(line, ramp(10, 5000), 10);
    for (double v : out)
        EXPECT_EQ(v, 0.0);
}

TEST_F(GraphDelay, DelayChangeCrossfadesWithRaisedCosineAndQueuesTheNext) {
    CModUtilDelay line;
    line.setup(&ctx, 1024, 512, 0.0, false, false);
    line.setDelay(100, 0.5);
    std::vector<double> in(6000);
    for (int i = 0; i < 6000; ++i)
        in[i] = std::sin(0.01 * i) + 2.0;
    auto run = [&](int from, int n) {
        std::vector<double> part(in.begin() + from, in.begin() + from + n);
        return pass(line, part, 128);
    };
    run(0, 1000);
    line.setDelay(300, 0.5);
    EXPECT_TRUE(line.outputTap.crossfading);
    EXPECT_EQ(line.ring.count(), 1); // 300 + 256 fits one block
    line.setDelay(50, 0.5);          // queued
    EXPECT_EQ(line.outputTap.queuedDelay, 50);
    const auto fade = run(1000, 512);
    const double pi = std::numbers::pi;
    for (int k = 0; k < 512; ++k) {
        const int t = 1000 + k;
        const double w = 0.5 - 0.5 * std::cos(pi * k / 512);
        const double expect = in[t - 300] * w + in[t - 100] * (1 - w);
        ASSERT_NEAR(fade[k], expect, 1e-9) << k;
    }
    // The queued change starts when the first fade ends: from 300 to 50.
    EXPECT_TRUE(line.outputTap.crossfading);
    EXPECT_EQ(line.outputTap.previousDelay, 300);
    EXPECT_EQ(line.outputTap.delay, 50);
    const auto second = run(1512, 512);
    for (int k = 0; k < 512; ++k) {
        const int t = 1512 + k;
        const double w = 0.5 - 0.5 * std::cos(pi * k / 512);
        ASSERT_NEAR(second[k], in[t - 50] * w + in[t - 300] * (1 - w), 1e-9) << k;
    }
    EXPECT_FALSE(line.outputTap.crossfading);
    const auto after = run(2024, 100);
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(after[k], in[2024 + k - 50]);
}

TEST_F(GraphDelay, ResetDropsContentAndEndsTheFade) {
    CModUtilDelay line;
    line.setup(&ctx, 1024, 512, 0.0, false, false);
    line.setDelay(10, 0.5);
    pass(line, ramp(100), 100);
    line.setDelay(20, 0.5);
    line.setDelay(30, 0.5);
    line.reset();
    EXPECT_FALSE(line.outputTap.crossfading);
    EXPECT_EQ(line.outputTap.delay, 30);
    EXPECT_TRUE(line.fresh);
    const auto out = pass(line, ramp(40), 40);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(out[i], 0.0);
    EXPECT_EQ(out[30], 1.0);
}

} // namespace

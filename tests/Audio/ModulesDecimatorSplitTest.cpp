// The decimator gives the same samples however its input is cut into passes: at every input latency
// from 1 to 7 (odd ones go through the one-sample delay first), every cut of a 64-sample input into
// two or three passes, and into 64 one-sample passes, equals the input decimated in one pass.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Audio/Processes/CModRate.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

class ModulesDecimatorSplit : public ModuleGraph {
protected:
    void TearDown() override {
        if (decimator) {
            decimator->unlinkAll();
            delete decimator;
            decimator = nullptr;
        }
        ModuleGraph::TearDown();
    }
    // source (one channel at `latency`, 88200 Hz) -> decimator -> sink
    void build(int latency) {
        CAudioProcessDefBase* def = moduleDef("audio:modDecimator", "modDownsamplerDecimator", {});
        CString n("plugin.decim");
        ASSERT_EQ(errorText(def->createProcess(decimator, n, env, 0.0, 0, 0, false, false, false)), "");
        auto src = std::make_unique<StubSource>(&ctx, 1, 0, latency, 88200.0);
        src->addLink(decimator, 0, 0);
        sources.push_back(std::move(src));
        sink = std::make_unique<StubSink>(&ctx);
        decimator->addLink(sink.get(), 0, 0);
    }
    static double input(int i) { return 10.0 + i + 0.25 * ((i * 7) % 5); }
    // The input fed in passes of the given sizes from a reset decimator; what reaches the sink.
    std::vector<double> decimate(const std::vector<int>& passes) {
        decimator->reset();
        out(0).clear();
        for (int n : passes) {
            sources[0]->produce(n, [](int, int i) { return input(i % 64); });
            decimator->process();
            sink->process();
        }
        return out(0);
    }
    CAudioProcessBase* decimator = nullptr;
};

TEST_F(ModulesDecimatorSplit, EverySplitOfTheInputGivesTheWholeInputsSamples) {
    for (int latency = 1; latency <= 7; ++latency) {
        SCOPED_TRACE(latency);
        TearDown();
        SetUp();
        build(latency);
        const std::vector<double> whole = decimate({64});
        ASSERT_EQ(decimator->outputChannels[0].latency, (latency + 1) / 2);
        ASSERT_EQ(whole.size(), 32u);
        if (latency % 2 == 1) {
            // The one-sample delay starts from the first sample: 10, then every second sample from 1.
            EXPECT_EQ(whole[0], input(0));
            EXPECT_EQ(whole[1], input(1));
            EXPECT_EQ(whole[2], input(3));
        } else {
            EXPECT_EQ(whole[1], input(2));
        }
        int cuts = 0;
        for (int a = 1; a < 64; ++a) {
            ASSERT_EQ(decimate({a, 64 - a}), whole) << a << "+" << 64 - a;
            for (int b = 1; a + b < 64; ++b) {
                ASSERT_EQ(decimate({a, b, 64 - a - b}), whole) << a << "+" << b << "+" << 64 - a - b;
                ++cuts;
            }
        }
        EXPECT_EQ(cuts, 1953);
        ASSERT_EQ(decimate(std::vector<int>(64, 1)), whole) << "64 passes of one sample";
    }
}

// The case as it was seen: 10 samples at latency 5, decimated whole and in passes of 5, 1 and 4.
TEST_F(ModulesDecimatorSplit, AOneSamplePassAtPhaseOneStillEntersTheDelay) {
    build(5);
    auto run = [&](const std::vector<int>& passes) {
        decimator->reset();
        out(0).clear();
        for (int n : passes) {
            sources[0]->produce(n, [](int, int i) { return 10.0 + (i % 10); });
            decimator->process();
            sink->process();
        }
        return out(0);
    };
    const std::vector<double> expected{10, 11, 13, 15, 17};
    EXPECT_EQ(run({10}), expected);
    EXPECT_EQ(run({5, 1, 4}), expected);
}

} // namespace

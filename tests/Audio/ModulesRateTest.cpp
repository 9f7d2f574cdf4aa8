// Rate changes and latency: the interpolator and decimator on their own and in round trips at 2x, 4x and
// 8x, odd input latencies, and the latency uniformer's table, delays and reported latency.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Processes/CModRate.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

class ModulesRate : public ModuleGraph {
protected:
    // The chain's processes belong to this fixture: each is unlinked and deleted before the base
    // teardown removes the source and sink.
    void TearDown() override {
        for (CAudioProcessBase* p : chain) {
            p->unlinkAll();
            delete p;
        }
        chain.clear();
        ModuleGraph::TearDown();
    }
    CAudioProcessDefBase* interpDef() {
        // The rate modules take no attributes here.
        return moduleDef("audio:modInterpolator", "modUpsamplerInterpolator", {});
    }
    CAudioProcessDefBase* decimDef() {
        return moduleDef("audio:modDecimator", "modDownsamplerDecimator", {});
    }
    CAudioProcessDefBase* uniformerDef(const char* latencies) {
        return moduleDef("audio:modLatencyUniformer", "modLatencyUniformer",
                         {{"latencies", latencies}, {"xfade-length", "0.015"}, {"use-time-shift", "true"}});
    }
    // One process per definition, linked in order: source -> ... -> sink.
    void buildChain(const std::vector<CAudioProcessDefBase*>& defs, int channels, int latency, double rate) {
        for (size_t i = 0; i < defs.size(); ++i) {
            CAudioProcessBase* p = nullptr;
            CString n(("plugin.c" + std::to_string(i)).c_str());
            // Processes are named plugin.c0, plugin.c1 and so on in chain order.
            ASSERT_EQ(errorText(defs[i]->createProcess(p, n, env, 0.0, 0, 0, false, false, false)), "");
            // Each new process is fed by the one created before it.
            if (!chain.empty()) chain.back()->addLink(p, 0, 0);
            chain.push_back(p);
        }
        auto src = std::make_unique<StubSource>(&ctx, channels, 0, latency, rate);
        src->addLink(chain.front(), 0, 0);
        sources.push_back(std::move(src));
        sink = std::make_unique<StubSink>(&ctx);
        chain.back()->addLink(sink.get(), 0, 0);
    }
    void run(int n, const std::function<double(int, int)>& value) {
        // The source produces first, then every process in chain order, then the sink, so each
        // stage reads what its upstream produced in the same pass.
        sources[0]->produce(n, value);
        for (CAudioProcessBase* p : chain)
            p->process();
        sink->process();
    }
    std::vector<CAudioProcessBase*> chain;
};

TEST_F(ModulesRate, InterpolatorStuffsZerosAndDoublesRateAndLatency) {
    buildChain({interpDef()}, 1, 3, 44100);
    // Input 1, 2, 3 comes out as 2, 0, 4, 0, 6, 0: each sample doubled with a zero after it.
    run(3, [](int, int i) { return i + 1.0; });
    EXPECT_EQ(out(0), (std::vector<double>{2, 0, 4, 0, 6, 0}));
    EXPECT_EQ(chain[0]->outputSampleRate, 88200.0);
    // Latency in samples doubles with the rate: 3 becomes 6.
    EXPECT_EQ(chain[0]->outputChannels[0].latency, 6);
    run(5, [](int, int i) { return i + 1.0; });
    // 6 from the first run plus 10 from five samples: no sample is held back for odd n.
    EXPECT_EQ(out(0).size(), 16u) << "2n samples for odd n";
}

TEST_F(ModulesRate, DecimatorKeepsEverySecondSampleAcrossOddBlocks) {
    buildChain({decimDef()}, 1, 0, 88200);
    OpCounter ops(ctx);
    // Values are the sample's count since the source started, so the output shows which overall
    // indices survive.
    run(5, [](int, int i) { return double(i); });
    run(5, [](int, int i) { return double(i); });
    run(6, [](int, int i) { return double(i); });
    // 16 input samples in blocks of 5, 5 and 6 give 3, 2 and 3 outputs: the kept position carries
    // over between blocks.
    EXPECT_EQ(sink->passSizes, (std::vector<int>{3, 2, 3}));
    // Only the even overall indices survive, whatever the block boundaries.
    EXPECT_EQ(out(0), (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14}));
    EXPECT_EQ(ops.count("ZEPRA_decim2s"), 1);
    EXPECT_EQ(chain[0]->outputSampleRate, 44100.0);
    // An even input latency of 0 halves to 0.
    EXPECT_EQ(chain[0]->outputChannels[0].latency, 0);
    auto* d = dynamic_cast<CModDecimator*>(chain[0]);
    EXPECT_EQ(d->phase, 0) << "16 samples so far: even";
    run(1, [](int, int i) { return double(i); });
    EXPECT_EQ(d->phase, 1);
    const size_t before = out(0).size();
    // The 18th sample, odd and at phase 1, adds nothing and returns the phase to 0.
    run(1, [](int, int) { return 0.0; });
    EXPECT_EQ(d->phase, 0);
    EXPECT_EQ(out(0).size(), before) << "one sample at phase 1 produces nothing";
}

TEST_F(ModulesRate, OddInputLatencyIsDelayedByOneSample) {
    buildChain({decimDef()}, 1, 5, 88200);
    run(8, [](int, int i) { return 10.0 + i; });
    // Input latency 5 is odd, so a one-sample delay makes it 6, which halves to 3.
    EXPECT_EQ(chain[0]->outputChannels[0].latency, 3);
    // The delay line starts filled with the first sample 10, so the kept samples are 10, then
    // inputs 11, 13 and 15.
    EXPECT_EQ(out(0), (std::vector<double>{10, 11, 13, 15})) << "the line starts from the first sample";
    chain[0]->reset();
    run(4, [](int, int i) { return 100.0 + i; });
    // The source continues at 108; after reset the line starts again from that sample, so the
    // first output is 108.
    EXPECT_EQ(out(0)[4], 108.0) << "after a reset the line starts again from the first new sample";
}

TEST_F(ModulesRate, RoundTripsAt2x4x8xGiveTheInputTimesTheGain) {
    for (int stages = 1; stages <= 3; ++stages) {
        SCOPED_TRACE(stages);
        TearDown();
        SetUp();
        std::vector<CAudioProcessDefBase*> defs;
        auto* i = interpDef();
        auto* d = decimDef();
        // The same definition objects serve several processes: k interpolators followed by k
        // decimators.
        for (int s = 0; s < stages; ++s)
            defs.push_back(i);
        for (int s = 0; s < stages; ++s)
            defs.push_back(d);
        buildChain(defs, 2, 1, 44100);
        for (int b = 0; b < 3; ++b)
            run(37, [](int c, int k) { return std::sin(0.1 * k + c); });
        // The middle of the chain runs at 2^k times the base rate.
        EXPECT_EQ(chain[stages - 1]->outputSampleRate, 44100.0 * (1 << stages));
        EXPECT_EQ(chain.back()->outputSampleRate, 44100.0);
        // Latency 1 becomes 2^k going up and returns to exactly 1 coming down.
        EXPECT_EQ(chain.back()->outputChannels[0].latency, 1) << "latency 1 -> 2^k -> back to 1";
        ASSERT_EQ(out(1).size(), 111u);
        for (int k = 0; k < 111; ++k)
            ASSERT_EQ(out(1)[k], std::sin(0.1 * k + 1) * (1 << stages)) << k;
    }
}

TEST_F(ModulesRate, UniformerTableParsing) {
    struct Case {
        const char* text;
        std::vector<std::pair<int, int>> entries;
    } cases[] = {
        {"44100=502;48000=502", {{44100, 502}, {48000, 502}}},
        {"0x AC44=1", {}},
        {"0xAC44=0x1F6", {{44100, 502}}},
        {"#10=$10;0=5;-1=5;100=-1;1a=3;7=3=9;;abc;=;5=", {{16, 16}, {7, 3}}},
        {"", {}},
        {"96000=10;44100=20", {{96000, 10}, {44100, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CArray<CLatencyEntry> table;
        CModLatencyUniformerDef::parseLatencies(CString(c.text), table);
        ASSERT_EQ(table.count(), int(c.entries.size()));
        for (int k = 0; k < table.count(); ++k) {
            EXPECT_EQ(table[k].rate, c.entries[k].first);
            EXPECT_EQ(table[k].latency, c.entries[k].second);
        }
    }
}

TEST_F(ModulesRate, UniformerDelaysToTheTargetAndReportsTheTrueLatency) {
    // The same target of 502 at every listed rate.
    const char* table = "44100=502;48000=502;88200=502;96000=502;176400=502;192000=502;352800=502;384000=502";
    struct Case {
        double rate;
        int inputLatency;
        int delay; // -1: unsupported
        int reported;
        const char* line;
    } cases[] = {
        {44100, 100, 402, 502, nullptr},
        {50000, 0, 502, 502, nullptr},
        {44099.6, 2, 500, 502, nullptr},
        {44100, 502, 0, 502, nullptr},
        {44100, 600, 0, 600, "Too high latency 600 at sample rate 44100.000000 in LatencyUniformer"},
        {400000, 7, 0, 7, "Unsupported sample rate 400000.000000 in LatencyUniformer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TearDown();
        SetUp();
        DebugLines log;
        buildChain({uniformerDef(table)}, 1, c.inputLatency, c.rate);
        run(1200, [](int, int i) { return i + 1.0; });
        EXPECT_EQ(chain[0]->outputChannels[0].latency, c.reported);
        // The first delay samples are zeros; the first input sample, 1.0, follows.
        for (int i = 0; i < c.delay; ++i)
            ASSERT_EQ(out(0)[i], 0.0) << i;
        EXPECT_EQ(out(0)[c.delay], 1.0);
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << (log.lines.empty() ? "" : log.lines[0]);
        }
    }
    // Entries out of order: the first with a rate of at least the stream's wins.
    TearDown();
    SetUp();
    buildChain({uniformerDef("96000=10;44100=20")}, 1, 0, 44100);
    run(64, [](int, int i) { return i + 1.0; });
    // 96000 is listed first and is at least 44100, so its latency of 10 wins over the exact 44100
    // entry.
    EXPECT_EQ(chain[0]->outputChannels[0].latency, 10);
    // Reset: the delay puts out its zeros again before the next input.
    chain[0]->reset();
    sink->received[0].clear();
    run(64, [](int, int i) { return i + 1.0; });
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(out(0)[i], 0.0);
    // The source continues at sample 64, so 65 arrives after ten zeros again.
    EXPECT_EQ(out(0)[10], 65.0);
}

} // namespace

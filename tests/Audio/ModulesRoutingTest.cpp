// The routing modules in a small graph: the router's mappings and averages, the mid/side coder's
// pairs, modes and bypass, the node's fan-out and the output's latency and read-out.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Processes/CModRouting.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

// Fixture for the routing modules: router and mid/side coder definitions over the shared module
// graph, plus a test signal that tells the channels apart.
class ModulesRouting : public ModuleGraph {
protected:
    // Builds an input or output router definition: the flag picks the definition name and sets
    // "is-output". "routing" sits at allocation index 0 with range 0..16, and "grouping" at index
    // 1 with range 0..7; the default grouping puts channels in pairs 0,0,1,1,...
    CAudioProcessDefBase* routerDef(bool output, const char* routing,
                                    const char* grouping = "0,0,1,1,2,2,3,3") {
        // The fill lambda captures routing and grouping by reference, which holds because
        // moduleDefIn calls it before returning.
        return moduleDef("audio:modRouter", output ? "modOutRouter" : "modInRouter",
                         {{"is-output", output ? "true" : "false"},
                          {"use-all-param-groups", "true"},
                          {"use-all-param-elements", "true"}},
                         [&](CObject* d) {
                             param(d, "routing", 0, routing, "0", "16");
                             param(d, "grouping", 1, grouping, "0", "7");
                         });
    }
    // Mid/side coder definition: "pairs" (range 0..4) at index 0 starts with every channel
    // unpaired, "mode" at index 1 takes the given default, and "bypass" at index 2 starts at 0.
    CAudioProcessDefBase* coderDef(const char* mode) {
        return moduleDef("audio:modMSCoder", "modMSEncoder",
                         {{"use-all-param-groups", "true"}, {"use-all-param-elements", "true"}},
                         [&](CObject* d) {
                             param(d, "pairs", 0, "0,0,0,0,0,0,0,0", "0", "4");
                             param(d, "mode", 1, mode, "0", "1");
                             param(d, "bypass", 2, "0", "0", "1");
                         });
    }
    // The source index is ignored, so every source gives the same signal; channel c, sample i
    // gives (c+1)*10 + i*0.25, e.g. c=1, i=8 gives 22. The quarter steps are exact in binary, so
    // averages can be compared closely.
    static double value(int, int c, int i) { return (c + 1) * 10.0 + i * 0.25; }
};

TEST_F(ModulesRouting, InputRouterMapsAveragesAndNumbersChannels) {
    struct Case {
        const char* routing;
        int inputs;
        std::vector<int> channels; // published channel numbers, table order
        std::vector<int> groups;
        // The input channels averaged into each published channel; an empty list means the channel
        // is expected to be silent.
        std::vector<std::vector<int>> sources;
        // Expected count of each kernel in one block. For example, five inputs on one channel take
        // one add4 and one add2mul, and the last constant is 1/5 = 0.2; seven inputs take two add4
        // and a mulc. With all-zero routing, channel 0 is published and filled by fill0. Routing
        // values are rounded, so 2.5 gives channel 2 (grouping element 2, group 1) and 2.4 gives
        // channel 1 (group 0).
        int add4, add2mul, add3mul, mulc, fill0;
    } cases[] = {
        {"1,2,0,0,0,0,0,0", 2, {0, 1}, {0, 0}, {{0}, {1}}, 0, 0, 0, 0, 0},
        {"1,1,0,0,0,0,0,0", 2, {0}, {0}, {{0, 1}}, 0, 1, 0, 0, 0},
        {"1,1,1,1,1,0,0,0", 5, {0}, {0}, {{0, 1, 2, 3, 4}}, 1, 1, 0, 0, 0},
        {"1,1,1,1,1,1,1,0", 7, {0}, {0}, {{0, 1, 2, 3, 4, 5, 6}}, 2, 0, 0, 1, 0},
        {"0,0,0,0,0,0,0,0", 2, {0}, {0}, {{}}, 0, 0, 0, 0, 1},
        {"3,4,0,0,0,0,0,0", 2, {2, 3}, {1, 1}, {{0}, {1}}, 0, 0, 0, 0, 0},
        {"2.5,0,0,0,0,0,0,0", 1, {2}, {1}, {{0}}, 0, 0, 0, 0, 0},
        {"2.4,0,0,0,0,0,0,0", 1, {1}, {0}, {{0}}, 0, 0, 0, 0, 0},
        {"1,0", 3, {0}, {0}, {{0}}, 0, 0, 0, 0, 0}, // input 2 lies beyond the routing elements
    };
    // Each case rebuilds the whole fixture, so the registry, the parameters and TearDown's slot
    // check start fresh for every routing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routing);
        TearDown();
        SetUp();
        instantiate(routerDef(false, c.routing));
        addSource(0, c.inputs);
        // The counter is attached after set-up, so it sees only the ops that the block runs.
        OpCounter ops(ctx);
        block(16, value);
        ASSERT_EQ(proc->outputChannelCount, int(c.channels.size()));
        for (size_t k = 0; k < c.channels.size(); ++k) {
            EXPECT_EQ(proc->outputChannels[k].channelId, c.channels[k]);
            EXPECT_EQ(proc->outputChannels[k].streamTag, c.groups[k]);
            // The sink keys its samples by the published channel id, not by the position in the
            // table.
            const auto& got = out(c.channels[k]);
            ASSERT_EQ(got.size(), 16u);
            for (int i = 0; i < 16; ++i) {
                double expected = 0.0;
                for (int s : c.sources[k])
                    expected += value(0, s, i);
                // Mean of the sources: for "1,1" at i=0, (10 + 20) / 2 = 15. An empty list leaves
                // 0.
                if (!c.sources[k].empty()) expected /= double(c.sources[k].size());
                ASSERT_NEAR(got[i], expected, 1e-12) << i;
            }
        }
        EXPECT_EQ(ops.count("ZEPRA_add4"), c.add4);
        EXPECT_EQ(ops.count("ZEPRA_add2mul"), c.add2mul);
        EXPECT_EQ(ops.count("ZEPRA_add3mul"), c.add3mul);
        EXPECT_EQ(ops.count("ZEPRA_mulc"), c.mulc);
        EXPECT_EQ(ops.count("ZEPRA_fill0"), c.fill0);
        if (c.inputs == 5) {
            EXPECT_EQ(ops.constants.back(), 0.2);
        }
    }
}

TEST_F(ModulesRouting, OutputRouterSharesOneBlockAndDropsMissingChannels) {
    // Output router with every channel in group 0: output channels 0 and 1 both take internal
    // channel 0, and 5 names internal channel 4, which the two-channel input lacks.
    instantiate(routerDef(true, "1,1,5,0,0,0,0,0", "0,0,0,0,0,0,0,0"));
    addSource(0, 2);
    OpCounter ops(ctx);
    block(8, value);
    ASSERT_EQ(proc->outputChannelCount, 2) << "internal channel 4 is not on the input";
    EXPECT_EQ(out(0), out(1));
    EXPECT_EQ(out(0)[3], value(0, 0, 3));
    EXPECT_TRUE(ops.names.empty()) << "the same block goes to both outputs";
}

TEST_F(ModulesRouting, RoutingChangesPublishANewFormat) {
    // The first block publishes inputs 0 and 1 as channels 0 and 1; the routing is then swapped
    // between blocks.
    instantiate(routerDef(false, "1,2,0,0,0,0,0,0"));
    addSource(0, 2);
    block(8, value);
    setValues("plugin.mod.routing", 0, {2, 1, 0, 0, 0, 0, 0, 0});
    block(8, value);
    // Two blocks of 8, so index 8 is the first sample after the swap.
    ASSERT_EQ(out(0).size(), 16u);
    EXPECT_EQ(out(0)[8], value(0, 1, 8)) << "channel 0 now carries input 1";
    EXPECT_EQ(out(1)[8], value(0, 0, 8));
}

TEST_F(ModulesRouting, ARoutingChangeThatKeepsTheChannelsKeepsTheWriteSets) {
    // The same routing set again (a program with the routing the router has): the process after it
    // sees no new format (its link reports no switch), and the samples go on as before. Another
    // routing opens new sets.
    instantiate(routerDef(false, "1,2,0,0,0,0,0,0"));
    addSource(0, 2);
    block(8, value);
    ASSERT_EQ(proc->outgoing.count(), 1);
    // The single outgoing link, the one to the sink, whose switch mark shows whether the router
    // opened a new set.
    CAudioProcessLink* link = proc->outgoing[0].link;
    ASSERT_NE(link, nullptr);
    // One block through the router alone: whether its pass opened a new set on the (drained) link.
    auto routerPassSwitches = [&] {
        // Updates are flushed at the time of the samples fed so far, in seconds.
        collector->flushUpdates(fed / rate);
        for (size_t s = 0; s < sources.size(); ++s)
            sources[s]->produce(8, [&](int c, int i) { return value(int(s), c, i); });
        fed += 8;
        proc->process();
        const bool switched = link->switchMark0 != 0;
        sink->process();
        return switched;
    };
    EXPECT_FALSE(routerPassSwitches());
    setValues("plugin.mod.routing", 0, {1, 2, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(routerPassSwitches()) << "the same channels keep their sets";
    // Three blocks of 8 with unchanged values show that the samples went on without a gap.
    ASSERT_EQ(out(0).size(), 24u);
    ASSERT_EQ(out(1).size(), 24u);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(out(0)[i], value(0, 0, i)) << i;
        EXPECT_EQ(out(1)[i], value(0, 1, i)) << i;
    }
    setValues("plugin.mod.routing", 0, {2, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(routerPassSwitches()) << "other channels open new sets";
    // Index 24 is the first sample of the fourth block, the first one after the swap.
    EXPECT_EQ(out(0)[24], value(0, 1, 24));
    EXPECT_EQ(out(1)[24], value(0, 0, 24));
}

TEST_F(ModulesRouting, MidSideEncodeDecodeRoundTripAndBypass) {
    // Encoder then decoder restores the pair; unpaired channels pass as the same blocks.
    struct Case {
        std::vector<double> pairs;
        double bypass;
        double mode;
        // Whether channels 0 and 1 come out coded. A pair needs both members, so {1,0,...} stays
        // plain; bypass 0.5 turns coding off while 0.4 does not; mode 0.5 selects the unhalved sum
        // and difference.
        bool coded01;
    } cases[] = {{{1, 1, 0, 0}, 0, 0, true},  {{1, 1, 0, 0}, 0.5, 0, false}, {{1, 1, 0, 0}, 0.4, 0, true},
                 {{0, 0, 0, 0}, 0, 0, false}, {{1, 0, 0, 0}, 0, 0, false},   {{1, 1, 0, 0}, 0, 0.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bypass << " " << c.mode << " " << c.pairs[0] << c.pairs[1]);
        TearDown();
        SetUp();
        instantiate(coderDef("0"));
        addSource(0, 4);
        setValues("plugin.mod.pairs", 0, c.pairs);
        setValue("plugin.mod.bypass", 0, c.bypass);
        setValue("plugin.mod.mode", 0, c.mode);
        block(8, value);
        for (int i = 0; i < 8; ++i) {
            // At i=0, l=10 and r=20, so mode 0 gives 15 and -5 and the other mode gives 30 and
            // -10.
            const double l = value(0, 0, i), r = value(0, 1, i);
            if (!c.coded01) {
                ASSERT_EQ(out(0)[i], l);
                ASSERT_EQ(out(1)[i], r);
            } else if (c.mode < 0.5) {
                ASSERT_EQ(out(0)[i], (l + r) / 2);
                ASSERT_EQ(out(1)[i], (l - r) / 2);
            } else {
                ASSERT_EQ(out(0)[i], l + r);
                ASSERT_EQ(out(1)[i], l - r);
            }
            // Channel 2 is unpaired in every case, so it passes unchanged.
            ASSERT_EQ(out(2)[i], value(0, 2, i));
        }
    }
    // The round trip, through a decoder behind the encoder.
    TearDown();
    SetUp();
    instantiate(coderDef("0"));
    addSource(0, 4);
    setValues("plugin.mod.pairs", 0, {0, 0, 2, 0, 0, 2});
    CAudioProcessBase* decoder = nullptr;
    CString decName("plugin.dec");
    // The decoder is a second coder definition whose mode defaults to 1. Its process is named
    // "plugin.dec", so its parameters appear under that prefix.
    ASSERT_EQ(errorText(coderDef("1")->createProcess(decoder, decName, env, 0.0, 0, 0, false, false, false)),
              "");
    // The decoder goes between the encoder and the sink, replacing the direct link.
    proc->unlinkAll();
    proc->addLink(decoder, 0, 0);
    decoder->addLink(sink.get(), 0, 0);
    setValues("plugin.dec.pairs", 0, {0, 0, 2, 0, 0, 2});
    // block() runs only proc and the sink, so this pass flushes and runs all three processes by
    // hand, in chain order.
    collector->flushUpdates(0);
    sources[0]->produce(8, [](int c, int i) { return value(0, c, i); });
    proc->process();
    decoder->process();
    sink->process();
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 8; ++i)
            ASSERT_NEAR(out(ch)[i], value(0, ch, i), 1e-12) << ch << " " << i;
    // The test owns the decoder, so both processes are unlinked before it is deleted.
    proc->unlinkAll();
    decoder->unlinkAll();
    delete decoder;
}

TEST_F(ModulesRouting, NodeFeedsEveryLinkWithTheSameBlocks) {
    instantiate(moduleDef("audio:modNode", "modMainPre", {}));
    // Two channels in groups 0 and 1, each with latency 7, which the node must pass on.
    addSource(0, 2, {0, 1}, 7);
    StubSink second(&ctx);
    // A second sink on the same output port, to show that the node fans out.
    proc->addLink(&second, 0, 0);
    block(16, value);
    // block() runs only the fixture's sink, so the second sink is run by hand.
    second.process();
    for (int ch = 0; ch < 2; ++ch) {
        ASSERT_EQ(out(ch).size(), 16u);
        EXPECT_EQ(out(ch), second.received[ch]);
        EXPECT_EQ(out(ch)[5], value(0, ch, 5));
    }
    EXPECT_EQ(proc->outputChannels[1].streamTag, 1);
    EXPECT_EQ(proc->outputChannels[1].latency, 7);
    // The second sink is unlinked before it is destroyed at the end of the scope.
    proc->removeLink(&second, 0, 0);
    second.process();
}

TEST_F(ModulesRouting, OutputPublishesTheLatencyAndCopiesToHostBuffers) {
    auto* def = moduleDef("audio:modOutput", "modOutput", {});
    procName = CString("plugin.modOutput");
    // Created without instantiate, so no sink link is made; samples leave through readOutput
    // instead.
    ASSERT_EQ(errorText(def->createProcess(proc, procName, env, 0.0, 0, 0, false, false, false)), "");
    sink = std::make_unique<StubSink>(&ctx);
    StubSource* src = addSource(0, 3, {}, 502);
    auto* output = dynamic_cast<CModOutput*>(proc);
    ASSERT_NE(output, nullptr);
    // Two host channels out of three source channels; the flag sets the element type behind each
    // void* buffer.
    output->outputChannels = 2;
    output->doublePrecision = true;
    src->produce(32, [](int c, int i) { return value(0, c, i); });
    std::vector<double> a(32, -1), b(32, -1);
    // The third pointer is null and lies beyond the two output channels.
    void* buffers[3] = {a.data(), b.data(), nullptr};
    EXPECT_EQ(output->readOutput(buffers, 20), 20);
    EXPECT_EQ(audioEnv->latency.load(), 502);
    EXPECT_EQ(a[19], value(0, 0, 19));
    EXPECT_EQ(b[0], value(0, 1, 0));
    // Only 20 samples were asked for, so index 20 keeps its -1.
    EXPECT_EQ(a[20], -1.0);
    output->doublePrecision = false;
    std::vector<float> f(32, -1);
    void* fbuffers[2] = {nullptr, f.data()};
    // 32 samples were produced and 20 already read, so 12 remain. The null first buffer is
    // skipped, and channel 1 resumes at sample 20.
    EXPECT_EQ(output->readOutput(fbuffers, 32), 12) << "only what is queued";
    EXPECT_EQ(f[0], float(value(0, 1, 20)));
}

} // namespace

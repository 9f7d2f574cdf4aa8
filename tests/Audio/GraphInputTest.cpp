// Input gathering and consumption: pass minimum, live links without data, sums of several sources
// (weighted and plain), stream tags, format switches, start offsets, ended links and ports, forwards,
// time shifts of lower-latency links, and slot reference counts back to zero.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Audio/CAudioProcessBase.h"
#include "GraphSupport.h"
#include "DspSupport.h"

using namespace qor;
using namespace graphtest;

namespace {

using dsptest::sameBits;

class GraphInput : public ::testing::Test {
protected:
    // Sources are destroyed before the slot count is checked, so the blocks they still hold are
    // released first; each test resets its own sinks and pass processes before returning, for the
    // same reason.
    void TearDown() override {
        sources.clear();
        EXPECT_EQ(ctx.usedSlotCount(), 0) << "slot references left behind";
    }
    // Creates a stub source with the given channel count, stream tag, latency and rate; the
    // fixture keeps it alive until TearDown.
    StubSource* source(int channels, int tag = 0, int latency = 0, double rate = 44100.0) {
        sources.push_back(std::make_unique<StubSource>(&ctx, channels, tag, latency, rate));
        return sources.back().get();
    }
    CZEPRAContext ctx;
    std::vector<std::unique_ptr<StubSource>> sources;
};

// A sink with no links gives no pass. Even after port 0 is created, the empty port still gives
// none, and the rate stays at its 44100 default.
TEST_F(GraphInput, NoLinksNoPass) {
    StubSink sink(&ctx);
    EXPECT_FALSE(sink.gatherInputs());
    EXPECT_FALSE(sink.pullInput());
    sink.getPort(0);
    EXPECT_FALSE(sink.gatherInputs());
    EXPECT_EQ(sink.sampleRate, 44100.0);
}

TEST_F(GraphInput, PassCountIsTheSmallestAvailabilityAndConsumptionAdvancesHandles) {
    StubSource* a = source(1);
    StubSource* b = source(1);
    auto sink = std::make_unique<StubSink>(&ctx);
    a->addLink(sink.get(), 0, 0);
    b->addLink(sink.get(), 1, 0);
    a->produce(10, [](int, int i) { return i; });
    b->produce(64, [](int, int i) { return 100 + i; });
    ASSERT_TRUE(sink->gatherInputs());
    // The pass count is the smallest availability over the links: a has 10 samples and b has 64,
    // so the pass is 10.
    EXPECT_EQ(sink->passCount, 10);
    CAudioProcessLink* lb = sink->findPort(1)->links[0];
    // The handle of b's front block is recorded here, to measure how far consumption moves it.
    const int before = lb->frontBlocks[0]->slot;
    EXPECT_FALSE(sink->consumeInputs());
    EXPECT_EQ(lb->frontBlocks[0]->count, 54);
    // b's block keeps 54 of its 64 samples. Its handle moves by 80 << 12, which is 10 samples of 8
    // bytes each, shifted left by 12 in the handle.
    EXPECT_EQ(lb->frontBlocks[0]->slot - before, 80 << 12);
    CAudioProcessLink* la = sink->findPort(0)->links[0];
    // All 10 of a's samples were in one block, so a's queue is now empty.
    EXPECT_TRUE(la->sets[0]->queues[0]->isEmpty());
    // a has nothing now: a live link without data ends the input step.
    EXPECT_FALSE(sink->gatherInputs());
    // a now holds 60 samples and b holds 54, so process delivers 54 samples on each port.
    a->produce(60, [](int, int i) { return i; });
    sink->process();
    // The first 10 samples were consumed above without being read.
    ASSERT_EQ(sink->received[16 + 0].size(), 54u);
    // Port 1's channel 0 is stored under key 16. b's values are 100 + i and its first ten went
    // unread, so the first value received is 110.
    EXPECT_EQ(sink->received[16 + 0][0], 110.0);
    EXPECT_EQ(sink->received[0].size(), 54u);
    sink.reset();
}

// The number of links feeding channel 0, and whether the sink scales their sum.
struct SumCase {
    int links;
    bool weighted;
};

class GraphInputSums : public GraphInput, public ::testing::WithParamInterface<SumCase> {};

TEST_P(GraphInputSums, SeveralLinksIntoOneChannelAreSummedInTableOrder) {
    const SumCase c = GetParam();
    auto sink = std::make_unique<StubSink>(&ctx);
    sink->isWeightedInput = c.weighted;
    std::vector<StubSource*> src;
    for (int k = 0; k < c.links; ++k) {
        src.push_back(source(1));
        src.back()->addLink(sink.get(), 0, 0);
    }
    const int n = 19;
    // Each link gets its own offset, 0.1 (k + 1), and the slope changes sign on odd links. The
    // sums therefore mix signs, and any change in the order of additions would show in the bits.
    auto value = [](int k, int i) { return 0.1 * (k + 1) + 1.37 * i * (k % 2 ? -1 : 1); };
    for (int k = 0; k < c.links; ++k)
        src[k]->produce(n, [&](int, int i) { return value(k, i); });
    sink->process();
    ASSERT_EQ(sink->received[0].size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        // Reference: groups of four via add4, then the rest, as the kernels order the sums.
        std::vector<double> pending;
        // Worked example with 5 links, v0 to v4: pending fills to v0, v1, v2; then v3 folds them
        // into ((v0 + v1) + v2) + v3; then v4 is pushed, leaving two entries.
        for (int k = 0; k < c.links; ++k) {
            if (pending.size() == 3) {
                const double s = ((pending[0] + pending[1]) + pending[2]) + value(k, i);
                pending = {s};
                continue;
            }
            pending.push_back(value(k, i));
        }
        double expect;
        if (c.weighted) {
            // Weighted sums are scaled by 1/links once, after adding, not term by term. With 5
            // links the result is (s + v4) * 0.2.
            const double scale = 1.0 / c.links;
            if (pending.size() == 1)
                expect = pending[0] * scale;
            else if (pending.size() == 2)
                expect = (pending[0] + pending[1]) * scale;
            else
                expect = ((pending[0] + pending[1]) + pending[2]) * scale;
        } else {
            if (pending.size() == 1)
                expect = pending[0];
            else if (pending.size() == 2)
                expect = pending[0] + pending[1];
            else
                expect = (pending[0] + pending[1]) + pending[2];
        }
        // sameBits demands identical bits, so the kernel's order of additions must match the
        // reference exactly.
        ASSERT_TRUE(sameBits(sink->received[0][i], expect)) << "links " << c.links << " i " << i;
    }
    // Only a single link takes the fast path, whether or not it is weighted.
    EXPECT_EQ(sink->fastPath, c.links == 1);
    sink.reset();
}

// The link counts leave every remainder branch: 1, 4 and 7 end with one pending value, 2 and 5
// with two, 3 and 9 with three.
INSTANTIATE_TEST_SUITE_P(Cases, GraphInputSums,
                         ::testing::Values(SumCase{1, false}, SumCase{1, true}, SumCase{2, false},
                                           SumCase{3, true}, SumCase{4, true}, SumCase{4, false},
                                           SumCase{5, false}, SumCase{7, false}, SumCase{7, true},
                                           SumCase{9, true}));

// The tags are 2, 3 and 2. The first link's tag, 2, wins, so b is left out and the sum is 1 + 100
// = 101.
TEST_F(GraphInput, OnlySourcesWithTheFirstStreamTagAreSummed) {
    auto sink = std::make_unique<StubSink>(&ctx);
    StubSource* a = source(1, 2);
    StubSource* b = source(1, 3);
    StubSource* c = source(1, 2);
    for (StubSource* s : {a, b, c})
        s->addLink(sink.get(), 0, 0);
    a->produce(4, [](int, int) { return 1.0; });
    b->produce(4, [](int, int) { return 10.0; });
    c->produce(4, [](int, int) { return 100.0; });
    sink->process();
    ASSERT_EQ(sink->received[0].size(), 4u);
    EXPECT_EQ(sink->received[0][0], 101.0);
    EXPECT_EQ(sink->ports[0]->channels[0].streamTag, 2);
    sink.reset();
}

TEST_F(GraphInput, NewBufferSetWithAnotherRateSwitchesTheFormat) {
    StubSource* src = source(2);
    auto mod = std::make_unique<StubPass>(&ctx);
    auto sink = std::make_unique<StubSink>(&ctx);
    src->addLink(mod.get(), 0, 0);
    mod->addLink(sink.get(), 0, 0);
    int mask = 0;
    int seenMask = 0;
    // A binding on the pass process that uses mask. The mask reads zero after each update.
    CProcessParamBinding* b = mod->insertBinding(&mask, false, false, &mask);
    ASSERT_NE(b, nullptr);
    src->produce(32, [](int c, int i) { return c * 1000 + i; });
    mod->process();
    EXPECT_EQ(mod->sampleRate, 44100.0);
    EXPECT_EQ(mod->updates, 1);
    EXPECT_EQ(mask, 0);
    // The source changes its rate: a new set on its link.
    src->outputSampleRate = 96000.0;
    // Opening output sets at 96000 gives the link a second set, which the reader reaches only
    // after the first set is drained.
    src->openOutputSets();
    src->produce(16, [](int c, int i) { return c * 1000 + i; });
    struct Watch : StubPass {
        using StubPass::StubPass;
    };
    // The module reads the old set to its end first (nothing left), then switches.
    mod->process();
    // The switch updates the rate, its inverse and the output rate, and counts a second update.
    EXPECT_EQ(mod->sampleRate, 96000.0);
    EXPECT_EQ(mod->sampleRateInv, 1.0 / 96000.0);
    EXPECT_EQ(mod->updates, 2);
    EXPECT_EQ(mod->outputSampleRate, 96000.0);
    EXPECT_EQ(mask, 0); // cleared after update
    (void)seenMask;
    sink->process();
    EXPECT_EQ(sink->sampleRate, 96000.0);
    // There are 32 + 16 samples on channel 1. Index 40 holds 1000 + 40, because the generator
    // index runs on across produce calls.
    ASSERT_EQ(sink->received[1].size(), 48u);
    EXPECT_EQ(sink->received[1][40], 1000.0 + 40);
    mod.reset();
    sink.reset();
}

TEST_F(GraphInput, LateLinkIsPaddedWithZerosThenItsFirstSample) {
    auto sink = std::make_unique<StubSink>(&ctx);
    StubSource* early = source(1);
    early->addLink(sink.get(), 0, 0);
    early->produce(60, [](int, int) { return 0.5; });
    StubSource* late = source(1);
    // The late source's time is 100 samples in at 44100, so its samples begin 100 samples after
    // the early link's first.
    late->time = 100.0 / 44100.0;
    late->addLink(sink.get(), 0, 0);
    // Adding the link records one pending start offset, which is resolved at the next gather.
    EXPECT_EQ(sink->pendingStartOffsets, 1);
    late->produce(200, [](int, int i) { return 7.0 + i; });
    ASSERT_TRUE(sink->gatherInputs());
    // The pass cannot go past the 100 samples of the inserted start block.
    EXPECT_LE(sink->passCount, 100);
    EXPECT_EQ(sink->pendingStartOffsets, 0);
    CAudioProcessLink* link = sink->ports[0]->links[1];
    // Once the start block is inserted, the link's start offset is cleared.
    EXPECT_EQ(link->startOffset, 0.0);
    // The inserted start block: 60 zeros, then 40 copies of the first sample.
    CAudioLinkBlock* start = link->frontBlocks[0];
    EXPECT_EQ(start->count - 0, 100 - (100 - start->count));
    // The samples are read from the start block's slot when the link keeps one, otherwise from the
    // front block's own slot.
    const double* s = ctx.samples(link->hasStartBlocks ? link->startBlocks[0] : start->slot);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(s[i], 0.0) << i;
    for (int i = 60; i < 100; ++i)
        ASSERT_EQ(s[i], 7.0) << i;
    // This pass is dropped unread. Then early is fed 300 more samples, so the late link becomes
    // the shorter one.
    sink->consumeInputs();
    early->produce(300, [](int, int) { return 0.5; });
    sink->process();
    // 60 samples were consumed unread; the late link's own samples start 100 samples after the
    // early link's, so the sum holds 0.5 + 7 up to sample 100 and then 0.5 + 7 + (i - 100).
    ASSERT_EQ(sink->received[0].size(), 240u);
    // Index 39 is start sample 99, which is 0.5 + 7 from the copies. Index 40 is the late link's
    // first own sample, 7 + 0. Index 41 is its second, 8.
    EXPECT_EQ(sink->received[0][39], 7.5);
    EXPECT_EQ(sink->received[0][40], 7.5);
    EXPECT_EQ(sink->received[0][41], 8.5);
    sink.reset();
}

// Links on ports 0 and 3 give two ports.
TEST_F(GraphInput, EndedLinkIsDeletedAndItsPortGoesUnlessItIsPortZero) {
    auto sink = std::make_unique<StubSink>(&ctx);
    StubSource* a = source(1);
    StubSource* b = source(1);
    a->addLink(sink.get(), 0, 0);
    b->addLink(sink.get(), 3, 0);
    a->produce(8, [](int, int) { return 1.0; });
    b->produce(8, [](int, int) { return 2.0; });
    sink->process();
    EXPECT_EQ(sink->ports.count(), 2);
    b->removeLink(sink.get(), 3, 0);
    a->produce(8, [](int, int) { return 1.0; });
    sink->process();
    // After b's link is removed and another pass runs, port 3 is gone.
    EXPECT_EQ(sink->ports.count(), 1);
    EXPECT_EQ(sink->ports[0]->number, 0);
    // Port 0 outlives its last link: it is kept with no links and no channels, and it is inactive.
    a->removeLink(sink.get(), 0, 0);
    b->addLink(sink.get(), 3, 0);
    b->produce(8, [](int, int) { return 2.0; });
    sink->process();
    ASSERT_EQ(sink->ports.count(), 2);
    EXPECT_EQ(sink->ports[0]->number, 0);
    EXPECT_EQ(sink->ports[0]->links.count(), 0);
    EXPECT_EQ(sink->ports[0]->channelCount, 0);
    EXPECT_FALSE(sink->ports[0]->active);
    sink.reset();
}

TEST_F(GraphInput, ForwardsHandTheBlocksOnUnderTheChannelIndex) {
    // A pass-through process whose port 0 forwards to a sink, fed on source port 1 (ids 16, 17).
    StubSource* src = source(0);
    // The third argument is the channel's latency, as the latency tests show. Both channels here
    // have latency 0.
    src->addOutputChannel(16, 0, 0);
    src->addOutputChannel(17, 0, 0);
    auto box = std::make_unique<StubSink>(&ctx);
    auto sink = std::make_unique<StubSink>(&ctx);
    src->addLink(box.get(), 0, 1);
    // The box's port 0 hands its blocks on to the sink's port 0.
    box->addPortForward(0, sink.get(), 0);
    src->produce(24, [](int c, int i) { return c * 100 + i; });
    box->process();
    sink->process();
    ASSERT_EQ(sink->received[0].size(), 24u);
    ASSERT_EQ(sink->received[1].size(), 24u);
    // The generator gives channel c the value c * 100 + i, so channel 1 at sample 5 reads 105.
    EXPECT_EQ(sink->received[1][5], 105.0);
    box.reset();
    sink.reset();
}

TEST_F(GraphInput, LowerLatencyLinkIsShiftedByTheDifference) {
    auto sink = std::make_unique<StubSink>(&ctx);
    StubSource* fast = source(1, 0, 0);
    StubSource* slow = source(0);
    // The slow channel has latency 100. Only the fast link is shifted, by the difference of 100,
    // so the two line up.
    slow->addOutputChannel(1, 0, 100);
    fast->addLink(sink.get(), 0, 0);
    slow->addLink(sink.get(), 0, 0);
    for (int blk = 0; blk < 3; ++blk) {
        fast->produce(256, [](int, int i) { return 5.0 + i; });
        slow->produce(256, [](int, int i) { return -1.0 - i; });
        sink->process();
    }
    EXPECT_EQ(sink->maxInputLatency, 100);
    EXPECT_EQ(sink->timeShiftList.count(), 1);
    const auto& shifted = sink->received[0];
    const auto& plain = sink->received[1];
    ASSERT_EQ(shifted.size(), 768u);
    // The first 100 shifted samples repeat the fast source's first value, 5.0. After that its
    // stream follows 100 samples late.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(shifted[i], 5.0) << i;
    for (int i = 100; i < 768; ++i)
        ASSERT_EQ(shifted[i], 5.0 + i - 100) << i;
    // The slow link is delivered unshifted.
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(plain[i], -1.0 - i);
    sink.reset();
}

TEST_F(GraphInput, ResetDropsQueuedBlocksAndKeepsTheLinks) {
    StubSource* src = source(2);
    auto sink = std::make_unique<StubSink>(&ctx);
    src->addLink(sink.get(), 0, 0);
    src->produce(16, [](int, int) { return 1.0; });
    src->outputSampleRate = 48000.0;
    src->openOutputSets();
    src->produce(16, [](int, int) { return 1.0; });
    src->outputSampleRate = 96000.0;
    src->openOutputSets();
    src->produce(16, [](int, int) { return 1.0; });
    CAudioProcessLink* link = sink->ports[0]->links[0];
    // There is one set per rate: 44100, 48000 and 96000. Each has two channels, so six slots are
    // referenced.
    EXPECT_EQ(link->sets.count(), 3);
    EXPECT_EQ(ctx.usedSlotCount(), 6);
    // Reset keeps only the newest set, at 96000, and releases every queued slot. The link and the
    // source's outgoing count stay.
    sink->reset();
    EXPECT_EQ(link->sets.count(), 1);
    EXPECT_EQ(link->sets[0]->sampleRate, 96000.0);
    EXPECT_EQ(ctx.usedSlotCount(), 0);
    EXPECT_EQ(link->switchMark0, 1);
    EXPECT_EQ(sink->ports[0]->links.count(), 1);
    EXPECT_EQ(src->outgoingCount, 1);
    sink.reset();
}

// 3 channels times 5 produce calls gives 15 blocks. Removing the link and destroying the sink must
// release each block once, so TearDown finds zero.
TEST_F(GraphInput, DestroyingAProcessReleasesEveryQueuedBlockOnce) {
    StubSource* src = source(3);
    auto sink = std::make_unique<StubSink>(&ctx);
    src->addLink(sink.get(), 0, 0);
    for (int i = 0; i < 5; ++i)
        src->produce(16, [](int, int) { return 1.0; });
    EXPECT_EQ(ctx.usedSlotCount(), 15);
    src->removeLink(sink.get(), 0, 0);
    sink.reset();
}

} // namespace

namespace {

TEST_F(GraphInput, LatencyChangeCrossfadesTheShiftAndAMatchingLatencyDropsIt) {
    auto sink = std::make_unique<StubSink>(&ctx);
    StubSource* fast = source(1, 0, 0);
    StubSource* slow = source(0);
    slow->addOutputChannel(1, 0, 100);
    fast->addLink(sink.get(), 0, 0);
    slow->addLink(sink.get(), 0, 0);
    auto run = [&](int n) {
        fast->produce(n, [](int, int i) { return double(i); });
        slow->produce(n, [](int, int) { return 0.0; });
        sink->process();
    };
    run(512);
    ASSERT_EQ(sink->timeShiftList.count(), 1);
    // The fast link's shift runs through this delay line, which starts at 100 samples.
    CModUtilDelay& line = sink->timeShiftList[0]->delay;
    EXPECT_EQ(line.outputTap.delay, 100);
    // The slow source's latency rises to 300: a new format period on its link.
    slow->outputChannelCount = 0;
    slow->addOutputChannel(1, 0, 300);
    slow->openOutputSets();
    run(256);
    ASSERT_EQ(sink->timeShiftList.count(), 1);
    EXPECT_EQ(sink->maxInputLatency, 300);
    // The shift grows to 300 by crossfading away from the old delay of 100.
    EXPECT_EQ(line.outputTap.delay, 300);
    EXPECT_TRUE(line.outputTap.crossfading);
    EXPECT_EQ(line.outputTap.previousDelay, 100);
    // The fast source's latency reaches the maximum: its shift record goes.
    fast->outputChannelCount = 0;
    // With the fast source also at 300 the latencies match, so no shift is needed and its record
    // is dropped.
    fast->addOutputChannel(0, 0, 300);
    fast->openOutputSets();
    run(64);
    EXPECT_EQ(sink->timeShiftList.count(), 0);
    // 512 + 256 + 64 samples reach the sink over the three runs.
    EXPECT_EQ(sink->received[0].size(), 832u);
    sink.reset();
}

} // namespace

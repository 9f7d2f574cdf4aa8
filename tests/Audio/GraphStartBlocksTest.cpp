// A link that starts later than its destination gets a start block in front of every channel, or, when
// the context cannot give a slot for each of them, in front of none: its channels stay in step.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Audio/CAudioProcessBase.h"
#include "GraphSupport.h"
#include "SlotHog.h"

using namespace qor;
using namespace graphtest;
using audiotest::SlotHog;

namespace {

struct StartRun {
    std::vector<int> frontCounts; // the late link's front block per channel after the first input step
    bool startBlocks = false;
    std::vector<double> received[2];
};

// Two stereo sources into one sink port, the second added 100 samples later; the first input step runs
// with `leaveFree` free slots (-1: as many as it wants).
StartRun lateStereoLink(CZEPRAContext& ctx, int leaveFree) {
    StartRun r;
    auto sink = std::make_unique<StubSink>(&ctx);
    auto early = std::make_unique<StubSource>(&ctx, 2);
    early->addLink(sink.get(), 0, 0);
    early->produce(60, [](int, int) { return 0.5; });
    auto late = std::make_unique<StubSource>(&ctx, 2);
    late->time = 100.0 / 44100.0;
    late->addLink(sink.get(), 0, 0);
    late->produce(200, [](int, int i) { return 7.0 + i; });
    {
        std::unique_ptr<SlotHog> hog;
        if (leaveFree >= 0) hog = std::make_unique<SlotHog>(ctx, leaveFree);
        EXPECT_TRUE(sink->gatherInputs());
        CAudioProcessLink* link = sink->ports[0]->links[1];
        EXPECT_EQ(link->startOffset, 0.0);
        for (int c = 0; c < 2; ++c)
            r.frontCounts.push_back(link->frontBlocks[c]->count);
        r.startBlocks = link->hasStartBlocks;
    }
    sink->consumeInputs();
    for (int b = 0; b < 4; ++b) {
        early->produce(100, [](int, int) { return 0.5; });
        late->produce(100, [](int, int i) { return 7.0 + i; });
        sink->process();
    }
    for (int c = 0; c < 2; ++c)
        r.received[c] = sink->received[c];
    late->unlinkAll();
    early->unlinkAll();
    return r;
}

TEST(GraphStartBlocks, ALinkWhoseStartBlocksCannotAllBeHadGetsNoneAndKeepsItsChannelsInStep) {
    struct Case {
        int leaveFree;
        bool startBlocks;
    } cases[] = {{-1, true}, {0, false}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaveFree);
        CZEPRAContext ctx;
        const StartRun r = lateStereoLink(ctx, c.leaveFree);
        EXPECT_EQ(r.startBlocks, c.startBlocks);
        ASSERT_EQ(r.frontCounts.size(), 2u);
        EXPECT_EQ(r.frontCounts[0], r.frontCounts[1]);
        if (c.startBlocks) {
            EXPECT_EQ(r.frontCounts[0], 100) << "the start block";
        }
        ASSERT_FALSE(r.received[0].empty());
        EXPECT_EQ(r.received[0], r.received[1]) << "both channels carry the same samples";
        EXPECT_EQ(ctx.usedSlotCount(), 0);
    }
}

} // namespace

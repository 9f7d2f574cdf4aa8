// The process stack: levels from the stack parameter (7 -> 5 -> 7), element indexes, chaining, output
// processes, rounding and caps of the level count, two channel groups, zero levels passing through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "Audio/CAudioParamValueChange.h"
#include "GraphContainerSupport.h"

using namespace qor;
using namespace graphtest;

namespace {

// A fixed pointer value used only as the key for the band-count changes and for the stack's
// boundParam.
CAudioParam* const kBandCount = reinterpret_cast<CAudioParam*>(uintptr_t(0x3000));

class GraphStack : public GraphTree {
protected:
    // Builds a stacked, auto-linked container with the two children filter and heat, creates it
    // with no error lines and requires a CAudioProcessStack. Each tags entry becomes its channel's
    // tag: {0, 0, 1, 1} gives two groups in TwoGroupsReadTheirOwnRows.
    void build(std::vector<int> tags, const Attrs& extra = {}) {
        Attrs attrs{{"is-stacked", "true"}, {"is-auto-links", "true"}, {"stack-param", "^.band-count"}};
        attrs.insert(attrs.end(), extra.begin(), extra.end());
        auto* def = container(root, "bands", attrs, [&](CAudioProcessDef* d) {
            make(d, "test:mod", "filter");
            make(d, "test:mod", "heat");
        });
        ASSERT_EQ(errorLines(def->createProcess(top, name, env, 0.0, 0, 0, false, false, false)), "");
        stack = dynamic_cast<CAudioProcessStack*>(top);
        ASSERT_NE(stack, nullptr);
        stack->boundParam = kBandCount;
        input = top->addExternalInput(0, 0, 0.0);
        sink = std::make_unique<StubSink>(&ctx);
        top->addLink(sink.get(), 0, 0);
        CAudioLinkBufferSet* set = input->openBufferSet(44100.0);
        channels = int(tags.size());
        for (int c = 0; c < channels; ++c)
            set->addChannel(c, tags[c], 0);
    }
    // rows[0] goes to the all-rows change, which sets the format and default row, and rows[r] from
    // 1 up go to row r. Row 0 itself is never written, so group 0 reads the default row. With
    // {3.0, 2.0}, group 0 gets 3 levels and group 1 gets 2.
    void setCount(std::vector<double> rows) {
        // Row values: an all-rows change for the format and default row, then one change per row.
        CAudioParamValueChange all;
        all.row = CAudioParamValueChange::kAllRows;
        all.elementCount = 1;
        all.format.esize = 1;
        all.values = &rows[0];
        ASSERT_EQ(top->changeQueue.push(kBandCount, all, top->time), nullptr);
        for (size_t r = 1; r < rows.size(); ++r) {
            CAudioParamValueChange c = all;
            c.row = int(r);
            c.values = &rows[r];
            ASSERT_EQ(top->changeQueue.push(kBandCount, c, top->time), nullptr);
        }
        top->changesPending = true;
    }
    // Each sample is c * 10000 + fed + i, so its value names its channel and running index:
    // channel 1, sample 255 is 10255.
    void feed(int n) {
        for (int c = 0; c < channels; ++c) {
            const int s = ctx.acquireSlot(n * 8);
            for (int i = 0; i < n; ++i)
                ctx.samples(s)[i] = c * 10000 + fed + i;
            input->writeSet->push(c, s, n);
        }
        fed += n;
        top->process();
        sink->process();
    }
    int levels(int g = 0) { return stack->groups[g]->levels.count(); }
    CAudioProcessBase* instance(int level, int g = 0, int lane = 0) {
        return stack->groups[g]->levels[level]->lanes[lane]->process;
    }
    // Links are cut before top is deleted, and every context slot must be free once the sink is
    // gone.
    void TearDown() override {
        if (top) top->unlinkAll();
        delete top;
        top = nullptr;
        sink.reset();
        EXPECT_EQ(ctx.usedSlotCount(), 0);
        GraphTree::TearDown();
    }
    CString name{"plugin.modMain.modTessarinGEQ.modTessarinGEQBands"};
    CAudioProcessBase* top = nullptr;
    CAudioProcessStack* stack = nullptr;
    CAudioProcessLink* input = nullptr;
    std::unique_ptr<StubSink> sink;
    int channels = 0;
    int fed = 0;
};

// The first five instances are kept across the shrink to 5 and must come back unchanged. Level 4
// then links straight to the sink, and the regrow adds levels 5 and 6 with matching element
// indexes.
TEST_F(GraphStack, SevenFiveSevenLevels) {
    build({0, 0});
    setCount({7.0});
    feed(64);
    ASSERT_EQ(stack->groups.count(), 1);
    ASSERT_EQ(levels(), 7);
    for (int k = 0; k < 7; ++k) {
        ASSERT_NE(instance(k), nullptr);
        EXPECT_EQ(instance(k)->elementIndex, k);
        EXPECT_EQ(instance(k)->groupIndex, 0);
        EXPECT_TRUE(instance(k)->isGroupBound);
        EXPECT_NE(dynamic_cast<CAudioProcess*>(instance(k)), nullptr);
        if (k > 0) {
            ASSERT_EQ(instance(k - 1)->outgoingCount, 1);
            EXPECT_EQ(instance(k - 1)->outgoing[0].destination, instance(k));
        }
    }
    ASSERT_EQ(stack->outputProcesses.count(), 1);
    EXPECT_EQ(stack->outputProcesses[0], instance(6));
    EXPECT_EQ(stack->runList.count(), 7);
    ASSERT_EQ(sink->received[1].size(), 64u);

    std::vector<CAudioProcessBase*> kept;
    for (int k = 0; k < 5; ++k)
        kept.push_back(instance(k));
    setCount({5.0});
    feed(64);
    ASSERT_EQ(levels(), 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(instance(k), kept[k]);
    EXPECT_EQ(instance(4)->outgoingCount, 1); // now to the sink
    EXPECT_EQ(instance(4)->outgoing[0].destination, sink.get());
    ASSERT_EQ(stack->outputProcesses.count(), 1);
    EXPECT_EQ(stack->outputProcesses[0], instance(4));

    setCount({7.0});
    feed(64);
    ASSERT_EQ(levels(), 7);
    EXPECT_EQ(instance(5)->elementIndex, 5);
    EXPECT_EQ(instance(6)->elementIndex, 6);
    EXPECT_EQ(instance(4)->outgoing[0].destination, instance(5));
    EXPECT_EQ(stack->outputProcesses[0], instance(6));
    // Four feeds of 64 give 256 samples. Channel 0 carries 0..255 in order, and channel 1 ends at
    // 10000 + 255.
    feed(64);
    // Every sample arrived, in order, through all three shapes.
    ASSERT_EQ(sink->received[0].size(), 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(sink->received[0][i], double(i)) << i;
    ASSERT_EQ(sink->received[1].size(), 256u);
    EXPECT_EQ(sink->received[1][255], 10255.0);
}

TEST_F(GraphStack, LevelCountRoundsAndIsCapped) {
    build({0});
    struct Case {
        double value;
        int levels;
    };
    // Counts round half up (2.5 gives 3). Values below 0.5, negatives and NaN give 0 levels, and
    // huge values stop at kMaxLevels.
    const Case cases[] = {{2.5, 3},
                          {0.4, 0},
                          {1e9, CAudioProcessStack::kMaxLevels},
                          {-5.0, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {3.0, 3}};
    for (const Case& c : cases) {
        setCount({c.value});
        feed(16);
        EXPECT_EQ(levels(), c.levels) << c.value;
    }
    // A levelCap below kMaxLevels caps the count again, here to 10.
    stack->levelCap = 10;
    setCount({1e9});
    feed(16);
    EXPECT_EQ(levels(), 10);
    // Zero levels: the input passes straight through.
    setCount({0.0});
    feed(16);
    EXPECT_EQ(stack->outputProcesses.count(), 0);
    // fed counts every sample since build, 8 feeds of 16 = 128. The sink must have every one,
    // whatever the level count was when it passed.
    const size_t total = size_t(fed);
    EXPECT_EQ(sink->received[0].size(), total);
}

TEST_F(GraphStack, TwoGroupsReadTheirOwnRows) {
    build({0, 0, 1, 1});
    setCount({3.0, 2.0});
    feed(32);
    ASSERT_EQ(stack->groups.count(), 2);
    EXPECT_EQ(stack->groups[0]->group, 0);
    EXPECT_EQ(stack->groups[1]->group, 1);
    EXPECT_EQ(levels(0), 3);
    EXPECT_EQ(levels(1), 2);
    EXPECT_EQ(instance(0, 1)->groupIndex, 1);
    EXPECT_EQ(stack->outputProcesses.count(), 2);
    ASSERT_EQ(sink->received[3].size(), 32u);
    // Group 1 reads row 1 (2 levels), group 0 falls back to the default row (3). Channel 3's last
    // sample is 3 * 10000 + 31 = 30031.
    EXPECT_EQ(sink->received[3][31], 30031.0);
    ASSERT_EQ(sink->received[0].size(), 32u);
}

// With is-channel-stack, each of the two channels gets its own lane on every level and its own
// output process.
TEST_F(GraphStack, ChannelStackOpensOneLanePerChannel) {
    build({0, 0}, {{"is-channel-stack", "true"}});
    setCount({2.0});
    feed(16);
    ASSERT_EQ(stack->groups.count(), 1);
    EXPECT_EQ(stack->groups[0]->laneCount, 2);
    EXPECT_EQ(stack->groups[0]->levels[1]->lanes.count(), 2);
    EXPECT_EQ(stack->outputProcesses.count(), 2);
    ASSERT_EQ(sink->received[1].size(), 16u);
}

// With no bound parameter the stack keeps one level and still passes every sample.
TEST_F(GraphStack, WithoutStackParameterOneLevel) {
    build({0});
    stack->boundParam = nullptr;
    feed(8);
    EXPECT_EQ(levels(), 1);
    EXPECT_EQ(sink->received[0].size(), 8u);
}

} // namespace

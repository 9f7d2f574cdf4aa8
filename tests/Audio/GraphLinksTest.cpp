// Links, ports and forwards: creation state, start-offset counting, container pass-through and
// output-process switching, removal without loss, unlinkAll, external inputs and table limits.
#include <gtest/gtest.h>

#include <memory>

#include "Audio/CAudioProcessBase.h"
#include "GraphSupport.h"

using namespace qor;
using namespace graphtest;

namespace {

// A container stand-in: the link operations branch on the leaf flag only.
class StubContainer : public CAudioProcessBase {
public:
    // Port 0 is created up front so that findPort(0) returns a port even before anything links
    // into the box; the link operations then branch on isLeaf being false.
    explicit StubContainer(CZEPRAContext* ctx) {
        context = ctx;
        isLeaf = false;
        getPort(0);
    }
};

class GraphLinks : public ::testing::Test {
protected:
    CZEPRAContext ctx;
};

// A new process starts at the context rate of 44100, with its inverse precomputed, as a leaf with
// no ports, no time shifts and no pass. getPort creates ports on demand and returns the same
// pointer on a second call. A new port is inactive with every channel id at -1, and creating a
// port clears fastPath.
TEST_F(GraphLinks, FreshProcessState) {
    StubPass p(&ctx);
    EXPECT_EQ(p.sampleRate, 44100.0);
    EXPECT_EQ(p.outputSampleRate, 44100.0);
    EXPECT_EQ(p.sampleRateInv, 1.0 / 44100.0);
    EXPECT_TRUE(p.isLeaf);
    EXPECT_EQ(p.ports.count(), 0);
    EXPECT_EQ(p.timeShiftList.count(), 0);
    EXPECT_EQ(p.passCount, CAudioProcessBase::kNoPass);
    CAudioProcessPort* port = p.getPort(3);
    EXPECT_EQ(p.getPort(3), port);
    EXPECT_FALSE(port->active);
    for (const CAudioPortChannel& c : port->channels)
        EXPECT_EQ(c.channelId, -1);
    p.fastPath = true;
    p.getPort(4);
    EXPECT_FALSE(p.fastPath);
}

// In addLink(&dst, 0, 0) the first number is the destination port and the second the source port.
// The link takes its start offset from the destination's time (0.125), not the source's (0.25).
// Because the two times differ, the start is counted in pendingStartOffsets. The one set copies
// the source's format: 2 channels at 88200, with stream tag 5 and latency 7 on the queued blocks.
TEST_F(GraphLinks, AddLinkCreatesOneLinkWithTheSourceFormat) {
    StubSource src(&ctx, 2, 5, 7, 88200.0);
    src.time = 0.25;
    StubPass dst(&ctx);
    dst.time = 0.125;
    src.addLink(&dst, 0, 0);
    ASSERT_EQ(dst.ports.count(), 1);
    CAudioProcessPort* port = dst.ports[0];
    EXPECT_TRUE(port->active);
    ASSERT_EQ(port->links.count(), 1);
    CAudioProcessLink* link = port->links[0];
    EXPECT_TRUE(link->active);
    EXPECT_EQ(link->startOffset, 0.125);
    EXPECT_EQ(dst.pendingStartOffsets, 1);
    ASSERT_EQ(link->sets.count(), 1);
    CAudioLinkBufferSet* set = link->sets[0];
    EXPECT_EQ(set->sampleRate, 88200.0);
    EXPECT_EQ(set->channelCount, 2);
    ASSERT_NE(set->queueOf(0), nullptr);
    ASSERT_NE(set->queueOf(1), nullptr);
    EXPECT_EQ(set->queueOf(1)->front->streamTag, 5);
    EXPECT_EQ(set->queueOf(1)->front->latency, 7);
    // The source writes straight into the link's set: the link's writeSet and src.writeSets[0] are
    // the same object. The marks 1 and -1 are the values a fresh period gets.
    EXPECT_EQ(link->writeSet, set);
    EXPECT_EQ(link->switchMark0, 1);
    EXPECT_EQ(link->switchMark1, -1);
    EXPECT_EQ(src.outgoingCount, 1);
    EXPECT_EQ(src.outgoing[0].link, link);
    EXPECT_EQ(src.writeSets[0], set);
}

TEST_F(GraphLinks, StartOffsetIsCountedFromTwoToTheMinus52) {
    struct Case {
        double difference;
        int counted;
    };
    const Case cases[] = {{0.0, 0},   {1e-17, 0}, {-1e-17, 0}, {2.220446049250313e-16, 1},
                          {0.001, 1}, {-0.001, 1}};
    for (const Case& c : cases) {
        StubSource src(&ctx, 1);
        StubPass dst(&ctx);
        dst.time = 1.0;
        src.time = 1.0 + c.difference;
        src.addLink(&dst, 0, 0);
        EXPECT_EQ(dst.pendingStartOffsets, c.counted) << c.difference;
    }
}

// With no output processes, addLink on a container makes a forward on its port 0 whose link enters
// dst's port 2, and the box's own outgoing entry stays null. Adding an output process ends that
// link and links the child instead. Removing the last output process brings back a forward with a
// new link.
TEST_F(GraphLinks, ContainerSwitchesBetweenPassThroughAndOutputProcesses) {
    StubContainer box(&ctx);
    StubPass child(&ctx);
    StubPass dst(&ctx);
    box.addLink(&dst, 2, 0);
    CAudioProcessPort* own = box.findPort(0);
    ASSERT_EQ(own->forwardCount, 1);
    CAudioProcessLink* forwardLink = own->forwards[0].link;
    ASSERT_EQ(dst.getPort(2)->links.count(), 1);
    EXPECT_EQ(dst.getPort(2)->links[0], forwardLink);
    EXPECT_EQ(box.outgoing[0].link, nullptr);

    box.addOutputProcess(&child);
    EXPECT_FALSE(forwardLink->active); // ended, still owned by dst until drained
    EXPECT_EQ(own->forwardCount, 0);
    // The ended forward link stays in dst's port until drained, so the port now holds two links:
    // the old one and the child's.
    ASSERT_EQ(dst.getPort(2)->links.count(), 2);
    CAudioProcessLink* childLink = dst.getPort(2)->links[1];
    EXPECT_TRUE(childLink->active);
    EXPECT_EQ(child.outgoingCount, 1);

    box.removeOutputProcess(&child);
    EXPECT_FALSE(childLink->active);
    EXPECT_EQ(child.outgoingCount, 0);
    EXPECT_EQ(own->forwardCount, 1);
    // Three links now: the ended forward link, the ended child link and the new active forward
    // link.
    EXPECT_EQ(dst.getPort(2)->links.count(), 3);
    EXPECT_TRUE(dst.getPort(2)->links[2]->active);
    box.removeOutputProcess(&child); // not there: nothing
    EXPECT_EQ(own->forwardCount, 1);
}

// Links made after output processes exist go to each of them rather than to a forward. So a and b
// each get one outgoing entry, dst's port gets two links, and box port 0 has no forwards.
TEST_F(GraphLinks, OutputProcessAddedBeforeTheLinksGetsThemToo) {
    StubContainer box(&ctx);
    StubPass a(&ctx), b(&ctx), dst(&ctx);
    box.addOutputProcess(&a);
    box.addOutputProcess(&b);
    box.addLink(&dst, 0, 0);
    EXPECT_EQ(a.outgoingCount, 1);
    EXPECT_EQ(b.outgoingCount, 1);
    EXPECT_EQ(dst.getPort(0)->links.count(), 2);
    EXPECT_EQ(box.findPort(0)->forwardCount, 0);
}

// removeLink only matches an exact destination, destination port and source port. The calls with
// port 1 on either side find nothing and leave the link active. The real removal ends the link but
// keeps it in dst's port, so the block produced before it is still delivered.
TEST_F(GraphLinks, RemoveLinkEndsWithoutDeletingAndIgnoresUnknownValues) {
    StubSource src(&ctx, 1);
    StubPass dst(&ctx);
    src.addLink(&dst, 0, 0);
    src.removeLink(&dst, 1, 0);
    src.removeLink(&dst, 0, 1);
    EXPECT_EQ(src.outgoingCount, 1);
    EXPECT_TRUE(dst.ports[0]->links[0]->active);
    src.produce(32, [](int, int i) { return i; });
    src.removeLink(&dst, 0, 0);
    EXPECT_EQ(src.outgoingCount, 0);
    ASSERT_EQ(dst.ports[0]->links.count(), 1);
    EXPECT_FALSE(dst.ports[0]->links[0]->active);
    // The queued block is still read.
    StubSink sink(&ctx);
    // (the pass-through module hands it on)
    dst.addLink(&sink, 0, 0);
    // One pass runs on the block left in the ended link, which shows that ending a link does not
    // drop its data.
    dst.process();
    EXPECT_EQ(dst.passes, 1);
}

// A port is made with its spare links; an ended link, once drained, goes back to its port's spares, and
// the next link into the port is that one again, renewed: active, one empty set, a start to report.
TEST_F(GraphLinks, EndedLinksAreKeptByTheirPortForTheNextLink) {
    StubSource src(&ctx, 1);
    StubSource other(&ctx, 1);
    StubPass dst(&ctx);
    StubSink sink(&ctx);
    dst.addLink(&sink, 0, 0);
    CAudioProcessPort* port = dst.getPort(0);
    ASSERT_EQ(port->spareLinkCount, CAudioProcessPort::kSpareLinks);
    // Spares are used from the end of the array, so the next link into the port is this last
    // entry.
    CAudioProcessLink* prepared = port->spareLinks[CAudioProcessPort::kSpareLinks - 1];
    src.addLink(&dst, 0, 0);
    ASSERT_EQ(port->links.count(), 1);
    CAudioProcessLink* first = port->links[0];
    EXPECT_EQ(first, prepared);
    EXPECT_EQ(port->spareLinkCount, CAudioProcessPort::kSpareLinks - 1);
    src.produce(32, [](int, int i) { return i; });
    dst.process();
    src.removeLink(&dst, 0, 0);
    other.addLink(&dst, 0, 0);
    ASSERT_EQ(port->links.count(), 2);
    CAudioProcessLink* second = port->links[1];
    EXPECT_EQ(port->spareLinkCount, CAudioProcessPort::kSpareLinks - 2);
    other.produce(32, [](int, int i) { return -i; });
    dst.process(); // the drained, ended link leaves the port at this format update
    ASSERT_EQ(port->links.count(), 1);
    EXPECT_EQ(port->links[0], second);
    ASSERT_EQ(port->spareLinkCount, CAudioProcessPort::kSpareLinks - 1);
    // The returned link goes back at index kSpareLinks - 2, the new end of the spare array, so it
    // is the next one handed out.
    EXPECT_EQ(port->spareLinks[CAudioProcessPort::kSpareLinks - 2], first);

    // After other's link ends, the next addLink into the port takes first from the spares and
    // resets it, rather than making a new link.
    other.removeLink(&dst, 0, 0);
    src.addLink(&dst, 0, 0);
    ASSERT_EQ(port->links.count(), 2);
    CAudioProcessLink* renewed = port->links[1];
    EXPECT_EQ(renewed, first);
    EXPECT_TRUE(renewed->active);
    EXPECT_EQ(renewed->sets.count(), 1);
    EXPECT_EQ(renewed->writeSet, src.writeSets[0]);
    EXPECT_EQ(renewed->sourcePort, 0);
    // The renewed link keeps nothing from its earlier use: it has no start blocks, no time shifts
    // and fresh switch marks.
    EXPECT_FALSE(renewed->hasStartBlocks);
    for (CAudioTimeShift* t : renewed->timeShifts)
        EXPECT_EQ(t, nullptr);
    EXPECT_EQ(renewed->switchMark0, 1);
    EXPECT_EQ(renewed->switchMark1, -1);
    // The renewed link carries the source's blocks again.
    src.produce(32, [](int, int i) { return 2 * i; });
    const int before = dst.passes;
    dst.process();
    EXPECT_GT(dst.passes, before);
}

// The box has one input from src, two output processes, three links (d1 and d2 on port 0, d3 on
// port 1) and a forward to feeder. unlinkAll ends each output process's links and the forward, and
// empties outputProcesses. It leaves the box's own input link from src active.
TEST_F(GraphLinks, UnlinkAllEndsEveryLinkOfEveryOutputProcessAndEveryForward) {
    StubContainer box(&ctx);
    StubPass a(&ctx), b(&ctx), d1(&ctx), d2(&ctx), d3(&ctx), feeder(&ctx);
    StubSource src(&ctx, 1);
    src.addLink(&box, 0, 0);
    box.addOutputProcess(&a);
    box.addOutputProcess(&b);
    box.addLink(&d1, 0, 0);
    box.addLink(&d2, 0, 0);
    box.addLink(&d3, 1, 0);
    box.addPortForward(0, &feeder, 0);
    std::vector<CAudioProcessLink*> ended;
    for (CAudioProcessBase* d : {(CAudioProcessBase*)&d1, (CAudioProcessBase*)&d2, (CAudioProcessBase*)&d3})
        for (CAudioProcessPort* p : d->ports)
            for (CAudioProcessLink* l : p->links)
                ended.push_back(l);
    // Three addLink calls times two output processes give six links across d1, d2 and d3.
    ASSERT_EQ(ended.size(), 6u);
    box.unlinkAll();
    for (CAudioProcessLink* l : ended)
        EXPECT_FALSE(l->active);
    // The forward's link is the only link in feeder's port 0, so checking index 0 checks the
    // forward.
    EXPECT_FALSE(feeder.ports[0]->links[0]->active);
    EXPECT_EQ(box.outputProcesses.count(), 0);
    EXPECT_EQ(box.outgoingCount, 0);
    EXPECT_EQ(box.findPort(0)->forwardCount, 0);
    EXPECT_TRUE(box.findPort(0)->links[0]->active); // its own input stays
}

// linkChanges is set by hand to mark link changes as pending. In that state addPortForward leaves
// the forward without a write set. gatherInputs then fills it in from the input's format, 2
// channels, and consumeInputs hands the 16-sample block on to the sink.
TEST_F(GraphLinks, ForwardAddedWhileLinkChangesArePendingGetsItsSetAtTheFormatUpdate) {
    StubContainer box(&ctx);
    StubSource src(&ctx, 2);
    auto sink = std::make_unique<StubSink>(&ctx);
    src.addLink(&box, 0, 0);
    box.linkChanges = 1;
    box.addPortForward(0, sink.get(), 0);
    EXPECT_EQ(box.findPort(0)->forwards[0].writeSet, nullptr);
    src.produce(16, [](int c, int i) { return c * 100 + i; });
    ASSERT_TRUE(box.gatherInputs());
    ASSERT_NE(box.findPort(0)->forwards[0].writeSet, nullptr);
    EXPECT_EQ(box.findPort(0)->forwards[0].writeSet->channelCount, 2);
    box.consumeInputs();
    sink->process();
    ASSERT_EQ(sink->received[1].size(), 16u);
    sink.reset();
}

// An external input gets one set at the context rate with no channels. It is not counted as an
// outgoing link of the process, and it adds no pending start offset.
TEST_F(GraphLinks, ExternalInputHasOneEmptySetAndNothingElse) {
    StubPass top(&ctx);
    CAudioProcessLink* link = top.addExternalInput(0, 0, 0.0);
    ASSERT_EQ(link->sets.count(), 1);
    EXPECT_EQ(link->sets[0]->sampleRate, 44100.0);
    EXPECT_EQ(link->sets[0]->channelCount, 0);
    EXPECT_EQ(top.ports[0]->links[0], link);
    EXPECT_EQ(top.outgoingCount, 0);
    EXPECT_EQ(top.pendingStartOffsets, 0);
}

// Of 20 addLink calls only kMaxOutgoing are accepted, and a refused call creates no port on its
// destination (dsts[16] has none). The produced block's slot is then referenced once per accepted
// link: 16.
TEST_F(GraphLinks, TablesRefuseEntriesBeyondTheirLimits) {
    StubSource src(&ctx, 1);
    std::vector<std::unique_ptr<StubPass>> dsts;
    for (int i = 0; i < 20; ++i) {
        dsts.push_back(std::make_unique<StubPass>(&ctx));
        src.addLink(dsts.back().get(), 0, 0);
    }
    EXPECT_EQ(src.outgoingCount, CAudioProcessBase::kMaxOutgoing);
    EXPECT_EQ(dsts[16]->ports.count(), 0);
    src.produce(8, [](int, int) { return 1.0; });
    EXPECT_EQ(ctx.refCount(0), 16);

    StubContainer box(&ctx);
    StubPass target(&ctx);
    // 70 forward requests are capped at kMaxForwards.
    for (int i = 0; i < 70; ++i)
        box.addPortForward(0, &target, i);
    EXPECT_EQ(box.findPort(0)->forwardCount, CAudioProcessPort::kMaxForwards);

    CAudioLinkBufferSet set(&ctx, 44100.0);
    // Channel ids outside 0..31 are refused, and so is a second channel with an id already in the
    // set. This caps a set at 32 channels.
    EXPECT_FALSE(set.addChannel(32, 0, 0));
    EXPECT_FALSE(set.addChannel(-1, 0, 0));
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(set.addChannel(i, 0, 0));
    EXPECT_FALSE(set.addChannel(3, 0, 0));
    EXPECT_EQ(set.channelCount, 32);

    // The ids cycle through 0..31, so the last eight calls repeat ids. The count stops at
    // kMaxOutputChannels.
    for (int i = 0; i < 40; ++i)
        src.addOutputChannel(i % 32, 0, 0);
    EXPECT_EQ(src.outputChannelCount, CAudioProcessBase::kMaxOutputChannels);
}

// 20 blocks of 4 samples are produced into one channel queue, which holds 15. Each refused block's
// slot is released, so exactly 15 slots remain in use.
TEST_F(GraphLinks, FullChannelQueueRefusesTheBlockAndReleasesIt) {
    StubSource src(&ctx, 1);
    StubPass dst(&ctx);
    src.addLink(&dst, 0, 0);
    for (int i = 0; i < 20; ++i)
        src.produce(4, [](int, int) { return 0.0; });
    CAudioLinkQueue* q = dst.ports[0]->links[0]->sets[0]->queueOf(0);
    int queued = 0;
    // Counts the blocks between the queue's front and its end marker.
    for (CAudioLinkBlock* b = q->front; b != q->end; b = b->next)
        ++queued;
    EXPECT_EQ(queued, 15);
    EXPECT_EQ(ctx.usedSlotCount(), 15);
}

// setBufferSetCount grows to 3 and leaves the front set in place when the count is unchanged.
// Shrinking to 1 drops only the trailing empty sets and keeps the front.
TEST_F(GraphLinks, BufferSetCountAndOpenDropTrailingEmptySets) {
    StubPass dst(&ctx);
    CAudioProcessLink* link = dst.addExternalInput(0, 0, 0.0);
    link->setBufferSetCount(3);
    EXPECT_EQ(link->sets.count(), 3);
    CAudioLinkBufferSet* first = link->sets[0];
    link->setBufferSetCount(3);
    EXPECT_EQ(link->sets[0], first);
    link->setBufferSetCount(1);
    EXPECT_EQ(link->sets.count(), 1);
    EXPECT_EQ(link->sets[0], first);
    // open: the empty set goes, the new one is front and write set, and the link reports a start.
    link->switchMark0 = link->switchMark1 = 0;
    CAudioLinkBufferSet* s = link->openBufferSet(48000.0);
    EXPECT_EQ(link->sets.count(), 1);
    EXPECT_EQ(link->sets[0], s);
    EXPECT_EQ(link->switchMark0, 1);
    EXPECT_EQ(link->switchMark1, -1);
    // A set with data stays; the new one follows it.
    s->addChannel(0, 0, 0);
    const int slot = ctx.acquireSlot(64);
    s->push(0, slot, 8);
    CAudioLinkBufferSet* t = link->openBufferSet(96000.0);
    EXPECT_EQ(link->sets.count(), 2);
    EXPECT_EQ(link->sets[1], t);
}

// A format change takes a spare set and the set it drops becomes one: after the link is made, the
// sets and queues of a stereo stream's format changes are never made anew, and a reused set starts
// empty, at its new rate, with its queued blocks' slots released.
TEST_F(GraphLinks, FormatChangesReuseTheLinksSparesAndTheirQueues) {
    StubPass dst(&ctx);
    CAudioProcessLink* link = dst.addExternalInput(0, 0, 0.0);
    // A new link holds one prepared spare set with at least kPreparedQueues queues, so early
    // format changes need no allocation.
    ASSERT_EQ(link->spareCount, 1);
    CAudioLinkBufferSet* prepared = link->spares[0];
    EXPECT_GE(prepared->queueCapacity, CAudioProcessLink::kPreparedQueues);
    CAudioLinkBufferSet* first = link->sets[0];
    first->addChannel(0, 0, 0);
    first->addChannel(1, 0, 0);
    first->push(0, ctx.acquireSlot(64), 8);
    first->push(1, ctx.acquireSlot(64), 8);
    EXPECT_EQ(ctx.usedSlotCount(), 2);

    // The new period is the prepared spare.
    CAudioLinkBufferSet* second = link->openBufferSet(48000.0);
    EXPECT_EQ(second, prepared);
    EXPECT_EQ(link->spareCount, 0);
    EXPECT_EQ(second->sampleRate, 48000.0);
    EXPECT_EQ(second->channelCount, 0);
    // Queues are reused in order: channel 4 takes queues[0] and channel 5 takes queues[1], chained
    // by next. addChannel stamps every block of a queue with the channel id and latency, as
    // blocks[7] and blocks[0] show.
    CAudioLinkQueue* left = second->queues[0];
    CAudioLinkQueue* right = second->queues[1];
    EXPECT_TRUE(second->addChannel(4, 1, 3));
    EXPECT_TRUE(second->addChannel(5, 1, 3));
    EXPECT_EQ(second->queueOf(4), left);
    EXPECT_EQ(second->queueOf(5), right);
    EXPECT_EQ(left->next, right);
    EXPECT_EQ(right->next, nullptr);
    EXPECT_EQ(left->blocks[7].channelId, 4);
    EXPECT_EQ(right->blocks[0].latency, 3);

    // The drained front set becomes the spare: its blocks' slots are released.
    link->dropFrontSet();
    EXPECT_EQ(link->sets.count(), 1);
    EXPECT_EQ(link->spareCount, 1);
    EXPECT_EQ(link->spares[0], first);
    EXPECT_EQ(ctx.usedSlotCount(), 0);
    EXPECT_EQ(first->channelCount, 0);
    EXPECT_EQ(first->queueOf(0), nullptr);
    EXPECT_EQ(first->queueCapacity, 2);

    // The next period takes it again, with its two queues.
    second->push(4, ctx.acquireSlot(64), 8);
    second->push(5, ctx.acquireSlot(64), 8);
    CAudioLinkBufferSet* third = link->openBufferSet(96000.0);
    EXPECT_EQ(third, first);
    EXPECT_TRUE(third->queues[0]->isEmpty());
    EXPECT_EQ(third->sampleRate, 96000.0);
    EXPECT_EQ(link->sets.count(), 2);

    // At most kSpareSets are kept; the ones with more queues stay.
    CAudioLinkBufferSet* wide = new CAudioLinkBufferSet(&ctx, 44100.0);
    wide->reserveQueues(6);
    CAudioLinkBufferSet* narrow = new CAudioLinkBufferSet(&ctx, 44100.0);
    CAudioLinkBufferSet* narrower = new CAudioLinkBufferSet(&ctx, 44100.0);
    link->retireSet(narrow);
    link->retireSet(narrower);
    EXPECT_EQ(link->spareCount, CAudioProcessLink::kSpareSets);
    link->retireSet(wide);
    EXPECT_EQ(link->spareCount, CAudioProcessLink::kSpareSets);
    EXPECT_TRUE(link->spares[0] == wide || link->spares[1] == wide);
}

} // namespace

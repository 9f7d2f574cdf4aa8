// The processing context: slot hand-out order, buffer reuse and growth, reference counts, ops and
// their operand references, workspaces, exhaustion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Audio/CZEPRAContext.h"
#include "Audio/CZEPRAContextObject.h"
#include "Audio/Filters/CZEPRARealDFT.h"

using namespace qor;

namespace {

TEST(GraphContext, SlotsAreHandedOutInOrderAndReusedLastInFirstOut) {
    CZEPRAContext ctx;
    EXPECT_EQ(ctx.acquireSlot(64), 0);
    EXPECT_EQ(ctx.acquireSlot(64), 1);
    EXPECT_EQ(ctx.acquireSlot(64), 2);
    double* p = ctx.samples(1);
    p[3] = 42.0;
    ctx.releaseSlot(1);
    EXPECT_EQ(ctx.usedSlotCount(), 2);
    EXPECT_EQ(ctx.acquireSlot(32), 1);
    EXPECT_EQ(ctx.samples(1), p);
    EXPECT_EQ(ctx.samples(1)[3], 42.0);
    ctx.releaseSlot(2);
    ctx.releaseSlot(0);
    EXPECT_EQ(ctx.acquireSlot(8), 0);
    EXPECT_EQ(ctx.acquireSlot(8), 2);
    EXPECT_EQ(ctx.acquireSlot(8), 3);
}

TEST(GraphContext, SmallerRequestKeepsTheBufferLargerReplacesIt) {
    CZEPRAContext ctx;
    const int s = ctx.acquireSlot(8192);
    void* buffer = ctx.slot(s).buffer;
    ctx.releaseSlot(s);
    EXPECT_EQ(ctx.acquireSlot(4096), s);
    EXPECT_EQ(ctx.slot(s).buffer, buffer);
    EXPECT_EQ(ctx.slot(s).capacity, 8192);
    ctx.releaseSlot(s);
    EXPECT_EQ(ctx.acquireSlot(16384), s);
    EXPECT_EQ(ctx.slot(s).capacity, 16384);
}

// Capacities go in powers of two from one chunk of samples (4 KiB), so that a slot first taken for a
// small state holds a block later; reserveSlots gives the next free slots the largest capacity, so
// that taking them later keeps their buffers.
TEST(GraphContext, CapacitiesArePowersOfTwoAndReservedSlotsKeepTheirBuffers) {
    CZEPRAContext ctx;
    const int a = ctx.acquireSlot(8);
    EXPECT_EQ(ctx.slot(a).capacity, 4096);
    void* small = ctx.slot(a).buffer;
    ctx.releaseSlot(a);
    EXPECT_EQ(ctx.acquireSlot(4096), a);
    EXPECT_EQ(ctx.slot(a).buffer, small) << "a chunk fits the slot of a small state";
    const int b = ctx.acquireSlot(5000);
    EXPECT_EQ(ctx.slot(b).capacity, 8192);
    EXPECT_EQ(ctx.peakUsedSlotCount(), 2);
    ctx.reserveSlots(3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const int s = b + 1 + i;
        EXPECT_EQ(ctx.slot(s).capacity, 8192);
        void* buffer = ctx.slot(s).buffer;
        EXPECT_EQ(ctx.acquireSlot(8000), s);
        EXPECT_EQ(ctx.slot(s).buffer, buffer);
    }
    EXPECT_EQ(ctx.slot(b + 4).capacity, 0); // beyond the reserve
    EXPECT_EQ(ctx.peakUsedSlotCount(), 5);
}

// A request takes the free slot of the smallest size that holds it, so a small state leaves a free
// block-sized slot for the block that comes next, and nothing grows.
TEST(GraphContext, RequestsTakeTheSmallestFreeSlotThatHoldsThem) {
    CZEPRAContext ctx;
    const int big = ctx.acquireSlot(32768);
    const int small = ctx.acquireSlot(8);
    const int middle = ctx.acquireSlot(8192);
    ctx.releaseSlot(big);
    ctx.releaseSlot(middle);
    ctx.releaseSlot(small); // released last: first in the old single list
    const uint32_t changes = ctx.bufferChanges();
    EXPECT_EQ(ctx.acquireSlot(5000), middle) << "8 KiB holds 5000 bytes; the 4 KiB slot does not";
    EXPECT_EQ(ctx.acquireSlot(20000), big);
    EXPECT_EQ(ctx.acquireSlot(100), small);
    EXPECT_EQ(ctx.bufferChanges(), changes);
    // None free holds the request: the largest smaller buffer is replaced.
    ctx.releaseSlot(small);
    ctx.releaseSlot(middle);
    EXPECT_EQ(ctx.acquireSlot(65536), middle);
    EXPECT_EQ(ctx.slot(middle).capacity, 65536);
    EXPECT_EQ(ctx.bufferChanges(), changes + 1);
}

// A slot that grows takes a buffer waiting in the reserve (made by topUp on a thread that may
// allocate) and puts the one it gives up there; the next top-up frees that one and makes what should
// wait again. Only a size the reserve has nothing of is allocated on the context's thread.
TEST(GraphContext, GrowingSlotsTakeTheReserveAndGiveTheirOldBuffersBack) {
    CZEPRAContext ctx;
    CZEPRABufferReserve& reserve = ctx.bufferReserve();
    const int k32 = CZEPRABufferReserve::classOf(32768);
    ASSERT_EQ(k32, 15);
    EXPECT_EQ(CZEPRABufferReserve::classOf(5000), -1);
    reserve.want(k32, 2);
    reserve.want(k32, 1); // a lower count leaves the target
    EXPECT_EQ(reserve.wanted(k32), 2);
    reserve.topUp();
    EXPECT_EQ(reserve.waiting(k32), 2);
    const int s = ctx.acquireSlot(8);
    ctx.releaseSlot(s);
    EXPECT_EQ(ctx.bufferMisses(), 1u) << "4 KiB: nothing of it waits";
    EXPECT_EQ(ctx.acquireSlot(30000), s);
    EXPECT_EQ(ctx.slot(s).capacity, 32768);
    EXPECT_EQ(ctx.bufferMisses(), 1u);
    EXPECT_EQ(reserve.waiting(k32), 1);
    const int t = ctx.acquireSlot(32768);
    const int u = ctx.acquireSlot(32768);
    EXPECT_NE(t, u);
    EXPECT_EQ(reserve.waiting(k32), 0);
    EXPECT_EQ(ctx.bufferMisses(), 2u);
    reserve.topUp();
    EXPECT_EQ(reserve.waiting(k32), 2);
}

// While a preparation's buffers are lent, a request of a size the bag holds grows a slot into the
// bag's buffer instead of taking a larger free slot; what is left goes to the reserve.
TEST(GraphContext, LentBuffersGoToTheSlotsThePreparationAsksFor) {
    CZEPRAContext ctx;
    const int big = ctx.acquireSlot(32768);
    ctx.releaseSlot(big);
    const uint32_t misses = ctx.bufferMisses();
    CZEPRABufferBag bag;
    ASSERT_TRUE(bag.addFor(6000)); // an 8 KiB slot
    ASSERT_TRUE(bag.addFor(100));  // a 4 KiB slot
    EXPECT_EQ(bag.count(), 2);
    ctx.lendBuffers(&bag);
    const int a = ctx.acquireSlot(8000);
    EXPECT_NE(a, big);
    EXPECT_EQ(ctx.slot(a).capacity, 8192);
    ctx.lendBuffers(nullptr);
    EXPECT_EQ(ctx.bufferMisses(), misses);
    EXPECT_EQ(bag.count(), 1);
    bag.giveUpTo(ctx.bufferReserve());
    EXPECT_EQ(bag.count(), 0);
    // Without a bag the larger free slot serves.
    EXPECT_EQ(ctx.acquireSlot(8000), big);
    ctx.bufferReserve().topUp(); // frees what was given up
}

TEST(GraphContext, SlotIsFreeAfterItsLastReferenceOnly) {
    CZEPRAContext ctx;
    const int s = ctx.acquireSlot(8);
    ctx.retainSlot(s);
    ctx.retainSlot(s);
    EXPECT_EQ(ctx.refCount(s), 3);
    ctx.releaseSlot(s);
    ctx.releaseSlot(s);
    EXPECT_EQ(ctx.refCount(s), 1);
    EXPECT_EQ(ctx.usedSlotCount(), 1);
    ctx.releaseSlot(s);
    EXPECT_EQ(ctx.usedSlotCount(), 0);
    // A further release of the free slot changes nothing (the free chain stays intact).
    ctx.releaseSlot(s);
    ctx.releaseSlot(4095);
    ctx.retainSlot(-1);
    EXPECT_EQ(ctx.acquireSlot(8), s);
    EXPECT_EQ(ctx.acquireSlot(8), 1);
}

// A retired object whose destructor runs the given work (what it gives back to the context).
class RetiredWork : public CZEPRARetired {
public:
    RetiredWork(std::function<void()> work, bool* gone) : m_work(std::move(work)), m_gone(gone) {}
    ~RetiredWork() override {
        m_work();
        *m_gone = true;
    }

private:
    std::function<void()> m_work;
    bool* m_gone;
};

TEST(GraphContext, RetiredObjectsAreFreedElsewhereAndTheirSlotsComeBackOnTheContextsThread) {
    CZEPRAContext ctx;
    // Slots in two words of the deferred table; b holds two references.
    std::vector<int> filler;
    for (int i = 0; i < 70; ++i)
        filler.push_back(ctx.acquireSlot(8));
    const int a = filler[3];
    const int b = filler[66];
    ctx.retainSlot(b);
    bool gone = false;
    ctx.retire(new RetiredWork(
        [&] {
            ctx.releaseSlot(a);
            ctx.releaseSlot(b);
            ctx.releaseSlot(b);
        },
        &gone));
    EXPECT_TRUE(ctx.hasRetired());
    EXPECT_FALSE(gone);
    std::thread([&] { ctx.freeRetired(); }).join();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(ctx.hasRetired());
    // The slot table is the context's thread's: nothing came back yet.
    EXPECT_EQ(ctx.usedSlotCount(), 70);
    EXPECT_EQ(ctx.refCount(b), 2);
    ctx.applyDeferred();
    EXPECT_EQ(ctx.usedSlotCount(), 68);
    EXPECT_EQ(ctx.refCount(a), 0);
    EXPECT_EQ(ctx.refCount(b), 0);
    // Applied once: a second call changes nothing, and releases outside freeRetired are immediate.
    ctx.applyDeferred();
    EXPECT_EQ(ctx.usedSlotCount(), 68);
    ctx.releaseSlot(filler[0]);
    EXPECT_EQ(ctx.usedSlotCount(), 67);
}

TEST(GraphContext, SetUpsARetiredObjectGivesBackWaitForTheContextsThread) {
    CZEPRAContext ctx;
    CZEPRARealDFTWorkspace* workspace = getRealDFTWorkspace(&ctx);
    CZEPRARealDFTSetup* setup = workspace->take(6);
    ASSERT_NE(setup, nullptr);
    bool gone = false;
    ctx.retire(new RetiredWork([&] { workspace->give(setup); }, &gone));
    std::thread([&] { ctx.freeRetired(); }).join();
    EXPECT_TRUE(gone);
    // Not in the pool (the context's thread's), but taken from where it waits: no new set-up is made.
    EXPECT_EQ(workspace->pool[6], nullptr);
    EXPECT_EQ(workspace->take(6), setup);
    workspace->give(setup);
    EXPECT_EQ(workspace->pool[6], setup);
}

TEST(GraphContext, OperandOffsetIsABytesOffsetAndOpsGiveTheirReferencesBack) {
    CZEPRAContext ctx;
    const int src = ctx.acquireSlot(200 * 8);
    const int dst = ctx.acquireSlot(200 * 8);
    for (int i = 0; i < 200; ++i)
        ctx.samples(src)[i] = i;
    const int ref = CZEPRAContext::advance(src, 64);
    EXPECT_EQ(ref >> 12, 512);
    EXPECT_EQ(reinterpret_cast<char*>(ctx.samples(ref)) - reinterpret_cast<char*>(ctx.samples(src)), 512);

    CZEPRAOp* op = ctx.newOp();
    op->desc = &zepra::copy;
    op->count = 10;
    ctx.setOperand(op, 0, dst);
    ctx.setOperand(op, 1, ref);
    EXPECT_EQ(ctx.refCount(src), 2);
    EXPECT_EQ(op->operand[1], static_cast<void*>(reinterpret_cast<char*>(ctx.slot(src).buffer) + 512));
    ctx.submitOp(op);
    EXPECT_EQ(ctx.refCount(src), 1);
    EXPECT_EQ(ctx.refCount(dst), 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ctx.samples(dst)[i], 64 + i);
    EXPECT_EQ(ctx.newOp(), op); // the pooled record comes back
    ctx.submitOp(op);           // no descriptor: nothing runs
}

TEST(GraphContext, OpWithAMissingOperandDoesNotRun) {
    CZEPRAContext ctx;
    const int dst = ctx.acquireSlot(8 * 8);
    ctx.samples(dst)[0] = 5.0;
    ctx.run(zepra::copy, 8, 0.0, {dst, -1});
    ctx.run(zepra::copy, 8, 0.0, {dst, 17}); // slot 17 is free
    EXPECT_EQ(ctx.samples(dst)[0], 5.0);
    EXPECT_EQ(ctx.refCount(dst), 1);
}

struct CountingWorkspace : CZEPRAContextWorkspace {
    explicit CountingWorkspace(int* d) : deleted(d) {}
    ~CountingWorkspace() override { ++*deleted; }
    int* deleted;
};

TEST(GraphContext, WorkspacesAreFoundByKeyAndDeletedWithTheContext) {
    int deleted = 0;
    {
        CZEPRAContext ctx;
        EXPECT_EQ(zepraFindWorkspace(&ctx, 65535), nullptr);
        auto* w1 = new CountingWorkspace(&deleted);
        auto* w2 = new CountingWorkspace(&deleted);
        ctx.insertWorkspace(65535, w1);
        ctx.insertWorkspace(57311, w2);
        EXPECT_EQ(ctx.findWorkspace(65535), w1);
        EXPECT_EQ(ctx.findWorkspace(57311), w2);
        // Slots still in use are freed with the context too (the sanitizer build checks the buffers).
        ctx.acquireSlot(1024);
        zepraContextFlush(&ctx);
    }
    EXPECT_EQ(deleted, 2);
}

TEST(GraphContext, ExhaustedContextReportsFailureInsteadOfWritingOutside) {
    CZEPRAContext ctx;
    for (int i = 0; i < CZEPRAContext::kSlotCount; ++i)
        ASSERT_EQ(ctx.acquireSlot(8), i);
    EXPECT_EQ(ctx.acquireSlot(8), -1);
    EXPECT_EQ(ctx.usedSlotCount(), CZEPRAContext::kSlotCount);
    ctx.releaseSlot(123);
    EXPECT_EQ(ctx.acquireSlot(8), 123);
    EXPECT_EQ(ctx.acquireSlot(8), -1);
}

TEST(GraphContext, ContextObjectOwnsItsContextFromInitToRemoval) {
    auto* object = new CZEPRAContextObject;
    EXPECT_EQ(object->context(), nullptr);
    EXPECT_EQ(object->init(), nullptr);
    ASSERT_NE(object->context(), nullptr);
    EXPECT_EQ(object->context()->acquireSlot(16), 0);
    object->removeFromParent();
    EXPECT_EQ(object->context(), nullptr);
    delete object;
}

} // namespace

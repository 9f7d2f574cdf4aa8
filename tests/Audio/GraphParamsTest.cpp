// Sample-exact parameter changes: pass cuts at the next change, the latency time shift, change masks
// during update, reading rows and elements with their fallbacks, wake-ups.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcessBase.h"
#include "GraphSupport.h"

using namespace qor;
using namespace graphtest;

namespace {

// A fixed pointer value that serves only as the parameter key passed to bindings and to the change
// queue; nothing here dereferences it.
CAudioParam* const kParam = reinterpret_cast<CAudioParam*>(uintptr_t(0x1000));

// A pass-through module that reads one bound parameter in update.
class ParamModule : public StubPass {
public:
    // Binds kParam once and points the binding's change mask at the member mask, so update can
    // read which rows changed. It keeps the binding's storage for value reads.
    explicit ParamModule(CZEPRAContext* ctx) : StubPass(ctx) {
        CProcessParamBinding* b = insertBinding(kParam, false, false, &mask);
        storage = &b->storage;
    }
    void update() override {
        StubPass::update();
        // Records the time, the value and the mask at each update, reading -1.0 when nothing is
        // set. The first test expects mask to be 0 after the block, so each record holds the bits
        // before they are cleared.
        seen.push_back({time, getParamValue(storage, -1.0), mask});
    }
    struct Seen {
        double time;
        double value;
        int mask;
    };
    CAudioParamStorage* storage;
    int mask = 0;
    std::vector<Seen> seen;
};

// Queues a numbers change of one-element values starting at element 0. The push must return
// nullptr. changesPending is set here, and the first test expects it to be false again once the
// queue has drained.
void queueChange(CAudioProcessBase& p, int row, const std::vector<double>& values, double time) {
    CAudioParamValueChange c;
    c.row = row;
    c.firstElement = 0;
    c.elementCount = int(values.size());
    c.format.esize = 1;
    c.format.dtype = CAudioParamFormat::kNumbers;
    c.values = values.data();
    ASSERT_EQ(p.changeQueue.push(kParam, c, time), nullptr);
    p.changesPending = true;
}

class GraphParams : public ::testing::Test {
protected:
    void SetUp() override {
        src = std::make_unique<StubSource>(&ctx, 1);
        mod = std::make_unique<ParamModule>(&ctx);
        sink = std::make_unique<StubSink>(&ctx);
        src->addLink(mod.get(), 0, 0);
        mod->addLink(sink.get(), 0, 0);
    }
    // The module goes first. After all three are destroyed, every slot taken from ctx must be
    // back.
    void TearDown() override {
        mod.reset();
        sink.reset();
        src.reset();
        EXPECT_EQ(ctx.usedSlotCount(), 0);
    }
    // Source samples are their own index i. The module and then the sink run once each, in that
    // order.
    void block(int n) {
        src->produce(n, [](int, int i) { return i; });
        mod->process();
        sink->process();
    }
    CZEPRAContext ctx;
    std::unique_ptr<StubSource> src;
    std::unique_ptr<ParamModule> mod;
    std::unique_ptr<StubSink> sink;
};

// The second change lies 100 samples into the 512-sample block, so the pass is cut into 100 and
// 412. The first update sees the all-rows value 1.0. The second update sees 2.0 at exactly
// 100/44100 s, with only bit 0 set for row 0.
TEST_F(GraphParams, PassIsCutAtTheNextChangeAndTheChangeAppliedBeforeTheNextPass) {
    queueChange(*mod, CAudioParamValueChange::kAllRows, {1.0}, 0.0);
    queueChange(*mod, 0, {2.0}, 100.0 / 44100.0);
    block(512);
    ASSERT_GE(mod->passSizes.size(), 2u);
    EXPECT_EQ(mod->passSizes[0], 100);
    EXPECT_EQ(mod->passSizes[1], 412);
    ASSERT_EQ(mod->seen.size(), 2u);
    EXPECT_EQ(mod->seen[0].value, 1.0);
    EXPECT_EQ(mod->seen[0].mask, -1); // format change and an all-rows change
    EXPECT_NEAR(mod->seen[1].time, 100.0 / 44100.0, 1e-15);
    EXPECT_EQ(mod->seen[1].value, 2.0);
    EXPECT_EQ(mod->seen[1].mask, 1); // row 0
    EXPECT_EQ(mod->mask, 0);         // cleared after update
    EXPECT_TRUE(mod->changeQueue.isEmpty());
    EXPECT_FALSE(mod->changesPending);
}

// The all-rows change at time 0 is already behind the module's time, so it applies at once. The
// row 5 change 1.2 samples ahead makes a first pass of 1 sample, and its update sees mask 1 << 5 =
// 32.
TEST_F(GraphParams, ChangeInThePastAppliesAtTheNextStepAndOneCloseAheadGivesOneSample) {
    block(64);
    queueChange(*mod, CAudioParamValueChange::kAllRows, {1.0}, 0.0); // long past
    queueChange(*mod, 5, {3.0}, mod->time + 1.2 / 44100.0);          // 1.2 samples ahead
    mod->passSizes.clear();
    block(64);
    ASSERT_GE(mod->passSizes.size(), 2u);
    EXPECT_EQ(mod->passSizes[0], 1);
    EXPECT_EQ(mod->seen.back().mask, 1 << 5);
}

// A latency of 441 samples at 44100 Hz is 0.01 s. The change queued at sample 1000 must therefore
// be seen at 1441, which lies inside the 6 × 512 = 3072 samples run.
TEST_F(GraphParams, TimeShiftDelaysChangesByTheInputLatency) {
    // A second source with latency 441 raises the module's maximum input latency.
    StubSource late(&ctx, 0);
    late.addOutputChannel(1, 0, 441);
    late.addLink(mod.get(), 0, 0);
    mod->useTimeShift = true;
    queueChange(*mod, CAudioParamValueChange::kAllRows, {1.0}, 0.0);
    const double t = 1000.0 / 44100.0;
    queueChange(*mod, 0, {2.0}, t);
    for (int i = 0; i < 6; ++i) {
        late.produce(512, [](int, int) { return 0.0; });
        block(512);
    }
    EXPECT_NEAR(mod->latencyTimeShift, 0.01, 1e-15);
    bool found = false;
    for (const auto& s : mod->seen) {
        if (s.value == 2.0) {
            EXPECT_NEAR(s.time, t + 0.01, 1e-12);
            found = true;
            break;
        }
    }
    EXPECT_TRUE(found);
    // The extra link is removed and the module reset before the fixture tears down, because the
    // stack-local source dies first.
    late.removeLink(mod.get(), 0, 0);
    mod->reset();
}

TEST_F(GraphParams, RowsAndElementsFallBackToTheDefaultRow) {
    CAudioParamStorage* s = mod->storage;
    // Before any format is set, the fallback argument comes back unchanged.
    EXPECT_EQ(mod->getParamValue(s, 42.0), 42.0); // no format yet
    // Format and default row {10, 11}, then rows 0..2 with one element each.
    CAudioParamValueChange all;
    const double defaults[2] = {10.0, 11.0};
    all.row = CAudioParamValueChange::kAllRows;
    all.elementCount = 2;
    all.format.esize = 1;
    all.values = defaults;
    s->setValues(all);
    for (int row = 0; row < 3; ++row) {
        const double v = 100.0 + row;
        CAudioParamValueChange c = all;
        c.row = row;
        c.elementCount = 1;
        c.values = &v;
        s->setValues(c);
    }
    struct Case {
        int group;
        int element;
        bool group0;
        bool element0;
        double expect;
    };
    const Case cases[] = {
        {3, 0, false, false, 10.0},  // row 3 missing: default row
        {3, 0, true, false, 100.0},  // group 0 whatever the group
        {2, 0, false, false, 102.0}, // its own row
        {2, 1, false, false, 11.0},  // element missing in the row: default element
        {2, 1, false, true, 102.0},  // element 0 whatever the element
        {1, 7, false, false, 10.0},  // beyond the default row: its first element
    };
    // isGroup0 and isElement0 on the binding force row 0 or element 0, whatever groupIndex and
    // elementIndex say. For example, group 2 and element 1 read 11 from the default row, since row
    // 2 holds one element. With isElement0 set, the same indexes read 102.
    CProcessParamBinding* b = mod->findBinding(kParam);
    for (const Case& c : cases) {
        mod->groupIndex = c.group;
        mod->elementIndex = c.element;
        b->isGroup0 = c.group0;
        b->isElement0 = c.element0;
        EXPECT_EQ(mod->getParamValue(s, -1.0), c.expect) << c.group << "/" << c.element;
    }
}

// A second binding for the same key is refused with nullptr. Of 300 requests only 256 cells are
// given, consecutive ones differ, and a cell pointer is accepted as a fresh binding key.
TEST_F(GraphParams, BindingsAreMadeOncePerKeyAndLocalCellsRunOutAt256) {
    EXPECT_EQ(mod->insertBinding(kParam, false, false, nullptr), nullptr);
    std::vector<int*> cells;
    for (int i = 0; i < 300; ++i)
        if (int* c = mod->takeLocalCell()) cells.push_back(c);
    EXPECT_EQ(cells.size(), 256u);
    for (size_t i = 1; i < cells.size(); ++i)
        EXPECT_NE(cells[i], cells[i - 1]);
    EXPECT_NE(mod->insertBinding(cells[7], false, false, nullptr), nullptr);
}

// The early wake-up at 0.0 is already due. The later one, 50 samples past the module's time, cuts
// the first pass at 50. With both fired, the list is empty and its capacity is back to one
// kWakeupBlockSize.
TEST_F(GraphParams, WakeUpsSetTheirFlagWhenTheirTimeIsReachedAndCutThePass) {
    uint8_t early = 0, later = 0;
    block(16);
    mod->addWakeup(mod->time + 50.0 / 44100.0, &later);
    mod->addWakeup(0.0, &early);
    mod->passSizes.clear();
    block(128);
    EXPECT_EQ(early, 1);
    EXPECT_EQ(later, 1);
    ASSERT_GE(mod->passSizes.size(), 2u);
    EXPECT_EQ(mod->passSizes[0], 50);
    EXPECT_EQ(mod->wakeupHead, nullptr);
    EXPECT_EQ(mod->wakeupCapacity, CAudioProcessBase::kWakeupBlockSize);
}

} // namespace

// The multiband process: band counts from the count and crossover values, the cascade with a
// high-pass definition (with and without a pre stage), independent low-passes without one, run order,
// band-count changes, a second input port, the summed output and the init errors.
#include <gtest/gtest.h>

#include <memory>

#include "Audio/CAudioParamValueChange.h"
#include "Audio/CAudioProcessMB.h"
#include "GraphContainerSupport.h"

using namespace qor;
using namespace graphtest;

namespace {

// These addresses serve only as identities. instantiate assigns them as the process's crossover
// and band-count params, and setBands queues changes under them.
CAudioParam* const kFreqs = reinterpret_cast<CAudioParam*>(uintptr_t(0x4000));
CAudioParam* const kCount = reinterpret_cast<CAudioParam*>(uintptr_t(0x5000));

class GraphMultiband : public GraphTree {
protected:
    // Three module definitions are made: lp, hp and pre. The multiband definition refers to them
    // by "^." paths, and hp and pre are attached only when asked for.
    CAudioProcessDefBase* define(bool withHp, bool withPre) {
        make(root, "test:mod", "lp");
        make(root, "test:mod", "hp");
        make(root, "test:mod", "pre");
        Attrs attrs{{"is-multiband", "true"},
                    {"multiband-freq-param", "^.freqs"},
                    {"multiband-count-param", "^.count"},
                    {"multiband-lp", "^.lp"}};
        if (withHp) attrs.emplace_back("multiband-hp", "^.hp");
        if (withPre) attrs.emplace_back("multiband-pre", "^.pre");
        return make<StubModDef>(root, "test:mod", "mb", attrs);
    }
    // Creates the process and requires that no errors are reported and that it is a
    // CAudioProcessMB. It links a sink to output port 0 and gives each input port an external
    // input with one channel-0 set at 44100.
    void instantiate(CAudioProcessDefBase* def, int ports = 1) {
        ASSERT_EQ(errorLines(def->createProcess(top, name, env, 0.0, 0, 0, false, false, false)), "");
        mb = dynamic_cast<CAudioProcessMB*>(top);
        ASSERT_NE(mb, nullptr);
        mb->crossoverParam = kFreqs;
        mb->bandCountParam = kCount;
        sink = std::make_unique<StubSink>(&ctx);
        top->addLink(sink.get(), 0, 0);
        for (int p = 0; p < ports; ++p) {
            CAudioProcessLink* in = top->addExternalInput(p, 0, 0.0);
            in->openBufferSet(44100.0)->addChannel(0, 0, 0);
            inputs.push_back(in);
        }
    }
    // Queues the band count as one value and the crossovers as a list (null values when empty),
    // both at the process's current time. changesPending makes the next process() apply them.
    void setBands(double count, std::vector<double> freqs) {
        CAudioParamValueChange c;
        c.row = CAudioParamValueChange::kAllRows;
        c.elementCount = 1;
        c.format.esize = 1;
        c.values = &count;
        ASSERT_EQ(top->changeQueue.push(kCount, c, top->time), nullptr);
        c.elementCount = int(freqs.size());
        c.values = freqs.empty() ? nullptr : freqs.data();
        ASSERT_EQ(top->changeQueue.push(kFreqs, c, top->time), nullptr);
        top->changesPending = true;
    }
    // Each sample is 1 + fed + i, so values keep counting across calls. After feeds of 16 and 16,
    // the sample at overall index k holds k + 1.
    void feed(int n) {
        for (CAudioProcessLink* in : inputs) {
            const int s = ctx.acquireSlot(n * 8);
            for (int i = 0; i < n; ++i)
                ctx.samples(s)[i] = 1.0 + fed + i;
            in->writeSet->push(0, s, n);
        }
        fed += n;
        top->process();
        sink->process();
    }
    // Links are ended before the process is deleted, and afterwards every buffer slot must be
    // released.
    void TearDown() override {
        if (top) top->unlinkAll();
        delete top;
        top = nullptr;
        sink.reset();
        EXPECT_EQ(ctx.usedSlotCount(), 0);
        GraphTree::TearDown();
    }
    // Returns the process made for a port, or null when the list holds none for it.
    CAudioProcessBase* proc(CArray<CAudioProcessBase*>& list, int port) {
        return port < list.count() ? list[port] : nullptr;
    }

    CString name{"plugin.mb"};
    CAudioProcessBase* top = nullptr;
    CAudioProcessMB* mb = nullptr;
    std::vector<CAudioProcessLink*> inputs;
    std::unique_ptr<StubSink> sink;
    int fed = 0;
};

TEST_F(GraphMultiband, BandCountTable) {
    instantiate(define(true, false));
    struct Case {
        double count;
        std::vector<double> freqs;
        int bands;
    };
    // The table shows the band count is never below 1 and never above the number of crossovers
    // plus one. A crossover lower than the previous one ends the count (200, 150 gives 2), while
    // an equal one does not (200, 200 gives 3). A count of 2.5 with three crossovers gives 3, and
    // 30000 alone gives 1.
    const Case cases[] = {
        {3, {200, 2000}, 3},    {3, {200, 150}, 2}, {3, {30000}, 1},           {3, {}, 1},
        {0, {200}, 1},          {-2, {200}, 1},     {2.5, {100, 200, 300}, 3}, {3, {200, 200}, 3},
        {1e9, {1, 2, 3, 4}, 5},
    };
    for (const Case& c : cases) {
        setBands(c.count, c.freqs);
        feed(8);
        EXPECT_EQ(mb->bands.count(), c.bands) << c.count;
    }
}

TEST_F(GraphMultiband, CascadeWithHighPassAndPre) {
    instantiate(define(true, true));
    setBands(3, {200, 2000});
    feed(16);
    ASSERT_EQ(mb->bands.count(), 3);
    CAudioBand* b0 = mb->bands[0];
    CAudioBand* b1 = mb->bands[1];
    CAudioBand* b2 = mb->bands[2];
    ASSERT_NE(proc(b0->lp, 0), nullptr);
    ASSERT_NE(proc(b0->hp, 0), nullptr);
    ASSERT_NE(proc(b0->pre, 0), nullptr);
    EXPECT_EQ(proc(b2->lp, 0), nullptr);
    EXPECT_EQ(b1->module->elementIndex, 1);
    EXPECT_EQ(proc(b1->lp, 0)->elementIndex, 1);
    // Band 1's split is fed by band 0's high-pass; band 2's module by band 1's high-pass.
    EXPECT_EQ(proc(b0->hp, 0)->outgoingCount, 2);
    EXPECT_EQ(proc(b0->hp, 0)->outgoing[0].destination, proc(b1->lp, 0));
    EXPECT_EQ(proc(b0->hp, 0)->outgoing[1].destination, proc(b1->hp, 0));
    EXPECT_EQ(proc(b1->hp, 0)->outgoing[0].destination, b2->module);
    EXPECT_EQ(proc(b0->lp, 0)->outgoing[0].destination, proc(b0->pre, 0));
    EXPECT_EQ(proc(b0->pre, 0)->outgoing[0].destination, b0->module);
    // Each non-last band runs its low-pass, pre and high-pass before its module. The last band has
    // no split, so its module runs last.
    const std::vector<CAudioProcessBase*> order = {proc(b0->lp, 0), proc(b0->pre, 0), proc(b0->hp, 0),
                                                   b0->module,      proc(b1->lp, 0),  proc(b1->pre, 0),
                                                   proc(b1->hp, 0), b1->module,       b2->module};
    EXPECT_EQ(std::vector<CAudioProcessBase*>(mb->runList.begin(), mb->runList.end()), order);
    EXPECT_EQ(mb->outputProcesses.count(), 3);
    feed(16);
    // Stand-in filters pass everything: the destination sums three copies of the input.
    ASSERT_EQ(sink->received[0].size(), 32u);
    // Over two feeds of 16, sample i is 1 + i, and three passing bands sum to 3 * (1 + i).
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(sink->received[0][i], 3.0 * (1.0 + i)) << i;
}

TEST_F(GraphMultiband, WithoutHighPassEveryBandHasItsOwnLowPass) {
    instantiate(define(false, true));
    setBands(3, {200, 2000});
    feed(8);
    ASSERT_EQ(mb->bands.count(), 3);
    for (CAudioBand* b : mb->bands) {
        ASSERT_NE(proc(b->lp, 0), nullptr);
        EXPECT_EQ(proc(b->hp, 0), nullptr);
        EXPECT_EQ(proc(b->pre, 0), nullptr); // no pre without a high-pass
        EXPECT_EQ(proc(b->lp, 0)->outgoing[0].destination, b->module);
    }
    // Without a high-pass each band's low-pass is fed straight from port 0, which gives three
    // forwards.
    EXPECT_EQ(mb->findPort(0)->forwardCount, 3);
    feed(8);
    // The last sample of the second feed is 1 + 8 + 7 = 16, and three bands sum it to 48.
    EXPECT_EQ(sink->received[0].back(), 3.0 * 16.0);
}

TEST_F(GraphMultiband, SingleBandTakesTheInputDirectly) {
    instantiate(define(true, false));
    feed(8); // no values: one band
    ASSERT_EQ(mb->bands.count(), 1);
    // With one band there is no split: port 0 forwards straight to the module, and the 8th sample
    // is 1 + 0 + 7 = 8.
    EXPECT_EQ(mb->bands[0]->lp.count(), 0);
    EXPECT_EQ(mb->findPort(0)->forwards[0].target, mb->bands[0]->module);
    EXPECT_EQ(sink->received[0].size(), 8u);
    EXPECT_EQ(sink->received[0][7], 8.0);
}

TEST_F(GraphMultiband, ThreeToTwoBandsRebuildsTheLastBand) {
    instantiate(define(true, false));
    setBands(3, {200, 2000});
    feed(8);
    CAudioProcessBase* module0 = mb->bands[0]->module;
    // Marked, to tell a new module process from the old one (the pool may reuse the address).
    static_cast<StubPass*>(mb->bands[1]->module)->passes = -1000;
    static_cast<StubPass*>(module0)->updates = -1000;
    setBands(2, {200, 2000});
    feed(8);
    ASSERT_EQ(mb->bands.count(), 2);
    // Band 0 kept its module, so its marked update count is still negative. Band 1 was rebuilt as
    // the unsplit last band, fed by band 0's high-pass.
    EXPECT_LT(static_cast<StubPass*>(mb->bands[0]->module)->updates, 0); // band 0 kept
    EXPECT_GE(static_cast<StubPass*>(mb->bands[1]->module)->passes, 0);  // the new last band
    EXPECT_EQ(proc(mb->bands[1]->lp, 0), nullptr);
    EXPECT_EQ(proc(mb->bands[0]->hp, 0)->outgoing[0].destination, mb->bands[1]->module);
    feed(8);
    EXPECT_EQ(sink->received[0].back(), 2.0 * 24.0);
    setBands(3, {200, 2000});
    feed(8);
    EXPECT_EQ(mb->bands.count(), 3);
    EXPECT_EQ(sink->received[0].back(), 3.0 * 32.0);
}

TEST_F(GraphMultiband, SecondPortGetsItsOwnSplitPerBand) {
    instantiate(define(true, false), 2);
    setBands(3, {200, 2000});
    feed(8);
    for (int k = 0; k < 2; ++k) {
        ASSERT_NE(proc(mb->bands[k]->lp, 1), nullptr) << k;
        ASSERT_NE(proc(mb->bands[k]->hp, 1), nullptr) << k;
    }
    EXPECT_NE(mb->bands[2]->module->findPort(1), nullptr);
    // Two split bands times two ports times a low-pass and a high-pass give 8 filters, plus 3 band
    // modules.
    EXPECT_EQ(mb->runList.count(), 2 * 4 + 3);
}

TEST_F(GraphMultiband, InitErrors) {
    auto* none = make<StubModDef>(root, "test:mod", "none", {{"is-multiband", "true"}});
    CAudioProcessBase* p = nullptr;
    // When several attributes are missing, only the freq-param error is reported, and a failed
    // init leaves the process pointer null.
    std::string e = errorLines(none->createProcess(p, name, env, 0, 0, 0, false, false, false));
    EXPECT_NE(e.find("No 'multiband-freq-param' attribute defined."), std::string::npos) << e;
    EXPECT_EQ(e.find("count-param"), std::string::npos);
    auto* noCount =
        make<StubModDef>(root, "test:mod", "nc", {{"is-multiband", "true"}, {"multiband-freq-param", "f"}});
    e = errorLines(noCount->createProcess(p, name, env, 0, 0, 0, false, false, false));
    EXPECT_NE(e.find("No 'multiband-count-param' attribute defined."), std::string::npos) << e;
    auto* noLp = make<StubModDef>(
        root, "test:mod", "nl",
        {{"is-multiband", "true"}, {"multiband-freq-param", "f"}, {"multiband-count-param", "c"}});
    e = errorLines(noLp->createProcess(p, name, env, 0, 0, 0, false, false, false));
    EXPECT_NE(e.find("multiband-lp"), std::string::npos) << e;
    EXPECT_EQ(p, nullptr);
}

} // namespace

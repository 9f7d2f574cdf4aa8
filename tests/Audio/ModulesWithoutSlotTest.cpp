// Units that cannot have a work slot they need pass their input on, never a block nothing wrote: a
// muted gain or bypass unit without its noise state, an IIR stage without its state, a FIR unit whose
// convolver could not get all its slots, and a FIR pass without an output block (the convolution
// stays in time).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModGain.h"
#include "ModulesSupport.h"
#include "SlotHog.h"

using namespace qor;
using namespace modtest;
using audiotest::SlotHog;

namespace {

double signal(int i) {
    return 0.25 + std::sin(0.05 * i) + 0.5 * std::sin(2.7 * i);
}

class ModulesWithoutSlot : public ModuleGraph {
protected:
    void SetUp() override {
        ModuleGraph::SetUp();
        make(root, "audio:fltgen-bypass", "byp");
        make(root, "audio:fltgen-rbj", "lp", {{"type", "0"}});
        auto* iir = make(root, "audio:fltgen-array", "std");
        make(iir, "audio:fltgen-array-item", "i0", {{"fltgen", "^^byp"}, {"index", "0"}});
        make(iir, "audio:fltgen-array-item", "i1", {{"fltgen", "^^lp"}, {"index", "1"}});
        EXPECT_EQ(errorText(iir->initChilds()), "");
        gen = make<CAudioFilterGen>(root, "audio:fltgen-firlp", "firlpgen");
        auto* fir = make(root, "audio:fltgen-array", "firlp");
        make(fir, "audio:fltgen-array-item", "i0", {{"fltgen", "^^firlpgen"}, {"index", "0"}});
        EXPECT_EQ(errorText(fir->initChilds()), "");
    }
    // The description's output gain.
    CAudioProcessDefBase* gainDef() {
        return moduleDef("audio:modGain", "modOutGain",
                         {{"is-smooth-update", "true"}, {"xfade-length", "0.015"}}, [&](CObject* d) {
                             param(d, "gain", 0, "1");
                             param(d, "mute", 1, "0");
                             param(d, "phaseinvert", 2, "0");
                         });
    }
    CAudioProcessDefBase* iirDef() {
        return moduleDef("audio:modFilterIIR", "modBandFilter",
                         {{"gen-array", "^std"},
                          {"is-smooth-update", "false"},
                          {"smooth-update-params", "index"},
                          {"xfade-length", "0.015"}},
                         [&](CObject* d) {
                             param(d, "index", 0, "1");
                             param(d, "freq", 1, "1000");
                             param(d, "gain", 2, "2");
                             param(d, "bw", 3, "1");
                         });
    }
    CAudioProcessDefBase* firDef() {
        return moduleDef("audio:modFilterFIR", "mod2",
                         {{"gen-array", "^firlp"}, {"is-smooth-update", "true"}, {"xfade-length", "0.015"}},
                         [&](CObject* d) {
                             make(d, "audio:param-alloc", "acount", {{"param-name", "count"}, {"index", "0"}});
                             make(d, "audio:param-alloc", "aindex", {{"param-name", "index"}, {"index", "1"}});
                             param(d, "latency", 2, "7", "0", "14");
                             param(d, "fixsr", 3, "1", "0", "1");
                             param(d, "length", 4, "0.00068027210884353741", "0.1", "500");
                             param(d, "freq", 5, "12000", "20", "22050");
                             param(d, "power", 6, "1", "0", "4");
                         });
    }
    // One pass: the sources' blocks, then the module while the context has only `leaveFree` free slots,
    // then the slots back (holding a marker) and the sink.
    void starvedBlock(int n, int leaveFree = 0) {
        collector->flushUpdates(fed / rate);
        for (auto& s : sources)
            s->produce(n, [](int, int i) { return signal(i); });
        fed += n;
        {
            SlotHog hog(ctx, leaveFree);
            proc->process();
        }
        sink->process();
    }
    void feed(int blocks, int n) {
        for (int b = 0; b < blocks; ++b)
            block(n, [](int, int, int i) { return signal(i); });
    }
    std::vector<double> firTaps() {
        CFilterNameMap names;
        names.findOrInsert(CString("length"))->value = 0;
        names.findOrInsert(CString("freq"))->value = 1;
        names.findOrInsert(CString("power"))->value = 2;
        const double values[3] = {0.00068027210884353741, 12000, 1};
        CAudioFilterStageList list;
        CZEPRAContext ref;
        gen->generate(list, 44100.0, values, 3, names, &ref);
        std::vector<double> t;
        for (double v : list.stages[0]->listA)
            t.push_back(v);
        return t;
    }
    CAudioFilterGen* gen = nullptr;
};

// A unit muted while no slot is free has no noise state: it hands on its input, during the fade and
// after it, and not the marker its output slot still holds.
TEST_F(ModulesWithoutSlot, AMutedUnitWithoutItsNoiseStatePassesItsInput) {
    struct Case {
        const char* what;
        bool bypass;
        const char* param;
        int row;
        int channels;
        bool dry;
    } cases[] = {
        {"gain muted", false, "plugin.mod.mute", 0, 1, false},
        {"bypassed without a dry input", true, "plugin.mod.enable", 0, 1, false},
        {"another group soloed", true, "plugin.mod.group-solo", 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        instantiate(c.bypass ? bypassDef() : gainDef());
        addSource(0, c.channels, {0, 1});
        if (c.dry) addSource(1, c.channels, {0, 1});
        feed(1, 64);
        setValue(c.param, c.row, 1.0);
        starvedBlock(64);
        for (int b = 0; b < 20; ++b)
            feed(1, 64);
        ASSERT_EQ(out(0).size(), 22u * 64u);
        // Channel 0 (group 0) is the muted one in every case.
        for (int i = 0; i < int(out(0).size()); ++i)
            ASSERT_EQ(out(0)[i], signal(i)) << i;
        auto* terminal = static_cast<CAudioProcessTerminalBase*>(proc);
        EXPECT_EQ(terminal->fadingCount(), 0);
    }
}

// The same mute with a slot to spare takes its noise state (the case above is about the missing slot).
TEST_F(ModulesWithoutSlot, AMutedUnitWithItsNoiseStateGivesNoise) {
    instantiate(gainDef());
    addSource(0, 1);
    feed(1, 64);
    setValue("plugin.mod.mute", 0, 1.0);
    feed(20, 64);
    for (int i = 64 + 662; i < int(out(0).size()); ++i)
        ASSERT_TRUE(out(0)[i] == 1e-11 || out(0)[i] == -1e-11) << i;
}

// A filter stage whose state slot could not be had is left out of the chain (its input goes on), and
// the next update gives it a state.
TEST_F(ModulesWithoutSlot, AnIIRStageWithoutItsStatePassesItsInputUntilAnUpdateGivesItOne) {
    instantiate(iirDef());
    addSource(0, 1);
    starvedBlock(64); // the first format builds the stage while no slot is free
    feed(9, 64);
    auto* u = static_cast<CModFilterIIRModule*>(static_cast<CModFilterIIR*>(proc)->slotAt(0)->current);
    ASSERT_EQ(u->stages.count(), 1);
    EXPECT_LT(u->stages[0].state, 0);
    ASSERT_EQ(out(0).size(), 640u);
    for (int i = 0; i < 640; ++i)
        ASSERT_EQ(out(0)[i], signal(i)) << i;
    setValue("plugin.mod.freq", 0, 2000.0);
    feed(4, 64);
    EXPECT_GE(u->stages[0].state, 0);
    double moved = 0;
    for (int i = 640; i < 896; ++i)
        moved = std::max(moved, std::fabs(out(0)[i] - signal(i)));
    EXPECT_GT(moved, 0.1) << "the stage filters again";
}

// A FIR unit whose convolver could not get every slot it asked for passes its input with the input's
// latency, whatever the build got before it ran out.
TEST_F(ModulesWithoutSlot, AFIRUnitWithoutAllItsConvolverSlotsPassesItsInput) {
    for (int leaveFree : {0, 1, 2, 4, 6, 8, 10}) {
        SCOPED_TRACE(leaveFree);
        TearDown();
        SetUp();
        instantiate(firDef());
        addSource(0, 1, {}, 5);
        starvedBlock(64, leaveFree);
        feed(7, 64);
        EXPECT_EQ(proc->outputChannels[0].latency, 5);
        ASSERT_EQ(out(0).size(), 512u);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(out(0)[i], signal(i)) << i;
    }
}

// A transform set-up that was made without all its slots goes back to the workspace's pool with the
// convolver that held it; the next convolver that takes it gets it made again, and works.
TEST_F(ModulesWithoutSlot, ASetUpMadeWithoutItsSlotsIsMadeAgainWhenTakenNext) {
    instantiate(firDef());
    addSource(0, 1, {}, 5);
    starvedBlock(64, 2); // the kernel's slot, the set-up's scratch, nothing for its record
    feed(1, 64);
    ASSERT_EQ(proc->outputChannels[0].latency, 5);
    // What the audio thread retired is freed (as the next preparation does): the set-up is pooled.
    ctx.freeRetired();
    ctx.applyDeferred();
    setValue("plugin.mod.freq", 0, 11000.0);
    feed(30, 64);
    EXPECT_GT(proc->outputChannels[0].latency, 5 + 128) << "a kernel and the engine's block";
    auto* u = static_cast<CModFilterFIRModule*>(static_cast<CModFilterFIR*>(proc)->slotAt(0)->current);
    ASSERT_NE(u->holder, nullptr);
    ASSERT_NE(u->holder->currentPlan, nullptr);
    EXPECT_TRUE(u->holder->currentPlan->complete());
    EXPECT_GT(u->holder->currentPlan->parts.count(), 0);
}

// A pass without an output block hands the input on, and the convolver still takes that pass's input:
// the passes after it are the convolution of the whole input.
TEST_F(ModulesWithoutSlot, AFIRPassWithoutAnOutputBlockKeepsTheConvolutionInTime) {
    instantiate(firDef());
    addSource(0, 1);
    feed(4, 64);
    ASSERT_EQ(proc->outputChannels[0].latency, 26 + 128);
    starvedBlock(64);
    feed(6, 64);
    const std::vector<double> t = firTaps();
    auto convolved = [&](int n) {
        long double acc = 0;
        for (size_t k = 0; k < t.size(); ++k) {
            const int i = n - 128 - int(k);
            acc += (long double)t[k] * signal(i >= 0 ? i : 0);
        }
        return double(acc);
    };
    ASSERT_EQ(out(0).size(), 704u);
    for (int n = 0; n < 704; ++n) {
        if (n >= 256 && n < 320)
            ASSERT_EQ(out(0)[n], signal(n)) << n;
        else
            ASSERT_NEAR(out(0)[n], convolved(n), 1e-12) << n;
    }
}

} // namespace

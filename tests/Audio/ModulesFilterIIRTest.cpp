// The IIR filter module in a small graph: generator choice by "index", band chains that match the
// generator's stages run in one piece, in-place coefficient updates, crossfades on "index" changes,
// pass-through for an empty generator, a missing array, and reset; the channels of one band that ask
// for the same design get it designed once.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

// Slow sine, a sine near Nyquist and a spike every 17 samples, so lowpass, highpass and peak
// designs each change it visibly; i counts samples since the source started.
double iirSignal(int i) {
    return std::sin(0.05 * i) + 0.5 * std::sin(2.7 * i) + (i % 17 == 0 ? 0.3 : 0.0);
}

// The RBJ generator, counting its designs.
class CountingRbjGen : public CAudioFilterRBJGen {
public:
    // Counts each call before it delegates, so tests can tell how many designs were made; the
    // count is static and tests set it to 0 before they measure.
    void generate(CAudioFilterStageList& stages, double sampleRate, const double* values, int32_t valueCount,
                  const CFilterNameMap& names, CZEPRAContext* context) override {
        ++designs;
        CAudioFilterRBJGen::generate(stages, sampleRate, values, valueCount, names, context);
    }
    static inline int designs = 0;
};

const CCreatorEntry* countingTable() {
    // Registers "test:fltgen-counting" so the fixture can create the counting generator by type
    // name.
    static const CCreatorEntry table[] = {QOR_CREATOR("test:fltgen-counting", CountingRbjGen), QOR_CREATOR_END};
    return table;
}

class ModulesFilterIIR : public ModuleGraph {
protected:
    void SetUp() override {
        // Set before the base SetUp, so the extra creator is already known when objects are
        // created.
        extraCreators = countingTable();
        ModuleGraph::SetUp();
        make(root, "audio:fltgen-bypass", "byp");
        // The "type" values 0, 1 and 6 give the generators the fixture calls lp, hp and peak.
        lp = make<CAudioFilterGen>(root, "audio:fltgen-rbj", "lp", {{"type", "0"}});
        hp = make<CAudioFilterGen>(root, "audio:fltgen-rbj", "hp", {{"type", "1"}});
        peak = make<CAudioFilterGen>(root, "audio:fltgen-rbj", "peak", {{"type", "6"}});
        // A serial generator chaining lp then hp, which yields two stages.
        auto* serial = make(root, "audio:fltgen-serial", "lphp");
        make(serial, "audio:fltgen-serial-item", "a", {{"fltgen", "^^lp"}});
        make(serial, "audio:fltgen-serial-item", "b", {{"fltgen", "^^hp"}});
        EXPECT_EQ(errorText(serial->initChilds()), "");
        chain = dynamic_cast<CAudioFilterGen*>(serial);
        // Built with the same "type" as peak, so its designs can be counted.
        counted = make<CAudioFilterGen>(root, "test:fltgen-counting", "counted", {{"type", "6"}});
        auto* arr = make(root, "audio:fltgen-array", "std");
        // Array index 0 to 4 maps to bypass, lp, the lp-hp chain, peak and the counting peak; the
        // "index" parameter selects one of these.
        const char* gens[] = {"^^byp", "^^lp", "^^lphp", "^^peak", "^^counted"};
        for (int i = 0; i < 5; ++i)
            make(arr, "audio:fltgen-array-item", ("i" + std::to_string(i)).c_str(),
                 {{"fltgen", gens[i]}, {"index", std::to_string(i)}});
        EXPECT_EQ(errorText(arr->initChilds()), "");
    }
    // Smooth update is off for everything except "index", so index changes crossfade while freq,
    // gain and bw are applied in place.
    CAudioProcessDefBase* filterDef(const char* index, const char* array = "^std") {
        return moduleDef("audio:modFilterIIR", "modBandFilter",
                         {{"gen-array", array},
                          {"is-smooth-update", "false"},
                          {"smooth-update-params", "index"},
                          {"xfade-length", "0.015"}},
                         [&](CObject* d) {
                             param(d, "index", 0, index);
                             param(d, "freq", 1, "1000");
                             param(d, "gain", 2, "2");
                             param(d, "bw", 3, "1");
                         });
    }
    // The generator's stages run over the whole signal in one piece on a context of their own.
    std::vector<double> reference(CAudioFilterGen* gen, double freq, int n, int start = 0,
                                  double rate = 44100.0) {
        CZEPRAContext ref;
        CFilterNameMap names;
        names.findOrInsert(CString("freq"))->value = 0;
        names.findOrInsert(CString("gain"))->value = 1;
        names.findOrInsert(CString("bw"))->value = 2;
        // Gain 2 and bw 1 match filterDef's defaults; only freq varies.
        const double values[3] = {freq, 2.0, 1.0};
        CAudioFilterStageList list;
        gen->generate(list, rate, values, 3, names, &ref);
        // Slots are sized in bytes: 8 per double sample.
        int in = ref.acquireSlot(n * 8);
        for (int i = 0; i < n; ++i)
            ref.samples(in)[i] = iirSignal(start + i);
        for (CAudioFilterStage* st : list.stages) {
            // Room for the A coefficients followed by the B coefficients, in the same order as the
            // loop below writes them.
            const int coeffs = ref.acquireSlot(8 * (st->listA.count() + st->listB.count()));
            int k = 0;
            for (double v : st->listA)
                ref.samples(coeffs)[k++] = v;
            for (double v : st->listB)
                ref.samples(coeffs)[k++] = v;
            const int state = ref.acquireSlot(int(st->kernelSet->stateBytes));
            // The init kernel sets up the stage's state from the k coefficients and the rate
            // before any sample runs.
            ref.run(*st->kernelSet->init, k, rate, {state, coeffs});
            const int out = ref.acquireSlot(n * 8);
            // Each stage reads the previous stage's output, so stages run in order over the whole
            // signal with no block splits.
            ref.run(*st->kernelSet->run, n, 0.0, {out, state, in});
            in = out;
        }
        return std::vector<double>(ref.samples(in), ref.samples(in) + n);
    }
    void feed(int blocks, int n) {
        for (int b = 0; b < blocks; ++b)
            block(n, [](int, int, int i) { return iirSignal(i); });
    }
    // The source's sample index restarts per block in StubSource::produce: i counts since its start.
    CModFilterIIRModule* unit(int s = 0) {
        // The unit now running in slot s, not one that is fading out.
        return static_cast<CModFilterIIRModule*>(dynamic_cast<CModFilterIIR*>(proc)->slotAt(s)->current);
    }
    CAudioFilterGen* lp = nullptr;
    CAudioFilterGen* hp = nullptr;
    CAudioFilterGen* peak = nullptr;
    CAudioFilterGen* chain = nullptr;
    CAudioFilterGen* counted = nullptr;
};

// The coefficients of a unit's design, in stage order.
std::vector<double> designOf(const CModFilterIIRModule* u) {
    // Every stage's A then B coefficients in one flat list, so two units' designs compare with one
    // equality.
    std::vector<double> all;
    for (const CAudioFilterStage* st : u->stageList.stages) {
        all.insert(all.end(), st->listA.begin(), st->listA.end());
        all.insert(all.end(), st->listB.begin(), st->listB.end());
    }
    return all;
}

TEST_F(ModulesFilterIIR, BandChainsMatchTheirStagesRunInOnePiece) {
    struct Case {
        const char* index;
        int stages;
    } cases[] = {{"1", 1}, {"2", 2}, {"3", 1}};
    // Index 1 is one lowpass stage, 2 the two-stage chain, 3 one peak stage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        TearDown();
        SetUp();
        instantiate(filterDef(c.index));
        addSource(0, 2);
        // Seven blocks of 100 match the 700-sample reference.
        feed(7, 100);
        EXPECT_EQ(unit()->stages.count(), c.stages);
        CAudioFilterGen* gen = std::string(c.index) == "1" ? lp : std::string(c.index) == "2" ? chain : peak;
        const std::vector<double> expected = reference(gen, 1000.0, 700);
        ASSERT_EQ(out(0).size(), 700u);
        for (int i = 0; i < 700; ++i) {
            // Exact equality for both channels: splitting into blocks of 100 must not change the
            // result of running in one piece.
            ASSERT_EQ(out(0)[i], expected[i]) << i;
            ASSERT_EQ(out(1)[i], expected[i]) << i;
        }
    }
}

TEST_F(ModulesFilterIIR, BypassIndexAndMissingArrayPassThrough) {
    instantiate(filterDef("0"));
    addSource(0, 1);
    feed(2, 50);
    // Index 0 is the bypass generator: input passes exactly, with no stages.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(out(0)[i], iirSignal(i));
    EXPECT_EQ(unit()->stages.count(), 0);

    TearDown();
    SetUp();
    DebugLines log;
    // An array that does not resolve gives pass-through too and logs once, even though index 1
    // would name a real generator.
    instantiate(filterDef("1", "^nothing"));
    addSource(0, 1);
    feed(1, 50);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(out(0)[i], iirSignal(i));
    EXPECT_EQ(log.count("The 'gen-array' '^nothing' not found in 'plugin.mod'."), 1);
}

TEST_F(ModulesFilterIIR, FrequencyChangeUpdatesInPlaceAndIndexChangeCrossfades) {
    instantiate(filterDef("1"));
    addSource(0, 1);
    feed(2, 100);
    // The state slot of the first stage is remembered so an in-place update can be told apart from
    // a rebuild.
    const int stateBefore = unit()->stages[0].state;
    setValue("plugin.mod.freq", 0, 2000);
    feed(1, 100);
    // A freq change is not in smooth-update-params, so it starts no crossfade.
    EXPECT_EQ(dynamic_cast<CModFilterIIR*>(proc)->fadingCount(), 0) << "freq is applied in place";
    // The same state slot means the filter history survives the coefficient change.
    EXPECT_EQ(unit()->stages[0].state, stateBefore) << "the running stage keeps its history";
    EXPECT_EQ(unit()->values[0], 2000.0);
    // The same value again asks nothing of the generator.
    setValue("plugin.mod.index", 0, 3);
    feed(1, 100);
    // An index change starts exactly one fading unit.
    EXPECT_EQ(dynamic_cast<CModFilterIIR*>(proc)->fadingCount(), 1) << "index crossfades";
    EXPECT_EQ(unit()->currentIndex, 3);
    // 800 more samples cover the 0.015 crossfade, after which no unit is fading.
    feed(8, 100);
    EXPECT_EQ(dynamic_cast<CModFilterIIR*>(proc)->fadingCount(), 0);
}

TEST_F(ModulesFilterIIR, ResetRestartsTheHistoryWithTheSameCoefficients) {
    instantiate(filterDef("2"));
    addSource(0, 1);
    feed(3, 100);
    // Reset must restart the history without redesigning; the stage count checked at the end
    // confirms the chain is still there.
    proc->reset();
    // Cleared so out(0) holds only the 300 samples produced after the reset.
    sink->received[0].clear();
    feed(3, 100);
    // After the reset the chain starts from empty history: the source continues at sample 300, so
    // compare against a chain fed from there.
    const std::vector<double> fresh = reference(chain, 1000.0, 300, 300);
    ASSERT_EQ(out(0).size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(out(0)[i], fresh[i]) << i;
    EXPECT_EQ(unit()->stages.count(), 2);
}

TEST_F(ModulesFilterIIR, ChannelsAskingForTheSameDesignGetItDesignedOnce) {
    // Two channels of one group: one design serves both units, and both filter alike.
    instantiate(filterDef("4"));
    addSource(0, 2);
    // Set to 0 after instantiate, so only designs made while processing are counted.
    CountingRbjGen::designs = 0;
    feed(2, 100);
    // Two channels in one group at the same values: one design, not two.
    EXPECT_EQ(CountingRbjGen::designs, 1);
    setValue("plugin.mod.freq", 0, 2000);
    feed(2, 100);
    // The freq change is designed once more for both channels, not once per channel.
    EXPECT_EQ(CountingRbjGen::designs, 2) << "a change of the band is designed once for its channels";
    EXPECT_EQ(designOf(unit(0)), designOf(unit(1)));
    EXPECT_FALSE(designOf(unit(0)).empty());
    // Only the first 200 samples are checked against the reference at 1000 Hz, because freq
    // changes to 2000 after them.
    const std::vector<double> expected = reference(counted, 1000.0, 200);
    ASSERT_EQ(out(0).size(), 400u);
    ASSERT_EQ(out(1).size(), 400u);
    for (int i = 0; i < 400; ++i) {
        if (i < 200) {
            ASSERT_EQ(out(0)[i], expected[i]) << i;
        }
        // The two channels stay identical through the whole run, including after the change.
        ASSERT_EQ(out(0)[i], out(1)[i]) << i;
    }

    // Two groups: a unit whose values differ designs its own, and each design is the generator's own
    // for that unit's values.
    TearDown();
    SetUp();
    instantiate(filterDef("4"));
    // Groups {0, 1} put the two channels in separate groups, so each can hold its own values.
    addSource(0, 2, {0, 1});
    feed(1, 100);
    // The value of the second group only; the first keeps 1000.
    setValue("plugin.mod.freq", 1, 3000);
    CountingRbjGen::designs = 0;
    feed(1, 100);
    // Only the unit whose values changed asks for a design.
    EXPECT_EQ(CountingRbjGen::designs, 1);
    EXPECT_EQ(unit(0)->values[0], 1000.0);
    EXPECT_EQ(unit(1)->values[0], 3000.0);
    for (int s = 0; s < 2; ++s) {
        CZEPRAContext ref;
        CFilterNameMap names;
        names.findOrInsert(CString("freq"))->value = 0;
        names.findOrInsert(CString("gain"))->value = 1;
        names.findOrInsert(CString("bw"))->value = 2;
        const double values[3] = {s == 0 ? 1000.0 : 3000.0, 2.0, 1.0};
        CAudioFilterStageList list;
        // Each unit's design must equal what the generator makes for that unit's values on a
        // context of its own.
        counted->generate(list, 44100.0, values, 3, names, &ref);
        std::vector<double> own;
        for (const CAudioFilterStage* st : list.stages) {
            own.insert(own.end(), st->listA.begin(), st->listA.end());
            own.insert(own.end(), st->listB.begin(), st->listB.end());
        }
        EXPECT_EQ(designOf(unit(s)), own) << "unit " << s;
    }
    // Back to the same values: the second unit takes the first one's design again.
    setValue("plugin.mod.freq", 1, 1000);
    // Counted from here, after the second group returns to 1000.
    CountingRbjGen::designs = 0;
    feed(1, 100);
    // Zero designs: the second unit takes the design the first already has, since their values
    // match again.
    EXPECT_EQ(CountingRbjGen::designs, 0);
    EXPECT_EQ(designOf(unit(0)), designOf(unit(1)));
}

} // namespace

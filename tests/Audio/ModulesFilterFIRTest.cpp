// The FIR filter module in a small graph: the description's steep and soft kernels with their latency,
// output against a direct convolution with the generator's taps, fixed-rate design, pass-through cases,
// crossfade with a latency change, and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

// Slow sine, a fast cosine and a unit impulse at sample 40, indexed by the sample's count since
// the source started, so a whole run can be recomputed sample by sample for the reference
// convolution.
double firSignal(int i) {
    return std::sin(0.07 * i) + 0.3 * std::cos(1.9 * i) + (i == 40 ? 1.0 : 0.0);
}

class ModulesFilterFIR : public ModuleGraph {
protected:
    void SetUp() override {
        ModuleGraph::SetUp();
        // The generator sits at the root, and the array "firlp" refers to it through its single
        // item at index 0.
        gen = make<CAudioFilterGen>(root, "audio:fltgen-firlp", "firlpgen");
        auto* arr = make(root, "audio:fltgen-array", "firlp");
        make(arr, "audio:fltgen-array-item", "i0", {{"fltgen", "^^firlpgen"}, {"index", "0"}});
        // Resolving the array's items must give empty error text, or every kernel lookup in these
        // tests would fall back to pass-through.
        EXPECT_EQ(errorText(arr->initChilds()), "");
    }
    // Defaults: fixsr 1 keeps the design at a fixed rate, latency 7 picks the 128-sample block
    // that the expectations add to the kernel delay (26 + 128 = 154), and the array is the
    // fixture's "firlp".
    CAudioProcessDefBase* firDef(const char* length, const char* freq, const char* fixsr = "1",
                                 const char* latency = "7", const char* array = "^firlp",
                                 bool withCount = false) {
        return moduleDef(
            "audio:modFilterFIR", "mod2",
            {{"gen-array", array}, {"is-smooth-update", "true"}, {"xfade-length", "0.015"}}, [&](CObject* d) {
                // With withCount, "count" becomes a parameter whose default is 0, which the
                // pass-through test uses to ask for no units; otherwise "count" only gets an
                // allocation at index 0.
                if (withCount) {
                    param(d, "count", 0, "0");
                } else {
                    make(d, "audio:param-alloc", "acount", {{"param-name", "count"}, {"index", "0"}});
                }
                make(d, "audio:param-alloc", "aindex", {{"param-name", "index"}, {"index", "1"}});
                // The value here decides the block size; the block-size test traces 0 and 5 to 32,
                // 6.5 to 128 and 14 to 16384.
                param(d, "latency", 2, latency, "0", "14");
                param(d, "fixsr", 3, fixsr, "0", "1");
                param(d, "length", 4, length, "0.1", "500");
                param(d, "freq", 5, freq, "20", "22050");
                param(d, "power", 6, "1", "0", "4");
            });
    }
    // Designs the kernel directly with the generator at the given rate, mapping "length", "freq"
    // and "power" to value positions 0 to 2, and returns the taps of the first stage so a test can
    // convolve by hand.
    std::vector<double> taps(double length, double freq, double rate = 44100.0) {
        CFilterNameMap names;
        names.findOrInsert(CString("length"))->value = 0;
        names.findOrInsert(CString("freq"))->value = 1;
        names.findOrInsert(CString("power"))->value = 2;
        const double values[3] = {length, freq, 1};
        CAudioFilterStageList list;
        CZEPRAContext ref;
        gen->generate(list, rate, values, 3, names, &ref);
        // The design's own latency is kept in delay; the soft kernel gives 26 at 44100.
        delay = list.latency;
        std::vector<double> t;
        for (double v : list.stages[0]->listA)
            t.push_back(v);
        return t;
    }
    // The latency the module reports on its first output channel, which is the source's latency
    // plus kernel delay plus block size.
    int latency() { return proc->outputChannels[0].latency; }
    CAudioFilterGen* gen = nullptr;
    int delay = 0;
};

// The two lengths equal 253/44100 and 30/44100; the steep one reports a kernel delay of 258 and
// the soft one 26.
TEST_F(ModulesFilterFIR, SteepAndSoftKernelsReportTheirLatency) {
    struct Case {
        const char* length;
        const char* freq;
        int kernelDelay;
    } cases[] = {{"0.00573696145124716553", "10788", 258}, {"0.00068027210884353741", "12000", 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        for (double rate : {44100.0, 96000.0}) {
            // Each rate rebuilds the graph, so no kernel or latency from the previous rate carries
            // over.
            TearDown();
            SetUp();
            instantiate(firDef(c.length, c.freq));
            // Two channels with an input latency of 3, which is the 3 in the expected sum.
            addSource(0, 2, {}, 3, rate);
            block(64);
            // The same total at 44100 and 96000, because fixsr defaults to 1 and the kernel stays
            // designed for one rate.
            EXPECT_EQ(latency(), 3 + c.kernelDelay + 128) << rate;
        }
    }
}

TEST_F(ModulesFilterFIR, OutputIsTheDirectConvolutionDelayedByTheBlock) {
    instantiate(firDef("0.00068027210884353741", "12000"));
    addSource(0, 1);
    const std::vector<double> t = taps(0.00068027210884353741, 12000);
    // The hand-built kernel must be the soft one the module uses, or the comparison below means
    // nothing.
    ASSERT_EQ(delay, 26);
    for (int b = 0; b < 12; ++b)
        block(100, [](int, int, int i) { return firSignal(i); });
    ASSERT_EQ(out(0).size(), 1200u);
    for (int n = 0; n < 1200; ++n) {
        long double acc = 0;
        for (size_t k = 0; k < t.size(); ++k) {
            // Before its first block the engine reads the input as its first sample held.
            const int i = n - 128 - int(k);
            acc += (long double)t[k] * firSignal(i >= 0 ? i : 0);
        }
        // The sum runs in long double, so the tolerance covers only the module's rounding.
        ASSERT_NEAR(out(0)[n], double(acc), 1e-12) << n;
    }
}

// A FIR terminal prepared off the audio thread for the rate it will receive has its units' kernels
// designed there (from the values its own parameters hold), with the buffers of their convolvers'
// slots: the first format takes the design and sounds exactly as a kernel built on the spot. A design
// made for another rate is dropped and the kernel built on the spot.
TEST_F(ModulesFilterFIR, KernelDesignedBeforeTheFirstFormatIsTakenWhenItsRateMatches) {
    // The process's own parameters (not global): their values are there before it is adopted.
    auto localParam = [&](CObject* d, const char* name, int index, const char* def, const char* max) {
        // Each parameter is non-global and carries its own range and default, so its value exists
        // before the process is adopted.
        make(d, "audio:param", name,
             {{"element-size", "1"}, {"min-values", "0"}, {"max-values", max}, {"def-values", def},
              {"converter", "real"}, {"is-global", "false"}});
        make(d, "audio:param-alloc", (std::string("a") + name).c_str(),
             {{"param-name", name}, {"index", std::to_string(index)}});
    };
    struct Run {
        std::vector<double> out;
        bool fromDesign = false;
        uint32_t slotsBefore = 0;
        int latency = 0;
    };
    // A preparedRate of 0 skips prepareFormat, which gives the kernel built on the spot that the
    // other runs are compared with.
    auto run = [&](double preparedRate, double rate, const char* length) {
        TearDown();
        SetUp();
        CAudioProcessDefBase* def = moduleDef(
            "audio:modFilterFIR", "mod2", {{"gen-array", "^firlp"}, {"xfade-length", "0.015"}}, [&](CObject* d) {
                localParam(d, "count", 0, "1", "8");
                localParam(d, "index", 1, "0", "8");
                localParam(d, "latency", 2, "7", "14");
                localParam(d, "fixsr", 3, "0", "1");
                localParam(d, "length", 4, length, "500");
                localParam(d, "freq", 5, "12000", "22050");
                localParam(d, "power", 6, "1", "4");
            });
        // The name must match "plugin.mod", the prefix the other tests' setValue paths and log
        // lines use.
        procName = CString("plugin.mod");
        {
            // Made the way a preparing thread makes it, then adopted.
            CAudioProcessPreparation preparation;
            // Creation, room and format preparation happen while the preparation object lives;
            // adoption follows only after it is gone.
            EXPECT_EQ(errorText(def->createProcess(proc, procName, env, 0.0, 0, 0, false, false, false)), "");
            proc->prepareRoom();
            if (preparedRate > 0) proc->prepareFormat(preparedRate);
        }
        proc->adoptPrepared(0.0);
        // This test builds the process by hand instead of through instantiate, so it links the
        // sink itself before adding the source.
        sink = std::make_unique<StubSink>(&ctx);
        proc->addLink(sink.get(), 0, 0);
        addSource(0, 1, {}, 0, rate);
        // Six blocks of 100 at 96000 give the 600 samples checked below.
        for (int b = 0; b < 6; ++b)
            block(100, [](int, int, int i) { return firSignal(i); });
        Run r;
        r.out = out(0);
        auto* terminal = static_cast<CAudioProcessTerminalBase*>(proc);
        // The flag is read only when a slot exists; with no slots fromDesign stays false.
        if (terminal->slotCount() > 0)
            r.fromDesign = static_cast<CModFilterFIRModule*>(terminal->slotAt(0)->current)->builtFromDesign;
        r.latency = latency();
        return r;
    };
    const char* length = "0.00068027210884353741";
    // fixsr is 0 here, so the kernel follows the stream's rate, and only a design made for 96000
    // matches the stream.
    const Run spot = run(0, 96000.0, length);
    const Run taken = run(96000.0, 96000.0, length);
    const Run otherRate = run(48000.0, 96000.0, length);
    ASSERT_EQ(spot.out.size(), 600u);
    EXPECT_FALSE(spot.fromDesign);
    EXPECT_TRUE(taken.fromDesign);
    // Exact equality: taking the prepared design must not change a single sample or the latency.
    EXPECT_EQ(taken.out, spot.out);
    EXPECT_EQ(taken.latency, spot.latency);
    // A latency above the 128-sample block shows that a kernel is really in the path.
    EXPECT_GT(spot.latency, 128);
    EXPECT_FALSE(otherRate.fromDesign) << "the design for 48 kHz is dropped";
    // Dropping the 48 kHz design still yields the same output as building on the spot.
    EXPECT_EQ(otherRate.out, spot.out);
}

TEST_F(ModulesFilterFIR, FixedRateDesignKeepsTheKernelAtEveryRate) {
    // "0.5" counts as on just as "1" does; only "0" lets the design follow the rate.
    for (const char* fixsr : {"1", "0.5", "0"}) {
        // -1 marks the first rate, which has nothing to compare with.
        int seen = -1;
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            TearDown();
            SetUp();
            instantiate(firDef("0.00068027210884353741", "12000", fixsr));
            addSource(0, 1, {}, 0, rate);
            block(8);
            if (std::string(fixsr) != "0") {
                // With a fixed rate the soft kernel keeps its 26-sample delay at 44100, 48000 and
                // 96000 alike.
                EXPECT_EQ(latency(), 26 + 128) << fixsr << " " << rate;
            } else if (seen >= 0) {
                EXPECT_NE(latency(), seen) << "the kernel follows the rate";
            }
            // Each rate's latency becomes the baseline for the next one.
            seen = latency();
        }
    }
}

TEST_F(ModulesFilterFIR, PassThroughWithoutKernel) {
    {
        DebugLines log;
        // The array "^missing" does not resolve, so the module has no kernel and must pass its
        // input.
        instantiate(firDef("0.00068", "12000", "1", "7", "^missing"));
        addSource(0, 1, {}, 5);
        block(16, [](int, int, int i) { return firSignal(i); });
        // With no kernel and no block, the reported latency is only the source's 5.
        EXPECT_EQ(latency(), 5);
        // Exact equality, because the pass-through neither delays nor scales the input.
        EXPECT_EQ(out(0)[7], firSignal(7));
        // The missing array is logged exactly once.
        EXPECT_EQ(log.count("The 'gen-array' '^missing' not found in 'plugin.mod'."), 1);
    }
    TearDown();
    SetUp();
    // Here the array resolves, but "count" 0 asks for no units, which also gives pass-through.
    instantiate(firDef("0.00068", "12000", "1", "7", "^firlp", true)); // "count" 0
    addSource(0, 1, {}, 5);
    block(16, [](int, int, int i) { return firSignal(i); });
    EXPECT_EQ(latency(), 5);
    EXPECT_EQ(out(0)[7], firSignal(7));
}

TEST_F(ModulesFilterFIR, BlockSizeFollowsTheLatencyParameter) {
    struct Case {
        const char* latency;
        int block;
    } cases[] = {{"0", 32}, {"5", 32}, {"6.5", 128}, {"14", 16384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        TearDown();
        SetUp();
        instantiate(firDef("0.00068027210884353741", "12000", "1", c.latency));
        addSource(0, 1);
        block(8);
        // The soft kernel's 26 plus the block chosen by the latency parameter.
        EXPECT_EQ(latency(), 26 + c.block);
    }
}

TEST_F(ModulesFilterFIR, LengthChangeCrossfadesAndRepublishesTheLatency) {
    instantiate(firDef("0.00068027210884353741", "12000"));
    addSource(0, 1);
    block(64, [](int, int, int i) { return firSignal(i); });
    // Before the change: 26 + 128.
    EXPECT_EQ(latency(), 154);
    // Both values change in the same pass, moving to the steep kernel whose delay is 258.
    setValue("plugin.mod.length", 0, 0.00573696145124716553);
    setValue("plugin.mod.freq", 0, 10788);
    for (int b = 0; b < 20; ++b)
        block(64, [](int, int, int i) { return firSignal(i); });
    // After 1280 samples the new latency of 258 + 128 = 386 is published.
    EXPECT_EQ(latency(), 258 + 128);
    // No unit is still fading, so the 0.015 crossfade has finished within the 1280 samples.
    EXPECT_EQ(dynamic_cast<CModFilterFIR*>(proc)->fadingCount(), 0);
}

TEST_F(ModulesFilterFIR, ResetKeepsTheKernelAndForgetsTheInput) {
    instantiate(firDef("0.00068027210884353741", "12000"));
    addSource(0, 1);
    for (int b = 0; b < 4; ++b)
        block(128, [](int, int, int i) { return firSignal(i); });
    // Reset keeps the designed kernel but drops the input history.
    proc->reset();
    // The received samples are cleared so out(0) holds only what came after the reset.
    sink->received[0].clear();
    for (int b = 0; b < 4; ++b)
        block(128, [](int, int, int) { return 0.5; });
    // The kernel is rebuilt here only to sum its taps, the gain a constant input sees.
    const std::vector<double> t = taps(0.00068027210884353741, 12000);
    double sum = 0;
    // With a constant 0.5 and history read as that same value, every output sample from 0 on is
    // 0.5 times the sum of the taps.
    for (double v : t)
        sum += v;
    // After the reset the input reads as if it had always been 0.5.
    for (int n = 0; n < 512; ++n)
        ASSERT_NEAR(out(0)[n], 0.5 * sum, 1e-12) << n;
}

} // namespace

namespace {

// A longer kernel makes the new unit later than the old one: the framework keeps the old unit's output
// for the new unit's latency over the input's before it fades to the new unit.
TEST_F(ModulesFilterFIR, ALongerKernelHoldsTheOldOutputBeforeTheFade) {
    instantiate(firDef("0.00068027210884353741", "12000"));
    addSource(0, 1);
    // Four blocks of 64 put the parameter change at sample 256.
    for (int b = 0; b < 4; ++b)
        block(64, [](int, int, int i) { return firSignal(i); });
    setValue("plugin.mod.length", 0, 0.00573696145124716553);
    setValue("plugin.mod.freq", 0, 10788);
    // Forty more blocks cover the hold, the 662-sample fade and a stretch after it.
    for (int b = 0; b < 40; ++b)
        block(64, [](int, int, int i) { return firSignal(i); });
    const std::vector<double> oldTaps = taps(0.00068027210884353741, 12000);
    const std::vector<double> newTaps = taps(0.00573696145124716553, 10788);
    // Same reference as in the direct-convolution test: 128-sample block delay and indices below 0
    // held at sample 0.
    auto convolve = [](const std::vector<double>& t, int n) {
        long double acc = 0;
        for (size_t k = 0; k < t.size(); ++k) {
            const int i = n - 128 - int(k);
            acc += (long double)t[k] * firSignal(i >= 0 ? i : 0);
        }
        return double(acc);
    };
    // The change falls at sample 256; the hold is the new unit's latency over the input's (386 - 0).
    const int start = 256, hold = 386;
    // During the hold the output is exactly the old kernel's convolution.
    for (int n = start; n < start + hold; ++n)
        ASSERT_NEAR(out(0)[n], convolve(oldTaps, n), 1e-12) << n;
    // From the end of the hold plus 662 samples, which covers the 0.015 crossfade (661.5 samples
    // at 44100), only the new kernel sounds.
    for (int n = start + hold + 662; n < int(out(0).size()); ++n)
        ASSERT_NEAR(out(0)[n], convolve(newTaps, n), 1e-12) << n;
}

} // namespace

// The process switch and the resampler in a small shared description: the switch's list parsing and its
// errors, alternatives by index, banks, no rebuild for the same values; the resampler's chain shapes
// and names from 8x down to 2x, auto mode, failed children, and the uniformed latency behind a full
// up/down chain at every listed rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CModProcessSeq.h"
#include "Audio/Processes/CModRate.h"
#include "ModulesSupport.h"

using namespace qor;
using namespace modtest;

namespace {

class ModulesResampler : public ModuleGraph {
protected:
    void SetUp() override {
        ModuleGraph::SetUp();
        audio = make(root, "core:object", "audio");
        make(audio, "audio:fltgen-bypass", "byp");
        auto* arr = make(audio, "audio:fltgen-array", "fltarray");
        make(arr, "audio:fltgen-array-item", "i0", {{"fltgen", "^^byp"}, {"index", "0"}});
        EXPECT_EQ(errorText(arr->initChilds()), "");
        make(audio, "audio:fltgen-firlp", "firlpgen");
        auto* fir = make(audio, "audio:fltgen-array", "firlp");
        make(fir, "audio:fltgen-array-item", "i0", {{"fltgen", "^^firlpgen"}, {"index", "0"}});
        EXPECT_EQ(errorText(fir->initChilds()), "");
        moduleDefIn(audio, "audio:modInterpolator", "modUpsamplerInterpolator", {});
        moduleDefIn(audio, "audio:modDecimator", "modDownsamplerDecimator", {});
    }
    // A filter switch: mod1 an IIR filter (bypass array), mod2 the FIR low-pass; "index" follows the
    // global "plugin.lp".
    CAudioProcessDefBase* filterSwitch(const char* name, const char* length, const char* freq,
                                       const char* list = "0:.mod1;1:.mod2") {
        return moduleDefIn(
            audio, "audio:modProcessSwitch", name,
            {{"def-child-name", "mod"},
             {"def-index", "0"},
             {"is-allpass-bank", "false"},
             {"is-prototype", "true"}},
            [&](CObject* d) {
                make(d, "audio:param-alloc", "ai", {{"param-name", "index"}, {"index", "0"}});
                make(d, "audio:param-remap", "r", {{"orig", "index"}, {"new", "/plugin.lp"}});
                moduleDefIn(d, "audio:modFilterIIR", "mod1",
                            {{"gen-array", "shared::audio.fltarray"}, {"xfade-length", "0.015"}},
                            [&](CObject* m) { param(m, "index", 0, "0"); });
                moduleDefIn(d, "audio:modFilterFIR", "mod2",
                            {{"gen-array", "shared::audio.firlp"},
                             {"is-smooth-update", "true"},
                             {"xfade-length", "0.015"}},
                            [&](CObject* m) {
                                make(m, "audio:param-alloc", "ac", {{"param-name", "count"}, {"index", "0"}});
                                make(m, "audio:param-alloc", "ai", {{"param-name", "index"}, {"index", "1"}});
                                param(m, "latency", 2, "7", "0", "14");
                                param(m, "fixsr", 3, "1", "0", "1");
                                param(m, "length", 4, length, "0", "1");
                                param(m, "freq", 5, freq, "20", "22050");
                                param(m, "power", 6, "1", "0", "4");
                            });
                // The list names the children, so it is read once they exist.
                d->setAttribute(CString("process-list"), CString(list), true);
            });
    }
    void description() {
        filterSwitch("modResamplerFilterSteep", "0.00573696145124716553", "10788");
        filterSwitch("modResamplerFilterSoft", "0.00068027210884353741", "12000");
        // The global switch of linear-phase oversampling.
        moduleDef("audio:modNode", "globals", {},
                  [&](CObject* d) { make(d, "audio:param", "lp", globalNumber("0", "0", "2")); });
        CAudioProcessBase* g = nullptr;
        CString n("plugin");
        globalsName = n;
        ASSERT_EQ(errorText(static_cast<CAudioProcessDefBase*>(root->findChild(CString("globals")))
                                ->createProcess(g, globalsName, env, 0.0, 0, 0, false, false, false)),
                  "");
        globals.reset(g);
    }
    CAudioProcessDefBase* resamplerDef(bool up, const char* name) {
        return moduleDef("audio:modResampler", name,
                         {{"is-upsampler", up ? "true" : "false"}, {"use-all-param-groups", "true"}},
                         [&](CObject* d) {
                             param(d, "mode", 0, "1", "0", "4");
                             param(d, "host-mode", 1, "0", "0", "3");
                         });
    }
    std::vector<std::string> childNames(CAudioProcessBase* p) {
        auto* seq = dynamic_cast<CModProcessSeq*>(p);
        std::vector<std::string> names;
        for (int i = 0; seq && i < seq->childCount(); ++i)
            names.push_back(seq->childName(i).toUtf8());
        return names;
    }
    CObject* audio = nullptr;
    CString globalsName;
    std::unique_ptr<CAudioProcessBase> globals;
};

TEST_F(ModulesResampler, SwitchListParsingAndErrors) {
    struct Case {
        const char* list;
        const char* error; // empty: parses
    } cases[] = {
        {"0:.mod1;1:.mod2", ""},
        {"0:.mod1;;1:.mod2=other", ""},
        {"0:.mod1;1:.mod2;1:.mod1", "Duplicate index value '1' used in item #2."},
        {"0:.mod1;ab:.mod2", "Invalid index value 'ab' in item #1."},
        {"-1:.mod1", "Invalid index value '-1' in item #0."},
        {".mod1", "No index delimiter ':' found in item #0."},
        {"#10:.mod1", ""},
        {"0:.nothing", "Unable to find object"},
        {"0:.mod1;7:", "Unable to find object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        auto* d =
            make<CModProcessSwitchDef>(audio, "audio:modProcessSwitch", "sw", {{"def-child-name", "mod"}});
        moduleDefIn(d, "audio:modFilterIIR", "mod1", {});
        moduleDefIn(d, "audio:modFilterIIR", "mod2", {});
        d->setAttribute(CString("process-list"), CString(c.list), true);
        d->moduleParams.clearOwned();
        d->paramAllocs.clear();
        const std::string e = errorText(d->initChilds());
        if (*c.error == 0) {
            EXPECT_EQ(e, "");
        } else {
            EXPECT_NE(e.find(c.error), std::string::npos) << e;
        }
        if (std::string(c.list) == "0:.mod1;;1:.mod2=other") {
            ASSERT_EQ(d->processList.count(), 2);
            EXPECT_EQ(d->entryOf(1)->childName.toUtf8(), "other");
            EXPECT_EQ(d->entryOf(0)->childName.toUtf8(), "mod");
            EXPECT_EQ(d->entryOf(2), d->entryOf(0)) << "an unknown index falls back to def-index";
        }
        if (std::string(c.list) == "#10:.mod1") {
            EXPECT_NE(d->entryOf(16), nullptr);
        }
        if (std::string(c.list) == "0:.mod1;7:") {
            ASSERT_EQ(d->processList.count(), 1) << "an entry whose path fails is not kept";
            EXPECT_NE(d->entryOf(7)->definition, nullptr);
        }
        CObject::destroyObject(d);
    }
}

TEST_F(ModulesResampler, ChainShapesAndNamesFrom8xTo2x) {
    description();
    auto* up = resamplerDef(true, "modUpsampler");
    auto* down = resamplerDef(false, "modDownsampler");
    CAudioProcessBase* dp = nullptr;
    CString downName("plugin.modDownsampler");
    ASSERT_EQ(errorText(down->createProcess(dp, downName, env, 0.0, 0, 0, false, false, false)), "");
    std::unique_ptr<CAudioProcessBase> downProc(dp);
    instantiate(up, "plugin.modUpsampler");
    proc->unlinkAll();
    proc->addLink(dp, 0, 0);
    dp->addLink(sink.get(), 0, 0);
    addSource(0, 2);
    setValue("plugin.modUpsampler.mode", 0, 4);
    setValue("plugin.modDownsampler.mode", 0, 4);
    auto step = [&](int n) {
        collector->flushUpdates(fed / 44100.0);
        sources[0]->produce(n, [](int, int i) { return std::sin(0.01 * i); });
        fed += n;
        proc->process();
        dp->process();
        sink->process();
    };
    step(64);
    EXPECT_EQ(
        childNames(proc),
        (std::vector<std::string>{"plugin.modUpsampler.modInterpDecim0", "plugin.modUpsampler.modFilter1",
                                  "plugin.modUpsampler.modInterpDecim2", "plugin.modUpsampler.modFilter3",
                                  "plugin.modUpsampler.modInterpDecim4", "plugin.modUpsampler.modFilter5"}));
    EXPECT_EQ(childNames(dp),
              (std::vector<std::string>{
                  "plugin.modDownsampler.modFilter5", "plugin.modDownsampler.modInterpDecim4",
                  "plugin.modDownsampler.modFilter3", "plugin.modDownsampler.modInterpDecim2",
                  "plugin.modDownsampler.modFilter1", "plugin.modDownsampler.modInterpDecim0"}));
    auto* upSeq = dynamic_cast<CModProcessSeq*>(proc);
    EXPECT_EQ(upSeq->child(1)->definition->fullName.toUtf8(), "audio.modResamplerFilterSteep");
    EXPECT_EQ(upSeq->child(3)->definition->fullName.toUtf8(), "audio.modResamplerFilterSoft");
    EXPECT_EQ(dynamic_cast<CModProcessSeq*>(dp)->child(4)->definition->fullName.toUtf8(),
              "audio.modResamplerFilterSteep");
    ASSERT_EQ(out(0).size(), 64u) << "the round trip delivers every sample";
    setValue("plugin.modUpsampler.mode", 0, 2);
    setValue("plugin.modDownsampler.mode", 0, 2);
    step(64);
    EXPECT_EQ(childNames(proc), (std::vector<std::string>{"plugin.modUpsampler.modInterpDecim0",
                                                          "plugin.modUpsampler.modFilter1"}));
    EXPECT_EQ(childNames(dp), (std::vector<std::string>{"plugin.modDownsampler.modFilter1",
                                                        "plugin.modDownsampler.modInterpDecim0"}));
    // Auto takes the host's stage count; 1x passes straight through.
    setValue("plugin.modUpsampler.mode", 0, 0);
    setValue("plugin.modUpsampler.host-mode", 0, 2);
    setValue("plugin.modDownsampler.mode", 0, 1);
    step(64);
    EXPECT_EQ(childNames(proc).size(), 4u);
    // The rise to 8x took the set made with the resampler (names 0 to 5), and the set asked for then
    // (outside a process call: made at once) took 6 to 11; the stage added now is its second.
    EXPECT_EQ(childNames(proc)[2], "plugin.modUpsampler.modInterpDecim8")
        << "the name counter is never reset";
    EXPECT_EQ(childNames(dp).size(), 0u);
    proc->unlinkAll();
    dp->unlinkAll();
}

// Every listener node of a process and of its children (a filter switch holds its alternative).
std::vector<const CAudioParamListenerNode*> listenerNodes(const CAudioProcessBase* p) {
    std::vector<const CAudioParamListenerNode*> nodes(p->listeners.begin(), p->listeners.end());
    if (auto* seq = dynamic_cast<const CModProcessSeq*>(p))
        for (int i = 0; i < seq->childCount(); ++i)
            for (const CAudioParamListenerNode* n : listenerNodes(seq->child(i)))
                nodes.push_back(n);
    return nodes;
}

// The stages a higher factor needs are made off the audio thread when the resampler is made: unlinked,
// with listeners prepared and not linked. Going up, the audio thread adopts exactly those (their
// listeners linked there) and gives the set back; the next non-audio thread frees it and prepares
// another. The chain sounds as one whose stages were made on the spot.
TEST_F(ModulesResampler, StagesGoingUpAreThePreparedOnesAndSoundAsStagesMadeOnTheSpot) {
    description();
    auto* def = resamplerDef(true, "modUpsampler");
    instantiate(def, "plugin.modUpsampler");
    CAudioProcessBase* op = nullptr;
    CString spotName("plugin.modSpot");
    ASSERT_EQ(errorText(def->createProcess(op, spotName, env, 0.0, 0, 0, false, false, false)), "");
    std::unique_ptr<CAudioProcessBase> spotProc(op);
    auto spotSink = std::make_unique<StubSink>(&ctx);
    op->addLink(spotSink.get(), 0, 0);
    addSource(0, 2);
    sources[0]->addLink(op, 0, 0);
    auto* prepared = dynamic_cast<CModResampler*>(proc);
    auto* spot = dynamic_cast<CModResampler*>(op);
    ASSERT_TRUE(prepared && spot && prepared->preparer && spot->preparer);

    CResamplerStageSet* set = prepared->preparer->slot.load();
    ASSERT_NE(set, nullptr) << "a set is made with the resampler";
    ASSERT_EQ(set->stages, CResamplerStageSet::kMaxStages);
    std::vector<CAudioProcessBase*> made;
    for (int i = 0; i < 2 * set->stages; ++i) {
        made.push_back(set->items[i]->process);
        EXPECT_EQ(made.back()->outgoingCount, 0) << "prepared stages are not linked";
        for (const CAudioParamListenerNode* n : listenerNodes(made.back()))
            EXPECT_FALSE(n->linked) << "a prepared listener waits for the audio thread";
    }
    EXPECT_FALSE(listenerNodes(made[1]).empty()) << "the filter switch and its alternative listen";
    {
        auto* stageSwitch = dynamic_cast<CModProcessSwitch*>(made[1]);
        ASSERT_NE(stageSwitch, nullptr);
        ASSERT_EQ(stageSwitch->childCount(), 1) << "the switch made its alternative when it was prepared";
        EXPECT_NE(dynamic_cast<CAudioProcessTerminalBase*>(stageSwitch->child(0)), nullptr);
    }
    // The other resampler has no set: it makes its stages on the spot.
    delete spot->preparer->slot.exchange(nullptr);

    setValue("plugin.modUpsampler.mode", 0, 4);
    setValue("plugin.modSpot.mode", 0, 4);
    // Blocks run as process calls do: what they ask to be made again goes to the library's worker.
    auto step = [&](int n) {
        CAudioParamThreadRole::Processing processing(collector);
        collector->flushUpdates(fed / 44100.0);
        sources[0]->produce(n, [](int c, int i) { return std::sin(0.01 * i + c); });
        fed += n;
        proc->process();
        op->process();
        sink->process();
        spotSink->process();
    };
    WorkerHeld held;
    step(64);
    ASSERT_EQ(prepared->childCount(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(prepared->child(i), made[size_t(i)]) << "stage process " << i << " is the prepared one";
    for (int i = 0; i < 6; ++i)
        for (const CAudioParamListenerNode* n : listenerNodes(prepared->child(i)))
            EXPECT_TRUE(n->linked) << "adopted listeners are linked";
    EXPECT_EQ(prepared->preparer->slot.load(), nullptr) << "no set is made in the process call";
    EXPECT_FALSE(prepared->preparer->given.isEmpty()) << "the set went back";
    EXPECT_TRUE(prepared->preparer->isJobQueued()) << "a new set is asked for";
    ASSERT_EQ(spot->childCount(), 6);
    for (int i = 0; i < 20; ++i)
        step(64);
    ASSERT_FALSE(out(0).empty());
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(out(c).size(), spotSink->received[c].size());
        for (size_t i = 0; i < out(c).size(); ++i)
            ASSERT_EQ(out(c)[i], spotSink->received[c][i]) << "channel " << c << ", sample " << i;
    }

    // The worker answers the request: the set given back is freed, a new one waits.
    held.resume();
    EXPECT_TRUE(prepared->preparer->given.isEmpty());
    CResamplerStageSet* next = prepared->preparer->slot.load();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->stages, CResamplerStageSet::kMaxStages);
    // Down to 2x and up to 4x: the stage added is the new set's second.
    CAudioProcessBase* second = next->items[2]->process;
    setValue("plugin.modUpsampler.mode", 0, 2);
    step(64);
    ASSERT_EQ(prepared->childCount(), 2);
    setValue("plugin.modUpsampler.mode", 0, 3);
    step(64);
    ASSERT_EQ(prepared->childCount(), 4);
    EXPECT_EQ(prepared->child(2), second);
    EXPECT_EQ(prepared->child(0), made[0]) << "the stage kept stays";
    proc->unlinkAll();
    op->unlinkAll();
}

// Blocks run on this thread as process calls while another thread changes the factor round after
// round: the library's worker runs the preparer (new sets made, sets given back freed) while this one
// adopts sets, or makes stages on the spot when none waits, and takes stages out. The chain ends with
// the last factor asked for, every stage listening.
TEST_F(ModulesResampler, FactorChangesFromAnotherThreadWhileBlocksRun) {
    description();
    instantiate(resamplerDef(true, "modUpsampler"), "plugin.modUpsampler");
    addSource(0, 2);
    auto* resampler = dynamic_cast<CModResampler*>(proc);
    ASSERT_NE(resampler, nullptr);
    constexpr int kRounds = 300;
    // Round i: the other thread's change i runs beside block i, which follows change i - 1. Every eighth
    // round the other thread also waits for the worker's round after its change, and the block waits
    // for both: what the blocks before asked for is made then (the factor goes up at least once in
    // every five rounds, so each such round finds another set than the one before).
    constexpr int kSettleEvery = 8;
    std::atomic<int> done{0};
    std::atomic<int> made{0};
    std::thread host([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (done.load() < i)
                std::this_thread::yield();
            setValue("plugin.modUpsampler.mode", 0, double(1 + (i * 3 + i / 7) % 4));
            if (i % kSettleEvery == 0) CAudioWorker::settle();
            made.store(i + 1);
        }
    });
    // Refills seen: another set waiting than the one seen last (its first stage's name, never reused),
    // made by the worker while blocks ran. Only this thread takes a set out of the slot, so the one there
    // stays while it is read.
    int refills = 0;
    std::string lastSet;
    for (int i = 0; i < kRounds; ++i) {
        while (made.load() < (i % kSettleEvery == 0 ? i + 1 : i))
            std::this_thread::yield();
        if (CResamplerStageSet* set = resampler->preparer->slot.load()) {
            const std::string first = set->items[0] ? set->items[0]->name.toUtf8() : std::string();
            if (!lastSet.empty() && first != lastSet) ++refills;
            lastSet = first;
        }
        CAudioParamThreadRole::Processing processing(collector);
        block(32, [](int, int c, int k) { return std::sin(0.02 * k + c); });
        done.store(i + 1);
    }
    host.join();
    EXPECT_GT(refills, 2) << "sets were made by the worker while blocks ran";
    const int last = 1 + ((kRounds - 1) * 3 + (kRounds - 1) / 7) % 4;
    block(32);
    block(32);
    ASSERT_EQ(resampler->childCount(), 2 * (last - 1));
    for (int i = 0; i < resampler->childCount(); ++i)
        for (const CAudioParamListenerNode* n : listenerNodes(resampler->child(i)))
            EXPECT_TRUE(n->linked) << "stage " << i;
    for (int c = 0; c < 2; ++c) {
        ASSERT_FALSE(out(c).empty());
        for (double v : out(c))
            ASSERT_TRUE(std::isfinite(v));
    }
    proc->unlinkAll();
}

TEST_F(ModulesResampler, LinearPhaseSwitchesEveryFilterStage) {
    description();
    instantiate(resamplerDef(true, "modUpsampler"), "plugin.modUpsampler");
    addSource(0, 1);
    setValue("plugin.modUpsampler.mode", 0, 3);
    block(32);
    auto* seq = dynamic_cast<CModProcessSeq*>(proc);
    ASSERT_EQ(seq->childCount(), 4);
    auto filterChild = [&](int i) { return dynamic_cast<CModProcessSwitch*>(seq->child(i))->child(0); };
    EXPECT_NE(dynamic_cast<CAudioProcessTerminalBase*>(filterChild(1)), nullptr);
    EXPECT_EQ(dynamic_cast<CModProcessSwitch*>(seq->child(1))->childName(0).toUtf8(),
              "plugin.modUpsampler.modFilter1.mod");
    const CAudioProcessBase* before = filterChild(1);
    setValue("plugin.lp", 0, 1);
    block(32);
    EXPECT_NE(filterChild(1), before);
    EXPECT_EQ(filterChild(1)->definition->fullName.toUtf8(), "audio.modResamplerFilterSteep.mod2");
    EXPECT_EQ(filterChild(3)->definition->fullName.toUtf8(), "audio.modResamplerFilterSoft.mod2");
    const CAudioProcessBase* fir = filterChild(1);
    setValue("plugin.lp", 0, 1);
    block(32);
    EXPECT_EQ(filterChild(1), fir) << "the same index again rebuilds nothing";
    setValue("plugin.lp", 0, 2);
    block(32);
    EXPECT_EQ(filterChild(1)->definition->fullName.toUtf8(), "audio.modResamplerFilterSteep.mod1")
        << "index 2 falls back to def-index 0";
}

TEST_F(ModulesResampler, MissingDefinitionsFailInitAndFailedChildrenLeaveNoGap) {
    auto* up = resamplerDef(true, "modUpsampler");
    CAudioProcessBase* p = nullptr;
    CString n("plugin.x");
    EXPECT_NE(errorText(up->createProcess(p, n, env, 0.0, 0, 0, false, false, false))
                  .find("modResamplerFilterSteep"),
              std::string::npos);
    EXPECT_EQ(p, nullptr);
    // A soft filter whose process cannot be made (a down-sampling resampler without its decimator
    // definition): the 2x stage stands, the stages above it are dropped whole.
    filterSwitch("modResamplerFilterSteep", "0.00573696145124716553", "10788");
    CObject::destroyObject(audio->findChild(CString("modDownsamplerDecimator")));
    moduleDefIn(audio, "audio:modResampler", "modResamplerFilterSoft", {});
    moduleDef("audio:modNode", "globals", {},
              [&](CObject* d) { make(d, "audio:param", "lp", globalNumber("0", "0", "2")); });
    DebugLines log;
    instantiate(up, "plugin.modUpsampler");
    addSource(0, 1);
    setValue("plugin.modUpsampler.mode", 0, 4);
    block(32, [](int, int, int i) { return i; });
    block(32, [](int, int, int i) { return i; });
    auto* seq = dynamic_cast<CModProcessSeq*>(proc);
    ASSERT_EQ(seq->childCount(), 2) << "interpolator and steep filter";
    EXPECT_EQ(out(0).size(), 2u * 64u);
    EXPECT_GE(log.count("Unable to find object"), 1);
}

TEST_F(ModulesResampler, UniformedLatencyIs502AtEveryRateAndFactor) {
    description();
    const char* table = "44100=502;48000=502;88200=502;96000=502;176400=502;192000=502;352800=502;384000=502";
    auto* up = resamplerDef(true, "modUpsampler");
    auto* down = resamplerDef(false, "modDownsampler");
    auto* uni = moduleDef("audio:modLatencyUniformer", "modLatencyUniformer",
                          {{"latencies", table}, {"xfade-length", "0.015"}});
    for (double lp : {0.0, 1.0}) {
        for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0}) {
            for (int mode = 1; mode <= 4; ++mode) {
                SCOPED_TRACE(testing::Message() << lp << " " << rate << " " << mode);
                std::vector<CAudioProcessBase*> chain(3, nullptr);
                CString names[3] = {CString("plugin.modUpsampler"), CString("plugin.modDownsampler"),
                                    CString("plugin.modLatencyUniformer")};
                CAudioProcessDefBase* defs[3] = {up, down, uni};
                for (int i = 0; i < 3; ++i)
                    ASSERT_EQ(errorText(defs[i]->createProcess(chain[i], names[i], env, 0.0, 0, 0, false,
                                                               false, false)),
                              "");
                chain[0]->addLink(chain[1], 0, 0);
                chain[1]->addLink(chain[2], 0, 0);
                StubSource src(&ctx, 2, 0, 0, rate);
                src.addLink(chain[0], 0, 0);
                StubSink out(&ctx);
                chain[2]->addLink(&out, 0, 0);
                setValue("plugin.modUpsampler.mode", 0, mode);
                setValue("plugin.modDownsampler.mode", 0, mode);
                setValue("plugin.lp", 0, lp);
                for (int b = 0; b < 2; ++b) {
                    collector->flushUpdates(b * 256 / rate);
                    src.produce(256, [](int, int) { return 0.0; });
                    for (CAudioProcessBase* p : chain)
                        p->process();
                    out.process();
                }
                EXPECT_EQ(chain[2]->outputChannels[0].latency, 502);
                EXPECT_EQ(out.received[0].size(), 512u);
                src.unlinkAll();
                for (CAudioProcessBase* p : chain)
                    p->unlinkAll();
                for (CAudioProcessBase* p : chain)
                    delete p;
            }
        }
    }
}

} // namespace

namespace {

class ModulesSwitch : public ModulesResampler {
protected:
    CAudioProcessDefBase* switchDef(const char* list, bool bank) {
        return moduleDefIn(
            audio, "audio:modProcessSwitch", "sw",
            {{"def-child-name", "mod"}, {"def-index", "0"}, {"is-allpass-bank", bank ? "true" : "false"}},
            [&](CObject* d) {
                param(d, "index", 0, "0", "0", "10");
                param(d, "count", 1, "0", "0", "128");
                make(d, "audio:param-scope", "sc", {{"param-name", "count"}, {"is-element0", "true"}});
                moduleDefIn(d, "audio:modNode", "mod1", {});
                moduleDefIn(d, "audio:modResampler", "broken", {}); // cannot be made
                d->setAttribute(CString("process-list"), CString(list), true);
            });
    }
};

TEST_F(ModulesSwitch, AFailedAlternativeKeepsThePreviousChild) {
    CObject::destroyObject(audio->findChild(CString("modDownsamplerDecimator")));
    DebugLines log;
    instantiate(switchDef("0:.mod1;1:.broken", false));
    addSource(0, 1);
    block(16, [](int, int, int i) { return i; });
    auto* sw = dynamic_cast<CModProcessSwitch*>(proc);
    ASSERT_EQ(sw->childCount(), 1);
    CAudioProcessBase* first = sw->child(0);
    EXPECT_EQ(sw->childName(0).toUtf8(), "plugin.mod.mod");
    setValue("plugin.mod.index", 0, 1);
    block(16, [](int, int, int i) { return i; });
    ASSERT_EQ(sw->childCount(), 1);
    EXPECT_EQ(sw->child(0), first) << "the working child stays";
    EXPECT_GE(log.count("Unable to find object"), 1);
    ASSERT_EQ(out(0).size(), 32u);
    EXPECT_EQ(out(0)[31], 31.0);
}

TEST_F(ModulesSwitch, AnAlternativeHoldingTheSwitchBuildsNothing) {
    DebugLines log;
    instantiate(switchDef("0:.", false));
    addSource(0, 1);
    block(16, [](int, int, int i) { return i; });
    EXPECT_EQ(dynamic_cast<CModProcessSwitch*>(proc)->childCount(), 0);
    EXPECT_EQ(log.count("The process switch alternative contains the switch itself: plugin.mod"), 1);
    ASSERT_EQ(out(0).size(), 16u) << "the input passes through";
}

// Every alternative but the current one waits, made off the audio thread; switching adopts the waiting
// one (its clock and listeners) and the preparer makes the one that was left.
TEST_F(ModulesSwitch, SwitchingTakesTheWaitingAlternativeAndTheLeftOneIsMadeAgain) {
    CObject::destroyObject(audio->findChild(CString("modDownsamplerDecimator")));
    instantiate(switchDef("0:.mod1;1:.mod1=other", false));
    addSource(0, 1);
    block(16, [](int, int, int i) { return i; });
    auto* sw = dynamic_cast<CModProcessSwitch*>(proc);
    ASSERT_TRUE(sw && sw->preparer);
    ASSERT_EQ(sw->childCount(), 1);
    const int first = sw->kinds.find(0)->value;
    const int second = sw->kinds.find(1)->value;
    const CProcessPreparer::Kind& waiting = sw->preparer->kindAt(second);
    EXPECT_EQ(waiting.readyCount.load(), 1) << "the other alternative waits";
    EXPECT_EQ(waiting.name.toUtf8(), "plugin.mod.other");
    EXPECT_EQ(sw->preparer->kindAt(first).wanted.load(), 0) << "the current one is not made twice";
    EXPECT_EQ(sw->preparer->kindAt(first).readyCount.load(), 0);

    setValue("plugin.mod.index", 0, 1);
    WorkerHeld held;
    {
        CAudioParamThreadRole::Processing processing(collector);
        block(16, [](int, int, int i) { return i; });
    }
    ASSERT_EQ(sw->childCount(), 1);
    EXPECT_EQ(sw->childName(0).toUtf8(), "plugin.mod.other");
    EXPECT_EQ(sw->child(0)->name, &sw->children[0]->name) << "the process names its item's text";
    EXPECT_DOUBLE_EQ(sw->child(0)->time, sw->time) << "adopted into the switch's clock";
    EXPECT_EQ(waiting.readyCount.load(), 0);
    // The block ran as a process call: the alternative left is made by the library's worker.
    EXPECT_EQ(sw->preparer->kindAt(first).readyCount.load(), 0);
    EXPECT_TRUE(sw->preparer->isJobQueued());
    held.resume();
    EXPECT_EQ(sw->preparer->kindAt(first).readyCount.load(), 1);
    EXPECT_EQ(waiting.readyCount.load(), 0) << "the current alternative is not made again";
    ASSERT_EQ(out(0).size(), 32u);
    EXPECT_EQ(out(0)[31], 31.0) << "the samples pass through the adopted alternative";
}

TEST_F(ModulesSwitch, AllpassBankChainsOneChildPerElementAboveItsOwn) {
    auto* def = switchDef("0:.mod1", true);
    CString n("plugin.bank");
    CAudioProcessBase* p = nullptr;
    ASSERT_EQ(errorText(def->createProcess(p, n, env, 0.0, 0, 2, false, false, false)), "");
    proc = p;
    sink = std::make_unique<StubSink>(&ctx);
    proc->addLink(sink.get(), 0, 0);
    addSource(0, 1);
    setValue("plugin.bank.count", 0, 6);
    block(8, [](int, int, int i) { return i; });
    auto* sw = dynamic_cast<CModProcessSwitch*>(proc);
    ASSERT_EQ(sw->childCount(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(sw->child(k)->elementIndex, 3 + k);
    EXPECT_EQ(out(0).size(), 8u);
}

} // namespace

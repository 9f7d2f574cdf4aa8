// The embedded shared description: the values the product pins, and the per-instance template "plugin"
// built under a fresh root as the host wrapper builds it, with its main chain carrying audio.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CParamInterfaceUni.h"
#include "Audio/CVizExchange.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioProcess.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessStack.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioCCTable.h"
#include "Audio/CZEPRAContextObject.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModRouting.h"
#include "Core/CApplication.h"
#include "Platform/CriticalSection.h"
#include "Platform/MessagePump.h"
#include "Core/CObject.h"
#include "Core/CResourceReader.h"
#include "Data/DataSupport.h"

using namespace qor;
using namespace datatest;

namespace {

// Reads and keeps every sample that reaches it, per channel.
class Recorder : public CAudioProcessBase {
public:
    // The context turns a slot number into a pointer to its samples.
    explicit Recorder(CZEPRAContext* ctx) { context = ctx; }
    // Pulls input until none is left; for each port and channel it appends passCount samples from
    // the channel's current slot, then advances time by passCount / sampleRate (512 samples at
    // 44100 Hz add about 0.0116 s) and stops as soon as consumeInputs returns true.
    void process() override {
        while (pullInput()) {
            for (CAudioProcessPort* p : ports) {
                for (int c = 0; c < p->channelCount; ++c) {
                    // Masking with 15 keeps the index inside the 16 vectors, so ids 16 apart share
                    // one.
                    auto& out = received[p->channels[c].channelId & 15];
                    const double* s = context->samples(p->current[c]->slot);
                    out.insert(out.end(), s, s + passCount);
                }
            }
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
    // Indexed by the masked channel id; the audio test reads only channels 0 and 1.
    std::vector<double> received[16];
};

class DataShared : public DataTest {
protected:
    // The recorder is made before the start so setup lines are caught too; every test here then
    // has the shared root to search.
    void SetUp() override {
        DataTest::SetUp();
        log_ = std::make_unique<DebugLines>();
        ASSERT_EQ(errorText(ensureApplicationStarted()), "");
        shared_ = CObject::sharedRoot();
        ASSERT_NE(shared_, nullptr);
    }
    // Links are cut before the processes are deleted, so neither side still links to a freed
    // process; the instance root goes after the processes, and the log last so it records the
    // teardown.
    void TearDown() override {
        if (recorder_) recorder_->unlinkAll();
        if (main_) main_->unlinkAll();
        delete main_;
        delete output_;
        recorder_.reset();
        CObject::destroyObject(root_);
        log_.reset();
        DataTest::TearDown();
    }

    // The pointer starts null and a lookup error is reported with EXPECT, not ASSERT, so the
    // caller gets null and decides whether to stop.
    template <class T = CObject>
    T* find(CObject* from, const char* path) {
        T* out = nullptr;
        CError* error = from->findObjectChecked(out, S(path));
        EXPECT_EQ(errorText(error), "") << path;
        return out;
    }
    // Reads the attribute as text and converts it to UTF-8 for comparison.
    std::string attr(CObject* object, const char* name) { return U(object->getAttrString(S(name))); }

    // The instance tree as the wrapper makes it: a root of its own, "plugin" from the template that
    // "shared::audio" names.
    void makeInstance() {
        // ASSERTs inside this void helper return only from the helper, so a caller goes on with
        // plugin_ possibly null; the tag read from the template is checked before the child is
        // made from it.
        ASSERT_EQ(errorText(CApplication::initRootObject(nullptr, root_, CString())), "");
        CObject* audio = find(shared_, "shared::audio");
        ASSERT_NE(audio, nullptr);
        const std::string tag = attr(audio, "plugin-tag");
        ASSERT_EQ(tag, "plugin");
        ASSERT_EQ(errorText(root_->createChild(plugin_, S(tag.c_str()), S("plugin"), true, nullptr, nullptr)),
                  "");
        ASSERT_NE(plugin_, nullptr);
    }

    // Made in SetUp and reset last in TearDown; tests read errorLines() from it to require a run
    // without errors.
    std::unique_ptr<DebugLines> log_;
    CObject* shared_ = nullptr;
    CObject* root_ = nullptr;
    CObject* plugin_ = nullptr;
    // Owned raw pointers, filled by createProcess and deleted in TearDown.
    CAudioProcessBase* main_ = nullptr;
    CAudioProcessBase* output_ = nullptr;
    std::unique_ptr<Recorder> recorder_;
    // A member, not a local, because the processes keep a reference to it until TearDown deletes
    // them.
    CAudioProcessEnv processEnv_;
};

TEST_F(DataShared, ProjectAttributes) {
    CObject* project = find(shared_, "shared::project");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(attr(project, "app-name"), "Tessarin GEQ");
    EXPECT_EQ(attr(project, "app-vendor"), "Brimsel");
    EXPECT_EQ(attr(project, "plugin-code"), "QRTG");
    EXPECT_EQ(attr(project, "app-version"), "1.10");
    EXPECT_EQ(project->getAttrInt(S("plugin-intchannel-count")), 8);
    // The factory presets put channels into groups 0 to 3.
    EXPECT_EQ(project->getAttrInt(S("plugin-group-count")), 8);
    EXPECT_EQ(attr(project, "plugin-category-vst"), "kPlugCategEffect");
    EXPECT_EQ(attr(find(shared_, "shared::audio"), "plugin-tag"), "plugin");
}

// The first children of the shared root are the change-log entries, so their order is part of the
// description.
TEST_F(DataShared, TheRootHoldsTheChangeLogFirst) {
    ASSERT_GE(shared_->children.count(), 3);
    // The third child is the 1.8 entry of the change log.
    CObject* third = shared_->children[2];
    EXPECT_EQ(attr(third, "name"), "whatsnew#2");
    EXPECT_EQ(attr(third, "version"), "1.8");
    EXPECT_EQ(attr(third, "date"), "26-aug-2009");
    // Each entry holds one child, which holds one node whose "value" is the note text.
    ASSERT_EQ(third->children.count(), 1);
    ASSERT_EQ(third->children[0]->children.count(), 1);
    EXPECT_EQ(attr(third->children[0]->children[0], "value"), "Plug-in initial loading time reduced.");
}

// childDefs keep the description's order, and the expected lists check that order as well as
// membership.
TEST_F(DataShared, TheMainChainRunsInItsOrder) {
    auto* main = find<CAudioProcessDef>(shared_, "shared::audio.modMain");
    ASSERT_NE(main, nullptr);
    std::vector<std::string> names;
    for (CAudioProcessDefBase* d : main->childDefs)
        names.push_back(attr(d, "name"));
    EXPECT_EQ(names, (std::vector<std::string>{"modInRouter", "modMSEncoder", "modDenormMod", "modUpsampler",
                                               "modMainPre", "modTessarinGEQ", "modOutGain", "modBypass",
                                               "modDownsampler", "modMSDecoder", "modLatencyUniformer",
                                               "modOutRouter"}));
    EXPECT_TRUE(main->getAttrBool(S("is-auto-links")));
    auto* geq = find<CAudioProcessDef>(shared_, "shared::audio.modMain.modTessarinGEQ");
    ASSERT_NE(geq, nullptr);
    names.clear();
    for (CAudioProcessDefBase* d : geq->childDefs)
        names.push_back(attr(d, "name"));
    EXPECT_EQ(names, (std::vector<std::string>{"modPreFilter", "modTessarinGEQBands", "modDCFilter",
                                               "modPostFilter"}));
    auto* bands = find<CAudioProcessDef>(shared_, "shared::audio.modMain.modTessarinGEQ.modTessarinGEQBands");
    ASSERT_NE(bands, nullptr);
    // The band definition is a stack; its stackParam text is compared exactly as stored.
    EXPECT_TRUE(bands->isStacked);
    EXPECT_EQ(U(bands->stackParam), "^.band-count");
    names.clear();
    for (CAudioProcessDefBase* d : bands->childDefs)
        names.push_back(attr(d, "name"));
    EXPECT_EQ(names, (std::vector<std::string>{"modBandFilter", "modDCFilter", "modHeatCore"}));
    // The main definition carries exactly two bypass state definitions.
    EXPECT_EQ(main->bypassStateDefs.count(), 2);
    // The output definition beside the main chain.
    EXPECT_NE(find(shared_, "shared::audio.modOutput"), nullptr);
}

TEST_F(DataShared, ConvertersAndGeneratorArrays) {
    struct Converter {
        const char* name;
        const char* attribute;
        const char* value;
    };
    const Converter converters[] = {
        {"gain", "label", "dB"},
        {"freq", "label", "Hz"},
        {"real", "decimals", "2"},
        {"time", "scale", "0.001"},
        {"ratio", "decimals", "1"},
        {"bw", "label", "Oct"},
        {"text", "is-discrete", "true"},
        {"enum", "state-names", ""},
        {"enum-enable", "state-names", "Off;On"},
        {"enum-filters-std", "state-names", "Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass;Hi-pass"},
        {"enum-filters-hp1", "state-names", "Off;HP-6dB;HP-12dB"},
        {"enum-mscoder", "state-names", "Encoder;Decoder"},
        {"enum-mspairs", "state-names", "---;MS1;MS2;MS3;MS4"},
        {"enum-oversampling", "state-names", "Auto;1x;2x;4x;8x"},
    };
    // Each row names a converter under shared::audio.paramcvt and one attribute; for "enum" the
    // state names must be empty.
    for (const Converter& c : converters) {
        CObject* converter = find(shared_, (std::string("shared::audio.paramcvt.") + c.name).c_str());
        ASSERT_NE(converter, nullptr) << c.name;
        EXPECT_EQ(attr(converter, c.attribute), c.value) << c.name;
    }
    struct Array {
        const char* name;
        std::vector<std::string> generators;
    };
    const Array arrays[] = {
        {"std", {"bypass", "peak_breltB", "ls_rbj", "hs_rbj", "lp2_rbj", "hp2_rbj"}},
        {"hp1", {"bypass", "hp1", "hp1b"}},
        {"firlp", {"firlp"}},
        {"hbf-steep5",
         {"hbf212t20", "hbf186t20", "hbf159t20", "hbf133t20", "hbf106t20", "hbf80t20", "hbf53t20"}},
        {"hbf-soft", {"hbf225t4", "hbf171t4", "hbf116t4", "hbf62t4"}},
    };
    for (const Array& a : arrays) {
        auto* array =
            find<CAudioFilterGenArray>(shared_, (std::string("shared::audio.fltarray.") + a.name).c_str());
        ASSERT_NE(array, nullptr) << a.name;
        // Pointer identity: the array must return the very generator object found under
        // shared::audio.flt, not a copy.
        for (size_t i = 0; i < a.generators.size(); ++i) {
            CObject* expected = find(shared_, ("shared::audio.flt." + a.generators[i]).c_str());
            EXPECT_EQ(static_cast<CObject*>(array->getGen(int32_t(i))), expected) << a.name << " " << i;
        }
    }
    // The half-band sets keep their coefficient counts: N "a" and N "b" values.
    const std::pair<const char*, int> counts[] = {
        {"hbf212t20", 8}, {"hbf53t20", 2}, {"hbf225t4", 4}, {"hbf62t4", 1}};
    // N values are separated by N - 1 commas, so "hbf212t20" with 8 values must have 7 commas in
    // each list.
    for (const auto& [name, n] : counts) {
        CObject* gen = find(shared_, (std::string("shared::audio.flt.") + name).c_str());
        ASSERT_NE(gen, nullptr) << name;
        for (const char* list : {"a", "b"}) {
            const std::string text = attr(gen, list);
            EXPECT_EQ(std::count(text.begin(), text.end(), ','), n - 1) << name << " " << list;
        }
    }
    // The coefficient is compared as text, so the stored digits must stay exact.
    EXPECT_EQ(attr(find(shared_, "shared::audio.flt.hbf62t4"), "a"), "0.138024994073021350");
}

// The equaliser's filters as the product documents them: kind ("index"), width, the DC filters' corners
// (6 Hz in each band, 5 Hz after the bands) and the band count.
TEST_F(DataShared, TheEqualisersFiltersKeepTheirSettings) {
    struct Setting {
        const char* param; // under shared::audio.modMain.modTessarinGEQ
        double min, max, def;
    };
    const Setting settings[] = {
        {"band-count", 1, 10, 7},
        {"modPreFilter.index", 0, 5, 3},
        {"modPreFilter.bw", 0.01, 7.0, 2.0},
        {"modPostFilter.index", 0, 5, 3},
        {"modPostFilter.bw", 0.01, 7.0, 2.0},
        {"modTessarinGEQBands.modBandFilter.index", 0, 5, 1},
        {"modTessarinGEQBands.modBandFilter.bw", 0.01, 7.0, 1.5},
        {"modTessarinGEQBands.modDCFilter.index", 0, 2, 1},
        {"modTessarinGEQBands.modDCFilter.freq", 1, 21000, 6},
        {"modDCFilter.index", 0, 2, 1},
        {"modDCFilter.freq", 1, 21000, 5},
    };
    // std::stod parses only the leading number of each attribute, so for a list only its first
    // value is compared.
    for (const Setting& s : settings) {
        const std::string path = std::string("shared::audio.modMain.modTessarinGEQ.") + s.param;
        CObject* param = find(shared_, path.c_str());
        ASSERT_NE(param, nullptr) << s.param;
        EXPECT_EQ(std::stod(attr(param, "min-values")), s.min) << s.param;
        EXPECT_EQ(std::stod(attr(param, "max-values")), s.max) << s.param;
        EXPECT_EQ(std::stod(attr(param, "def-values")), s.def) << s.param;
    }
    // Both DC filters, inside the bands and after them, must use the "hp1" generator array.
    for (const char* dc : {"modTessarinGEQBands.modDCFilter", "modDCFilter"})
        EXPECT_EQ(attr(find(shared_, (std::string("shared::audio.modMain.modTessarinGEQ.") + dc).c_str()),
                       "gen-array"),
                  "shared::audio.fltarray.hp1")
            << dc;
}

TEST_F(DataShared, RegistriesAsConfigured) {
    // The registries live under the instance, so the template is built first.
    makeInstance();
    struct Row {
        const char* object;
        const char* id;
        const char* hierarchy;
        bool master, enumerated;
        const char* presetNameParam;
        const char* file;
        const char* naming;
    };
    const Row rows[] = {
        {"param-registry", "QRTG", "plugin.modMain", true, false, "plugin.modMain.preset-name",
         "FactoryROM.cbf", "Master preset"},
        {"param-registry-io", "QRIO", "plugin.modMain.io-params", false, false, "", "", "Routing preset"},
        {"param-registry-uistyle", "QRUS", "plugin.modMain.uistyle-params", false, true,
         "plugin.modMain.uistyle-params.mode-name", "", "UI style preset"},
    };
    // The last four attributes are the same for all three registries.
    for (const Row& row : rows) {
        auto* r = find<CAudioParamRegistry>(plugin_, (std::string("plugin.") + row.object).c_str());
        ASSERT_NE(r, nullptr) << row.object;
        EXPECT_EQ(U(r->id()), row.id);
        EXPECT_EQ(attr(r, "hierarchy"), row.hierarchy);
        EXPECT_EQ(r->getAttrBool(S("is-master")), row.master);
        EXPECT_EQ(r->getAttrBool(S("is-enumerated")), row.enumerated);
        EXPECT_EQ(attr(r, "preset-name-param"), row.presetNameParam);
        EXPECT_EQ(attr(r, "file"), row.file);
        EXPECT_EQ(attr(r, "preset-naming"), row.naming);
        EXPECT_EQ(attr(r, "group-names-param"), "plugin.modMain.io-params.group-names");
        EXPECT_EQ(attr(r, "def-name-remap"), "plugin=audio");
        EXPECT_EQ(attr(r, "param-undo"), "^interface-base");
    }
}

// Every object the template lists must exist, the external parameter list must have 16 items, and
// building must log no error.
TEST_F(DataShared, ThePluginTemplateBuildsUnderAFreshRoot) {
    makeInstance();
    EXPECT_NE(find<CZEPRAContextObject>(plugin_, "plugin.zepra-context"), nullptr);
    EXPECT_NE(find<CAudioEnv>(plugin_, "plugin.audio-env"), nullptr);
    EXPECT_NE(find<CAudioParamCollector>(plugin_, "plugin.param-collector"), nullptr);
    EXPECT_NE(find<CAudioVizCollector>(plugin_, "plugin.viz-collector"), nullptr);
    EXPECT_NE(find<CAudioInterfaceBase>(plugin_, "plugin.interface-base"), nullptr);
    EXPECT_NE(find<CAudioCCTable>(plugin_, "plugin.cctable"), nullptr);
    auto* list = find<CAudioExtParamList>(plugin_, "plugin.ext-param-list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items.count(), 16);
    EXPECT_EQ(log_->errorLines(), std::vector<std::string>{});
}

TEST_F(DataShared, TheMainChainCarriesAudio) {
    makeInstance();
    auto* env = find<CAudioEnv>(plugin_, "plugin.audio-env");
    auto* collector = find<CAudioParamCollector>(plugin_, "plugin.param-collector");
    auto* zepra = find<CZEPRAContextObject>(plugin_, "plugin.zepra-context");
    ASSERT_TRUE(env && collector && zepra);
    // The processes keep a reference to the environment record: it lives as long as they do.
    CAudioProcessEnv& processEnv = processEnv_;
    processEnv.audioEnv = env;
    processEnv.context = zepra->context();
    processEnv.collector = collector;
    // Static so the names are still alive when TearDown, which runs after this body returns,
    // deletes the processes.
    static const CString mainName("plugin.modMain");
    static const CString outputName("plugin.modOutput");
    auto* mainDef = find<CAudioProcessDefBase>(shared_, "shared::audio.modMain");
    auto* outputDef = find<CAudioProcessDefBase>(shared_, "shared::audio.modOutput");
    ASSERT_TRUE(mainDef && outputDef);
    ASSERT_EQ(errorText(mainDef->createProcess(main_, mainName, processEnv, 0.0, 0, 0, false, false, false)),
              "");
    ASSERT_EQ(
        errorText(outputDef->createProcess(output_, outputName, processEnv, 0.0, 0, 0, false, false, false)),
        "");
    EXPECT_NE(dynamic_cast<CModOutput*>(output_), nullptr);
    // Parameters are bound before the registry is asked for its programs.
    collector->bindParams();
    // The master registry holds its first program.
    auto* registry = find<CAudioParamRegistry>(plugin_, "plugin.param-registry");
    // The master registry's programs are the factory bank's seven presets, the first one current.
    EXPECT_EQ(registry->getProgramCount(), 7);
    CString program;
    registry->getProgramName(program);
    EXPECT_EQ(U(program), "QRTG:Default");
    // Every parameter the chain made found its definition through "plugin=audio".
    EXPECT_NE(collector->findParam(S("plugin.modMain.modTessarinGEQ.geq-gains")), nullptr);

    // One external input at 44100 Hz with channels 0 and 1, which reach received[0] and
    // received[1] through the link below.
    CAudioLinkBufferSet* set = nullptr;
    auto* input = main_->addExternalInput(0, 0, 0.0);
    ASSERT_NE(input, nullptr);
    set = input->openBufferSet(44100.0);
    set->addChannel(0, 0, 0);
    set->addChannel(1, 0, 0);
    recorder_ = std::make_unique<Recorder>(processEnv.context);
    // Output 0 of the main chain feeds the recorder, which stores what reaches it.
    main_->addLink(recorder_.get(), 0, 0);
    CZEPRAContext* ctx = processEnv.context;
    // 8 blocks of 512 give 4096 samples per channel, about 0.093 s at 44100 Hz.
    constexpr int kBlock = 512;
    constexpr int kBlocks = 8;
    for (int b = 0; b < kBlocks; ++b) {
        // Updates are flushed at each block's start time, for example 512 / 44100 ≈ 0.0116 s for
        // block 1.
        collector->flushUpdates(b * kBlock / 44100.0);
        for (int c = 0; c < 2; ++c) {
            // The slot holds kBlock * 8 = 4096 samples, though only the first 512 are written.
            const int s = ctx->acquireSlot(kBlock * 8);
            for (int i = 0; i < kBlock; ++i)
                ctx->samples(s)[i] = 0.25 * std::sin(2 * M_PI * 1000.0 * (b * kBlock + i) / 44100.0);
            input->writeSet->push(c, s, kBlock);
            ctx->releaseSlot(s);
        }
        // The chain runs before the recorder in each block, so the recorder reads what that block
        // produced.
        main_->process();
        recorder_->process();
    }
    for (int c = 0; c < 2; ++c) {
        const std::vector<double>& out = recorder_->received[c];
        // More than one block's worth must have arrived on each channel.
        ASSERT_GT(out.size(), size_t(kBlock)) << c;
        double energy = 0.0;
        for (double v : out) {
            ASSERT_TRUE(std::isfinite(v));
            energy += v * v;
        }
        // A 0.25 sine has a mean square of 0.03125, so 4096 samples near unity gain give an energy
        // near 128; the bound of 1.0 fails only for a nearly silent output.
        EXPECT_GT(energy, 1.0) << c;
    }
    // Every child of the chain runs (anti-denormal noise on, the uniformer left out with linear-phase
    // oversampling off), and the equaliser stacks its seven bands for the one channel group.
    auto* box = dynamic_cast<CAudioProcess*>(main_);
    ASSERT_NE(box, nullptr);
    // Looks a child up by name in the process's map; null when the name is absent or its entry has
    // no process.
    auto child = [](CAudioProcess* p, const char* n) -> CAudioProcessBase* {
        auto entry = p->children.find(CString(n));
        return entry ? entry->value->process : nullptr;
    };
    // (The node "modMainPre" only forwards: it has no process of its own.)
    for (const char* name : {"modInRouter", "modMSEncoder", "modDenormMod", "modUpsampler", "modTessarinGEQ",
                             "modOutGain", "modBypass", "modDownsampler", "modMSDecoder", "modOutRouter"})
        EXPECT_NE(child(box, name), nullptr) << name;
    EXPECT_EQ(child(box, "modLatencyUniformer"), nullptr);
    auto* geq = dynamic_cast<CAudioProcess*>(child(box, "modTessarinGEQ"));
    ASSERT_NE(geq, nullptr);
    auto* stack = dynamic_cast<CAudioProcessStack*>(child(geq, "modTessarinGEQBands"));
    ASSERT_NE(stack, nullptr);
    // One channel group with seven levels, matching the band-count default of 7.
    ASSERT_EQ(stack->groups.count(), 1);
    EXPECT_EQ(stack->groups[0]->levels.count(), 7);
    EXPECT_EQ(log_->errorLines(), std::vector<std::string>{});
}

// The editor's description opens the main window: a display is needed (the X11 in the name labels it).
TEST_F(DataShared, X11TheEditorDescriptionReachesTheInstance) {
    // Skipped, not failed, when no display is set.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    makeInstance();
    auto* baseConnector = find<CParamInterfaceBaseConnectorUni>(plugin_, "plugin.interface-base-connector");
    ASSERT_NE(baseConnector, nullptr);
    CObject* uiRoot = nullptr;
    ASSERT_EQ(errorText(CApplication::initRootObject(nullptr, uiRoot, CString())), "");
    // Pointing the UI root at the instance root lets the loaded interface client connect to the
    // base connector, which then counts one client.
    ASSERT_EQ(errorText(uiRoot->setAttrPointer(S("BaseConnectorRootPtr"), root_, true)), "");
    EXPECT_EQ(errorText(uiRoot->loadFromResource(S("UserInterface.xml"), false)), "");
    EXPECT_NE(find<CAudioInterfaceClient>(uiRoot, "ui.interface-client"), nullptr);
    EXPECT_NE(find<CVizExchange>(uiRoot, "ui.viz-exchange"), nullptr);
    EXPECT_EQ(baseConnector->clientCount(), 1);
    // The editor's tree holds the same change log as the shared tree, at its root.
    const auto versionsIn = [this](CObject* root) {
        int versions = 0;
        for (CObject* child : root->children)
            versions += attr(child, "name").rfind("whatsnew", 0) == 0 ? 1 : 0;
        return versions;
    };
    EXPECT_EQ(versionsIn(uiRoot), 3);
    EXPECT_EQ(versionsIn(shared_), 3);
    // Messages are pumped before and after destroying the UI tree, so queued work runs before the
    // client count is read.
    sys::pumpMessages();
    CObject::destroyObject(uiRoot);
    sys::pumpMessages();
    EXPECT_EQ(baseConnector->clientCount(), 0);
    EXPECT_EQ(log_->errorLines(), std::vector<std::string>{});
}

// The views' templates: a command made from "ui:view-command" has the template's defaults, and the
// parameter entries of "ui:param" are "ui:param-data" objects.
TEST_F(DataShared, X11TheEditorDescriptionGivesTheViewTemplates) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    makeInstance();
    CObject* uiRoot = nullptr;
    ASSERT_EQ(errorText(CApplication::initRootObject(nullptr, uiRoot, CString())), "");
    ASSERT_EQ(errorText(uiRoot->setAttrPointer(S("BaseConnectorRootPtr"), root_, true)), "");
    ASSERT_EQ(errorText(uiRoot->loadFromResource(S("UserInterface.xml"), false)), "");
    for (const char* name : {"ui:view-command", "ui:run-event-params", "ui:param", "ui:view-state"})
        EXPECT_TRUE(uiRoot->templateExists(S(name))) << name;
    CObject* box = nullptr;
    // The params box is made from its template so an entry can be made inside it.
    ASSERT_EQ(errorText(uiRoot->createChild(box, S("ui:run-event-params"), S("params"), true, nullptr, nullptr)), "");
    CObject* entry = nullptr;
    ASSERT_EQ(errorText(box->createChild(entry, S("ui:param"), S("p"), true, nullptr, nullptr)), "");
    // An entry made from the "ui:param" tag carries the "ui:param-data" tag.
    EXPECT_TRUE(entry->tag.equalsText("ui:param-data")) << entry->tag.toNarrow();
    // Outside a view the command is refused, but it is made with the template's attributes.
    CObject* command = nullptr;
    // The create call returns an error yet still makes the command, so its attributes can be read.
    const std::string refused =
        errorText(uiRoot->createChild(command, S("ui:view-command"), S("cmd"), true, nullptr, nullptr));
    EXPECT_NE(refused.find("Parent object is not a view."), std::string::npos) << refused;
    ASSERT_NE(command, nullptr);
    for (const char* name : {"run-event-target", "state-target", "toggle-attr-target"})
        EXPECT_EQ(attr(command, name), ".") << name;
    EXPECT_EQ(attr(command, "set-attr-target"), "");
    EXPECT_FALSE(command->getAttrBool(S("is-run-event-bridged")));
    sys::pumpMessages();
    CObject::destroyObject(uiRoot);
    sys::pumpMessages();
}

// Group `row`, element `element` of a parameter's current values.
double valueOf(CAudioParam* p, int32_t row, int32_t element) {
    // The parameter's lock is held while its current values are read.
    sys::ScopedLock locked(p->lock());
    return p->currentValues().elementValue(row, element);
}

// 20·log10 of a gain factor: 1 gives 0 dB and 2 gives about 6.02 dB.
double dB(double factor) {
    return 20.0 * std::log10(factor);
}

TEST_F(DataShared, FactoryProgramsReachTheDescribedParameters) {
    makeInstance();
    auto* collector = find<CAudioParamCollector>(plugin_, "plugin.param-collector");
    auto* registry = find<CAudioParamRegistry>(plugin_, "plugin.param-registry");
    ASSERT_TRUE(collector && registry);
    CAudioParam* gains = collector->getParam(S("plugin.modMain.modTessarinGEQ.geq-gains"));
    CAudioParam* grouping = collector->getParam(S("plugin.modMain.io-params.grouping"));
    CAudioParam* outGain = collector->getParam(S("plugin.modMain.modOutGain.gain"));
    ASSERT_TRUE(gains && grouping && outGain);
    // Parameters are bound before any value is read, so the first program's values are in place.
    collector->bindParams();
    EXPECT_NEAR(dB(valueOf(gains, 0, 3)), 0.0, 0.005);
    EXPECT_EQ(valueOf(grouping, 0, 2), 1.0);
    // "Strange Stereo": two groups of gains, the second group's output gain +1.70 dB.
    registry->setProgram(6, nullptr);
    CString program;
    registry->getProgramName(program);
    EXPECT_EQ(U(program), "QRTG:Strange Stereo");
    // Gains are compared in dB within 0.005 dB of the preset's values.
    EXPECT_NEAR(dB(valueOf(gains, 0, 0)), -0.50, 0.005);
    EXPECT_NEAR(dB(valueOf(gains, 0, 6)), 5.30, 0.005);
    EXPECT_NEAR(dB(valueOf(gains, 1, 0)), 9.60, 0.005);
    EXPECT_NEAR(dB(valueOf(outGain, 1, 0)), 1.70, 0.005);
    EXPECT_EQ(valueOf(grouping, 0, 1), 1.0);
    EXPECT_EQ(valueOf(grouping, 0, 2), 0.0);
    EXPECT_EQ(log_->errorLines(), std::vector<std::string>{});
}

TEST_F(DataShared, TheDirectoryHoldsEveryEmbeddedFile) {
    std::set<std::string> names;
    // The iterator is tested for truth to stop, and keys are collected as UTF-8 text.
    for (auto it = embeddedResourceMap.begin(); it; ++it)
        names.insert(U(it->key));
    EXPECT_EQ(names.count("SharedData.xml"), 1u);
    EXPECT_EQ(names.count("UserInterface.xml"), 1u);
    // Keys keep the relative path the image set was embedded under.
    EXPECT_EQ(names.count("../../../Gfx/Imagesets/button.is"), 1u);
    EXPECT_EQ(names.count("FactoryROM.cbf"), 1u);
    EXPECT_EQ(names.count("AppDataGlobal_routing-presets"), 1u);
    // The 45 keys match the 45 entries of the application directory.
    EXPECT_EQ(names.size(), 45u);
}

} // namespace

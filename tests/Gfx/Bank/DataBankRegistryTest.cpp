// The embedded preset data in use: a master registry configured as the shipped one ("file"
// "FactoryROM.cbf") takes the seven factory presets as its programs and applies them to its parameters,
// and the routing registry applies "QRIO:Default Stereo" from the global store's "routing-presets"
// item. Every entry of both banks must name a defined parameter: an entry the registry cannot place is
// skipped with a debug line, and none may be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Audio/FactoryBankTable.h"
#include "Audio/ParamsRegistrySupport.h"
#include "Gfx/Bank/BankResources.h"

using namespace regtest;
using qor::CAudioParam;
using qor::CAudioParamRegistry;
using qor::CAudioPreset;
using qor::CAudioPresetBank;

namespace {

// Builds a parameter tree holding the storable "modMain" parameters that the banks name. It then
// creates the master registry QRTG, which reads "FactoryROM.cbf", and the routing registry QRIO,
// binds them, and compares the applied values with factorybank's table. The fixture's defaults
// differ from every preset value checked, so an entry that was not applied shows up as a mismatch.
// A DebugLines collector also catches any "skipped" line. start must run after SetUp and before
// param, row or texts, because rtg, rio and the bound parameters exist only from then on.
class BankRegistry : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        // The bank resources are registered before start, because the master registry's "file"
        // attribute names one of them.
        qor::registerEmbeddedResources(qor::bankResourceDirectory());
        // The storable parameters of "modMain" that the banks name, with defaults that differ from
        // every preset value the tests look at, so that a skipped entry shows.
        defineText("modMain.instance-name", "Nameless", true);
        defineText("modMain.io-params.in-channel-names", "A,B,C,D,E,F,G,H,I,J,K,M,N,O,P,Q", true);
        defineText("modMain.io-params.group-names", "Main,Side");
        defineText("modMain.preset-name", "Default");
        range("modMain.io-params.in-routing", "0", "16", "3,4,0,0,0,0,0,0");
        range("modMain.io-params.out-routing", "0", "16", "3,4,0,0,0,0,0,0");
        range("modMain.io-params.grouping", "0", "7", "7,7,7,7,7,7,7,7");
        range("modMain.io-params.ms-pairs", "0", "4", "4,4,4,4,4,4,4,4");
        range("modMain.oversampling", "0", "4", "3");
        range("modMain.modTessarinGEQ.band-count", "1", "32", "3");
        range("modMain.modTessarinGEQ.geq-freqs", "10", "30000", "100,200,300,400,500,600,700");
        range("modMain.modTessarinGEQ.geq-gains", "0.01", "100", "2,2,2,2,2,2,2");
        range("modMain.modOutGain.gain", "0.01", "100", "2");
        range("modMain.modOutGain.mute", "0", "1", "1");
    }

    // Defines a real-valued, storable parameter with one element per row; min, max and def are
    // passed as attribute strings, and def lists the default elements, as in "3,4,0,0,0,0,0,0".
    void range(const std::string& path, const char* min, const char* max, const char* def) {
        define(path, {{"name", "audio." + path},
                      {"element-size", "1"},
                      {"min-values", min},
                      {"max-values", max},
                      {"def-values", def},
                      {"converter", "real"},
                      {"is-storable", "true"}});
    }

    // The two registries of the shipped description that the banks are for; bound.
    void start() {
        // The master registry at "plugin.modMain" takes its factory presets from the embedded
        // "FactoryROM.cbf" and reads preset and group names through the two named parameters.
        rtg = registry("param-registry", "QRTG", "plugin.modMain",
                       {{"is-master", "true"},
                        {"file", "FactoryROM.cbf"},
                        {"preset-name-param", "plugin.modMain.preset-name"},
                        {"group-names-param", "plugin.modMain.io-params.group-names"},
                        {"preset-naming", "Master preset"}});
        // The routing registry has no "file" attribute; its test reads the routing preset from the
        // global store and applies it directly.
        rio = registry("param-registry-io", "QRIO", "plugin.modMain.io-params",
                       {{"group-names-param", "plugin.modMain.io-params.group-names"},
                        {"preset-naming", "Routing preset"}});
        // Every key the banks name is marked as defined under "plugin.modMain." before the
        // collector binds its parameters.
        for (const char* key : {"instance-name", "io-params.in-channel-names", "io-params.in-routing",
                                "io-params.out-routing", "io-params.grouping", "io-params.ms-pairs",
                                "oversampling", "modTessarinGEQ.band-count", "modTessarinGEQ.geq-freqs",
                                "modTessarinGEQ.geq-gains", "modOutGain.gain", "modOutGain.mute",
                                "preset-name", "io-params.group-names"})
            defined(std::string("plugin.modMain.") + key);
        collector->bindParams();
    }

    // Looks a key up under "plugin.modMain."; it is usable only after start has bound the
    // parameters.
    CAudioParam* param(const char* key) {
        return collector->getParam(S((std::string("plugin.modMain.") + key).c_str()));
    }
    // Copies one group's current row while holding the parameter's lock, so the row is read whole;
    // for example, row("modOutGain.gain", 1) gives group 1's single gain.
    Values row(const char* key, int32_t group = 0) {
        CAudioParam* p = param(key);
        qor::sys::ScopedLock locked(p->lock());
        Values out;
        for (int32_t e = 0; e < p->currentValues().rowLength(group); ++e)
            out.push_back(p->currentValues().elementValue(group, e));
        return out;
    }
    // Reads group 0's first 16 string elements, one for each name in the in-channel-names default.
    factorybank::Texts texts(const char* key) {
        factorybank::Texts out;
        for (int32_t e = 0; e < 16; ++e)
            out.push_back(param(key)->getStringValue(0, e).toUtf8());
        return out;
    }

    // Debug lines that report a preset entry the registry could not place.
    static std::vector<std::string> skipped(const DebugLines& lines) {
        // Matches "skipped" anywhere in a line; an empty result means every entry of the applied
        // presets found its parameter.
        std::vector<std::string> out;
        for (const std::string& line : lines.lines)
            if (line.find("skipped") != std::string::npos) out.push_back(line);
        return out;
    }

    // Set by start and null until then.
    CAudioParamRegistry* rtg = nullptr;
    CAudioParamRegistry* rio = nullptr;
};

TEST_F(BankRegistry, FactoryPresetsAreTheProgramsAndApplyEveryEntry) {
    DebugLines lines;
    start();
    // One program per factory preset, in table order, as the name loop below confirms.
    ASSERT_EQ(rtg->getProgramCount(), 7);
    qor::CStringArray names;
    int32_t current = -1;
    rtg->getPresetNames(true, names, current);
    ASSERT_EQ(names.count(), 7);
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(names[i]->toUtf8(), factorybank::table()[size_t(i)].name);
    EXPECT_EQ(rtg->factoryBank()->name.toUtf8(), "Factory ROM");

    // Programs run in the order 0, 4, 6, 1, so each setProgram overwrites values left by a
    // different preset, including a step back to program 1.
    for (int32_t program : {0, 4, 6, 1}) {
        const factorybank::FactoryPreset& f = factorybank::table()[size_t(program)];
        SCOPED_TRACE(f.name);
        rtg->setProgram(program, nullptr);
        // Each group's gains must hold seven bands, converted with factorybank::decibels and
        // compared within 0.005 dB.
        for (size_t g = 0; g < f.gainsDb.size(); ++g) {
            const Values gains = row("modTessarinGEQ.geq-gains", int32_t(g));
            ASSERT_EQ(gains.size(), 7u) << "group " << g;
            for (size_t b = 0; b < 7; ++b)
                EXPECT_NEAR(factorybank::decibels(gains[b]), f.gainsDb[g][b], 0.005) << "group " << g;
        }
        for (size_t g = 0; g < f.outGainDb.size(); ++g) {
            const Values out = row("modOutGain.gain", int32_t(g));
            ASSERT_EQ(out.size(), 1u);
            EXPECT_NEAR(factorybank::decibels(out[0]), f.outGainDb[g], 0.005);
        }
        EXPECT_EQ(row("io-params.grouping"), f.grouping);
        EXPECT_EQ(row("io-params.ms-pairs"), f.msPairs);
        // Every factory preset sets these rows the same way, and each differs from the fixture
        // default (for example oversampling 1 against 3), so a skipped entry fails here.
        EXPECT_EQ(row("io-params.in-routing"), (Values{1, 2, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(row("io-params.out-routing"), (Values{1, 2, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(row("oversampling"), (Values{1}));
        EXPECT_EQ(row("modTessarinGEQ.band-count"), (Values{7}));
        EXPECT_EQ(row("modTessarinGEQ.geq-freqs"), (Values{64, 150, 350, 1000, 2000, 6000, 12000}));
        // Only program 0 takes channelNames(true); every other program expects
        // channelNames(false).
        EXPECT_EQ(texts("io-params.in-channel-names"), factorybank::channelNames(program == 0));
        // The preset's "Unnamed instance" must replace the fixture's "Nameless".
        EXPECT_EQ(param("instance-name")->getStringValue(0, 0).toUtf8(), "Unnamed instance");
    }
    EXPECT_EQ(skipped(lines), std::vector<std::string>());
}

TEST_F(BankRegistry, RoutingRegistryAppliesTheDefaultStereoPresetFromTheGlobalStore) {
    DebugLines lines;
    start();
    // Another routing first, then the stored default over it.
    setRow(param("io-params.in-routing"), 0, {3, 1, 2, 0, 0, 0, 0, 0});
    setRow(param("io-params.ms-pairs"), 0, {1, 1, 0, 0, 0, 0, 0, 0});

    qor::CByteBuffer item;
    // The "routing-presets" item is read as a preset list: an int count, here 1, followed by one
    // bank holding one preset.
    qor::CGlobalData::instance().load(S("routing-presets"), item, qor::CApplicationData::kTypePresetList, false);
    qor::CMemoryReader reader(item.data(), item.size());
    int32_t count = 0;
    ASSERT_EQ(errorText(reader.readInt(count)), "");
    ASSERT_EQ(count, 1);
    CAudioPresetBank bank;
    ASSERT_EQ(errorText(bank.load(reader)), "");
    ASSERT_EQ(bank.count(), 1);
    const CAudioPreset& preset = *bank.preset(0);
    qor::CString id, name;
    // The stored name carries the registry id together with the preset name; once split, the id
    // must be QRIO's own.
    CAudioParamRegistry::splitPresetName(preset.name, id, name);
    EXPECT_EQ(id.toUtf8(), rio->id().toUtf8());
    EXPECT_EQ(name.toUtf8(), "Default Stereo");

    // Applying the preset must replace the routing set above, so in-routing 3,1,2 becomes 1,2 and
    // the ms-pairs return to zeros.
    ASSERT_EQ(errorText(rio->applyPreset(preset, false, true, qor::CAudioParamSetContext(), -1, -1, false)), "");
    EXPECT_EQ(row("io-params.in-routing"), (Values{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row("io-params.out-routing"), (Values{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row("io-params.grouping"), (Values{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(row("io-params.ms-pairs"), (Values{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(texts("io-params.in-channel-names"), factorybank::channelNames(true));
    EXPECT_EQ(skipped(lines), std::vector<std::string>());
}

} // namespace

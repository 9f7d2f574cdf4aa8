// Parameter registries: configuration, start-up from the factory bank, programs with their names and
// undo histories, preset and bank activation and acquisition with the refusal of foreign records,
// outside keys that name no parameter, the A/B shadow preset, Master reset after a new default preset,
// and the enumerated selection.
#include <gtest/gtest.h>

#include <thread>

#include "Audio/CAudioProcessStack.h"
#include "Core/CApplicationData.h"
#include "Core/CResourceReader.h"
#include "ParamsRegistrySupport.h"

using namespace regtest;
using qor::CAudioParam;
using qor::CAudioParamRegistry;
using qor::CAudioParamUndoEntry;
using qor::CAudioPreset;
using qor::CAudioPresetBank;

namespace {

// A preset entry of a numeric parameter with one row per value list.
qor::CByteBuffer numericEntry(const char* defName, const std::vector<Values>& rows) {
    B b;
    // The entry is the definition's full name followed by its numeric storage record, one row per
    // value list, copied into a byte buffer because preset entries hold their records as byte
    // buffers.
    b.str(defName).numericRecord(1, rows);
    qor::CByteBuffer out;
    out.assign(b.bytes.data(), int32_t(b.bytes.size()));
    return out;
}

// Keys stay relative to the registry hierarchy, while the record names the definition under
// "audio.modMain.". For example, put(p, "band", {{20}, {30}}) stores key "band" with definition
// "audio.modMain.band" and two rows. Assigning through the key replaces any entry the key held
// before.
void put(CAudioPreset& p, const char* key, const std::vector<Values>& rows) {
    const std::string def = std::string("audio.modMain.") + key;
    p.entries[S(key)] = numericEntry(def.c_str(), rows);
}

// Serialises a preset the way the registry reads it. A save error fails the expectation, but
// whatever the buffer holds is still returned.
Bytes presetBytes(const CAudioPreset& p) {
    qor::CMemoryWriteBuffer w(2048);
    EXPECT_EQ(p.save(w), nullptr);
    return bytesOf(w);
}

// The bank counterpart of presetBytes, used to build bank records for activateBank and to compare
// against acquired banks.
Bytes bankBytes(const CAudioPresetBank& b) {
    qor::CMemoryWriteBuffer w(2048);
    EXPECT_EQ(b.save(w), nullptr);
    return bytesOf(w);
}

// Counts the registry's change notices and checks that the registry lock is free at each.
struct NoticeCounter : qor::CBridge {
    // Attaching in the constructor and detaching in the destructor ties the counter to one test's
    // scope, so it is detached before TearDown destroys the registry's tree.
    explicit NoticeCounter(CAudioParamRegistry* r) : registry(r) { attach(r, 0); }
    ~NoticeCounter() override { detach(); }
    // Each notice is counted, and the lock is probed from a second thread. A lock held by the
    // notifying thread might be re-entered by that same thread, so only another thread can tell
    // whether it is held. underLock counts the notices sent while some thread held the registry
    // lock.
    void onBridgeEvent(const qor::CBridgeEvent* event) override {
        ++notices;
        // A null event leaves no sender, so lastSender becomes nullptr instead of keeping the
        // previous value.
        lastSender = event ? event->source : nullptr;
        bool free = false;
        std::thread probe([&] {
            if (registry->registryLock().tryEnter()) {
                free = true;
                registry->registryLock().leave();
            }
        });
        probe.join();
        if (!free) ++underLock;
    }
    CAudioParamRegistry* registry;
    int notices = 0;
    int underLock = 0;
    void* lastSender = nullptr;
};

// Puts definitions under "audio.modMain" and publishes a three-preset factory bank as an embedded
// resource. start() then creates the registries that read that bank.
class Registry : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        defineNumbers("modMain.gain", "1");
        defineNumbers("modMain.band", "2");
        // "persist" is made non-storable and persistent, with default 5. The start-up and preset
        // tests check that such values follow the withPersistent rules instead of ordinary
        // storage.
        defineNumbers("modMain.persist", "5", false, true);
        defineNumbers("modMain.io-params.ms-pairs", "0");
        defineText("modMain.preset-name", "Default");
        // The group names default to "Main,Side", so group 1 is called "Side"; the routing preset
        // history text uses that name.
        defineText("modMain.io-params.group-names", "Main,Side");

        // Three factory presets.
        factory.name = S("Session Bank");
        factory.resize(3);
        const char* names[] = {"QRTG:Zero", "QRTG:One", "QRTG:Two"};
        for (int i = 0; i < 3; ++i) {
            CAudioPreset& p = *factory.preset(i);
            p.name = S(names[i]);
            put(p, "gain", {{10.0 + i}});
            put(p, "band", {{20.0 + i}, {30.0 + i}});
            put(p, "persist", {{7}});
        }
        // The bank record is wrapped in a compressed block under kBlockId, the same form
        // registerBankResource builds. The registry's "file" attribute names this form.
        qor::CMemoryWriteBuffer record(2048);
        ASSERT_EQ(factory.save(record), nullptr);
        qor::CByteBuffer payload;
        record.getData(payload, false);
        qor::CMemoryWriteBuffer block(2048);
        ASSERT_EQ(block.writeCompressedData(payload, CAudioPresetBank::kBlockId), nullptr);
        // resource owns the bytes and the resource map keeps only a pointer and a size, so the
        // member must live as long as the map entry.
        resource = bytesOf(block);
        qor::embeddedResourceMap[S("RegistryTestROM.cbf")] = {resource.data(), int32_t(resource.size())};
    }
    void TearDown() override {
        // The map entry is erased before the base teardown, so the map never points at this
        // fixture's freed bytes in a later test.
        qor::embeddedResourceMap.erase(S("RegistryTestROM.cbf"));
        Tree::TearDown();
    }

    // The shipped three registries, with the factory bank above; bound.
    void start(bool bind = true) {
        // Besides the shared defaults of registry(), the master gets the factory file and the two
        // name parameters. Its hierarchy "plugin.modMain" is matched to definitions under "audio"
        // through the default remap "plugin=audio".
        rtg = registry("param-registry", "QRTG", "plugin.modMain",
                       {{"is-master", "true"},
                        {"file", "RegistryTestROM.cbf"},
                        {"preset-name-param", "plugin.modMain.preset-name"},
                        {"group-names-param", "plugin.modMain.io-params.group-names"},
                        {"preset-naming", "Master preset"}});
        // The io registry covers only "plugin.modMain.io-params" and has no file. It is not
        // master, so acquireBank refuses it.
        rio = registry("param-registry-io", "QRIO", "plugin.modMain.io-params",
                       {{"group-names-param", "plugin.modMain.io-params.group-names"},
                        {"preset-naming", "Routing preset"}});
        gain = collector->getParam(S("plugin.modMain.gain"));
        band = collector->getParam(S("plugin.modMain.band"));
        persist = collector->getParam(S("plugin.modMain.persist"));
        msPairs = collector->getParam(S("plugin.modMain.io-params.ms-pairs"));
        // The two text parameters take their infos from their definitions through defined(), so
        // string reads and writes work on them before any binding.
        presetName = defined("plugin.modMain.preset-name");
        groupNames = defined("plugin.modMain.io-params.group-names");
        // Tests that pass false can change the tree before binding and call bindParams themselves.
        if (bind) collector->bindParams();
    }

    // pos starts at -1 and is passed on unchanged if getHistory does not set it. The names come
    // back in history order, beginning with "Undo history start".
    std::vector<std::string> history(int32_t* position = nullptr) {
        qor::CStringArray names;
        int32_t pos = -1;
        undo->getHistory(names, pos);
        if (position) *position = pos;
        std::vector<std::string> out;
        for (const qor::CString* n : names)
            out.push_back(n->toUtf8());
        return out;
    }

    // One undoable step that sets group 0 of the parameter.
    void step(CAudioParam* p, const char* name, double value) {
        // The entry records the value change while setRow runs and is added to the history only
        // afterwards. Each call therefore adds exactly one named step holding that change.
        auto* entry = new CAudioParamUndoEntry(S(name));
        setRow(p, 0, {value}, entry);
        undo->addEntry(entry);
    }

    // Reads group 0, element 0 of the preset-name text parameter, which the registry keeps equal
    // to the current program's name without its id.
    std::string presetNameText() { return presetName->getStringValue(0, 0).toUtf8(); }

    CAudioPresetBank factory;
    Bytes resource;
    CAudioParamRegistry* rtg = nullptr;
    CAudioParamRegistry* rio = nullptr;
    CAudioParam* gain = nullptr;
    CAudioParam* band = nullptr;
    CAudioParam* persist = nullptr;
    CAudioParam* msPairs = nullptr;
    CAudioParam* presetName = nullptr;
    CAudioParam* groupNames = nullptr;
};

} // namespace

TEST_F(Registry, InitWithoutFactoryBankAndRemapErrors) {
    // The resource file does not exist, so the registry starts with one program named after its id
    // plus "Default", and its factory list is empty with current -1. remapList holds the single
    // pair from the default "plugin=audio".
    auto* r = registry("r1", "QRTG", "plugin.modMain", {{"is-master", "true"}, {"file", "NoSuchROM.cbf"}});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getProgramCount(), 1);
    qor::CStringArray names;
    int32_t current = -5;
    r->getPresetNames(false, names, current);
    ASSERT_EQ(names.count(), 1);
    EXPECT_EQ(names[0]->toUtf8(), "QRTG:Default");
    EXPECT_EQ(current, 0);
    r->getPresetNames(true, names, current);
    EXPECT_EQ(names.count(), 0);
    EXPECT_EQ(current, -1);
    EXPECT_EQ(r->remapList().count(), 1);

    std::string error;
    // Each remap string is rejected, and only the first line of the error is compared because
    // further lines follow it.
    for (const char* bad : {"a=b c==d=e", "=x", "plain", "a=b=c"}) {
        registry("r2", "X", "h", {{"def-name-remap", bad}}, &error);
        EXPECT_EQ(error.substr(0, error.find('\n')),
                  std::string("Invalid remapping string '") + bad + "' defined.");
    }
    // With two spaces, "c==d" is read as the pair c to d, while "a=b c==d=e" is refused. The test
    // pins down both the accepted and the refused spelling.
    auto* pairs = registry("r3", "X", "h", {{"def-name-remap", "a=b  c==d"}});
    ASSERT_EQ(pairs->remapList().count(), 2);
    EXPECT_EQ(pairs->remapList()[1]->from.toUtf8(), "c");
    EXPECT_EQ(pairs->remapList()[1]->to.toUtf8(), "d");
    // Naming the audio-env object as param-collector fails the type check of the linked object.
    registry("r4", "X", "h", {{"param-collector", "audio-env"}}, &error);
    EXPECT_NE(error.find("of incompatible type"), std::string::npos);
    // An empty hierarchy still gives the prefix ".".
    auto* empty = registry("r5", "X", "", {});
    EXPECT_EQ(empty->hierarchyPrefix().toUtf8(), ".");
}

TEST_F(Registry, StoredDefaultPresetReplacesTheFirstSessionPreset) {
    CAudioPreset stored;
    stored.name = S("QRIO:Mine");
    put(stored, "gain", {{66}});
    const Bytes bytes = presetBytes(stored);
    qor::CByteBuffer item;
    item.assign(bytes.data(), int32_t(bytes.size()));
    // The default preset is saved before start(), so the registry finds it when it is created. Its
    // "QRIO" id does not stop it from replacing session preset 0 under its own name.
    qor::CLocalData::instance().save(S("default-preset"), item, nullptr, qor::CApplicationData::kTypePreset);
    start();
    qor::CString name;
    rtg->getPresetName(0, name);
    EXPECT_EQ(name.toUtf8(), "QRIO:Mine") << "taken with its name, whatever its id";
    EXPECT_EQ(valueOf(gain), 66.0);
    // band is not in the stored preset, so it falls back to its definition's default of 2, not
    // factory preset 0's value of 20.
    EXPECT_EQ(valueOf(band), 2.0) << "not in the stored preset: the definition's default";
    rtg->getPresetName(1, name);
    EXPECT_EQ(name.toUtf8(), "QRTG:One");
}

TEST_F(Registry, SplitPresetNameAndKeySyntax) {
    struct Row {
        const char* full;
        const char* id;
        const char* name;
    };
    // The split is at the first colon. "a:b:c" gives id "a" and name "b:c", a text without a colon
    // has an empty id, and "QRIO:" has an empty name.
    for (const Row& r : std::vector<Row>{{"QRTG:Default", "QRTG", "Default"},
                                         {"Default", "", "Default"},
                                         {":x", "", "x"},
                                         {"QRIO:", "QRIO", ""},
                                         {"a:b:c", "a", "b:c"},
                                         {"", "", ""}}) {
        qor::CString id, name;
        CAudioParamRegistry::splitPresetName(S(r.full), id, name);
        EXPECT_EQ(id.toUtf8(), r.id) << r.full;
        EXPECT_EQ(name.toUtf8(), r.name) << r.full;
    }
    // Valid keys are dotted segments of letters, digits, '-' and '_'. Empty segments, leading or
    // trailing dots, colons, slashes, spaces and '^' are refused, as the two lists show.
    for (const char* good : {"gain", "io-params.ms-pairs", "a_b.C-9"})
        EXPECT_TRUE(CAudioParamRegistry::isValidPresetKey(S(good))) << good;
    for (const char* bad : {"", ".x", "x.", "a..b", "^x", "/x", "a::b", "a/b", "a b", "shared::x", "a:b"})
        EXPECT_FALSE(CAudioParamRegistry::isValidPresetKey(S(bad))) << bad;
}

TEST_F(Registry, StartUpAppliesTheFirstSessionPresetAsValuesAndDefaults) {
    start();
    EXPECT_EQ(rtg->getProgramCount(), 3);
    // Binding at start() left factory preset 0 in place: gain 10, and band row 1 is 30 (its second
    // row, 30+0).
    EXPECT_EQ(valueOf(gain), 10.0);
    EXPECT_EQ(valueOf(band, 1), 30.0);
    EXPECT_EQ(valueOf(persist), 7.0) << "persistent values are restored at start-up";
    EXPECT_EQ(valueOf(msPairs), 0.0) << "not in the preset: its default";
    // The preset became the default values.
    setRow(gain, 0, {55});
    // Resetting every group and element returns gain to 10, not the definition's 1. This shows the
    // applied preset also became the default values.
    gain->resetValues(-1, -1, nullptr, qor::CAudioParamSetContext(), false);
    EXPECT_EQ(valueOf(gain), 10.0);
}

TEST_F(Registry, ProgramSwitchRestoresValuesAndUndoHistories) {
    start();
    NoticeCounter notices(rtg);
    step(gain, "Gain change", 44);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "Gain change"}));

    // Each program keeps its own values and undo history. Switching to 1 loads factory preset 1
    // with a fresh history, and sends one notice carrying the sender passed in.
    rtg->setProgram(1, this);
    EXPECT_EQ(rtg->getProgram(), 1);
    EXPECT_EQ(valueOf(gain), 11.0);
    EXPECT_EQ(presetNameText(), "One");
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start"}));
    EXPECT_EQ(notices.notices, 1);
    EXPECT_EQ(notices.lastSender, this);
    EXPECT_EQ(notices.underLock, 0) << "notices come after the registry lock is left";
    step(band, "Band change", 3);

    rtg->setProgram(0, this);
    // Program 0 comes back with the 44 set before the switch and with its "Gain change" step.
    EXPECT_EQ(valueOf(gain), 44.0) << "the program keeps the values it was left with";
    EXPECT_EQ(presetNameText(), "Zero");
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "Gain change"}));
    rtg->setProgram(1, this);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "Band change"}));
    EXPECT_EQ(valueOf(band), 3.0);

    // Out of range or current: nothing, no notice.
    const int before = notices.notices;
    // Index 1 is already current, and -1 and 3 lie outside the three programs, so none of the
    // three calls switches or notifies.
    rtg->setProgram(1, this);
    rtg->setProgram(-1, this);
    rtg->setProgram(3, this);
    EXPECT_EQ(notices.notices, before);
    EXPECT_EQ(rtg->getProgram(), 1);
}

// A host that records, at each automation call, whether the registry lock and the parameter locks are
// free.
struct RegistryCheckingHost : CheckingHost {
    // Runs the base recording first and then probes the registry lock from another thread, for the
    // same reason as NoticeCounter.
    void automateParam(uint32_t index, double value) override {
        CheckingHost::automateParam(index, value);
        bool free = false;
        std::thread probe([&] {
            if (registry->registryLock().tryEnter()) {
                free = true;
                registry->registryLock().leave();
            }
        });
        probe.join();
        if (!free) ++underRegistryLock;
    }
    CAudioParamRegistry* registry = nullptr;
    int underRegistryLock = 0;
};

TEST_F(Registry, HostCallsWaitUntilEveryRegistryLockIsLeft) {
    start();
    RegistryCheckingHost host;
    host.registry = rtg;
    host.watched = {gain, band};
    // Links gain to host parameter index 3 for this scope, so gain's changes reach the host's
    // automation calls during the operations below.
    ExternalParam external(*collector, *gain, host, 3);
    // Program switch, factory activation, shadow exchange, default reset, undo and bank activation
    // each change gain or band. Together they must produce at least five automation calls, none
    // made while a registry or watched parameter lock is held.
    rtg->setProgram(1, nullptr);
    rtg->activateFactoryPreset(2);
    rtg->exchangeShadowPreset();
    rtg->activateDefaultPreset();
    undo->setHistoryPosition(0, true);
    qor::CMemoryWriteBuffer out(2048);
    ASSERT_EQ(rtg->acquireBank(false, out), nullptr);
    const Bytes bytes = bytesOf(out);
    qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(errorText(rtg->activateBank(reader, true)), "");
    EXPECT_GE(host.calls.size(), 5u);
    EXPECT_EQ(host.callsUnderLock, 0);
    EXPECT_EQ(host.underRegistryLock, 0);
}

TEST_F(Registry, ProgramNamesRenamingAndFactoryActivation) {
    start();
    NoticeCounter notices(rtg);
    // Renaming program 2 changes only its stored name: the preset-name parameter and the undo
    // history stay as they were, and one notice is sent.
    rtg->renamePreset(2, S("Other"), this);
    qor::CString name;
    rtg->getPresetName(2, name);
    EXPECT_EQ(name.toUtf8(), "QRTG:Other");
    EXPECT_EQ(presetNameText(), "Default") << "renaming another program leaves the parameter alone";
    EXPECT_EQ(history().size(), 1u);
    EXPECT_EQ(notices.notices, 1);

    // Renaming the current program also sets the preset-name parameter and records a "Program name
    // change" step.
    rtg->renamePreset(0, S("Mine"), this);
    rtg->getProgramName(name);
    EXPECT_EQ(name.toUtf8(), "QRTG:Mine");
    EXPECT_EQ(presetNameText(), "Mine");
    EXPECT_EQ(history().back(), "Program name change");

    // The preset-name parameter set from outside renames the current program.
    presetName->setStringValue(0, 0, S("Typed"), nullptr, nullptr, nullptr);
    rtg->getProgramName(name);
    EXPECT_EQ(name.toUtf8(), "QRTG:Typed");

    // Factory preset 2 is copied into the current program with its values and name, as an undoable
    // "ROM preset activate" step. Switching away and back still gives 12, so the copy went into
    // program 0's storage.
    rtg->activateFactoryPreset(2);
    EXPECT_EQ(valueOf(gain), 12.0);
    rtg->getProgramName(name);
    EXPECT_EQ(name.toUtf8(), "QRTG:Two");
    EXPECT_EQ(history().back(), "ROM preset activate");
    rtg->setProgram(1, nullptr);
    rtg->setProgram(0, nullptr);
    EXPECT_EQ(valueOf(gain), 12.0);
    EXPECT_EQ(notices.underLock, 0);
}

TEST_F(Registry, BankAcquireActivateRoundTripGivesIdenticalBytes) {
    start();
    // Both values are set without undo entries, so the acquired bank holds 42 and 9 in program 0.
    setRow(gain, 0, {42});
    setRow(persist, 0, {9});
    qor::CMemoryWriteBuffer first(2048);
    ASSERT_EQ(rtg->acquireBank(false, first), nullptr);
    const Bytes saved = bytesOf(first);

    setRow(gain, 0, {1});
    // Switching to program 2 and back saves program 0's value of 1 into the session. The bank
    // activation below then has to restore 42 from the saved record.
    rtg->setProgram(2, nullptr);
    rtg->setProgram(0, nullptr);
    qor::CMemoryReader reader(saved.data(), int32_t(saved.size()));
    ASSERT_EQ(errorText(rtg->activateBank(reader, true)), "");
    EXPECT_EQ(valueOf(gain), 42.0);
    EXPECT_EQ(valueOf(persist), 9.0);
    qor::CMemoryWriteBuffer second(2048);
    ASSERT_EQ(rtg->acquireBank(false, second), nullptr);
    // Acquiring again after activation gives the same bytes, so activation adds nothing to the
    // bank and loses nothing from it.
    EXPECT_EQ(bytesOf(second), saved);

    // Persistent values travel into every program of a written bank.
    CAudioPresetBank bank;
    qor::CMemoryReader again(saved.data(), int32_t(saved.size()));
    ASSERT_EQ(bank.load(again), nullptr);
    ASSERT_EQ(bank.count(), 3);
    // persist was set to 9 only in program 0, yet preset 2 carries the same record.
    EXPECT_EQ(bank.preset(2)->entries.find(S("persist"))->value,
              bank.preset(0)->entries.find(S("persist"))->value);

    // The factory bank is written as it was loaded, apart from its name.
    qor::CMemoryWriteBuffer rom(2048);
    // Passing true acquires the factory bank. It matches the loaded factory bank byte for byte
    // once the name is changed to "Factory ROM".
    ASSERT_EQ(rtg->acquireBank(true, rom), nullptr);
    factory.name = S("Factory ROM");
    EXPECT_EQ(bytesOf(rom), bankBytes(factory));
    qor::CMemoryWriteBuffer none(2048);
    const std::string refused = errorText(rio->acquireBank(false, none));
    EXPECT_EQ(refused.substr(0, refused.find('\n')), "Acquiring bank in a non-master registry is an error.");
}

TEST_F(Registry, PresetAcquireAndActivate) {
    start();
    setRow(gain, 0, {33});
    qor::CMemoryWriteBuffer out(2048);
    // With false, -1, -1 the current program is captured for all groups under the program's full
    // name.
    ASSERT_EQ(rtg->acquirePreset(false, -1, -1, out), nullptr);
    const Bytes saved = bytesOf(out);
    CAudioPreset p;
    qor::CMemoryReader r1(saved.data(), int32_t(saved.size()));
    ASSERT_EQ(p.load(r1), nullptr);
    EXPECT_EQ(p.name.toUtf8(), "QRTG:Zero");
    EXPECT_TRUE(p.entries.contains(S("persist"))) << "capture takes persistent parameters too";

    setRow(gain, 0, {1});
    qor::CMemoryReader r2(saved.data(), int32_t(saved.size()));
    ASSERT_EQ(errorText(rtg->activatePreset(r2, false, -1)), "");
    EXPECT_EQ(valueOf(gain), 33.0);
    EXPECT_EQ(history().back(), "Master preset activate");

    qor::CMemoryWriteBuffer bad(2048);
    // With true, index -1 is refused; with false, index 3 is refused because the bank has three
    // presets. Each substr length equals the length of the expected message.
    EXPECT_EQ(errorText(rtg->acquirePreset(true, -1, -1, bad)).substr(0, 34),
              "Invalid preset index -1 specified.");
    EXPECT_EQ(errorText(rtg->acquirePreset(false, 3, -1, bad)).substr(0, 33),
              "Invalid preset index 3 specified.");
    qor::CMemoryWriteBuffer rom(2048);
    ASSERT_EQ(rtg->acquirePreset(true, 1, -1, rom), nullptr);
    EXPECT_EQ(bytesOf(rom), presetBytes(*factory.preset(1)));

    // A routing preset for one group, named after the group.
    setRow(msPairs, 1, {1});
    qor::CMemoryWriteBuffer routing(2048);
    // Capturing one group gives a preset with an empty name. It is named "QRIO:Wide" before
    // activation, because activation needs the registry's id, and activating it into group 1
    // labels the undo step with that group's name, "Side".
    ASSERT_EQ(rio->acquirePreset(false, 0, 1, routing), nullptr);
    const Bytes routingBytes = bytesOf(routing);
    CAudioPreset rp;
    qor::CMemoryReader r3(routingBytes.data(), int32_t(routingBytes.size()));
    ASSERT_EQ(rp.load(r3), nullptr);
    EXPECT_EQ(rp.name.toUtf8(), "");
    rp.name = S("QRIO:Wide");
    const Bytes named = presetBytes(rp);
    qor::CMemoryReader r4(named.data(), int32_t(named.size()));
    ASSERT_EQ(errorText(rio->activatePreset(r4, false, 1)), "");
    EXPECT_EQ(history().back(), "Routing preset activate (Side)");
}

TEST_F(Registry, ForeignPresetsAndBanksAreRefused) {
    start();
    step(gain, "Gain change", 44);
    CAudioPreset foreign;
    foreign.name = S("QRIO:Default");
    put(foreign, "gain", {{99}});
    Bytes bytes = presetBytes(foreign);
    qor::CMemoryReader r1(bytes.data(), int32_t(bytes.size()));
    // "QRIO" differs from the registry's "QRTG", and "NoColon" has no id at all. Both are refused
    // before anything changes, as the following checks of gain, history and name show.
    EXPECT_EQ(errorText(rtg->activatePreset(r1, true, -1)).substr(0, 19), "Incompatible preset");
    foreign.name = S("NoColon");
    bytes = presetBytes(foreign);
    qor::CMemoryReader r2(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(errorText(rtg->activatePreset(r2, true, -1)).substr(0, 19), "Incompatible preset");
    EXPECT_EQ(valueOf(gain), 44.0);
    EXPECT_EQ(history().size(), 2u);
    qor::CString name;
    rtg->getProgramName(name);
    EXPECT_EQ(name.toUtf8(), "QRTG:Zero");

    CAudioPresetBank bank;
    bank.assign(factory);
    bank.preset(2)->name = S("QRUS:Other");
    bytes = bankBytes(bank);
    qor::CMemoryReader r3(bytes.data(), int32_t(bytes.size()));
    // One foreign preset inside the session bank's size makes the whole bank incompatible, and
    // gain keeps 44.
    EXPECT_EQ(errorText(rtg->activateBank(r3, true)).substr(0, 17), "Incompatible bank");
    EXPECT_EQ(valueOf(gain), 44.0);

    // A foreign preset beyond the session bank's size is not looked at; shorter banks replace only
    // their own positions.
    bank.assign(factory);
    // The fourth preset lies beyond the session's three programs and is not checked. The bank is
    // applied, program 0 takes factory preset 0's gain of 10 and the name "QRTG:New", and the
    // history is reset.
    bank.resize(4);
    bank.preset(3)->name = S("QRUS:Beyond");
    bank.preset(0)->name = S("QRTG:New");
    bytes = bankBytes(bank);
    qor::CMemoryReader r4(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(errorText(rtg->activateBank(r4, true)), "");
    rtg->getProgramName(name);
    EXPECT_EQ(name.toUtf8(), "QRTG:New");
    EXPECT_EQ(valueOf(gain), 10.0);
    EXPECT_EQ(history().size(), 1u) << "a bank activation empties the undo history";
}

TEST_F(Registry, ShorterBankBehindTheCurrentProgramOnlyRenamesAndNotifies) {
    start();
    // Program 2 stays current while the one-preset bank replaces only position 0.
    rtg->setProgram(2, nullptr);
    setRow(gain, 0, {44});
    NoticeCounter notices(rtg);
    CAudioPresetBank one;
    one.resize(1);
    one.preset(0)->name = S("QRTG:Only");
    put(*one.preset(0), "gain", {{5}});
    const Bytes bytes = bankBytes(one);
    qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    // Nothing current is replaced, so values stay put. A single notice still reports the rename,
    // with the registry as sender, because activateBank takes no sender.
    ASSERT_EQ(errorText(rtg->activateBank(reader, true)), "");
    EXPECT_EQ(valueOf(gain), 44.0) << "the current program is not among the loaded presets";
    EXPECT_EQ(notices.notices, 1);
    EXPECT_EQ(notices.lastSender, rtg);
    qor::CString name;
    rtg->getPresetName(0, name);
    EXPECT_EQ(name.toUtf8(), "QRTG:Only");
    rtg->getPresetName(1, name);
    EXPECT_EQ(name.toUtf8(), "QRTG:One");
    // Switching to program 0 loads the preset the bank stored there, so gain becomes 5.
    rtg->setProgram(0, nullptr);
    EXPECT_EQ(valueOf(gain), 5.0);
}

TEST_F(Registry, PersistentEntriesNeedWithPersistent) {
    start();
    setRow(persist, 0, {9});
    qor::CMemoryWriteBuffer out(2048);
    ASSERT_EQ(rtg->acquirePreset(false, -1, -1, out), nullptr);
    const Bytes saved = bytesOf(out);
    setRow(persist, 0, {3});
    qor::CMemoryReader ui(saved.data(), int32_t(saved.size()));
    // false stands for a preset from the editor and skips persistent entries; true, for a host
    // chunk, restores them, giving 9.
    ASSERT_EQ(errorText(rtg->activatePreset(ui, false, -1)), "");
    EXPECT_EQ(valueOf(persist), 3.0) << "a preset from the editor leaves persistent values alone";
    qor::CMemoryReader host(saved.data(), int32_t(saved.size()));
    ASSERT_EQ(errorText(rtg->activatePreset(host, true, -1)), "");
    EXPECT_EQ(valueOf(persist), 9.0) << "a host chunk restores them";
}

TEST_F(Registry, OutsideKeysNeverCreateParameters) {
    start();
    DebugLines lines;
    const int32_t before = collector->paramCount();
    CAudioPreset p;
    p.name = S("QRTG:Keys");
    // Each key is either malformed for isValidPresetKey or names nothing declared under the
    // hierarchy. These entries are skipped with debug lines, no parameter is made, and the valid
    // gain entry is still applied.
    for (const char* key : {"^x", "a::b", "/plugin.x", "..", "undefined-param", "shared::audio"})
        p.entries[S(key)] = numericEntry("audio.modMain.x", {{1}});
    put(p, "gain", {{17}});
    const Bytes bytes = presetBytes(p);
    qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    EXPECT_EQ(errorText(rtg->activatePreset(reader, false, -1)), "");
    EXPECT_EQ(collector->paramCount(), before);
    EXPECT_EQ(valueOf(gain), 17.0);
    EXPECT_GE(lines.lines.size(), 6u);

    // A key that a definition declares makes its parameter.
    defineNumbers("modMain.late", "3");
    CAudioPreset q;
    q.name = S("QRTG:Late");
    put(q, "late", {{8}});
    const Bytes lateBytes = presetBytes(q);
    qor::CMemoryReader lateReader(lateBytes.data(), int32_t(lateBytes.size()));
    EXPECT_EQ(errorText(rtg->activatePreset(lateReader, false, -1)), "");
    CAudioParam* late = collector->findParam(S("plugin.modMain.late"));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(valueOf(late), 8.0);
}

TEST_F(Registry, ApplyingReadsEveryEntryBeforeChangingAnything) {
    start();
    setRow(gain, 0, {44});
    setRow(band, 0, {45});
    CAudioPreset p;
    p.name = S("QRTG:Broken");
    put(p, "band", {{1}});
    p.entries[S("gain")] = numericEntry("audio.modMain.gain", {{1}});
    // A truncated storage record in the last entry.
    qor::CByteBuffer& broken = p.entries[S("persist")];
    broken = numericEntry("audio.modMain.persist", {{1, 2}});
    broken.setSize(broken.size() - 4);
    qor::CError* error = rtg->applyPreset(p, false, true, qor::CAudioParamSetContext(), -1, -1, false);
    EXPECT_NE(errorText(error), "");
    EXPECT_EQ(valueOf(band), 45.0);
    EXPECT_EQ(valueOf(gain), 44.0);

    // A preset without entries resets every storable parameter; as defaults it changes nothing.
    CAudioPreset none;
    // As defaults, an empty preset leaves current values alone. As values, it resets storable
    // parameters to definition defaults: gain becomes 1, not factory preset 0's 10. persist keeps
    // 7.
    ASSERT_EQ(rtg->applyPreset(none, true, false, qor::CAudioParamSetContext(), -1, -1, false), nullptr);
    EXPECT_EQ(valueOf(gain), 44.0);
    ASSERT_EQ(rtg->applyPreset(none, false, false, qor::CAudioParamSetContext(), -1, -1, false), nullptr);
    EXPECT_EQ(valueOf(gain), 1.0) << "the definition's default";
    EXPECT_EQ(valueOf(persist), 7.0) << "persistent parameters keep their values";
}

// A record from outside whose entry carries more rows than an instance has groups, more elements than
// a parameter holds, or cannot be read at all is refused whole: values, names, undo history and the
// set of parameters stay as they were. A bank is checked preset by preset before any is stored.
TEST_F(Registry, RecordsThatCannotBeAppliedWholeAreRefusedAndChangeNothing) {
    start();
    defineNumbers("modMain.late", "3"); // declared, not made yet
    step(gain, "Gain change", 44);
    setRow(band, 1, {46});
    const int32_t params = collector->paramCount();
    const auto size = history().size();
    const std::string shown = presetNameText();
    // rows(n, elements) gives n rows of `elements` ones. For example, rows(2, 1025) is two rows of
    // 1025 values, one element over kMaxPresetElements.
    auto rows = [](int32_t n, int32_t elements) {
        return std::vector<Values>(size_t(n), Values(size_t(elements), 1));
    };
    // A band entry whose storage record ends inside its last number.
    B cut;
    cut.str("audio.modMain.band").numericRecord(1, {{1, 2}});
    qor::CByteBuffer unreadable;
    unreadable.assign(cut.bytes.data(), int32_t(cut.bytes.size()) - 4);
    // The row limit must equal the number of channel groups the process stack allows, so that a
    // preset row exists for every group.
    static_assert(CAudioParamRegistry::kMaxPresetRows == qor::CAudioProcessStack::kMaxGroups,
                  "a row for every channel group the graph can have");
    ASSERT_EQ(CAudioParamRegistry::kMaxPresetElements, 1024);
    struct Case {
        const char* what;
        const char* key;
        qor::CByteBuffer bytes;
        const char* message;
    } cases[] = {
        {"9 rows", "band", numericEntry("audio.modMain.band", rows(9, 1)),
         "The record holds 9 rows; at most 8"},
        {"100,000 rows", "band", numericEntry("audio.modMain.band", rows(100000, 1)),
         "The record holds 100000 rows; at most 8"},
        {"1,025 elements", "band", numericEntry("audio.modMain.band", rows(2, 1025)),
         "Row 0 holds 1025 elements; at most 1024"},
        {"an unreadable entry", "band", unreadable, "exceeds the data left"},
        {"a persistent entry", "persist", numericEntry("audio.modMain.persist", rows(9, 1)),
         "The record holds 9 rows"},
        {"a parameter not made yet", "late", numericEntry("audio.modMain.late", rows(1, 2000)),
         "Row 0 holds 2000 elements"},
    };
    // Each case is tried as a preset and as preset 1 of an otherwise valid bank. The bank error
    // names preset 1 and carries the entry's own message, and every check after it shows that
    // values, names, history and the parameter set are untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAudioPreset p;
        p.name = S("QRTG:Renamed");
        put(p, "gain", {{77}});
        // The valid "late" entry would make that parameter if the record were applied. The
        // findParam check below therefore shows that nothing was made before the refusal.
        put(p, "late", {{8}});
        p.entries[S(c.key)] = c.bytes;
        const Bytes bytes = presetBytes(p);
        qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        const std::string error = errorText(rtg->activatePreset(reader, true, -1));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;

        CAudioPresetBank bank;
        bank.assign(factory);
        bank.preset(0)->name = S("QRTG:New");
        bank.preset(1)->assign(p);
        const Bytes bankRecord = bankBytes(bank);
        qor::CMemoryReader bankReader(bankRecord.data(), int32_t(bankRecord.size()));
        const std::string bankError = errorText(rtg->activateBank(bankReader, true));
        EXPECT_NE(bankError.find("Preset 1 of the bank cannot be applied."), std::string::npos) << bankError;
        EXPECT_NE(bankError.find(c.message), std::string::npos) << bankError;

        EXPECT_EQ(valueOf(gain), 44.0);
        EXPECT_EQ(valueOf(band, 1), 46.0);
        qor::CString name;
        rtg->getProgramName(name);
        EXPECT_EQ(name.toUtf8(), "QRTG:Zero");
        rtg->getPresetName(1, name);
        EXPECT_EQ(name.toUtf8(), "QRTG:One");
        EXPECT_EQ(presetNameText(), shown);
        EXPECT_EQ(history().size(), size) << "no undo step";
        EXPECT_EQ(collector->findParam(S("plugin.modMain.late")), nullptr)
            << "a refused record makes nothing";
        EXPECT_EQ(collector->paramCount(), params);
    }

    // At the limits the record is applied.
    CAudioPreset p;
    p.name = S("QRTG:Wide");
    // Exactly kMaxPresetRows rows of kMaxPresetElements elements are accepted: band ends with 8
    // rows and row 7 holds 1024 values.
    p.entries[S("band")] = numericEntry("audio.modMain.band", rows(8, 1024));
    const Bytes bytes = presetBytes(p);
    qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(errorText(rtg->activatePreset(reader, true, -1)), "");
    {
        qor::sys::ScopedLock locked(band->lock());
        EXPECT_EQ(band->currentValues().rowCount(), 8);
        EXPECT_EQ(band->currentValues().rowLength(7), 1024);
    }
    EXPECT_EQ(presetNameText(), "Wide");
    EXPECT_EQ(history().back(), "Master preset activate");
}

TEST_F(Registry, StorePresetOfOneGroup) {
    start();
    CAudioPreset p;
    // Group 2 exists in no parameter, so nothing is stored. Only band has a row 1 after start-up,
    // from its two factory rows, and -1 stores all four storable entries.
    rtg->storePreset(p, false, 2);
    EXPECT_EQ(p.entries.count(), 0) << "no parameter has a row 2";
    rtg->storePreset(p, false, 1);
    EXPECT_EQ(p.entries.count(), 1);
    EXPECT_TRUE(p.entries.contains(S("band")));
    rtg->storePreset(p, false, -1);
    EXPECT_EQ(p.entries.count(), 4);
}

TEST_F(Registry, ShadowPresetExchangedTwice) {
    start();
    step(gain, "First", 50);
    // The first exchange starts from the live state: values unchanged.
    rtg->exchangeShadowPreset();
    EXPECT_EQ(valueOf(gain), 50.0);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "First"}));
    step(gain, "B change", 60);
    // Live (60 with "B change") and shadow (50 with "First") swap places. The next exchange swaps
    // them back.
    rtg->exchangeShadowPreset();
    EXPECT_EQ(valueOf(gain), 50.0);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "First"}));
    rtg->exchangeShadowPreset();
    EXPECT_EQ(valueOf(gain), 60.0);
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "First", "B change"}));

    // Update, change, exchange: the state of the update with its history.
    rtg->updateShadowPreset();
    step(gain, "Later", 70);
    rtg->exchangeShadowPreset();
    EXPECT_EQ(valueOf(gain), 60.0);
    EXPECT_EQ(history().back(), "B change");
    rtg->exchangeShadowPreset();
    EXPECT_EQ(valueOf(gain), 70.0);
    EXPECT_EQ(history().back(), "Later");
}

TEST_F(Registry, MasterResetAfterSetDefaultPreset) {
    start();
    setRow(gain, 0, {60});
    setRow(band, 0, {61});
    setRow(msPairs, 0, {1});
    presetName->setStringValue(0, 0, S("Something"), nullptr, nullptr, nullptr);
    CAudioPreset d;
    d.name = S("ignored");
    put(d, "gain", {{3}});
    const Bytes bytes = presetBytes(d);
    qor::CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    // The record's name is not used, and only the defaults change. Gain becomes 3, and every other
    // parameter keeps the default it had, such as band's 20 from the start-up preset.
    rtg->setDefaultPreset(reader);
    EXPECT_EQ(valueOf(gain), 60.0) << "only the defaults change";
    EXPECT_EQ(history().size(), 1u);

    // Reset to the defaults as one "Master reset" step. The earlier setRow calls had no recorder,
    // so the history holds just that step, and undoing it restores 60 and 61.
    rtg->activateDefaultPreset();
    EXPECT_EQ(valueOf(gain), 3.0);
    EXPECT_EQ(valueOf(band), 20.0) << "the default it had before";
    EXPECT_EQ(valueOf(msPairs), 0.0);
    EXPECT_EQ(presetNameText(), "Default");
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "Master reset"}));
    undo->setHistoryPosition(0, true);
    EXPECT_EQ(valueOf(gain), 60.0);
    EXPECT_EQ(valueOf(band), 61.0);

    // A truncated record changes nothing and reports nothing.
    Bytes cut = bytes;
    // Cutting 3 bytes makes the record unreadable. setDefaultPreset ignores it, so the defaults
    // set above remain and the reset still gives 3.
    cut.resize(cut.size() - 3);
    qor::CMemoryReader cutReader(cut.data(), int32_t(cut.size()));
    rtg->setDefaultPreset(cutReader);
    rtg->activateDefaultPreset();
    EXPECT_EQ(valueOf(gain), 3.0);
}

// ---------------------------------------------------------------------------------------------------
// Enumerated selection

namespace {

class Enumerated : public Tree {
protected:
    // An enumerated registry whose list holds presets setting "a" to 50, 51, 52; "a" defaults to 1. The
    // selector's own default (-1) selects nothing.
    void start(bool elementEnum) {
        // The selector of this registry selects from the stored list, not from programs. The
        // parameter "a" is under the registry's hierarchy "plugin.modMain.styles".
        defineNumbers("modMain.styles.a", "1");
        CAudioPresetBank list;
        list.resize(3);
        for (int i = 0; i < 3; ++i) {
            // Each preset sets all four elements of "a" to 50+i, so the preset selected can be
            // read from any element.
            list.preset(i)->name = S("QRUS:P");
            list.preset(i)->entries[S("a")] =
                numericEntry("audio.modMain.styles.a", {{50.0 + i, 50.0 + i, 50.0 + i, 50.0 + i}});
        }
        qor::CMemoryWriteBuffer item(2048);
        // The stored list item is a leading int followed by the bank record; the item is saved
        // before the registry is made so it is read at creation.
        ASSERT_EQ(item.writeInt(int32_t(1)), nullptr);
        ASSERT_EQ(list.save(item), nullptr);
        qor::CByteBuffer bytes;
        item.getData(bytes, false);
        qor::CLocalData::instance().save(S("test-style-list"), bytes, nullptr,
                                         qor::CApplicationData::kTypePresetList);
        reg = registry("styles", "QRUS", "plugin.modMain.styles",
                       {{"is-enumerated", "true"},
                        {"is-element-enum", elementEnum ? "true" : "false"},
                        {"store-name", "test-style-list"}});
        ASSERT_NE(reg, nullptr);
        ASSERT_NE(reg->storeBank(), nullptr);
        ASSERT_EQ(reg->storeBank()->count(), 3);
        collector->bindParams();
        a = defined("plugin.modMain.styles.a");
        // The param-registry attribute links the selector to "styles", as selectorLink confirms.
        // Its range of -10 to 10 allows values with no matching preset.
        define("modMain.selector", {{"name", "audio.modMain.selector"},
                                    {"element-size", "1"},
                                    {"min-values", "-10"},
                                    {"max-values", "10"},
                                    {"def-values", "-1"},
                                    {"converter", "real"},
                                    {"param-registry", "styles"}});
        selector = defined("plugin.modMain.selector");
        ASSERT_EQ(selector->selectorLink(), reg);
        // a is set away from both its default and every preset value, so each selection case can
        // be told apart.
        setRow(a, 0, {5, 5, 5, 5});
    }
    qor::CAudioParamRegistry* reg = nullptr;
    CAudioParam* a = nullptr;
    CAudioParam* selector = nullptr;
};

Values rowValues(CAudioParam* p, int32_t row) {
    qor::sys::ScopedLock locked(p->lock());
    return rowOf(p->currentValues(), row);
}

} // namespace

// A stored list that cannot be read does not keep the registry (and so the instance) from starting;
// the registry has no list and the stored item stays as it was.
TEST_F(Tree, AnUnreadableStoredListLeavesTheRegistryWithoutOne) {
    // Each damaged item is saved, then a registry is made that names it. The registry must still
    // be created without a list, and the saved bytes must come back unchanged.
    const std::vector<std::vector<uint8_t>> damaged = {
        {0x01},                                     // the version cut short
        {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, // a bank record cut short
        {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00}, // an absurd count
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        const qor::CString name = S(("test-damaged-list-" + std::to_string(i)).c_str());
        qor::CByteBuffer bytes;
        bytes.assign(damaged[i].data(), int32_t(damaged[i].size()));
        qor::CLocalData::instance().save(name, bytes, nullptr, qor::CApplicationData::kTypePresetList);
        qor::CAudioParamRegistry* r =
            registry(("damaged" + std::to_string(i)).c_str(), "QRUS", "plugin.modMain.damaged",
                     {{"is-enumerated", "true"}, {"is-element-enum", "false"}, {"store-name", name.toNarrow().c_str()}});
        ASSERT_NE(r, nullptr) << "case " << i;
        EXPECT_EQ(r->storeBank(), nullptr) << "case " << i;
        qor::CByteBuffer stored;
        qor::CLocalData::instance().load(name, stored, qor::CApplicationData::kTypePresetList, false);
        EXPECT_EQ(std::vector<uint8_t>(stored.data(), stored.data() + stored.size()), damaged[i]) << "case " << i;
    }
}

TEST_F(Enumerated, GroupSelectionVectors) {
    start(false);
    struct Row {
        double value;
        Values expected;
    };
    // The selector value is rounded to a preset index: 1.6 gives 2 (52) and 2.5 gives 3, past the
    // last preset. Negative or out-of-range indexes reset row 0 of a to its default {1}, while the
    // selector keeps the value it was given.
    for (const Row& r : std::vector<Row>{{1.6, {52, 52, 52, 52}},
                                         {-0.5, {1}},
                                         {0.0, {50, 50, 50, 50}},
                                         {3.0, {1}},
                                         {2.5, {1}},
                                         {1.0, {51, 51, 51, 51}}}) {
        setRow(a, 0, {5, 5, 5, 5});
        setRow(selector, 0, {r.value});
        EXPECT_EQ(valueOf(selector), r.value);
        EXPECT_EQ(rowValues(a, 0), r.expected) << r.value;
    }
    // Element 1 of the selector selects nothing.
    setRow(a, 0, {5});
    qor::CAudioParamFormat format = selector->currentValues().format();
    // In group mode only element 0 of the selector selects, so writing element 1 leaves a at {5}.
    selector->setValues(numbers(format, 0, 1, {2}), nullptr, qor::CAudioParamSetContext());
    EXPECT_EQ(rowValues(a, 0), (Values{5}));
}

TEST_F(Enumerated, ElementSelectionVectors) {
    start(true);
    qor::CAudioParamFormat format = selector->currentValues().format();
    // A selector row long enough that the change below needs no gap filling.
    setRow(selector, 0, {-1, -1, -1, -1});
    setRow(a, 0, {5, 5, 5, 5, 5});
    // In element mode, element k of the selector applies element k of the chosen preset. Element 2
    // takes 50 from preset 0, element 3's index 7 has no preset and resets to 1, and element 1 is
    // not written.
    selector->setValues(numbers(format, 0, 2, {0, 7}), nullptr, qor::CAudioParamSetContext());
    const Values got = rowValues(a, 0);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[2], 50.0) << "preset 0 for element 2";
    EXPECT_EQ(got[3], 1.0) << "element 3 back to its default";
    EXPECT_EQ(got[1], 5.0);

    // With a batch in the context, the selected changes land in that batch.
    auto* batch = new qor::CAudioParamChangeQueue();
    // Flushing first fixes a baseline, so the unchanged pending count shows the selected change
    // went only into the batch. The test owns the batch and deletes it.
    collector->flushUpdates(0.0);
    const int32_t pending = collector->pendingCount();
    qor::CAudioParamSetContext context;
    context.batch = batch;
    selector->setValues(numbers(format, 0, 0, {1}), nullptr, context);
    EXPECT_EQ(collector->pendingCount(), pending);
    bool sawA = false;
    for (auto* n = batch->first(); n; n = n->next)
        if (n->change->param == a) sawA = true;
    EXPECT_TRUE(sawA);
    delete batch;

    // Emptying the selector's row resets the whole row.
    setRow(a, 0, {5, 5});
    // An empty selector row resets a's whole row to its default, leaving the single value 1.
    selector->setValues(numbers(format, 0, 0, {}, true), nullptr, qor::CAudioParamSetContext());
    EXPECT_EQ(rowValues(a, 0), (Values{1}));
}

TEST_F(Enumerated, WithoutAListTheSelectorIsIgnored) {
    defineNumbers("modMain.styles.a", "1");
    // Without a store-name the registry has no list, so selector writes change nothing in a.
    reg = registry("styles", "QRUS", "plugin.modMain.styles", {{"is-enumerated", "true"}});
    collector->bindParams();
    a = defined("plugin.modMain.styles.a");
    define("modMain.selector", {{"name", "audio.modMain.selector"},
                                {"element-size", "1"},
                                {"min-values", "0"},
                                {"max-values", "10"},
                                {"def-values", "0"},
                                {"converter", "real"},
                                {"param-registry", "styles"}});
    selector = defined("plugin.modMain.selector");
    setRow(a, 0, {5});
    setRow(selector, 0, {7});
    EXPECT_EQ(rowValues(a, 0), (Values{5}));
}

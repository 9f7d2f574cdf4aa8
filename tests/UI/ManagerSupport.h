// The fixture of the preset manager's cases: the binding fixture's interface tree (a real audio interface
// client "ui.interface-client" whose connector records every request) with a master registry "QRTG"
// ("param-registry") of three factory presets; a stand-in manager view that keeps its selections and
// rows as plain values and records the commands, reveals and renames its model asks for; fresh
// application-data folders per case; and the scripted file chooser in place of every other.
#pragma once

#include "BindingSupport.h"
#include "TestHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Audio/CAudioParamRegistry.h"
#include "Core/CApplicationData.h"
#include "Core/CResourceReader.h"
#include "UI/CFileDialog.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManagerCore.h"
#include "UI/ManagerCreators.h"

namespace mgrtest {

using namespace bindtest;
using qor::CPresetManagerCore;

// The manager view as far as its model needs one.
class TestManager : public qor::CObject, public qor::CPresetManagerViews {
public:
    using qor::CObject::operator new;
    using qor::CObject::operator delete;

    // Chains CObject's handlers first, then adds the preset-manager events for this class, so
    // events such as "bank-save" and "preset-update" can be run on a TestManager.
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        qor::registerPresetManagerEvents<TestManager>(d);
    }
    // The base runs first. If it fails, its error is returned and presetCore.init is never
    // reached.
    qor::CError* init() override {
        if (qor::CError* e = qor::CObject::init()) return e;
        return presetCore.init();
    }
    // Same order as init: children of the base first, then the model's. The first error stops the
    // chain.
    qor::CError* initChilds() override {
        if (qor::CError* e = qor::CObject::initChilds()) return e;
        return presetCore.initChilds();
    }
    // The model is shut down before the base object. Its result is not checked; only the base's
    // error is returned.
    qor::CError* deinit() override {
        presetCore.deinit();
        return qor::CObject::deinit();
    }

    // The view queries answer straight from the plain fields below, which tests set directly (for
    // example m->bankRow = 2) before running an event.
    bool hasBankList() override { return withBankList; }
    int32_t selectedBankRow() override { return bankRow; }
    int32_t selectedPresetRow() override { return presetRow; }
    bool isPresetListEmpty() override { return presetRows.empty(); }
    // A non-empty edited text wins over every row, even an out-of-range one. Otherwise a row
    // outside [0, size) gives an empty CString, and a valid row is converted from its UTF-8 copy.
    qor::CString rowText(bool bank, int32_t row) override {
        const std::vector<std::string>& rows = bank ? bankRows : presetRows;
        if (!edited.empty()) return qor::CString(edited.c_str());
        if (row < 0 || row >= int32_t(rows.size())) return qor::CString();
        qor::CString s;
        s.assignUtf8(rows[size_t(row)].c_str());
        return s;
    }
    // Revealing also selects the row, then appends a line such as "reveal preset 3" to the log
    // that take() hands back.
    void revealRow(bool bank, int32_t row) override {
        (bank ? bankRow : presetRow) = row;
        log.push_back(std::string(bank ? "reveal bank " : "reveal preset ") + std::to_string(row));
    }
    // Each command's text is recorded in order and always succeeds, so a test can check what the
    // model asked for without anything running.
    qor::CError* runCommand(const qor::CString& event) override {
        commands.push_back(event.toUtf8());
        return nullptr;
    }
    // Only logs "rename bank" or "rename preset"; no edit is started, so edited stays as the test
    // left it.
    qor::CError* beginRename(bool bank) override {
        log.push_back(bank ? "rename bank" : "rename preset");
        return nullptr;
    }
    // Rows from the model; selections clamped to the rows; a pending rename started.
    qor::CError* rebuildLists() override {
        // Counted so tests can see how often the model asked for a rebuild.
        ++rebuilds;
        qor::CStringArray titles;
        bankRows.clear();
        if (withBankList) {
            presetCore.bankTitles(titles);
            for (const qor::CString* t : titles)
                bankRows.push_back(t->toUtf8());
            // With three banks, a bankRow of 5 becomes 2, so the preset titles below are read from
            // a bank that exists.
            bankRow = std::clamp(bankRow, 0, int32_t(bankRows.size()) - 1);
            presetCore.presetTitles(bankRow, titles);
        } else {
            // Without a bank list the titles are emptied and refilled from bank 0, whatever
            // bankRow holds.
            titles.clearOwned();
            presetCore.getPresetTitles(0, titles);
        }
        presetRows.clear();
        for (const qor::CString* t : titles)
            presetRows.push_back(t->toUtf8());
        // An empty list leaves no selection (-1). Otherwise a presetRow of -1 with three rows
        // becomes 0, and 7 becomes 2.
        presetRow = presetRows.empty() ? -1 : std::clamp(presetRow, 0, int32_t(presetRows.size()) - 1);
        // Each pending flag is cleared before its event is raised, so a rebuild run again from
        // inside that event does not raise it a second time. A pending bank rename is dropped
        // silently when there is no bank list.
        if (presetCore.isBankRenamePending) {
            presetCore.isBankRenamePending = false;
            if (withBankList) runEvent(qor::CString("bank-can-rename"));
        }
        if (presetCore.isPresetRenamePending) {
            presetCore.isPresetRenamePending = false;
            runEvent(qor::CString("preset-can-rename"));
        }
        return nullptr;
    }
    // The shared banks as the item stores them.
    std::vector<uint8_t> banksBytes() const {
        // Serialises with the same writer the store uses. A failure is reported through EXPECT but
        // still returns whatever bytes were written.
        qor::CByteBuffer out;
        EXPECT_EQ(CPresetManagerCore::writeBanksItem(presetCore.sharedBanks, out), nullptr);
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }
    std::vector<std::string> take() {
        // Swapping hands over the whole log and leaves it empty, so each call returns only the
        // lines since the previous one.
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    // The model is constructed with this object in both arguments. Its init, initChilds and deinit
    // are driven from the overrides above.
    CPresetManagerCore presetCore{this, this};
    bool withBankList = true;
    int32_t bankRow = 0;
    // Starts with no preset selected; rebuildLists moves it to 0 once rows exist.
    int32_t presetRow = -1;
    std::vector<std::string> bankRows;
    std::vector<std::string> presetRows;
    std::string edited; // the text of an in-place edit, when set
    // Filled by runCommand, in call order; never cleared by the class itself.
    std::vector<std::string> commands;
    std::vector<std::string> log;
    int rebuilds = 0;
};

inline const qor::CCreatorEntry* managerTestCreatorTable() {
    // Static and ended by QOR_CREATOR_END; SetUp passes it to buildClassRegistry so
    // "test:preset-manager" can be made by name.
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:preset-manager", TestManager), QOR_CREATOR_END};
    return table;
}

// A bank of presets "<id>:<name>" with one entry each.
inline void fillBank(qor::CAudioPresetBank& bank, const char* name, std::initializer_list<const char*> presets,
                     const char* id = "QRTG") {
    // With the default id, preset 1 of a bank filled with {"a0", "a1"} is named "QRTG:a1".
    bank.name = qor::CString(name);
    bank.resize(int32_t(presets.size()));
    int i = 0;
    for (const char* p : presets) {
        std::string full = std::string(id) + ":" + p;
        bank.preset(i)->name = qor::CString(full.c_str());
        qor::CByteBuffer value;
        value.setSize(3);
        // Each preset's 3-byte "gain" value starts with its index (0, 1, 2, …), so presets of one
        // bank differ in their stored bytes.
        value.data()[0] = uint8_t(i);
        value.data()[1] = 0;
        value.data()[2] = 7;
        bank.preset(i)->entries.findOrInsert(qor::CString("gain"))->value = value;
        ++i;
    }
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    // A file that cannot be opened yields an empty vector rather than an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncates, so a shorter write leaves none of an earlier file's bytes behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One compressed tagged block around the bytes.
inline std::vector<uint8_t> blockOf(const qor::CByteBuffer& record, uint32_t id) {
    // The record goes in as one compressed block tagged with id. A write error is reported through
    // EXPECT, yet the bytes are still returned.
    qor::CMemoryWriteBuffer block(2048);
    EXPECT_EQ(block.writeCompressedData(record, id), nullptr);
    qor::CByteBuffer out;
    block.getData(out, true);
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// A bank's or preset's record.
template <class T>
qor::CByteBuffer recordOf(const T& record) {
    // Serialises any type with a save(buffer) method, such as a bank or a preset, and returns the
    // written bytes.
    qor::CMemoryWriteBuffer b(2048);
    EXPECT_EQ(record.save(b), nullptr);
    qor::CByteBuffer out;
    b.getData(out, true);
    return out;
}

// Fresh application-data folders for the calling test.
inline std::string freshDataFolders() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // For example "mgr-PresetList-FollowsTheStoredBanks" under the test home. It is removed first
    // so nothing from an earlier run is read back.
    std::string folder = testhome::folder() + "/mgr-" + info->test_suite_name() + "-" + info->name();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/files");
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (folder + "/none").c_str(), 1);
    // Both data singletons are reset after the environment changes, so they do not keep items or
    // paths from an earlier case.
    qor::CLocalData::instance().resetForTesting();
    qor::CGlobalData::instance().resetForTesting();
    return folder;
}

class ManagerTree : public BindingTree {
protected:
    void SetUp() override {
        // The order matters. The data folders exist before anything is stored. The ROM resource is
        // registered before the registry whose "file" attribute names it. Parameters are bound
        // only after the registry exists. The scripted chooser goes in last, after the dialog
        // service is reset.
        BindingTree::SetUp();
        folder = freshDataFolders();
        files = folder + "/files/";
        // The test manager's table and the real manager classes are registered together, so both
        // kinds can be made in the interface tree.
        ASSERT_EQ(qor::buildClassRegistry({managerTestCreatorTable(), qor::managerCreatorTable()}), nullptr);
        param("gain", "Gain", "1");
        // A stored parameter: presets carry its values.
        defineNumbers("modMain.level", "5");
        defined("plugin.modMain.level");
        qor::CAudioPresetBank rom;
        fillBank(rom, "Factory", {"F0", "F1", "F2"});
        // The ROM's bytes are kept in romBytes for cases that compare against the factory file.
        registerBankResource("ManagerROM.cbf", rom, romBytes);
        rtg = registry("param-registry", "QRTG", "plugin.modMain",
                       {{"is-master", "true"}, {"file", "ManagerROM.cbf"}, {"param-undo", "pib"}});
        ASSERT_NE(rtg, nullptr);
        collector->bindParams();
        openEditor();
        qor::CFileDialog::instance().resetForTesting();
        qor::CFileDialog::instance().setChooserForTesting(&chooser);
    }
    void TearDown() override {
        // The chooser is unhooked before the fixture, which owns it, is destroyed.
        qor::CFileDialog::instance().setChooserForTesting(nullptr);
        qor::CFileDialog::instance().resetForTesting();
        BindingTree::TearDown();
        // The ROM resource and the injected file fault are cleared so the next case starts from
        // the default state.
        qor::embeddedResourceMap.erase(qor::CString("ManagerROM.cbf"));
        qor::CPresetManagerCore::setFileFaultForTesting(qor::CPresetManagerCore::FileFault::none);
    }
    TestManager* manager(const char* name = "manager", Attrs extra = {}) {
        Attrs attrs{{"interface-client", "ui.interface-client"},
                    {"param-registry", "param-registry"},
                    {"store-name", "shared-banks"},
                    {"defbankname", "Bank"},
                    {"defpresetname", "Preset"},
                    {"filename-prefix", "X_"}};
        // Extra attributes replace a default with the same key or are appended;
        // {"filename-prefix", ""} turns the "X_" prefix off.
        for (const auto& entry : extra) {
            auto same = std::find_if(attrs.begin(), attrs.end(),
                                     [&entry](const auto& a) { return a.first == entry.first; });
            if (same != attrs.end())
                same->second = entry.second;
            else
                attrs.push_back(entry);
        }
        TestManager* m = make<TestManager>(ui, "test:preset-manager", name, attrs);
        // Pumped so messages queued while the manager was made are handled before the test goes
        // on.
        pump();
        return m;
    }
    // Puts shared banks in place through the manager's own save.
    void setBanks(TestManager* m, const std::vector<qor::CAudioPresetBank*>& banks) {
        // The old banks are cleared and the given ones appended, then stored through the manager's
        // own save. The pump lets lists following the store read the new item.
        m->presetCore.sharedBanks.clearOwned();
        for (qor::CAudioPresetBank* b : banks)
            m->presetCore.sharedBanks.append(b);
        EXPECT_EQ(m->presetCore.saveSharedBanks(), nullptr);
        pump();
    }
    static void pump() {
        // Four rounds, so messages posted while an earlier round is handled are also delivered.
        for (int i = 0; i < 4; ++i)
            qor::sys::pumpMessages();
    }
    static qor::CAttrMap* chosen(qor::CAttrMap& p, const std::string& path, const std::string& name) {
        // Fills p with the path and filename keys of a file-dialog result and returns it, ready to
        // pass to a result handler.
        p.findOrInsertText("path").setText(path.c_str());
        p.findOrInsertText("filename").setText(name.c_str());
        return &p;
    }
    // The stored item's bytes as the store's file holds them.
    static std::vector<uint8_t> storedItem(const char* name = "shared-banks") {
        qor::CByteBuffer out;
        // Reads the preset-list item back from the local store so tests can compare it with
        // banksBytes().
        qor::CLocalData::instance().load(qor::CString(name), out, qor::CApplicationData::kTypePresetList, true);
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }

    std::string folder;
    // Ends with a slash, so names can be appended directly, as in files + "Banks".
    std::string files;
    Bytes romBytes;
    qor::CAudioParamRegistry* rtg = nullptr;
    // Installed as the file dialog's chooser in SetUp and unhooked in TearDown.
    qor::CScriptedFileChooser chooser;
};

} // namespace mgrtest

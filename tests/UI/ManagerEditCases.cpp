// Editing banks and presets as message sequences on the recording client; the shared banks among
// managers and stores; a damaged item; the buttons' truth table and the titles; the plug-in control and
// the default preset.
#include "ManagerSupport.h"

using namespace mgrtest;
using qor::CString;

namespace {

class Edit : public ManagerTree {
protected:
    TestManager* withBanks(const char* name = "manager", Attrs extra = {}) {
        TestManager* m = manager(name, extra);
        auto* live = new qor::CAudioPresetBank;
        fillBank(*live, "Live", {"A", "B", "C"});
        auto* two = new qor::CAudioPresetBank;
        fillBank(*two, "Two", {"D"});
        setBanks(m, {live, two});
        conn->sent.clear();
        m->take();
        return m;
    }
    static std::vector<std::string> names(const qor::CAudioPresetBank& bank) {
        std::vector<std::string> out;
        for (const qor::CAudioPreset* p : bank.presets)
            out.push_back(p->name.toUtf8());
        return out;
    }
    void select(TestManager* m, int32_t b, int32_t p) {
        m->bankRow = b;
        ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
        m->presetRow = p;
        m->take();
    }
};

} // namespace

TEST_F(Edit, SetUpListensAndBuildsTheRows) {
    TestManager* m = manager();
    EXPECT_TRUE(m->presetCore.isListening());
    EXPECT_EQ(m->presetCore.registryId.toUtf8(), "QRTG");
    EXPECT_EQ(m->bankRows, (std::vector<std::string>{"Session Bank", "Factory ROM"}));
    select(m, 1, 0);
    EXPECT_EQ(m->presetRows, (std::vector<std::string>{"F0", "F1", "F2"}));
    // Without a registry nothing is listened and nothing is sent.
    TestManager* quiet = manager("quiet", {{"param-registry", ""}});
    EXPECT_FALSE(quiet->presetCore.isListening());
    select(quiet, 0, 0);
    EXPECT_TRUE(quiet->presetRows.empty());
    conn->sent.clear();
    for (const char* e : {"preset-activate", "preset-add", "preset-replace", "preset-set-default", "preset-rename"})
        ASSERT_EQ(errorText(quiet->runEvent(CString(e))), "");
    EXPECT_TRUE(take().empty());
}

TEST_F(Edit, BankAddInsertRenameDelete) {
    TestManager* m = withBanks();
    select(m, 1, -1);
    ASSERT_EQ(errorText(m->runEvent(CString("bank-add"))), "");
    EXPECT_EQ(m->take(), std::vector<std::string>{"reveal bank 4"});
    pump(); // the store's notification: read again, rebuilt, the rename started
    EXPECT_EQ(m->bankRows, (std::vector<std::string>{"Session Bank", "Factory ROM", "Live", "Two", "Bank"}));
    EXPECT_EQ(m->take(), std::vector<std::string>{"rename bank"});
    // Inserting at row 3 moves "Two" down; with the Session Bank selected the new bank lands on row 2.
    select(m, 3, -1);
    qor::CAttrMap insert;
    insert.findOrInsertText("is-insert").setText("true");
    ASSERT_EQ(errorText(m->runEvent(CString("bank-add"), &insert)), "");
    pump();
    select(m, 0, -1);
    ASSERT_EQ(errorText(m->runEvent(CString("bank-add"), &insert)), "");
    pump();
    EXPECT_EQ(m->bankRows,
              (std::vector<std::string>{"Session Bank", "Factory ROM", "Bank", "Live", "Bank", "Two", "Bank"}));
    // A rename takes the edited text as a plain string; the session and factory rows keep theirs.
    select(m, 2, -1);
    m->edited = "{/shared::project app-name}";
    ASSERT_EQ(errorText(m->runEvent(CString("bank-rename"))), "");
    pump();
    m->edited.clear();
    EXPECT_EQ(m->presetCore.sharedBanks[0]->name.toUtf8(), "{/shared::project app-name}");
    select(m, 1, -1);
    ASSERT_EQ(errorText(m->runEvent(CString("bank-can-rename"))), "");
    m->edited = "x";
    ASSERT_EQ(errorText(m->runEvent(CString("bank-rename"))), "");
    m->edited.clear();
    EXPECT_TRUE(m->take().empty());
    // Delete: the selected shared bank goes; out of range or a registry row: nothing.
    const std::vector<uint8_t> before = m->banksBytes();
    ASSERT_EQ(errorText(m->runEvent(CString("bank-delete"))), "");
    m->bankRow = 40;
    ASSERT_EQ(errorText(m->runEvent(CString("bank-delete"))), "");
    EXPECT_EQ(m->banksBytes(), before);
    select(m, 6, -1);
    ASSERT_EQ(errorText(m->runEvent(CString("bank-delete"))), "");
    pump();
    EXPECT_EQ(m->bankRows.size(), 6u);
    EXPECT_EQ(m->bankRow, 5);
}

TEST_F(Edit, PresetAddReplaceAndTheirAnswers) {
    TestManager* m = withBanks();
    const int32_t id = int32_t(m->presetCore.registryListenerId);
    select(m, 2, 1);
    qor::CAttrMap insert;
    insert.findOrInsertText("is-insert").setText("true");
    ASSERT_EQ(errorText(m->runEvent(CString("preset-add"), &insert)), "");
    std::vector<Request> sent = take({"request-preset"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints(5), (std::vector<int32_t>{id, 0, 0, -1, -1}));
    pump();
    // The answer came at once: stored at row 1 under "QRTG:Preset", selected, renamed next.
    EXPECT_EQ(names(*m->presetCore.sharedBanks[0]),
              (std::vector<std::string>{"QRTG:A", "QRTG:Preset", "QRTG:B", "QRTG:C"}));
    EXPECT_EQ(m->presetRow, 1);
    EXPECT_EQ(m->take(), (std::vector<std::string>{"reveal preset 1", "rename preset"}));
    // A plain add appends.
    ASSERT_EQ(errorText(m->runEvent(CString("preset-add"))), "");
    pump();
    EXPECT_EQ(m->presetCore.sharedBanks[0]->count(), 5);
    EXPECT_EQ(m->presetRow, 4);
    // Replace keeps the name and the row and opens no editor.
    select(m, 2, 2);
    m->take();
    ASSERT_EQ(errorText(m->runEvent(CString("preset-replace"))), "");
    pump();
    EXPECT_EQ(names(*m->presetCore.sharedBanks[0])[2], "QRTG:B");
    EXPECT_EQ(m->take(), std::vector<std::string>{"reveal preset 2"});
    EXPECT_EQ(m->presetCore.pendingRequests.count(), 0);
    // A replace of a preset without a name changes nothing and is dropped.
    m->presetCore.sharedBanks[0]->preset(2)->name = CString();
    const std::vector<uint8_t> before = m->banksBytes();
    ASSERT_EQ(errorText(m->runEvent(CString("preset-replace"))), "");
    EXPECT_EQ(m->banksBytes(), before);
    EXPECT_EQ(m->presetCore.pendingRequests.count(), 0);
    conn->sent.clear();
    // Answers for unknown ids, or for a bank that no longer exists, do nothing.
    qor::CAudioPreset stray;
    m->presetCore.receivePreset(999, stray);
    m->presetCore.pendingRequests.findOrInsert(77)->value.isStoreInBank = true;
    m->presetCore.pendingRequests.findOrInsert(77)->value.bankIndex = 9;
    m->presetCore.receivePreset(77, stray);
    EXPECT_EQ(m->banksBytes(), before);
    // Adding with a registry row selected sends nothing.
    select(m, 1, 0);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-add"))), "");
    EXPECT_TRUE(take({"request-preset"}).empty());
}

TEST_F(Edit, ActivateRenameDeleteSetDefault) {
    TestManager* m = withBanks();
    const int32_t id = int32_t(m->presetCore.registryListenerId);
    select(m, 0, 0);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-activate"))), "");
    select(m, 1, 2);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-activate"))), "");
    select(m, 3, 0);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-activate"))), "");
    std::vector<Request> sent = take({"set-current-program", "activate-factory-preset", "activate-preset"});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].name, "set-current-program");
    EXPECT_EQ(sent[0].ints(2), (std::vector<int32_t>{id, 0}));
    EXPECT_EQ(sent[1].name, "activate-factory-preset");
    EXPECT_EQ(sent[1].ints(2), (std::vector<int32_t>{id, 2}));
    EXPECT_EQ(sent[2].name, "activate-preset");
    // Renames: a session program through the audio side; a shared preset in the bank, as a plain string.
    select(m, 0, 0);
    m->edited = "Mine";
    ASSERT_EQ(errorText(m->runEvent(CString("preset-rename"))), "");
    sent = take({"rename-preset"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text(2), "Mine");
    select(m, 2, 1);
    m->edited = "$(x) {y}";
    ASSERT_EQ(errorText(m->runEvent(CString("preset-rename"))), "");
    m->presetCore.sharedBanks[0]->preset(2)->name = CString("NoColon");
    m->presetRow = 2;
    m->edited = "Z";
    ASSERT_EQ(errorText(m->runEvent(CString("preset-rename"))), "");
    m->edited.clear();
    pump();
    EXPECT_EQ(names(*m->presetCore.sharedBanks[0]), (std::vector<std::string>{"QRTG:A", "QRTG:$(x) {y}", ":Z"}));
    // Factory presets are never renamed.
    select(m, 1, 0);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-can-rename"))), "");
    EXPECT_TRUE(m->take().empty());
    // Delete: the selected shared preset; out of range nothing.
    select(m, 2, 7);
    m->presetRow = 7;
    const std::vector<uint8_t> before = m->banksBytes();
    ASSERT_EQ(errorText(m->runEvent(CString("preset-delete"))), "");
    EXPECT_EQ(m->banksBytes(), before);
    m->presetRow = 2;
    ASSERT_EQ(errorText(m->runEvent(CString("preset-delete"))), "");
    pump();
    EXPECT_EQ(m->presetRows, (std::vector<std::string>{"A", "$(x) {y}"}));
    EXPECT_EQ(m->presetRow, 1);
    // Set-default: a factory preset through a request; a shared preset into the item at once.
    select(m, 1, 1);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-set-default"))), "");
    sent = take({"request-preset"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints(5)[2], 1);
    EXPECT_EQ(sent[0].ints(5)[3], 1);
    qor::CByteBuffer item;
    qor::CLocalData::instance().load(CString("default-preset"), item, qor::CApplicationData::kTypePreset, true);
    qor::CAudioPreset stored;
    qor::CMemoryReader reader(item.data(), item.size());
    ASSERT_EQ(stored.load(reader), nullptr);
    EXPECT_EQ(stored.name.toUtf8(), "QRTG:F1");
    select(m, 2, 0);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-set-default"))), "");
    EXPECT_TRUE(take({"request-preset"}).empty());
    qor::CLocalData::instance().load(CString("default-preset"), item, qor::CApplicationData::kTypePreset, true);
    qor::CMemoryReader again(item.data(), item.size());
    ASSERT_EQ(stored.load(again), nullptr);
    EXPECT_EQ(stored.name.toUtf8(), "QRTG:A");
}

TEST_F(Edit, ASaveReachesExactlyTheManagersOfThatItemAndStore) {
    TestManager* a = withBanks("a");
    TestManager* b = manager("b");
    TestManager* other = manager("other", {{"is-global-data", "true"}});
    TestManager* elsewhere = manager("elsewhere", {{"store-name", "other-banks"}});
    ASSERT_EQ(b->presetCore.sharedBanks.count(), 2);
    const int rb = b->rebuilds, ro = other->rebuilds, re = elsewhere->rebuilds;
    select(a, 3, -1);
    ASSERT_EQ(errorText(a->runEvent(CString("bank-add"))), "");
    pump();
    EXPECT_EQ(a->banksBytes(), b->banksBytes());
    EXPECT_EQ(b->presetCore.sharedBanks.count(), 3);
    EXPECT_GT(b->rebuilds, rb);
    EXPECT_EQ(other->rebuilds, ro);
    EXPECT_EQ(other->presetCore.sharedBanks.count(), 0);
    EXPECT_EQ(elsewhere->rebuilds, re);
    EXPECT_EQ(storedItem(), a->banksBytes());
}

TEST_F(Edit, ASaveTheStoreCannotWriteStillRebuildsTheLists) {
    TestManager* m = withBanks();
    const std::string item = qor::CLocalData::instance().userFolder().toUtf8() +
                             qor::CLocalData::instance().fileNameOf(CString("shared-banks")).toUtf8();
    const std::vector<uint8_t> stored = readBytes(item);
    ASSERT_FALSE(stored.empty());
    // A folder in the file's place: the store cannot put a new file there.
    std::filesystem::remove(item);
    std::filesystem::create_directories(item + "/in-the-way");
    select(m, 3, -1);
    const int rebuilds = m->rebuilds;
    ASSERT_EQ(errorText(m->runEvent(CString("bank-add"))), "");
    EXPECT_GT(m->rebuilds, rebuilds); // no notification will come: rebuilt at once
    EXPECT_EQ(m->bankRows, (std::vector<std::string>{"Session Bank", "Factory ROM", "Live", "Two", "Bank"}));
    pump();
    EXPECT_EQ(m->presetCore.sharedBanks.count(), 3);
    EXPECT_TRUE(std::filesystem::is_directory(item));
}

TEST_F(Edit, DamagedItemIsCopiedAsideAndNeverHalfReadLater) {
    // Two complete banks and a third cut short.
    qor::CPtrArray<qor::CAudioPresetBank> banks;
    for (const char* name : {"One", "Two", "Three"}) {
        auto* bank = new qor::CAudioPresetBank;
        fillBank(*bank, name, {"P", "Q"});
        banks.append(bank);
    }
    qor::CByteBuffer whole;
    ASSERT_EQ(CPresetManagerCore::writeBanksItem(banks, whole), nullptr);
    qor::CByteBuffer cut;
    cut.setSize(whole.size() - 5);
    std::memcpy(cut.data(), whole.data(), size_t(cut.size()));
    qor::CLocalData::instance().save(CString("shared-banks"), cut, nullptr, qor::CApplicationData::kTypePresetList);

    TestManager* m = manager();
    ASSERT_EQ(m->presetCore.sharedBanks.count(), 3);
    EXPECT_EQ(m->bankRows.size(), 5u);
    // A later notification with a damaged item leaves the banks and the lists.
    TestManager* later = manager("later");
    const std::vector<uint8_t> before = later->banksBytes();
    const int rebuilds = later->rebuilds;
    ASSERT_EQ(errorText(later->presetCore.onSharedBanksUpdate()), "");
    EXPECT_EQ(later->banksBytes(), before);
    EXPECT_EQ(later->rebuilds, rebuilds);
    // The first save puts the damaged item aside, byte for byte.
    select(m, 2, -1);
    ASSERT_EQ(errorText(m->runEvent(CString("bank-delete"))), "");
    pump();
    const std::vector<uint8_t> aside = storedItem("shared-banks.damaged");
    EXPECT_EQ(aside, std::vector<uint8_t>(cut.data(), cut.data() + cut.size()));
    EXPECT_EQ(later->presetCore.sharedBanks.count(), 2);
}

TEST_F(Edit, ButtonsTruthTable) {
    // shared bank selected, factory selected, preset selected -> disabled flags in the order bank delete,
    // preset add, delete, replace, load, save, activate, set default.
    struct Row {
        bool shared, factory, preset;
        std::vector<bool> disabled;
    } rows[] = {
        {true, false, true, {false, false, false, false, false, false, false, false}},
        {true, false, false, {false, false, true, true, false, true, true, true}},
        {false, true, true, {true, true, true, true, true, false, false, false}},
        {false, true, false, {true, true, true, true, true, true, true, true}},
        {false, false, true, {true, true, true, true, false, false, false, false}},
        {false, false, false, {true, true, true, true, true, true, true, true}},
    };
    for (const Row& r : rows) {
        const auto b = qor::CPresetManagerButtons::forSelection(r.shared, r.factory, r.preset);
        EXPECT_EQ((std::vector<bool>{b.bankDelete, b.presetAdd, b.presetDelete, b.presetReplace, b.presetLoad,
                                     b.presetSave, b.presetActivate, b.presetSetDefault}),
                  r.disabled)
            << r.shared << r.factory << r.preset;
    }
}

TEST_F(Edit, TitlesAreDisplayNames) {
    TestManager* m = manager("routing", {{"is-check-routing-compatibility", "true"}});
    auto* bank = new qor::CAudioPresetBank;
    fillBank(*bank, "R", {"Plain", "a:b"});
    bank->preset(0)->name = CString("NoId");
    setBanks(m, {bank});
    select(m, 2, 0);
    // A preset without routing entries fits any routing.
    EXPECT_EQ(m->presetRows, (std::vector<std::string>{"NoId", "a:b"}));
}

// ---------------------------------------------------------------------------------------------------
// Plug-in control

TEST_F(Edit, PluginControlSendsTheDefaultPresetAfterListeningAndAfterAnUpdate) {
    // Without an item: only the listening.
    auto* first = make<qor::CPluginControl>(ui, "ui:plugin-control", "first",
                                            {{"interface-client", "ui.interface-client"},
                                             {"param-registry", "param-registry"}});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(takeNames(), std::vector<std::string>{"listen-registry"});
    // With one: "set-default-preset" right after the listening.
    qor::CAudioPreset preset;
    preset.name = CString("QRTG:Def");
    qor::CLocalData::instance().save(CString("default-preset"), recordOf(preset), nullptr,
                                     qor::CApplicationData::kTypePreset);
    pump();
    conn->sent.clear();
    auto* second = make<qor::CPluginControl>(ui, "ui:plugin-control", "second",
                                             {{"interface-client", "ui.interface-client"},
                                              {"param-registry", "param-registry"}});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(takeNames(), (std::vector<std::string>{"listen-registry", "set-default-preset"}));
    // A manager's set-default reaches both controls through the store.
    TestManager* m = withBanks();
    select(m, 2, 1);
    ASSERT_EQ(errorText(m->runEvent(CString("preset-set-default"))), "");
    pump();
    std::vector<Request> sent = take({"set-default-preset"});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].ints(1)[0], sent[1].ints(1)[0]);
    EXPECT_EQ(second->defaultPreset->name.toUtf8(), "QRTG:B");
    // A/B twice, copy and reset: one request each.
    for (const char* e : {"on-ab", "on-ab", "on-copy", "on-reset"})
        ASSERT_EQ(errorText(second->runEvent(CString(e))), "");
    EXPECT_EQ(takeNames(), (std::vector<std::string>{"exchange-shadow-preset", "exchange-shadow-preset",
                                                     "update-shadow-preset", "activate-default-preset"}));
    // An unreadable item keeps the previous preset, which is sent again.
    qor::CByteBuffer junk;
    junk.setSize(3);
    std::memset(junk.data(), 0, 3);
    qor::CLocalData::instance().save(CString("default-preset"), junk, nullptr, qor::CApplicationData::kTypePreset);
    pump();
    EXPECT_EQ(second->defaultPreset->name.toUtf8(), "QRTG:B");
    EXPECT_EQ(take({"set-default-preset"}).size(), 2u);
    // Not listening: nothing.
    auto* quiet = make<qor::CPluginControl>(ui, "ui:plugin-control", "quiet",
                                            {{"interface-client", "ui.interface-client"}});
    conn->sent.clear();
    ASSERT_EQ(errorText(quiet->runEvent(CString("on-reset"))), "");
    EXPECT_TRUE(takeNames().empty());
}

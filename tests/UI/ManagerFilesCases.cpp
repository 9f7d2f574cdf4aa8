// Bank and preset files: the block layout, round trips through the perform events, the factory bank
// through the bank-load path, refused files that change nothing, saves of the registry's banks through
// requests with consecutive ids, and failed writes that leave the old file as it was.
#include "ManagerSupport.h"

#include "Gfx/Bank/BankResources.h"

using namespace mgrtest;
using qor::CString;

namespace {

// Builds on ManagerTree and adds a fixture with two shared banks plus a helper that gives the
// exact bytes a bank file should hold, so saved files can be compared byte for byte.
class Files : public ManagerTree {
protected:
    // A manager listening to QRTG with two shared banks, "Live" (three presets) and "Two" (one).
    TestManager* withBanks() {
        TestManager* m = manager();
        auto* live = new qor::CAudioPresetBank;
        fillBank(*live, "Live", {"A", "B", "C"});
        auto* two = new qor::CAudioPresetBank;
        fillBank(*two, "Two", {"D"});
        // Unlike the Edit fixture's helper, this one clears neither the connection's sent messages
        // nor the manager's queue.
        setBanks(m, {live, two});
        // Several tests below expect preset names and factory rows under the "QRTG" registry, so
        // the fixture checks that the default manager listens to it.
        EXPECT_EQ(m->presetCore.registryId.toUtf8(), "QRTG");
        return m;
    }
    static std::vector<uint8_t> bankFile(const qor::CAudioPresetBank& bank) {
        // The bank's serialized record wrapped in a block tagged with the bank block id; the tests
        // compare it with files a bank save wrote (445, 661).
        return blockOf(recordOf(bank), qor::CAudioPresetBank::kBlockId);
    }
};

} // namespace

TEST_F(Files, HeaderOfAHundredByteRecord) {
    qor::CByteBuffer record;
    record.setSize(100);
    // The cast wraps modulo 256, so the payload is not a plain ramp: at i = 40, 40 * 7 = 280 is
    // stored as 24.
    for (int i = 0; i < 100; ++i)
        record.data()[i] = uint8_t(i * 7);
    const std::string path = files + "h.cbf";
    ASSERT_EQ(errorText(CPresetManagerCore::writeBlockFile(CString(path.c_str()), qor::CAudioPresetBank::kBlockId,
                                                           record)),
              "");
    const std::vector<uint8_t> bytes = readBytes(path);
    // Guards the twelve-byte slice below from reading past the end of a short file.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
              (std::vector<uint8_t>{0x61, 0x62, 0x6E, 0x6B, 0x64, 0x00, 0x00, 0x00, 0x65, 0x00, 0x94, 0x01}));
    // No temporary file is left beside it.
    int count = 0;
    // Only regular files are counted, so the test relies on `files` starting empty for each test.
    for (const auto& e : std::filesystem::directory_iterator(files))
        count += e.is_regular_file();
    EXPECT_EQ(count, 1);
}

TEST_F(Files, BankAndPresetRoundTrips) {
    TestManager* m = withBanks();
    const std::vector<uint8_t> liveBefore = m->banksBytes();
    // Rows 0 and 1 are the Session Bank and the Factory ROM, so row 2 is the first shared bank,
    // "Live".
    m->bankRow = 2;
    qor::CAttrMap p;
    // The loaded copy is inserted right after the selected shared bank, so it becomes row 3 and
    // "Two" moves down to row 4.
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, "Live.cbf"))), "");
    ASSERT_EQ(errorText(m->presetCore.onPerformBankLoad(chosen(p, files, "Live.cbf"))), "");
    EXPECT_EQ(m->take(), std::vector<std::string>{"reveal bank 3"});
    // The rows and the bank count are checked only after the pump, when the store's notification
    // has rebuilt the lists.
    pump();
    ASSERT_EQ(m->presetCore.sharedBanks.count(), 3);
    EXPECT_EQ(m->bankRows, (std::vector<std::string>{"Session Bank", "Factory ROM", "Live", "Live", "Two"}));
    // The two copies are compared by record size only; the file comparison on the next line checks
    // the exact bytes.
    EXPECT_EQ(recordOf(*m->presetCore.sharedBanks[0]).size(), recordOf(*m->presetCore.sharedBanks[1]).size());
    EXPECT_EQ(bankFile(*m->presetCore.sharedBanks[1]), readBytes(files + "Live.cbf"));
    EXPECT_EQ(storedItem(), m->banksBytes());
    // The stored item matches the banks in memory and no longer matches the two-bank state from
    // before the load.
    EXPECT_NE(storedItem(), liveBefore);

    // A preset of shared bank 1 ("Live" copy), row 1 ("B"), into a file and back below row 0 of "Two".
    m->bankRow = 3;
    m->presetRow = 1;
    ASSERT_EQ(errorText(m->presetCore.onPerformPresetSave(chosen(p, files, "B.cpf"))), "");
    m->bankRow = 4;
    // The preset rows must be rebuilt for the new bank row before presetRow is set; otherwise the
    // load targets the old list.
    ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
    m->presetRow = 0;
    ASSERT_EQ(errorText(m->presetCore.onPerformPresetLoad(chosen(p, files, "B.cpf"))), "");
    pump();
    EXPECT_EQ(m->presetRows, (std::vector<std::string>{"D", "B"}));
    // The loaded preset goes below the selected row 0, giving "D", "B", and the new row is
    // selected.
    EXPECT_EQ(m->presetRow, 1);
    // The manager's commands hold error commands such as "error-bank-load", so an empty list means
    // no step failed.
    EXPECT_TRUE(m->commands.empty());
}

TEST_F(Files, FactoryBankLoadsAsSevenPresets) {
    TestManager* m = manager();
    const qor::CEmbeddedResourceEntry* e = qor::bankResourceDirectory();
    ASSERT_STREQ(e->name, "FactoryROM.cbf");
    uint32_t size = 0;
    // The embedded entry starts with a four-byte size, and the bank file is the bytes after it;
    // memcpy reads the size whatever the alignment of item.
    std::memcpy(&size, e->item, 4);
    writeBytes(files + "FactoryROM.cbf", std::vector<uint8_t>(e->item + 4, e->item + 4 + size));
    // Loading with the Factory ROM row selected works the same as with any other row; since there
    // are no shared banks yet, the new bank becomes the first one, row 2.
    m->bankRow = 1;
    qor::CAttrMap p;
    ASSERT_EQ(errorText(m->presetCore.onPerformBankLoad(chosen(p, files, "FactoryROM.cbf"))), "");
    pump();
    ASSERT_EQ(m->presetCore.sharedBanks.count(), 1);
    EXPECT_EQ(m->presetCore.sharedBanks[0]->count(), 7);
    EXPECT_EQ(m->bankRow, 2);
    EXPECT_EQ(m->presetRows.size(), 7u);
    EXPECT_TRUE(m->commands.empty());
}

TEST_F(Files, RefusedFilesChangeNothing) {
    TestManager* m = withBanks();
    m->bankRow = 2;
    m->presetRow = 0;
    // Builds the preset rows for bank row 2, so the preset loads below have a selected target.
    ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
    qor::CAudioPresetBank good;
    fillBank(good, "Good", {"X", "Y"});
    const std::vector<uint8_t> bank = bankFile(good);
    const std::vector<uint8_t> preset = blockOf(recordOf(*good.preset(0)), qor::CAudioPreset::kBlockId);
    qor::CAudioPresetBank stranger;
    fillBank(stranger, "Routing", {"X", "Y"}, "QRIO");
    auto badCheck = [](std::vector<uint8_t> b) {
        // Offset 8 is where the size lambda below writes the size's checksum, so flipping one bit
        // there breaks the header check.
        b[8] ^= 1;
        return b;
    };
    auto truncated = [](std::vector<uint8_t> b) {
        b.resize(b.size() - 6);
        return b;
    };
    // Writes n as the size at offset 4 and its Adler-32 at offset 8, taken over the four bytes of
    // n low byte first, so only the size value itself is judged. For n = 0x80000010 the bytes are
    // 0x10, 0, 0, 0x80; a runs 17, 17, 17, 145 and s runs 17, 34, 51, 196, giving (196 << 16) |
    // 145.
    auto size = [](std::vector<uint8_t> b, uint32_t n) {
        std::memcpy(b.data() + 4, &n, 4);
        const uint32_t check = 1 + (n & 0xff) + ((n >> 8) & 0xff) + ((n >> 16) & 0xff) + ((n >> 24) & 0xff);
        uint32_t a = 1, s = 0;
        for (int i = 0; i < 4; ++i) {
            a = (a + ((n >> (8 * i)) & 0xff)) % 65521;
            s = (s + a) % 65521;
        }
        (void)check;
        const uint32_t adler = (s << 16) | a;
        std::memcpy(b.data() + 8, &adler, 4);
        return b;
    };
    // A bank record whose preset count is far beyond its bytes.
    qor::CMemoryWriteBuffer huge(64);
    ASSERT_EQ(huge.writeString(CString("Huge")), nullptr);
    // The record ends right after this count, so any count above zero runs past the record's
    // bytes.
    ASSERT_EQ(huge.writeInt(int32_t(0x7fffffff)), nullptr);
    qor::CByteBuffer hugeRecord;
    huge.getData(hugeRecord, true);
    struct Case {
        const char* what;
        bool asBank;
        std::vector<uint8_t> bytes;
        const char* command;
    } cases[] = {
        {"preset file as bank", true, preset, "error-bank-load"},
        {"bank file as preset", false, bank, "error-preset-load"},
        {"bad size check", true, badCheck(bank), "error-bank-load"},
        {"truncated zlib", true, truncated(bank), "error-bank-load"},
        {"truncated preset", false, truncated(preset), "error-preset-load"},
        {"another registry", true, bankFile(stranger), "error-bank-load"},
        {"another registry preset", false, blockOf(recordOf(*stranger.preset(0)), qor::CAudioPreset::kBlockId),
         "error-preset-load"},
        {"negative size", true, size(bank, 0x80000010u), "error-bank-load"},
        {"size beyond the cap", true, size(bank, 0x7ffffff0u), "error-bank-load"},
        {"size above the record", true, size(bank, uint32_t(recordOf(good).size() + 50)), "error-bank-load"},
        {"oversized count", true, blockOf(hugeRecord, qor::CAudioPresetBank::kBlockId), "error-bank-load"},
        {"empty file", true, {}, "error-bank-load"},
    };
    // Taken once for all cases, so a case that changed the banks or the stored item would also
    // fail every case after it.
    const std::vector<uint8_t> before = m->banksBytes();
    const std::vector<uint8_t> storedBefore = storedItem();
    for (const Case& c : cases) {
        writeBytes(files + "in", c.bytes);
        m->commands.clear();
        qor::CAttrMap p;
        if (c.asBank)
            ASSERT_EQ(errorText(m->presetCore.onPerformBankLoad(chosen(p, files, "in"))), "");
        else
            ASSERT_EQ(errorText(m->presetCore.onPerformPresetLoad(chosen(p, files, "in"))), "");
        pump();
        // Each refusal must raise exactly its own error command; the empty take() below shows no
        // bank or preset was revealed or renamed.
        EXPECT_EQ(m->commands, std::vector<std::string>{c.command}) << c.what;
        EXPECT_EQ(m->banksBytes(), before) << c.what;
        EXPECT_EQ(storedItem(), storedBefore) << c.what;
        EXPECT_EQ(m->take(), std::vector<std::string>{}) << c.what;
    }
    // A missing file, and a name that is only an embedded resource, are load errors too.
    qor::CAttrMap p;
    m->commands.clear();
    ASSERT_EQ(errorText(m->presetCore.onPerformBankLoad(chosen(p, "", "ManagerROM.cbf"))), "");
    ASSERT_EQ(errorText(m->presetCore.onPerformBankLoad(chosen(p, files, "none.cbf"))), "");
    EXPECT_EQ(m->commands, (std::vector<std::string>{"error-bank-load", "error-bank-load"}));
    EXPECT_EQ(m->banksBytes(), before);
    // An empty file name does nothing at all.
    m->commands.clear();
    // An empty name is skipped before any file access, so not even an error command is raised.
    ASSERT_EQ(errorText(m->presetCore.onPerformBankLoad(chosen(p, files, ""))), "");
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, ""))), "");
    EXPECT_TRUE(m->commands.empty());
}

TEST_F(Files, RegistryBanksSaveThroughRequestsWithConsecutiveIds) {
    TestManager* m = manager();
    conn->sent.clear();
    qor::CAttrMap p;
    // The Session Bank row is saved twice, so two bank requests go out before the factory ones.
    m->bankRow = 0;
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, "S1.cbf"))), "");
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, "S2.cbf"))), "");
    m->bankRow = 1;
    ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, "F.cbf"))), "");
    m->presetRow = 2;
    ASSERT_EQ(errorText(m->presetCore.onPerformPresetSave(chosen(p, files, "F2.cpf"))), "");
    pump();
    const std::vector<Request> sent = take({"request-bank", "request-preset"});
    ASSERT_EQ(sent.size(), 4u);
    const int32_t id = int32_t(m->presetCore.registryListenerId);
    // Each request carries the listener id and then a request id counted from 0 across both
    // request kinds, followed by the bank row. The preset request also carries the preset row, 2.
    EXPECT_EQ(sent[0].ints(3), (std::vector<int32_t>{id, 0, 0}));
    EXPECT_EQ(sent[1].ints(3), (std::vector<int32_t>{id, 1, 0}));
    EXPECT_EQ(sent[2].ints(3), (std::vector<int32_t>{id, 2, 1}));
    EXPECT_EQ(sent[3].ints(5), (std::vector<int32_t>{id, 3, 1, 2, -1}));
    // Every answer found its pending request and removed it, so none is left waiting.
    EXPECT_EQ(m->presetCore.pendingRequests.count(), 0);
    // Each answer wrote its own file.
    for (const char* name : {"S1.cbf", "S2.cbf", "F.cbf"}) {
        qor::CAudioPresetBank read;
        EXPECT_EQ(errorText(CPresetManagerCore::readBankFile(CString((files + name).c_str()), read)), "") << name;
    }
    qor::CAudioPresetBank factory;
    ASSERT_EQ(errorText(CPresetManagerCore::readBankFile(CString((files + "F.cbf").c_str()), factory)), "");
    // The test registry's factory bank holds three presets, F0 to F2.
    ASSERT_EQ(factory.count(), 3);
    EXPECT_EQ(factory.preset(0)->name.toUtf8(), "QRTG:F0");
    qor::CAudioPreset f2;
    ASSERT_EQ(errorText(CPresetManagerCore::readPresetFile(CString((files + "F2.cpf").c_str()), f2)), "");
    EXPECT_EQ(f2.name.toUtf8(), "QRTG:F2");
}

TEST_F(Files, FailedWritesLeaveTheOldFile) {
    TestManager* m = withBanks();
    m->bankRow = 2;
    m->presetRow = 0;
    qor::CAttrMap p;
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, "Live.cbf"))), "");
    ASSERT_EQ(errorText(m->presetCore.onPerformPresetSave(chosen(p, files, "A.cpf"))), "");
    const std::vector<uint8_t> oldBank = readBytes(files + "Live.cbf");
    const std::vector<uint8_t> oldPreset = readBytes(files + "A.cpf");
    ASSERT_FALSE(oldBank.empty());
    m->bankRow = 3; // "Two": other contents
    ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
    m->presetRow = 0;
    using Fault = CPresetManagerCore::FileFault;
    for (Fault fault : {Fault::write, Fault::close, Fault::replace}) {
        // The fault setting is process-wide and stays set until it is changed, so the reset to
        // none after the loop keeps later saves working.
        CPresetManagerCore::setFileFaultForTesting(fault);
        m->commands.clear();
        // The save targets an existing file, so a failure must leave the earlier "Live" bytes in
        // place.
        ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, "Live.cbf"))), "");
        ASSERT_EQ(errorText(m->presetCore.onPerformPresetSave(chosen(p, files, "A.cpf"))), "");
        EXPECT_EQ(m->commands, (std::vector<std::string>{"error-bank-save", "error-preset-save"}));
        EXPECT_EQ(readBytes(files + "Live.cbf"), oldBank);
        EXPECT_EQ(readBytes(files + "A.cpf"), oldPreset);
        int count = 0;
        for (const auto& e : std::filesystem::directory_iterator(files))
            count += e.is_regular_file();
        EXPECT_EQ(count, 2); // no temporary file left
    }
    CPresetManagerCore::setFileFaultForTesting(Fault::none);
    // A folder that does not exist: the save fails the same way.
    m->commands.clear();
    // A save into a folder that does not exist raises the same error command as an injected fault.
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files + "none/", "X.cbf"))), "");
    EXPECT_EQ(m->commands, std::vector<std::string>{"error-bank-save"});
    // Without a fault the new contents arrive.
    ASSERT_EQ(errorText(m->presetCore.onPerformBankSave(chosen(p, files, "Live.cbf"))), "");
    // Row 3 is "Two", so a successful save gives different bytes than the saved "Live" bank.
    EXPECT_NE(readBytes(files + "Live.cbf"), oldBank);
}

TEST_F(Files, SaveAndLoadDialogsReachThePerformHandlers) {
    TestManager* m = withBanks();
    m->bankRow = 2;
    ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
    qor::CScriptedFileChooser::Answer save;
    save.outcome = qor::CFileChooserOutcome::chosen;
    save.texts = {files + "X_Live"};
    qor::CScriptedFileChooser::Answer load = save;
    load.texts = {files + "X_Live.cbf"};
    // The script is used in order: the save answer, then a default Answer, which the load treats
    // as a cancel, then the load answer.
    chooser.script = {save, qor::CScriptedFileChooser::Answer{}, load};
    ASSERT_EQ(errorText(m->runEvent(CString("bank-save"))), "");
    pump(); // the folder is remembered once the dialog has answered
    ASSERT_EQ(errorText(m->runEvent(CString("bank-load"))), ""); // cancelled
    ASSERT_EQ(errorText(m->runEvent(CString("bank-load"))), "");
    pump();
    ASSERT_EQ(chooser.requests.size(), 3u);
    // The name offered to the dialog has no extension; the written file X_Live.cbf shows the save
    // adds ".cbf" to the chosen text.
    EXPECT_EQ(chooser.requests[0].fileName.toUtf8(), "X_Live");
    // The bank save request uses mode 1.
    EXPECT_EQ(chooser.requests[0].mode, 1);
    EXPECT_EQ(chooser.requests[0].folderKey.toUtf8(), "defpath-bank");
    // The folder comes from the save's answer, which is stored only after the pump that follows
    // the save.
    EXPECT_EQ(chooser.requests[2].initialFolder.toUtf8(), files); // remembered from the save
    // The file holds the "Live" bank; the load inserts its copy at shared index 1, right after the
    // selected bank.
    EXPECT_EQ(readBytes(files + "X_Live.cbf"), bankFile(*m->presetCore.sharedBanks[0]));
    ASSERT_EQ(m->presetCore.sharedBanks.count(), 3);
    EXPECT_EQ(m->presetCore.sharedBanks[1]->name.toUtf8(), "Live");
    EXPECT_TRUE(m->commands.empty());
}

// An entry of more rows or elements than its parameter holds is refused as the chunk path refuses it:
// the load error, nothing changed; the same entry within the parameter's size loads.
TEST_F(Files, EntriesBeyondTheParametersAreRefused) {
    using Registry = qor::CAudioParamRegistry;
    TestManager* m = withBanks();
    m->bankRow = 2;
    m->presetRow = 0;
    ASSERT_EQ(errorText(m->runEvent(CString("preset-update"))), "");
    // The stored parameter "level" as a record of `rows` rows of `elements` values.
    auto level = [](int32_t rows, int32_t elements) {
        // The record is the parameter path, then the four values 1, 1, 0 and the row count, then
        // for each row its element count and that many doubles of 5.0.
        qor::CMemoryWriteBuffer b(256);
        EXPECT_EQ(b.writeString(CString("audio.modMain.level")), nullptr);
        for (int32_t v : {1, 1, 0, rows}) EXPECT_EQ(b.writeInt(v), nullptr);
        for (int32_t r = 0; r < rows; ++r) {
            EXPECT_EQ(b.writeInt(elements), nullptr);
            for (int32_t e = 0; e < elements; ++e) EXPECT_EQ(b.writeDouble(5.0), nullptr);
        }
        qor::CByteBuffer out;
        b.getData(out, true);
        return out;
    };
    const struct {
        const char* what;
        int32_t rows, elements;
        bool refused;
    } cases[] = {{"one value", 1, 1, false},
                 {"rows beyond the groups", Registry::kMaxPresetRows + 1, 1, true},
                 {"elements beyond", 1, Registry::kMaxPresetElements + 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qor::CAudioPresetBank bank;
        fillBank(bank, "Sized", {"P"});
        bank.preset(0)->entries.findOrInsert(CString("level"))->value = level(c.rows, c.elements);
        const std::vector<uint8_t> before = m->banksBytes();
        struct {
            bool asBank;
            std::vector<uint8_t> bytes;
            const char* command;
        } files_[] = {{true, bankFile(bank), "error-bank-load"},
                      {false, blockOf(recordOf(*bank.preset(0)), qor::CAudioPreset::kBlockId), "error-preset-load"}};
        for (const auto& f : files_) {
            writeBytes(files + "sized", f.bytes);
            m->commands.clear();
            qor::CAttrMap p;
            if (f.asBank)
                ASSERT_EQ(errorText(m->presetCore.onPerformBankLoad(chosen(p, files, "sized"))), "");
            else
                ASSERT_EQ(errorText(m->presetCore.onPerformPresetLoad(chosen(p, files, "sized"))), "");
            pump();
            if (c.refused) {
                EXPECT_EQ(m->commands, std::vector<std::string>{f.command});
                EXPECT_EQ(m->banksBytes(), before);
            } else {
                EXPECT_TRUE(m->commands.empty());
                // When accepted, the loaded bank or preset is added, so the banks' bytes must
                // change.
                EXPECT_NE(m->banksBytes(), before);
            }
        }
    }
}

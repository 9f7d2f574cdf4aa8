// The embedded preset data: the factory bank "FactoryROM.cbf" read back through the bank record from the
// resource directory, and the default routing presets "AppDataGlobal_routing-presets" read through the
// global application-data store, which falls back to the embedded default when no file holds the item.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Audio/FactoryBankTable.h"
#include "Audio/CAudioPreset.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Gfx/Bank/BankResources.h"
#include "TestErrors.h"

using namespace qor;
using factorybank::firstRow;
using factorybank::rowsOf;
using factorybank::Texts;
using factorybank::Values;
using qortest::errorText;

namespace {

// The uncompressed bank record of the factory bank. The published size, 12377 bytes, is that of the
// table whose oversampling entry is "io-params.oversampling"; the parameter lives under "modMain", so
// the entry is "oversampling" and both its key and its stored name are 10 characters shorter in each
// of the 7 presets (DataBankGeneratorTest builds the other form and finds 12377).
constexpr int64_t kFactoryPayload = 12377 - 7 * 2 * 10;

// Copies the bytes registered under this exact name out of embeddedResourceMap. A name that is not
// registered gives an empty vector, and the size check of the caller then rejects it.
std::vector<uint8_t> embedded(const char* name) {
    auto it = embeddedResourceMap.find(CString(name));
    if (!it) return {};
    return std::vector<uint8_t>(it->value.data, it->value.data + it->value.size);
}

// Fixture for the bank data. The bank directory is registered once for the whole suite, before its
// first test, so that lookups by name through the map and through loadFromResource both find the
// two items.
class Bank : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerEmbeddedResources(bankResourceDirectory()); }
};

TEST_F(Bank, DirectoryHoldsTheFactoryBankAndTheRoutingPresets) {
    std::vector<std::string> names;
    // The directory ends at the first entry whose item is null. Names are collected in directory
    // order, and the comparison below depends on that order.
    for (const CEmbeddedResourceEntry* e = bankResourceDirectory(); e->item; ++e)
        names.push_back(e->name);
    EXPECT_EQ(names, (std::vector<std::string>{"FactoryROM.cbf", "AppDataGlobal_routing-presets"}));
    // The accessor must return the qorBankResources array itself, not a second table with the same
    // contents.
    EXPECT_EQ(bankResourceDirectory(), qorBankResources);
}

TEST_F(Bank, FactoryBankIsOneBlockHoldingExactlyOneBankRecord) {
    const std::vector<uint8_t> file = embedded("FactoryROM.cbf");
    ASSERT_GT(file.size(), 12u);
    CMemoryReader reader(file.data(), int32_t(file.size()));
    CByteBuffer payload;
    // The whole file must be a single compressed block tagged with the bank's block id. An empty
    // error text means the read succeeded and payload now holds the uncompressed record.
    ASSERT_EQ(errorText(reader.readCompressedData(payload, CAudioPresetBank::kBlockId)), "");
    EXPECT_EQ(reader.position(), reader.size()) << "bytes after the compressed block";
    // Worked out: 12377 - 7 * 2 * 10 = 12377 - 140 = 12237 bytes of uncompressed record.
    EXPECT_EQ(payload.size(), kFactoryPayload);

    // A second reader over the uncompressed bytes only. It lets the test check that the bank
    // record fills the payload exactly, apart from the block check above.
    CMemoryReader record(payload.data(), payload.size());
    CAudioPresetBank bank;
    ASSERT_EQ(errorText(bank.load(record)), "");
    EXPECT_EQ(record.position(), record.size()) << "bytes after the bank record";
    EXPECT_EQ(bank.count(), 7);
}

TEST_F(Bank, FactoryBankLoadsWithTheTabulatedValues) {
    CAudioPresetBank bank;
    // Loads by name through the registered resources rather than the raw map, so the resource
    // lookup and the decompression run together.
    ASSERT_EQ(errorText(bank.loadFromResource(CString("FactoryROM.cbf"))), "");
    EXPECT_EQ(bank.name.toUtf8(), "Session Bank");
    // This is an ASSERT, not an EXPECT, because the loop below indexes the table with the bank's
    // count.
    ASSERT_EQ(bank.count(), int32_t(factorybank::table().size()));
    for (int32_t i = 0; i < bank.count(); ++i) {
        const factorybank::FactoryPreset& f = factorybank::table()[size_t(i)];
        const CAudioPreset& p = *bank.preset(i);
        SCOPED_TRACE(f.name);
        EXPECT_EQ(p.name.toUtf8(), f.name);

        // Every key, and the full parameter name each entry stores.
        std::vector<std::string> keys;
        for (auto it = p.entries.begin(); it != p.entries.end(); ++it)
            keys.push_back(it->key.toUtf8());
        // The expected list is in ascending key order, so the test requires the entries to iterate
        // sorted by key.
        std::vector<std::string> expected{"instance-name",
                                          "io-params.grouping",
                                          "io-params.in-channel-names",
                                          "io-params.in-routing",
                                          "io-params.ms-pairs",
                                          "io-params.out-routing",
                                          "modOutGain.gain",
                                          "modTessarinGEQ.band-count",
                                          "modTessarinGEQ.geq-freqs",
                                          "modTessarinGEQ.geq-gains",
                                          "oversampling"};
        // Only the first preset has the mute entry. Inserting it at position 7 places it right
        // after "modOutGain.gain", so the list stays in ascending order.
        if (i == 0) expected.insert(expected.begin() + 7, "modOutGain.mute");
        EXPECT_EQ(keys, expected);
        for (const std::string& key : keys) {
            // The third argument of rowsOf asks for text rows (1) for the two name entries and
            // number rows (0) for all others. rowsOf also fills name with the full parameter name
            // stored with the entry.
            const bool text = key == "instance-name" || key == "io-params.in-channel-names";
            std::string name;
            EXPECT_FALSE(rowsOf(p, key.c_str(), text ? 1 : 0, name).empty()) << key;
            EXPECT_EQ(name, "audio.modMain." + key);
        }

        std::string name;
        // Each row holds 7 band gains. decibels converts each stored number so it can be compared
        // with the table's dB figure within 0.005 dB.
        const auto gains = rowsOf(p, "modTessarinGEQ.geq-gains", 0, name);
        ASSERT_EQ(gains.size(), f.gainsDb.size());
        for (size_t r = 0; r < gains.size(); ++r) {
            ASSERT_EQ(gains[r].numbers.size(), 7u);
            for (size_t b = 0; b < 7; ++b)
                EXPECT_NEAR(factorybank::decibels(gains[r].numbers[b]), f.gainsDb[r][b], 0.005)
                    << "row " << r << " band " << b;
        }
        // The output gain keeps one number per row, and there are as many rows as the table lists
        // for the preset.
        const auto out = rowsOf(p, "modOutGain.gain", 0, name);
        ASSERT_EQ(out.size(), f.outGainDb.size());
        for (size_t r = 0; r < out.size(); ++r) {
            ASSERT_EQ(out[r].numbers.size(), 1u);
            EXPECT_NEAR(factorybank::decibels(out[r].numbers[0]), f.outGainDb[r], 0.005) << "row " << r;
        }
        EXPECT_EQ(firstRow(p, "io-params.grouping", 0, name).numbers, f.grouping);
        EXPECT_EQ(firstRow(p, "io-params.ms-pairs", 0, name).numbers, f.msPairs);
        // Every factory preset routes inputs and outputs 1 and 2 and leaves the other six slots at
        // 0.
        EXPECT_EQ(firstRow(p, "io-params.in-routing", 0, name).numbers, (Values{1, 2, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(firstRow(p, "io-params.out-routing", 0, name).numbers, (Values{1, 2, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(firstRow(p, "oversampling", 0, name).numbers, (Values{1}));
        EXPECT_EQ(firstRow(p, "modTessarinGEQ.band-count", 0, name).numbers, (Values{7}));
        EXPECT_EQ(firstRow(p, "modTessarinGEQ.geq-freqs", 0, name).numbers,
                  (Values{64, 150, 350, 1000, 2000, 6000, 12000}));
        EXPECT_EQ(firstRow(p, "instance-name", 1, name).texts, (Texts{"Unnamed instance"}));
        // channelNames is told whether this is the first preset, because that preset carries a
        // channel name list of its own.
        EXPECT_EQ(firstRow(p, "io-params.in-channel-names", 1, name).texts, factorybank::channelNames(i == 0));
        if (i == 0) {
            EXPECT_EQ(firstRow(p, "modOutGain.mute", 0, name).numbers, (Values{0}));
        }
        // Master presets never trip the routing test (their keys carry "io-params.").
        EXPECT_TRUE(p.isRoutingCompatible(false, false));
    }
}

// ---- The routing presets, through the global store.

class BankRouting : public Bank {
protected:
    // Each test gets a fresh folder: mkdtemp fills in the X's of pattern in place. The user and
    // common config homes both point inside that folder and the module folder is cleared, so no
    // existing file can hold the item. The global store is reset only after these changes are
    // made.
    void SetUp() override {
        char pattern[] = "/tmp/qor-bank-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_CONFIG_HOME", (root + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root + "/common").c_str(), 1);
        savedModuleFolder = moduleFolder();
        moduleFolder() = CString();
        CGlobalData::instance().resetForTesting();
    }
    // Undoes SetUp. The store is reset, the saved module folder is put back, and the folder is
    // removed. The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        CGlobalData::instance().resetForTesting();
        moduleFolder() = savedModuleFolder;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // The store's "routing-presets" item read as its bank list: a count, then the bank records.
    static std::vector<std::unique_ptr<CAudioPresetBank>> storedList() {
        std::vector<std::unique_ptr<CAudioPresetBank>> banks;
        CByteBuffer item;
        // Asks the store for the item as a preset list. The reader below then expects a count
        // followed by that many bank records.
        CGlobalData::instance().load(CString("routing-presets"), item, CApplicationData::kTypePresetList, false);
        CMemoryReader reader(item.data(), item.size());
        int32_t count = 0;
        EXPECT_EQ(errorText(reader.readInt(count)), "");
        // The cap of 16 bounds the loop if a wrong count is read, so a bad item cannot make the
        // loop run on without end.
        for (int32_t b = 0; b < count && b < 16; ++b) {
            banks.push_back(std::make_unique<CAudioPresetBank>());
            EXPECT_EQ(errorText(banks.back()->load(reader)), "");
        }
        // The records must fill the item exactly. Bytes left over would mean the count and the
        // records disagree.
        EXPECT_EQ(reader.position(), reader.size()) << "bytes after the bank records";
        return banks;
    }

    std::string root;
    CString savedModuleFolder;
};

TEST_F(BankRouting, GlobalStoreServesTheEmbeddedDefaultStereoPreset) {
    const auto banks = storedList();
    ASSERT_EQ(banks.size(), 1u);
    const CAudioPresetBank& bank = *banks[0];
    EXPECT_EQ(bank.name.toUtf8(), "Routing Presets");
    ASSERT_EQ(bank.count(), 1);
    const CAudioPreset& p = *bank.preset(0);
    EXPECT_EQ(p.name.toUtf8(), "QRIO:Default Stereo");

    struct Expected {
        const char* key;
        Values numbers;
    };
    const std::vector<Expected> numbers{{"in-routing", {1, 2, 0, 0, 0, 0, 0, 0}},
                                        {"out-routing", {1, 2, 0, 0, 0, 0, 0, 0}},
                                        {"grouping", {0, 0, 1, 1, 2, 2, 3, 3}},
                                        {"ms-pairs", {0, 0, 0, 0, 0, 0, 0, 0}}};
    // Four number entries plus the one text entry, "in-channel-names", make five entries in all.
    EXPECT_EQ(p.entries.count(), int32_t(numbers.size()) + 1);
    for (const Expected& e : numbers) {
        std::string name;
        const auto rows = rowsOf(p, e.key, 0, name);
        ASSERT_EQ(rows.size(), 1u) << e.key;
        EXPECT_EQ(rows[0].numbers, e.numbers) << e.key;
        // In this preset the keys lack the "io-params." prefix that the factory preset keys carry.
        // The stored parameter name still includes it.
        EXPECT_EQ(name, std::string("audio.modMain.io-params.") + e.key);
    }
    std::string name;
    // The default stereo preset uses the same channel names as the first factory preset,
    // channelNames(true).
    EXPECT_EQ(firstRow(p, "in-channel-names", 1, name).texts, factorybank::channelNames(true));
    EXPECT_EQ(name, "audio.modMain.io-params.in-channel-names");
    // A plain stereo routing: usable whether mid/side and side-chain are allowed or not.
    EXPECT_TRUE(p.isRoutingCompatible(false, false));
}

} // namespace

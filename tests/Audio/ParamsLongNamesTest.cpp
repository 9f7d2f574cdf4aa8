// Names longer than a stream string may be: a program name or a stored text parameter (channel labels)
// whose UTF-8 form exceeds what the readers take makes the preset and bank saves refuse with the reason,
// instead of writing records that do not load again; a name at the limit saves and loads back; and a
// program whose text cannot be stored still switches back with all its other values.
#include <gtest/gtest.h>

#include <string>

#include "Core/CInputStream.h"
#include "ParamsRegistrySupport.h"

using namespace regtest;
using qor::CAudioParam;
using qor::CAudioParamRegistry;
using qor::CAudioPreset;
using qor::CAudioPresetBank;

namespace {

constexpr int32_t kLimit = qor::CInputStream::kMaxStringBytes;

qor::CString longText(char16_t unit, int count) {
    const std::u16string units(size_t(count), unit);
    return qor::CString::fromUtf16(units.data(), count);
}

class LongNames : public Tree {
protected:
    void SetUp() override {
        Tree::SetUp();
        defineNumbers("modMain.gain", "1");
        defineText("modMain.preset-name", "Default");
        defineText("modMain.labels", "Left", true);

        bank.name = S("Session Bank");
        bank.resize(2);
        bank.preset(0)->name = S("QLNG:Zero");
        bank.preset(1)->name = S("QLNG:One");
        registerBankResource("LongNamesTestROM.cbf", bank, resource);
    }
    void TearDown() override {
        qor::embeddedResourceMap.erase(S("LongNamesTestROM.cbf"));
        Tree::TearDown();
    }

    void start() {
        master = registry("param-registry", "QLNG", "plugin.modMain",
                          {{"is-master", "true"},
                           {"file", "LongNamesTestROM.cbf"},
                           {"preset-name-param", "plugin.modMain.preset-name"},
                           {"preset-naming", "Master preset"}});
        gain = collector->getParam(S("plugin.modMain.gain"));
        defined("plugin.modMain.preset-name");
        labels = defined("plugin.modMain.labels");
        collector->bindParams();
    }

    // The first line of the error, which names the reason; consumes the error.
    static std::string reason(qor::CError* error) {
        const std::string text = errorText(error);
        return text.substr(0, text.find('\n'));
    }

    CAudioPresetBank bank;
    Bytes resource;
    CAudioParamRegistry* master = nullptr;
    CAudioParam* gain = nullptr;
    CAudioParam* labels = nullptr;
};

// The program's full name is the registry's id, a colon and the name: 5 bytes before the name's own.
TEST_F(LongNames, ProgramNameOverTheLimitRefusesBankAndPresetSaves) {
    start();
    struct Case {
        const char* what;
        qor::CString name;
        int32_t fullBytes;
    };
    const Case cases[] = {
        {"ASCII at the limit", longText(u'n', kLimit - 5), kLimit},
        {"ASCII one over", longText(u'n', kLimit - 4), kLimit + 1},
        {"euro signs over the limit in bytes only", longText(u'\u20AC', 20479), 5 + 3 * 20479},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRow(gain, 0, {42});
        master->renamePreset(0, c.name, this);
        qor::CString full;
        master->getProgramName(full);
        ASSERT_EQ(full.length(), 5 + c.name.length());

        qor::CMemoryWriteBuffer bankOut(2048), presetOut(2048);
        qor::CError* bankError = master->acquireBank(false, bankOut);
        qor::CError* presetError = master->acquirePreset(false, -1, -1, presetOut);
        if (c.fullBytes > kLimit) {
            const std::string expected = "String length " + std::to_string(c.fullBytes) +
                                         " too long in writeString() (at most 61440 bytes).";
            EXPECT_EQ(reason(bankError), expected);
            EXPECT_EQ(reason(presetError), expected);
            // Nothing lost: the program keeps its name and its values.
            qor::CString still;
            master->getProgramName(still);
            EXPECT_TRUE(still == full);
            EXPECT_EQ(valueOf(gain), 42.0);
            continue;
        }
        ASSERT_EQ(errorText(bankError), "");
        ASSERT_EQ(errorText(presetError), "");
        // What was saved loads back with the name whole.
        setRow(gain, 0, {3});
        master->renamePreset(0, S("Short"), this);
        const Bytes saved = bytesOf(bankOut);
        qor::CMemoryReader reader(saved.data(), int32_t(saved.size()));
        ASSERT_EQ(errorText(master->activateBank(reader, true)), "");
        qor::CString back;
        master->getProgramName(back);
        EXPECT_TRUE(back == full);
        EXPECT_EQ(valueOf(gain), 42.0);
        const Bytes preset = bytesOf(presetOut);
        qor::CMemoryReader presetReader(preset.data(), int32_t(preset.size()));
        ASSERT_EQ(errorText(master->activatePreset(presetReader, false, -1)), "");
        master->getProgramName(back);
        EXPECT_TRUE(back == full);
    }
}

// Channel labels are a stored text parameter: a text over the limit refuses the save, and the program
// it belongs to still switches back with its other values (the labels take their default there).
TEST_F(LongNames, StoredTextOverTheLimitRefusesTheSaveAndKeepsTheProgramLoadable) {
    start();
    setRow(gain, 0, {42});
    labels->setStringValue(0, 0, longText(u'\u00E9', kLimit / 2 + 1), nullptr, nullptr, nullptr);

    qor::CMemoryWriteBuffer presetOut(2048), bankOut(2048);
    EXPECT_EQ(reason(master->acquirePreset(false, -1, -1, presetOut)),
              "String length 61442 too long in writeString() (at most 61440 bytes).");
    EXPECT_EQ(reason(master->acquireBank(false, bankOut)),
              "String length 61442 too long in writeString() (at most 61440 bytes).");

    master->setProgram(1, nullptr);
    EXPECT_EQ(valueOf(gain), 1.0);
    master->setProgram(0, nullptr);
    EXPECT_EQ(valueOf(gain), 42.0) << "the program without its labels still applies";
    EXPECT_EQ(labels->getStringValue(0, 0).toUtf8(), "Left");

    // With a text that fits, the bank saves and loads again.
    labels->setStringValue(0, 0, longText(u'\u00E9', kLimit / 2), nullptr, nullptr, nullptr);
    qor::CMemoryWriteBuffer fits(2048);
    ASSERT_EQ(errorText(master->acquireBank(false, fits)), "");
    labels->setStringValue(0, 0, S("x"), nullptr, nullptr, nullptr);
    const Bytes saved = bytesOf(fits);
    qor::CMemoryReader reader(saved.data(), int32_t(saved.size()));
    ASSERT_EQ(errorText(master->activateBank(reader, true)), "");
    EXPECT_TRUE(labels->getStringValue(0, 0) == longText(u'\u00E9', kLimit / 2));
}

} // namespace

// The factory bank "FactoryROM.cbf" as the build writes it (Gfx/Bank): its seven presets hold the values
// of the product's table, and the file is exactly what the independent builder below makes of that
// table with the preset and bank records.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "FactoryBankTable.h"
#include "ParamsRecordsSupport.h"

using namespace paramtest;
using qor::CAudioParamStorage;
using qor::CAudioPreset;
using qor::CAudioPresetBank;

namespace {

using factorybank::channelNames;
using factorybank::FactoryPreset;
using factorybank::rowsOf;
using factorybank::table;
using factorybank::Texts;
using factorybank::Values;

// ---- The generator.

qor::CByteBuffer entryOf(const std::string& key, int32_t dtype, const std::vector<Values>& rows,
                         const std::vector<Texts>& texts) {
    // Builds one preset entry: a storage of one-component elements of the given data type is
    // filled row by row and saved after the key's full name, "audio.modMain." followed by the key.
    CAudioParamStorage storage;
    qor::CAudioParamFormat format;
    format.esize = 1;
    format.dtype = dtype;
    storage.resetFormat(format);
    // Numeric entries (type 0) take their rows from `rows`; text entries take them from `texts`,
    // one row per text list.
    const size_t count = dtype == 0 ? rows.size() : texts.size();
    for (size_t r = 0; r < count; ++r) {
        qor::CAudioParamData items;
        Values values;
        if (dtype == 0) {
            values = rows[r];
        } else {
            for (const std::string& t : texts[r])
                values.push_back(double(items.addString(qor::CString(t.c_str()))));
        }
        qor::CAudioParamValueChange change;
        change.row = int32_t(r);
        change.elementCount = int32_t(values.size());
        change.truncate = true;
        change.format = storage.format();
        change.values = values.data();
        change.items = &items;
        storage.setValues(change);
    }
    const std::string name = "audio.modMain." + key;
    qor::CMemoryWriteBuffer w(2048);
    EXPECT_EQ(w.writeString(qor::CString(name.c_str())), nullptr);
    EXPECT_EQ(storage.save(w, -1), nullptr);
    qor::CByteBuffer out;
    w.getData(out, false);
    return out;
}

// Turns decibels into amplitude ratios, 10^(d/20): 0 dB gives 1 and -20 dB gives 0.1.
Values linear(const Values& dB) {
    Values out;
    for (double d : dB)
        out.push_back(std::pow(10.0, d / 20.0));
    return out;
}

// Every preset gets the same entries, written in the same order; only preset 0 also gets
// modOutGain.mute, which gives it 12 entries against 11 for the others. Gains are stored as linear
// ratios.
void buildFactoryBank(CAudioPresetBank& bank) {
    bank.name = qor::CString("Session Bank");
    bank.resize(int32_t(table().size()));
    for (size_t i = 0; i < table().size(); ++i) {
        const FactoryPreset& f = table()[i];
        CAudioPreset& p = *bank.preset(int32_t(i));
        p.name = qor::CString(f.name);
        auto put = [&](const char* key, int32_t dtype, const std::vector<Values>& rows,
                       const std::vector<Texts>& texts) {
            // The entry is keyed by the short key, while its saved name carries the
            // "audio.modMain." prefix.
            p.entries[qor::CString(key)] = entryOf(key, dtype, rows, texts);
        };
        put("instance-name", 1, {}, {{"Unnamed instance"}});
        put("io-params.in-channel-names", 1, {}, {channelNames(i == 0)});
        put("io-params.in-routing", 0, {{1, 2, 0, 0, 0, 0, 0, 0}}, {});
        put("io-params.out-routing", 0, {{1, 2, 0, 0, 0, 0, 0, 0}}, {});
        put("oversampling", 0, {{1}}, {});
        put("io-params.grouping", 0, {f.grouping}, {});
        put("io-params.ms-pairs", 0, {f.msPairs}, {});
        put("modTessarinGEQ.band-count", 0, {{7}}, {});
        put("modTessarinGEQ.geq-freqs", 0, {{64, 150, 350, 1000, 2000, 6000, 12000}}, {});
        std::vector<Values> gains;
        for (const Values& row : f.gainsDb)
            gains.push_back(linear(row));
        put("modTessarinGEQ.geq-gains", 0, gains, {});
        std::vector<Values> outGain;
        for (double d : f.outGainDb)
            outGain.push_back(linear({d}));
        put("modOutGain.gain", 0, outGain, {});
        if (i == 0) put("modOutGain.mute", 0, {{0}}, {});
    }
}

Bytes recordOf(const CAudioPresetBank& bank) {
    return written([&](auto& w) { return bank.save(w); });
}

// A file that cannot be opened yields an empty vector, which the tests report together with the
// path.
Bytes fileBytes() {
    std::ifstream in(QOR_FACTORY_ROM, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Values decibels(const Values& v) {
    Values out;
    for (double x : v)
        out.push_back(std::round(20.0 * std::log10(x) * 100.0) / 100.0);
    return out;
}

} // namespace

TEST(ParamsFactoryBank, FileHoldsTheGeneratorsRecord) {
    CAudioPresetBank bank;
    buildFactoryBank(bank);
    const Bytes file = fileBytes();
    ASSERT_FALSE(file.empty()) << QOR_FACTORY_ROM;
    qor::CMemoryReader reader(file.data(), int32_t(file.size()));
    qor::CByteBuffer payload;
    // The file holds one compressed block with the bank's block id; its uncompressed payload must
    // match the generated bank record byte for byte.
    ASSERT_EQ(errorText(reader.readCompressedData(payload, CAudioPresetBank::kBlockId)), "");
    EXPECT_EQ(Bytes(payload.data(), payload.data() + payload.size()), recordOf(bank));
}

TEST(ParamsFactoryBank, LoadedBankHoldsTheTable) {
    // The resource map entry points into this buffer, so the buffer has to stay alive while the
    // entry is registered; the entry is erased right after loading.
    static Bytes file = fileBytes();
    ASSERT_GE(file.size(), 4u);
    qor::embeddedResourceMap[qor::CString("FactoryROM.cbf")] = {file.data(), int32_t(file.size())};
    CAudioPresetBank bank;
    ASSERT_EQ(errorText(bank.loadFromResource(qor::CString("FactoryROM.cbf"))), "");
    qor::embeddedResourceMap.erase(qor::CString("FactoryROM.cbf"));
    EXPECT_EQ(bank.name.toUtf8(), "Session Bank");
    ASSERT_EQ(bank.count(), 7);
    for (int32_t i = 0; i < 7; ++i) {
        const CAudioPreset& p = *bank.preset(i);
        const FactoryPreset& f = table()[size_t(i)];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(p.name.toUtf8(), f.name);
        // Preset 0 holds the extra mute entry.
        EXPECT_EQ(p.entries.count(), i == 0 ? 12 : 11);
        std::string name;
        auto gains = rowsOf(p, "modTessarinGEQ.geq-gains", 0, name);
        EXPECT_EQ(name, "audio.modMain.modTessarinGEQ.geq-gains");
        ASSERT_EQ(gains.size(), f.gainsDb.size());
        for (size_t r = 0; r < gains.size(); ++r)
            EXPECT_EQ(decibels(gains[r].numbers), f.gainsDb[r]);
        auto out = rowsOf(p, "modOutGain.gain", 0, name);
        ASSERT_EQ(out.size(), f.outGainDb.size());
        for (size_t r = 0; r < out.size(); ++r)
            EXPECT_EQ(decibels(out[r].numbers), (Values{f.outGainDb[r]}));
        EXPECT_EQ(rowsOf(p, "io-params.grouping", 0, name)[0].numbers, f.grouping);
        EXPECT_EQ(rowsOf(p, "io-params.ms-pairs", 0, name)[0].numbers, f.msPairs);
        EXPECT_EQ(rowsOf(p, "io-params.in-routing", 0, name)[0].numbers, (Values{1, 2, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(rowsOf(p, "io-params.out-routing", 0, name)[0].numbers, (Values{1, 2, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(rowsOf(p, "oversampling", 0, name)[0].numbers, (Values{1}));
        EXPECT_EQ(name, "audio.modMain.oversampling");
        EXPECT_EQ(rowsOf(p, "modTessarinGEQ.band-count", 0, name)[0].numbers, (Values{7}));
        EXPECT_EQ(rowsOf(p, "modTessarinGEQ.geq-freqs", 0, name)[0].numbers,
                  (Values{64, 150, 350, 1000, 2000, 6000, 12000}));
        EXPECT_EQ(rowsOf(p, "instance-name", 1, name)[0].texts, (Texts{"Unnamed instance"}));
        const Texts channels = rowsOf(p, "io-params.in-channel-names", 1, name)[0].texts;
        ASSERT_EQ(channels.size(), 16u);
        EXPECT_EQ(channels[0], i == 0 ? "L" : "IN1");
        EXPECT_EQ(channels[1], i == 0 ? "R" : "IN2");
        EXPECT_EQ(channels[2], "IN3");
        EXPECT_EQ(channels[15], "IN16");
        EXPECT_EQ(p.entries.contains(qor::CString("modOutGain.mute")), i == 0);
    }
}

// The factory bank "FactoryROM.cbf" (Sources/Audio/Resources): its seven presets hold the values of the
// product's table, and the file is exactly what the generator below writes. With QOR_WRITE_FACTORY_ROM
// set to a path, the generator first writes the file there (run once after changing the table).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "Core/CResourceReader.h"
#include "ParamsRecordsSupport.h"

using namespace paramtest;
using qor::CAudioParamStorage;
using qor::CAudioPreset;
using qor::CAudioPresetBank;

namespace {

using Values = std::vector<double>;
using Texts = std::vector<std::string>;

// ---- The generator.

qor::CByteBuffer entryOf(const std::string& key, int32_t dtype, const std::vector<Values>& rows,
                         const std::vector<Texts>& texts) {
    CAudioParamStorage storage;
    qor::CAudioParamFormat format;
    format.esize = 1;
    format.dtype = dtype;
    storage.resetFormat(format);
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

Values linear(const Values& dB) {
    Values out;
    for (double d : dB)
        out.push_back(std::pow(10.0, d / 20.0));
    return out;
}

struct FactoryPreset {
    const char* name;
    Values grouping;
    Values msPairs;
    std::vector<Values> gainsDb;
    Values outGainDb;
};

const std::vector<FactoryPreset>& table() {
    static const std::vector<FactoryPreset> presets{
        {"QRTG:Default", {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 0, 0, 0, 0, 0, 0}, {{0, 0, 0, 0, 0, 0, 0}}, {0}},
        {"QRTG:Inverted Smiley",
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {{-2.10, -0.40, 1.29, 2.09, 1.29, -0.40, -2.10}},
         {0}},
        {"QRTG:More Loudness",
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {{1.20, 0, 0, 1.70, 0, 0.80, 2.40}},
         {0}},
        {"QRTG:High Freq Roll-off",
         {0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0, 0},
         {{0, 0, 0, -0.50, -1.20, -2.30, -4.10}},
         {0}},
        {"QRTG:Boom Box",
         {0, 1, 0, 0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0, 0, 0, 0},
         {{6.12, 0.20, 0, 0.60, -0.30, -0.30, 5.40}, {-2.74, 0, 0, -1.13, 0, 0, 4.51}},
         {0}},
        {"QRTG:Stereo Sheen",
         {0, 1, 0, 0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0, 0, 0, 0},
         {{2.00, 0.70, 0, 0, 0, 0.70, 2.00}, {-7.30, -1.40, 0, 0, 0.40, 1.50, 4.90}},
         {0}},
        {"QRTG:Strange Stereo",
         {0, 1, 0, 0, 0, 0, 0, 0},
         {1, 1, 0, 0, 0, 0, 0, 0},
         {{-0.50, -4.80, -1.90, 2.80, 3.30, 2.50, 5.30}, {9.60, 4.70, 0.50, -1.10, 0.40, 2.10, -1.80}},
         {0, 1.70}},
    };
    return presets;
}

Texts channelNames(bool stereo) {
    Texts names;
    for (int i = 1; i <= 16; ++i)
        names.push_back(stereo && i <= 2 ? (i == 1 ? "L" : "R") : "IN" + std::to_string(i));
    return names;
}

void buildFactoryBank(CAudioPresetBank& bank) {
    bank.name = qor::CString("Session Bank");
    bank.resize(int32_t(table().size()));
    for (size_t i = 0; i < table().size(); ++i) {
        const FactoryPreset& f = table()[i];
        CAudioPreset& p = *bank.preset(int32_t(i));
        p.name = qor::CString(f.name);
        auto put = [&](const char* key, int32_t dtype, const std::vector<Values>& rows,
                       const std::vector<Texts>& texts) {
            p.entries[qor::CString(key)] = entryOf(key, dtype, rows, texts);
        };
        put("instance-name", 1, {}, {{"Unnamed instance"}});
        put("io-params.in-channel-names", 1, {}, {channelNames(i == 0)});
        put("io-params.in-routing", 0, {{1, 2, 0, 0, 0, 0, 0, 0}}, {});
        put("io-params.out-routing", 0, {{1, 2, 0, 0, 0, 0, 0, 0}}, {});
        put("io-params.oversampling", 0, {{1}}, {});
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

Bytes fileBytes() {
    std::ifstream in(QOR_FACTORY_ROM, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- Reading back, independently of the generator.

struct Row {
    Values numbers;
    Texts texts;
};

std::vector<Row> rowsOf(const CAudioPreset& p, const char* key, int32_t dtype, std::string& name) {
    std::vector<Row> out;
    auto it = p.entries.find(qor::CString(key));
    if (!it) return out;
    qor::CMemoryReader reader(it->value.data(), it->value.size());
    qor::CString entryName;
    EXPECT_EQ(reader.readString(entryName), nullptr);
    name = entryName.toUtf8();
    CAudioParamStorage storage;
    qor::CAudioParamFormat format;
    format.esize = 1;
    format.dtype = dtype;
    storage.resetFormat(format);
    EXPECT_EQ(errorText(storage.load(reader)), "") << key;
    for (int32_t r = 0; r < storage.rowCount(); ++r) {
        Row row;
        const double* v = storage.rowValues(r);
        for (int32_t e = 0; v && e < storage.rowLength(r); ++e) {
            if (dtype == 0)
                row.numbers.push_back(v[e]);
            else
                row.texts.push_back(storage.items().getString(CAudioParamStorage::itemIndex(v[e])).toUtf8());
        }
        out.push_back(row);
    }
    return out;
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
    if (const char* path = std::getenv("QOR_WRITE_FACTORY_ROM")) {
        const Bytes record = recordOf(bank);
        qor::CByteBuffer data;
        data.assign(record.data(), int32_t(record.size()));
        const Bytes block =
            written([&](auto& w) { return w.writeCompressedData(data, CAudioPresetBank::kBlockId); });
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    const Bytes file = fileBytes();
    ASSERT_FALSE(file.empty()) << QOR_FACTORY_ROM;
    qor::CMemoryReader reader(file.data(), int32_t(file.size()));
    qor::CByteBuffer payload;
    ASSERT_EQ(errorText(reader.readCompressedData(payload, CAudioPresetBank::kBlockId)), "");
    EXPECT_EQ(Bytes(payload.data(), payload.data() + payload.size()), recordOf(bank));
}

TEST(ParamsFactoryBank, LoadedBankHoldsTheTable) {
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
        EXPECT_EQ(rowsOf(p, "io-params.oversampling", 0, name)[0].numbers, (Values{1}));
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

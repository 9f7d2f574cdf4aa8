// The factory bank's published table (the seven "Session Bank" presets with their values in dB) and a
// reader of preset entries, shared by the tests that check "FactoryROM.cbf" and the bank data. Written
// apart from the bank generator and its table.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"
#include "TestErrors.h"

namespace factorybank {

using Values = std::vector<double>;
using Texts = std::vector<std::string>;

struct FactoryPreset {
    const char* name;
    Values grouping;
    Values msPairs;
    std::vector<Values> gainsDb; // one row per channel group
    Values outGainDb;            // one value per channel group
};

inline const std::vector<FactoryPreset>& table() {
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

// The input channel names: "L", "R", "IN3" ... "IN16" for a stereo preset, else "IN1" ... "IN16".
inline Texts channelNames(bool stereo) {
    Texts names;
    for (int i = 1; i <= 16; ++i)
        names.push_back(stereo && i <= 2 ? (i == 1 ? "L" : "R") : "IN" + std::to_string(i));
    return names;
}

// One row of a preset entry: its numbers, or for a text entry its texts.
struct Row {
    Values numbers;
    Texts texts;
};

// Reads the entry of `key` (a parameter name and a value-storage record of element size 1 and the
// data type) into rows; `name` receives the stored parameter name. No rows when the key is missing.
inline std::vector<Row> rowsOf(const qor::CAudioPreset& p, const char* key, int32_t dtype, std::string& name) {
    std::vector<Row> out;
    auto it = p.entries.find(qor::CString(key));
    if (!it) return out;
    qor::CMemoryReader reader(it->value.data(), it->value.size());
    qor::CString entryName;
    EXPECT_EQ(reader.readString(entryName), nullptr);
    name = entryName.toUtf8();
    qor::CAudioParamStorage storage;
    qor::CAudioParamFormat format;
    format.esize = 1;
    format.dtype = dtype;
    storage.resetFormat(format);
    EXPECT_EQ(qortest::errorText(storage.load(reader)), "") << key;
    int64_t position = 0, size = 0;
    EXPECT_EQ(reader.getPosition(position), nullptr);
    EXPECT_EQ(reader.getSize(size), nullptr);
    EXPECT_EQ(position, size) << key << ": bytes after the value record";
    for (int32_t r = 0; r < storage.rowCount(); ++r) {
        Row row;
        const double* v = storage.rowValues(r);
        for (int32_t e = 0; v && e < storage.rowLength(r); ++e) {
            if (dtype == 0)
                row.numbers.push_back(v[e]);
            else
                row.texts.push_back(
                    storage.items().getString(qor::CAudioParamStorage::itemIndex(v[e])).toUtf8());
        }
        out.push_back(row);
    }
    return out;
}

// The first row of an entry (empty when the entry is missing or holds no row).
inline Row firstRow(const qor::CAudioPreset& p, const char* key, int32_t dtype, std::string& name) {
    std::vector<Row> rows = rowsOf(p, key, dtype, name);
    return rows.empty() ? Row() : rows[0];
}

inline double decibels(double factor) {
    return 20.0 * std::log10(factor);
}

} // namespace factorybank

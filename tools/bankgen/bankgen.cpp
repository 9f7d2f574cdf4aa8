// qor_bankgen <table> <output file>
//
// Writes a preset-bank file from a text table through the library's own preset and bank writers: the
// factory bank ("abnk" block around one bank record) and preset-list items of the application-data
// stores ("alst" block around a bank count and that many bank records). The table format is described
// in the comment at the top of each table (Gfx/Bank/*.txt). The output depends only on the table: the
// same table gives the same bytes. A fault in the table stops the run with "<file>:<line>: <text>" and
// leaves no output file behind. Exits 0 on success, 1 on a fault, 2 on bad arguments.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "../ToolFiles.h"
#include "../ToolTables.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"

namespace {

using qor::tools::TableLine;
using qor::tools::where;

// Block id written when the table's block line says alst; the abnk id comes from CAudioPresetBank.
constexpr uint32_t kListBlockId = 0x74736c61; // "alst"

// One parameter value of a preset: its key, its data type (0 numbers, 1 texts) and its rows.
struct Entry {
    std::string key;
    std::string kind; // the table word: "number", "decibels" or "text"
    // Line of the key's first row; encoding faults of the whole entry are reported there.
    int line = 0;
    // One row per number or decibels line of the key, decibels already turned into gain factors.
    std::vector<std::vector<double>> numbers;
    // One row per text line: the words after the key.
    std::vector<std::vector<std::string>> texts;
    // Decibels are stored as plain numbers, so only text gives type 1.
    int32_t dtype() const { return kind == "text" ? 1 : 0; }
};

struct Preset {
    // Full name: the bank id, ':' and the table's preset name.
    std::string name;
    std::vector<Entry> entries;
};

struct Bank {
    std::string name;
    // Joined to each preset name as "id:name"; it must be set before the bank's first preset and
    // holds no ':'.
    std::string id;
    // Put in front of each key to form the full parameter name written into an entry.
    std::string prefix;
    int line = 0;
    std::vector<Preset> presets;
};

struct Table {
    // 0 until the block line sets it; parseTable refuses a table without one.
    uint32_t blockId = 0;
    std::vector<Bank> banks;
};

// Turns a library error into UTF-8 message text through CError::takeText.
std::string errorText(qor::CError* error) {
    qor::CString text;
    qor::CError::takeText(error, text, true);
    return text.toUtf8();
}

// Accepts only keys that the parameter registry takes as preset keys.
bool isKey(const std::string& key) {
    return qor::CAudioParamRegistry::isValidPresetKey(qor::CString(key.c_str()));
}

// ---- Reading the table.

bool parseTable(const std::string& path, Table& table, std::string& message) {
    std::vector<TableLine> lines;
    if (!qor::tools::readTable(path, lines, message)) return false;
    auto fail = [&](const TableLine& line, const std::string& text) {
        message = where(path, line.number, text);
        return false;
    };
    int blockLine = 0;
    for (const TableLine& line : lines) {
        // readTable keeps only lines with at least one word, so words[0] always exists.
        const std::string& word = line.words[0];
        const size_t args = line.words.size() - 1;
        if (word == "block") {
            if (args != 1) return fail(line, "'block' takes one word: abnk or alst");
            // Only one block line is allowed; blockLine remembers where the first stood, for the
            // message.
            if (blockLine) return fail(line, "a second 'block' line (the first is line " + std::to_string(blockLine) + ")");
            if (line.words[1] == "abnk")
                table.blockId = qor::CAudioPresetBank::kBlockId;
            else if (line.words[1] == "alst")
                table.blockId = kListBlockId;
            else
                return fail(line, "unknown block '" + line.words[1] + "' (abnk or alst)");
            blockLine = line.number;
        } else if (word == "bank") {
            if (args != 1 || line.words[1].empty()) return fail(line, "'bank' takes the bank's name");
            Bank bank;
            bank.name = line.words[1];
            bank.line = line.number;
            table.banks.push_back(bank);
        } else if (word == "id" || word == "prefix") {
            if (table.banks.empty()) return fail(line, "'" + word + "' before the first 'bank'");
            Bank& bank = table.banks.back();
            // id and prefix must come before the first preset, since the id is copied into each
            // preset's name when that preset is read.
            if (!bank.presets.empty()) return fail(line, "'" + word + "' after the bank's first preset");
            if (args != 1 || line.words[1].empty()) return fail(line, "'" + word + "' takes one word");
            if (word == "id") {
                if (line.words[1].find(':') != std::string::npos) return fail(line, "an id holds no ':'");
                bank.id = line.words[1];
            } else {
                bank.prefix = line.words[1];
            }
        } else if (word == "preset") {
            if (table.banks.empty()) return fail(line, "'preset' before the first 'bank'");
            Bank& bank = table.banks.back();
            if (bank.id.empty()) return fail(line, "'preset' before the bank's 'id'");
            if (args != 1 || line.words[1].empty()) return fail(line, "'preset' takes the preset's name");
            // Duplicates are compared on the full "id:name", the form that is stored.
            for (const Preset& p : bank.presets) {
                if (p.name == bank.id + ":" + line.words[1])
                    return fail(line, "preset '" + line.words[1] + "' given twice in the bank");
            }
            bank.presets.push_back(Preset{bank.id + ":" + line.words[1], {}});
        } else if (word == "number" || word == "decibels" || word == "text") {
            if (table.banks.empty() || table.banks.back().presets.empty())
                return fail(line, "'" + word + "' before the first 'preset'");
            if (args < 2) return fail(line, "'" + word + "' takes a key and at least one value");
            const std::string& key = line.words[1];
            if (!isKey(key)) return fail(line, "'" + key + "' is not a parameter key");
            Preset& preset = table.banks.back().presets.back();
            // The same key on the line right after its previous one adds a row (the next channel
            // group); anywhere else it is a mistake.
            Entry* entry = nullptr;
            // A row is added when the key matches the preset's last entry, so blank or comment
            // lines between rows do no harm; the kind must match the first row's.
            if (!preset.entries.empty() && preset.entries.back().key == key) {
                entry = &preset.entries.back();
                if (entry->kind != word)
                    return fail(line, "'" + key + "' is '" + entry->kind + "' on line " +
                                          std::to_string(entry->line) + ", not '" + word + "'");
            } else {
                // Any earlier entry with this key means its rows would be split, which is refused.
                for (const Entry& e : preset.entries) {
                    if (e.key == key)
                        return fail(line, "'" + key + "' given twice (first on line " + std::to_string(e.line) +
                                              "); the rows of a key follow each other");
                }
                preset.entries.push_back(Entry{key, word, line.number, {}, {}});
                entry = &preset.entries.back();
            }
            if (word == "text") {
                // Text rows keep the words as read, with quotes already removed by readTable; they
                // are not parsed as numbers.
                entry->texts.emplace_back(line.words.begin() + 2, line.words.end());
                continue;
            }
            std::vector<double> row;
            for (size_t i = 2; i < line.words.size(); ++i) {
                double value = 0;
                if (!qor::tools::parseDouble(line.words[i], value))
                    return fail(line, "'" + line.words[i] + "' is not a number");
                if (word == "decibels") {
                    // Gain factor 10^(dB / 20): 20 gives 10 and -6 gives about 0.501. A huge
                    // positive value overflows to infinity and a huge negative one underflows to
                    // 0; both are refused.
                    value = std::pow(10.0, value / 20.0);
                    if (!std::isfinite(value) || value <= 0.0)
                        return fail(line, "'" + line.words[i] + "' dB is out of range");
                }
                row.push_back(value);
            }
            // Each line is one row, even when its length differs from earlier rows.
            entry->numbers.push_back(row);
        } else {
            return fail(line, "unknown line '" + word + "'");
        }
    }
    if (!blockLine) {
        message = where(path, lines.empty() ? 1 : lines.front().number, "no 'block' line");
        return false;
    }
    if (table.banks.empty()) {
        message = where(path, blockLine, "no 'bank' line");
        return false;
    }
    if (table.blockId == qor::CAudioPresetBank::kBlockId && table.banks.size() != 1) {
        // Reported at the second bank, the first one too many.
        message = where(path, table.banks[1].line, "an abnk block holds exactly one bank");
        return false;
    }
    for (const Bank& bank : table.banks) {
        if (bank.presets.empty()) {
            message = where(path, bank.line, "bank '" + bank.name + "' holds no preset");
            return false;
        }
    }
    return true;
}

// ---- Writing through the library's records.

// A preset entry: the parameter's full name, then its value-storage record.
bool writeEntry(const Entry& entry, const std::string& fullName, qor::CByteBuffer& out, std::string& message) {
    // A one-element format of the entry's type is set before any value, so every row is stored
    // with it.
    qor::CAudioParamStorage storage;
    qor::CAudioParamFormat format;
    format.esize = 1;
    format.dtype = entry.dtype();
    storage.resetFormat(format);
    // The row count follows the type: number rows for type 0, text rows otherwise.
    const size_t rows = entry.dtype() == 0 ? entry.numbers.size() : entry.texts.size();
    for (size_t r = 0; r < rows; ++r) {
        qor::CAudioParamData items;
        std::vector<double> values;
        if (entry.dtype() == 0) {
            values = entry.numbers[r];
        } else {
            for (const std::string& text : entry.texts[r])
                values.push_back(double(items.addString(qor::CString(text.c_str()))));
        }
        qor::CAudioParamValueChange change;
        change.row = int32_t(r);
        change.elementCount = int32_t(values.size());
        change.truncate = true;
        change.format = storage.format();
        change.values = values.data();
        change.items = &items;
        storage.setValues(change);
        // A row whose stored length differs from the number of values given counts as not taken,
        // and the run stops.
        if (storage.rowLength(int32_t(r)) != int32_t(values.size())) {
            message = "row " + std::to_string(r + 1) + " of '" + entry.key + "' was not taken";
            return false;
        }
    }
    qor::CMemoryWriteBuffer buffer(2048);
    // The entry's bytes are the full name string followed by the saved storage; save runs only if
    // the name was written.
    qor::CError* error = buffer.writeString(qor::CString(fullName.c_str()));
    if (!error) error = storage.save(buffer, -1);
    if (error) {
        message = "cannot encode '" + entry.key + "': " + errorText(error);
        return false;
    }
    buffer.getData(out, false);
    return true;
}

bool buildBank(const Bank& table, qor::CAudioPresetBank& bank, const std::string& path, std::string& message) {
    bank.name = qor::CString(table.name.c_str());
    // The bank is sized first and then filled in order, so preset i of the bank is preset i of the
    // table.
    bank.resize(int32_t(table.presets.size()));
    for (size_t i = 0; i < table.presets.size(); ++i) {
        const Preset& source = table.presets[i];
        qor::CAudioPreset& preset = *bank.preset(int32_t(i));
        preset.name = qor::CString(source.name.c_str());
        for (const Entry& entry : source.entries) {
            qor::CByteBuffer bytes;
            // The name written inside the entry carries the bank prefix, while the map key below
            // is the bare key.
            if (!writeEntry(entry, table.prefix + entry.key, bytes, message)) {
                // writeEntry's message gains the file and the line of the key's first row.
                message = where(path, entry.line, message);
                return false;
            }
            preset.entries[qor::CString(entry.key.c_str())] = bytes;
        }
    }
    return true;
}

bool writeFile(const Table& table, const std::string& tablePath, const std::string& output, std::string& message) {
    qor::CMemoryWriteBuffer payload(1 << 14);
    qor::CError* error = nullptr;
    // An alst payload starts with the bank count; an abnk payload has no count and holds its one
    // bank alone.
    if (table.blockId == kListBlockId) error = payload.writeInt(int32_t(table.banks.size()));
    // The loop stops at the first save error; a build fault returns at once with its own message.
    for (size_t b = 0; !error && b < table.banks.size(); ++b) {
        qor::CAudioPresetBank bank;
        if (!buildBank(table.banks[b], bank, tablePath, message)) return false;
        error = bank.save(payload);
    }
    qor::CByteBuffer bytes;
    payload.getData(bytes, false);
    qor::CMemoryWriteBuffer block(1 << 14);
    // The whole payload becomes one compressed block tagged with the table's block id; an earlier
    // error skips this write.
    if (!error) error = block.writeCompressedData(bytes, table.blockId);
    qor::CByteBuffer file;
    block.getData(file, false);
    // Both buffers are read out before the error is examined; a failure returns before anything
    // reaches the disk.
    if (error) {
        message = "cannot encode '" + output + "': " + errorText(error);
        return false;
    }
    // Through a temporary file and a rename, so a failure leaves no partial output.
    return qor::tools::writeWholeFile(output, file.data(), size_t(file.size()), message);
}

int run(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qor_bankgen <table> <output file>\n");
        return 2;
    }
    const std::string tablePath = argv[1];
    const std::string output = argv[2];
    std::string message;
    // The output path is checked before the table is read, so a folder or device named as output
    // fails at once.
    if (!qor::tools::isOutputPath(output, message)) {
        std::fprintf(stderr, "qor_bankgen: cannot write '%s': %s\n", output.c_str(), message.c_str());
        return 1;
    }
    Table table;
    // Both steps set message; writeFile runs only after parseTable succeeds.
    if (!parseTable(tablePath, table, message) || !writeFile(table, tablePath, output, message)) {
        std::fprintf(stderr, "qor_bankgen: %s\n", message.c_str());
        return 1;
    }
    return 0;
}

} // namespace

// Exceptions of any kind end the run with status 1 and a message instead of terminating the
// process.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qor_bankgen: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "qor_bankgen: unexpected failure\n");
    }
    return 1;
}

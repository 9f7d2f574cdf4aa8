// Feeds bytes to the graphics generator's palette table reader (gfxgen::readPalettes, the words of
// Gfx/Palettes/colors.txt) as the table file, the way qor_gfxgen reads it. Nothing may crash, touch
// memory it should not, hang or leak, and:
//  - a refused table gives a message "<file>:<line>: <text>" whose line lies within the table, or
//    "<file>: <text>" for the table as a whole, the text not empty, and no palettes;
//  - a table that reads gives one palette per name of its palettes line, each name a file name of its
//    own in the output folder; every palette has the same colour and gradient names, each colour its
//    own 256-entry ramps and an opacity in 0 .. 1, each gradient all its steps; every palette encodes
//    as the generator writes it and reads back with the same names.
//
// The table is written into a folder of this process's own below the test's home folder (workers of
// a -jobs run share the home folder). GraphicsPaletteTableFuzz.dict holds the table's words; the
// shipped table and the small tables in GraphicsPaletteTableFuzz/ are the seeds (after the corpus
// folder, which is the one new inputs are written to). Long runs by hand:
//   fuzz_GraphicsPaletteTableFuzz -dict=tests/fuzz/GraphicsPaletteTableFuzz.dict -runs=1000000
//       -timeout=2 -max_len=4096 <corpus> Gfx/Palettes tests/fuzz/GraphicsPaletteTableFuzz
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"
#include "TestHome.h"
#include "gfxgen/GfxPalettes.h"

namespace {

using Bytes = std::vector<uint8_t>;

void check(bool ok) {
    if (!ok) std::abort();
}

// The reader's own bounds allow a build machine some seconds; here one input stays well within the
// run's timeout under the sanitizers.
const gfxgen::PaletteLimits kLimits{4096, 8192};

// The table's file: in a folder that no other process made (create_directory makes it or fails).
const std::string& tablePath() {
    static const std::string path = [] {
        namespace fs = std::filesystem;
        for (int n = 0;; ++n) {
            const fs::path folder = fs::path(testhome::folder()) / ("palette-table-" + std::to_string(n));
            std::error_code ec;
            if (fs::create_directory(folder, ec)) return (folder / "colors.txt").string();
            check(n < 100000 && fs::exists(folder));
        }
    }();
    return path;
}

// The lines of the text as the table reader numbers them (std::getline: a last line without its
// line end counts).
long lineCount(std::string_view text) {
    long lines = 0;
    for (char c : text)
        if (c == '\n') ++lines;
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

void checkError(const std::string& message, const std::string& file, std::string_view text) {
    check(message.size() > file.size() + 2 && message.compare(0, file.size(), file) == 0 &&
          message[file.size()] == ':');
    size_t pos = file.size() + 1;
    if (message[pos] != ' ') {
        long line = 0;
        while (pos < message.size() && message[pos] >= '0' && message[pos] <= '9' && line <= 1L << 30)
            line = line * 10 + (message[pos++] - '0');
        check(line >= 1 && line <= lineCount(text));
        check(pos < message.size() && message[pos] == ':');
        ++pos;
    }
    check(pos + 1 < message.size() && message[pos] == ' ' && message[pos + 1] != ' ');
}

Bytes encode(qor::CPalette& palette) {
    qor::CMemoryWriteBuffer out(1 << 16);
    qor::CError* error = palette.write(out);
    check(error == nullptr);
    qor::CByteBuffer content;
    out.getData(content, false);
    return Bytes(content.data(), content.data() + content.size());
}

// The names of a palette's colours and gradients, in the map's order.
std::vector<std::string> namesOf(const qor::CPalette& palette) {
    std::vector<std::string> names;
    for (const auto& node : palette.colors)
        names.push_back(node.key.toNarrow());
    names.push_back("|gradients|");
    for (const auto& node : palette.gradients)
        names.push_back(node.key.toNarrow() + "=" + std::to_string(node.value));
    return names;
}

void checkPalette(const qor::CPalette& palette) {
    for (const auto& node : palette.colors) {
        const qor::CColor* color = node.value;
        check(color != nullptr && color->ownsTable() && color->table() != nullptr);
        check(std::isfinite(color->opacity) && color->opacity >= 0.0 && color->opacity <= 1.0);
        const uint8_t* table = color->table();
        volatile unsigned sink = unsigned(table[0]) + table[qor::CColor::kTableBytes - 1];
        (void)sink;
    }
    for (const auto& node : palette.gradients) {
        check(node.value >= 2);
        for (int32_t k = 0; k < node.value; ++k) {
            qor::CString step = node.key;
            step.appendText(("|" + std::to_string(k)).c_str());
            check(bool(palette.colors.find(step)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string& path = tablePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        check(bool(out));
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    gfxgen::PaletteSet set;
    std::string message;
    if (!gfxgen::readPalettes(path, set, message, kLimits)) {
        check(set.names.empty() && set.palettes.empty());
        checkError(message, path, text);
        return 0;
    }
    check(!set.names.empty() && set.names.size() == set.palettes.size());
    // Each palette is a file of its own in the output folder.
    for (size_t p = 0; p < set.names.size(); ++p) {
        check(!set.names[p].empty() && set.names[p].find('/') == std::string::npos);
        for (size_t q = 0; q < p; ++q)
            check(set.names[q] != set.names[p]);
    }
    std::vector<std::string> names;
    for (const auto& palette : set.palettes) {
        check(palette != nullptr);
        checkPalette(*palette);
        if (names.empty())
            names = namesOf(*palette);
        else
            check(namesOf(*palette) == names);
        // What the generator writes reads back with the same names.
        const Bytes encoded = encode(*palette);
        qor::CPalette again;
        qor::CMemoryReader reader(encoded.data(), int32_t(encoded.size()));
        check(again.read(reader) == nullptr);
        check(namesOf(again) == names);
    }
    return 0;
}

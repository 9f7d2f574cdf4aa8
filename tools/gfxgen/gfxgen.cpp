// qor_gfxgen <Gfx source folder> <output folder> <TrueType folder>
//
// Writes the embedded graphics (brush set, palettes, fonts, image sets) from the tables under the
// source folder into <output>/Brushes, <output>/Palettes, <output>/Fonts and <output>/Imagesets. The
// output depends only on the tables, the TrueType faces and the FreeType version: the same inputs give
// the same bytes. Exits 0 on success; otherwise prints a message and exits 1.
#include "GfxGen.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <filesystem>

#include "Core/CByteBuffer.h"
#include "Core/CDataSet.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"

namespace gfxgen {

bool readTable(const std::string& path, std::vector<TableLine>& lines, std::string& message) {
    std::ifstream in(path);
    if (!in) {
        message = "cannot read '" + path + "'";
        return false;
    }
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        TableLine line;
        line.number = number;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
                ++i;
            if (i >= text.size()) break;
            if (line.words.empty() && text[i] == '#') break;
            std::string word;
            if (text[i] == '"') {
                const size_t end = text.find('"', i + 1);
                if (end == std::string::npos) {
                    message = where(path, number, "unterminated quote");
                    return false;
                }
                word = text.substr(i + 1, end - i - 1);
                i = end + 1;
            } else {
                while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
                    word.push_back(text[i++]);
            }
            line.words.push_back(word);
        }
        if (!line.words.empty()) lines.push_back(std::move(line));
    }
    return true;
}

bool writeDataSet(qor::CDataSet& dataSet, const std::string& path, std::string& message) {
    qor::CMemoryWriteBuffer buffer(1 << 16);
    if (qor::CError* error = dataSet.write(buffer)) {
        qor::CString text;
        qor::CError::takeText(error, text, true);
        message = "cannot encode '" + path + "': " + text.toUtf8();
        return false;
    }
    qor::CByteBuffer bytes;
    buffer.getData(bytes, false);
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr;
    if (ok && bytes.size() > 0)
        ok = std::fwrite(bytes.data(), 1, size_t(bytes.size()), file) == size_t(bytes.size());
    if (file) ok = std::fclose(file) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        message = "cannot write '" + path + "': " + std::strerror(errno);
        std::remove(temporary.c_str());
    }
    return ok;
}

bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == 0 && std::isfinite(value);
}

bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != 0 || errno != 0 || parsed < -0x7FFFFFFFL || parsed > 0x7FFFFFFFL) return false;
    value = int(parsed);
    return true;
}

std::string where(const std::string& file, int line, const std::string& text) {
    std::ostringstream out;
    out << file << ":" << line << ": " << text;
    return out.str();
}

} // namespace gfxgen

namespace {

bool makeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return !error;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qor_gfxgen <Gfx source folder> <output folder> <TrueType folder>\n");
        return 2;
    }
    const std::string source = argv[1];
    const std::string output = argv[2];
    const std::string fonts = argv[3];
    for (const char* sub : {"", "/Brushes", "/Palettes", "/Fonts", "/Imagesets"}) {
        if (!makeFolder(output + sub)) {
            std::fprintf(stderr, "qor_gfxgen: cannot create '%s%s'\n", output.c_str(), sub);
            return 1;
        }
    }
    std::string message;
    const bool ok = gfxgen::generateBrushes(source, output, message) &&
                    gfxgen::generatePalettes(source, output, message) &&
                    gfxgen::generateFonts(source, output, fonts, message) &&
                    gfxgen::generateImageSets(source, output, message);
    if (!ok) {
        std::fprintf(stderr, "qor_gfxgen: %s\n", message.c_str());
        return 1;
    }
    return 0;
}

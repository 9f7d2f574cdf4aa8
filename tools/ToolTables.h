// Text tables of the build-time generators (graphics, banks): reading a table into words per line,
// strict number parsing, "<file>:<line>: <text>" messages, and writing an output file so that a failed
// run leaves no partial file behind. Standard library only.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qor::tools {

// One line of a table, split into words. A word in double quotes may be empty or hold spaces.
struct TableLine {
    int number = 0;
    std::vector<std::string> words;
};

// "<file>:<line>: <text>".
inline std::string where(const std::string& file, int line, const std::string& text) {
    return file + ":" + std::to_string(line) + ": " + text;
}

// Reads a table: blank lines and lines whose first visible character is '#' are skipped.
// Returns false (with a message) when the file cannot be read or a quote is not closed.
inline bool readTable(const std::string& path, std::vector<TableLine>& lines, std::string& message) {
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

// Number parsing that refuses trailing text, and for doubles values that are not finite.
inline bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == 0 && std::isfinite(value);
}

inline bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != 0 || errno != 0 || parsed < -0x7FFFFFFFL || parsed > 0x7FFFFFFFL) return false;
    value = int(parsed);
    return true;
}

// Writes the bytes to the file through "<path>.tmp" and a rename, so that a failed run leaves neither
// a partial file nor the temporary one. Returns false with a message on failure.
inline bool writeWholeFile(const std::string& path, const void* data, size_t size, std::string& message) {
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr;
    if (ok && size > 0) ok = std::fwrite(data, 1, size, file) == size;
    if (file) ok = std::fclose(file) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        message = "cannot write '" + path + "': " + std::strerror(errno);
        std::remove(temporary.c_str());
    }
    return ok;
}

} // namespace qor::tools

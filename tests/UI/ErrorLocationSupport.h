// Location lines in error texts: the sources name their real lines, which move as the code changes, so
// a test names the file, the context and the order of the lines, and "#" stands for the line number.
#pragma once

#include <fstream>
#include <regex>
#include <string>

namespace errorlocation {

// The regular expression of a pattern: every character literal, "#" one or more digits.
inline std::string patternRegex(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        if (c == '#') {
            out += "[0-9]+";
        } else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// The position of the first match of `pattern` in `text` at or after `from`; npos when there is none.
inline size_t find(const std::string& text, const std::string& pattern, size_t from = 0) {
    if (from > text.size()) return std::string::npos;
    std::smatch match;
    const std::string rest = text.substr(from);
    if (!std::regex_search(rest, match, std::regex(patternRegex(pattern)))) return std::string::npos;
    return from + size_t(match.position(0));
}

// True when the whole of `line` matches `pattern`.
inline bool matches(const std::string& line, const std::string& pattern) {
    return std::regex_match(line, std::regex(patternRegex(pattern)));
}

// The number (from 1) of the first line of the project's source `path` (from the project's root, such as
// "Sources/UI/Controls/CButton.cpp") that holds `text`; 0 when the file cannot be read or no line holds
// it. The program names the project's root in QOR_TEST_PROJECT_ROOT.
inline int sourceLine(const std::string& path, const std::string& text) {
#ifdef QOR_TEST_PROJECT_ROOT
    std::ifstream in(std::string(QOR_TEST_PROJECT_ROOT) + path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find(text) != std::string::npos) return number;
    }
#else
    (void)path;
    (void)text;
#endif
    return 0;
}

// The location line an error gains at the first line of `path` holding `text`: "Sources/UI/Controls/
// CButton( 52 )" (the path without its extension). Without such a line, a text no location matches.
inline std::string sourceLocation(const std::string& path, const std::string& text) {
    const int line = sourceLine(path, text);
    if (line == 0) return "<no line of " + path + " holds " + text + ">";
    return path.substr(0, path.rfind('.')) + "( " + std::to_string(line) + " )";
}

} // namespace errorlocation

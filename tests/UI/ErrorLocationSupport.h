// Location lines in error texts: the sources name their real lines, which move as the code changes, so
// a test names the file, the context and the order of the lines, and "#" stands for the line number.
#pragma once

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

} // namespace errorlocation

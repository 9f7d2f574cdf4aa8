// Error chains as text, shared by the tests: the support headers of each area bring these names into
// their own namespace.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CString.h"

namespace qortest {

// Every line of an error joined by "\n" (the CRs of the stored line ends dropped, no line end after the
// last line); consumes the error. Empty for null.
inline std::string errorText(qor::CError* error) {
    if (!error) return std::string();
    qor::CString text;
    qor::CError::takeText(error, text, true);
    std::string out;
    for (char c : text.toUtf8()) {
        if (c != '\r') out += c;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The text with the line number of every location in the product's own sources (paths from the
// project's root: "Sources/...", "plugin/...", "tools/...", "fft/...", "kernels/...") replaced by "#":
// "Sources/Core/CTimer( 107 ) // app.timer" becomes "Sources/Core/CTimer( # ) // app.timer". Those
// locations name the real source line, which moves as the sources are edited; the path, the context and
// the order of the lines are compared as they stand. Other locations (a test's own) keep their numbers.
inline std::string withoutSourceLines(const std::string& text) {
    static const std::regex location("((?:Sources|plugin|tools|fft|kernels)/[A-Za-z0-9_/]+)\\( [0-9]+ \\)");
    return std::regex_replace(text, location, "$1( # )");
}
inline std::vector<std::string> withoutSourceLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        out.push_back(withoutSourceLines(line));
    return out;
}

// The first line of an error (its message); consumes the error.
inline std::string errorMessage(qor::CError* error) {
    const std::string all = errorText(error);
    return all.substr(0, all.find('\n'));
}

// Collects the framework's debug lines (as UTF-8) while it exists.
struct DebugLineRecorder : qor::CDebugLogHook {
    DebugLineRecorder() { qor::setDebugLogHook(this); }
    ~DebugLineRecorder() override { qor::setDebugLogHook(nullptr); }
    void debugLine(const qor::CString& line) override { lines.push_back(line.toUtf8()); }
    std::vector<std::string> lines;
};

} // namespace qortest

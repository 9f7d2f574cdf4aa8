// Error chains as text, shared by the tests: the support headers of each area bring these names into
// their own namespace.
#pragma once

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

// Shared by the data tests: application-data folders in a fresh temporary folder, stored text items,
// debug lines collected, and the application shut down after each test.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CSystem.h"
#include "Other/UIScale.h"
#include "TestErrors.h"
#include "plugin/Application.h"

namespace datatest {

using qortest::errorMessage;
using qortest::errorText;

inline qor::CString S(const char* text) {
    qor::CString s;
    s.assignUtf8(text);
    return s;
}

inline std::string U(const qor::CString& s) {
    return s.toUtf8();
}

// Collects the debug lines while alive.
struct DebugLines : qor::CDebugLogHook {
    DebugLines() { qor::setDebugLogHook(this); }
    ~DebugLines() override { qor::setDebugLogHook(nullptr); }
    void debugLine(const qor::CString& line) override { lines.push_back(line.toUtf8()); }
    // The lines an error chain left: every error line ends in a location "path( line )".
    std::vector<std::string> errorLines() const {
        static const std::regex location(R"(\( [0-9]+ \))");
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            if (std::regex_search(line, location)) out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> lines;
};

// Stores `text` as the stream string of the text item `name`.
inline void storeText(qor::CApplicationData& store, const char* name, const std::string& text) {
    qor::CByteBuffer bytes;
    uint8_t* p = bytes.setSize(int32_t(4 + text.size()));
    const uint32_t n = uint32_t(text.size());
    p[0] = uint8_t(n);
    p[1] = uint8_t(n >> 8);
    p[2] = uint8_t(n >> 16);
    p[3] = uint8_t(n >> 24);
    for (size_t i = 0; i < text.size(); ++i) p[4 + i] = uint8_t(text[i]);
    store.save(S(name), bytes, nullptr, qor::CApplicationData::kTypeString);
}

// Stores raw bytes as the text item `name` (for damaged items).
inline void storeBytes(qor::CApplicationData& store, const char* name, const std::vector<uint8_t>& raw) {
    qor::CByteBuffer bytes;
    bytes.assign(raw.data(), int32_t(raw.size()));
    store.save(S(name), bytes, nullptr, qor::CApplicationData::kTypeString);
}

// Application-data folders in a fresh temporary folder; the application shut down before and after.
class DataTest : public ::testing::Test {
protected:
    void SetUp() override {
        qor::shutdownApplication();
        char pattern[] = "/tmp/qor-data-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/common");
        setenv("XDG_CONFIG_HOME", (root_ + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ + "/common").c_str(), 1);
        qor::CGlobalData::instance().resetForTesting();
        qor::CLocalData::instance().resetForTesting();
    }
    void TearDown() override {
        qor::shutdownApplication();
        qor::setApplicationSetupForTesting(nullptr);
        qor::setUIScaleFactor(1.0);
        qor::CGlobalData::instance().resetForTesting();
        qor::CLocalData::instance().resetForTesting();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string root_;
};

} // namespace datatest

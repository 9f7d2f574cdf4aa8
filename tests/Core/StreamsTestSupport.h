// Helpers shared by the stream tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace streamstest {

using Bytes = std::vector<uint8_t>;

// The message line of an error (its first line, without CR LF); consumes the error. Empty for null.
inline std::string message(qor::CError* error) {
    if (!error) return std::string();
    qor::CString text;
    qor::CError::takeText(error, text, false);
    std::string line = text.toUtf8();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Every line of an error, each ending with CR LF; consumes the error.
inline std::string allLines(qor::CError* error) {
    if (!error) return std::string();
    qor::CString text;
    qor::CError::takeText(error, text, true);
    return text.toUtf8();
}

#define STREAMS_OK(expr)                                                                                     \
    do {                                                                                                     \
        qor::CError* streamsError_ = (expr);                                                                 \
        ASSERT_EQ(streamsError_, nullptr) << #expr << ": " << streamstest::allLines(streamsError_);          \
    } while (0)

// The content of a write buffer (the buffer itself is left as it is).
inline Bytes contentOf(const qor::CMemoryWriteBuffer& buffer) {
    Bytes out;
    for (const auto* chunk = buffer.firstChunk(); chunk && chunk->start < buffer.size();
         chunk = chunk->next) {
        const int32_t n = std::min(chunk->length, buffer.size() - chunk->start);
        out.insert(out.end(), chunk->data, chunk->data + n);
    }
    return out;
}

inline Bytes bytesOf(const qor::CByteBuffer& buffer) {
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

inline Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The code units of a string.
inline std::vector<uint32_t> unitsOf(const qor::CString& s) {
    std::vector<uint32_t> out;
    for (int i = 0; i < s.length(); ++i)
        out.push_back(s.charAt(i));
    return out;
}

// An output stream that records every write call and can be told to fail.
class RecordingStream : public qor::COutputStream {
public:
    qor::CError* write(const void* source, int32_t count) override {
        if (failAfter >= 0 && int(calls.size()) >= failAfter)
            return qor::addError(nullptr, "Test/RecordingStream", __LINE__, qor::CString::empty(),
                                 "@test_write_Fail Test stream refuses to write.");
        calls.push_back(count);
        const auto* p = static_cast<const uint8_t*>(source);
        bytes.insert(bytes.end(), p, p + count);
        return nullptr;
    }
    std::vector<int32_t> calls;
    Bytes bytes;
    int failAfter = -1; // calls accepted before failing; -1 never fails
};

// A temporary folder, removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/qor-streams-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made) m_path = made;
    }
    ~TempFolder() {
        if (!m_path.empty())
            nftw(
                m_path.c_str(),
                [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A framework string of the given UTF-8 text.
inline qor::CString name(const std::string& s) {
    return qor::CString(s.c_str());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline Bytes readFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

// Open file descriptors of the process.
inline int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// Deterministic test data: a mix of text-like runs and noise, so that zlib has work of both kinds.
inline Bytes sampleData(size_t size, uint32_t seed = 1) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = (i / 64) % 3 == 0 ? uint8_t(x >> 24) : uint8_t('a' + (i % 23));
    }
    return out;
}

} // namespace streamstest

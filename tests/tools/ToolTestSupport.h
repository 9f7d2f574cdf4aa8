// Helpers of the build-time tool tests: running a tool and capturing what it prints, a scratch folder,
// and the kinds of paths a tool must refuse (a pipe, a large file that takes no room).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>

namespace tooltest {

struct RunResult {
    int status = -1;    // the exit status, -1 when the tool did not exit normally
    std::string output; // stdout and stderr
};

// The path in single quotes for the shell (the test paths hold no quote).
inline std::string shellWord(const std::string& path) {
    return "'" + path + "'";
}

// Runs the program with the arguments (already quoted for the shell).
inline RunResult run(const std::string& program, const std::string& arguments) {
    RunResult result;
    const std::string command = shellWord(program) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A fresh folder under /tmp, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/qor-tools-XXXXXX";
        if (const char* made = mkdtemp(pattern)) m_path = made;
        EXPECT_FALSE(m_path.empty()) << "no scratch folder";
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A file of `size` bytes, all zero, made by setting its length: it takes (almost) no room on disk.
inline void makeSparseFile(const std::string& path, uint64_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fclose(file);
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
}

// A named pipe: opening it for reading waits for a writer, reading it never ends by itself.
inline void makePipe(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

inline void makeFolder(const std::string& path) {
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directory(path, ec)) << path << ": " << ec.message();
}

} // namespace tooltest

// qordc <input.xml> <output.bin>: compiles one object description at build time.
// Exits 0 on success; otherwise prints "file:line: message" and exits non-zero, leaving no output file.
// The input must be a regular file of at most 64 MiB; the output path must not name a folder or
// anything else that is not a regular file.
#include "DescriptionCompiler/DescriptionCompiler.h"
#include "ToolFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMaxDescriptionBytes = uint64_t(64) << 20;

// Writes next to the output and renames, so that a failed run never leaves a partial file behind.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fclose(file) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int savedErrno = errno;
        std::remove(temporary.c_str());
        errno = savedErrno;
    }
    return ok;
}

int compile(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qordc <input.xml> <output.bin>\n");
        return 2;
    }
    const char* input = argv[1];
    const std::string output = argv[2];

    std::string problem;
    if (!qor::tools::isOutputPath(output, problem)) {
        std::fprintf(stderr, "%s: cannot write the file: %s\n", output.c_str(), problem.c_str());
        return 1;
    }
    std::string text;
    if (!qor::tools::readRegularFile(input, kMaxDescriptionBytes, text, problem)) {
        std::fprintf(stderr, "%s: cannot read the file: %s\n", input, problem.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!qor::dc::compileDescription(text, input, bytes, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::remove(output.c_str());
        return 1;
    }
    if (!writeFile(output, bytes)) {
        std::fprintf(stderr, "%s: cannot write the file: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return compile(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qordc: %s\n", e.what());
        return 1;
    }
}

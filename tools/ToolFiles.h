// File access of the build-time tools: inputs are read whole, so only regular files of a bounded size
// are taken (a folder, a device such as /dev/zero or a pipe is refused before it is opened), and an
// output path that names something other than a regular file is refused before anything is written.
// Standard library only: the tools are built before, and independently of, the framework.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace qor::tools {

// "64 MiB" for a whole number of MiB, else the byte count.
inline std::string sizeText(uint64_t bytes) {
    if (bytes % (uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

namespace detail {

// Why the path cannot be taken as a regular file, or "" when it is one (size set) or does not exist
// (exists cleared).
inline std::string regularFileProblem(const std::string& path, bool& exists, uint64_t& size) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    exists = status.type() != std::filesystem::file_type::not_found;
    if (!exists) return std::string();
    if (ec) return ec.message();
    if (status.type() == std::filesystem::file_type::directory) return "it is a folder";
    if (status.type() != std::filesystem::file_type::regular) return "it is not a regular file";
    size = std::filesystem::file_size(path, ec);
    if (ec) return ec.message();
    return std::string();
}

} // namespace detail

// Reads the whole of a regular file of at most maxBytes bytes into bytes (replacing them). On failure
// returns false and sets problem to the reason ("it is a folder", "it is not a regular file", "it is
// larger than 64 MiB" or the system's text). A file that grows past the limit while it is read is
// refused as well.
inline bool readRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes,
                            std::string& problem) {
    bytes.clear();
    bool exists = false;
    uint64_t size = 0;
    problem = detail::regularFileProblem(path, exists, size);
    if (!exists) problem = std::strerror(ENOENT);
    if (!problem.empty()) return false;
    const std::string tooLarge = "it is larger than " + sizeText(maxBytes);
    if (size > maxBytes) {
        problem = tooLarge;
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    bytes.reserve(size_t(size));
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (bytes.size() + n > maxBytes) {
            problem = tooLarge;
            break;
        }
        bytes.append(buffer, n);
    }
    if (problem.empty() && std::ferror(file)) problem = std::strerror(errno);
    std::fclose(file);
    if (problem.empty()) return true;
    bytes.clear();
    return false;
}

// Whether a tool may write to the path: nothing is there yet, or a regular file. Otherwise returns
// false with problem set as readRegularFile does. exists tells whether a regular file is there.
inline bool isOutputPath(const std::string& path, std::string& problem, bool* exists = nullptr) {
    bool found = false;
    uint64_t size = 0;
    problem = detail::regularFileProblem(path, found, size);
    if (exists) *exists = found && problem.empty();
    return problem.empty();
}

} // namespace qor::tools

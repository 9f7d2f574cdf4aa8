#include "Platform/ModulePath.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace qor::sys {

namespace {

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer)) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

} // namespace

std::string modulePathOf(const void* addressInModule) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
        return std::string();
    }
    // The main program's link map has an empty name; dladdr then reports how it was started, which
    // may be a relative path.
    if (map != nullptr && (map->l_name == nullptr || map->l_name[0] == '\0')) return executablePath();
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return std::string();
    if (info.dli_fname[0] == '/') return info.dli_fname;
    // A library loaded by a relative path: resolve it against the current folder.
    char* resolved = realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) return std::string();
    std::string path(resolved);
    std::free(resolved);
    return path;
}

} // namespace qor::sys

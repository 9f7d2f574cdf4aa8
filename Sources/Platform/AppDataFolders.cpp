/*
 * Resolves the per-user and all-users configuration folders from the XDG environment variables,
 * falling back to the password database for the home folder and to /etc/xdg for the shared one.
 * Only absolute values are accepted; relative ones are skipped. Every returned path passes through
 * withoutTrailingSlash, so callers can append "/name" directly.
 */
#include "Platform/AppDataFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qor::sys {

namespace {

// Strips every trailing '/': "/a//" becomes "/a", and "/" alone becomes "".
std::string withoutTrailingSlash(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    // sysconf gives -1 when the system sets no limit; 16384 bytes then holds the password entry's
    // strings.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return result->pw_dir;
    }
    return std::string();
}

} // namespace

std::string userAppDataFolder() {
    // Relative values are not valid base folders and are ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return withoutTrailingSlash(config);
    const std::string home = homeFolder();
    if (home.empty()) return std::string();
    return withoutTrailingSlash(home) + "/.config";
}

std::string commonAppDataFolder() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (dirs != nullptr) {
        const std::string list(dirs);
        size_t start = 0;
        // Using <= also visits an empty last entry after a trailing ':'. Empty and relative
        // entries are skipped, so ":rel:/etc/a/" yields "/etc/a".
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty() && entry[0] == '/') return withoutTrailingSlash(entry);
            start = end + 1;
        }
    }
    return "/etc/xdg";
}

bool isFolderWritable(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

} // namespace qor::sys

/*
 * Opens the folder as a descriptor, wraps it in a directory stream, and stats each name relative
 * to that descriptor; pathExists is one stat of the whole path.
 */
#include "Platform/FolderList.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::sys {

int listFolder(const std::string& path, std::vector<FolderEntry>& out) {
    out.clear();
    // c_str() would cut the path short at an embedded NUL, so such a path is refused like an empty
    // one.
    if (path.empty() || path.find('\0') != std::string::npos) return EINVAL;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        return code;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry e;
        e.name = name;
        struct stat info {};
        // Flags 0 follow links; a name that cannot be stat'ed counts as not a folder.
        e.isFolder = ::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    return 0;
}

bool pathExists(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace qor::sys

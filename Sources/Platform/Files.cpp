/*
 * Wraps POSIX file descriptors. openFile takes a non-blocking flock before rewrite mode empties
 * the file. Reads and writes repeat after EINTR and short counts. replaceFile chains fsync, rename
 * and a folder fsync, so the target changes in one step. Each function returns 0 or an errno
 * value. Paths holding a character 0 are refused first, since c_str() would cut them short.
 */
#include "Platform/Files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor::sys {

namespace {

bool hasZero(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// open() repeated while a signal interrupts it; the descriptor or -1 with errno set.
int openRetrying(const char* path, int flags, mode_t permissions = 0) {
    int handle;
    do {
        handle = ::open(path, flags, permissions);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

// Opens the path read-only (with extra flags), flushes it and closes it.
int syncPath(const std::string& path, int flags) {
    if (hasZero(path)) return EINVAL;
    // O_DIRECTORY, passed by syncFolder, makes the open fail with ENOTDIR when the path is not a
    // folder.
    const int handle = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (handle < 0) return errno;
    const int code = ::fsync(handle) == 0 ? 0 : errno;
    ::close(handle);
    return code;
}

// The folder holding the path: up to its last "/", "." when it has none.
std::string folderOf(const std::string& path) {
    // Examples: "a/b.txt" gives "a", "/b.txt" gives "/", "b.txt" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

int openFile(const std::string& path, FileMode mode, FileSharing sharing, FileHandle& out) {
    out = kNoFile;
    if (hasZero(path)) return EINVAL;
    // Not O_TRUNC when rewriting: the file is emptied only once the sharing lock is held.
    const int flags = mode == FileMode::read ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_CLOEXEC;
    // 0666 is reduced by the umask and matters only when O_CREAT makes the file.
    int handle = openRetrying(path.c_str(), flags, 0666);
    if (handle < 0) return errno;
    int code = lockFile(handle, sharing);
    // Emptying comes after the lock, so an open that fails with EWOULDBLOCK never empties a file
    // another opener holds.
    if (code == 0 && mode == FileMode::rewrite) code = emptyFile(handle);
    if (code != 0) {
        ::close(handle);
        return code;
    }
    out = handle;
    return 0;
}

int closeFile(FileHandle& handle) {
    if (handle < 0) return 0;
    const int closing = handle;
    // The handle is cleared before close, so calling closeFile again cannot close a descriptor
    // number already reused by another open.
    handle = kNoFile;
    // The descriptor is gone after close() even when it reports EINTR; it is never closed twice.
    if (::close(closing) != 0 && errno != EINTR) return errno;
    return 0;
}

int lockFile(FileHandle handle, FileSharing sharing) {
    // LOCK_NB makes a conflict fail at once instead of waiting. A second flock on the same
    // descriptor converts between shared and exclusive.
    const int operation = (sharing == FileSharing::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(handle, operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return errno;
        if (errno == EBADF) return errno;
        return 0; // no locking on this file system: the file is used unlocked
    }
    return 0;
}

void adviseSequentialReading(FileHandle handle) {
    posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

int readFile(FileHandle handle, void* destination, int64_t count, int64_t& done) {
    done = 0;
    if (count < 0) return EINVAL;
    // A read of 0 ends the loop with result 0 and done short: count 100 on a 60-byte file gives
    // done 60.
    while (done < count) {
        const ssize_t n =
            ::read(handle, static_cast<char*>(destination) + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int writeFile(FileHandle handle, const void* source, int64_t count, int64_t& done) {
    done = 0;
    if (count < 0) return EINVAL;
    while (done < count) {
        const ssize_t n =
            ::write(handle, static_cast<const char*>(source) + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 ? errno : 0;
        }
    }
    return 0;
}

int seekFile(FileHandle handle, int64_t offset, SeekFrom from, int64_t& position) {
    const int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (at < 0) return errno;
    position = at;
    return 0;
}

int fileSize(FileHandle handle, int64_t& size) {
    struct stat info;
    if (::fstat(handle, &info) != 0) return errno;
    size = info.st_size;
    return 0;
}

int emptyFile(FileHandle handle) {
    struct stat info;
    if (::fstat(handle, &info) != 0) return errno;
    // Non-regular or already empty files return 0 without calling ftruncate.
    if (S_ISREG(info.st_mode) && info.st_size > 0 && ::ftruncate(handle, 0) != 0) return errno;
    return 0;
}

int syncFile(FileHandle handle) {
    return ::fsync(handle) == 0 ? 0 : errno;
}

int syncFileAt(const std::string& path) {
    return syncPath(path, 0);
}

int syncFolder(const std::string& folder) {
    return syncPath(folder, O_DIRECTORY);
}

int replaceFile(const std::string& from, const std::string& to) {
    if (hasZero(from) || hasZero(to)) return EINVAL;
    // `from` is flushed before the rename, so after a crash `to` never names a renamed file whose
    // data was not yet on disk.
    if (const int code = syncFileAt(from)) return code;
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    // The folder flush's result is ignored: the rename has already succeeded and stays in effect.
    syncFolder(folderOf(to));
    return 0;
}

int removeFile(const std::string& path) {
    if (hasZero(path)) return EINVAL;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int makeFolder(const std::string& path) {
    if (hasZero(path)) return EINVAL;
    struct stat info;
    // After EEXIST the check is repeated, since another process may have just made the folder; a
    // file of that name gives ENOTDIR.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    const int code = errno;
    if (code != EEXIST) return code;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    return ENOTDIR;
}

} // namespace qor::sys

namespace qor::sys {

bool isFolder(const std::string& path) {
    if (path.empty() || hasZero(path)) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace qor::sys

// Files through the system's file descriptors, and the few file-system operations the framework needs.
//
// Paths are the system's own: UTF-8 with "/" separators; a path holding a character 0 is refused with
// EINVAL. Every function returns 0 on success or the system's error code (an errno value). Calls that
// a signal interrupts are repeated, and reads and writes go on after a short count until all bytes are
// moved (or the file ends).
#pragma once

#include <cstdint>
#include <string>

namespace qor::sys {

// An open file: a small non-negative number, kNoFile when none is open.
using FileHandle = int;
constexpr FileHandle kNoFile = -1;
// The process's error output, always open.
constexpr FileHandle kStandardError = 2;

enum class FileMode {
    read,    // an existing file, for reading
    rewrite, // created when missing, emptied once the lock is held, for writing
    append,  // created when missing, content kept, for writing (the position starts at 0)
};

// The sharing mode stands for an advisory lock that every opener of this framework takes: any number
// of shared openers, or one exclusive opener. A conflicting open fails with EWOULDBLOCK at once (it
// never waits). File systems without locks are used unlocked.
enum class FileSharing { shared, exclusive };

enum class SeekFrom { start, current, end };

// Opens the file in the mode and takes the sharing lock; on failure nothing stays open and `out` is
// kNoFile. The descriptor is not inherited by programs the process starts. Files are created with
// the permissions the process's umask leaves of read-write for everyone.
int openFile(const std::string& path, FileMode mode, FileSharing sharing, FileHandle& out);
// Closes the file and sets `handle` to kNoFile; kNoFile succeeds at once. The descriptor is gone
// afterwards in every case (an interrupted close is not repeated: the system has released it).
int closeFile(FileHandle& handle);
// Takes (or changes) the sharing lock of an open file; EWOULDBLOCK when another opener's lock
// conflicts.
int lockFile(FileHandle handle, FileSharing sharing);
// Tells the system that the file will be read from start to end, so it reads ahead; a hint only.
void adviseSequentialReading(FileHandle handle);

// Reads until `count` bytes are in or the file ends; `done` gives the bytes read in either case
// (also when an error stopped the reading). A negative count is EINVAL.
int readFile(FileHandle handle, void* destination, int64_t count, int64_t& done);
// Writes the `count` bytes at the position; `done` gives the bytes written. When the system takes
// no more bytes without reporting an error the result is 0 with done < count. A negative count is
// EINVAL.
int writeFile(FileHandle handle, const void* source, int64_t count, int64_t& done);
// Moves the position to `offset` from the start, the current position or the end, and gives the new
// position from the start. Positions beyond the end are allowed; before the start is EINVAL.
int seekFile(FileHandle handle, int64_t offset, SeekFrom from, int64_t& position);
// The size of the open file in bytes.
int fileSize(FileHandle handle, int64_t& size);
// Empties a regular file; other files (devices, pipes) have nothing to empty and succeed.
int emptyFile(FileHandle handle);
// Flushes the file's data and attributes to the disk.
int syncFile(FileHandle handle);

// Flushes the named file to the disk. A file's data belongs to the file, not to the descriptor it was
// written through, so this serves for a file written and closed before.
int syncFileAt(const std::string& path);
// Flushes a folder's entries (files created, renamed or removed in it) to the disk. ENOENT for a
// missing folder, ENOTDIR for a file.
int syncFolder(const std::string& folder);
// Puts the file at `from` in the place of the file at `to` in one step: first flushes `from` to the
// disk, then renames it over `to`, then flushes their folder (best effort: some file systems refuse to
// flush a folder). Whatever happens, `to` names either the old file or the complete new one; on
// failure the old file stays and so does `from` (the caller removes it). Both must be in one folder
// (or at least on one file system).
int replaceFile(const std::string& from, const std::string& to);
// Removes the file (not a folder).
int removeFile(const std::string& path);
// Makes the folder exist: 0 when it is a folder afterwards (it was there, this call made it, or
// another process made it at the same moment). The folder above it must exist.
int makeFolder(const std::string& path);

} // namespace qor::sys

namespace qor::sys {

// True when the path names a folder that exists (symbolic links followed).
bool isFolder(const std::string& path);

} // namespace qor::sys

#include "Core/CFileReader.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/CError.h"
#include "Core/StreamSupport.h"

namespace qor {

namespace streams {

bool systemPath(const CString& name, std::string& path) {
    path = name.toUtf8();
    for (char& c : path) {
        if (c == '\\') c = '/';
        if (c == 0) return false;
    }
    return true;
}

int lockForSharing(int handle, int32_t flags) {
    const int operation = ((flags & 3) ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (flock(handle, operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return errno;
        return 0; // no locking on this file system: the file is used unlocked
    }
    return 0;
}

} // namespace streams

namespace {

const char kPath[] = "Core/CFileReader";

CError* fail(int line, const char* message, const CString& a1 = CString::empty(),
             const CString& a2 = CString::empty(), const CString& a3 = CString::empty()) {
    return addError(nullptr, kPath, line, CString::empty(), message, a1, a2, a3);
}

CString number(int64_t value) {
    return streams::decimal(value);
}

} // namespace

CFileReader::~CFileReader() {
    if (CError* error = close()) {
        logError(error);
        delete error;
    }
}

CError* CFileReader::open(const CString& name, int32_t flags) {
    if (m_handle >= 0) {
        if (CError* error = close()) {
            logError(error);
            delete error;
        }
    }
    std::string path;
    int handle = -1;
    int code = 0;
    if (!streams::systemPath(name, path)) {
        code = EINVAL;
    } else {
        do {
            handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (handle < 0 && errno == EINTR);
        if (handle < 0) {
            code = errno;
        } else if ((code = streams::lockForSharing(handle, flags)) != 0) {
            ::close(handle);
            handle = -1;
        }
    }
    if (handle < 0)
        return fail(
            __LINE__,
            "@qorstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2, flags "
            "%3).",
            name, CString::fromInt(code), CString::fromInt(flags));
    // The file is read from start to end.
    posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_handle = handle;
    m_name = name;
    return nullptr;
}

CError* CFileReader::close() {
    if (m_handle < 0) {
        m_name = CString::empty();
        return nullptr;
    }
    const int handle = m_handle;
    m_handle = -1;
    // The descriptor is gone after close() even when it reports EINTR; it is never closed twice.
    if (::close(handle) != 0 && errno != EINTR)
        return fail(
            __LINE__,
            "@qorstr_CFileReader_close_CloseError Unable to close file '%1' after reading (error %2).",
            m_name, CString::fromInt(errno));
    m_name = CString::empty();
    return nullptr;
}

CError* CFileReader::consume(int32_t count) {
    if (lseek(m_handle, count, SEEK_CUR) < 0)
        return fail(
            __LINE__,
            "@qorstr_CFileReader_consume_PosError Unable to increment file's '%1' consume position by %2 "
            "(error %3).",
            m_name, CString::fromInt(count), CString::fromInt(errno));
    return nullptr;
}

namespace {

// Reads until `count` bytes are in or the file ends; 0 or the errno of a failure.
int readFully(int handle, void* destination, int32_t count, int32_t& done) {
    done = 0;
    if (count < 0) return EINVAL;
    while (done < count) {
        const ssize_t n =
            ::read(handle, static_cast<char*>(destination) + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace

CError* CFileReader::read(void* destination, int32_t count) {
    int32_t done = 0;
    if (const int code = readFully(m_handle, destination, count, done))
        return fail(__LINE__, "@qorstr_CFileReader_read_ReadError Unable to read from file '%1' (error %2).",
                    m_name, CString::fromInt(code));
    if (done < count)
        return fail(
            __LINE__,
            "@qorstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, read "
            "%3 bytes).",
            m_name, CString::fromInt(count), CString::fromInt(done));
    return nullptr;
}

CError* CFileReader::readStreamed(void* destination, int32_t& count) {
    int32_t done = 0;
    const int code = readFully(m_handle, destination, count > 0 ? count : 0, done);
    count = done;
    if (code)
        return fail(__LINE__,
                    "@qorstr_CFileReader_readStreamed_ReadError Unable to read from file '%1' (error %2).",
                    m_name, CString::fromInt(code));
    return nullptr;
}

CError* CFileReader::getPosition(int64_t& position) {
    const off_t at = lseek(m_handle, 0, SEEK_CUR);
    if (at < 0)
        return fail(
            __LINE__,
            "@qorstr_CFileReader_getPosition_PosError Unable to get file's '%1' reading position (error %2).",
            m_name, CString::fromInt(errno));
    position = at;
    return nullptr;
}

CError* CFileReader::setPosition(int64_t position) {
    if (lseek(m_handle, static_cast<off_t>(position), SEEK_SET) < 0)
        return fail(
            __LINE__,
            "@qorstr_CFileReader_setPosition_PosError Unable to set file's '%1' reading position to %2 "
            "(error %3).",
            m_name, number(position), CString::fromInt(errno));
    return nullptr;
}

CError* CFileReader::getSize(int64_t& size) {
    struct stat info;
    if (fstat(m_handle, &info) != 0)
        return fail(__LINE__,
                    "@qorstr_CFileReader_getSize_FileSizeError Unable to get file's '%1' size (error %2).",
                    m_name, CString::fromInt(errno));
    size = info.st_size;
    return nullptr;
}

} // namespace qor

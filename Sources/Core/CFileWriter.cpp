#include "Core/CFileWriter.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/CError.h"
#include "Core/CFileReader.h"

namespace qor {

namespace {

const char kPath[] = "Core/CFileWriter";

CError* fail(int line, const char* message, const CString& a1 = CString::empty(),
             const CString& a2 = CString::empty(), const CString& a3 = CString::empty(),
             const CString& a4 = CString::empty()) {
    return addError(nullptr, kPath, line, CString::empty(), message, a1, a2, a3, a4);
}

// Empties a regular file for rewriting (devices and pipes have nothing to empty); 0 or errno.
int empty(int handle) {
    struct stat info;
    if (fstat(handle, &info) != 0) return errno;
    if (S_ISREG(info.st_mode) && info.st_size > 0 && ftruncate(handle, 0) != 0) return errno;
    return 0;
}

} // namespace

CFileWriter::~CFileWriter() {
    if (CError* error = close()) {
        logError(error);
        delete error;
    }
}

CError* CFileWriter::open(const CString& name, int32_t flags, bool append) {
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
        // Not O_TRUNC: the file is emptied only once the sharing lock is held.
        do {
            handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        } while (handle < 0 && errno == EINTR);
        if (handle < 0) {
            code = errno;
        } else if ((code = streams::lockForSharing(handle, flags)) != 0 ||
                   (!append && (code = empty(handle)) != 0)) {
            ::close(handle);
            handle = -1;
        }
    }
    if (handle < 0)
        return fail(__LINE__,
                    "@qorstr_CFileWriter_open_Error Unable to open file '%1' for %2 (error %3, flags %4).",
                    name, CString(append ? "appending" : "rewriting"), CString::fromInt(code),
                    CString::fromInt(flags));
    m_handle = handle;
    m_name = name;
    if (append) {
        int64_t size = 0;
        CError* error = getSize(size);
        if (!error) error = setPosition(size);
        if (error) return addError(error, kPath, __LINE__);
    }
    return nullptr;
}

CError* CFileWriter::close() {
    if (m_handle < 0) {
        m_name = CString::empty();
        return nullptr;
    }
    const int handle = m_handle;
    m_handle = -1;
    // The descriptor is gone after close() even when it reports EINTR; it is never closed twice.
    if (::close(handle) != 0 && errno != EINTR)
        return fail(__LINE__,
                    "@qorstr_CFileWriter_close_Error Unable to close file '%1' after writing (error %2).",
                    m_name, CString::fromInt(errno));
    m_name = CString::empty();
    return nullptr;
}

CError* CFileWriter::write(const void* source, int32_t count) {
    if (count < 0)
        return fail(__LINE__, "@qorstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                    m_name, CString::fromInt(EINVAL));
    int32_t done = 0;
    int code = 0;
    while (done < count) {
        const ssize_t n =
            ::write(m_handle, static_cast<const char*>(source) + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            code = n < 0 ? errno : 0;
            break;
        }
    }
    if (done == count) return nullptr;
    if (done == 0 && code != 0)
        return fail(__LINE__, "@qorstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                    m_name, CString::fromInt(code));
    return fail(
        __LINE__,
        "@qorstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 bytes, written "
        "%3 bytes).",
        m_name, CString::fromInt(count), CString::fromInt(done));
}

CError* CFileWriter::getPosition(int64_t& position) {
    const off_t at = lseek(m_handle, 0, SEEK_CUR);
    if (at < 0)
        return fail(
            __LINE__,
            "@qorstr_CFileWriter_getPosition_Error Unable to get file writing position for file '%1' (error "
            "%2).",
            m_name, CString::fromInt(errno));
    position = at;
    return nullptr;
}

CError* CFileWriter::setPosition(int64_t position) {
    if (lseek(m_handle, static_cast<off_t>(position), SEEK_SET) < 0)
        return fail(
            __LINE__,
            "@qorstr_CFileWriter_setPosition_Error Unable to set file writing position for file '%1' (error "
            "%2).",
            m_name, CString::fromInt(errno));
    return nullptr;
}

CError* CFileWriter::getSize(int64_t& size) {
    struct stat info;
    if (fstat(m_handle, &info) != 0)
        return fail(__LINE__,
                    "@qorstr_CFileWriter_getSize_Error Unable to get file size of file '%1' (error %2).",
                    m_name, CString::fromInt(errno));
    size = info.st_size;
    return nullptr;
}

} // namespace qor

/*
 * Wraps a system file handle as a positionable output stream, with the same open/close pattern and
 * path conversion as CFileReader. open either empties the file or, when appending, seeks to its
 * current end through getSize and setPosition, so writes land after the existing content. Failures
 * are raised as CErrors that name the file as given.
 */
#include "Core/CFileWriter.h"

#include <cerrno>
#include <string>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Platform/Files.h"

namespace qor {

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
    sys::FileHandle handle = sys::kNoFile;
    // Mode follows append, and sharing follows the two low bits of flags as in CFileReader::open;
    // a name with a zero character fails with EINVAL before the system is asked.
    const int code =
        !streams::systemPath(name, path)
            ? EINVAL
            : sys::openFile(path, append ? sys::FileMode::append : sys::FileMode::rewrite,
                            (flags & 3) ? sys::FileSharing::exclusive : sys::FileSharing::shared, handle);
    if (code != 0)
        return raiseError(
            CString::empty(),
            "@qorstr_CFileWriter_open_Error Unable to open file '%1' for %2 (error %3, flags %4).", name,
            CString(append ? "appending" : "rewriting"), CString::fromInt(code), CString::fromInt(flags));
    // Handle and name are set before the append seek so that getSize and setPosition use this
    // handle and name this file in their messages.
    m_handle = handle;
    m_name = name;
    // Appending seeks explicitly to the size read now: a 100-byte file starts writing at position
    // 100. If either call fails, the file stays open and the error is passed on.
    if (append) {
        int64_t size = 0;
        CError* error = getSize(size);
        if (!error) error = setPosition(size);
        if (error) return passError(error);
    }
    return nullptr;
}

CError* CFileWriter::close() {
    if (m_handle < 0) {
        m_name = CString::empty();
        return nullptr;
    }
    if (const int code = sys::closeFile(m_handle))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileWriter_close_Error Unable to close file '%1' after writing (error %2).", m_name,
            CString::fromInt(code));
    m_name = CString::empty();
    return nullptr;
}

CError* CFileWriter::write(const void* source, int32_t count) {
    // A negative count is refused with EINVAL before any system call.
    if (count < 0)
        return raiseError(CString::empty(),
                          "@qorstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                          m_name, CString::fromInt(EINVAL));
    int64_t done = 0;
    const int code = sys::writeFile(m_handle, source, count, done);
    // A complete write counts as success whatever code the system returned.
    if (done == count) return nullptr;
    // Only a write that put out no bytes reports the system code. A partial write, such as 40 of
    // 100 bytes, reports both counts instead.
    if (done == 0 && code != 0)
        return raiseError(CString::empty(),
                          "@qorstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                          m_name, CString::fromInt(code));
    return raiseError(
        CString::empty(),
        "@qorstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 bytes, written "
        "%3 bytes).",
        m_name, CString::fromInt(count), CString::fromInt(static_cast<int32_t>(done)));
}

CError* CFileWriter::getPosition(int64_t& position) {
    if (const int code = sys::seekFile(m_handle, 0, sys::SeekFrom::current, position))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileWriter_getPosition_Error Unable to get file writing position for file '%1' (error "
            "%2).",
            m_name, CString::fromInt(code));
    return nullptr;
}

CError* CFileWriter::setPosition(int64_t position) {
    int64_t at = 0;
    // Positions are absolute from the start of the file; the position reached is not used.
    if (const int code = sys::seekFile(m_handle, position, sys::SeekFrom::start, at))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileWriter_setPosition_Error Unable to set file writing position for file '%1' (error "
            "%2).",
            m_name, CString::fromInt(code));
    return nullptr;
}

CError* CFileWriter::getSize(int64_t& size) {
    if (const int code = sys::fileSize(m_handle, size))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileWriter_getSize_Error Unable to get file size of file '%1' (error %2).", m_name,
            CString::fromInt(code));
    return nullptr;
}

} // namespace qor

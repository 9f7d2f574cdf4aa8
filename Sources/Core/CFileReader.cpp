/*
 * Wraps a system file handle as a positionable input stream. open converts the caller's name to a
 * system path, opens it for reading with shared or exclusive access, and records the handle and
 * name. read, readStreamed, consume and the position calls then go straight to the platform file
 * functions on that handle. Every failure becomes a raised CError that carries the name as given
 * and the system code.
 */
#include "Core/CFileReader.h"

#include <cerrno>
#include <string>

#include "Core/CError.h"
#include "Core/StreamSupport.h"
#include "Platform/Files.h"

namespace qor {

namespace streams {

// Converting to UTF-8 first means the check sees the bytes the system will see: "a\b" becomes
// "a/b". On false the path is left half converted and must not be used.
bool systemPath(const CString& name, std::string& path) {
    path = name.toUtf8();
    for (char& c : path) {
        if (c == '\\') c = '/';
        if (c == 0) return false;
    }
    return true;
}

} // namespace streams

namespace {

// Formats the 64-bit position in setPosition's message; the other messages format 32-bit values
// with CString::fromInt.
CString number(int64_t value) {
    return streams::decimal(value);
}

} // namespace

CFileReader::~CFileReader() {
    // A destructor cannot return the error, so it is logged and deleted here; callers otherwise
    // own every returned CError.
    if (CError* error = close()) {
        logError(error);
        delete error;
    }
}

CError* CFileReader::open(const CString& name, int32_t flags) {
    // Reopening closes the previous file first and only logs its close error, so open reports only
    // on the new file.
    if (m_handle >= 0) {
        if (CError* error = close()) {
            logError(error);
            delete error;
        }
    }
    std::string path;
    sys::FileHandle handle = sys::kNoFile;
    // A name holding a zero character yields EINVAL without asking the system. Either of the two
    // low flag bits selects exclusive access: flags 2 opens exclusively, flags 4 opens shared.
    const int code =
        !streams::systemPath(name, path)
            ? EINVAL
            : sys::openFile(path, sys::FileMode::read,
                            (flags & 3) ? sys::FileSharing::exclusive : sys::FileSharing::shared, handle);
    if (code != 0)
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2, flags "
            "%3).",
            name, CString::fromInt(code), CString::fromInt(flags));
    // The file is read from start to end.
    sys::adviseSequentialReading(handle);
    // Handle and name are assigned only after a successful open, so later messages name this file.
    m_handle = handle;
    m_name = name;
    return nullptr;
}

CError* CFileReader::close() {
    if (m_handle < 0) {
        m_name = CString::empty();
        return nullptr;
    }
    if (const int code = sys::closeFile(m_handle))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_close_CloseError Unable to close file '%1' after reading (error %2).",
            m_name, CString::fromInt(code));
    m_name = CString::empty();
    return nullptr;
}

CError* CFileReader::consume(int32_t count) {
    int64_t position = 0;
    // The count is an offset from the current position, so a negative count moves back; the
    // position reached is not used.
    if (const int code = sys::seekFile(m_handle, count, sys::SeekFrom::current, position))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_consume_PosError Unable to increment file's '%1' consume position by %2 "
            "(error %3).",
            m_name, CString::fromInt(count), CString::fromInt(code));
    return nullptr;
}

CError* CFileReader::read(void* destination, int32_t count) {
    int64_t done = 0;
    if (const int code = sys::readFile(m_handle, destination, count, done))
        return raiseError(CString::empty(),
                          "@qorstr_CFileReader_read_ReadError Unable to read from file '%1' (error %2).",
                          m_name, CString::fromInt(code));
    // A short read at end of file is no system error, so it is caught here: asking for 8 bytes
    // with 5 left reports "required 8 bytes, read 5 bytes".
    if (done < count)
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, read "
            "%3 bytes).",
            m_name, CString::fromInt(count), CString::fromInt(static_cast<int32_t>(done)));
    return nullptr;
}

CError* CFileReader::readStreamed(void* destination, int32_t& count) {
    int64_t done = 0;
    // A negative count asks for zero bytes. count receives the bytes actually read even when the
    // read fails, and reaching the end gives 0 without an error.
    const int code = sys::readFile(m_handle, destination, count > 0 ? count : 0, done);
    count = static_cast<int32_t>(done);
    if (code)
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_readStreamed_ReadError Unable to read from file '%1' (error %2).", m_name,
            CString::fromInt(code));
    return nullptr;
}

CError* CFileReader::getPosition(int64_t& position) {
    // Seeking by zero from the current position returns the position without moving it.
    if (const int code = sys::seekFile(m_handle, 0, sys::SeekFrom::current, position))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_getPosition_PosError Unable to get file's '%1' reading position (error %2).",
            m_name, CString::fromInt(code));
    return nullptr;
}

CError* CFileReader::setPosition(int64_t position) {
    int64_t at = 0;
    if (const int code = sys::seekFile(m_handle, position, sys::SeekFrom::start, at))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_setPosition_PosError Unable to set file's '%1' reading position to %2 "
            "(error %3).",
            m_name, number(position), CString::fromInt(code));
    return nullptr;
}

CError* CFileReader::getSize(int64_t& size) {
    if (const int code = sys::fileSize(m_handle, size))
        return raiseError(
            CString::empty(),
            "@qorstr_CFileReader_getSize_FileSizeError Unable to get file's '%1' size (error %2).", m_name,
            CString::fromInt(code));
    return nullptr;
}

} // namespace qor

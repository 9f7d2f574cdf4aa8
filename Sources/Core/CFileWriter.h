// Positionable writer into a disk file. Names may use "\" or "/" as the separator; every message shows
// the name as the caller gave it together with the system's error code (errno).
#pragma once

#include <cstdint>

#include "Core/COutputStream.h"
#include "Core/CString.h"

namespace qor {

class CFileWriter : public CPosOutputStream {
public:
    CFileWriter() = default;
    // Closes an open file; an error of that close is logged and dropped.
    ~CFileWriter() override;
    CFileWriter(const CFileWriter&) = delete;
    CFileWriter& operator=(const CFileWriter&) = delete;

    // Writes `count` bytes at the position. A write the system cuts short reports the count asked for
    // and the count written.
    CError* write(const void* source, int32_t count) override;
    CError* getPosition(int64_t& position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    // Opens or creates the file for writing: when appending the content stays and writing starts at its
    // end, otherwise the file is emptied. Sharing follows `flags` as for CFileReader. A file already open
    // is closed first.
    CError* open(const CString& name, int32_t flags, bool append);
    // Closes the file; a closed writer succeeds at once. The writer is closed afterwards in every case.
    CError* close();

    bool isOpen() const { return m_handle >= 0; }
    const CString& name() const { return m_name; }

private:
    int m_handle = -1;
    CString m_name;
};

} // namespace qor

// Positionable reader over a disk file. Names may use "\" or "/" as the separator; every message shows
// the name as the caller gave it together with the system's error code (errno).
#pragma once

#include <cstdint>

#include "Core/CInputStream.h"
#include "Core/CString.h"

namespace qor {

class CFileReader : public CPosInputStream {
public:
    CFileReader() = default;
    // Closes an open file; an error of that close is logged and dropped.
    ~CFileReader() override;
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Moves the read position by `count` bytes (a signed count); moving beyond the end is no error.
    CError* consume(int32_t count) override;
    // Reads exactly `count` bytes; fewer (end of file) is an error, the bytes read stay in the destination.
    CError* read(void* destination, int32_t count) override;
    // Reads up to `count` bytes (fewer at the end of the file, 0 at the end) and stores the number read.
    CError* readStreamed(void* destination, int32_t& count) override;
    CError* getPosition(int64_t& position) override;
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override;

    // Opens an existing file for reading. With bit 0 or 1 of `flags` set the file is taken exclusively
    // (a lock that other openers of this framework respect); otherwise it is shared. A file already open
    // is closed first.
    CError* open(const CString& name, int32_t flags);
    // Closes the file; a closed reader succeeds at once. The reader is closed afterwards in every case.
    CError* close();

    bool isOpen() const { return m_handle >= 0; }
    const CString& name() const { return m_name; }

private:
    int m_handle = -1;
    CString m_name;
};

namespace streams {

// The system path of a file name: UTF-8, every "\" turned into "/". False when the name holds a
// character 0 (the system would cut the path there).
bool systemPath(const CString& name, std::string& path);

} // namespace streams

} // namespace qor

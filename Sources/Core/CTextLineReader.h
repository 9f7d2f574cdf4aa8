// Reads a text file line by line through a 32768-byte buffer, in one of four encodings.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CFileReader.h"

namespace qor {

class CString;

class CTextReaderLine : public CCheckedObject {
public:
    // Encodings: UTF-8, 16-bit little-endian units, 32-bit little-endian units, single 8-bit bytes. Any
    // value other than 0, 2 and 3 reads 16-bit units. No byte-order mark is looked for. In every
    // encoding a character is stored as its low 16 bits; one that would be a surrogate unit
    // (0xD800..0xDFFF, also each half of a 16-bit surrogate pair) is stored as U+FFFD, one above 0xFFFF
    // whose low 16 bits are 0 is left out.
    enum Encoding : int32_t { kUtf8 = 0, kUtf16 = 1, kUtf32 = 2, kBytes = 3 };
    static constexpr int32_t kBufferBytes = 32768;

    CTextReaderLine() = default;
    CTextReaderLine(const CTextReaderLine&) = delete;
    CTextReaderLine& operator=(const CTextReaderLine&) = delete;

    // Opens the file (flags 0) and prepares the buffer.
    CError* open(const CString& name, int32_t encoding);
    // Reads the next line into `line` and stores what ended it in `last`: 10 for a line feed, 0 for the
    // end of the data (or a character 0 in it). Carriage returns are dropped wherever they stand, so a
    // line ends with LF or CR LF. At the end every call gives an empty line and 0.
    CError* readLine(CString& line, int32_t& last);

private:
    int32_t unitBytes(const uint8_t* p, int32_t available) const;
    CError* nextChar(uint32_t& c);

    int32_t m_encoding = kUtf8;
    CFileReader m_file;
    CByteBuffer m_buffer;
    uint8_t* m_cursor = nullptr;
    int32_t m_available = 0;
};

} // namespace qor

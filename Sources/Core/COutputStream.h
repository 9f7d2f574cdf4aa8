// Output streams: the abstract writer, the positionable writer, and the value encodings written to them.
#pragma once

#include <cstdint>
#include <cstring>

#include "Core/CCheckedObject.h"
#include "Core/CError.h"

namespace qor {

class CError;
class CString;
class CByteBuffer;

class COutputStream : public CCheckedObject {
public:
    virtual ~COutputStream();

    // Writes `count` bytes.
    virtual CError* write(const void* source, int32_t count) = 0;

    // Value encodings.
    CError* writeInt(int32_t value) { return writeInt(static_cast<uint32_t>(value)); }
    CError* writeInt(uint32_t value);
    CError* writeDouble(double value);
    // The byte count of the UTF-8 text, then the text; no terminator. A text of more than
    // CInputStream::kMaxStringBytes bytes is refused and nothing is written.
    CError* writeString(const CString& value);
    // The UTF-8 bytes of the text with no count; a single 0 byte follows when `terminate` is set.
    // Characters are taken up to the first character 0; surrogate units are dropped and no character
    // takes more than three bytes. The readers never store a surrogate unit (they store U+FFFD), so
    // only a string built from raw 16-bit units can lose characters here.
    CError* writeText(const CString& value, bool terminate);
    // The size, then the bytes of the buffer.
    CError* writeBuffer(const CByteBuffer& buffer);
    // One compressed tagged block: the id, the size, the Adler-32 of the 4 size bytes, then the content
    // deflated into a zlib stream at the default level.
    CError* writeCompressedData(const CByteBuffer& data, uint32_t id);

protected:
    COutputStream() = default;
};

class CPosOutputStream : public COutputStream {
public:
    virtual CError* getPosition(int64_t& position) = 0;
    virtual CError* setPosition(int64_t position) = 0;
    virtual CError* getSize(int64_t& size) = 0;

protected:
    CPosOutputStream() = default;
};

inline CError* COutputStream::writeInt(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    if (CError* error = write(b, 4)) return passError(error);
    return nullptr;
}

inline CError* COutputStream::writeDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(bits >> (8 * i));
    if (CError* error = write(b, 8)) return passError(error);
    return nullptr;
}

} // namespace qor

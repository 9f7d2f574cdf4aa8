// Input streams: the abstract reader, the positionable reader, and the value encodings read from them.
// Integers are 4 bytes and doubles 8 bytes, least significant byte first; a stream string is a 4-byte
// byte count followed by UTF-8.
#pragma once

#include <cstdint>
#include <cstring>

#include "Core/CCheckedObject.h"
#include "Core/CError.h"

namespace qor {

class CError;
class CString;
class CByteBuffer;

class CInputStream : public CCheckedObject {
public:
    // The longest stream string accepted, in bytes; COutputStream::writeString writes no longer one.
    static constexpr int32_t kMaxStringBytes = 61440;
    // Counts read from a stream that cannot tell how much data it holds are capped at this many bytes;
    // it is also the largest uncompressed size of a compressed block.
    static constexpr int64_t kMaxUnsizedBytes = 64 * 1024 * 1024;

    virtual ~CInputStream();

    // The unread bytes when they lie in memory and at least one is left; null otherwise.
    virtual const uint8_t* getDirectData();
    // Skips `count` bytes.
    virtual CError* consume(int32_t count) = 0;
    // Copies exactly `count` bytes, or fails.
    virtual CError* read(void* destination, int32_t count) = 0;
    // Reads up to `count` bytes and stores the number read in it. The base reads exactly `count` bytes
    // through read().
    virtual CError* readStreamed(void* destination, int32_t& count);

    // Value encodings.
    CError* readInt(int32_t& value);
    CError* readInt(uint32_t& value);
    CError* readDouble(double& value);
    // Empties the string, then reads the stream string. Fails for a count above kMaxStringBytes (only the
    // 4 count bytes are consumed then; the string stays empty); a negative count reads as the empty string
    // and consumes nothing behind it. Characters are stored by the rule of CString::assignUtf8 (low 16
    // bits, U+FFFD for a surrogate unit).
    CError* readString(CString& value);
    // Reads a count, then that many bytes into a new content of the buffer.
    CError* readBuffer(CByteBuffer& buffer);
    // Reads a count and skips that many bytes.
    CError* skipBlock();
    // Reads one compressed tagged block (id, size, Adler-32 of the size bytes, zlib stream) into the
    // buffer. The block must be the last item read from the stream: the decompressor reads ahead.
    CError* readCompressedData(CByteBuffer& data, uint32_t expectedId);

    // Reads a count of items that take at least `minItemBytes` bytes each on the stream and checks it
    // before anyone allocates for it: a negative count fails, and so does a count whose items cannot
    // fit into what is left of the stream (or, when the stream cannot tell, into kMaxUnsizedBytes).
    CError* readCount(int32_t& count, int32_t minItemBytes = 1);
    // The bytes left behind the read position, when the stream knows its size.
    bool bytesLeft(int64_t& left);

protected:
    CInputStream() = default;
};

class CPosInputStream : public CInputStream {
public:
    virtual CError* getPosition(int64_t& position) = 0;
    virtual CError* setPosition(int64_t position) = 0;
    virtual CError* getSize(int64_t& size) = 0;

protected:
    CPosInputStream() = default;
};

inline CError* CInputStream::readInt(int32_t& value) {
    uint32_t v = 0;
    CError* error = readInt(v);
    if (!error) value = static_cast<int32_t>(v);
    return error;
}

inline CError* CInputStream::readInt(uint32_t& value) {
    uint8_t b[4];
    if (CError* error = read(b, 4)) return passError(error);
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return nullptr;
}

inline CError* CInputStream::readDouble(double& value) {
    uint8_t b[8];
    if (CError* error = read(b, 8)) return passError(error);
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | b[i];
    std::memcpy(&value, &bits, sizeof value);
    return nullptr;
}

} // namespace qor

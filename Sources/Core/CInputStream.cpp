/*
 * Implements the format-level reading shared by every input stream on top of the read and consume
 * primitives of the subclasses. It covers length-prefixed strings and buffers, skippable blocks,
 * and zlib-compressed blocks with a checked header. Counts taken from the stream are checked
 * before memory is reserved: against the remaining size when the stream is positionable, and
 * against a fixed cap otherwise. Errors from lower calls travel upward through passError.
 */
#include "Core/CInputStream.h"

#include <cinttypes>
#include <cstdio>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CSmallBlockAllocator.h"
#include "Core/CString.h"
#include "Core/CZipStream.h"
#include "Core/StreamSupport.h"

namespace qor {

namespace streams {

// 24 characters hold the longest int64 text, "-9223372036854775808" (20 characters), plus the
// terminator.
CString decimal(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return CString(text);
}

} // namespace streams

CInputStream::~CInputStream() = default;

const uint8_t* CInputStream::getDirectData() {
    return nullptr;
}

CError* CInputStream::readStreamed(void* destination, int32_t& count) {
    // The base cannot report a short count, so it reads exactly count bytes and leaves count
    // unchanged on success.
    if (CError* error = read(destination, count)) return passError(error);
    return nullptr;
}

bool CInputStream::bytesLeft(int64_t& left) {
    // Only a positionable stream knows its size. For any other stream, and when either position
    // query fails (its error is deleted), the result is false and callers fall back to a fixed
    // cap.
    auto* positioned = dynamic_cast<CPosInputStream*>(this);
    if (!positioned) return false;
    int64_t position = 0, size = 0;
    CError* error = positioned->getPosition(position);
    if (!error) error = positioned->getSize(size);
    if (error) {
        delete error;
        return false;
    }
    // A position past the end gives 0 rather than a negative remainder.
    left = size > position ? size - position : 0;
    return true;
}

CError* CInputStream::readCount(int32_t& count, int32_t minItemBytes) {
    int32_t value = 0;
    if (CError* error = readInt(value)) return passError(error);
    if (value < 0)
        return raiseError(CString::empty(),
                          "@qorstr_CInputStream_readCount_Negative Negative count %1 read from stream.",
                          CString::fromInt(value));
    // Computed in 64 bits so that the product cannot overflow: 2,000,000,000 items of 8 bytes make
    // 16,000,000,000 bytes. A non-positive minItemBytes makes bytes 0, which passes every check.
    const int64_t bytes = int64_t(value) * (minItemBytes > 0 ? minItemBytes : 0);
    int64_t left;
    // With 100 bytes left, 30 items of at least 4 bytes (120 bytes) fail; with no known size, only
    // totals above kMaxUnsizedBytes fail.
    if (bytesLeft(left)) {
        if (bytes > left)
            return raiseError(
                CString::empty(),
                "@qorstr_CInputStream_readCount_BeyondEnd Count %1 read from stream exceeds the data "
                "left (%2 bytes).",
                CString::fromInt(value), streams::decimal(left));
    } else if (bytes > kMaxUnsizedBytes) {
        return raiseError(
            CString::empty(),
            "@qorstr_CInputStream_readCount_TooLarge Count %1 read from stream exceeds the limit "
            "(%2 bytes).",
            CString::fromInt(value), streams::decimal(kMaxUnsizedBytes));
    }
    count = value;
    return nullptr;
}

CError* CInputStream::readString(CString& value) {
    value.resize(0, false);
    int32_t count = 0;
    if (CError* error = readInt(count)) return passError(error);
    // The check comes before any allocation, so a count above the limit consumes only the four
    // count bytes.
    if (count > kMaxStringBytes)
        return raiseError(CString::empty(),
                          "@qorstr_CInputStream_readString_StringDataTooLong String length %1 too long in "
                          "readString().",
                          CString::fromInt(count));
    // A count with its top bit set stands for the empty string; nothing behind the count belongs to it.
    if (count <= 0) return nullptr;

    uint8_t local[32];
    // Strings of up to 32 bytes use the stack buffer; longer ones take a CSmallBlockAllocator
    // block, which is released on both exits below.
    uint8_t* bytes = count <= 32 ? local : static_cast<uint8_t*>(CSmallBlockAllocator::allocate(count));
    if (CError* error = read(bytes, count)) {
        if (bytes != local) CSmallBlockAllocator::release(bytes);
        return passError(error);
    }

    // No sequence yields more characters than it has bytes, so `count` characters are room enough.
    streams::CharSink sink(value, count);
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + count;
    while (p < end) {
        // A byte for which utf8SequenceLength gives 0 is dropped on its own, and decoding resumes
        // at the next byte.
        const int length = streams::utf8SequenceLength(*p);
        if (length == 0) {
            ++p;
            continue;
        }
        // A sequence cut off by the end of the data ends decoding, and its bytes are not stored.
        if (end - p < length) break;
        const uint32_t c = streams::utf8Decode(p, length);
        p += length;
        // A decoded character 0 ends the string; the bytes after it were already consumed from the
        // stream but are ignored.
        if (c == 0) break;
        sink.put(c);
    }
    sink.finish();
    if (bytes != local) CSmallBlockAllocator::release(bytes);
    return nullptr;
}

CError* CInputStream::readBuffer(CByteBuffer& buffer) {
    int32_t count = 0;
    // An item size of 1 rejects a count larger than the bytes left before the buffer is resized.
    if (CError* error = readCount(count, 1)) return passError(error);
    buffer.setSize(count);
    if (count == 0) return nullptr;
    if (CError* error = read(buffer.data(), count)) return passError(error);
    return nullptr;
}

CError* CInputStream::skipBlock() {
    int32_t count = 0;
    if (CError* error = readInt(count)) return passError(error);
    if (count < 0)
        return raiseError(CString::empty(),
                          "@qorstr_CInputStream_skipBlock_Negative Negative block size %1 in skipBlock().",
                          CString::fromInt(count));
    if (CError* error = consume(count)) return passError(error);
    return nullptr;
}

CError* CInputStream::readCompressedData(CByteBuffer& data, uint32_t expectedId) {
    uint32_t id = 0;
    if (CError* error = readInt(id)) return passError(error);
    if (id != expectedId)
        return raiseError(
            CString::empty(),
            "@qorstr_CInputStream_readCompressedData_InvalidData Invalid ID encountered when reading "
            "compressed data (expected %1, read %2).",
            CString::fromInt(static_cast<int32_t>(expectedId)), CString::fromInt(static_cast<int32_t>(id)));
    // The size bytes are read raw, not as an int, so the Adler-32 is computed over exactly the
    // stored bytes before the size is trusted.
    uint8_t sizeBytes[4];
    if (CError* error = read(sizeBytes, 4)) return passError(error);
    uint32_t stored = 0;
    if (CError* error = readInt(stored)) return passError(error);
    // adler32 with start value 1 is zlib's Adler-32 of these 4 bytes alone.
    const uint32_t computed = static_cast<uint32_t>(adler32(1, sizeBytes, 4));
    if (computed != stored)
        return raiseError(
            CString::empty(),
            "@qorstr_CInputStream_readCompressedData_HeadCRC Invalid CRC encountered when reading "
            "compressed data (expected %1, read %2).",
            CString::fromInt(static_cast<int32_t>(stored)), CString::fromInt(static_cast<int32_t>(computed)));
    int32_t size = 0;
    // Decoding the saved bytes through a memory reader reuses readInt's least-significant-first
    // rule: bytes 10 00 00 00 give a size of 16.
    CMemoryReader sizeReader(sizeBytes, 4);
    if (CError* error = sizeReader.readInt(size)) return passError(error);
    // The size is checked before the record is allocated: a damaged or hostile block must not make us
    // reserve gigabytes.
    if (size < 0 || size > kMaxUnsizedBytes)
        return raiseError(CString::empty(),
                          "@qorstr_CInputStream_readCompressedData_BadSize Invalid uncompressed size %1 in "
                          "compressed data (limit %2 bytes).",
                          CString::fromInt(size), streams::decimal(kMaxUnsizedBytes));
    data.setSize(size);

    CInputZipStream zip;
    CError* error = zip.open(this);
    if (!error) error = zip.read(data.data(), size);
    // The zlib stream must end right after the announced size: this checks its trailer (the Adler-32 of
    // the record) and refuses a stream that holds more than the header says.
    if (!error) error = zip.readEnd();
    if (error) {
        // After a failure the close error is dropped so that the first error is the one reported;
        // on success a close error becomes the result.
        if (CError* closeError = zip.close()) delete closeError;
        return passError(error);
    }
    if (CError* closeError = zip.close()) return passError(closeError);
    return nullptr;
}

} // namespace qor

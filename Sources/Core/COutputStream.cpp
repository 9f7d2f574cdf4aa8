/*
 * Encodes values onto the abstract byte sink that each subclass supplies through write(). Text
 * goes through a 128-byte staging buffer, so a long string reaches the stream in a few large
 * writes rather than one per byte. writeString and writeCompressedData first encode part of their
 * output into a CMemoryWriteBuffer, so that a byte count or a checksum can be written ahead of the
 * data it describes. Every failure is handed back through passError, and the first one stops the
 * encoding.
 */
#include "Core/COutputStream.h"

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "Core/CZipStream.h"

namespace qor {

namespace {

// Collects UTF-8 bytes and hands them to the stream 128 at a time.
class Utf8Stager {
public:
    // The stager keeps only a reference to the stream and has no destructor, so bytes still staged
    // are lost unless flush() is called before it goes out of scope.
    explicit Utf8Stager(COutputStream& stream) : m_stream(stream) {}

    CError* put(uint32_t c) {
        if (c < 0x80) {
            // An ASCII character needs one byte, so the buffer is flushed only when it is
            // completely full.
            if (m_used == kSize)
                if (CError* error = flush()) return error;
            m_bytes[m_used++] = static_cast<uint8_t>(c);
            return nullptr;
        }
        if (c >= 0xD800 && c <= 0xDFFF) return nullptr; // surrogate units are dropped
        // Reserving 4 free bytes before a multi-byte character means its 2 or 3 bytes are never
        // split across two writes.
        if (kSize - m_used < 4)
            if (CError* error = flush()) return error;
        // Two bytes cover U+0080..U+07FF; for example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29
        // = 0xA9.
        if (c < 0x800) {
            m_bytes[m_used++] = static_cast<uint8_t>(0xC0 | c >> 6);
            m_bytes[m_used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            // Every input is at most 0xFFFF, so three bytes always suffice; for example, U+20AC
            // gives 0xE2 0x82 0xAC.
            m_bytes[m_used++] = static_cast<uint8_t>(0xE0 | c >> 12);
            m_bytes[m_used++] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            m_bytes[m_used++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
        return nullptr;
    }

    CError* flush() {
        if (m_used == 0) return nullptr;
        const int32_t count = m_used;
        // The count is cleared before the write, so after a failed write the staged bytes are
        // dropped rather than sent again.
        m_used = 0;
        return m_stream.write(m_bytes, count);
    }

private:
    static constexpr int kSize = 128;
    COutputStream& m_stream;
    uint8_t m_bytes[kSize];
    int m_used = 0;
};

} // namespace

COutputStream::~COutputStream() = default;

CError* COutputStream::writeText(const CString& value, bool terminate) {
    Utf8Stager stager(*this);
    // The characters run up to the first character 0; the terminator behind the last one guarantees one.
    if (value.isWide()) {
        for (const char16_t* p = value.data16(); *p; ++p)
            if (CError* error = stager.put(*p)) return passError(error);
    } else {
        for (const char* p = value.data8(); *p; ++p)
            if (CError* error = stager.put(static_cast<unsigned char>(*p))) return passError(error);
    }
    // A 0 passes through the one-byte branch, so the terminator is exactly one 0 byte.
    if (terminate)
        if (CError* error = stager.put(0)) return passError(error);
    // This final flush is what pushes out the last partial block; without it, short texts would
    // never reach the stream.
    if (CError* error = stager.flush()) return passError(error);
    return nullptr;
}

CError* COutputStream::writeString(const CString& value) {
    // The text is encoded aside first so that its byte count can go in front of it.
    CMemoryWriteBuffer text(2048);
    if (CError* error = text.writeText(value, false)) return passError(error);
    int64_t size = 0;
    if (CError* error = text.getSize(size)) return passError(error);
    // What the readers refuse is not written: nothing reaches the stream then.
    if (size > CInputStream::kMaxStringBytes)
        return raiseError(CString::empty(),
                          "@qorstr_COutputStream_writeString_StringDataTooLong String length %1 too long in "
                          "writeString() (at most %2 bytes).",
                          CString::fromInt(static_cast<int32_t>(size)),
                          CString::fromInt(CInputStream::kMaxStringBytes));
    // The cast is lossless here, because size has already been checked against kMaxStringBytes.
    if (CError* error = writeInt(static_cast<int32_t>(size))) return passError(error);
    if (CError* error = text.writeTo(*this)) return passError(error);
    return nullptr;
}

CError* COutputStream::writeBuffer(const CByteBuffer& buffer) {
    // The count is written even for an empty buffer, so an empty buffer costs exactly 4 bytes.
    if (CError* error = writeInt(buffer.size())) return passError(error);
    if (buffer.size() > 0)
        if (CError* error = write(buffer.data(), buffer.size())) return passError(error);
    return nullptr;
}

CError* COutputStream::writeCompressedData(const CByteBuffer& data, uint32_t id) {
    if (CError* error = writeInt(id)) return passError(error);
    // The size is staged separately so that the checksum covers exactly its 4 bytes and nothing
    // else.
    CMemoryWriteBuffer sizeBytes(2048);
    if (CError* error = sizeBytes.writeInt(data.size())) return passError(error);
    if (CError* error = sizeBytes.writeTo(*this)) return passError(error);
    if (CError* error = writeInt(sizeBytes.getChecksum())) return passError(error);

    COutputZipStream zip;
    // The zip stream writes its deflated output into this stream; close() must follow, or the zlib
    // stream is left unfinished.
    if (CError* error = zip.open(this, -1)) return passError(error);
    if (data.size() > 0)
        if (CError* error = zip.write(data.data(), data.size())) return passError(error);
    if (CError* error = zip.close()) return passError(error);
    return nullptr;
}

} // namespace qor

/*
 * Wraps zlib around the framework's streams: CInputZipStream inflates bytes pulled from a source
 * stream, and COutputZipStream deflates bytes written to it into a destination stream. Each side
 * keeps one buffer of kBufferBytes and a z_stream whose memory comes from CSmallBlockAllocator.
 * open must come before read, readEnd or write, and it closes any stream still open first. close
 * releases the zlib state and detaches the stream; the destructors call it and log an error they
 * cannot return. The input side expects exact sizes: read must fill every byte asked for, and
 * readEnd checks that nothing follows.
 */
#include "Core/CZipStream.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CSmallBlockAllocator.h"
#include "Core/CString.h"

namespace qor {

namespace {

voidpf zlibAllocate(voidpf, uInt items, uInt size) {
    // The product is computed in 64 bits, so items times size cannot wrap around in 32-bit
    // arithmetic.
    return CSmallBlockAllocator::allocate(uint64_t(items) * size);
}

void zlibRelease(voidpf, voidpf block) {
    CSmallBlockAllocator::release(block);
}

void resetState(z_stream& zlib) {
    // Zeroing clears next_in, next_out, msg and the state pointer before each init, so nothing
    // from an earlier stream is reused.
    std::memset(&zlib, 0, sizeof zlib);
    zlib.zalloc = zlibAllocate;
    zlib.zfree = zlibRelease;
    zlib.opaque = Z_NULL;
}

CError* makeZlibError(const CErrorMessage& message, int result, const z_stream& zlib) {
    // msg may be null when zlib left no text; an empty string is passed then.
    return raiseError(CString::empty(), message, CString::fromInt(result), CString(zlib.msg ? zlib.msg : ""));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CInputZipStream

CInputZipStream::CInputZipStream() {
    m_buffer.setSize(kBufferBytes);
    resetState(m_zlib);
}

CInputZipStream::~CInputZipStream() {
    if (CError* error = close()) {
        logError(error);
        delete error;
    }
}

CError* CInputZipStream::zlibError(const CErrorMessage& message, int result) const {
    return makeZlibError(message, result, m_zlib);
}

CError* CInputZipStream::consume(int32_t) {
    // Always fails: inflated data cannot be skipped without being produced.
    return raiseError(
        CString::empty(),
        "@qorstr_CInputZipStream_consume_Unsupported Consuming is not supported in zip streams.");
}

CError* CInputZipStream::open(CInputStream* source) {
    if (CError* error = close()) return passError(error);
    if (!source)
        return raiseError(CString::empty(),
                          "@qorstr_CInputZipStream_read_NoStream Input stream not specified.");
    int32_t count = kBufferBytes;
    // The first chunk is read before inflateInit, since zlib requires next_in and avail_in to be
    // set before that call; count comes back as the number of bytes read.
    if (CError* error = source->readStreamed(m_buffer.data(), count)) return passError(error);
    resetState(m_zlib);
    m_zlib.next_in = m_buffer.data();
    m_zlib.avail_in = static_cast<uInt>(count);
    const int result = inflateInit(&m_zlib);
    if (result != Z_OK)
        return zlibError("@qorstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).", result);
    // The source is set only on success, so a failed open leaves close with nothing to end.
    m_source = source;
    return nullptr;
}

// Reads the next piece of compressed input; the end of the source is an error.
CError* CInputZipStream::refill(CSourcePlace where) {
    int32_t count = kBufferBytes;
    if (CError* error = m_source->readStreamed(m_buffer.data(), count))
        return passError(error, CString::empty(), where);
    // Reaching the end of the source before the zlib stream ends is an error, never a short read.
    if (count <= 0)
        return raiseError(CString::empty(),
                          CErrorMessage("@qorstr_CInputZipStream_read_EOF Premature end of file.", where));
    m_zlib.next_in = m_buffer.data();
    m_zlib.avail_in = static_cast<uInt>(count);
    return nullptr;
}

// Runs inflate into `out` until `size` bytes were produced or the zlib stream ended, reading more
// compressed input whenever zlib can make no progress without it.
CError* CInputZipStream::inflateInto(uint8_t* out, uint32_t size, uint32_t& produced, bool& ended) {
    m_zlib.next_out = out;
    m_zlib.avail_out = size;
    ended = false;
    CError* error = nullptr;
    while (m_zlib.avail_out > 0) {
        const uInt inBefore = m_zlib.avail_in;
        const uInt outBefore = m_zlib.avail_out;
        const int result = inflate(&m_zlib, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        // Z_BUF_ERROR is not fatal here; it only means no progress, which the check below handles.
        if (result != Z_OK && result != Z_BUF_ERROR) {
            error = zlibError("@qorstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).", result);
            break;
        }
        // No input was consumed and no output was made: either the buffer is empty and more is
        // read, or zlib is stuck on input it has.
        if (m_zlib.avail_in == inBefore && m_zlib.avail_out == outBefore) {
            if (m_zlib.avail_in == 0) {
                if ((error = refill())) break;
            } else {
                // Input left and still no progress: calling inflate again would loop without end.
                error = zlibError("@qorstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).",
                                  Z_BUF_ERROR);
                break;
            }
        }
    }
    // For example, with size 100 and 40 bytes of space left, produced is 60.
    produced = size - m_zlib.avail_out;
    // The out pointer is cleared so the z_stream keeps no pointer into the caller's buffer.
    m_zlib.next_out = Z_NULL;
    m_zlib.avail_out = 0;
    return error;
}

CError* CInputZipStream::read(void* destination, int32_t count) {
    if (!m_source)
        return raiseError(CString::empty(),
                          "@qorstr_CInputZipStream_read_NoStream Input stream not specified.");
    if (count <= 0) return nullptr;
    uint32_t produced = 0;
    bool ended = false;
    if (CError* error =
            inflateInto(static_cast<uint8_t*>(destination), static_cast<uint32_t>(count), produced, ended))
        return error;
    // The stream's end counts as an error when it comes early: asking 100 bytes of a stream that
    // ends after 60 reports "after 60 of 100".
    if (produced < static_cast<uint32_t>(count))
        return raiseError(
            CString::empty(),
            "@qorstr_CInputZipStream_read_StreamEnd Compressed data ended after %1 of %2 bytes.",
            CString::fromInt(static_cast<int32_t>(produced)), CString::fromInt(count));
    return nullptr;
}

CError* CInputZipStream::readEnd() {
    if (!m_source)
        return raiseError(CString::empty(),
                          "@qorstr_CInputZipStream_read_NoStream Input stream not specified.");
    uint8_t extra[16];
    uint32_t produced = 0;
    bool ended = false;
    // Tries to inflate up to 16 further bytes; reaching the stream's end with none is success, and
    // if the source ends first, refill's end-of-file error is returned.
    if (CError* error = inflateInto(extra, sizeof extra, produced, ended)) return error;
    if (produced > 0)
        return raiseError(
            CString::empty(),
            "@qorstr_CInputZipStream_readEnd_TooLong Compressed data holds more bytes than announced.");
    return nullptr;
}

CError* CInputZipStream::close() {
    if (!m_source) return nullptr;
    // Detached before inflateEnd, so a second close, such as the destructor's, returns at once.
    m_source = nullptr;
    const int result = inflateEnd(&m_zlib);
    if (result != Z_OK)
        return zlibError("@qorstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).", result);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// COutputZipStream

COutputZipStream::COutputZipStream() {
    m_buffer.setSize(kBufferBytes);
    resetState(m_zlib);
}

COutputZipStream::~COutputZipStream() {
    if (CError* error = close()) {
        logError(error);
        delete error;
    }
}

CError* COutputZipStream::zlibError(const CErrorMessage& message, int result) const {
    return makeZlibError(message, result, m_zlib);
}

CError* COutputZipStream::open(COutputStream* destination, int level) {
    if (CError* error = close()) return passError(error);
    if (!destination)
        return raiseError(CString::empty(),
                          "@qorstr_COutputZipStream_write_NoStream Output stream not specified.");
    resetState(m_zlib);
    const int result = deflateInit(&m_zlib, level);
    if (result != Z_OK)
        return zlibError("@qorstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).", result);
    m_zlib.next_out = m_buffer.data();
    // The whole buffer is the output window; it is written out only when full or at close.
    m_zlib.avail_out = kBufferBytes;
    m_destination = destination;
    return nullptr;
}

CError* COutputZipStream::write(const void* source, int32_t count) {
    if (!m_destination)
        return raiseError(CString::empty(),
                          "@qorstr_COutputZipStream_write_NoStream Output stream not specified.");
    if (count <= 0) return nullptr;
    // zlib's next_in is non-const, but deflate only reads through it.
    m_zlib.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    m_zlib.avail_in = static_cast<uInt>(count);
    while (m_zlib.avail_in > 0) {
        const int result = deflate(&m_zlib, Z_NO_FLUSH);
        if (result != Z_OK) {
            m_zlib.next_in = Z_NULL;
            m_zlib.avail_in = 0;
            return zlibError("@qorstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).", result);
        }
        // A full buffer is written whole and the window is reset; a partly filled buffer waits for
        // the next write or for close.
        if (m_zlib.avail_out == 0) {
            m_zlib.next_out = m_buffer.data();
            m_zlib.avail_out = kBufferBytes;
            if (CError* error = m_destination->write(m_buffer.data(), kBufferBytes)) {
                m_zlib.next_in = Z_NULL;
                m_zlib.avail_in = 0;
                return passError(error);
            }
        }
    }
    // Cleared because the caller's data may not outlive this call; avail_in is already 0 here.
    m_zlib.next_in = Z_NULL;
    return nullptr;
}

CError* COutputZipStream::close() {
    if (!m_destination) return nullptr;
    COutputStream* destination = m_destination;
    // Detached first so close finishes the stream only once, whatever the outcome.
    m_destination = nullptr;
    CError* error = nullptr;
    for (;;) {
        // Z_FINISH is repeated until zlib reports the stream's end, flushing each buffer that
        // fills along the way.
        const int result = deflate(&m_zlib, Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END) {
            error = zlibError("@qorstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).", result);
            break;
        }
        if (m_zlib.avail_out == 0) {
            m_zlib.next_out = m_buffer.data();
            m_zlib.avail_out = kBufferBytes;
            if (CError* writeError = destination->write(m_buffer.data(), kBufferBytes)) {
                error = passError(writeError);
                break;
            }
        }
        // The check comes after the flush, so a last buffer that filled exactly is still written.
        if (result == Z_STREAM_END) break;
    }
    if (!error) {
        // The rest is the bytes already in the buffer: kBufferBytes minus the free space
        // avail_out.
        const int32_t rest = kBufferBytes - static_cast<int32_t>(m_zlib.avail_out);
        if (rest > 0)
            if (CError* writeError = destination->write(m_buffer.data(), rest)) error = passError(writeError);
    }
    // The zlib state is released in every case, so a failed close leaks nothing.
    const int result = deflateEnd(&m_zlib);
    // Only the first error is returned; a deflateEnd failure is reported only when everything
    // before it succeeded.
    if (!error && result != Z_OK)
        error = zlibError("@qorstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).", result);
    return error;
}

} // namespace qor

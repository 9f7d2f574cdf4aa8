// zlib streams: a decompressing reader over another input stream and a compressing writer into another
// output stream, both in the zlib format (RFC 1950), with zlib's memory taken from the pool.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qor {

class CInputZipStream : public CInputStream {
public:
    // Bytes read ahead from the source at a time.
    static constexpr int32_t kBufferBytes = 32768;

    CInputZipStream();
    // Closes an open stream; an error of that close is logged and dropped.
    ~CInputZipStream() override;
    CInputZipStream(const CInputZipStream&) = delete;
    CInputZipStream& operator=(const CInputZipStream&) = delete;

    // Always fails: a zip stream cannot skip.
    CError* consume(int32_t count) override;
    // Produces exactly `count` uncompressed bytes. Fails when the source ends first, when the zlib stream
    // is damaged, and when the zlib stream ends before `count` bytes.
    CError* read(void* destination, int32_t count) override;

    // Starts decompressing from the source (not owned); an open stream is closed first. Reads ahead up
    // to 32768 bytes: the source's position afterwards lies anywhere behind what was used.
    CError* open(CInputStream* source);
    // Reads on to the end of the zlib stream, checking its trailer; fails when the stream would produce
    // any further byte.
    CError* readEnd();
    // Ends decompression; a closed stream succeeds at once.
    CError* close();
    bool isOpen() const { return m_source != nullptr; }

private:
    // Errors name the caller's line.
    CError* refill(CSourcePlace where = CSourcePlace::current());
    CError* inflateInto(uint8_t* out, uint32_t size, uint32_t& produced, bool& ended);
    CError* zlibError(const CErrorMessage& message, int result) const;

    CByteBuffer m_buffer;
    z_stream m_zlib;
    CInputStream* m_source = nullptr;
};

class COutputZipStream : public COutputStream {
public:
    static constexpr int32_t kBufferBytes = 32768;

    COutputZipStream();
    // Closes an open stream (handing its remaining output on); an error is logged and dropped.
    ~COutputZipStream() override;
    COutputZipStream(const COutputZipStream&) = delete;
    COutputZipStream& operator=(const COutputZipStream&) = delete;

    // Compresses the bytes; full 32768-byte pieces of output go to the destination.
    CError* write(const void* source, int32_t count) override;

    // Starts compressing into the destination (not owned) at zlib's level (-1: the default); an open
    // stream is closed first.
    CError* open(COutputStream* destination, int level);
    // Finishes the zlib stream and hands all remaining output to the destination.
    CError* close();
    bool isOpen() const { return m_destination != nullptr; }

private:
    CError* zlibError(const CErrorMessage& message, int result) const;

    CByteBuffer m_buffer;
    z_stream m_zlib;
    COutputStream* m_destination = nullptr;
};

} // namespace qor

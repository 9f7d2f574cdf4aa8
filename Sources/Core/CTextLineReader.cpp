/*
 * Reads a file as lines through one refilled byte buffer. open records the encoding and sizes the
 * buffer. nextChar decodes the character at m_cursor, first moving the unread bytes to the front
 * and refilling whenever fewer remain than that character needs. readLine gathers characters until
 * LF or 0. m_cursor and m_available always describe the unread part of m_buffer; without a prior
 * open the buffer has no data and reading gives end of data.
 */
#include "Core/CTextLineReader.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/StreamSupport.h"

namespace qor {

namespace {}

CError* CTextReaderLine::open(const CString& name, int32_t encoding) {
    m_encoding = encoding;
    if (CError* error = m_file.open(name, 0)) return passError(error);
    // The buffer only grows. Resetting m_cursor and m_available drops any bytes left from a
    // previously opened file.
    if (m_buffer.size() < kBufferBytes) m_buffer.setSize(kBufferBytes);
    m_cursor = m_buffer.data();
    m_available = 0;
    return nullptr;
}

// Bytes the character at `p` takes, for the encoding; a UTF-8 byte that cannot start a sequence counts
// as one byte (it is skipped).
int32_t CTextReaderLine::unitBytes(const uint8_t* p, int32_t available) const {
    switch (m_encoding) {
    case kUtf8: {
        // With no byte at p, asking for one byte makes nextChar refill before it looks at p.
        if (available <= 0) return 1;
        const int length = streams::utf8SequenceLength(*p);
        // A UTF-8 lead byte whose sequence is longer than the bytes left makes the caller refill,
        // so a character split across reads is still decoded whole. For example, 0xE2 needs 3
        // bytes, and 2 available trigger a refill.
        return length == 0 ? 1 : length;
    }
    case kUtf32:
        return 4;
    case kBytes:
        return 1;
    default:
        return 2;
    }
}

CError* CTextReaderLine::nextChar(uint32_t& c) {
    for (;;) {
        if (m_available < unitBytes(m_cursor, m_available)) {
            // Move the unread bytes to the start and fill the buffer behind them.
            uint8_t* start = m_buffer.data();
            if (!start) {
                c = 0; // never opened
                return nullptr;
            }
            if (m_available > 0 && m_cursor != start)
                std::memmove(start, m_cursor, static_cast<size_t>(m_available));
            m_cursor = start;
            // count starts as the free space behind the unread bytes. Adding it to m_available
            // afterwards relies on it coming back as the number of bytes actually read.
            int32_t count = m_buffer.size() - m_available;
            if (CError* error = m_file.readStreamed(start + m_available, count)) return passError(error);
            m_available += count;
            // Still short after a refill means the file has ended; a trailing partial character is
            // never decoded.
            if (m_available < unitBytes(m_cursor, m_available)) {
                c = 0; // the data has ended
                return nullptr;
            }
        }
        const uint8_t* p = m_cursor;
        switch (m_encoding) {
        case kUtf8: {
            const int length = streams::utf8SequenceLength(*p);
            if (length == 0) { // a byte that cannot start a sequence is skipped
                ++m_cursor;
                --m_available;
                continue;
            }
            c = streams::utf8Decode(p, length);
            m_cursor += length;
            m_available -= length;
            return nullptr;
        }
        case kUtf32:
            c = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            m_cursor += 4;
            m_available -= 4;
            return nullptr;
        case kBytes:
            c = p[0];
            m_cursor += 1;
            m_available -= 1;
            return nullptr;
        default:
            c = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            m_cursor += 2;
            m_available -= 2;
            return nullptr;
        }
    }
}

CError* CTextReaderLine::readLine(CString& line, int32_t& last) {
    streams::CharSink sink(line, 40);
    for (;;) {
        uint32_t c = 0;
        if (CError* error = nextChar(c)) {
            sink.finish();
            return passError(error);
        }
        last = static_cast<int32_t>(c);
        // A character 0 ends the line exactly as the end of data does, with last 0.
        if (c == 0 || c == 10) break;
        if (c == 13) continue;
        sink.put(c);
    }
    sink.finish();
    return nullptr;
}

} // namespace qor

/*
 * Implements the bounds-checked moves of a reader over memory it does not own. consume and read
 * either move the full count or fail with the position unchanged, readStreamed clips the count to
 * the bytes left and never fails, and setPosition accepts only 0 through the size. Failures are
 * raised errors that carry the position, count and size as decimal text.
 */
#include "Core/CMemoryReader.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/StreamSupport.h"

namespace qor {

namespace {

// The three numbers fill the message's %1, %2 and %3 in that order.
CError* failEof(const CErrorMessage& message, int32_t position, int32_t count, int32_t size) {
    return raiseError(CString::empty(), message, CString::fromInt(position), CString::fromInt(count),
                      CString::fromInt(size));
}

} // namespace

CMemoryReader::~CMemoryReader() = default;

CError* CMemoryReader::consume(int32_t count) {
    // The sum is widened to 64 bits so a position plus a large count cannot wrap. For example,
    // position 8 with count 4 and size 10 gives 12 > 10, and the call fails.
    if (count < 0 || int64_t(m_position) + count > m_size)
        return failEof(
            "@qorstr_CMemoryReader_consume_EOF Premature end of memory resource while consuming (pos "
            "%1, count %2, size %3).",
            m_position, count, m_size);
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::read(void* destination, int32_t count) {
    if (count < 0 || int64_t(m_position) + count > m_size)
        return failEof(
            "@qorstr_CMemoryReader_read_EOF Premature end of memory resource while reading (pos %1, "
            "count %2, size %3).",
            m_position, count, m_size);
    if (count > 0) std::memcpy(destination, m_data + m_position, static_cast<size_t>(count));
    m_position += count;
    return nullptr;
}

CError* CMemoryReader::readStreamed(void* destination, int32_t& count) {
    const int32_t left = m_size - m_position;
    // Clips the request. With size 10 and position 7, a count of 5 becomes 3, and a count of 0 or
    // less becomes 0. count then reports what was copied.
    const int32_t n = count <= 0 ? 0 : (count < left ? count : left);
    if (n > 0) std::memcpy(destination, m_data + m_position, static_cast<size_t>(n));
    m_position += n;
    count = n;
    return nullptr;
}

CError* CMemoryReader::setPosition(int64_t position) {
    if (position < 0 || position > m_size)
        return raiseError(
            CString::empty(),
            "@qorstr_CMemoryReader_setPosition_seek Positioning beyond memory resource end (newpos "
            "%1, size %2).",
            streams::decimal(position), CString::fromInt(m_size));
    // The cast keeps the value, since the position was just checked against the 32-bit size.
    m_position = static_cast<int32_t>(position);
    return nullptr;
}

} // namespace qor

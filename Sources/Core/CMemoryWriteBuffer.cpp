#include "Core/CMemoryWriteBuffer.h"

#include <cstring>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CSmallBlockAllocator.h"
#include "Core/CString.h"
#include "Core/StreamSupport.h"

namespace qor {

namespace {

constexpr int64_t kMaxContent = INT32_MAX;

bool holds(const CMemoryWriteBuffer::CChunk* chunk, int32_t offset) {
    return chunk && offset >= chunk->start && offset - chunk->start < chunk->length;
}

} // namespace

CMemoryWriteBuffer::CMemoryWriteBuffer(int32_t chunkSize) : m_chunkSize(chunkSize > 0 ? chunkSize : 2048) {}

CMemoryWriteBuffer::~CMemoryWriteBuffer() {
    freeChunks();
}

void CMemoryWriteBuffer::freeChunks() {
    for (CChunk* chunk = m_first; chunk;) {
        CChunk* next = chunk->next;
        CSmallBlockAllocator::release(chunk->data);
        delete chunk;
        chunk = next;
    }
    m_first = m_current = m_last = nullptr;
}

// The chunk that holds the byte at `offset`, or null: the current chunk first, then its successor (the
// usual case of sequential writes), then the list from the start.
CMemoryWriteBuffer::CChunk* CMemoryWriteBuffer::findChunk(int32_t offset) const {
    if (holds(m_current, offset)) return m_current;
    if (m_current && holds(m_current->next, offset)) return m_current->next;
    for (CChunk* chunk = m_first; chunk; chunk = chunk->next)
        if (holds(chunk, offset)) return chunk;
    return nullptr;
}

// Appends one chunk that reaches at least to `end`: chunk-size bytes, or exactly what is needed when
// that is more, in which case later chunks get twice the chunk size.
CMemoryWriteBuffer::CChunk* CMemoryWriteBuffer::appendChunk(int32_t end) {
    const int32_t start = m_last ? m_last->start + m_last->length : 0;
    const int32_t need = end - start;
    int32_t length = m_chunkSize;
    if (need >= m_chunkSize) {
        length = need;
        m_chunkSize = m_chunkSize <= INT32_MAX / 2 ? m_chunkSize * 2 : INT32_MAX;
    } else if (int64_t(start) + length > kMaxContent) {
        length = static_cast<int32_t>(kMaxContent - start);
    }
    CChunk* chunk = new CChunk;
    chunk->data = static_cast<uint8_t*>(CSmallBlockAllocator::allocate(static_cast<uint64_t>(length)));
    chunk->start = start;
    chunk->length = length;
    if (m_last)
        m_last->next = chunk;
    else
        m_first = chunk;
    m_last = chunk;
    return chunk;
}

CMemoryWriteBuffer::CChunk* CMemoryWriteBuffer::chunkFor(int32_t offset) {
    CChunk* chunk = findChunk(offset);
    // Chunks are contiguous from 0, so a chunk appended up to offset + 1 holds the offset.
    return chunk ? chunk : appendChunk(offset + 1);
}

CError* CMemoryWriteBuffer::write(const void* source, int32_t count) {
    if (count <= 0) return nullptr;
    if (int64_t(m_position) + count > kMaxContent)
        return raiseError(CString::empty(),
                          "@qorstr_CMemoryWriteBuffer_write_TooLarge Memory buffer cannot grow beyond 2 GB "
                          "(pos %1, count %2).",
                          CString::fromInt(m_position), CString::fromInt(count));
    const int32_t end = m_position + count;
    if (end > m_size) {
        if (!findChunk(end - 1)) appendChunk(end);
        m_size = end;
    }
    CChunk* chunk = chunkFor(m_position);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    int32_t left = count;
    int32_t offset = m_position;
    while (left > 0) {
        const int32_t inChunk = offset - chunk->start;
        int32_t n = chunk->length - inChunk;
        if (n > left) n = left;
        std::memcpy(chunk->data + inChunk, from, static_cast<size_t>(n));
        from += n;
        offset += n;
        left -= n;
        if (left > 0) chunk = chunk->next; // contiguous chunks reach at least to `end`
    }
    m_current = chunk;
    m_position = end;
    return nullptr;
}

CError* CMemoryWriteBuffer::setPosition(int64_t position) {
    if (position < 0 || position > kMaxContent)
        return raiseError(CString::empty(),
                          "@qorstr_CMemoryWriteBuffer_setPosition_Invalid Invalid memory buffer position %1.",
                          streams::decimal(position));
    m_position = static_cast<int32_t>(position);
    return nullptr;
}

CError* CMemoryWriteBuffer::writeTo(COutputStream& stream) const {
    for (const CChunk* chunk = m_first; chunk && chunk->start < m_size; chunk = chunk->next) {
        int32_t n = m_size - chunk->start;
        if (n > chunk->length) n = chunk->length;
        if (CError* error = stream.write(chunk->data, n)) return passError(error);
    }
    return nullptr;
}

uint32_t CMemoryWriteBuffer::getChecksum() const {
    uLong sum = adler32(0L, Z_NULL, 0);
    for (const CChunk* chunk = m_first; chunk && chunk->start < m_size; chunk = chunk->next) {
        int32_t n = m_size - chunk->start;
        if (n > chunk->length) n = chunk->length;
        sum = adler32(sum, chunk->data, static_cast<uInt>(n));
    }
    return static_cast<uint32_t>(sum);
}

void CMemoryWriteBuffer::getData(CByteBuffer& out, bool reset) {
    if (m_size == 0) {
        out.clear();
        if (reset) m_position = 0;
        return;
    }
    if (m_first->length >= m_size) {
        if (m_size > CByteBuffer::kInlineBytes) {
            out.adopt(m_first->data, m_size);
        } else {
            out.assign(m_first->data, m_size);
            CSmallBlockAllocator::release(m_first->data);
        }
        m_first->data = nullptr;
        // The first chunk has lost its storage: with or without the reset flag, the chunks go and the
        // buffer is empty, so that a later write cannot reach the storage handed over.
        freeChunks();
        m_position = 0;
        m_size = 0;
        return;
    }
    uint8_t* to = out.setSize(m_size);
    for (const CChunk* chunk = m_first; chunk && chunk->start < m_size; chunk = chunk->next) {
        int32_t n = m_size - chunk->start;
        if (n > chunk->length) n = chunk->length;
        std::memcpy(to + chunk->start, chunk->data, static_cast<size_t>(n));
    }
    if (reset) {
        // The chunks stay for the next writes.
        m_position = 0;
        m_size = 0;
        m_current = m_first;
    }
}

} // namespace qor

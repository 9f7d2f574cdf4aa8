/*
 * Keeps byte content in one of two places: up to kInlineBytes bytes in the record's own array, and
 * anything larger in one pool block that release hands back to CSmallBlockAllocator. setSize
 * chooses between the two, and assign and the copy operations fill the buffer through it. Moves
 * take over a pool block, or copy inline content and then empty the source. Every path that drops
 * content goes through release, which leaves data null and size zero.
 */
#include "Core/CByteBuffer.h"

#include <cstring>

#include "Core/CSmallBlockAllocator.h"

namespace qor {

CByteBuffer::CByteBuffer(const CByteBuffer& other) {
    // A source without content leaves this buffer empty; otherwise assign picks storage by size,
    // so the copy never shares the source's block.
    if (other.m_data) assign(other.m_data, other.m_size);
}

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept {
    *this = static_cast<CByteBuffer&&>(other);
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
    if (this == &other) return *this;
    if (other.m_data)
        assign(other.m_data, other.m_size);
    else
        clear();
    return *this;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept {
    if (this == &other) return *this;
    // Null content also takes this path; the copy assignment then clears this buffer.
    if (other.m_data == nullptr || other.isInline()) {
        // Inline content cannot be handed over; copy it.
        *this = static_cast<const CByteBuffer&>(other);
        other.clear();
        return *this;
    }
    release();
    // Pool content changes owner without copying; the source is left null and empty so its
    // destructor releases nothing.
    m_data = other.m_data;
    m_size = other.m_size;
    other.m_data = nullptr;
    other.m_size = 0;
    return *this;
}

CByteBuffer::~CByteBuffer() {
    release();
}

void CByteBuffer::release() {
    // The inline array is part of the record and is never given to the allocator.
    if (m_data && m_data != m_inline) CSmallBlockAllocator::release(m_data);
    m_data = nullptr;
    m_size = 0;
}

uint8_t* CByteBuffer::setSize(int32_t size) {
    release();
    // For example 32 bytes stay inline and 33 take a pool block of exactly 33 bytes.
    if (size <= kInlineBytes) {
        m_data = m_inline;
        m_size = size > 0 ? size : 0;
    } else {
        m_data = static_cast<uint8_t*>(CSmallBlockAllocator::allocate(static_cast<uint64_t>(size)));
        m_size = size;
    }
    return m_data;
}

void CByteBuffer::assign(const void* source, int32_t size) {
    // The source may lie inside this buffer's own content: copy it aside first.
    if (source && m_data && static_cast<const uint8_t*>(source) >= m_data &&
        static_cast<const uint8_t*>(source) < m_data + m_size) {
        CByteBuffer copy;
        copy.assign(source, size);
        *this = static_cast<CByteBuffer&&>(copy);
        return;
    }
    setSize(size);
    if (m_size > 0) std::memcpy(m_data, source, static_cast<size_t>(m_size));
}

void CByteBuffer::clear() {
    release();
}

void CByteBuffer::adopt(uint8_t* poolBlock, int32_t size) {
    release();
    // The destructor or the next release hands this block back to CSmallBlockAllocator, so it must
    // come from that pool.
    m_data = poolBlock;
    m_size = size;
}

bool CByteBuffer::operator==(const CByteBuffer& other) const {
    if (m_size != other.m_size) return false;
    return m_size == 0 || std::memcmp(m_data, other.m_data, static_cast<size_t>(m_size)) == 0;
}

} // namespace qor

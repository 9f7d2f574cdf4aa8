// A block of bytes with room for 32 bytes inside the record; larger content lives in one pool block of
// exactly its size.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace qor {

class CByteBuffer : public CCheckedObject {
public:
    static constexpr int32_t kInlineBytes = 32;

    CByteBuffer() = default;
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer(CByteBuffer&& other) noexcept;
    CByteBuffer& operator=(const CByteBuffer& other);
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;
    ~CByteBuffer();

    // New content of `size` bytes (old content released first); the bytes have no defined value.
    // A size of 0 or less gives empty content in the inline storage.
    uint8_t* setSize(int32_t size);
    // New content copied from `source`.
    void assign(const void* source, int32_t size);
    // Releases a heap block; afterwards data() is null and size() is 0.
    void clear();
    // Takes over a pool block of at least `size` bytes as the content (old content released first).
    void adopt(uint8_t* poolBlock, int32_t size);

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    int32_t size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool isInline() const { return m_data == m_inline; }

    bool operator==(const CByteBuffer& other) const;

private:
    void release();

    uint8_t m_inline[kInlineBytes];
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
};

} // namespace qor

// A positionable reader over a block of bytes that it does not own; the bytes must outlive the reader.
#pragma once

#include <cstdint>

#include "Core/CInputStream.h"

namespace qor {

class CMemoryReader : public CPosInputStream {
public:
    CMemoryReader(const void* data, int32_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(size > 0 ? size : 0) {}
    ~CMemoryReader() override;

    // The bytes from the position on, while the position is below the size; null at the end.
    const uint8_t* getDirectData() override { return m_position < m_size ? m_data + m_position : nullptr; }
    // Advances the position; fails (position unchanged) when fewer than `count` bytes are left or the
    // count is negative.
    CError* consume(int32_t count) override;
    // Copies `count` bytes and advances; fails (nothing copied) as consume does.
    CError* read(void* destination, int32_t count) override;
    // Copies what is there, up to `count` bytes; never fails.
    CError* readStreamed(void* destination, int32_t& count) override;
    CError* getPosition(int64_t& position) override {
        position = m_position;
        return nullptr;
    }
    // Any position from 0 to the size; beyond (or below 0) fails and the position stays.
    CError* setPosition(int64_t position) override;
    CError* getSize(int64_t& size) override {
        size = m_size;
        return nullptr;
    }

    int32_t position() const { return m_position; }
    int32_t size() const { return m_size; }

private:
    const uint8_t* m_data;
    int32_t m_size;
    int32_t m_position = 0;
};

} // namespace qor

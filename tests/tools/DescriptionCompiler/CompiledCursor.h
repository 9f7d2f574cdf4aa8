// Bounds-checked reads of the compiled description's little-endian fields, for the decoders of the
// compiler's tests and of its fuzz target (both written apart from the compiler's writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dctest {

class CompiledCursor {
public:
    explicit CompiledCursor(const std::vector<uint8_t>& bytes) : b_(bytes) {}

protected:
    // Each reads at pos_ and moves past the field; false (nothing read) when the bytes end first.
    bool u8(uint8_t& v) {
        if (pos_ + 1 > b_.size()) return false;
        v = b_[pos_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (pos_ + 2 > b_.size()) return false;
        v = uint16_t(b_[pos_] | b_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (pos_ + 4 > b_.size()) return false;
        v = uint32_t(b_[pos_]) | uint32_t(b_[pos_ + 1]) << 8 | uint32_t(b_[pos_ + 2]) << 16 |
            uint32_t(b_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }

    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
};

} // namespace dctest

// A byte vector built field by field in the stream encodings (little-endian integers and doubles,
// count-prefixed strings), shared by the record tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qortest {

using Bytes = std::vector<uint8_t>;

// Self is the deriving builder, so that its own record helpers chain with these.
template <class Self>
struct ByteBuilder {
    Bytes bytes;
    Self& i32(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return self();
    }
    Self& f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            bytes.push_back(uint8_t(bits >> (8 * i)));
        return self();
    }
    // A stream string of ASCII text.
    Self& str(const std::string& s) {
        i32(int32_t(s.size()));
        return raw(s);
    }
    Self& raw(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return self();
    }
    Self& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return self();
    }
    operator Bytes() const { return bytes; }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

} // namespace qortest

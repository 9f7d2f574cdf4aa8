// The byte reader of the fuzz targets that read records: bytes, short texts and coordinates from the
// input, zeros once it is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace fuzzsupport {

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool more() const { return p < end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    // Up to n bytes as text, cut at the first NUL.
    std::string text(size_t n) {
        const size_t left = size_t(end - p);
        if (n > left) n = left;
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        const size_t nul = s.find('\0');
        return nul == std::string::npos ? s : s.substr(0, nul);
    }
    // A coordinate: mostly small, sometimes extreme or not finite.
    double real() {
        const uint8_t kind = byte();
        switch (kind % 16) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 1e300 * ((kind & 0x10) ? -1 : 1);
        case 4: return double(int8_t(byte())) * 1e-16;
        default: return double(int16_t(byte() << 8 | byte())) / 16.0;
        }
    }
};

} // namespace fuzzsupport

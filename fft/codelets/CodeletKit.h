// Private to the codelet sources. Included by every per-level source, each compiled with its own
// instruction-set flags: everything here has internal linkage, so no compiled copy of a helper built for
// one level can stand in for another level's copy at link time.
#pragma once

#include <cstdint>

#define QOR_CL_INLINE static inline __attribute__((always_inline))

namespace qor::fft {
namespace {

// cos(k·π/32) for k = 0 … 16, as the codelets use them. Entries 13 and 14 are one unit in the last place
// below the nearest double; every other entry is the nearest double.
constexpr double kCos64[17] = {
    1.0,
    0.9951847266721969,
    0.9807852804032304,
    0.9569403357322088,
    0.9238795325112867,
    0.881921264348355,
    0.8314696123025452,
    0.773010453362737,
    0.7071067811865476,
    0.6343932841636455,
    0.5555702330196022,
    0.47139673682599764,
    0.3826834323650898,
    0.29028467725446233,
    0.19509032201612825,
    0.0980171403295606,
    0.0,
};

// cos(2π·t/64) with the sign of its quadrant; exact zeros are +0.
constexpr double cos64(int t) {
    t &= 63;
    if (t == 16 || t == 48) return 0.0;
    if (t < 16) return kCos64[t];
    if (t < 32) return -kCos64[32 - t];
    if (t < 48) return -kCos64[t - 32];
    return kCos64[64 - t];
}
// sin(2π·t/64).
constexpr double sin64(int t) {
    return cos64(t - 16);
}

// cos and sin of 2π·m/n for n a power of two up to 64.
constexpr double cosOf(int m, int n) {
    return cos64(m * (64 / n));
}
constexpr double sinOf(int m, int n) {
    return sin64(m * (64 / n));
}

// Named magnitudes, each the value above.
constexpr double kH = kCos64[8];           // cos(π/4)
constexpr double kC8 = kCos64[4];          // cos(π/8)
constexpr double kS8 = kCos64[12];         // sin(π/8)
constexpr double kC16 = kCos64[2];         // cos(π/16)
constexpr double kS16 = kCos64[14];        // sin(π/16)
constexpr double kC316 = kCos64[6];        // cos(3π/16)
constexpr double kS316 = kCos64[10];       // sin(3π/16)
constexpr double kR2 = 1.4142135623730951; // √2

QOR_CL_INLINE bool misaligned(const void* a, const void* b, std::uintptr_t mask) {
    return ((reinterpret_cast<std::uintptr_t>(a) | reinterpret_cast<std::uintptr_t>(b)) & mask) != 0;
}

} // namespace
} // namespace qor::fft

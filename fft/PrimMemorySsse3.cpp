// Byte copy of levels 2 to 4, built with SSSE3: destination aligned to 16 bytes; a copy direction that keeps
// loads away from recent stores within 4 KiB; sources misaligned by 4, 8 or 12 bytes read with aligned loads
// joined by byte alignment; from 1 MiB, blocks read ahead and streamed out when larger than half the largest
// cache.
#include "PrimInternal.h"
#include "PrimStreamCopy.h"

#include <tmmintrin.h>

#include <cstring>

namespace qor::fft {
namespace {

constexpr int64_t kStreamFrom = 1048576;

inline __m128i loadA(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i loadU(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void storeA(uint8_t* p, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

// Fewer than 64 bytes: 32-, 16-, 8- and 4-byte pieces forward for the set bits of len, the last 1 to 3
// bytes backwards.
void copySmall(const uint8_t* s, uint8_t* d, int64_t len) {
    int64_t o = 0;
    if (len & 32) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), loadU(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), loadU(s + 16));
        o = 32;
    }
    if (len & 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + o), loadU(s + o));
        o += 16;
    }
    if (len & 8) {
        std::memcpy(d + o, s + o, 8);
        o += 8;
    }
    if (len & 4) {
        std::memcpy(d + o, s + o, 4);
        o += 4;
    }
    for (int64_t i = len - 1; i >= o; --i)
        d[i] = s[i];
}

// Source misaligned by Shift bytes (4, 8 or 12): every 16-byte piece after the first is joined from the two
// aligned source blocks it straddles; the pieces whose second block would reach past the source's end use
// unaligned loads. Returns the bytes done (a multiple of 16).
template <int Shift>
int64_t copyJoined(const uint8_t* s, uint8_t* d, int64_t len) {
    const int64_t pieces = len / 16;
    const uint8_t* base = s - Shift; // 16-byte aligned
    // Piece i needs the aligned blocks i and i + 1 of base; block i + 1 ends at 16 (i + 2) - Shift bytes
    // into the source.
    int64_t joined = (len + Shift) / 16 - 2;
    if (joined > pieces - 1)
        joined = pieces - 1;
    storeA(d, loadU(s));
    int64_t i = 1;
    if (joined >= 1) {
        __m128i prev = loadA(base + 16);
        for (; i <= joined; ++i) {
            const __m128i next = loadA(base + 16 * (i + 1));
            storeA(d + 16 * i, _mm_alignr_epi8(next, prev, Shift));
            prev = next;
        }
    }
    for (; i < pieces; ++i)
        storeA(d + 16 * i, loadU(s + 16 * i));
    return 16 * pieces;
}

} // namespace

void prim_copy_large_ssse3(const void* src, void* dst, int64_t len) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (len < 64 || !alignDestination(s, d, len)) {
        copySmall(s, d, len);
        return;
    }
    const uintptr_t srcMis = reinterpret_cast<uintptr_t>(s) & 15;
    if (len >= kStreamFrom) {
        const int64_t S = prim_memory_cache_now().leaf2;
        if (S > 0 && len >= S / 2) {
            prim_memory_note_stream();
            streamCopyBlocks(s, d, len, 64);
            copySmall(s, d, len);
            return;
        }
    }
    int64_t done = 0;
    if (srcMis == 0) {
        const int64_t body = len & ~int64_t(15);
        const int64_t delta = int64_t(reinterpret_cast<uintptr_t>(s) & 4095) - int64_t(reinterpret_cast<uintptr_t>(d) & 4095);
        if ((delta > 0 && delta <= 160) || delta < -3936) {
            copyForward<true>(s, d, body);
        } else {
            // From the end backwards.
            int64_t o = body;
            for (; o >= 64; o -= 64) {
                const __m128i v3 = loadA(s + o - 16), v2 = loadA(s + o - 32), v1 = loadA(s + o - 48), v0 = loadA(s + o - 64);
                storeA(d + o - 16, v3);
                storeA(d + o - 32, v2);
                storeA(d + o - 48, v1);
                storeA(d + o - 64, v0);
            }
            for (; o >= 16; o -= 16)
                storeA(d + o - 16, loadA(s + o - 16));
        }
        done = body;
    } else if (srcMis == 4) {
        done = copyJoined<4>(s, d, len);
    } else if (srcMis == 8) {
        done = copyJoined<8>(s, d, len);
    } else if (srcMis == 12) {
        done = copyJoined<12>(s, d, len);
    } else {
        done = len & ~int64_t(15);
        copyForward<false>(s, d, done);
    }
    copySmall(s + done, d + done, len - done);
}

} // namespace qor::fft

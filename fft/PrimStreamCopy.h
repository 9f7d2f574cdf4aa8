// The streaming part of the SSE-level copies, included by each unit that needs it: functions with internal
// linkage, so that no copy built with one level's instruction set is shared with another level.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace qor::fft {
namespace {

// Start of the SSE-level copies of 64 bytes and more: one unaligned 16-byte move, then source and
// destination advance to the destination's next 16-byte boundary. False when fewer than 64 bytes remain
// (the caller finishes them with its small copy).
inline bool alignDestination(const uint8_t*& s, uint8_t*& d, int64_t& len) {
    if (const int64_t mis = int64_t(reinterpret_cast<uintptr_t>(d) & 15)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        s += 16 - mis;
        d += 16 - mis;
        len -= 16 - mis;
    }
    return len >= 64;
}

// Copies whole 16-byte pieces of [s, s + len) to the 16-byte aligned d in blocks of 256 KiB: each block is
// first read one byte every `line` bytes (from the end for the last, partial block) and then written with
// non-temporal stores; ends with a store fence. Both pointers advance past the pieces copied and len keeps
// the rest (below 16 bytes).
inline void streamCopyBlocks(const uint8_t*& s, uint8_t*& d, int64_t& len, int64_t line) {
    constexpr int64_t kBlock = 262144;
    const bool srcAligned = (reinterpret_cast<uintptr_t>(s) & 15) == 0;
    int64_t done = 0;
    while (len - done >= 16) {
        const int64_t rest = (len - done) & ~int64_t(15);
        const int64_t block = rest < kBlock ? rest : kBlock;
        const uint8_t* bs = s + done;
        uint8_t* bd = d + done;
        unsigned sink = 0;
        if (block < kBlock) {
            for (int64_t o = block - 1; o >= 0; o -= line)
                sink += *reinterpret_cast<const volatile uint8_t*>(bs + o);
        } else {
            for (int64_t o = 0; o < block; o += line)
                sink += *reinterpret_cast<const volatile uint8_t*>(bs + o);
        }
        asm volatile("" : : "r"(sink));
        for (int64_t o = 0; o < block; o += 16) {
            const __m128i v = srcAligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(bs + o))
                                         : _mm_loadu_si128(reinterpret_cast<const __m128i*>(bs + o));
            _mm_stream_si128(reinterpret_cast<__m128i*>(bd + o), v);
        }
        done += block;
    }
    _mm_sfence();
    s += done;
    d += done;
    len -= done;
}

// 16-byte pieces of [s, s + body) forward, four per step, into the 16-byte aligned d (body a multiple of 16).
template <bool SrcAligned>
inline void copyForward(const uint8_t* s, uint8_t* d, int64_t body) {
    auto load = [](const uint8_t* p) {
        return SrcAligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(p))
                          : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    int64_t o = 0;
    for (; o + 64 <= body; o += 64) {
        __m128i v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = load(s + o + 16 * i);
        for (int i = 0; i < 4; ++i)
            _mm_store_si128(reinterpret_cast<__m128i*>(d + o + 16 * i), v[i]);
    }
    for (; o < body; o += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d + o), load(s + o));
}

} // namespace
} // namespace qor::fft

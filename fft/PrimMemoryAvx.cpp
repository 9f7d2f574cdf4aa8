// Clears, copies and scaling of level 5 (AVX): 32-byte steps from the destination's next 32-byte boundary,
// long blocks from the end backwards, and streaming stores for clears above 2 MiB and copies above 1 MiB
// when the block is larger than the largest cache. Every member clears the upper register halves before
// it returns.
#include "PrimInternal.h"

#include <immintrin.h>

#include <cstring>

namespace qor::fft {
namespace {

// Length thresholds in bytes. The two stream limits are compared with the whole request, while the
// two backward limits are compared with what is left after the destination has been aligned.
constexpr int64_t kZeroStreamAbove = 2097152;
constexpr int64_t kCopyStreamAbove = 1048576;
// Clears with more than 32767 bytes left after alignment run backwards. A 33000-byte request
// (32968 to 32999 left) goes backwards, while a 32768-byte one (32736 to 32767 left) does not.
constexpr int64_t kZeroBackwardAbove = 32767;
// Copies go backwards from 16384 bytes left on, half the clear's limit.
constexpr int64_t kCopyBackwardFrom = 16384;

inline void zero32u(uint8_t* p) {
    _mm256_storeu_pd(reinterpret_cast<double*>(p), _mm256_setzero_pd());
}
inline void move32u(const uint8_t* s, uint8_t* d) {
    _mm256_storeu_pd(reinterpret_cast<double*>(d), _mm256_loadu_pd(reinterpret_cast<const double*>(s)));
}

// Fewer than 256 bytes, by the set bits of len: 128, 64, 32, 16, 8, 4, 2, 1 bytes.
void zeroBits(uint8_t* d, int64_t len) {
    // o counts the bytes already cleared. Taking the set bits of len from largest to smallest
    // writes each piece once, so len 200 (128 + 64 + 8) gives four 32-byte stores, then two, then
    // one 8-byte store.
    int64_t o = 0;
    for (int64_t piece = 128; piece >= 32; piece >>= 1)
        if (len & piece) {
            for (int64_t i = 0; i < piece; i += 32)
                zero32u(d + o + i);
            o += piece;
        }
    if (len & 16) {
        _mm_storeu_pd(reinterpret_cast<double*>(d + o), _mm_setzero_pd());
        o += 16;
    }
    if (len & 8) {
        // memcpy of a zero word stores 8 bytes at any alignment without an aliasing cast.
        const uint64_t z = 0;
        std::memcpy(d + o, &z, 8);
        o += 8;
    }
    if (len & 4) {
        const uint32_t z = 0;
        std::memcpy(d + o, &z, 4);
        o += 4;
    }
    if (len & 2) {
        const uint16_t z = 0;
        std::memcpy(d + o, &z, 2);
        o += 2;
    }
    if (len & 1)
        d[o] = 0;
}

// Same bit decomposition as zeroBits, with loads from s at the same offsets.
void copyBits(const uint8_t* s, uint8_t* d, int64_t len) {
    int64_t o = 0;
    for (int64_t piece = 128; piece >= 32; piece >>= 1)
        if (len & piece) {
            for (int64_t i = 0; i < piece; i += 32)
                move32u(s + o + i, d + o + i);
            o += piece;
        }
    if (len & 16) {
        _mm_storeu_pd(reinterpret_cast<double*>(d + o), _mm_loadu_pd(reinterpret_cast<const double*>(s + o)));
        o += 16;
    }
    // The 8-, 4-, 2- and 1-byte pieces use memcpy with a constant size, which needs no alignment.
    for (int64_t piece = 8; piece >= 1; piece >>= 1)
        if (len & piece) {
            std::memcpy(d + o, s + o, size_t(piece));
            o += piece;
        }
}

void zeroBytesAvx(uint8_t* d, int64_t len) {
    if (len < 256) {
        zeroBits(d, len);
        return;
    }
    // The unaligned first 32 bytes cover everything up to the next 32-byte boundary. k is 1 to 32
    // (32 when d is already aligned, skipping bytes just cleared), and since len is at least 256,
    // at least 224 bytes remain.
    zero32u(d);
    const int64_t k = 32 - int64_t(reinterpret_cast<uintptr_t>(d) & 31);
    d += k;
    len -= k;
    const __m256d z = _mm256_setzero_pd();
    if (len > kZeroBackwardAbove) {
        // The unaligned remainder at the end first, then 64-byte steps from the end backwards.
        const int64_t rest = len & 63;
        zero32u(d + len - 64);
        zero32u(d + len - 32);
        // Each o is a multiple of 64 from the aligned d, so the aligned stores are valid.
        for (int64_t o = len - rest - 64; o >= 0; o -= 64) {
            _mm256_store_pd(reinterpret_cast<double*>(d + o), z);
            _mm256_store_pd(reinterpret_cast<double*>(d + o + 32), z);
        }
        return;
    }
    // Whole 256-byte blocks use aligned stores; the remainder under 256 goes to zeroBits, whose
    // stores are unaligned.
    for (; len >= 256; len -= 256, d += 256)
        for (int i = 0; i < 256; i += 32)
            _mm256_store_pd(reinterpret_cast<double*>(d + i), z);
    zeroBits(d, len);
}

void copyBytesAvx(const uint8_t* s, uint8_t* d, int64_t len) {
    if (len < 256) {
        copyBits(s, d, len);
        return;
    }
    // Same start as zeroBytesAvx: one unaligned 32-byte move, then both pointers step k bytes to
    // the destination's boundary.
    move32u(s, d);
    const int64_t k = 32 - int64_t(reinterpret_cast<uintptr_t>(d) & 31);
    s += k;
    d += k;
    len -= k;
    // The source lands on a 32-byte boundary only when s and d had the same offset modulo 32; only
    // then are aligned loads used.
    const bool srcAligned = (reinterpret_cast<uintptr_t>(s) & 31) == 0;
    if (len >= kCopyBackwardFrom) {
        // Same tail handling as the backward clear: the last 64 bytes are moved unaligned, then
        // aligned 64-byte steps run from len - rest - 64 down to 0.
        const int64_t rest = len & 63;
        move32u(s + len - 64, d + len - 64);
        move32u(s + len - 32, d + len - 32);
        for (int64_t o = len - rest - 64; o >= 0; o -= 64) {
            const double* ps = reinterpret_cast<const double*>(s + o);
            const __m256d v0 = srcAligned ? _mm256_load_pd(ps) : _mm256_loadu_pd(ps);
            const __m256d v1 = srcAligned ? _mm256_load_pd(ps + 4) : _mm256_loadu_pd(ps + 4);
            _mm256_store_pd(reinterpret_cast<double*>(d + o), v0);
            _mm256_store_pd(reinterpret_cast<double*>(d + o + 32), v1);
        }
        return;
    }
    for (; len >= 256; len -= 256, s += 256, d += 256)
        for (int i = 0; i < 256; i += 32) {
            const double* ps = reinterpret_cast<const double*>(s + i);
            _mm256_store_pd(reinterpret_cast<double*>(d + i), srcAligned ? _mm256_load_pd(ps) : _mm256_loadu_pd(ps));
        }
    copyBits(s, d, len);
}

} // namespace

void prim_zero_bytes_avx_stream(void* dst, int64_t len) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    // S stays 0 for 2 MiB or less, so the test below falls through to zeroBytesAvx. It also falls
    // through when the largest cache size is reported as 0 or is at least len.
    const int64_t S = len > kZeroStreamAbove ? prim_memory_cache_now().largest : 0;
    if (S > 0 && S < len) {
        prim_memory_note_stream();
        // The first 64 bytes are cleared unaligned, and k (1 to 64) moves d to the next 64-byte
        // boundary, so each pair of streaming stores fills one aligned 64-byte block.
        zero32u(d);
        zero32u(d + 32);
        const int64_t k = 64 - int64_t(reinterpret_cast<uintptr_t>(d) & 63);
        d += k;
        len -= k;
        const __m256d z = _mm256_setzero_pd();
        for (; len >= 64; len -= 64, d += 64) {
            _mm256_stream_pd(reinterpret_cast<double*>(d), z);
            _mm256_stream_pd(reinterpret_cast<double*>(d + 32), z);
        }
        zeroBits(d, len);
        // Streaming stores are weakly ordered; the fence orders them before any later store.
        _mm_sfence();
    } else {
        zeroBytesAvx(d, len);
    }
    // Clearing the upper halves avoids the AVX-to-SSE transition penalty in callers' SSE code.
    _mm256_zeroupper();
}

void prim_copy_large_avx(const void* src, void* dst, int64_t len) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    // As in the clear, but from 1 MiB; S stays 0 otherwise.
    const int64_t S = len > kCopyStreamAbove ? prim_memory_cache_now().largest : 0;
    if (S > 0 && S < len) {
        prim_memory_note_stream();
        move32u(s, d);
        move32u(s + 32, d + 32);
        const int64_t k = 64 - int64_t(reinterpret_cast<uintptr_t>(d) & 63);
        s += k;
        d += k;
        len -= k;
        for (; len >= 64; len -= 64, s += 64, d += 64) {
            // Only the destination is aligned here, so the source is read with unaligned loads.
            const __m256d v0 = _mm256_loadu_pd(reinterpret_cast<const double*>(s));
            const __m256d v1 = _mm256_loadu_pd(reinterpret_cast<const double*>(s + 32));
            _mm256_stream_pd(reinterpret_cast<double*>(d), v0);
            _mm256_stream_pd(reinterpret_cast<double*>(d + 32), v1);
        }
        copyBits(s, d, len);
        _mm_sfence();
    } else {
        copyBytesAvx(s, d, len);
    }
    _mm256_zeroupper();
}

void prim_scale_avx(double x, double* data, int64_t n) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(data);
    int64_t i = 0;
    // The vector path runs only when data is 8-byte aligned; otherwise every element goes through
    // the scalar loop.
    if ((addr & 7) == 0) {
        // k is the count of doubles (0 to 3) before the next 32-byte boundary: an address at 8 mod
        // 32 gives (32 - 8) / 8 = 3.
        const int64_t k = (addr & 31) ? int64_t(32 - (addr & 31)) / 8 : 0;
        // At least 16 doubles must follow the peel; otherwise the whole array is scaled by the
        // scalar loop.
        if (n >= k + 16) {
            for (; i < k; ++i)
                data[i] *= x;
            // end leaves out (n - k) mod 16 doubles so the vector loop takes whole groups of 16.
            // For n 50 and k 3, end is 35: 32 doubles go by vector and 15 by the scalar loop.
            const int64_t end = n - ((n - k) & 15);
            const __m256d f = _mm256_set1_pd(x);
            for (; i < end; i += 16) {
                const __m256d v0 = _mm256_mul_pd(_mm256_loadu_pd(data + i), f);
                const __m256d v1 = _mm256_mul_pd(_mm256_loadu_pd(data + i + 4), f);
                const __m256d v2 = _mm256_mul_pd(_mm256_loadu_pd(data + i + 8), f);
                const __m256d v3 = _mm256_mul_pd(_mm256_loadu_pd(data + i + 12), f);
                _mm256_storeu_pd(data + i, v0);
                _mm256_storeu_pd(data + i + 4, v1);
                _mm256_storeu_pd(data + i + 8, v2);
                _mm256_storeu_pd(data + i + 12, v3);
            }
        }
    }
    // memcpy reads and writes each double without needing its alignment, covering both the tail
    // and the unaligned case.
    for (; i < n; ++i) {
        double v;
        std::memcpy(&v, data + i, 8);
        v *= x;
        std::memcpy(data + i, &v, 8);
    }
    _mm256_zeroupper();
}

} // namespace qor::fft

// Aligned work memory, the cache record of the memory paths, the clears, copies and scaling of levels 0
// to 4 (SSE2 only) and the status entries that dispatch them by the level in force.
#include "PrimInternal.h"
#include "PrimStreamCopy.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qor::fft {

namespace {

void* defaultAlloc(size_t n) {
    return std::malloc(n);
}
void defaultRelease(void* p) {
    std::free(p);
}

std::atomic<void* (*)(size_t)> g_alloc{defaultAlloc};
std::atomic<void (*)(void*)> g_release{defaultRelease};

} // namespace

prim_alloc_hooks prim_set_alloc_hooks(prim_alloc_hooks hooks) {
    prim_alloc_hooks old{g_alloc.load(), g_release.load()};
    g_alloc.store(hooks.alloc ? hooks.alloc : defaultAlloc);
    g_release.store(hooks.release ? hooks.release : defaultRelease);
    return old;
}

void* prim_aligned_alloc(int64_t bytes) {
    if (bytes <= 0)
        return nullptr;
    // 8 bytes for the raw pointer below the block and up to 31 for the alignment.
    uint8_t* raw = static_cast<uint8_t*>(g_alloc.load()(size_t(bytes) + 40));
    if (!raw)
        return nullptr;
    uint8_t* block = prim_align32(raw + 8);
    std::memcpy(block - 8, &raw, sizeof raw);
    return block;
}

void prim_aligned_free(void* block) {
    if (!block)
        return;
    void* raw = nullptr;
    std::memcpy(&raw, static_cast<uint8_t*>(block) - 8, sizeof raw);
    g_release.load()(raw);
}

void* prim_work_alloc(int64_t bytes) {
    return bytes > 0 ? prim_aligned_alloc(bytes) : nullptr;
}

void prim_work_free(void* block) {
    prim_aligned_free(block);
}

// ---- cache record of the memory paths --------------------------------------------------------------------

namespace {

std::once_flag g_nativeCacheOnce;
prim_memory_cache g_nativeCache{-1, 0, 0};
prim_memory_cache g_injectedCache{-1, 0, 0};
std::atomic<const prim_memory_cache*> g_cache{nullptr};
std::atomic<int64_t> g_streamed{0};

} // namespace

prim_memory_cache prim_memory_cache_now() {
    if (const prim_memory_cache* c = g_cache.load(std::memory_order_acquire))
        return *c;
    std::call_once(g_nativeCacheOnce, [] { prim_memory_cache_of(prim_cpu_native(), &g_nativeCache); });
    return g_nativeCache;
}

void prim_memory_cache_inject(const prim_memory_cache* cache) {
    if (!cache) {
        g_cache.store(nullptr, std::memory_order_release);
        return;
    }
    // Tests inject from one thread while no memory routine runs.
    g_injectedCache = *cache;
    g_cache.store(&g_injectedCache, std::memory_order_release);
}

int64_t prim_memory_streamed() {
    return g_streamed.load(std::memory_order_relaxed);
}

void prim_memory_note_stream() {
    g_streamed.fetch_add(1, std::memory_order_relaxed);
}

// ---- members of levels 0 to 4 (SSE2 only) ----------------------------------------------------------------

namespace {

constexpr int64_t kZeroStreamFrom = 524288; // clears above this may stream (levels 0 to 4)
constexpr int64_t kCopyStreamFrom = 524288; // copies from this many bytes may stream (level 0/1)
constexpr int64_t kScalePrefetchFrom = 131072; // scale steps of four doubles from which the kernel prefetches

inline void put8(uint8_t* p) {
    const uint64_t z = 0;
    std::memcpy(p, &z, 8);
}
inline void put4(uint8_t* p) {
    const uint32_t z = 0;
    std::memcpy(p, &z, 4);
}
inline void put2(uint8_t* p) {
    const uint16_t z = 0;
    std::memcpy(p, &z, 2);
}
inline void move8(const uint8_t* s, uint8_t* d) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(d, &v, 8);
}

// Fewer than 16 bytes: two overlapping 8- or 4-byte stores, or byte by byte.
void zeroTail(uint8_t* d, int64_t len) {
    if (len >= 8) {
        put8(d + len - 8);
        if (len > 8)
            put8(d);
    } else if (len >= 4) {
        put4(d + len - 4);
        if (len > 4)
            put4(d);
    } else {
        for (int64_t i = 0; i < len; ++i)
            d[i] = 0;
    }
}

// Zero fill of levels 0 to 4: destination aligned to 16 bytes, 64-byte steps, and above 512 KiB
// non-temporal stores when the block is at least as large as the largest cache.
void zeroBytes(void* dst, int64_t len) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (len < 16) {
        zeroTail(d, len);
        return;
    }
    if (const int64_t mis = int64_t(reinterpret_cast<uintptr_t>(d) & 15)) {
        const int64_t k = 16 - mis;
        if (k & 1)
            *d++ = 0;
        if (k & 2) {
            put2(d);
            d += 2;
        }
        if (k & 4) {
            put4(d);
            d += 4;
        }
        if (k & 8) {
            put8(d);
            d += 8;
        }
        len -= k;
        if (len < 16) {
            zeroTail(d, len);
            return;
        }
    }
    const __m128i z = _mm_setzero_si128();
    if (len > kZeroStreamFrom) {
        const int64_t S = prim_memory_cache_now().leaf2;
        if (S > 0 && len >= S) {
            prim_memory_note_stream();
            for (; len >= 16; len -= 16, d += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d), z);
            _mm_sfence();
            zeroTail(d, len);
            return;
        }
    }
    for (; len >= 64; len -= 64, d += 64) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), z);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 48), z);
    }
    for (; len >= 16; len -= 16, d += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d), z);
    zeroTail(d, len);
}

// Fewer than 64 bytes (level 0/1 copy): the last 8 bytes, 8-byte words on destination boundaries from the
// end towards the start, then the first 8 bytes; below 8 bytes from the end backwards.
void copySmall(const uint8_t* s, uint8_t* d, int64_t len) {
    if (len < 8) {
        for (int64_t i = len - 1; i >= 0; --i)
            d[i] = s[i];
        return;
    }
    move8(s + len - 8, d + len - 8);
    const uintptr_t base = reinterpret_cast<uintptr_t>(d);
    for (int64_t o = int64_t(((base + uintptr_t(len) - 8) & ~uintptr_t(7)) - base); o > 0; o -= 8)
        move8(s + o, d + o);
    move8(s, d);
}

// Level 0/1 copy: destination aligned to 16 bytes; from 512 KiB, when the rest is at least half of one
// core's share of the largest cache, 256 KiB blocks read ahead and streamed out; otherwise 64-byte steps.
void copyLarge01(const void* src, void* dst, int64_t len) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    if (len < 64 || !alignDestination(s, d, len)) {
        copySmall(s, d, len);
        return;
    }
    const bool srcAligned = (reinterpret_cast<uintptr_t>(s) & 15) == 0;
    if (len >= kCopyStreamFrom) {
        const prim_memory_cache c = prim_memory_cache_now();
        if (c.leaf2 > 0 && len >= c.leaf2 / (int64_t(c.cores) + 1) / 2) {
            prim_memory_note_stream();
            streamCopyBlocks(s, d, len, 128);
            copySmall(s, d, len);
            return;
        }
    }
    const int64_t body = len & ~int64_t(15);
    if (srcAligned)
        copyForward<true>(s, d, body);
    else
        copyForward<false>(s, d, body);
    copySmall(s + body, d + body, len - body);
}

inline double loadD(const double* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void storeD(double* p, double v) {
    std::memcpy(p, &v, 8);
}

// Scale kernel of levels 0 to 4: four doubles per step (aligned 16-byte pairs when the data allow it),
// prefetching ahead with the non-temporal hint for long arrays.
void scaleKernel(double x, double* data, int64_t n) {
    if (n < 5) {
        for (int64_t i = 0; i < n; ++i)
            storeD(data + i, loadD(data + i) * x);
        return;
    }
    const uintptr_t addr = reinterpret_cast<uintptr_t>(data);
    if (addr & 7) {
        // Not even 8-byte aligned: every double through a byte copy.
        int64_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (int j = 0; j < 4; ++j)
                storeD(data + i + j, loadD(data + i + j) * x);
        for (; i < n; ++i)
            storeD(data + i, loadD(data + i) * x);
        return;
    }
    if (addr & 15) {
        data[0] *= x;
        ++data;
        --n;
    }
    const __m128d f = _mm_set1_pd(x);
    const int64_t quads = n / 4;
    double* p = data;
    if (quads > kScalePrefetchFrom) {
        for (int64_t q = 0; q < quads; ++q, p += 4) {
            _mm_prefetch(reinterpret_cast<const char*>(p + 4), _MM_HINT_NTA);
            _mm_store_pd(p, _mm_mul_pd(_mm_load_pd(p), f));
            _mm_store_pd(p + 2, _mm_mul_pd(_mm_load_pd(p + 2), f));
        }
    } else {
        for (int64_t q = 0; q < quads; ++q, p += 4) {
            _mm_store_pd(p, _mm_mul_pd(_mm_load_pd(p), f));
            _mm_store_pd(p + 2, _mm_mul_pd(_mm_load_pd(p + 2), f));
        }
    }
    for (int64_t i = 4 * quads; i < n; ++i)
        data[i] *= x;
}

const PrimMemoryOps kMemorySse2{zeroBytes, copyLarge01, scaleKernel};
const PrimMemoryOps kMemorySsse3{zeroBytes, prim_copy_large_ssse3, scaleKernel};
const PrimMemoryOps kMemoryAvx{prim_zero_bytes_avx_stream, prim_copy_large_avx, prim_scale_avx};
const PrimMemoryOps kMemoryAtom{zeroBytes, static_cast<void (*)(const void*, void*, int64_t)>(prim_copy_large_atom),
                                prim_scale_atom};

} // namespace

const PrimMemoryOps& prim_memory_ops(int level) {
    if (level == 5)
        return kMemoryAvx;
    if (level == 3)
        return kMemoryAtom;
    if (level >= 2 && level <= 4)
        return kMemorySsse3;
    return kMemorySse2;
}

// ---- status entries ---------------------------------------------------------------------------------------

int prim_zero_doubles(double* data, int64_t count) {
    if (!data)
        return PRIM_ERR_NULL;
    if (count <= 0)
        return PRIM_ERR_SIZE;
    prim_memory_ops(prim_cpu_level()).zero(data, 8 * count);
    return PRIM_OK;
}

int prim_copy_bytes(const void* src, void* dst, int64_t count) {
    if (!src || !dst)
        return PRIM_ERR_NULL;
    if (count < 1)
        return PRIM_ERR_SIZE;
    prim_memory_ops(prim_cpu_level()).copy(src, dst, count);
    return PRIM_OK;
}

void prim_mul_const(double factor, double* data, int64_t count) {
    if (count >= 1)
        scaleKernel(factor, data, count);
}

int prim_scale(double factor, double* data, int64_t count) {
    if (!data)
        return PRIM_ERR_NULL;
    if (count < 1)
        return PRIM_ERR_SIZE;
    if (factor == 1.0)
        return PRIM_OK;
    if (factor == 0.0)
        return prim_zero_doubles(data, count);
    prim_memory_ops(prim_cpu_level()).scale(factor, data, count);
    return PRIM_OK;
}

} // namespace qor::fft

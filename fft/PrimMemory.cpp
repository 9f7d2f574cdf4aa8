// Aligned work memory and the small vector routines shared by every processor level.
#include "PrimInternal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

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

int prim_zero_doubles(double* data, int64_t count) {
    if (!data)
        return PRIM_ERR_NULL;
    if (count <= 0)
        return PRIM_ERR_SIZE;
    std::memset(data, 0, size_t(count) * sizeof(double));
    return PRIM_OK;
}

int prim_copy_bytes(const void* src, void* dst, int64_t count) {
    if (!src || !dst)
        return PRIM_ERR_NULL;
    if (count < 1)
        return PRIM_ERR_SIZE;
    std::memcpy(dst, src, size_t(count));
    return PRIM_OK;
}

void prim_mul_const(double factor, double* data, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        data[i] *= factor;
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
    prim_mul_const(factor, data, count);
    return PRIM_OK;
}

} // namespace qor::fft

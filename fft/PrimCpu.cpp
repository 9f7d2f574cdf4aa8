// Processor identification, the feature mask, the choice of the processor level and the cache-size query.
// The mask, the level and the cache record are determined once and published race-free.
#include "PrimInternal.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace qor::fft {

namespace {

// Runs the requested leaf and subleaf on the executing processor and returns the four result
// registers.
prim_cpuid_regs nativeCpuid(uint32_t leaf, uint32_t subleaf) {
    prim_cpuid_regs r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

uint64_t nativeXgetbv(uint32_t reg) {
    uint32_t lo = 0, hi = 0;
    // Encoded directly so the unit needs no XSAVE code-generation flag; only run after OSXSAVE is seen.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(reg));
    // The instruction returns the 64-bit register split across two halves; hi is shifted into the
    // upper 32 bits.
    return (uint64_t(hi) << 32) | lo;
}

// prim_cpu_native hands out this one object, and prim_memory_cache_of recognises it by address to
// reuse the cached cache size.
const prim_cpu_provider kNative{1, nativeCpuid, nativeXgetbv};

bool isGenuineIntel(const prim_cpu_provider& cpu) {
    if (!cpu.present)
        return false;
    // Leaf 0 returns the vendor text across ebx, edx and ecx in that order, so it is copied in
    // that sequence before the 12-byte compare.
    prim_cpuid_regs r = cpu.cpuid(0, 0);
    char vendor[12];
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    return std::memcmp(vendor, "GenuineIntel", 12) == 0;
}

// Leaf-2 descriptors of second- and third-level caches, largest first; 0 ends the table.
struct CacheDescriptor {
    uint32_t descriptor;
    uint32_t bytes;
};
constexpr uint32_t K = 1024, M = 1024 * 1024;
const CacheDescriptor kCacheDescriptors[] = {
    {0xEC, 24 * M}, {0xEB, 18 * M}, {0x4D, 16 * M}, {0xEA, 12 * M}, {0x4C, 12 * M}, {0xE4, 8 * M},
    {0xDE, 8 * M},  {0x4B, 8 * M},  {0x47, 8 * M},  {0x4E, 6 * M},  {0x4A, 6 * M},  {0xE3, 4 * M},
    {0xDD, 4 * M},  {0xD8, 4 * M},  {0x49, 4 * M},  {0x29, 4 * M},  {0x46, 4 * M},  {0x48, 3 * M},
    {0xE2, 2 * M},  {0xDC, 2 * M},  {0xD7, 2 * M},  {0xD2, 2 * M},  {0x25, 2 * M},  {0x7D, 2 * M},
    {0x85, 2 * M},  {0x45, 2 * M},  {0xD6, 1 * M},  {0xD1, 1 * M},  {0x23, 1 * M},  {0x87, 1 * M},
    {0x7C, 1 * M},  {0x78, 1 * M},  {0x84, 1 * M},  {0x44, 1 * M},  {0xD0, 512 * K}, {0x22, 512 * K},
    {0x7B, 512 * K}, {0x80, 512 * K}, {0x86, 512 * K}, {0x3E, 512 * K}, {0x7F, 512 * K}, {0x83, 512 * K},
    {0x43, 512 * K}, {0x3D, 384 * K}, {0x21, 256 * K}, {0x7A, 256 * K}, {0x82, 256 * K}, {0x3C, 256 * K},
    {0x3F, 256 * K}, {0x42, 256 * K}, {0x3A, 192 * K}, {0x79, 128 * K}, {0x39, 128 * K}, {0x3B, 128 * K},
    {0x41, 128 * K}, {0, 0},
};
// The count keeps the closing {0, 0} entry in place, since the search loop stops only on it or on
// the size bound.
static_assert(sizeof(kCacheDescriptors) / sizeof(kCacheDescriptors[0]) == 56, "55 entries and the end");

// The largest listed cache of at least `minimum` bytes that leaf 2 names, or -1.
int64_t cacheSizeLeaf2(const prim_cpu_provider& cpu, int64_t minimum = 0) {
    prim_cpuid_regs r = cpu.cpuid(2, 0);
    // Only a low eax byte of exactly 1 is accepted; any other value gives -1.
    if ((r.eax & 0xFF) != 1)
        return -1;
    uint8_t bytes[16];
    int count = 0;
    const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int i = 0; i < 4; ++i) {
        // A register with its top bit set holds no descriptors and is skipped whole.
        if (regs[i] & 0x80000000u)
            continue;
        // The low byte of eax is the count checked above, not a descriptor, so eax gives at most
        // three bytes and the others four each, at most 15 in all.
        for (int b = (i == 0 ? 1 : 0); b < 4; ++b)
            bytes[count++] = uint8_t(regs[i] >> (8 * b));
    }
    if (count == 0)
        return -1;
    // Entries are ordered largest first, so the first match is the largest, and the scan stops
    // once entries drop below `minimum`.
    for (const CacheDescriptor* d = kCacheDescriptors; d->descriptor != 0 && d->bytes >= minimum; ++d)
        for (int i = 0; i < count; ++i)
            if (bytes[i] == (d->descriptor & 0xFF))
                return d->bytes;
    return -1;
}

// Stays 0 until prim_cpu_select or prim_cpu_force_level stores a level; the release store pairs
// with the acquire loads in prim_cpu_level.
std::atomic<int> g_level{0};
std::once_flag g_selectOnce;
int g_selectStatus = 0;

std::once_flag g_featuresOnce;
int g_featuresStatus = 0;
uint64_t g_features = 0;

std::once_flag g_cacheOnce;
int g_cacheStatus = 0;
int64_t g_cacheSize = 0;

} // namespace

const prim_cpu_provider& prim_cpu_native() {
    return kNative;
}

int prim_cpu_features_of(const prim_cpu_provider& cpu, uint64_t* mask) {
    if (!cpu.present)
        return PRIM_WARN_CPU;
    if (!mask)
        return PRIM_ERR_NULL;
    prim_cpuid_regs r = cpu.cpuid(1, 0);
    uint64_t m = 0;
    auto bit = [](uint32_t reg, int b) { return (reg >> b) & 1u; };
    if (bit(r.edx, 23)) m |= PRIM_CPU_MMX;
    if (bit(r.edx, 25)) m |= PRIM_CPU_SSE;
    if (bit(r.edx, 26)) m |= PRIM_CPU_SSE2;
    if (bit(r.ecx, 0)) m |= PRIM_CPU_SSE3;
    if (bit(r.ecx, 9)) m |= PRIM_CPU_SSSE3;
    if (bit(r.ecx, 22)) m |= PRIM_CPU_MOVBE;
    if (bit(r.ecx, 19)) m |= PRIM_CPU_SSE41;
    if (bit(r.ecx, 20)) m |= PRIM_CPU_SSE42;
    if (bit(r.ecx, 28)) m |= PRIM_CPU_AVX;
    if (bit(r.ecx, 27) && bit(r.ecx, 28)) {
        // XGETBV exists only when the operating system enabled XSAVE (OSXSAVE).
        uint64_t xcr0 = cpu.xgetbv(0);
        // Both bits of mask 6 must be set; one alone does not grant PRIM_CPU_OS_AVX.
        if ((xcr0 & 6) == 6)
            m |= PRIM_CPU_OS_AVX;
    }
    if (bit(r.ecx, 25)) m |= PRIM_CPU_AES;
    if (bit(r.ecx, 1)) m |= PRIM_CPU_PCLMULQDQ;
    if (((r.eax >> 8) & 0xF) == 11) {
        prim_cpuid_regs x = cpu.cpuid(0x20000001u, 0);
        if (bit(x.edx, 1)) m |= PRIM_CPU_EXT;
    }
    *mask = m;
    return PRIM_OK;
}

int prim_cpu_select_of(const prim_cpu_provider& cpu, int* level) {
    uint64_t mask = 0;
    int status = prim_cpu_features_of(cpu, &mask);
    int chosen = 0;
    if (status == PRIM_OK) {
        // The ladder takes the highest level whose features are all present; with none of them the
        // level stays 0 and the status becomes PRIM_WARN_CPU.
        if ((mask & PRIM_CPU_AVX) && (mask & PRIM_CPU_OS_AVX))
            chosen = 5;
        else if (mask & PRIM_CPU_SSE41)
            chosen = 4;
        else if ((mask & PRIM_CPU_SSSE3) && (mask & PRIM_CPU_MOVBE))
            chosen = 3;
        else if (mask & PRIM_CPU_SSSE3)
            chosen = 2;
        else if (mask & PRIM_CPU_SSE3)
            chosen = 1;
        else
            status = PRIM_WARN_CPU;
    }
    // A non-Intel vendor overrides the status even when a level was chosen, and that level is
    // still written.
    if (!isGenuineIntel(cpu))
        status = PRIM_WARN_NOT_INTEL;
    if (level)
        *level = chosen;
    return status;
}

int prim_max_cache_size_of(const prim_cpu_provider& cpu, int64_t* size) {
    if (!size)
        return PRIM_ERR_NULL;
    *size = 0;
    if (!cpu.present || !isGenuineIntel(cpu))
        return PRIM_WARN_CPU;
    uint32_t maxLeaf = cpu.cpuid(0, 0).eax;
    if (maxLeaf < 2)
        return PRIM_WARN_CPU;
    if (maxLeaf < 4) {
        int64_t v = cacheSizeLeaf2(cpu);
        if (v < 0)
            return PRIM_WARN_CACHE;
        *size = v;
        return PRIM_OK;
    }
    int64_t largest = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        prim_cpuid_regs r = cpu.cpuid(4, i);
        uint32_t type = r.eax & 0x1F;
        // Type 0 ends the list of caches; type 2 entries are left out of the maximum.
        if (type == 0)
            break;
        if (type == 2)
            continue;
        int64_t ways = int64_t((r.ebx >> 22) & 0x3FF) + 1;
        int64_t partitions = int64_t((r.ebx >> 12) & 0x3FF) + 1;
        int64_t line = int64_t(r.ebx & 0xFFF) + 1;
        int64_t sets = int64_t(r.ecx) + 1;
        int64_t bytes = ways * partitions * line * sets; // 64 bits: no wrap for large caches
        if (bytes > largest)
            largest = bytes;
    }
    if (largest == 0)
        return PRIM_WARN_CACHE;
    *size = largest;
    return PRIM_OK;
}

int prim_memory_cache_of(const prim_cpu_provider& cpu, prim_memory_cache* out) {
    if (!out)
        return PRIM_ERR_NULL;
    *out = prim_memory_cache{-1, 0, 0};
    if (!cpu.present || !isGenuineIntel(cpu))
        return PRIM_WARN_CPU;
    const uint32_t maxLeaf = cpu.cpuid(0, 0).eax;
    if (maxLeaf >= 2)
        out->leaf2 = cacheSizeLeaf2(cpu, 512 * K);
    if (maxLeaf >= 4)
        out->cores = int32_t((cpu.cpuid(4, 0).eax >> 26) & 0x3F);
    int64_t largest = 0;
    // The native provider goes through the once-cached query so repeated calls do not rerun leaf
    // 4.
    const int status = &cpu == &kNative ? prim_max_cache_size(&largest) : prim_max_cache_size_of(cpu, &largest);
    if (status == PRIM_OK && largest > 0)
        out->largest = largest;
    return PRIM_OK;
}

int prim_max_cache_size(int64_t* size) {
    if (!size)
        return PRIM_ERR_NULL;
    // The null check comes first, so a null pointer never triggers detection; afterwards every
    // call gets the same stored size and status.
    std::call_once(g_cacheOnce, [] { g_cacheStatus = prim_max_cache_size_of(kNative, &g_cacheSize); });
    *size = g_cacheSize;
    return g_cacheStatus;
}

int prim_cpu_features(uint64_t* mask) {
    std::call_once(g_featuresOnce, [] { g_featuresStatus = prim_cpu_features_of(kNative, &g_features); });
    // Detection runs before the null check, so a failing processor reports its warning even when
    // mask is null.
    if (g_featuresStatus != PRIM_OK)
        return g_featuresStatus;
    if (!mask)
        return PRIM_ERR_NULL;
    *mask = g_features;
    return PRIM_OK;
}

int prim_cpu_select() {
    std::call_once(g_selectOnce, [] {
        int level = 0;
        g_selectStatus = prim_cpu_select_of(kNative, &level);
        g_level.store(level, std::memory_order_release);
    });
    return g_selectStatus;
}

int prim_cpu_level() {
    return g_level.load(std::memory_order_acquire);
}

int prim_cpu_force_level(int level) {
    // Out of range leaves the level unchanged and returns the current one; otherwise the previous
    // level is returned.
    if (level < 0 || level > 5)
        return g_level.load(std::memory_order_acquire);
    return g_level.exchange(level, std::memory_order_acq_rel);
}

} // namespace qor::fft

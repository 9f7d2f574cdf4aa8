// Processor identification through an injected CPUID/XGETBV provider: the feature mask, the level
// choice with its statuses, the cache-size query; the aligned work memory.
#include "FftTestSupport.h"

#include <cmath>
#include <cstring>

using namespace ffttest;

namespace {

// A scripted processor: leaf 1 registers, the vendor, the highest leaf and the leaf 2/4 answers.
struct FakeCpu {
    // Leaf 1 registers; eax1 carries the family field set in FeatureMaskBits.
    uint32_t ecx1 = 0, edx1 = 0, eax1 = 0;
    // fakeCpuid copies 4 bytes each into ebx, edx and ecx in that order, so the string needs at
    // least 12 characters.
    const char* vendor = "GenuineIntel";
    // Returned in eax of leaf 0; the cache tests set 1, 2 or 4 to steer which leaves are queried.
    uint32_t maxLeaf = 4;
    // Returned by every XGETBV call; the rows of LevelFromInjectedFeatures vary it.
    uint64_t xcr0 = 6;
    prim_cpuid_regs leaf2{};
    // Leaf 4 answers by subleaf; a subleaf past the end gets all-zero registers.
    std::vector<prim_cpuid_regs> leaf4;
    // Counts XGETBV calls so a test can check when the query runs.
    int xgetbvCalls = 0;
};

// The provider holds plain function pointers, so the callbacks reach the scripted processor
// through this pointer, set and cleared by Injected.
FakeCpu* g_fake = nullptr;

// Answers leaves 0, 1, 2 and 4; any other leaf, such as the one family 11 asks for, returns zeros.
prim_cpuid_regs fakeCpuid(uint32_t leaf, uint32_t sub) {
    prim_cpuid_regs r{};
    switch (leaf) {
    case 0:
        r.eax = g_fake->maxLeaf;
        std::memcpy(&r.ebx, g_fake->vendor, 4);
        std::memcpy(&r.edx, g_fake->vendor + 4, 4);
        std::memcpy(&r.ecx, g_fake->vendor + 8, 4);
        break;
    case 1:
        r.eax = g_fake->eax1;
        r.ecx = g_fake->ecx1;
        r.edx = g_fake->edx1;
        break;
    case 2:
        r = g_fake->leaf2;
        break;
    case 4:
        if (sub < g_fake->leaf4.size())
            r = g_fake->leaf4[sub];
        break;
    default:
        break;
    }
    return r;
}

uint64_t fakeXgetbv(uint32_t) {
    ++g_fake->xgetbvCalls;
    return g_fake->xcr0;
}

// Points g_fake at its own FakeCpu for its lifetime; with 1 as the provider's first field the
// queries go through the fakes, while the 0 provider of VendorAndQueryFailures makes them report
// warnings.
struct Injected {
    FakeCpu cpu;
    prim_cpu_provider provider{1, fakeCpuid, fakeXgetbv};
    Injected() { g_fake = &cpu; }
    ~Injected() { g_fake = nullptr; }
};

constexpr uint32_t SSE3 = 1u << 0, SSSE3 = 1u << 9, SSE41 = 1u << 19, MOVBE = 1u << 22, OSXSAVE = 1u << 27,
                   AVX = 1u << 28;
constexpr uint32_t EDX_BASE = (1u << 23) | (1u << 25) | (1u << 26);

// Runs first (and alone under ctest): nothing has chosen a level yet, so the level 0 members serve.
TEST(FftCpu, LevelZeroBeforeSelection) {
    // No level chosen yet gives level 0; (1 + 2i)(3 + 4i) = (3 − 8) + (4 + 6)i = −5 + 10i.
    EXPECT_EQ(prim_cpu_level(), 0);
    double a[2] = {1, 2}, b[2] = {3, 4}, d[2] = {};
    EXPECT_EQ(prim_cmul(a, b, d, 1), PRIM_OK);
    EXPECT_EQ(d[0], -5.0);
    EXPECT_EQ(d[1], 10.0);
}

TEST(FftCpu, LevelFromInjectedFeatures) {
    struct Row {
        uint32_t ecx;
        uint64_t xcr0;
        int level;
        int status;
    };
    // Traced: level 5 needs AVX, OSXSAVE and an XCR0 of 6; level 3 needs SSSE3 with MOVBE; without
    // SSE3 the level is 0 with PRIM_WARN_CPU.
    const Row rows[] = {
        {SSE3 | SSSE3 | SSE41 | OSXSAVE | AVX, 6, 5, PRIM_OK},
        {SSE3 | SSSE3 | SSE41 | OSXSAVE | AVX, 2, 4, PRIM_OK}, // the OS does not save the AVX state
        {SSE3 | SSSE3 | SSE41 | AVX, 6, 4, PRIM_OK},           // no OSXSAVE
        {SSE3 | SSSE3 | SSE41, 6, 4, PRIM_OK},
        {SSE3 | SSSE3 | MOVBE, 6, 3, PRIM_OK},
        {SSE3 | SSSE3, 6, 2, PRIM_OK},
        {SSE3 | MOVBE, 6, 1, PRIM_OK}, // MOVBE alone does not select level 3
        {MOVBE, 6, 0, PRIM_WARN_CPU},
        {0, 6, 0, PRIM_WARN_CPU},
    };
    for (const Row& row : rows) {
        // A fresh Injected per row starts xgetbvCalls at 0.
        Injected inj;
        inj.cpu.ecx1 = row.ecx;
        inj.cpu.edx1 = EDX_BASE;
        inj.cpu.xcr0 = row.xcr0;
        int level = -1;
        EXPECT_EQ(prim_cpu_select_of(inj.provider, &level), row.status) << std::hex << row.ecx;
        EXPECT_EQ(level, row.level) << std::hex << row.ecx;
        // XGETBV runs only when OSXSAVE and AVX are both reported.
        EXPECT_EQ(inj.cpu.xgetbvCalls > 0, (row.ecx & OSXSAVE) && (row.ecx & AVX)) << std::hex << row.ecx;
    }
}

TEST(FftCpu, VendorAndQueryFailures) {
    Injected inj;
    inj.cpu.ecx1 = SSE3 | SSSE3 | SSE41;
    inj.cpu.vendor = "AuthenticAMD";
    int level = -1;
    EXPECT_EQ(prim_cpu_select_of(inj.provider, &level), PRIM_WARN_NOT_INTEL);
    // The level is still chosen from the features; only the status reports the vendor.
    EXPECT_EQ(level, 4);
    inj.cpu.ecx1 = 0;
    EXPECT_EQ(prim_cpu_select_of(inj.provider, &level), PRIM_WARN_NOT_INTEL) << "20 also over 36";
    EXPECT_EQ(level, 0);

    // The 0 provider gives warnings even with a null mask, while the live provider with a null
    // mask gives PRIM_ERR_NULL, so the provider is checked before the pointer.
    prim_cpu_provider absent{0, fakeCpuid, fakeXgetbv};
    uint64_t mask = 0;
    EXPECT_EQ(prim_cpu_features_of(absent, &mask), PRIM_WARN_CPU);
    EXPECT_EQ(prim_cpu_features_of(absent, nullptr), PRIM_WARN_CPU);
    EXPECT_EQ(prim_cpu_features_of(inj.provider, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(prim_cpu_select_of(absent, &level), PRIM_WARN_NOT_INTEL);
    EXPECT_EQ(level, 0);
}

TEST(FftCpu, FeatureMaskBits) {
    Injected inj;
    inj.cpu.edx1 = EDX_BASE;
    inj.cpu.ecx1 = SSE3 | SSSE3 | MOVBE | SSE41 | (1u << 20) | OSXSAVE | AVX | (1u << 25) | (1u << 1);
    inj.cpu.eax1 = 11u << 8; // family 11 asks leaf 0x20000001 (answered with zeros here)
    uint64_t mask = 0;
    ASSERT_EQ(prim_cpu_features_of(inj.provider, &mask), PRIM_OK);
    // Every feature bit set above yields the twelve low bits of the mask.
    EXPECT_EQ(mask, 0xFFFu);
}

TEST(FftCpu, SelectionRunsOnceAndForcedLevelsDispatch) {
    const int status = prim_cpu_select();
    EXPECT_TRUE(status == PRIM_OK || status == PRIM_WARN_NOT_INTEL || status == PRIM_WARN_CPU);
    const int level = prim_cpu_level();
    // A second selection returns the first status and leaves the level unchanged.
    EXPECT_EQ(prim_cpu_select(), status);
    EXPECT_EQ(prim_cpu_level(), level);
    int expected = -1;
    prim_cpu_select_of(prim_cpu_native(), &expected);
    EXPECT_EQ(level, expected);
    {
        // Inside the guard's scope the level reads 2; after it the selected level returns.
        LevelGuard guard(2);
        EXPECT_EQ(prim_cpu_level(), 2);
    }
    EXPECT_EQ(prim_cpu_level(), level);
    uint64_t mask = 0;
    EXPECT_EQ(prim_cpu_features(&mask), PRIM_OK);
    EXPECT_NE(mask & PRIM_CPU_SSE2, 0u);
    EXPECT_EQ(prim_cpu_features(nullptr), PRIM_ERR_NULL);
}

TEST(FftCpu, CacheSizeFromLeaf4In64Bits) {
    Injected inj;
    // Encodes a leaf 4 answer: ways − 1 from bit 22, partitions − 1 from bit 12, line − 1 in the
    // low bits of ebx, sets − 1 in ecx; size = ways·partitions·line·sets.
    auto leaf = [](uint32_t type, uint32_t ways, uint32_t parts, uint32_t line, uint32_t sets) {
        return prim_cpuid_regs{type, ((ways - 1) << 22) | ((parts - 1) << 12) | (line - 1), sets - 1, 0};
    };
    inj.cpu.leaf4 = {leaf(1, 8, 1, 64, 64), leaf(2, 8, 1, 64, 512), leaf(3, 16, 1, 64, 1024)};
    int64_t size = 0;
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, &size), PRIM_OK);
    // Of 8·64·64, 8·64·512 and 16·64·1024 bytes, the type 3 entry is largest at 1 MiB.
    EXPECT_EQ(size, 16 * 64 * 1024);
    // A cache past 4 GiB keeps its size (no 32-bit wrap).
    inj.cpu.leaf4 = {leaf(3, 1024, 4, 4096, 1u << 20)};
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, &size), PRIM_OK);
    // 1024 · 4 · 4096 · 2^20 = 2^44 bytes.
    EXPECT_EQ(size, int64_t(1024) * 4 * 4096 * (int64_t(1) << 20));
    // Only instruction caches: 37.
    inj.cpu.leaf4 = {leaf(2, 8, 1, 64, 64)};
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, &size), PRIM_WARN_CACHE);
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, nullptr), PRIM_ERR_NULL);
}

TEST(FftCpu, CacheSizeFromLeaf2AndRefusals) {
    Injected inj;
    inj.cpu.maxLeaf = 2;
    // Descriptors 0x2C (first-level, not listed), 0x7D (2 MiB) and 0x43 (512 KiB): the largest wins.
    inj.cpu.leaf2 = prim_cpuid_regs{0x00432C01u, 0x7Du, 0x80000049u, 0};
    int64_t size = 0;
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, &size), PRIM_OK);
    EXPECT_EQ(size, 2 * 1024 * 1024) << "0x49 sits in a register with bit 31 set and is ignored";
    // An iteration count of 2 is refused with PRIM_WARN_CACHE.
    inj.cpu.leaf2 = prim_cpuid_regs{0x00002C02u, 0, 0, 0};
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, &size), PRIM_WARN_CACHE) << "iteration count not 1";
    inj.cpu.maxLeaf = 1;
    // With leaf 2 out of range no cache leaf is available, giving PRIM_WARN_CPU.
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, &size), PRIM_WARN_CPU);
    inj.cpu.maxLeaf = 4;
    inj.cpu.vendor = "AuthenticAMD";
    // Leaf 4 is in range again, but the non-Intel vendor still gives PRIM_WARN_CPU.
    EXPECT_EQ(prim_max_cache_size_of(inj.provider, &size), PRIM_WARN_CPU);
}

TEST(FftCpu, AlignedAllocation) {
    // Zero and negative sizes return null; freeing null is accepted.
    EXPECT_EQ(prim_aligned_alloc(0), nullptr);
    EXPECT_EQ(prim_aligned_alloc(-5), nullptr);
    EXPECT_EQ(prim_work_alloc(0), nullptr);
    prim_aligned_free(nullptr);
    for (int64_t n : {1, 31, 32, 1000, 65536}) {
        uint8_t* p = static_cast<uint8_t*>(prim_aligned_alloc(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        uint8_t* raw = nullptr;
        // The 8 bytes before the returned block hold the raw pointer, so the gap is the 8-byte
        // header plus 0 to 31 bytes of alignment padding.
        std::memcpy(&raw, p - 8, sizeof raw);
        EXPECT_GE(p - raw, 8);
        EXPECT_LE(p - raw, 39);
        // Writing all n bytes checks the whole requested block is usable.
        std::memset(p, 0x5A, size_t(n));
        prim_aligned_free(p);
    }
}

TEST(FftCpu, ScaleAndZeroRoutines) {
    double v[4] = {1.0, -2.0, 3.0, -4.0};
    EXPECT_EQ(prim_scale(2.0, nullptr, 4), PRIM_ERR_NULL);
    EXPECT_EQ(prim_scale(2.0, v, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(v[0], 1.0);
    // A zero factor must give +0 in every slot, not the signed products such as 1 · (−0) = −0.
    EXPECT_EQ(prim_scale(-0.0, v, 4), PRIM_OK);
    for (double x : v) {
        EXPECT_EQ(x, 0.0);
        EXPECT_FALSE(std::signbit(x));
    }
    double w[2] = {1.0, 2.0};
    EXPECT_EQ(prim_scale(std::nan(""), w, 2), PRIM_OK);
    EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[1]));
    uint8_t from[5] = {1, 2, 3, 4, 5}, to[5] = {};
    EXPECT_EQ(prim_copy_bytes(nullptr, to, 5), PRIM_ERR_NULL);
    // A zero size fails with PRIM_ERR_SIZE before anything is written.
    EXPECT_EQ(prim_copy_bytes(from, to, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(to[0], 0);
    EXPECT_EQ(prim_copy_bytes(from, to, 5), PRIM_OK);
    EXPECT_EQ(std::memcmp(from, to, 5), 0);
    EXPECT_EQ(prim_zero_doubles(nullptr, 1), PRIM_ERR_NULL);
    EXPECT_EQ(prim_zero_doubles(w, 0), PRIM_ERR_SIZE);
}

} // namespace

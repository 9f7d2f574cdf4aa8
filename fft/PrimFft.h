// Signal primitives: complex vector multiply and the real FFT in the packed "Perm" layout (DC, Nyquist,
// then Re/Im of bins 1 .. N/2-1), each in one variant per processor level. The level is chosen once at
// application start (prim_cpu_select); every public operation dispatches through its per-level table.
// Failures are reported as int status codes, never as CError.
#pragma once

#include <cstdint>

namespace qor::fft {

enum : int {
    PRIM_OK = 0,
    PRIM_ERR_SIZE = -6,
    PRIM_ERR_NULL = -8,
    PRIM_ERR_ALLOC = -9,
    PRIM_ERR_ORDER = -15,
    PRIM_ERR_FLAG = -16,
    PRIM_ERR_SPEC = -17,
    PRIM_WARN_NOT_INTEL = 20,
    PRIM_WARN_CPU = 36,
    PRIM_WARN_CACHE = 37,
};

// Scaling flags of the real-FFT set-up.
enum : int {
    PRIM_SCALE_FWD = 1,  // forward result times 1/N
    PRIM_SCALE_INV = 2,  // inverse result times 1/N
    PRIM_SCALE_BOTH = 4, // both times 1/sqrt(N)
    PRIM_SCALE_NONE = 8,
};

// Feature mask bits.
enum : uint64_t {
    PRIM_CPU_MMX = 0x1,
    PRIM_CPU_SSE = 0x2,
    PRIM_CPU_SSE2 = 0x4,
    PRIM_CPU_SSE3 = 0x8,
    PRIM_CPU_SSSE3 = 0x10,
    PRIM_CPU_MOVBE = 0x20,
    PRIM_CPU_SSE41 = 0x40,
    PRIM_CPU_SSE42 = 0x80,
    PRIM_CPU_AVX = 0x100,
    PRIM_CPU_OS_AVX = 0x200,
    PRIM_CPU_AES = 0x400,
    PRIM_CPU_PCLMULQDQ = 0x800,
    PRIM_CPU_EXT = 0x1000,
};

// Real-FFT set-up record, built by prim_rdft_init in the caller's memory (32-byte aligned).
// The tables behind the pointers follow the header in the same memory.
struct RdftSpec {
    int32_t kind; // 9 for a valid record
    int32_t order;
    int32_t scaleForward;
    int32_t scaleInverse;
    double scale;
    int32_t hint;
    int32_t workBytes;
    int32_t reserved;
    int32_t level; // processor level whose set-up built the record (kept in the header's padding)
    int32_t* bitReverse;
    double* twiddles;
    double* chunkTwiddles;
    double* chunkTwiddles2;
    double* splitForward;
    double* splitInverse;
    void* unused[3];
    double* combineTwiddles[3];
};
static_assert(sizeof(RdftSpec) == 136, "the record header is 136 bytes");

constexpr int32_t kRdftSpecKind = 9;

// Processor selection. prim_cpu_select runs once at application start (later calls keep the first
// choice) and returns 0, 20 or 36; prim_cpu_features returns the feature mask (computed once).
int prim_cpu_select();
int prim_cpu_features(uint64_t* mask);
// The processor level in force, 0 .. 5 (0 until prim_cpu_select ran).
int prim_cpu_level();

// Complex vector multiply (d = a*b) and multiply-accumulate (d += a*b) of n interleaved complex values.
int prim_cmul(const double* a, const double* b, double* d, int32_t n);
int prim_cmul_acc(const double* a, const double* b, double* d, int32_t n);

// Real FFT set-up and transforms (in place on N = 2^order doubles).
int prim_rdft_get_sizes(int32_t order, int32_t flag, int32_t hint, int32_t* specSize, int32_t* setupSize,
                        int32_t* workSize);
int prim_rdft_init(RdftSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                   uint8_t* setupBuf);
int prim_rdft_forward(double* buf, const RdftSpec* spec, uint8_t* work);
int prim_rdft_inverse(double* buf, const RdftSpec* spec, uint8_t* work);

// Largest data or unified cache of the processor in bytes (determined once): 0, 36 or 37; -8 for null.
int prim_max_cache_size(int64_t* size);

} // namespace qor::fft

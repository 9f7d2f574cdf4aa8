// Internal interfaces of the FFT primitives: the processor query seam, the per-level operation records,
// the table builders, the memory routines and the source-to-destination drivers. Only fft/ and the
// fft tests include this header.
#pragma once

#include "PrimFft.h"

#include <cstddef>
#include <cstdint>

namespace qor::fft {

// ---- processor query ---------------------------------------------------------------------------------

struct prim_cpuid_regs {
    uint32_t eax, ebx, ecx, edx;
};

// Where CPUID and XGETBV come from; tests inject their own. present = 0 models a processor that
// cannot be queried.
struct prim_cpu_provider {
    int present;
    prim_cpuid_regs (*cpuid)(uint32_t leaf, uint32_t subleaf);
    uint64_t (*xgetbv)(uint32_t reg);
};

const prim_cpu_provider& prim_cpu_native();
// Feature mask of the given processor, computed afresh (no caching): 0 or 36 (not queryable).
int prim_cpu_features_of(const prim_cpu_provider& cpu, uint64_t* mask);
// Level choice for the given processor: status 0, 20 or 36 and the level through *level.
int prim_cpu_select_of(const prim_cpu_provider& cpu, int* level);
// Cache-size query of the given processor, computed afresh: status 0, 36 or 37.
int prim_max_cache_size_of(const prim_cpu_provider& cpu, int64_t* size);
// Test hook: forces the level in force (0 .. 5) after the start-up choice; returns the previous one.
int prim_cpu_force_level(int level);

// ---- memory -------------------------------------------------------------------------------------------

void* prim_aligned_alloc(int64_t bytes);
void prim_aligned_free(void* block);
void* prim_work_alloc(int64_t bytes);
void prim_work_free(void* block);
// Allocation hooks (malloc and free by default); tests replace them to count or to fail.
struct prim_alloc_hooks {
    void* (*alloc)(size_t);
    void (*release)(void*);
};
prim_alloc_hooks prim_set_alloc_hooks(prim_alloc_hooks hooks);

// Counts are 64-bit: the largest order holds 2^28 doubles (2 GiB).
int prim_zero_doubles(double* data, int64_t count);
int prim_copy_bytes(const void* src, void* dst, int64_t count);
void prim_mul_const(double factor, double* data, int64_t count);
int prim_scale(double factor, double* data, int64_t count);

// ---- cache-driven memory paths ---------------------------------------------------------------------------

// What the clears and copies size their streaming (non-temporal) paths by: leaf2, the largest second- or
// third-level cache of 512 KiB or more that CPUID leaf 2 names (levels 0 to 4; -1 when none is named or the
// processor is not a "GenuineIntel" one); cores, bits 31..26 of leaf 4's EAX (0 without leaf 4; the level 0/1
// copy divides by cores + 1); largest, the size of the cache record when it is known (level 5; 0 otherwise).
struct prim_memory_cache {
    int64_t leaf2;
    int32_t cores;
    int64_t largest;
};
// The values of the given processor, computed afresh (largest from its own cache query): 0 or 36.
int prim_memory_cache_of(const prim_cpu_provider& cpu, prim_memory_cache* out);
// The values in force: this processor's (determined once) unless a test injected others.
prim_memory_cache prim_memory_cache_now();
// Test hook: the memory paths use these values from now on; null returns to the processor's own.
void prim_memory_cache_inject(const prim_memory_cache* cache);
// Number of streaming runs (clears, copies, complex multiplies) since the process started; tests read it
// to see which path a call took.
int64_t prim_memory_streamed();
void prim_memory_note_stream();

// The memory members of one processor level (lengths at least 1; blocks that do not overlap).
struct PrimMemoryOps {
    void (*zero)(void* dst, int64_t bytes);
    void (*copy)(const void* src, void* dst, int64_t bytes);
    void (*scale)(double factor, double* data, int64_t count); // the multiply itself, factor not 0 or 1
};
const PrimMemoryOps& prim_memory_ops(int level);

// Members built with their level's instruction set (PrimMemorySsse3.cpp, PrimMemoryAvx.cpp).
void prim_copy_large_ssse3(const void* src, void* dst, int64_t bytes); // levels 2 to 4
void prim_zero_bytes_avx_stream(void* dst, int64_t bytes);            // level 5
void prim_copy_large_avx(const void* src, void* dst, int64_t bytes);   // level 5
void prim_scale_avx(double factor, double* data, int64_t count);      // level 5

static inline uint8_t* prim_align32(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// ---- bit reversal (interleaved complex values; counts are values) --------------------------------------

// data[rev(x)] takes data[x] for every x < n = 2^N, through the plain table (entries 0 .. n/16 - 1 read);
// arrays of fewer than 16 values are reversed directly without reading the table.
void prim_bitrev_inplace(double* data, int64_t n, const int32_t* table);
// dst[rev(x)] = src[x]; the arrays must not overlap.
void prim_bitrev_copy(const double* src, double* dst, int64_t n, const int32_t* table);
// One block of n = 2^B values through the swap-pair list for B bits; nothing for n < 4.
void prim_bitrev_block(double* data, int64_t n, const int32_t* list);
// Blocked in-place reversal of 2^m values with blocks of 2^b x 2^b values: table is the block-index table
// followed by the swap-pair list for 2b bits; work holds two blocks (2 * 4^b values).
void prim_bitrev_blocked_inplace(double* data, int m, int b, const int32_t* table, double* work);
// The same permutation from src into a separate dst: for every block i, block table[i] of src is gathered,
// reversed and scattered to block i of dst; work holds one block. src is not changed.
void prim_bitrev_blocked_copy(const double* src, double* dst, int m, int b, const int32_t* table,
                              double* work);

// ---- level 3 (SSSE3 with MOVBE): complex transforms of 2^m values on interleaved values ------------------

// Work bytes of exponent m (6 .. 26) and the table layout from start (returns the end, aligned).
int64_t prim_atom_work_bytes(int m);
uint8_t* prim_atom_layout(RdftSpec* spec, int m, const double* quarter, int t, uint8_t* start);
// Complex FFT of 2^m natural-order values (kernel e^(-) forward, from src into dst, src == dst allowed;
// e^(+) inverse, in place), times the record's scale when its flag for the direction is set.
void prim_atom_forward(const RdftSpec* spec, const double* src, double* dst, int m, double* work);
void prim_atom_inverse(const RdftSpec* spec, double* data, int m, double* work);
// Split steps of h complex values (bin 0 is the driver's), one bin per step; tables of one (c, s) pair per
// bin from bin 0 (one-level) or 512 fine and h/1024 coarse factors (two-level).
void prim_atom_split_forward(double* data, int h, const double* table, int twoLevel);
void prim_atom_split_inverse(const double* src, double* dst, int h, const double* table, int twoLevel);
uint8_t* prim_atom_split_table(int n, bool twoLevel, bool forward, const double* quarter, int t, double* dst);
// Memory entries of the level: status codes as prim_copy_bytes and prim_scale.
void* prim_atom_work_alloc(int64_t bytes);
int prim_atom_copy_bytes(const void* src, void* dst, int64_t count);
int prim_atom_scale(double factor, double* data, int64_t count);
// The members behind them (counts at least 1, blocks that do not overlap; the multiply is not asked for the
// factors 0 and 1). The copy streams blocks above 128 KiB and above half of cacheBytes (0: never); the
// three-argument form takes the processor's largest cache.
void prim_copy_large_atom(const void* src, void* dst, int64_t count, int64_t cacheBytes);
void prim_copy_large_atom(const void* src, void* dst, int64_t count);
void prim_scale_atom(double factor, double* data, int64_t count);

// ---- stage plans --------------------------------------------------------------------------------------

// Twiddle/plan families: levels 0/1, levels 2/4, level 5.
enum PrimPlanFamily : int { kPlanSse2 = 0, kPlanSsse3 = 1, kPlanAvx = 2 };

// The radices of the complex transform of 2^e points, first pass first; returns the pass count.
int prim_stage_plan(PrimPlanFamily family, int e, int* radices);

// ---- table builders (write at dst, return the end aligned to 32 bytes) ------------------------------------

// Quarter-wave table of length 2^t: S[i] = sin(2*pi*i/2^t), i = 0 .. 2^t/4.
uint8_t* prim_quarter_sine(int t, double* dst);
// w_V^x = (cos(2 pi x / V), -sin(2 pi x / V)), V = 2^g <= 2^t, from the quarter-wave table of 2^t.
void prim_twiddle(const double* quarter, int t, int64_t x, int g, double& re, double& im);
uint8_t* prim_bitrev_table(int e, int32_t* dst);
uint8_t* prim_bitrev_swaps(int e, int32_t* dst);
uint8_t* prim_bitrev_blocked(int m, int s, int32_t* dst);
// Stage twiddles of the complex transform of 2^e points; pair-split (families 0, 1), quad-split (2).
uint8_t* prim_stage_twiddles(PrimPlanFamily family, int e, const double* quarter, int t, double* dst);
// Combine-stage twiddles of exponent e cut into 2^A parts with tiles of 2^T values; returns the start plus
// the reserve of 8 * 2^e bytes.
uint8_t* prim_combine_twiddles(PrimPlanFamily family, int e, int A, int T, const double* quarter, int t,
                               double* dst);
uint8_t* prim_split_table_forward(int n, bool twoLevel, const double* quarter, int t, double* dst);
uint8_t* prim_split_table_inverse(int n, bool twoLevel, const double* quarter, int t, double* dst);

// ---- per-level operations -----------------------------------------------------------------------------

// The members of one processor level. Counts are complex values.
struct PrimLevelOps {
    // Complex FFT of n natural-order interleaved values from src into dst (src == dst allowed).
    void (*mediumForward)(const double* src, double* dst, int n, const double* tw, const int32_t* bitrev,
                          double* work);
    void (*mediumInverse)(const double* src, double* dst, int n, const double* tw, const int32_t* bitrev,
                          double* work);
    // The same passes on n values already in bit-reversed order, in place; interleaved output when the
    // last argument is 1, split blocks of the level otherwise.
    void (*leafForward)(double* data, int n, const double* tw, double* work, int interleaved);
    void (*leafInverse)(double* data, int n, const double* tw, double* work, int interleaved);
    // Split steps (h complex values; the driver handles bin 0).
    void (*splitForward)(double* data, int h, const double* table, int twoLevel);
    void (*splitInverse)(const double* src, double* dst, int h, const double* table, int twoLevel);
    int (*cmul)(const double* a, const double* b, double* d, int32_t n);
    int (*cmulAcc)(const double* a, const double* b, double* d, int32_t n);
    // Radix blocks of the column step (split-block layout of the level; strides and lengths in values).
    void (*gatherRows)(const double* src, double* dst, int stride, int rows, int len);
    void (*scatterRows)(double* dst, const double* src, int stride, int rows, int len, int interleave);
    void (*radix8Pass)(double* data, double* data2, int span, int groups, const double* tw);
    void (*radix4Pass)(double* data, double* data2, int span, int groups, const double* tw);
    void (*radix8PassInv)(double* data, double* data2, int span, int groups, const double* tw);
    void (*radix4PassInv)(double* data, double* data2, int span, int groups, const double* tw);
};

extern const PrimLevelOps prim_ops_sse2;  // levels 0 and 1
extern const PrimLevelOps prim_ops_ssse3; // levels 2 and 3
extern const PrimLevelOps prim_ops_sse41; // level 4
extern const PrimLevelOps prim_ops_avx;   // level 5

// Set-up parameters of one processor level.
struct PrimLevelParams {
    PrimPlanFamily family;
    int highestOrder;
    int smallMax;       // direct real transforms up to this order
    int splitOnlyMax;   // small complex transforms up to this order
    int mediumMax;      // medium passes up to this order; large orders above
    int leafLimit;      // largest exponent transformed without cutting
    int twoLevelOrder;  // split tables in two-level form from this order
    int blockedFrom;    // blocked permutation table from this exponent m
    int blockExp;       // block exponent s
    int workFloor;      // work floor of the blocked orders
    const int (*partition)[2]; // parts exponent A and tile exponent T, indexed by m (0 .. 27)
    int mediumWork;     // work bytes of the medium orders per complex value
    int leafWork;       // work bytes of a large order's leaves per complex value
    int combineReserve; // bytes reserved for the combine table of a depth per complex value
    int zeroPartsExp;   // A = 0 in the partition table: the fixed exponent z of the stage twiddles
    int zeroPartsWork;  // and the work bytes of that branch
};

const PrimLevelParams& prim_level_params(int level);
const PrimLevelOps& prim_level_ops(int level);

// ---- drivers (source to destination; the public entries pass one buffer as both) ---------------------------

int prim_rdft_forward_to(const double* src, double* dst, const RdftSpec* spec, uint8_t* work);
int prim_rdft_inverse_to(const double* src, double* dst, const RdftSpec* spec, uint8_t* work);

} // namespace qor::fft

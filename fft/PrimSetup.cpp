// Real-FFT set-up: the sizes of the three buffers and the construction of the set-up record with
// its tables, per processor level.
#include "PrimInternal.h"

#include <cmath>
#include <cstring>

namespace qor::fft {

namespace {

// Parts exponent A and tile exponent T by exponent m; 0, 0 below a level's large range.
constexpr int kPartitionSse2[28][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {4, 8}, {4, 10}, {4, 10}, {4, 10}, {6, 13},
    {6, 13}, {8, 14}, {8, 14}, {8, 14}, {8, 14}, {8, 14}, {8, 14}, {8, 14},
};
// Level 2 starts splitting into parts at exponent 17: 2^6 parts for 17 to 19, 2^7 at 20 and 2^8
// from 21 on, with tiles from 2^10 to 2^13.
constexpr int kPartitionSsse3[28][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {6, 10}, {6, 10}, {6, 10},
    {7, 11}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13},
};
// Level 4 reaches 2^8 parts at exponent 19, two exponents earlier than level 2.
constexpr int kPartitionSse41[28][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {6, 10}, {6, 10}, {8, 13},
    {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13},
};
// Level 5 uses 2^4 parts with 2^9 tiles for exponents 18 to 21, and 2^8 parts with 2^13 tiles from
// 22 on.
constexpr int kPartitionAvx[28][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {4, 9}, {4, 9},
    {4, 9}, {4, 9}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13}, {8, 13},
};

// Level 3: exponent 13 joins two halves (no parts); exponents 14 and 19 are cut into 2^4 parts, the rest
// into 2^6.
constexpr int kPartitionAtom[28][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},  {0, 0},
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {4, 10}, {6, 10}, {6, 10}, {6, 10}, {6, 10}, {4, 10},
    {6, 10}, {6, 10}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12},
};

// Level 3 (SSSE3 with MOVBE): its complex transforms and their tables from order 7 on, its split steps and
// split tables are its own (prim_atom_*); its sizes follow the same rule as every other level's.
const PrimLevelParams kParams[6] = {
    {kPlanSse2, 28, 5, 6, 15, 14, 18, 19, 6, 131072, kPartitionSse2, 16, 16, 8, 14, 262144},
    {kPlanSse2, 28, 5, 6, 15, 14, 18, 19, 6, 131072, kPartitionSse2, 16, 16, 8, 14, 262144},
    {kPlanSsse3, 28, 5, 6, 17, 16, 17, 18, 5, 32768, kPartitionSsse3, 16, 16, 8, 16, 1048576},
    {kPlanSsse3, 27, 5, 6, 13, 12, 18, 14, 5, 32768, kPartitionAtom, 0, 0, 16, 12, 0},
    {kPlanSsse3, 28, 5, 6, 17, 16, 19, 18, 5, 32768, kPartitionSse41, 16, 16, 8, 16, 1048576},
    {kPlanAvx, 28, 4, 7, 18, 17, 17, 18, 5, 32768, kPartitionAvx, 16, 16, 8, 17, 2097152},
};

// Both prim_rdft_get_sizes and prim_rdft_init read the level here, so on one processor sizes and
// layout come from the same kParams row.
int currentLevel() {
    return prim_cpu_level();
}

int64_t pow2(int e) {
    return int64_t(1) << e;
}

// Complex-table bytes Z and work bytes W of the large-order transform of exponent e (without the
// permutation table).
void largeSizes(const PrimLevelParams& p, int e, int64_t& Z, int64_t& W) {
    // The recursion mirrors combineLayout: each depth splits exponent e into 2^A parts of exponent
    // r, down to a leaf at or below the leaf limit.
    const int A = p.partition[e][0], T = p.partition[e][1];
    if (A == 0) {
        // No parts: the stage twiddles of the fixed exponent and the quarter-length list of e.
        Z = 4 * pow2(e) + 16 * pow2(p.zeroPartsExp) + 32;
        W = p.zeroPartsWork;
        return;
    }
    // r is the exponent of each part; for level 5 at e = 22, A is 8 and r is 14.
    const int r = e - A;
    if (r <= p.leafLimit) {
        // A leaf takes 16 bytes of stage twiddles per complex point plus 32 bytes for end
        // alignment, and the level's leaf work per point.
        Z = 16 * pow2(r) + 32;
        W = p.leafWork * pow2(r);
    } else {
        largeSizes(p, r, Z, W);
    }
    // This is added after the inner sizes, so every depth adds its own combine reserve per element
    // of 2^e.
    Z += p.combineReserve * pow2(e);
    // Work holds at least one tile of 2^T complex values; level 5 at e = 22 has T = 13, so at
    // least 131072 bytes.
    if (W < 16 * pow2(T))
        W = 16 * pow2(T);
}

struct Sizes {
    int64_t spec, setup, work;
};

Sizes sizesFor(const PrimLevelParams& p, int n) {
    // Orders up to the small limit need only a fixed 168-byte record and no set-up or work buffer,
    // matching the early return in prim_rdft_init.
    if (n <= p.smallMax)
        return {168, 0, 0};
    // The complex tables are sized for exponent m = n - 1, that is M = 2^m points.
    const int m = n - 1;
    const int64_t N = pow2(n), M = pow2(m), Q = N / 4;
    int64_t Z = 0, W = 0;
    // Orders up to splitOnlyMax need only the split tables, so Z and W stay 0 and the work size is
    // 0.
    if (n <= p.splitOnlyMax) {
    } else if (n <= p.mediumMax) {
        // Stage twiddles take 16 M bytes and the permutation table 2^(m-2) + 1 int32 (M + 4
        // bytes), each with 32 bytes for alignment.
        Z = (16 * M + 32) + (M + 32);
        W = p.mediumWork * M;
    } else {
        largeSizes(p, m, Z, W);
        if (m >= p.blockedFrom) {
            // The blocked permutation needs 2^(m-2b) int32 for the outer part plus the swap table
            // of 2^(2b-2) + 1 entries, where b is the block exponent, with 32 bytes of slack.
            Z += 4 * pow2(m - 2 * p.blockExp) + 4 * pow2(2 * p.blockExp - 2) + 32;
            if (W < p.workFloor)
                W = p.workFloor;
        } else {
            Z += M + 32;
        }
    }
    // F is each split table's size. One level takes 4N bytes (Q/2 steps of four doubles). Two
    // levels take 512 fine steps in 8192 bytes plus 16 bytes per coarse step, so n = 20 gives
    // Q/512 = 512 and F = 16384.
    const int64_t F = n < p.twoLevelOrder ? 4 * N : 16 * (Q / 512 + 512);
    Sizes s;
    // Both split tables, forward and inverse, are counted.
    s.spec = Z + 2 * F + 192;
    // The set-up buffer holds a quarter-wave table of N/4 + 1 doubles (2N + 8 bytes) plus room to
    // align it; orders up to 10 use a stack table instead.
    s.setup = n <= 10 ? 0 : 2 * N + 64;
    // The 32 spare bytes are added only when a work buffer is needed.
    s.work = W > 0 ? W + 32 : 0;
    return s;
}

// The accepted flags select the scaling set in prim_rdft_init.
bool validFlag(int32_t flag) {
    return flag == 1 || flag == 2 || flag == 4 || flag == 8;
}

// Stage twiddles of the leaves and the reserve of the combine tables, depth by depth; returns the end.
uint8_t* combineLayout(RdftSpec* spec, const PrimLevelParams& p, int e, int depth, const double* quarter,
                       int t, uint8_t* start) {
    // Walks the same recursion as largeSizes. The deepest leaf's stage twiddles go first at start,
    // then each depth's combine table after the one inside it. workBytes ends as the largest of
    // the leaf size and every depth's tile.
    const int A = p.partition[e][0], T = p.partition[e][1];
    const int r = e - A;
    uint8_t* end;
    if (r <= p.leafLimit) {
        spec->twiddles = reinterpret_cast<double*>(start);
        end = prim_stage_twiddles(p.family, r, quarter, t, spec->twiddles);
        spec->workBytes = int32_t(16 * pow2(r));
    } else {
        end = combineLayout(spec, p, r, depth + 1, quarter, t, start);
    }
    // Depth 0 is the outermost exponent, and its table ends up last.
    spec->combineTwiddles[depth] = reinterpret_cast<double*>(end);
    if (spec->workBytes < 16 * pow2(T))
        spec->workBytes = int32_t(16 * pow2(T));
    return prim_combine_twiddles(p.family, e, A, T, quarter, t, spec->combineTwiddles[depth]);
}

} // namespace

const PrimLevelParams& prim_level_params(int level) {
    // Any level outside 0 to 5 falls back to row 0.
    return kParams[(level < 0 || level > 5) ? 0 : level];
}

namespace {

// Level 3 runs the members of level 2 except its own split steps.
const PrimLevelOps& atomOps() {
    // Built once on first call; a local static is initialised once even with concurrent callers.
    static const PrimLevelOps ops = [] {
        PrimLevelOps o = prim_ops_ssse3;
        o.splitForward = prim_atom_split_forward;
        o.splitInverse = prim_atom_split_inverse;
        return o;
    }();
    return ops;
}

} // namespace

const PrimLevelOps& prim_level_ops(int level) {
    switch (level) {
    case 2:
        return prim_ops_ssse3;
    case 3:
        return atomOps();
    case 4:
        return prim_ops_sse41;
    case 5:
        return prim_ops_avx;
    default:
        // Levels 0 and 1, and any other value, use the SSE2 members.
        return prim_ops_sse2;
    }
}

int prim_rdft_get_sizes(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specSize, int32_t* setupSize,
                        int32_t* workSize) {
    // Checks run in this order: order, then pointers, then flag. hint is not used.
    if (order < 0 || order > 30)
        return PRIM_ERR_ORDER;
    if (!specSize || !setupSize || !workSize)
        return PRIM_ERR_NULL;
    if (!validFlag(flag))
        return PRIM_ERR_FLAG;
    const PrimLevelParams& p = prim_level_params(currentLevel());
    if (order > p.highestOrder)
        return PRIM_ERR_ORDER;
    const Sizes s = sizesFor(p, order);
    *specSize = int32_t(s.spec);
    *setupSize = int32_t(s.setup);
    *workSize = int32_t(s.work);
    return PRIM_OK;
}

int prim_rdft_init(RdftSpec** result, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                   uint8_t* setupBuf) {
    if (!result)
        return PRIM_ERR_NULL;
    const int level = currentLevel();
    const PrimLevelParams& p = prim_level_params(level);
    // The order is checked before specMem, so a bad order is reported even when specMem is null.
    if (order < 0 || order > 30 || order > p.highestOrder)
        return PRIM_ERR_ORDER;
    if (!specMem)
        return PRIM_ERR_NULL;

    // The record starts at the first 32-byte boundary in specMem, so specMem itself need not be
    // aligned.
    RdftSpec* spec = reinterpret_cast<RdftSpec*>(prim_align32(specMem));
    // Zeroing the header first leaves every table pointer, scale flag and workBytes at 0 unless
    // set below.
    prim_memory_ops(level).zero(spec, int64_t(sizeof(RdftSpec)));
    spec->order = order;
    spec->hint = hint;
    spec->reserved = 0;
    spec->level = level;
    const int n = order;
    const int64_t N = pow2(n);
    switch (flag) {
    case 8:
        break;
    case 4:
        spec->scaleForward = spec->scaleInverse = 1;
        // Flag 4 scales both directions by 1/sqrt(N): order 10 gives 1/32.
        spec->scale = 1.0 / std::sqrt(double(N));
        break;
    case 1:
        spec->scaleForward = 1;
        spec->scale = 1.0 / double(N);
        break;
    case 2:
        spec->scaleInverse = 1;
        spec->scale = 1.0 / double(N);
        break;
    default:
        // An unknown flag leaves kind 0, so the zeroed record does not carry kRdftSpecKind.
        spec->kind = 0;
        return PRIM_ERR_FLAG;
    }
    spec->kind = kRdftSpecKind;
    // Small orders stop here with no tables, as their sizes allotted none.
    if (n <= p.smallMax) {
        *result = spec;
        return PRIM_OK;
    }

    // Quarter-wave table: orders up to 10 read the table of length 1024, larger ones a table of their own
    // length in the set-up buffer.
    double small[257];
    const double* quarter;
    int t;
    if (n <= 10) {
        prim_quarter_sine(10, small);
        quarter = small;
        t = 10;
    } else {
        // Orders above 10 need the set-up buffer sized by prim_rdft_get_sizes.
        if (!setupBuf)
            return PRIM_ERR_NULL;
        double* q = reinterpret_cast<double*>(prim_align32(setupBuf));
        prim_quarter_sine(n, q);
        quarter = q;
        t = n;
    }

    const int m = n - 1;
    uint8_t* headerEnd = reinterpret_cast<uint8_t*>(spec) + sizeof(RdftSpec);
    uint8_t* next;
    // Tables go in the order sizesFor counts them: the permutation table right after the header,
    // then the complex twiddles, then the two split tables.
    if (n <= p.splitOnlyMax) {
        next = prim_align32(headerEnd);
    } else if (level == 3) {
        next = prim_atom_layout(spec, m, quarter, t, headerEnd);
    } else if (n <= p.mediumMax) {
        spec->bitReverse = reinterpret_cast<int32_t*>(headerEnd);
        next = prim_bitrev_table(m, spec->bitReverse);
        spec->twiddles = reinterpret_cast<double*>(next);
        next = prim_stage_twiddles(p.family, m, quarter, t, spec->twiddles);
        // Work of one complex value (16 bytes) per point of 2^m.
        spec->workBytes = int32_t(16 * pow2(m));
    } else {
        spec->bitReverse = reinterpret_cast<int32_t*>(headerEnd);
        if (m >= p.blockedFrom)
            next = prim_bitrev_blocked(m, p.blockExp, spec->bitReverse);
        else
            next = prim_bitrev_table(m, spec->bitReverse);
        // prim_combine_twiddles does not align its end, so it is aligned here before the split
        // tables.
        next = prim_align32(combineLayout(spec, p, m, 0, quarter, t, next));
        if (m >= p.blockedFrom && spec->workBytes < p.workFloor)
            spec->workBytes = p.workFloor;
    }
    const bool twoLevel = n >= p.twoLevelOrder;
    spec->splitForward = reinterpret_cast<double*>(next);
    if (level == 3) {
        next = prim_atom_split_table(n, twoLevel, true, quarter, t, spec->splitForward);
        spec->splitInverse = reinterpret_cast<double*>(next);
        // The inverse table is the last, so its end is not kept.
        prim_atom_split_table(n, twoLevel, false, quarter, t, spec->splitInverse);
    } else {
        next = prim_split_table_forward(n, twoLevel, quarter, t, spec->splitForward);
        spec->splitInverse = reinterpret_cast<double*>(next);
        prim_split_table_inverse(n, twoLevel, quarter, t, spec->splitInverse);
    }
    *result = spec;
    return PRIM_OK;
}

} // namespace qor::fft

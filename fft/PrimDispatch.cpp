// Public entries of the signal primitives: argument checks, dispatch by the processor level in force and
// the real-FFT drivers that route a transform by its order to the small-order codelets, the medium-order
// passes or the recursive large-order driver, around the split step.
#include "PrimInternal.h"
#include "codelets/Codelets.h"

namespace qor::fft {

namespace {

// ---- large orders -----------------------------------------------------------------------------------------
//
// Decimation in time by cutting: the whole array in bit-reversed order, then each transform of exponent e
// is 2^A rows of exponent e - A (the level's iterative passes, or cut again) followed by the column step:
// column block by column block, the columns of all rows are gathered into the work block, combined by
// radix-8/4 passes with the column twiddles of the depth and scattered back. Each row is scaled right
// after its own transform (scale null: unscaled), so every value is scaled once, while it is in the cache.

template <bool Inv>
void recursiveStep(const PrimLevelParams& p, const PrimLevelOps& ops, const RdftSpec* spec, double* d, int e,
                   int depth, double* work, const double* scale) {
    // Rows deliver split blocks; only the outermost column step writes interleaved values.
    const int A = p.partition[e][0], T = p.partition[e][1];
    const int r = e - A;
    const int h = 1 << r, rows = 1 << A, G = 1 << (T - A);
    for (int part = 0; part < rows; ++part) {
        double* data = d + 2 * int64_t(part) * h;
        if (r > p.leafLimit && depth < 2) {
            recursiveStep<Inv>(p, ops, spec, data, r, depth + 1, work, scale);
            continue;
        }
        (Inv ? ops.leafInverse : ops.leafForward)(data, h, spec->twiddles, work, 0);
        if (scale) prim_scale(*scale, data, 2 * int64_t(h));
    }
    // Depths 0 and 1 occur at these levels; the record holds three.
    const double* tw = spec->combineTwiddles[depth < 2 ? depth : 2];
    for (int o = 0; o < h; o += G) {
        ops.gatherRows(d + 2 * int64_t(o), work, h, rows, G);
        int bits = A, span = G, groups = rows;
        while (bits > 0) {
            const int radixBits = (bits == 2 || bits == 4 || bits == 6) ? 2 : 3;
            groups >>= radixBits;
            if (radixBits == 3) {
                (Inv ? ops.radix8PassInv : ops.radix8Pass)(work, work, span, groups, tw);
                tw += 14 * span;
            } else {
                (Inv ? ops.radix4PassInv : ops.radix4Pass)(work, work, span, groups, tw);
                tw += groups == 1 ? 2 * span : 6 * span;
            }
            span <<= radixBits;
            bits -= radixBits;
        }
        ops.scatterRows(d + 2 * int64_t(o), work, h, rows, G, depth == 0 ? 1 : 0);
    }
}

// Out of place, the blocked reversal gathers straight from the source below this exponent (levels 2, 4
// and 5); from it on, and at levels 0/1 always, the source is first copied and then reversed in place.
int gatherBelow(int level) {
    return level == 2 ? 22 : (level >= 4 ? 23 : 0);
}

// Copy of 2^m values in pieces of 2^23 values (128 MiB).
void copyValues(const double* src, double* dst, int m) {
    const int64_t total = int64_t(16) << m, piece = int64_t(1) << 27;
    for (int64_t at = 0; at < total; at += piece)
        prim_copy_bytes(reinterpret_cast<const uint8_t*>(src) + at, reinterpret_cast<uint8_t*>(dst) + at,
                        total - at < piece ? total - at : piece);
}

// Whole array from src into bit-reversed order in d (src == d: in place): through the plain table, or block
// pair by block pair.
void reverseInto(const PrimLevelParams& p, int level, const RdftSpec* spec, const double* src, double* d,
                 int m, double* work) {
    const int64_t M = int64_t(1) << m;
    if (m >= p.blockedFrom) {
        if (src != d && m < gatherBelow(level)) {
            prim_bitrev_blocked_copy(src, d, m, p.blockExp, spec->bitReverse, work);
            return;
        }
        if (src != d) copyValues(src, d, m);
        prim_bitrev_blocked_inplace(d, m, p.blockExp, spec->bitReverse, work);
    } else if (src == d) {
        prim_bitrev_inplace(d, M, spec->bitReverse);
    } else if (level <= 1 && m >= 17) {
        copyValues(src, d, m);
        prim_bitrev_inplace(d, M, spec->bitReverse);
    } else {
        prim_bitrev_copy(src, d, M, spec->bitReverse);
    }
}

// ---- entry checks, work buffer and the road by order ------------------------------------------------------

int checkSpec(const RdftSpec* spec, const void* src, const void* dst, int level) {
    if (!spec)
        return PRIM_ERR_NULL;
    if (spec->kind != kRdftSpecKind || spec->level != level)
        return PRIM_ERR_SPEC;
    if (!src || !dst)
        return PRIM_ERR_NULL;
    return PRIM_OK;
}

struct Work {
    double* ptr = nullptr;
    void* owned = nullptr;
    ~Work() { prim_work_free(owned); }
    int take(const RdftSpec* spec, uint8_t* caller, int level) {
        if (spec->workBytes <= 0)
            return PRIM_OK;
        if (caller) {
            ptr = reinterpret_cast<double*>(prim_align32(caller));
            return PRIM_OK;
        }
        owned = level == 3 ? prim_atom_work_alloc(spec->workBytes) : prim_work_alloc(spec->workBytes);
        if (!owned)
            return PRIM_ERR_ALLOC;
        ptr = static_cast<double*>(owned);
        return PRIM_OK;
    }
};

// What both directions share: the checked record, the level's members, the order's range.
struct Road {
    int status;
    int level;
    const PrimLevelParams* p;
    const PrimLevelOps* ops;
    const prim_codelet_table* cod;
    int n, m, h;
    const double* scale; // null when this direction is unscaled

    Road(const double* src, double* dst, const RdftSpec* spec, const prim_codelet_table* tables, bool forward)
        : level(prim_cpu_level()) {
        status = checkSpec(spec, src, dst, level);
        if (status) return;
        p = &prim_level_params(level);
        ops = &prim_level_ops(level);
        cod = &tables[level];
        n = spec->order;
        m = n - 1;
        h = n > 0 ? 1 << m : 0;
        scale = (forward ? spec->scaleForward : spec->scaleInverse) ? &spec->scale : nullptr;
    }
    void codelet(prim_codelet_fn plain, prim_codelet_scaled_fn scaled, const double* src, double* dst) const {
        if (scale)
            scaled(src, dst, *scale);
        else
            plain(src, dst);
    }
    void real(const double* src, double* dst) const { codelet(cod->real[n], cod->realScaled[n], src, dst); }
    void complex(const double* src, double* dst) const {
        codelet(cod->complex[m], cod->complexScaled[m], src, dst);
    }
};

// The complex transform of h values from src into dst (the inverse passes one array as both), scaled when
// the direction asks for it: codelet, the level's medium passes, or the recursive driver (bit reversal
// into dst, then rows and column steps).
template <bool Inv>
void complexTransform(const Road& r, const RdftSpec* spec, const double* src, double* dst, double* work) {
    if (r.n <= r.p->splitOnlyMax) {
        r.complex(src, dst);
    } else if (r.level == 3) {
        if (Inv)
            prim_atom_inverse(spec, dst, r.m, work);
        else
            prim_atom_forward(spec, src, dst, r.m, work);
    } else if (r.n <= r.p->mediumMax) {
        (Inv ? r.ops->mediumInverse : r.ops->mediumForward)(src, dst, r.h, spec->twiddles, spec->bitReverse,
                                                            work);
        if (r.scale) prim_scale(*r.scale, dst, 2 * int64_t(r.h));
    } else {
        reverseInto(*r.p, r.level, spec, src, dst, r.m, work);
        recursiveStep<Inv>(*r.p, *r.ops, spec, dst, r.m, 0, work, r.scale);
    }
}

} // namespace

int prim_rdft_forward_to(const double* src, double* dst, const RdftSpec* spec, uint8_t* work) {
    const Road r(src, dst, spec, prim_codelets_fwd, true);
    if (r.status) return r.status;
    if (r.n <= r.p->smallMax) {
        r.real(src, dst);
        return PRIM_OK;
    }
    Work w;
    if (int st = w.take(spec, work, r.level)) return st;
    complexTransform<false>(r, spec, src, dst, w.ptr);
    const double x0 = dst[0], x1 = dst[1];
    dst[0] = x1 + x0;
    dst[1] = x0 - x1;
    r.ops->splitForward(dst, r.h, spec->splitForward, r.n >= r.p->twoLevelOrder);
    return PRIM_OK;
}

int prim_rdft_inverse_to(const double* src, double* dst, const RdftSpec* spec, uint8_t* work) {
    const Road r(src, dst, spec, prim_codelets_inv, false);
    if (r.status) return r.status;
    if (r.n <= r.p->smallMax) {
        r.real(src, dst);
        return PRIM_OK;
    }
    Work w;
    if (int st = w.take(spec, work, r.level)) return st;
    const double s0 = src[0], s1 = src[1];
    dst[0] = s0 + s1;
    dst[1] = s0 - s1;
    r.ops->splitInverse(src, dst, r.h, spec->splitInverse, r.n >= r.p->twoLevelOrder);
    complexTransform<true>(r, spec, dst, dst, w.ptr);
    return PRIM_OK;
}

int prim_rdft_forward(double* buf, const RdftSpec* spec, uint8_t* work) {
    return prim_rdft_forward_to(buf, buf, spec, work);
}

int prim_rdft_inverse(double* buf, const RdftSpec* spec, uint8_t* work) {
    return prim_rdft_inverse_to(buf, buf, spec, work);
}

int prim_cmul(const double* a, const double* b, double* d, int32_t n) {
    if (!a || !b || !d)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    return prim_level_ops(prim_cpu_level()).cmul(a, b, d, n);
}

int prim_cmul_acc(const double* a, const double* b, double* d, int32_t n) {
    if (!a || !b || !d)
        return PRIM_ERR_NULL;
    if (n <= 0)
        return PRIM_ERR_SIZE;
    return prim_level_ops(prim_cpu_level()).cmulAcc(a, b, d, n);
}

} // namespace qor::fft

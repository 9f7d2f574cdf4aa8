// Public entries of the signal primitives: argument checks, dispatch by the processor level in force and
// the real-FFT drivers that route a transform by its order to the small-order codelets, the medium-order
// passes or the large-order transform, around the split step.
#include "PrimInternal.h"
#include "codelets/Codelets.h"

#include <cstring>

namespace qor::fft {

namespace {

const prim_codelet_table& codelets(const prim_codelet_table* tables, int level) {
    // Level 3 shares level 2's members until its own exist.
    return tables[level == 3 ? 2 : level];
}

// ---- large orders ------------------------------------------------------------------------------------------
//
// Decimation in time by cutting: the whole array in bit-reversed order, then each transform of exponent e
// is 2^A parts of exponent e - A (the leaves, through the level's passes, or cut again) followed by the
// column step: column group by column group, the columns of all parts are gathered into the work block,
// combined by radix-8/4 passes with the combine-stage twiddles of the depth and scattered back.

template <bool Inv>
void largeCut(const PrimLevelParams& p, const PrimLevelOps& ops, const RdftSpec* spec, double* d, int e, int depth,
              double* work) {
    // Parts deliver split blocks; only the outermost column step writes interleaved values.
    const int A = p.partition[e][0], T = p.partition[e][1];
    const int r = e - A;
    const int h = 1 << r, rows = 1 << A, G = 1 << (T - A);
    for (int part = 0; part < rows; ++part) {
        double* data = d + 2 * int64_t(part) * h;
        if (r > p.leafLimit && depth < 2)
            largeCut<Inv>(p, ops, spec, data, r, depth + 1, work);
        else if (Inv)
            ops.leafInverse(data, h, spec->twiddles, work, 0);
        else
            ops.leafForward(data, h, spec->twiddles, work, 0);
    }
    // Set-up cuts at most three times (depths 0 .. 2).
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

template <bool Inv>
void largeTransform(const PrimLevelParams& p, const PrimLevelOps& ops, const RdftSpec* spec, double* d, int m,
                    double* work) {
    // Whole array into bit-reversed order: through the plain table, or block pair by block pair.
    if (m >= p.blockedFrom)
        prim_bitrev_blocked_inplace(d, m, p.blockExp, spec->bitReverse, work);
    else
        prim_bitrev_inplace(d, int64_t(1) << m, spec->bitReverse);
    largeCut<Inv>(p, ops, spec, d, m, 0, work);
}

// ---- entry checks and work buffer ------------------------------------------------------------------------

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
    int take(const RdftSpec* spec, uint8_t* caller) {
        if (spec->workBytes <= 0)
            return PRIM_OK;
        if (caller) {
            ptr = reinterpret_cast<double*>(prim_align32(caller));
            return PRIM_OK;
        }
        owned = prim_work_alloc(spec->workBytes);
        if (!owned)
            return PRIM_ERR_ALLOC;
        ptr = static_cast<double*>(owned);
        return PRIM_OK;
    }
};

} // namespace

int prim_rdft_forward_to(const double* src, double* dst, const RdftSpec* spec, uint8_t* work) {
    const int level = prim_cpu_level();
    if (int st = checkSpec(spec, src, dst, level))
        return st;
    const PrimLevelParams& p = prim_level_params(level);
    const PrimLevelOps& ops = prim_level_ops(level);
    const prim_codelet_table& cod = codelets(prim_codelets_fwd, level);
    const int n = spec->order;
    const bool scaled = spec->scaleForward != 0;
    if (n <= p.smallMax) {
        if (scaled)
            cod.realScaled[n](src, dst, spec->scale);
        else
            cod.real[n](src, dst);
        return PRIM_OK;
    }
    Work w;
    if (int st = w.take(spec, work))
        return st;
    const int m = n - 1;
    const int h = 1 << m;
    if (n <= p.splitOnlyMax) {
        if (scaled)
            cod.complexScaled[m](src, dst, spec->scale);
        else
            cod.complex[m](src, dst);
    } else {
        if (level == 3) {
            if (src != dst)
                std::memcpy(dst, src, sizeof(double) * 2 * size_t(h));
            prim_atom_forward(spec, dst, m, w.ptr);
        } else if (n <= p.mediumMax) {
            ops.mediumForward(src, dst, h, spec->twiddles, spec->bitReverse, w.ptr);
        } else {
            if (src != dst)
                std::memcpy(dst, src, sizeof(double) * 2 * size_t(h));
            largeTransform<false>(p, ops, spec, dst, m, w.ptr);
        }
        if (scaled)
            prim_scale(spec->scale, dst, 2 * h);
    }
    const double x0 = dst[0], x1 = dst[1];
    dst[0] = x1 + x0;
    dst[1] = x0 - x1;
    ops.splitForward(dst, h, spec->splitForward, n >= p.twoLevelOrder);
    return PRIM_OK;
}

int prim_rdft_inverse_to(const double* src, double* dst, const RdftSpec* spec, uint8_t* work) {
    const int level = prim_cpu_level();
    if (int st = checkSpec(spec, src, dst, level))
        return st;
    const PrimLevelParams& p = prim_level_params(level);
    const PrimLevelOps& ops = prim_level_ops(level);
    const prim_codelet_table& cod = codelets(prim_codelets_inv, level);
    const int n = spec->order;
    const bool scaled = spec->scaleInverse != 0;
    if (n <= p.smallMax) {
        if (scaled)
            cod.realScaled[n](src, dst, spec->scale);
        else
            cod.real[n](src, dst);
        return PRIM_OK;
    }
    Work w;
    if (int st = w.take(spec, work))
        return st;
    const int m = n - 1;
    const int h = 1 << m;
    const double s0 = src[0], s1 = src[1];
    dst[0] = s0 + s1;
    dst[1] = s0 - s1;
    ops.splitInverse(src, dst, h, spec->splitInverse, n >= p.twoLevelOrder);
    if (n <= p.splitOnlyMax) {
        if (scaled)
            cod.complexScaled[m](dst, dst, spec->scale);
        else
            cod.complex[m](dst, dst);
        return PRIM_OK;
    }
    if (level == 3)
        prim_atom_inverse(spec, dst, m, w.ptr);
    else if (n <= p.mediumMax)
        ops.mediumInverse(dst, dst, h, spec->twiddles, spec->bitReverse, w.ptr);
    else
        largeTransform<true>(p, ops, spec, dst, m, w.ptr);
    if (scaled)
        prim_scale(spec->scale, dst, 2 * h);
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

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
// Until the cache-blocked large-order transform exists, the large orders run a plain decimation in time:
// the whole array in bit-reversed order, leaves of the level's leaf size through the level's passes, then
// radix-2 combine stages whose twiddles come from the inverse split table (w_N^k for k = 1 .. N/4, in
// either of its two forms) by exact quarter-turn symmetry.

struct SplitTwiddles {
    const double* table;
    bool twoLevel;
    int64_t quarter; // N/4
    // w_N^k for 1 <= k <= N/4.
    void quarterValue(int64_t k, double& re, double& im) const {
        if (!twoLevel) {
            const double* rec = table + 4 * ((k - 1) / 2);
            const int lane = int((k - 1) & 1);
            re = rec[lane];
            im = rec[2 + lane];
            return;
        }
        const int64_t t = (k - 1) / 512;
        const int64_t j = (k - 1) % 512; // fine factor w(j + 1)
        const double* fine = table + 4 * (j / 2);
        const int lane = int(j & 1);
        const double cf = fine[lane], sf = fine[2 + lane];
        const double cv = table[1024 + 2 * t], sv = table[1024 + 2 * t + 1];
        re = cv * cf - sv * sf;
        im = cv * sf + sv * cf;
    }
    // w_N^k for 0 <= k < N/2.
    void value(int64_t k, double& re, double& im) const {
        if (k == 0) {
            re = 1.0;
            im = 0.0;
        } else if (k <= quarter) {
            quarterValue(k, re, im);
        } else {
            double r, i;
            quarterValue(k - quarter, r, i); // w^k = -i * w^(k - N/4)
            re = i;
            im = 0.0 - r;
        }
    }
};

void bitReverseInPlace(double* d, int m) {
    const int64_t n = int64_t(1) << m;
    int64_t r = 0;
    for (int64_t i = 1; i < n; ++i) {
        int64_t bit = n >> 1;
        while (r & bit) {
            r ^= bit;
            bit >>= 1;
        }
        r |= bit;
        if (i < r) {
            double t0 = d[2 * i], t1 = d[2 * i + 1];
            d[2 * i] = d[2 * r];
            d[2 * i + 1] = d[2 * r + 1];
            d[2 * r] = t0;
            d[2 * r + 1] = t1;
        }
    }
}

int leafExponent(const PrimLevelParams& p, int e) {
    while (e > p.leafLimit)
        e -= p.partition[e][0];
    return e;
}

template <bool Inv>
void largeTransform(const PrimLevelParams& p, const PrimLevelOps& ops, const RdftSpec* spec, double* d,
                    int m, double* work) {
    bitReverseInPlace(d, m);
    const int r = leafExponent(p, m);
    const int64_t leafLen = int64_t(1) << r;
    const int64_t n = int64_t(1) << m;
    for (int64_t off = 0; off < n; off += leafLen) {
        if (Inv)
            ops.leafInverse(d + 2 * off, int(leafLen), spec->twiddles, work);
        else
            ops.leafForward(d + 2 * off, int(leafLen), spec->twiddles, work);
    }
    const int order = m + 1;
    const SplitTwiddles tw{spec->splitInverse, order >= p.twoLevelOrder, (int64_t(1) << order) / 4};
    for (int64_t L = leafLen; L < n; L *= 2) {
        const int64_t step = n / L; // w_(2L)^j = w_N^(j * N / (2L)) with N = 2n
        for (int64_t j = 0; j < L; ++j) {
            double wr, wi;
            tw.value(j * step, wr, wi);
            if (Inv)
                wi = 0.0 - wi;
            for (int64_t g = 0; g < n; g += 2 * L) {
                double* a = d + 2 * (g + j);
                double* b = d + 2 * (g + j + L);
                const double tr = b[0] * wr - b[1] * wi;
                const double ti = b[1] * wr + b[0] * wi;
                const double ar = a[0], ai = a[1];
                a[0] = ar + tr;
                a[1] = ai + ti;
                b[0] = ar - tr;
                b[1] = ai - ti;
            }
        }
    }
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
        if (n <= p.mediumMax) {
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
    if (n <= p.mediumMax)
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

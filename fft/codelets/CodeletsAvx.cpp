// Codelets of level 5 (AVX): the real codelets in three-operand scalar encoding, and complex codelets of
// 1 to 64 points that hold two complex values per 256-bit register. Built with -mavx; only the level 5
// tables point here.
#include <immintrin.h>

#include "CodeletKit.h"
#include "Codelets.h"

#define QOR_CL_NS avx
#define QOR_CL_LOW_ORDERS 1
#define QOR_CL_COMPLEX_SSE 0
#include "RealCodelets.inc"
#include "ComplexSse.inc"

namespace qor::fft {
namespace {

using W = __m256d;

QOR_CL_INLINE W wadd(W a, W b) {
    return _mm256_add_pd(a, b);
}
QOR_CL_INLINE W wsub(W a, W b) {
    return _mm256_sub_pd(a, b);
}
QOR_CL_INLINE W wmul(W a, W b) {
    return _mm256_mul_pd(a, b);
}
QOR_CL_INLINE W wswap(W z) {
    return _mm256_permute_pd(z, 0x5);
}

// The rotation that the forward transform writes as −i·z: (Im z, −Re z). The inverse transform uses the
// conjugate rotation +i·z = (−Im z, Re z) at the same places.
template <bool Inv>
QOR_CL_INLINE W rot(W z) {
    const W mask = Inv ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    return wswap(_mm256_xor_pd(z, mask));
}

// Product of the two values of z by W_n^ma and W_n^mb (forward: e^(−2πi·m/n); inverse: conjugated).
// Forward: z·(cos, cos) + swap(z)·(sin, −sin); inverse: z·(cos, cos) − swap(z)·(sin, −sin).
template <bool Inv>
QOR_CL_INLINE W twiddle(W z, int ma, int mb, int n) {
    const W c = _mm256_set_pd(cosOf(mb, n), cosOf(mb, n), cosOf(ma, n), cosOf(ma, n));
    const W s = _mm256_set_pd(-sinOf(mb, n), sinOf(mb, n), -sinOf(ma, n), sinOf(ma, n));
    if constexpr (Inv)
        return wsub(wmul(z, c), wmul(wswap(z), s));
    else
        return wadd(wmul(z, c), wmul(wswap(z), s));
}

// Radix-2, radix-4 and radix-8 butterflies on two independent lanes of complex values. Written for the
// forward direction; rot<Inv> conjugates every rotation for the inverse.
template <bool Inv>
QOR_CL_INLINE void bfly2(const W* x, W* y) {
    y[0] = wadd(x[0], x[1]);
    y[1] = wsub(x[0], x[1]);
}

template <bool Inv>
QOR_CL_INLINE void bfly4(const W* x, W* y) {
    const W t0 = wadd(x[0], x[2]), t1 = wsub(x[0], x[2]), t2 = wadd(x[1], x[3]), t3 = wsub(x[1], x[3]);
    const W r = rot<Inv>(t3);
    y[0] = wadd(t0, t2);
    y[2] = wsub(t0, t2);
    y[1] = wadd(t1, r); // t1 − i·t3
    y[3] = wsub(t1, r); // t1 + i·t3
}

template <bool Inv>
QOR_CL_INLINE void bfly8(const W* x, W* y) {
    const W a = wadd(x[0], x[4]), b = wsub(x[0], x[4]), c = wadd(x[6], x[2]), d = wsub(x[6], x[2]);
    const W e = wadd(x[1], x[5]), f = wsub(x[1], x[5]), g = wadd(x[7], x[3]), h = wsub(x[7], x[3]);
    const W u = wadd(a, c), v = wsub(a, c), w = wadd(g, e), z = wsub(g, e);
    const W r = _mm256_set1_pd(kH);
    const W fs = wmul(r, f), hs = wmul(r, h);
    const W p = wsub(hs, fs), q = wadd(hs, fs);
    y[0] = wadd(u, w);
    y[4] = wsub(u, w);
    const W rz = rot<Inv>(z);
    y[2] = wsub(v, rz); // v + i·z
    y[6] = wadd(v, rz); // v − i·z
    const W bq = wadd(b, q), bmq = wsub(b, q);
    const W r1 = rot<Inv>(wadd(d, p)), r3 = rot<Inv>(wsub(p, d));
    y[1] = wsub(bq, r1); // (b + q) + i·(d + p)
    y[7] = wadd(bq, r1);
    y[3] = wsub(bmq, r3); // (b − q) + i·(p − d)
    y[5] = wadd(bmq, r3);
}

template <int R, bool Inv>
QOR_CL_INLINE void bfly(const W* x, W* y) {
    if constexpr (R == 2)
        bfly2<Inv>(x, y);
    else if constexpr (R == 4)
        bfly4<Inv>(x, y);
    else
        bfly8<Inv>(x, y);
}

template <bool A>
QOR_CL_INLINE W ldw(const double* p) {
    if constexpr (A)
        return _mm256_load_pd(p);
    else
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(p + 2), 1);
}
template <bool A>
QOR_CL_INLINE void stw(double* p, W v) {
    if constexpr (A) {
        _mm256_store_pd(p, v);
    } else {
        _mm_storeu_pd(p, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(p + 2, _mm256_extractf128_pd(v, 1));
    }
}

// N = R1·R2 points, decimation in time in two stages. First stage: for each residue r, the R1-point
// butterfly of (x_r, x_(r+R2), …), residues r and r + 1 side by side in one register. Twiddles
// T_r(k) = W^(r·k)·A_r(k). Second stage: for each k, the R2-point butterfly over r gives y_(k + R1·q);
// registers hold k and k + 1 side by side, so the halves are exchanged between the stages. The twiddles
// of residues 2 and up are applied before the exchange, those of residue 1 after it; residue 0 and k = 0
// need none. The scaled form multiplies every input by the factor as it is loaded.
template <int R1, int R2, bool Inv, bool A, bool S>
QOR_CL_INLINE void twoStage(const double* src, double* dst, double scale) {
    constexpr int N = R1 * R2, P = R2 / 2, K = R1 / 2;
    W col[P][R1];
#pragma GCC unroll 8
    for (int j = 0; j < P; ++j) {
#pragma GCC unroll 8
        for (int m = 0; m < R1; ++m)
            col[j][m] = ldw<A>(src + 2 * (2 * j + R2 * m));
    }
    if constexpr (S) {
        const W sv = _mm256_set1_pd(scale);
#pragma GCC unroll 8
        for (int j = 0; j < P; ++j) {
#pragma GCC unroll 8
            for (int m = 0; m < R1; ++m)
                col[j][m] = wmul(col[j][m], sv);
        }
    }
    W a[P][R1];
#pragma GCC unroll 8
    for (int j = 0; j < P; ++j) {
        bfly<R1, Inv>(col[j], a[j]);
#pragma GCC unroll 8
        for (int k = 1; k < R1; ++k) {
            if (j > 0) a[j][k] = twiddle<Inv>(a[j][k], 2 * j * k, (2 * j + 1) * k, N);
        }
    }
    W t[K][R2];
#pragma GCC unroll 8
    for (int kp = 0; kp < K; ++kp) {
#pragma GCC unroll 8
        for (int j = 0; j < P; ++j) {
            const W lo = a[j][2 * kp], hi = a[j][2 * kp + 1];
            t[kp][2 * j] = _mm256_permute2f128_pd(lo, hi, 0x20);
            t[kp][2 * j + 1] = _mm256_permute2f128_pd(lo, hi, 0x31);
        }
        t[kp][1] = twiddle<Inv>(t[kp][1], 2 * kp, 2 * kp + 1, N);
    }
#pragma GCC unroll 8
    for (int kp = 0; kp < K; ++kp) {
        W y[R2];
        bfly<R2, Inv>(t[kp], y);
#pragma GCC unroll 8
        for (int q = 0; q < R2; ++q)
            stw<A>(dst + 2 * (2 * kp + R1 * q), y[q]);
    }
}

template <int R1, int R2, bool Inv, bool S>
QOR_CL_INLINE void dispatchAvx(const double* src, double* dst, double scale) {
    if (misaligned(src, dst, 31))
        twoStage<R1, R2, Inv, false, S>(src, dst, scale);
    else
        twoStage<R1, R2, Inv, true, S>(src, dst, scale);
    // Leave the upper register halves clear for SSE code of the caller, whatever the compiler would do.
    _mm256_zeroupper();
}

} // namespace

namespace avx {

void prim_cfft4_fwd(const double* src, double* dst) {
    dispatchSse<CFwd4, false>(src, dst, 1.0);
}
void prim_cfft4_fwd_scaled(const double* src, double* dst, double scale) {
    dispatchSse<CFwd4, true>(src, dst, scale);
}
void prim_cfft4_inv(const double* src, double* dst) {
    dispatchSse<CInv4, false>(src, dst, 1.0);
}
void prim_cfft4_inv_scaled(const double* src, double* dst, double scale) {
    dispatchSse<CInv4, true>(src, dst, scale);
}

#define QOR_CL_AVX_PAIR(name, r1, r2, inv)                                                                   \
    void name(const double* src, double* dst) {                                                              \
        dispatchAvx<r1, r2, inv, false>(src, dst, 1.0);                                                      \
    }                                                                                                        \
    void name##_scaled(const double* src, double* dst, double scale) {                                       \
        dispatchAvx<r1, r2, inv, true>(src, dst, scale);                                                     \
    }

QOR_CL_AVX_PAIR(prim_cfft8_fwd, 4, 2, false)
QOR_CL_AVX_PAIR(prim_cfft16_fwd, 4, 4, false)
QOR_CL_AVX_PAIR(prim_cfft32_fwd, 4, 8, false)
QOR_CL_AVX_PAIR(prim_cfft64_fwd, 8, 8, false)
QOR_CL_AVX_PAIR(prim_cfft8_inv, 4, 2, true)
QOR_CL_AVX_PAIR(prim_cfft16_inv, 4, 4, true)
QOR_CL_AVX_PAIR(prim_cfft32_inv, 4, 8, true)
QOR_CL_AVX_PAIR(prim_cfft64_inv, 8, 8, true)

#undef QOR_CL_AVX_PAIR

} // namespace avx
} // namespace qor::fft

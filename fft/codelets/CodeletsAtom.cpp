// Codelets of level 3 (SSSE3 with MOVBE, in-order cores). Real members: the arithmetic of every level,
// compiled for this level. Complex members of 2 to 32 points: a family of their own on scalar doubles,
// one memory path for any alignment, split-radix 8-point sub-transforms, explicit twiddle products at 16
// points and sum-first products for the eighth-turn twiddles; the scaled members multiply the first layer
// of sums and differences, so their results may differ from the unscaled ones times the factor in the
// last bits. The inverse members are the forward ones with every rotation and twiddle conjugated.
#include <emmintrin.h>

#include "CodeletKit.h"
#include "Codelets.h"

#define QOR_CL_NS atom
#define QOR_CL_LOW_ORDERS 1
#include "RealCodelets.inc"

namespace qor::fft {
namespace {

struct Cx {
    double re, im;
};

QOR_CL_INLINE Cx operator+(Cx a, Cx b) {
    return {a.re + b.re, a.im + b.im};
}
QOR_CL_INLINE Cx operator-(Cx a, Cx b) {
    return {a.re - b.re, a.im - b.im};
}
QOR_CL_INLINE Cx times(Cx a, double s) {
    return {a.re * s, a.im * s};
}

// Forward: a − i·b; inverse: a + i·b.
template <bool Inv>
QOR_CL_INLINE Cx subI(Cx a, Cx b) {
    if constexpr (Inv)
        return {a.re - b.im, a.im + b.re};
    else
        return {a.re + b.im, a.im - b.re};
}
// Forward: a + i·b; inverse: a − i·b.
template <bool Inv>
QOR_CL_INLINE Cx addI(Cx a, Cx b) {
    return subI<!Inv>(a, b);
}
// Forward: −i·y; inverse: +i·y.
template <bool Inv>
QOR_CL_INLINE Cx quarter(Cx y) {
    if constexpr (Inv)
        return {-y.im, y.re};
    else
        return {y.im, -y.re};
}
// y·(C − i·S) forward, y·(C + i·S) inverse: four products.
template <bool Inv>
QOR_CL_INLINE Cx twiddle(Cx y, double c, double s) {
    if constexpr (Inv)
        return {c * y.re - s * y.im, c * y.im + s * y.re};
    else
        return {c * y.re + s * y.im, c * y.im - s * y.re};
}
// y·h·(1 − i), sum first: (h·(Re + Im), h·(Im − Re)); inverse y·h·(1 + i).
template <bool Inv>
QOR_CL_INLINE Cx eighthSumFirst(Cx y) {
    if constexpr (Inv)
        return {kH * (y.re - y.im), kH * (y.im + y.re)};
    else
        return {kH * (y.re + y.im), kH * (y.im - y.re)};
}
// y·(−h)·(1 + i), sum first: (−h·(Re − Im), −h·(Re + Im)); inverse y·(−h)·(1 − i).
template <bool Inv>
QOR_CL_INLINE Cx threeEighthsSumFirst(Cx y) {
    if constexpr (Inv)
        return {-kH * (y.re + y.im), -kH * (y.im - y.re)};
    else
        return {-kH * (y.re - y.im), -kH * (y.re + y.im)};
}

// 4-point butterfly; with S the first-layer sums and differences are multiplied by s.
template <bool Inv, bool S>
QOR_CL_INLINE void b4(Cx a0, Cx a1, Cx a2, Cx a3, Cx& y0, Cx& y1, Cx& y2, Cx& y3, double s) {
    Cx t0 = a0 + a2, t1 = a0 - a2, t2 = a1 + a3, t3 = a1 - a3;
    if constexpr (S) {
        t0 = times(t0, s);
        t1 = times(t1, s);
        t2 = times(t2, s);
        t3 = times(t3, s);
    }
    y0 = t0 + t2;
    y1 = subI<Inv>(t1, t3);
    y2 = t0 - t2;
    y3 = addI<Inv>(t1, t3);
}

// Split-radix 8-point transform of a[0..7] into y[0..7]; with S the sums s_n and differences d_n are
// multiplied by s.
template <bool Inv, bool S>
QOR_CL_INLINE void split8(const Cx* a, Cx* y, double s) {
    Cx sn[4], d[4];
    for (int n = 0; n < 4; ++n) {
        sn[n] = a[n] + a[n + 4];
        d[n] = a[n] - a[n + 4];
        if constexpr (S) {
            sn[n] = times(sn[n], s);
            d[n] = times(d[n], s);
        }
    }
    b4<Inv, false>(sn[0], sn[1], sn[2], sn[3], y[0], y[2], y[4], y[6], 1.0);
    const Cx u = subI<Inv>(d[0], d[2]), v = subI<Inv>(d[1], d[3]);
    const Cx u2 = addI<Inv>(d[0], d[2]), v2 = addI<Inv>(d[1], d[3]);
    // v·W8 from the products h·Re v and h·Im v; v'·W8^3 from (−h)·Re v' and (−h)·Im v'.
    const double p1 = kH * v.re, p2 = kH * v.im;
    const double e1 = -kH * v2.re, e2 = -kH * v2.im;
    Cx w, w2;
    if constexpr (Inv) {
        w = {p1 - p2, p2 + p1};
        w2 = {e1 + e2, e2 - e1};
    } else {
        w = {p1 + p2, p2 - p1};
        w2 = {e1 - e2, e1 + e2};
    }
    y[1] = u + w;
    y[5] = u - w;
    y[3] = u2 + w2;
    y[7] = u2 - w2;
}

template <int M>
QOR_CL_INLINE void loadAll(const double* src, Cx* x) {
    for (int n = 0; n < M; ++n)
        x[n] = {src[2 * n], src[2 * n + 1]};
}
template <int M>
QOR_CL_INLINE void storeAll(double* dst, const Cx* x) {
    for (int n = 0; n < M; ++n) {
        dst[2 * n] = x[n].re;
        dst[2 * n + 1] = x[n].im;
    }
}

// The first radix-4 stage of decimation in frequency over M points: y[q][n] from the butterfly of x_n,
// x_(n+M/4), x_(n+M/2), x_(n+3M/4) (all inputs read first).
template <bool Inv, bool S, int M>
QOR_CL_INLINE void radix4First(const double* src, Cx (*y)[M / 4], double s) {
    Cx x[M];
    loadAll<M>(src, x);
    for (int n = 0; n < M / 4; ++n)
        b4<Inv, S>(x[n], x[n + M / 4], x[n + M / 2], x[n + 3 * M / 4], y[0][n], y[1][n], y[2][n], y[3][n], s);
}

template <bool Inv, bool S>
QOR_CL_INLINE void cfft4(const double* src, double* dst, double s) {
    Cx x[4], y[4];
    loadAll<4>(src, x);
    b4<Inv, S>(x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3], s);
    storeAll<4>(dst, y);
}

template <bool Inv, bool S>
QOR_CL_INLINE void cfft8(const double* src, double* dst, double s) {
    Cx x[8], y[8];
    loadAll<8>(src, x);
    split8<Inv, S>(x, y, s);
    storeAll<8>(dst, y);
}

// 16 points: a radix-4 stage, explicit twiddle products, then 4-point butterflies.
template <bool Inv, bool S>
QOR_CL_INLINE void cfft16(const double* src, double* dst, double s) {
    Cx y[4][4], X[16];
    radix4First<Inv, S, 16>(src, y, s);
    // Factors W^(n·q), W = e^(∓2πi/16): 1: (c2, s2), 2: eighth turn, 3: (s2, c2), 4: quarter turn,
    // 6: three eighths, 9: (−c2, −s2).
    y[1][1] = twiddle<Inv>(y[1][1], kC8, kS8);
    y[2][1] = eighthSumFirst<Inv>(y[2][1]);
    y[3][1] = twiddle<Inv>(y[3][1], kS8, kC8);
    y[1][2] = eighthSumFirst<Inv>(y[1][2]);
    y[2][2] = quarter<Inv>(y[2][2]);
    y[3][2] = threeEighthsSumFirst<Inv>(y[3][2]);
    y[1][3] = twiddle<Inv>(y[1][3], kS8, kC8);
    y[2][3] = threeEighthsSumFirst<Inv>(y[2][3]);
    y[3][3] = twiddle<Inv>(y[3][3], -kC8, -kS8);
    for (int q = 0; q < 4; ++q)
        b4<Inv, false>(y[q][0], y[q][1], y[q][2], y[q][3], X[q], X[q + 4], X[q + 8], X[q + 12], 1.0);
    storeAll<16>(dst, X);
}

// 32 points: a radix-4 stage, twiddles (sum-first at W^4 and W^12), four split-radix 8-point transforms.
template <bool Inv, bool S>
QOR_CL_INLINE void cfft32(const double* src, double* dst, double s) {
    Cx y[4][8], X[32];
    radix4First<Inv, S, 32>(src, y, s);
    for (int q = 1; q < 4; ++q)
        for (int n = 1; n < 8; ++n) {
            const int m = n * q;
            Cx& z = y[q][n];
            if (m == 8)
                z = quarter<Inv>(z);
            else if (m == 4)
                z = eighthSumFirst<Inv>(z);
            else if (m == 12)
                z = threeEighthsSumFirst<Inv>(z);
            else
                z = twiddle<Inv>(z, cosOf(m, 32), sinOf(m, 32));
        }
    for (int q = 0; q < 4; ++q) {
        Cx out[8];
        split8<Inv, false>(y[q], out, 1.0);
        for (int k = 0; k < 8; ++k)
            X[q + 4 * k] = out[k];
    }
    storeAll<32>(dst, X);
}

} // namespace

namespace atom {

// Two points serve both directions: X1 is stored before x0 is read again.
void prim_cfft2_atom(const double* src, double* dst) {
    const double r1 = src[2], i1 = src[3];
    dst[2] = src[0] - r1;
    dst[3] = src[1] - i1;
    dst[0] = src[0] + r1;
    dst[1] = src[1] + i1;
}
void prim_cfft2_atom_scaled(const double* src, double* dst, double scale) {
    const double r1 = src[2], i1 = src[3];
    dst[2] = (src[0] - r1) * scale;
    dst[3] = (src[1] - i1) * scale;
    dst[0] = (src[0] + r1) * scale;
    dst[1] = (src[1] + i1) * scale;
}

#define QOR_CL_ATOM_PAIR(points, dir, inv)                                                                   \
    void prim_cfft##points##_##dir##_atom(const double* src, double* dst) {                                  \
        cfft##points<inv, false>(src, dst, 1.0);                                                             \
    }                                                                                                        \
    void prim_cfft##points##_##dir##_atom_scaled(const double* src, double* dst, double scale) {             \
        cfft##points<inv, true>(src, dst, scale);                                                            \
    }

QOR_CL_ATOM_PAIR(4, fwd, false)
QOR_CL_ATOM_PAIR(8, fwd, false)
QOR_CL_ATOM_PAIR(16, fwd, false)
QOR_CL_ATOM_PAIR(32, fwd, false)
QOR_CL_ATOM_PAIR(4, inv, true)
QOR_CL_ATOM_PAIR(8, inv, true)
QOR_CL_ATOM_PAIR(16, inv, true)
QOR_CL_ATOM_PAIR(32, inv, true)

#undef QOR_CL_ATOM_PAIR

} // namespace atom
} // namespace qor::fft

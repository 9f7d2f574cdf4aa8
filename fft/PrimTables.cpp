// Table builders of the real-FFT set-up: quarter-wave sine table, permutation tables, stage twiddles and
// split tables. Every twiddle is read from the quarter-wave table by symmetry (negations as 0 - x), so
// only the quarter-wave builder calls sin and cos.
#include "PrimInternal.h"

#include <cmath>

namespace qor::fft {

namespace {

// Rounds a table's end up to 32 bytes so the next table starts aligned.
uint8_t* alignEnd(void* p) {
    return prim_align32(static_cast<uint8_t*>(p));
}

// Reversed counter: advances c from rev_b(i-1) to rev_b(i).
inline uint32_t nextReversed(uint32_t c, int bits) {
    // Adds 1 at the top bit and carries downward, clearing set bits from the top until a clear one
    // is found and set. For 3 bits, c = 6 (i = 3) clears 4 and 2, then sets 1, giving rev(4) = 1.
    // With 0 bits, d is 0 and c comes back unchanged.
    uint32_t d = bits > 0 ? uint32_t(1) << (bits - 1) : 0;
    while (d != 0 && d <= c) {
        c -= d;
        d >>= 1;
    }
    return c + d;
}

// Sine and cosine of the angle index a (units of 2*pi/L) from the quarter-wave table of L = 2^t.
struct Quarter {
    const double* s;
    int64_t L;
    double sin(int64_t a) const {
        // The table holds sin for angle indices 0 to L/4, and each quadrant maps back into it.
        // Masking with L - 1 wraps any index, negative ones included, into one turn. For L 16,
        // cos(5) is 0 - s[1].
        a &= L - 1;
        const int64_t q = L / 4;
        if (a <= q) return s[a];
        if (a <= 2 * q) return s[2 * q - a];
        // 0.0 - x gives +0.0 rather than -0.0 when the entry is zero.
        if (a <= 3 * q) return 0.0 - s[a - 2 * q];
        return 0.0 - s[L - a];
    }
    double cos(int64_t a) const {
        a &= L - 1;
        const int64_t q = L / 4;
        if (a <= q) return s[q - a];
        if (a <= 2 * q) return 0.0 - s[a - q];
        if (a <= 3 * q) return 0.0 - s[3 * q - a];
        return s[a - 3 * q];
    }
    // w_V^x = (cos(2*pi*x/V), -sin(2*pi*x/V)) with V = 2^g, g <= t.
    void twiddle(int64_t x, int g, double& re, double& im) const {
        // The shift rescales an index in units of 2^g to the table's 2^t units, which requires g
        // <= t.
        int64_t a = x << (log2L - g);
        re = cos(a);
        im = 0.0 - sin(a);
    }
    int log2L;
};

Quarter quarterOf(const double* s, int t) {
    return Quarter{s, int64_t(1) << t, t};
}

} // namespace

// Picks a first radix of 4 or 8 from family and e, then adds radices of 4 or 8 until the exponents
// sum to e. For kPlanSse2 and e = 7 this gives 8, then 4 with 4 bits missing, then 4 with 2
// missing: three passes. Below e = 2 it returns 0.
int prim_stage_plan(PrimPlanFamily family, int e, int* radices) {
    if (e < 2)
        return 0;
    int count = 0;
    int f;
    switch (family) {
    case kPlanSse2:
        f = (e == 4 || e == 6 || e == 2) ? 2 : 3;
        break;
    case kPlanSsse3:
        f = (e == 4 || e == 5 || e == 7 || e == 8 || e == 10 || e == 2) ? 2 : 3;
        break;
    default:
        f = (e == 4 || e > 10 || e == 2) ? 2 : 3;
        break;
    }
    if (f > e)
        f = e;
    radices[count++] = 1 << f;
    int reached = f;
    while (reached < e) {
        int missing = e - reached;
        int g;
        switch (family) {
        case kPlanSse2:
            g = (missing == 2 || missing == 4) ? 2 : 3;
            break;
        case kPlanSsse3:
            g = (missing == 2 || missing == 4 || missing == 5 || missing == 7) ? 2 : 3;
            break;
        default: {
            bool eight = missing != 2 && missing != 4 &&
                         (e < 11 || (e == 11 && reached < 5) ||
                          ((e & 1) && e >= 13 && (e < 15 || reached != 8)));
            g = eight ? 3 : 2;
            break;
        }
        }
        // Clamping to the missing bits keeps the product of the radices exactly 2^e.
        if (g > missing)
            g = missing;
        radices[count++] = 1 << g;
        reached += g;
    }
    return count;
}

uint8_t* prim_quarter_sine(int t, double* dst) {
    const int64_t n = int64_t(1) << t;
    const double c = 6.283185307179586 / double(n);
    // Entry i is sin(2 pi i / n) for i from 0 to n/4. Beyond n/8 it is taken as the cosine of the
    // complementary angle, so neither call sees an angle above pi/4. t = 10 writes 257 entries.
    for (int64_t i = 0; i <= n / 8; ++i)
        dst[i] = std::sin(double(i) * c);
    for (int64_t i = n / 8 + 1; i <= n / 4; ++i)
        dst[i] = std::cos(double(n / 4 - i) * c);
    return alignEnd(dst + n / 4 + 1);
}

uint8_t* prim_bitrev_table(int e, int32_t* dst) {
    if (e < 2)
        return alignEnd(dst);
    // Lists 2^(e-2) entries, each twice the bit reversal of its index over e - 2 bits, then a 0; e
    // = 4 gives 0, 4, 2, 6, 0.
    const int bits = e - 2;
    const uint32_t b = uint32_t(1) << bits;
    uint32_t c = 0;
    dst[0] = 0;
    for (uint32_t i = 1; i < b; ++i) {
        c = nextReversed(c, bits);
        dst[i] = int32_t(2 * c);
    }
    dst[b] = 0;
    return alignEnd(dst + b + 1);
}

uint8_t* prim_bitrev_swaps(int e, int32_t* dst) {
    if (e < 2)
        return alignEnd(dst);
    const int bits = e - 2;
    const uint32_t b = uint32_t(1) << bits;
    uint32_t front = 0, back = b - 1, c = 0;
    // Pairs with k < rev(k) go from the front as 4k, 4rev(k); self-reversed indices fill from b -
    // 1 downward; a 0 ends the pairs. For e = 5 this gives 4, 16, 12, 24, 0, 28, 20, 8, 0.
    for (uint32_t k = 1; k < b; ++k) {
        c = nextReversed(c, bits);
        if (k < c) {
            dst[front++] = int32_t(4 * k);
            dst[front++] = int32_t(4 * c);
        } else if (k == c) {
            dst[back--] = int32_t(4 * k);
        }
    }
    dst[front] = 0;
    dst[b] = 0;
    return alignEnd(dst + b + 1);
}

uint8_t* prim_bitrev_blocked(int m, int s, int32_t* dst) {
    // An outer table of 2^(m-2s) reversed indices shifted left by s, followed by the swap table
    // for 2s bits.
    const int bits = m - 2 * s;
    const uint32_t count = uint32_t(1) << bits;
    uint32_t c = 0;
    dst[0] = 0;
    for (uint32_t i = 1; i < count; ++i) {
        c = nextReversed(c, bits);
        dst[i] = int32_t(c << s);
    }
    return prim_bitrev_swaps(2 * s, dst + count);
}

uint8_t* prim_stage_twiddles(PrimPlanFamily family, int e, const double* quarter, int t, double* dst) {
    // Exponents up to 3 get no table, and dst is returned unaligned.
    if (e <= 3)
        return reinterpret_cast<uint8_t*>(dst);
    const Quarter q = quarterOf(quarter, t);
    int radices[32];
    const int passes = prim_stage_plan(family, e, radices);
    const int lanes = family == kPlanAvx ? 4 : 2;
    double* out = dst;
    int reached = 0;
    // reached starts as log2 of the first radix, which needs no twiddles.
    while ((1 << reached) < radices[0])
        ++reached;
    // For each later pass, g is the exponent reached with it and V = 2^g. For j below V/r in
    // groups of lanes and x from 1 to r - 1, the real parts of w_V^(x j) are stored, then the
    // imaginary parts. kPlanSse2 at e = 7 writes 48 doubles for the pass to g = 5 and 192 for the
    // pass to g = 7.
    for (int p = 1; p < passes; ++p) {
        const int r = radices[p];
        int g = reached;
        while ((1 << (g - reached)) < r)
            ++g;
        const int64_t V = int64_t(1) << g;
        for (int64_t j0 = 0; j0 < V / r; j0 += lanes) {
            for (int x = 1; x < r; ++x) {
                double re[4], im[4];
                for (int l = 0; l < lanes; ++l)
                    q.twiddle(int64_t(x) * (j0 + l), g, re[l], im[l]);
                for (int l = 0; l < lanes; ++l)
                    *out++ = re[l];
                for (int l = 0; l < lanes; ++l)
                    *out++ = im[l];
            }
        }
        reached = g;
    }
    // The end is dst plus a fixed 16 * 2^e bytes, not the bytes written: 1920 of 2048 in the e = 7
    // case.
    return alignEnd(reinterpret_cast<uint8_t*>(dst) + (int64_t(16) << e));
}

uint8_t* prim_combine_twiddles(PrimPlanFamily family, int e, int A, int T, const double* quarter, int t,
                               double* dst) {
    const Quarter q = quarterOf(quarter, t);
    const int lanes = family == kPlanAvx ? 4 : 2;
    const int r = e - A;
    const int64_t h = int64_t(1) << r;
    const int64_t G = int64_t(1) << (T - A);
    double* out = dst;
    // For each group of G = 2^(T-A) columns out of h = 2^r, passes run from r up to e, radix 4
    // when 2, 4 or 6 bits remain and 8 otherwise; u counts the sub-blocks reached so far.
    for (int64_t o = 0; o < h; o += G) {
        int reached = r;
        int64_t u = 1;
        while (reached < e) {
            const int missing = e - reached;
            const int bits = (missing == 2 || missing == 4 || missing == 6) ? 2 : 3;
            const int R = 1 << bits;
            const int g = reached + bits;
            // A final radix-4 pass stores only two multipliers, for half the sub-blocks.
            const bool lastRadix4 = g == e && R == 4;
            const int64_t subBlocks = lastRadix4 ? u / 2 : u;
            const int multipliers = lastRadix4 ? 2 : R - 1;
            for (int64_t j = 0; j < subBlocks; ++j)
                for (int64_t c = o; c < o + G; c += lanes)
                    for (int x = 1; x <= multipliers; ++x) {
                        double re[4], im[4];
                        for (int l = 0; l < lanes; ++l)
                            q.twiddle(int64_t(x) * (j * h + c + l), g, re[l], im[l]);
                        for (int l = 0; l < lanes; ++l)
                            *out++ = re[l];
                        for (int l = 0; l < lanes; ++l)
                            *out++ = im[l];
                    }
            u *= R;
            reached = g;
        }
    }
    // The end is a fixed 8 * 2^e bytes past dst and is not aligned here.
    return reinterpret_cast<uint8_t*>(dst) + (int64_t(8) << e);
}

namespace {

uint8_t* splitTable(int n, bool twoLevel, bool forward, const double* quarter, int t, double* dst) {
    const Quarter q = quarterOf(quarter, t);
    const int64_t N = int64_t(1) << n;
    const int64_t Q = N / 4;
    double* out = dst;
    if (!twoLevel) {
        // One level: for each odd k up to Q, the pair k, k + 1 at an angle index scaled to 2^t.
        // Forward stores cos/2 and 0.5 - sin/2, inverse stores cos and 0 - sin, two of one kind
        // then two of the other.
        for (int64_t k = 1; k <= Q; k += 2) {
            double c[2], s[2];
            for (int l = 0; l < 2; ++l) {
                const int64_t a = (k + l) << (t - n);
                c[l] = q.cos(a);
                s[l] = q.sin(a);
            }
            for (int l = 0; l < 2; ++l)
                *out++ = forward ? c[l] * 0.5 : c[l];
            for (int l = 0; l < 2; ++l)
                *out++ = forward ? 0.5 - s[l] * 0.5 : 0.0 - s[l];
        }
        return alignEnd(out);
    }
    // Two levels: w_N^k for k from 1 to 512 in pairs, then w_N^(512 b) for b below Q/512, each as
    // one real and one imaginary value.
    for (int64_t k = 1; k <= 512; k += 2) {
        double re[2], im[2];
        for (int l = 0; l < 2; ++l)
            q.twiddle(k + l, n, re[l], im[l]);
        *out++ = re[0];
        *out++ = re[1];
        *out++ = im[0];
        *out++ = im[1];
    }
    for (int64_t b = 0; b < Q / 512; ++b) {
        double re, im;
        q.twiddle(512 * b, n, re, im);
        *out++ = re;
        *out++ = im;
    }
    return alignEnd(out);
}

} // namespace

uint8_t* prim_split_table_forward(int n, bool twoLevel, const double* quarter, int t, double* dst) {
    return splitTable(n, twoLevel, true, quarter, t, dst);
}

uint8_t* prim_split_table_inverse(int n, bool twoLevel, const double* quarter, int t, double* dst) {
    return splitTable(n, twoLevel, false, quarter, t, dst);
}

} // namespace qor::fft

namespace qor::fft {

// Gives other units one twiddle w_(2^g)^x from a quarter-wave table of exponent t.
void prim_twiddle(const double* quarter, int t, int64_t x, int g, double& re, double& im) {
    quarterOf(quarter, t).twiddle(x, g, re, im);
}

} // namespace qor::fft

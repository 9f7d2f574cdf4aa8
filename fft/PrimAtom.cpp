// Members of level 3 (SSSE3 with MOVBE, in-order cores): the complex FFT from the medium orders up, the
// split steps, their tables and the level's memory entries. Complex FFT: scalar radix-4 passes on
// interleaved values. Medium orders: swap-list bit reversal of the whole array, then the iterative passes.
// Large orders: blocked bit reversal, parts transformed by the iterative passes (or cut again) and scaled
// one by one, radix-4 column passes over gathered blocks of interleaved values; order 14 joins two halves
// of 4096 values by one radix-2 stage. The values stay interleaved throughout. Split steps: one bin per
// step from tables of one (cos, sin) pair per bin; the middle bin is formed exactly, without the table.
// Built with -mssse3 -mmovbe only.
#include "PrimInternal.h"

#include <emmintrin.h>

#include <cstring>
#include <initializer_list>

namespace qor::fft {

namespace {

constexpr int kAtomLeafLimit = 12; // parts of more than 2^12 values are cut again
constexpr int kAtomBlockExp = 5;   // 32 x 32 blocks of the bit reversal
constexpr int kAtomBlockedFrom = 14;
constexpr int kAtomChunk = 13; // the exponent joined from two halves
constexpr int kAtomGatherBelow = 21; // out of place, blocks are gathered from the source below this exponent

// Parts exponent A and block exponent of the column step by exponent m (13 .. 26), from the level's
// partition table.
int atomParts(int m) {
    return prim_level_params(3).partition[m][0];
}

int atomBlockBits(int m) {
    return prim_level_params(3).partition[m][1];
}

struct Cx {
    double re, im;
};

inline Cx add(Cx a, Cx b) {
    return {a.re + b.re, a.im + b.im};
}
inline Cx sub(Cx a, Cx b) {
    return {a.re - b.re, a.im - b.im};
}
// a * w (forward) or a * conj(w) (inverse).
template <bool Inv>
inline Cx rot(Cx a, const double* w) {
    if (Inv) return {a.re * w[0] + a.im * w[1], a.im * w[0] - a.re * w[1]};
    return {a.re * w[0] - a.im * w[1], a.im * w[0] + a.re * w[1]};
}
// -i * a forward, +i * a inverse.
template <bool Inv>
inline Cx quarterTurn(Cx a) {
    if (Inv) return {0.0 - a.im, a.re};
    return {a.im, 0.0 - a.re};
}

inline Cx load(const double* d, int64_t i) {
    return {d[2 * i], d[2 * i + 1]};
}
inline void store(double* d, int64_t i, Cx v) {
    d[2 * i] = v.re;
    d[2 * i + 1] = v.im;
}

// The radix-4 butterfly on the four values at p, p + s, p + 2s, p + 3s (sub-sequences 0, 2, 1, 3);
// rec = (tau1, tau2, tau3) or null for unit twiddles.
template <bool Inv>
inline void butterfly4(double* d, int64_t p, int64_t s, const double* rec) {
    Cx a = load(d, p), b = load(d, p + s), c = load(d, p + 2 * s), e = load(d, p + 3 * s);
    if (rec) {
        b = rot<Inv>(b, rec + 2);
        c = rot<Inv>(c, rec);
        e = rot<Inv>(e, rec + 4);
    }
    const Cx s0 = add(a, b), d0 = sub(a, b), s1 = add(c, e), d1 = quarterTurn<Inv>(sub(c, e));
    store(d, p, add(s0, s1));
    store(d, p + 2 * s, sub(s0, s1));
    store(d, p + s, add(d0, d1));
    store(d, p + 3 * s, sub(d0, d1));
}

// In-place transform of M = 2^k values in bit-reversed order; tw holds the records (w^j, w^2j, w^3j),
// w = e^(-2 pi i / M), j = 0 .. M/4.
template <bool Inv>
void iterative(double* d, int64_t M, const double* tw) {
    for (int64_t g = 0; g < M; g += 4)
        butterfly4<Inv>(d, g, 1, nullptr);
    int k = 0;
    while ((int64_t(1) << k) < M)
        ++k;
    int64_t s = 4;
    if (k & 1) {
        // One radix-2 stage of span 4: point p + 4 times e^(-+2 pi i p / 8).
        const double* w8 = tw + 6 * (M / 8); // record M/8: w^(M/8) = e^(-i pi/4)
        for (int64_t g = 0; g < M; g += 8) {
            for (int p = 0; p < 4; ++p) {
                Cx x = load(d, g + p), y = load(d, g + p + 4);
                if (p == 1) {
                    y = rot<Inv>(y, w8);
                } else if (p == 2) {
                    y = quarterTurn<Inv>(y);
                } else if (p == 3) {
                    const double w3[2] = {0.0 - w8[0], w8[1]};
                    y = rot<Inv>(y, w3);
                }
                store(d, g + p, add(x, y));
                store(d, g + p + 4, sub(x, y));
            }
        }
        s = 8;
    }
    for (; s < M; s *= 4) {
        const int64_t stride = M / (4 * s);
        for (int64_t g = 0; g < M; g += 4 * s) {
            butterfly4<Inv>(d, g, s, nullptr);
            for (int64_t j = 1; j < s; ++j)
                butterfly4<Inv>(d, g + j, s, tw + 6 * (j * stride));
        }
    }
}

// Radix-2 join of neighbouring transformed blocks up to total values; u(j) = e^(-2 pi i j / total),
// j < total / 4. Positions are visited in chunks of chunk/2 for every pair of blocks.
template <bool Inv>
void radix2Combine(double* d, int64_t total, int64_t block, const double* u, int chunk) {
    for (int64_t L = block; L < total; L *= 2) {
        const int64_t step = total / (2 * L);
        const int64_t width = chunk / 2;
        for (int64_t j0 = 0; j0 < L / 2; j0 += width)
            for (int64_t base = 0; base < total; base += 2 * L)
                for (int64_t j = j0; j < j0 + width && j < L / 2; ++j)
                    for (int half = 0; half < 2; ++half) {
                        const int64_t k = j + half * (L / 2);
                        Cx t = rot<Inv>(load(d, base + L + k), u + 2 * (step * j));
                        if (half) t = quarterTurn<Inv>(t);
                        const Cx p = load(d, base + k);
                        store(d, base + k, add(p, t));
                        store(d, base + L + k, sub(p, t));
                    }
    }
}

void copyRows(const double* src, int64_t srcStride, double* dst, int64_t dstStride, int64_t rows,
              int64_t len) {
    for (int64_t r = 0; r < rows; ++r)
        std::memcpy(dst + 2 * r * dstStride, src + 2 * r * srcStride, size_t(len) * 16);
}

// Transform of 2^e values in bit-reversed order: parts, then radix-4 column passes over gathered blocks.
// Each part is scaled right after its own transform (scale null: unscaled), so every value is scaled once
// and while it is still in the cache.
template <bool Inv>
void cut(const RdftSpec* spec, double* d, int e, int depth, double* work, const double* scale) {
    const int A = atomParts(e);
    const int r = e - A;
    const int64_t G = int64_t(1) << r, rows = int64_t(1) << A;
    const int64_t m = int64_t(1) << (atomBlockBits(e) - A);
    for (int64_t part = 0; part < rows; ++part) {
        double* data = d + 2 * part * G;
        if (r > kAtomLeafLimit && depth < 2) {
            cut<Inv>(spec, data, r, depth + 1, work, scale);
        } else {
            iterative<Inv>(data, G, spec->twiddles);
            if (scale) prim_atom_scale(*scale, data, 2 * G);
        }
    }
    // Depths 0 .. 2 occur (exponent 26: 26 -> 20 -> 14 -> parts of 2^10).
    const double* rec = spec->combineTwiddles[depth < 2 ? depth : 2];
    for (int64_t c0 = 0; c0 < G; c0 += m) {
        copyRows(d + 2 * c0, G, work, m, rows, m);
        int64_t t = m, o = rows;
        for (int bits = A; bits > 0; bits -= 2) {
            o /= 4;
            for (int64_t g = 0; g < o; ++g)
                for (int64_t c = 0; c < t; ++c)
                    butterfly4<Inv>(work, g * 4 * t + c, t, rec + 6 * c);
            rec += 6 * t;
            t *= 4;
        }
        copyRows(work, m, d + 2 * c0, G, rows, m);
    }
}

// Split factor (c, s) of bin k: read from the one-level table, or coarse(k / 512) * fine(k % 512).
inline void splitFactor(const double* table, int64_t k, bool twoLevel, double& c, double& s) {
    if (!twoLevel) {
        c = table[2 * k];
        s = table[2 * k + 1];
        return;
    }
    const double* f = table + 2 * (k & 511);
    const double* v = table + 2 * (512 + (k >> 9));
    c = v[0] * f[0] - v[1] * f[1];
    s = v[0] * f[1] + v[1] * f[0];
}

// ---- tables -----------------------------------------------------------------------------------------------

// Records (w^j, w^2j, w^3j), w = e^(-2 pi i / 2^k), j = 0 .. 2^k / 4.
double* iterTable(int k, const double* quarter, int t, double* out) {
    const int64_t M = int64_t(1) << k;
    for (int64_t j = 0; j <= M / 4; ++j)
        for (int x = 1; x <= 3; ++x) {
            prim_twiddle(quarter, t, x * j, k, out[0], out[1]);
            out += 2;
        }
    return out;
}

// Column records of the column step of exponent e: for each block of m columns, pass after pass, t
// records (tau1, tau2, tau3) with tau_x = e^(-2 pi i x J / (4 L)), J = c0 + c + G q.
double* columnTable(int e, const double* quarter, int t, double* out) {
    const int A = atomParts(e);
    const int r = e - A;
    const int64_t G = int64_t(1) << r;
    const int64_t m = int64_t(1) << (atomBlockBits(e) - A);
    for (int64_t c0 = 0; c0 < G; c0 += m) {
        int64_t span = m;
        int g = r + 2; // log2 of 4 L, L = G 4^pass
        for (int bits = A; bits > 0; bits -= 2) {
            for (int64_t col = 0; col < span; ++col) {
                const int64_t q = col / m, c = col % m;
                const int64_t J = c0 + c + G * q;
                for (int x = 1; x <= 3; ++x) {
                    prim_twiddle(quarter, t, x * J, g, out[0], out[1]);
                    out += 2;
                }
            }
            span *= 4;
            g += 2;
        }
    }
    return out;
}

uint8_t* end32(const void* p) {
    return prim_align32(reinterpret_cast<uint8_t*>(const_cast<void*>(p)));
}

uint8_t* cutLayout(RdftSpec* spec, int e, int depth, const double* quarter, int t, uint8_t* start) {
    const int r = e - atomParts(e);
    uint8_t* next;
    if (r > kAtomLeafLimit && depth < 2) {
        next = cutLayout(spec, r, depth + 1, quarter, t, start);
    } else {
        spec->twiddles = reinterpret_cast<double*>(start);
        next = end32(iterTable(r, quarter, t, spec->twiddles));
    }
    double*& table = spec->combineTwiddles[depth < 2 ? depth : 2];
    table = reinterpret_cast<double*>(next);
    columnTable(e, quarter, t, table);
    // Every depth reserves 16 bytes per value of its exponent (its records take 16 * (2^e - 2^r)); the next
    // table starts behind the reserve.
    return next + prim_level_params(3).combineReserve * (int64_t(1) << e);
}

// Whole array from src into bit-reversed order in d (src == d: in place).
void reverseInto(const RdftSpec* spec, const double* src, double* d, int m, double* work) {
    const int64_t M = int64_t(1) << m;
    if (src != d && (m < kAtomBlockedFrom || m >= kAtomGatherBelow)) prim_atom_copy_bytes(src, d, 16 * M);
    if (m < kAtomBlockedFrom)
        prim_bitrev_block(d, M, spec->bitReverse);
    else if (src != d && m < kAtomGatherBelow)
        prim_bitrev_blocked_copy(src, d, m, kAtomBlockExp, spec->bitReverse, work);
    else
        prim_bitrev_blocked_inplace(d, m, kAtomBlockExp, spec->bitReverse, work);
}

template <bool Inv>
void transform(const RdftSpec* spec, const double* src, double* d, int m, double* work, bool scaled) {
    const int64_t M = int64_t(1) << m;
    const double* scale = scaled ? &spec->scale : nullptr;
    reverseInto(spec, src, d, m, work);
    if (m < kAtomChunk) {
        iterative<Inv>(d, M, spec->twiddles);
        if (scale) prim_atom_scale(*scale, d, 2 * M);
    } else if (m == kAtomChunk) {
        // Two halves of 4096 values, the last first, each scaled after its transform, joined by one
        // radix-2 stage.
        const int64_t half = M / 2;
        for (double* part : {d + 2 * half, d}) {
            iterative<Inv>(part, half, spec->twiddles);
            if (scale) prim_atom_scale(*scale, part, 2 * half);
        }
        radix2Combine<Inv>(d, M, half, spec->chunkTwiddles, 128);
    } else {
        cut<Inv>(spec, d, m, 0, work, scale);
    }
}

} // namespace

int64_t prim_atom_work_bytes(int m) {
    if (m <= kAtomChunk) return 0;
    // Two 32 x 32 blocks of the bit reversal, or the largest gathered block (2^12 values).
    const int64_t reversal = 2 * 16 * (int64_t(1) << (2 * kAtomBlockExp));
    const int64_t block = 16 * (int64_t(1) << atomBlockBits(m));
    return reversal > block ? reversal : block;
}

uint8_t* prim_atom_layout(RdftSpec* spec, int m, const double* quarter, int t, uint8_t* start) {
    spec->bitReverse = reinterpret_cast<int32_t*>(start);
    if (m < kAtomBlockedFrom) {
        uint8_t* next = prim_bitrev_swaps(m, spec->bitReverse);
        const int k = m < kAtomChunk ? m : kAtomChunk - 1;
        spec->twiddles = reinterpret_cast<double*>(next);
        next = end32(iterTable(k, quarter, t, spec->twiddles));
        if (m == kAtomChunk) {
            spec->chunkTwiddles = reinterpret_cast<double*>(next);
            double* u = spec->chunkTwiddles;
            for (int64_t j = 0; j < (int64_t(1) << m) / 4; ++j, u += 2)
                prim_twiddle(quarter, t, j, m, u[0], u[1]);
            next = end32(u);
        }
        spec->workBytes = int32_t(prim_atom_work_bytes(m));
        return next;
    }
    uint8_t* next = prim_bitrev_blocked(m, kAtomBlockExp, spec->bitReverse);
    next = cutLayout(spec, m, 0, quarter, t, next);
    spec->workBytes = int32_t(prim_atom_work_bytes(m));
    return next;
}

void prim_atom_forward(const RdftSpec* spec, const double* src, double* dst, int m, double* work) {
    transform<false>(spec, src, dst, m, work, spec->scaleForward != 0);
}

void prim_atom_inverse(const RdftSpec* spec, double* data, int m, double* work) {
    transform<true>(spec, data, data, m, work, spec->scaleInverse != 0);
}

// ---- split steps ------------------------------------------------------------------------------------------

void prim_atom_split_forward(double* d, int h, const double* table, int twoLevel) {
    const bool two = twoLevel != 0;
    for (int64_t k = 1; k < h / 2; ++k) {
        double* x = d + 2 * k;
        double* y = d + 2 * (h - k);
        const double a = x[0], b = x[1], c = y[0], e = y[1];
        double u, v;
        splitFactor(table, k, two, u, v);
        if (!two) {
            const double si = b + e, dr = a - c;
            const double P = u * si + v * dr, Q = v * si - u * dr;
            x[0] = c + P;
            x[1] = Q - e;
            y[0] = a - P;
            y[1] = Q - b;
        } else {
            const double ha = a * 0.5, hb = b * 0.5, hc = c * 0.5, he = e * 0.5;
            const double G = ha + hc, H = hb - he, si = hb + he, dr = ha - hc;
            const double Or = si * u + dr * v, Oi = si * v - dr * u;
            x[0] = G + Or;
            x[1] = Oi + H;
            y[0] = G - Or;
            y[1] = Oi - H;
        }
    }
    // The middle bin is its own partner: the conjugate of its value.
    d[h + 1] = -d[h + 1];
}

void prim_atom_split_inverse(const double* src, double* dst, int h, const double* table, int twoLevel) {
    const bool two = twoLevel != 0;
    for (int64_t k = 1; k < h / 2; ++k) {
        const double* x = src + 2 * k;
        const double* y = src + 2 * (h - k);
        const double sr = x[0] + y[0], dr = x[0] - y[0], si = x[1] + y[1], di = x[1] - y[1];
        double c, s;
        splitFactor(table, k, two, c, s);
        const double P = s * dr - c * si, Q = c * dr + s * si;
        dst[2 * k] = sr + P;
        dst[2 * k + 1] = Q + di;
        dst[2 * (h - k)] = sr - P;
        dst[2 * (h - k) + 1] = Q - di;
    }
    // The middle bin: (2 Re, -2 Im), without the table.
    const double re = src[h], im = src[h + 1];
    dst[h] = 2.0 * re;
    dst[h + 1] = -2.0 * im;
}

uint8_t* prim_atom_split_table(int n, bool twoLevel, bool forward, const double* quarter, int t,
                               double* dst) {
    const int64_t Q = (int64_t(1) << n) / 4;
    double* out = dst;
    if (!twoLevel) {
        // (cos, -sin) of bins 0 .. Q - 1; forward (cos / 2, (1 - sin) / 2).
        for (int64_t k = 0; k < Q; ++k, out += 2) {
            double c, ms;
            prim_twiddle(quarter, t, k, n, c, ms);
            const double sn = 0.0 - ms;
            out[0] = forward ? c * 0.5 : c;
            out[1] = forward ? 0.5 - sn * 0.5 : ms;
        }
        return end32(out);
    }
    // Fine factors of bins 0 .. 511, then one coarse factor per block of 512 bins.
    for (int64_t k = 0; k < 512; ++k, out += 2)
        prim_twiddle(quarter, t, k, n, out[0], out[1]);
    for (int64_t b = 0; b < Q / 512; ++b, out += 2)
        prim_twiddle(quarter, t, 512 * b, n, out[0], out[1]);
    return end32(out);
}

// ---- memory entries ---------------------------------------------------------------------------------------

void* prim_atom_work_alloc(int64_t bytes) {
    return bytes > 0 ? prim_aligned_alloc(bytes) : nullptr;
}

void prim_copy_large_atom(const void* src, void* dst, int64_t count, int64_t cacheBytes) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    // Destination up to its next 16-byte boundary, then 128-byte steps of 16-byte moves with aligned
    // stores; blocks beyond half the cache (and beyond 128 KiB) are streamed past it.
    const int64_t lead = int64_t((16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15);
    if (count < 128 + lead) {
        std::memcpy(d, s, size_t(count));
        return;
    }
    std::memcpy(d, s, size_t(lead));
    s += lead;
    d += lead;
    int64_t left = count - lead;
    const bool stream = left > 131072 && cacheBytes > 0 && left > cacheBytes / 2;
    const bool aligned = (reinterpret_cast<uintptr_t>(s) & 15) == 0;
    if (stream) prim_memory_note_stream();
    for (; left >= 128; left -= 128, s += 128, d += 128) {
        __m128d v[8];
        for (int i = 0; i < 8; ++i) {
            const double* p = reinterpret_cast<const double*>(s + 16 * i);
            v[i] = aligned ? _mm_load_pd(p) : _mm_loadh_pd(_mm_load_sd(p), p + 1);
        }
        for (int i = 0; i < 8; ++i) {
            double* q = reinterpret_cast<double*>(d + 16 * i);
            if (stream)
                _mm_stream_pd(q, v[i]);
            else
                _mm_store_pd(q, v[i]);
        }
    }
    if (stream) _mm_sfence();
    if (left > 0) std::memcpy(d, s, size_t(left));
}

void prim_copy_large_atom(const void* src, void* dst, int64_t count) {
    // The cache that CPUID leaf 2 names (none on other vendors' processors: the copy never streams there).
    prim_copy_large_atom(src, dst, count, count > 131072 ? prim_memory_cache_now().leaf2 : 0);
}

void prim_scale_atom(double factor, double* data, int64_t count) {
    // Elements are moved through memcpy so that a caller's array of any alignment is read safely.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    const auto scaleOne = [bytes, factor](int64_t k) {
        double v;
        std::memcpy(&v, bytes + 8 * k, sizeof v);
        v = v * factor;
        std::memcpy(bytes + 8 * k, &v, sizeof v);
    };
    int64_t i = 0;
    if (count >= 5) {
        // One double to reach a 16-byte boundary, then four per step.
        if ((reinterpret_cast<uintptr_t>(data) & 15) != 0) {
            scaleOne(0);
            i = 1;
        }
        const __m128d f = _mm_set1_pd(factor);
        for (; i + 4 <= count; i += 4) {
            _mm_storeu_pd(data + i, _mm_mul_pd(_mm_loadu_pd(data + i), f));
            _mm_storeu_pd(data + i + 2, _mm_mul_pd(_mm_loadu_pd(data + i + 2), f));
        }
    }
    for (; i < count; ++i)
        scaleOne(i);
}

int prim_atom_copy_bytes(const void* src, void* dst, int64_t count) {
    if (!src || !dst) return PRIM_ERR_NULL;
    if (count < 1) return PRIM_ERR_SIZE;
    prim_copy_large_atom(src, dst, count);
    return PRIM_OK;
}

int prim_atom_scale(double factor, double* data, int64_t count) {
    // The checks and the factors one and zero behave as at every level.
    if (!data || count < 1 || factor == 1.0 || factor == 0.0) return prim_scale(factor, data, count);
    prim_scale_atom(factor, data, count);
    return PRIM_OK;
}

} // namespace qor::fft

// Bit-reversal permutations of interleaved complex values: through the plain table (in place and into a
// separate destination), one gathered block through a swap-pair list, and the blocked reversal of the
// large orders that exchanges whole blocks of rows through two work blocks. Values move as 16-byte
// units and are never looked at, so one routine serves both directions and every level (SSE2 only).
#include "PrimInternal.h"

#include <emmintrin.h>

#include <cstring>

namespace qor::fft {

namespace {

inline __m128d loadValue(const double* d, int64_t i) {
    return _mm_loadu_pd(d + 2 * i);
}

inline void storeValue(double* d, int64_t i, __m128d v) {
    _mm_storeu_pd(d + 2 * i, v);
}

inline void swapValues(double* d, int64_t i, int64_t j) {
    const __m128d a = loadValue(d, i), b = loadValue(d, j);
    storeValue(d, i, b);
    storeValue(d, j, a);
}

constexpr int kRev2[4] = {0, 2, 1, 3};

// Small arrays (n < 16): direct reversal, no table read.
int log2Small(int64_t n) {
    int b = 0;
    while ((int64_t(1) << b) < n)
        ++b;
    return b;
}

int64_t reverseSmall(int64_t x, int bits) {
    int64_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((x >> b) & 1) << (bits - 1 - b);
    return r;
}

void reverseSmallInPlace(double* d, int64_t n) {
    const int bits = log2Small(n);
    for (int64_t x = 0; x < n; ++x) {
        const int64_t r = reverseSmall(x, bits);
        if (x < r) swapValues(d, x, r);
    }
}

// Reads the 16 values of group g (four runs of four, one run per quarter) into v[4 * j + s].
inline void readGroup(const double* d, int64_t quarter, int64_t g, __m128d* v) {
    for (int j = 0; j < 4; ++j)
        for (int s = 0; s < 4; ++s)
            v[4 * j + s] = loadValue(d, j * quarter + 4 * g + s);
}

// Writes v[4 * j + s] to value (rev2(s), g, rev2(j)) of group g.
inline void writeGroupReversed(double* d, int64_t quarter, int64_t g, const __m128d* v) {
    for (int j = 0; j < 4; ++j)
        for (int s = 0; s < 4; ++s)
            storeValue(d, kRev2[s] * quarter + 4 * g + kRev2[j], v[4 * j + s]);
}

void copyRows(const double* src, int64_t srcStride, double* dst, int64_t dstStride, int rows, int len) {
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + 2 * r * dstStride, src + 2 * r * srcStride, size_t(len) * 16);
}

} // namespace

void prim_bitrev_inplace(double* data, int64_t n, const int32_t* table) {
    if (n < 16) {
        // n = 8 exchanges values 1 and 4, 3 and 6; smaller arrays are reversed directly.
        reverseSmallInPlace(data, n);
        return;
    }
    const int64_t quarter = n / 4;
    __m128d a[16], b[16];
    for (int64_t m = n / 16 - 1; m >= 0; --m) {
        const int64_t p = table[m] / 8;
        if (p < m) continue;
        readGroup(data, quarter, m, a);
        if (p == m) {
            writeGroupReversed(data, quarter, m, a);
        } else {
            readGroup(data, quarter, p, b);
            writeGroupReversed(data, quarter, p, a);
            writeGroupReversed(data, quarter, m, b);
        }
    }
}

void prim_bitrev_copy(const double* src, double* dst, int64_t n, const int32_t* table) {
    if (n < 16) {
        const int bits = log2Small(n);
        for (int64_t x = 0; x < n; ++x)
            storeValue(dst, reverseSmall(x, bits), loadValue(src, x));
        return;
    }
    const int64_t quarter = n / 4;
    __m128d v[16];
    if (n <= 65536) {
        // Source read in order, destination scattered.
        for (int64_t m = n / 16 - 1; m >= 0; --m) {
            readGroup(src, quarter, m, v);
            writeGroupReversed(dst, quarter, table[m] / 8, v);
        }
    } else {
        // Destination written in order, source gathered.
        for (int64_t m = n / 16 - 1; m >= 0; --m) {
            readGroup(src, quarter, table[m] / 8, v);
            writeGroupReversed(dst, quarter, m, v);
        }
    }
}

void prim_bitrev_block(double* data, int64_t n, const int32_t* list) {
    if (n < 4) return;
    const int64_t half = n / 2;
    int i = 0;
    // Pairs (4k, 4k'): the eight values (h, k, l) and (h, k', l) move to (l, k', h) and (l, k, h).
    for (; list[i] > 0; i += 2) {
        const int64_t k = list[i] / 4, q = list[i + 1] / 4;
        const __m128d a0 = loadValue(data, 2 * k), a1 = loadValue(data, 2 * k + 1);
        const __m128d a2 = loadValue(data, half + 2 * k), a3 = loadValue(data, half + 2 * k + 1);
        const __m128d b0 = loadValue(data, 2 * q), b1 = loadValue(data, 2 * q + 1);
        const __m128d b2 = loadValue(data, half + 2 * q), b3 = loadValue(data, half + 2 * q + 1);
        storeValue(data, 2 * k, b0);
        storeValue(data, 2 * k + 1, b2);
        storeValue(data, half + 2 * k, b1);
        storeValue(data, half + 2 * k + 1, b3);
        storeValue(data, 2 * q, a0);
        storeValue(data, 2 * q + 1, a2);
        storeValue(data, half + 2 * q, a1);
        storeValue(data, half + 2 * q + 1, a3);
    }
    // The 0 that ended the pairs (k = 0), then the palindromes up to the final 0.
    int64_t k = 0;
    for (;;) {
        swapValues(data, 2 * k + 1, half + 2 * k);
        ++i;
        if (list[i] == 0) break;
        k = list[i] / 4;
    }
}

void prim_bitrev_blocked_inplace(double* data, int m, int b, const int32_t* table, double* work) {
    const int B = 1 << b;
    const int64_t count = int64_t(1) << (m - 2 * b); // blocks
    const int64_t rowLen = int64_t(1) << (m - b);    // values per row
    const int64_t tile = int64_t(B) * B;
    const int32_t* list = table + count;
    double* first = work;
    double* second = work + 2 * tile;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t o = int64_t(B) * i, p = table[i];
        if (o > p) continue;
        copyRows(data + 2 * o, rowLen, first, B, B, B);
        prim_bitrev_block(first, tile, list);
        if (o == p) {
            copyRows(first, B, data + 2 * o, rowLen, B, B);
            continue;
        }
        copyRows(data + 2 * p, rowLen, second, B, B, B);
        prim_bitrev_block(second, tile, list);
        copyRows(first, B, data + 2 * p, rowLen, B, B);
        copyRows(second, B, data + 2 * o, rowLen, B, B);
    }
}

void prim_bitrev_blocked_copy(const double* src, double* dst, int m, int b, const int32_t* table,
                              double* work) {
    const int B = 1 << b;
    const int64_t count = int64_t(1) << (m - 2 * b);
    const int64_t rowLen = int64_t(1) << (m - b);
    const int64_t tile = int64_t(B) * B;
    const int32_t* list = table + count;
    for (int64_t i = 0; i < count; ++i) {
        copyRows(src + 2 * int64_t(table[i]), rowLen, work, B, B, B);
        prim_bitrev_block(work, tile, list);
        copyRows(work, B, dst + 2 * int64_t(B) * i, rowLen, B, B);
    }
}

} // namespace qor::fft

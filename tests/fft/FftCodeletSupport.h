// Shared helpers of the codelet tests: which processor levels this machine runs, random inputs, aligned
// buffers with chosen offsets and long-double reference transforms written directly from the sums.
#pragma once

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "fft/codelets/Codelets.h"

namespace codelettest {

using qor::fft::prim_codelet_fn;
using qor::fft::prim_codelet_scaled_fn;
using qor::fft::prim_codelet_table;
using qor::fft::prim_codelets_fwd;
using qor::fft::prim_codelets_inv;

inline bool levelRuns(int level) {
    switch (level) {
    case 0:
    case 1:
        return true; // the level 0/1 members use SSE2 only
    case 2:
        return __builtin_cpu_supports("ssse3");
    case 3: { // compiled for MOVBE as well (CPUID leaf 1, ECX bit 22)
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __builtin_cpu_supports("ssse3") && __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 22)) != 0;
    }
    case 4:
        return __builtin_cpu_supports("sse4.1");
    case 5:
        return __builtin_cpu_supports("avx");
    }
    return false;
}

inline std::vector<int> codeletLevels() {
    std::vector<int> out;
    for (int level = 0; level < 6; ++level)
        if (levelRuns(level)) out.push_back(level);
    return out;
}

inline int maxComplexOrder(int level) {
    return level == 5 ? 6 : 5;
}

// Values in [−1, 1], none of them zero.
inline std::vector<double> randomValues(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v) {
        do {
            x = dist(gen);
        } while (x == 0.0);
    }
    return v;
}

// A 64-byte aligned block; at(off) is the address `off` doubles past the aligned start.
struct CodeletBuffer {
    alignas(64) double data[2 * 64 + 16];
    double* at(int off) { return data + off; }
};

inline std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// Bitwise comparison of two arrays of n doubles, with the first difference in the message.
inline ::testing::AssertionResult sameBits(const double* a, const double* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (bitsOf(a[i]) != bitsOf(b[i])) {
            char bits[64];
            std::snprintf(bits, sizeof bits, "%016llx vs %016llx", (unsigned long long)bitsOf(a[i]),
                          (unsigned long long)bitsOf(b[i]));
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << a[i] << " vs " << b[i] << " (bits " << bits << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

using ld = long double;
const ld kPi = 3.141592653589793238462643383279502884L;

// X[k] = Σ x[m]·e^(sign·2πi·k·m/M) over M complex values (interleaved).
inline std::vector<ld> complexDft(const double* x, int M, int sign) {
    std::vector<ld> out(2 * M);
    for (int k = 0; k < M; ++k) {
        ld re = 0, im = 0;
        for (int m = 0; m < M; ++m) {
            const ld a = sign * 2 * kPi * ((ld)((k * m) % M)) / M;
            const ld c = cosl(a), s = sinl(a);
            re += x[2 * m] * c - x[2 * m + 1] * s;
            im += x[2 * m] * s + x[2 * m + 1] * c;
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
    return out;
}

// Forward real transform of N reals into the Perm layout.
inline std::vector<ld> realForwardDft(const double* x, int N) {
    std::vector<ld> X(2 * N);
    for (int k = 0; k <= N / 2; ++k) {
        ld re = 0, im = 0;
        for (int m = 0; m < N; ++m) {
            const ld a = -2 * kPi * ((ld)((k * m) % N)) / N;
            re += x[m] * cosl(a);
            im += x[m] * sinl(a);
        }
        X[2 * k] = re;
        X[2 * k + 1] = im;
    }
    std::vector<ld> p(N);
    p[0] = X[0];
    if (N == 1) return p;
    p[1] = X[N]; // Re X[N/2]
    for (int k = 1; k < N / 2; ++k) {
        p[2 * k] = X[2 * k];
        p[2 * k + 1] = X[2 * k + 1];
    }
    return p;
}

// x[m] = Σ X[k]·e^(+2πi·k·m/N) of the Hermitian spectrum held in Perm order.
inline std::vector<ld> realInverseDft(const double* p, int N) {
    std::vector<ld> x(N);
    if (N == 1) {
        x[0] = p[0];
        return x;
    }
    for (int m = 0; m < N; ++m) {
        ld v = (ld)p[0] + ((m & 1) ? -(ld)p[1] : (ld)p[1]);
        for (int k = 1; k < N / 2; ++k) {
            const ld a = 2 * kPi * ((ld)((k * m) % N)) / N;
            v += 2 * (p[2 * k] * cosl(a) - p[2 * k + 1] * sinl(a));
        }
        x[m] = v;
    }
    return x;
}

// Largest deviation relative to the largest reference magnitude.
inline double relativeError(const double* got, const std::vector<ld>& ref, ld scale = 1) {
    ld maxRef = 0, maxErr = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        maxRef = std::max(maxRef, fabsl(ref[i] * scale));
        maxErr = std::max(maxErr, fabsl(got[i] - ref[i] * scale));
    }
    return (double)(maxRef > 0 ? maxErr / maxRef : maxErr);
}

// Allowed relative error of a transform of 2^order points.
inline double tolerance(int order) {
    return 1e-15 * std::max(order, 1);
}

} // namespace codelettest

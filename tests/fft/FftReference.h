// Independent long-double references for the FFT tests: a naive DFT and a plain radix-2 FFT with every
// twiddle taken from sinl/cosl of its exact angle. Neither shares code with the transforms under test.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace fftref {

using cld = std::complex<long double>;

inline const long double kPi = 3.141592653589793238462643383279502884L;

// X_k = sum x_n e^(sign * 2 pi i n k / N), naive.
inline std::vector<cld> naiveDft(const std::vector<cld>& x, int sign) {
    const size_t n = x.size();
    std::vector<cld> w(n), out(n);
    for (size_t k = 0; k < n; ++k)
        w[k] = cld(cosl(2 * kPi * k / n), sign * sinl(2 * kPi * k / n));
    for (size_t k = 0; k < n; ++k) {
        cld acc = 0;
        for (size_t j = 0; j < n; ++j)
            acc += x[j] * w[(j * k) % n];
        out[k] = acc;
    }
    return out;
}

// The same sum by recursive radix-2 decimation in time (n a power of two).
inline std::vector<cld> fft(const std::vector<cld>& x, int sign) {
    const size_t n = x.size();
    if (n <= 16)
        return naiveDft(x, sign);
    std::vector<cld> even(n / 2), odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = x[2 * i];
        odd[i] = x[2 * i + 1];
    }
    const std::vector<cld> e = fft(even, sign), o = fft(odd, sign);
    std::vector<cld> out(n);
    for (size_t k = 0; k < n / 2; ++k) {
        const cld t = cld(cosl(2 * kPi * k / n), sign * sinl(2 * kPi * k / n)) * o[k];
        out[k] = e[k] + t;
        out[k + n / 2] = e[k] - t;
    }
    return out;
}

// Packed spectrum of N real samples: X_0, X_(N/2), then Re/Im of bins 1 .. N/2-1.
inline std::vector<long double> realForward(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<cld> c(n);
    for (size_t i = 0; i < n; ++i)
        c[i] = x[i];
    const std::vector<cld> X = fft(c, -1);
    std::vector<long double> p(n);
    p[0] = X[0].real();
    if (n == 1)
        return p;
    p[1] = X[n / 2].real();
    for (size_t k = 1; k < n / 2; ++k) {
        p[2 * k] = X[k].real();
        p[2 * k + 1] = X[k].imag();
    }
    return p;
}

inline std::vector<double> randomReals(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(gen);
    return v;
}

// max |a - b| / max |b|
template <class A, class B>
long double relError(const A& a, const B& b, size_t n) {
    long double err = 0, mag = 0;
    for (size_t i = 0; i < n; ++i) {
        err = std::max(err, fabsl((long double)a[i] - (long double)b[i]));
        mag = std::max(mag, fabsl((long double)b[i]));
    }
    return mag > 0 ? err / mag : err;
}

} // namespace fftref

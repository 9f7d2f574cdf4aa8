/*
 * Builds the low-pass kernel in generate. It reads length, freq and the optional power, sizes a
 * windowed-sinc kernel and fills its taps by trigonometric recurrences. For a power of 1 or more,
 * it raises the kernel's spectrum to 2^power through realDft, which packs the real taps into half
 * as many complex points for complexDft and unpacks the resulting spectrum. Only the caller's
 * stage list is written. A kernel with any non-finite tap is removed again, so no stage remains
 * for it.
 */
#include "Audio/Filters/CAudioFilterFIRLPGen.h"

#include <cmath>

#include "Audio/Filters/FilterMath.h"
#include "Core/CString.h"

namespace qor {

namespace {

// In-place complex DFT of h points (interleaved re, im), exponent sign * 2 pi i k n / h, unscaled.
void complexDft(double* z, int h, int sign) {
    // The bit-reversal permutation lets the butterflies below work in place; h must be a power of
    // two.
    for (int i = 1, j = 0; i < h; ++i) {
        int bit = h >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    for (int len = 2; len <= h; len <<= 1) {
        const double ang = sign * 2.0 * kFilterPi / len;
        const double wr = std::cos(ang), wi = std::sin(ang);
        for (int start = 0; start < h; start += len) {
            double cr = 1.0, ci = 0.0;
            for (int k = 0; k < len / 2; ++k) {
                double* u = z + 2 * (start + k);
                double* v = z + 2 * (start + k + len / 2);
                const double tr = v[0] * cr - v[1] * ci;
                const double ti = v[0] * ci + v[1] * cr;
                v[0] = u[0] - tr;
                v[1] = u[1] - ti;
                u[0] += tr;
                u[1] += ti;
                // The twiddle factor advances by a complex multiply, but every 32 steps it is
                // recomputed from cos and sin, so rounding in the recurrence cannot build up over
                // long blocks.
                if ((k & 31) == 31) {
                    const double a = sign * 2.0 * kFilterPi * (k + 1) / len;
                    cr = std::cos(a);
                    ci = std::sin(a);
                } else {
                    const double nr = cr * wr - ci * wi;
                    ci = cr * wi + ci * wr;
                    cr = nr;
                }
            }
        }
    }
}

} // namespace

void CAudioFilterFIRLPGen::realDft(double* x, int size, int direction) {
    // Sizes 0 and 1 are returned unchanged.
    if (size < 2) return;
    // With two points, DC is a + b and Nyquist is a - b; the inverse halves them. For example, 3,
    // 1 becomes 4, 2 and then 3, 1 again.
    if (size == 2) {
        const double a = x[0], b = x[1];
        const double s = direction > 0 ? 1.0 : 0.5;
        x[0] = (a + b) * s;
        x[1] = (a - b) * s;
        return;
    }
    const int h = size / 2;
    if (direction > 0) {
        // The reals are read as h complex points, z[n] = x[2n] + i x[2n+1], and transformed
        // together.
        complexDft(x, h, -1);
        const double z0r = x[0], z0i = x[1];
        // X[k] = (Z[k] + conj Z[h-k]) / 2 - i w^k (Z[k] - conj Z[h-k]) / 2, w = exp(-2 pi i / size).
        auto bin = [size](double ar, double ai, double br, double bi, int k, double& xr, double& xi) {
            const double sr = 0.5 * (ar + br), si = 0.5 * (ai - bi);
            const double dr = 0.5 * (ar - br), di = 0.5 * (ai + bi);
            const double ang = -2.0 * kFilterPi * k / size;
            const double wr = std::cos(ang), wi = std::sin(ang);
            const double pr = wr * dr - wi * di, pi = wr * di + wi * dr;
            xr = sr + pi;
            xi = si - pr;
        };
        // Bins k and h - k each need both Z[k] and Z[h-k], so both are read before either is
        // written. At k = h/2 the two coincide and the bin is written once.
        for (int k = 1; k <= h / 2; ++k) {
            const int m = h - k;
            const double ar = x[2 * k], ai = x[2 * k + 1], br = x[2 * m], bi = x[2 * m + 1];
            bin(ar, ai, br, bi, k, x[2 * k], x[2 * k + 1]);
            if (m != k) bin(br, bi, ar, ai, m, x[2 * m], x[2 * m + 1]);
        }
        // Z[0] holds the sums of the even and the odd samples: their sum is the DC bin and their
        // difference the Nyquist bin, both real and packed into slots 0 and 1.
        x[0] = z0r + z0i;
        x[1] = z0r - z0i;
    } else {
        const double x0 = x[0], xn = x[1];
        // Z[k] = (X[k] + conj X[h-k]) + i w^-k (X[k] - conj X[h-k]); its inverse DFT is size * z.
        auto bin = [size](double ar, double ai, double br, double bi, int k, double& zr, double& zi) {
            const double sr = ar + br, si = ai - bi;
            const double dr = ar - br, di = ai + bi;
            const double ang = 2.0 * kFilterPi * k / size;
            const double wr = std::cos(ang), wi = std::sin(ang);
            const double pr = wr * dr - wi * di, pi = wr * di + wi * dr;
            zr = sr - pi;
            zi = si + pr;
        };
        for (int k = 1; k <= h / 2; ++k) {
            const int m = h - k;
            const double ar = x[2 * k], ai = x[2 * k + 1], br = x[2 * m], bi = x[2 * m + 1];
            bin(ar, ai, br, bi, k, x[2 * k], x[2 * k + 1]);
            if (m != k) bin(br, bi, ar, ai, m, x[2 * m], x[2 * m + 1]);
        }
        // The DC/Nyquist packing is undone before the complex inverse. The final 1/size scale
        // makes the round trip exact.
        x[0] = x0 + xn;
        x[1] = x0 - xn;
        complexDft(x, h, +1);
        const double scale = 1.0 / size;
        for (int i = 0; i < size; ++i)
            x[i] *= scale;
    }
}

void CAudioFilterFIRLPGen::generate(CAudioFilterStageList& stages, double rate, const double* values,
                                    int32_t valueCount, const CFilterNameMap& names, CZEPRAContext*) {
    double length = 0.0, freq = 0.0;
    if (!findValue(names, values, valueCount, "length", length)) return;
    if (!findValue(names, values, valueCount, "freq", freq)) return;
    // The tests are negated so that NaN values are also rejected. A length of 0 still gives a
    // one-tap filter.
    if (!(freq > 0.0) || !(length >= 0.0) || !(rate > 0.0)) return;
    int power = 0;
    double powerValue = 0.0;
    if (findValue(names, values, valueCount, "power", powerValue)) {
        if (powerValue < 0.0) powerValue = 0.0;
        if (powerValue > kMaxPower) powerValue = kMaxPower;
        power = int(roundHalfAway(powerValue));
    }
    // Example: rate 48000, length 0.001 and freq 1000 give M = 2.304e9 × 0.001 / 1000 / 8 = 288,
    // so v = 288 and the kernel has 577 taps.
    double M = rate * rate * length / freq * 0.125;
    // With power 2, (65535 >> 2) - 1 = 16382, halved to 8191, so the self-convolved kernel of at
    // most 4 × 16383 taps fits kMaxTaps. The negated test also caps a NaN or infinite M.
    const int maxHalf = ((kMaxTaps >> power) - 1) / 2;
    if (!(M <= maxHalf)) M = maxHalf;
    const int v = int(std::floor(M));
    const double wc = freq * 6.283185307179586 / rate;
    const int taps = 2 * v + 1;
    CAudioFilterStage* stage = stages.appendStage();
    stage->listA.setCount(taps);
    double* h = stage->listA.data();
    // Recurrences for sin(wc k), cos(pi k / M), cos(2 pi k / M), seeded at k = -v and k = -v - 1.
    const double k0 = -double(v);
    // When M is 0 (length 0), the divisor falls back to 1 and only the k = 0 tap is made, which
    // takes no window.
    const double d1 = kFilterPi / (M > 0.0 ? M : 1.0);
    const double d2 = 2.0 * d1;
    double s0 = std::sin(wc * k0), sPrev = std::sin(wc * (k0 - 1.0));
    double c10 = std::sin(kFilterPi / 2 - d1 * k0), c1Prev = std::sin(kFilterPi / 2 - d1 * (k0 - 1.0));
    double c20 = std::sin(kFilterPi / 2 - d2 * k0), c2Prev = std::sin(kFilterPi / 2 - d2 * (k0 - 1.0));
    // Each sequence obeys s(k+1) = 2 cos(step) s(k) - s(k-1), so one multiply-subtract per tap
    // replaces three trigonometric calls.
    const double ks = 2.0 * std::cos(wc), k1 = 2.0 * std::cos(d1), k2 = 2.0 * std::cos(d2);
    for (int n = 0; n < taps; ++n) {
        const int k = n - v;
        // The window is 1 at k = 0 and 0.42 - 0.5 + 0.08 = 0 at |k| = M. Since v = floor(M), the
        // edge taps reach 0 only when M is a whole number.
        const double window = 0.42 + 0.5 * c10 + 0.08 * c20;
        // The k = 0 tap is the limit of sin(wc k) / (pi k), which is wc / pi.
        h[n] = k == 0 ? wc / kFilterPi : s0 / (kFilterPi * k) * window;
        const double sn = ks * s0 - sPrev;
        sPrev = s0;
        s0 = sn;
        const double c1n = k1 * c10 - c1Prev;
        c1Prev = c10;
        c10 = c1n;
        const double c2n = k2 * c20 - c2Prev;
        c2Prev = c20;
        c20 = c2n;
    }
    if (power >= 1) {
        // Multiplying 2^power spectra gives a kernel of 2^power × (taps - 1) + 1 taps, at most J.
        // Padding to a power of two a ≥ J keeps the circular product from wrapping. Example: 577
        // taps with power 2 give J = 2308 and a = 4096.
        const int J = taps << power;
        int a = 1;
        while (a < J)
            a <<= 1;
        CArray<double> buffer;
        buffer.setCount(a);
        double* x = buffer.data();
        for (int i = 0; i < a; ++i)
            x[i] = i < taps ? h[i] : 0.0;
        realDft(x, a, +1);
        for (int p = 0; p < power; ++p) {
            // DC and Nyquist are real, so slots 0 and 1 are squared on their own; every other pair
            // is a complex bin, squared as (re + i im)^2.
            x[0] = x[0] * x[0];
            x[1] = x[1] * x[1];
            for (int i = 2; i < a; i += 2) {
                const double re = x[i], im = x[i + 1];
                x[i] = re * re - im * im;
                x[i + 1] = 2.0 * re * im;
            }
        }
        realDft(x, a, -1);
        // J taps are kept; the last 2^power - 1 of them lie past the end of the convolved kernel.
        stage->listA.setCount(J);
        h = stage->listA.data();
        for (int i = 0; i < J; ++i)
            h[i] = x[i];
    }
    // Rates and frequencies far outside the audio range can overflow the taps: no filter then.
    for (double t : stage->listA) {
        if (!std::isfinite(t)) {
            // The rejected stage is the last one appended, so shrinking the count by one removes
            // exactly that stage before it is deleted.
            stages.stages.setCount(stages.stages.count() - 1);
            delete stage;
            return;
        }
    }
    // The kernel is symmetric about its middle tap, so its delay is v, or v × 2^power after
    // convolution.
    stages.latency += power >= 1 ? v << power : v;
}

} // namespace qor

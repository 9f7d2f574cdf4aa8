/*
 * build fills a table of n rows of four control-point weights. resample walks each segment of the
 * polyline, evaluates points on it through that table with row(), and rasterises them onto
 * outCount slots, so build must run before resample. Slots start at a marker, and the first write
 * to reach a slot keeps it. Slots still unwritten at the end take fill.
 */
#include "UI/Controls/CSplineTable.h"

#include <cmath>

#include "UI/CParamBridge.h"

namespace qor {

namespace {

// A slot counts as empty while its value is above kEmptyAbove, or is NaN, because isEmpty tests
// !(value <= kEmptyAbove).
constexpr double kEmpty = 1e7;
constexpr double kEmptyAbove = 1e5;

} // namespace

void CSplineTable::build(int32_t n, double newDensity, bool linear) {
    if (n < 1) n = 1;
    stepCount = n;
    density = newDensity;
    weights.setCount(4 * n);
    for (int32_t i = 1; i <= n; ++i) {
        // t runs from 1/n to 1, never 0, so the last row is the segment's end. With n = 4, t is
        // 0.25, 0.5, 0.75 and 1.
        const double t = double(i) / double(n);
        double* w = weights.data() + 4 * (i - 1);
        if (linear) {
            w[0] = 0.0;
            w[1] = 1.0 - t;
            w[2] = t;
            w[3] = 0.0;
        } else {
            const double t2 = t * t, t3 = t2 * t;
            // At t = 1 these weights are (0, 0, 1, 0), which gives exactly the point i2. For any t
            // the four weights sum to 1.
            w[0] = -t3 / 2.0 + t2 - t / 2.0;
            w[1] = 3.0 * t3 / 2.0 - 5.0 * t2 / 2.0 + 1.0;
            w[2] = -3.0 * t3 / 2.0 + 2.0 * t2 + t / 2.0;
            w[3] = t3 / 2.0 - t2 / 2.0;
        }
    }
}

void CSplineTable::resample(const double xs[], const double ys[], int32_t count, double out[], int32_t outCount,
                            double fill) const {
    const int32_t outN = outCount;
    if (outN <= 0) return;
    if (count <= 0 || stepCount < 1) {
        for (int32_t k = 0; k < outN; ++k)
            out[k] = 0.0;
        return;
    }
    if (count == 1) {
        for (int32_t k = 0; k < outN; ++k)
            out[k] = ys[0];
        return;
    }
    for (int32_t k = 0; k < outN; ++k)
        out[k] = kEmpty;
    const int32_t n = stepCount;
    // d maps x in [0, 1] onto slot positions 0 to outN - 1. With outN = 5, x = 0.5 falls on slot
    // 2.
    const double d = double(outN - 1);
    double px = xs[0], py = ys[0];
    // Indices are clamped, so the first and last segments reuse their end points as the outer
    // control points.
    auto at = [count](int32_t i) { return i < 0 ? 0 : (i >= count ? count - 1 : i); };
    auto isEmpty = [out](int32_t j) { return !(out[j] <= kEmptyAbove); };

    // One sample of the curve at (X, Y): the slot it falls on, or the run from the previous sample.
    auto place = [&](double X, double Y) {
        const double a = d * px, b = d * X;
        const int32_t v = roundToInt32(a), w = roundToInt32(b);
        if (v == w) {
            if (v >= 0 && v < outN && isEmpty(v)) out[v] = Y;
        } else {
            int32_t lo = v, hi = w;
            double ylo = py, yhi = Y, alo = a, ahi = b;
            if (w < v) {
                lo = w;
                hi = v;
                ylo = Y;
                yhi = py;
                alo = b;
                ahi = a;
            }
            if (lo < outN && hi > 0) {
                // s is the change per slot and o is the line's value at slot lo. For example, a =
                // 1.0 with y = 0 and b = 3.0 with y = 2 give s = 1 and o = 0, so slots 1 and 2 get
                // 0 and 1. Slot 3 is left to the next run or to the final point.
                const double s = (yhi - ylo) / (ahi - alo);
                double o = ylo - (alo - double(lo)) * s;
                // When a run starts left of slot 0, o is advanced by -lo steps so the run starts
                // at slot 0 on the same line.
                if (lo < 0) {
                    o -= double(lo) * s;
                    lo = 0;
                }
                const int32_t stop = hi < outN ? hi : outN;
                for (int32_t j = lo; j < stop; ++j) {
                    if (isEmpty(j)) out[j] = o;
                    o += s;
                }
            }
        }
        px = X;
        py = Y;
    };

    for (int32_t i = 0; i + 1 < count; ++i) {
        // The segment runs from i1 to i2. i0 and i3 are its outer control points.
        const int32_t i0 = at(i - 1), i1 = i, i2 = at(i + 1), i3 = at(i + 2);
        const double dx = xs[i2] - xs[i1], dy = ys[i2] - ys[i1];
        const double length = dx * dx + dy * dy;
        // The sample count grows with the segment's length in unit space, times outN and density.
        // A length of 0.1 with outN = 100 and density 2 gives 20 samples.
        const int32_t k = roundToInt32((length > 0.0 ? std::sqrt(length) : 0.0) * double(outN) * density);
        auto sample = [&](int32_t r) {
            if (r < 0) r = 0;
            if (r > n - 1) r = n - 1;
            const double* w = row(r);
            const double X = w[0] * xs[i0] + w[1] * xs[i1] + w[2] * xs[i2] + w[3] * xs[i3];
            const double Y = w[0] * ys[i0] + w[1] * ys[i1] + w[2] * ys[i2] + w[3] * ys[i3];
            place(X, Y);
        };
        // A short segment gets one sample at row n - 2, t = (n - 1)/n. With n = 1 that row clamps
        // to 0, which is t = 1.
        if (k <= 1) {
            sample(n - 2);
        } else if (k < n) {
            // The k samples are spread evenly over the rows. With n = 8 and k = 3, h is about
            // 2.67, 5.33 and 8, so rows 2, 4 and 7 are used.
            const double step = double(n) / double(k);
            double h = step;
            for (int32_t s = 0; s < k; ++s) {
                sample(roundToInt32(h) - 1);
                h += step;
            }
        } else {
            for (int32_t r = 0; r < n; ++r)
                sample(r);
        }
    }
    // The last point's own slot receives its y if no run reached it.
    const int32_t e = roundToInt32(d * xs[count - 1]);
    if (e >= 0 && e < outN && isEmpty(e)) out[e] = ys[count - 1];
    // Any gap the curve never reached gets fill.
    for (int32_t k = 0; k < outN; ++k)
        if (isEmpty(k)) out[k] = fill;
}

} // namespace qor

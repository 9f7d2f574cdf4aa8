// The weights of a Catmull-Rom spline (tension 1/2) at n steps per segment, and the resampling of a
// polyline through it onto evenly spaced x positions. A working object of the curve editor's freeform
// switch; not kept anywhere.
#pragma once

#include <cstdint>

#include "Core/CArray.h"

namespace qor {

class CSplineTable {
public:
    // Row r holds the four weights for t = (r + 1) / n: linear (0, 1 - t, t, 0) or cubic. n below 1
    // counts as 1.
    void build(int32_t n, double density, bool linear);
    // out[k] = the curve's y at x = k / (outCount - 1), from the points (xs[i], ys[i]) in x order; slots
    // no part of the curve reaches get `fill`. No points: all 0; one point: all its y.
    void resample(const double xs[], const double ys[], int32_t count, double out[], int32_t outCount,
                  double fill) const;
    const double* row(int32_t r) const { return weights.data() + 4 * r; }

    // ---- Fields, in order.
    int32_t stepCount = 0;
    double density = 0.0;
    CArray<double, 4 * sizeof(double)> weights;
};

} // namespace qor

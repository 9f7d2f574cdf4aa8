// Number conversions of the process graph.
#pragma once

#include <climits>
#include <cmath>

namespace qor {

// The nearest int, halves away from zero; NaN gives 0 and values beyond the int range give its ends.
inline int graphRoundToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= double(INT_MAX)) return INT_MAX;
    if (v <= double(INT_MIN)) return INT_MIN;
    return int(std::lround(v));
}

// The same, then kept within [lo, hi].
inline int graphClampToInt(double v, int lo, int hi) {
    const int i = graphRoundToInt(v);
    return i < lo ? lo : (i > hi ? hi : i);
}

} // namespace qor

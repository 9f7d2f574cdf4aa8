// Guards of the sample stream against values that would stay in the recursive filters for good.
//
// Host samples enter the graph through zepraCleanInput: a sample that is not finite becomes 0 and a
// magnitude above kZepraInputPeak is limited to it, so every finite sample within the peak passes bit
// for bit (-0.0 and denormals included). The filter and tube-stage run kernels test their fed-back
// state once at the end of every op and clear the history when it is no longer finite, so a channel
// that met such a value recovers with its next block.
//
// Each guard has a process-wide switch, on from the start; only tests turn them off, to show that the
// guards change nothing for sound input and that each does its part.
#pragma once

#include <cstdint>

namespace qor {

// The largest magnitude a host sample keeps on its way into the graph (+80 dB over full scale).
constexpr double kZepraInputPeak = 1e4;

// n host samples into 64-bit graph samples, cleaned as above (plainly copied while the guards are
// off). The buffers may be the same for the double form; nothing happens for n <= 0.
void zepraCleanInput(double* out, const double* in, int32_t n);
void zepraCleanInput(double* out, const float* in, int32_t n);

// True when all n values are finite: x - x is 0 for every finite x and NaN otherwise, and a sum of such
// terms cannot overflow (one pass, no branch per value).
inline bool zepraAllFinite(const double* p, int32_t n) {
    double a = 0.0, b = 0.0;
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        a += p[i] - p[i];
        b += p[i + 1] - p[i + 1];
    }
    if (i < n) a += p[i] - p[i];
    return a + b == 0.0;
}
// The same for a few values at hand.
template <class... T>
inline bool zepraFinite(T... v) {
    return ((v - v) + ... + 0.0) == 0.0;
}

// The process-wide switches of the two guards, both on from the start.
enum ZepraGuard : uint32_t {
    kZepraGuardInput = 1,  // zepraCleanInput cleans (else it only copies)
    kZepraGuardStates = 2, // the run kernels clear a history that is not finite
    kZepraGuardAll = 3,
};
bool zepraInputGuardOn();
bool zepraStateGuardOn();
// For tests only: the guards that are on, for every instance of the process.
void zepraSetGuardsForTesting(uint32_t guards);

} // namespace qor

// Input cleaning and the state test of the run kernels.
#include "kernels/ZepraGuard.h"

#include <atomic>
#include <cstring>
#include <emmintrin.h>
#include <limits>

namespace qor {

namespace {

std::atomic<uint32_t> g_guards{kZepraGuardAll};

// Finite values keep their bits, anything else becomes +0; then the limit. Branch-free: the mask of
// |x| < inf is false for NaN and both infinities, and max/min see only finite values.
inline __m128d clean2(__m128d x) {
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
    const __m128d finite = _mm_cmplt_pd(_mm_and_pd(x, absMask), inf);
    x = _mm_and_pd(x, finite);
    x = _mm_max_pd(x, _mm_set1_pd(-kZepraInputPeak));
    return _mm_min_pd(x, _mm_set1_pd(kZepraInputPeak));
}

} // namespace

void zepraCleanInput(double* out, const double* in, int32_t n) {
    if (n <= 0) return;
    if (!zepraInputGuardOn()) {
        if (out != in) std::memmove(out, in, sizeof(double) * size_t(n));
        return;
    }
    int32_t i = 0;
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd(out + i, clean2(_mm_loadu_pd(in + i)));
    if (i < n) _mm_store_sd(out + i, clean2(_mm_load_sd(in + i)));
}

void zepraCleanInput(double* out, const float* in, int32_t n) {
    if (n <= 0) return;
    int32_t i = 0;
    if (!zepraInputGuardOn()) {
        for (; i < n; ++i)
            out[i] = double(in[i]);
        return;
    }
    for (; i + 2 <= n; i += 2) {
        const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
        _mm_storeu_pd(out + i, clean2(_mm_cvtps_pd(pair)));
    }
    if (i < n) _mm_store_sd(out + i, clean2(_mm_set_sd(double(in[i]))));
}

bool zepraInputGuardOn() {
    return (g_guards.load(std::memory_order_relaxed) & kZepraGuardInput) != 0;
}

bool zepraStateGuardOn() {
    return (g_guards.load(std::memory_order_relaxed) & kZepraGuardStates) != 0;
}

void zepraSetGuardsForTesting(uint32_t guards) {
    g_guards.store(guards & kZepraGuardAll, std::memory_order_relaxed);
}

} // namespace qor

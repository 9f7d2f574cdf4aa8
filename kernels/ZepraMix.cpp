// Crossfade, anti-denormal noise and mid/side kernels.
#include "kernels/ZepraKernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace qor {

namespace {

// memcpy reads the slot's bytes whatever their alignment.
inline CZEPRAXfadeState loadState(const void* p) {
    CZEPRAXfadeState s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

inline void storeState(void* p, const CZEPRAXfadeState& s) {
    std::memcpy(p, &s, sizeof s);
}

inline uint32_t loadNoise(const void* p) {
    uint32_t s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

inline void storeNoise(void* p, uint32_t s) {
    std::memcpy(p, &s, sizeof s);
}

// Unsigned arithmetic wraps, which gives the step modulo 2^32.
inline uint32_t noiseStep(uint32_t s) {
    return s * 30013u + 30011u;
}

} // namespace

void ZEPRA_xfadei(CZEPRAOp* op) {
    const int32_t length = op->count;
    CZEPRAXfadeState s;
    if (length < 1) {
        // No fade length: the fade is over before it starts (the output is the new signal at once),
        // and the recurrence keeps x at -0.5.
        s = {-0.5, -0.5, 2.0};
    } else {
        const double pi = std::numbers::pi;
        // For direction 0, b = pi / 2 gives x = 0.5 and y = 0.5 cos(pi / L), the terms for k = 0
        // and k = -1, so the recurrence x' = z x - y yields 0.5 cos(k pi / L). For L = 2, z is
        // about 0 and x runs 0.5, 0, -0.5, so the output goes b, (a + b) / 2, a.
        const double b = (2.0 * op->constant + 0.5) * pi;
        const double step = pi / double(length);
        s.x = 0.5 * std::sin(b);
        s.y = 0.5 * std::sin(b - step);
        s.z = 2.0 * std::cos(step);
    }
    storeState(op->operand[0], s);
}

void ZEPRA_xfade(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* a = static_cast<const double*>(op->operand[2]);
    const double* b = static_cast<const double*>(op->operand[3]);
    CZEPRAXfadeState s = loadState(op->operand[1]);
    double x = s.x;
    double y = s.y;
    const double z = s.z;
    for (int i = 0; i < n; ++i) {
        const double ai = a[i];
        const double bi = b[i];
        // The term is used before it steps, so each block's first sample uses the stored x.
        out[i] = (0.5 - x) * ai + (0.5 + x) * bi;
        const double next = x * z - y;
        y = x;
        x = next;
    }
    // Only x and y change and z stays as set up, so the fade carries on across blocks.
    s.x = x;
    s.y = y;
    storeState(op->operand[1], s);
}

void ZEPRA_denorm(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* x = static_cast<const double*>(op->operand[2]);
    uint32_t s = loadNoise(op->operand[1]);
    for (int i = 0; i < n; ++i) {
        s = noiseStep(s);
        // Bit 23, kept in place, is 0 or 2^23. Times the constant that gives 0 or about 2e-11, so
        // the offset is -1e-11 or about +1e-11, as in ZEPRA_denormn.
        const double m = double(s & 0x800000u);
        out[i] = (x[i] - 1e-11) + m * 2.38418579101563e-18;
    }
    storeNoise(op->operand[1], s);
}

void ZEPRA_denormn(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    uint32_t s = loadNoise(op->operand[1]);
    for (int i = 0; i < n; ++i) {
        s = noiseStep(s);
        const double bit = double((s >> 23) & 1u);
        out[i] = bit * 2e-11 - 1e-11;
    }
    storeNoise(op->operand[1], s);
}

void ZEPRA_msenc(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* mid = static_cast<double*>(op->operand[0]);
    double* side = static_cast<double*>(op->operand[1]);
    const double* left = static_cast<const double*>(op->operand[2]);
    const double* right = static_cast<const double*>(op->operand[3]);
    for (int i = 0; i < n; ++i) {
        const double l = left[i];
        const double r = right[i];
        // l = 1 and r = 0 give side 0.5 and mid 0.5, that is side = (l - r) / 2 and mid = (l + r)
        // / 2. ZEPRA_msdec turns them back into 1 and 0.
        const double s = (r - l) * -0.5;
        side[i] = s;
        mid[i] = r + s;
    }
}

void ZEPRA_msdec(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* left = static_cast<double*>(op->operand[0]);
    double* right = static_cast<double*>(op->operand[1]);
    const double* mid = static_cast<const double*>(op->operand[2]);
    const double* side = static_cast<const double*>(op->operand[3]);
    for (int i = 0; i < n; ++i) {
        const double m = mid[i];
        const double s = side[i];
        left[i] = m + s;
        right[i] = m - s;
    }
}

namespace zepra {
// The set-up writes its state. xfade, denorm and denormn write their output and their state, and
// msenc and msdec write both outputs.
const CZEPRAOpDesc xfadei{&ZEPRA_xfadei, 1, 1, "ZEPRA_xfadei"};
const CZEPRAOpDesc xfade{&ZEPRA_xfade, 4, 3, "ZEPRA_xfade"};
const CZEPRAOpDesc denorm{&ZEPRA_denorm, 3, 3, "ZEPRA_denorm"};
const CZEPRAOpDesc denormn{&ZEPRA_denormn, 2, 3, "ZEPRA_denormn"};
const CZEPRAOpDesc msenc{&ZEPRA_msenc, 4, 3, "ZEPRA_msenc"};
const CZEPRAOpDesc msdec{&ZEPRA_msdec, 4, 3, "ZEPRA_msdec"};
} // namespace zepra

} // namespace qor

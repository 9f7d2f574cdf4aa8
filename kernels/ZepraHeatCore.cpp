// HeatCore tube-stage kernels: two soft-knee curves blended by a side signal.
#include <cmath>
#include <cstring>
#include <numbers>

#include "kernels/ZepraDsp.h"
#include "kernels/ZepraGuard.h"

namespace qor {

namespace {

struct Curve {
    double t, r, u, rr, k;
    double operator()(double x) const {
        if (x <= t) return x;
        if (x >= u) return k * x;
        const double e = x - t;
        return (r + x) + std::sqrt(rr - e * e);
    }
};

inline Curve curveAt(const double* p, int base) {
    return {p[base + 2], p[base + 3], p[base + 4], p[base + 5], p[base + 1]};
}

// Fills s, k, t, r, u, R at p[base .. base + 5] from the knee amount h and the threshold T.
void designCurve(double* p, int base, double h, double threshold) {
    double s;
    if (h > 0.9999)
        s = -9.999999999998899e-05;
    else if (h > 0.002)
        s = h - 1.0;
    else
        s = -1.0;
    const double t = -0.5 * threshold;
    const double theta = (std::numbers::pi - std::atan(-s)) * 0.5;
    const double r = std::tan(theta) * t;
    p[base + 0] = s;
    p[base + 1] = s + 1.0;
    p[base + 2] = t;
    p[base + 3] = r;
    p[base + 4] = t - r * std::sin(2.0 * theta);
    p[base + 5] = r * r;
}

// The stage's value held within +-kZepraHeatCoreLimit. Comparisons, not fmin/fmax: a NaN stays NaN,
// for the state test at the end of the block.
inline double bounded(double y) {
    return y < -kZepraHeatCoreLimit ? -kZepraHeatCoreLimit : (y > kZepraHeatCoreLimit ? kZepraHeatCoreLimit : y);
}

inline double* params(CZEPRAOp* op, int i) {
    return static_cast<double*>(op->operand[i]);
}

} // namespace

void ZEPRA_heatcorei(CZEPRAOp* op) {
    double p[28];
    std::memcpy(p, op->operand[0], sizeof p);
    designCurve(p, 13, p[0], p[2]);
    designCurve(p, 19, p[1], p[3]);
    const Curve lo = curveAt(p, 13);
    const Curve hi = curveAt(p, 19);
    const double l0 = lo(p[4]);
    p[10] = l0 + (hi(p[4]) - l0) * p[5];
    const double x1 = p[6] * p[8] + p[4];
    const double l1 = lo(x1);
    const double gain = 1.0 / (l1 + (hi(x1) - l1) * (p[8] * p[7] + p[5]) - p[10]);
    // A reference level that makes the curves meet gives no usable gain: leave the level as it is.
    p[12] = std::isfinite(gain) ? gain : 1.0;
    const double w = std::cos(2.0 * std::numbers::pi * p[26] / op->constant);
    const double c = 2.0 - w;
    const double f = (1.0 - c) + std::sqrt(c * c - 1.0);
    uint8_t negate;
    std::memcpy(&negate, &p[25], 1);
    p[9] = negate == 1 ? -f : f;
    p[11] = 0.0;
    std::memcpy(op->operand[0], p, sizeof p);
}

void ZEPRA_heatcorec(CZEPRAOp* op) {
    const double zero = 0.0;
    std::memcpy(params(op, 0) + 11, &zero, sizeof zero);
}

void ZEPRA_heatcore(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = params(op, 0);
    double* p = params(op, 1);
    const double* in = params(op, 2);
    const double* side = params(op, 3);
    const Curve lo = curveAt(p, 13);
    const Curve hi = curveAt(p, 19);
    const double drive = p[6], bias = p[4], smooth = p[9], depth = p[7], base = p[5], offset = p[10],
                 gain = p[12];
    double s = p[11];
    for (int i = 0; i < n; ++i) {
        const double x = in[i] * drive + bias;
        const double a = lo(x);
        const double b = hi(x);
        const double m = (s + (side[i] - s) * smooth) * depth + base;
        const double y = bounded((a - offset) + (b - a) * m);
        s = y;
        out[i] = gain * y;
    }
    // The fed-back output is no longer finite: the stage restarts as after a clear.
    if (!zepraFinite(s) && zepraStateGuardOn()) s = 0.0;
    p[11] = s;
}

void ZEPRA_heatcore2(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = params(op, 0);
    double* p = params(op, 1);
    const double* in = params(op, 2);
    const double* side = params(op, 3);
    const Curve lo = curveAt(p, 13);
    const Curve hi = curveAt(p, 19);
    const double drive = p[6], bias = p[4], smooth = p[9], depth = p[7], base = p[5], offset = p[10],
                 gain = p[27];
    double s = p[11];
    for (int i = 0; i < n; ++i) {
        const double sd = side[i];
        s = s + (sd - s) * smooth;
        const double x = in[i] * drive + bias;
        const double a = lo(x);
        const double b = hi(x);
        const double y = bounded((a - offset) + ((sd - s) * depth + base) * (b - a));
        out[i] = y * gain;
    }
    if (!zepraFinite(s) && zepraStateGuardOn()) s = 0.0;
    p[11] = s;
}

namespace zepra {
const CZEPRAOpDesc heatcorei{&ZEPRA_heatcorei, 1, 1, "ZEPRA_heatcorei"};
const CZEPRAOpDesc heatcorec{&ZEPRA_heatcorec, 1, 1, "ZEPRA_heatcorec"};
const CZEPRAOpDesc heatcore{&ZEPRA_heatcore, 4, 3, "ZEPRA_heatcore"};
const CZEPRAOpDesc heatcore2{&ZEPRA_heatcore2, 4, 3, "ZEPRA_heatcore2"};
} // namespace zepra

} // namespace qor

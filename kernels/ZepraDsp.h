// The filter, rate-change, tube-stage and convolution kernels of the processing context, with the
// state records they keep in work slots.
//
// Biquad and one-pole sections (coefficients in operand 1 of init/update: biquad b0 b1 b2 a1 a2,
// one-pole b0 b1 a1; the constant of an init op is the sample rate):
//   ZEPRA_fltbiqi / ZEPRA_fltbiqu        (state, coefficients)   reset / crossfade to new coefficients
//   ZEPRA_fltbiqcommon, lp, hp, bp, notch (out, state, in)      direct form II, output by symmetry
//   ZEPRA_fltlphp1i / ZEPRA_fltlphp1u    (state, coefficients)
//   ZEPRA_fltlp1, ZEPRA_flthp1, ZEPRA_flthp1g (out, state, in)
// A coefficient change crossfades over 25 ms (biquad) or 15 ms (one-pole) of the init sample rate; an
// update arriving during a fade waits and starts when the running fade ends (only the latest waits).
//
// Half-band all-pass pairs of N = 2 .. 16 coefficients (first half branch A, second half branch B):
//   ZEPRA_flthbfNi (state, coefficients)   ZEPRA_flthbfN (out, state, in)
//   out = 0.5 (A(z^2) + z^-1 B(z^2)); each section (a + z^-2) / (1 + a z^-2).
//   ZEPRA_interp2 (out 2n, in n): out[2i] = 2 in[i], out[2i+1] = 0
//   ZEPRA_decim2 / ZEPRA_decim2s (out n, in 2n): the even / the odd samples
//
// HeatCore tube stage (record of 28 doubles, CZEPRAHeatCoreParams):
//   ZEPRA_heatcorei (params; constant fs)  ZEPRA_heatcorec (params)
//   ZEPRA_heatcore / ZEPRA_heatcore2 (out, params, in, side)
//   The curves' slopes differ above the knees, so a loud input is amplified: ZEPRA_heatcore feeds its
//   output back into the blend with a loop gain of about 0.0065 times the driven level, which grows
//   without bound from a driven level of about 150 on, and ZEPRA_heatcore2's output grows with the
//   square of the level; the bands' stages run in series. Both kernels therefore hold the stage's
//   value (before the output gain; for ZEPRA_heatcore also the value fed back) within
//   +-kZepraHeatCoreLimit, a level the stable stage reaches only at the very edge of its range, so a
//   very loud input gives a loud but finite output and the stage settles once the input falls back.
//
// Every run kernel returns at once for a count of 0 or less.
#pragma once

#include <cstdint>

#include "kernels/ZepraOp.h"

namespace qor {

struct CZEPRABiquadState {
    double b0, b1, b2, c1, c2; // current coefficients, c = -a
    double w1, w2;             // direct form II state
    double u1, u2;             // old-coefficient filter during a fade
    double nb0, nb1, nb2, nc1, nc2;
    double half;
    double t, tPrev, tStep; // fade term 0.5 cos(k pi / L), its previous value, 2 cos(pi / L)
    int32_t remaining;
    double pb0, pb1, pb2, pc1, pc2;
    uint8_t pending;
    int32_t length; // L
};
static_assert(sizeof(CZEPRABiquadState) == 200, "biquad state is 200 bytes");

struct CZEPRAOnePoleState {
    double k, g, s;
    double nk, ng;
    double half;
    double t, tPrev, tStep;
    int32_t remaining;
    double pk, pg;
    uint8_t pending;
    int32_t length;
};
static_assert(sizeof(CZEPRAOnePoleState) == 104, "one-pole state is 104 bytes");

// Half-band state of order N: N coefficients, d, (N + 2) rings of 4 doubles, the ring position.
constexpr int zepraHalfBandStateBytes(int order) {
    return 8 * order + 8 + (order + 2) * 32 + 8;
}

// The bound of the HeatCore stage's value (see above): +120 dB over full scale.
constexpr double kZepraHeatCoreLimit = 1e6;

// The HeatCore parameter record: 28 doubles, P25 read as a byte.
struct CZEPRAHeatCoreParams {
    double p[28];
};

void ZEPRA_fltbiqi(CZEPRAOp* op);
void ZEPRA_fltbiqu(CZEPRAOp* op);
void ZEPRA_fltbiqcommon(CZEPRAOp* op);
void ZEPRA_fltbiqlp(CZEPRAOp* op);
void ZEPRA_fltbiqhp(CZEPRAOp* op);
void ZEPRA_fltbiqbp(CZEPRAOp* op);
void ZEPRA_fltbiqnotch(CZEPRAOp* op);
void ZEPRA_fltlphp1i(CZEPRAOp* op);
void ZEPRA_fltlphp1u(CZEPRAOp* op);
void ZEPRA_fltlp1(CZEPRAOp* op);
void ZEPRA_flthp1(CZEPRAOp* op);
void ZEPRA_flthp1g(CZEPRAOp* op);

void ZEPRA_interp2(CZEPRAOp* op);
void ZEPRA_decim2(CZEPRAOp* op);
void ZEPRA_decim2s(CZEPRAOp* op);

void ZEPRA_heatcorei(CZEPRAOp* op);
void ZEPRA_heatcorec(CZEPRAOp* op);
void ZEPRA_heatcore(CZEPRAOp* op);
void ZEPRA_heatcore2(CZEPRAOp* op);

namespace zepra {
extern const CZEPRAOpDesc fltbiqi, fltbiqu, fltbiqcommon, fltbiqlp, fltbiqhp, fltbiqbp, fltbiqnotch;
extern const CZEPRAOpDesc fltlphp1i, fltlphp1u, fltlp1, flthp1, flthp1g;
// Half-band pairs by coefficient count / 2 - 1 (index 0: N = 2 ... index 7: N = 16).
extern const CZEPRAOpDesc flthbfi[8];
extern const CZEPRAOpDesc flthbf[8];
extern const CZEPRAOpDesc interp2, decim2, decim2s;
extern const CZEPRAOpDesc heatcorei, heatcorec, heatcore, heatcore2;
} // namespace zepra

} // namespace qor

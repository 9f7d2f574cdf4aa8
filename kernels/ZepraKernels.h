// The named kernel operations over 64-bit sample buffers, and one descriptor per kernel.
//
// Buffer arithmetic (operand 0 is the output, n the count word, k the constant; a count of 0 or less
// leaves every operand untouched):
//   ZEPRA_copy       out = a                      ZEPRA_addcid   out += a[0]
//   ZEPRA_add2       out = a + b                  ZEPRA_add2i    out += a
//   ZEPRA_add3       out = (a + b) + c            ZEPRA_add4     out = ((a + b) + c) + d
//   ZEPRA_add2mul1c  out = a * k + b              ZEPRA_add2mul  out = (a + b) * k
//   ZEPRA_add3mul    out = ((a + b) + c) * k      ZEPRA_mulc     out = a * k
//   ZEPRA_mul2       out = a * b                  ZEPRA_mul2addi out = a * b + out
//   ZEPRA_fill0      out = 0                      ZEPRA_fillc    out = k
//   ZEPRA_filld      out = a[0]
// Every product is rounded before it is added; sums are formed in the order shown. Non-overlapping
// buffers take a two-wide vector path that computes every element by the same expression.
//
// Crossfade, anti-denormal noise and mid/side coding:
//   ZEPRA_xfadei  (state)                  count = fade length L, k = direction (0 starts at +0.5)
//   ZEPRA_xfade   (out, state, a, b)       out = (0.5 - x) a + (0.5 + x) b, x following 0.5 cos(pi i / L)
//   ZEPRA_denorm  (out, noise, in)         out = (in - 1e-11) + bit23(s) * 2.38418579101563e-18
//   ZEPRA_denormn (out, noise)             out = bit(s, 23) * 2e-11 - 1e-11
//   ZEPRA_msenc   (mid, side, left, right) side = (right - left) * -0.5, mid = right + side
//   ZEPRA_msdec   (left, right, mid, side) left = mid + side, right = mid - side
// The crossfade state is three doubles {x, y, z}; the noise state one 32-bit integer, stepped as
// s = s * 30013 + 30011 (modulo 2^32) before each sample.
#pragma once

#include "kernels/ZepraOp.h"

namespace qor {

// The crossfade state kept in a slot of its caller for the whole fade.
struct CZEPRAXfadeState {
    double x; // current term
    double y; // previous term
    double z; // 2 cos(pi / L)
};

void ZEPRA_copy(CZEPRAOp* op);
void ZEPRA_addcid(CZEPRAOp* op);
void ZEPRA_add2(CZEPRAOp* op);
void ZEPRA_add2i(CZEPRAOp* op);
void ZEPRA_add3(CZEPRAOp* op);
void ZEPRA_add4(CZEPRAOp* op);
void ZEPRA_add2mul1c(CZEPRAOp* op);
void ZEPRA_add2mul(CZEPRAOp* op);
void ZEPRA_add3mul(CZEPRAOp* op);
void ZEPRA_mulc(CZEPRAOp* op);
void ZEPRA_mul2(CZEPRAOp* op);
void ZEPRA_mul2addi(CZEPRAOp* op);
void ZEPRA_fill0(CZEPRAOp* op);
void ZEPRA_fillc(CZEPRAOp* op);
void ZEPRA_filld(CZEPRAOp* op);

void ZEPRA_xfadei(CZEPRAOp* op);
void ZEPRA_xfade(CZEPRAOp* op);
void ZEPRA_denorm(CZEPRAOp* op);
void ZEPRA_denormn(CZEPRAOp* op);
void ZEPRA_msenc(CZEPRAOp* op);
void ZEPRA_msdec(CZEPRAOp* op);

// One shared descriptor per kernel.
namespace zepra {
extern const CZEPRAOpDesc copy, addcid, add2, add2i, add3, add4, add2mul1c, add2mul, add3mul, mulc, mul2,
    mul2addi, fill0, fillc, filld;
extern const CZEPRAOpDesc xfadei, xfade, denorm, denormn, msenc, msdec;
} // namespace zepra

} // namespace qor

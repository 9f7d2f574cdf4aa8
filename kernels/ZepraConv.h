// The kernels of FFT convolution (packed spectra: DC, Nyquist, then Re/Im of bins 1 .. N-1 of 2N reals):
//   ZEPRA_convacquire (frame, history, input)   count = n | m << 24, k = gain: for i < n
//                     frame[2^m + i] = history[i]; history[i] = frame[i] = input[i] * k
//   ZEPRA_convmult    (out, a, b)   count = e | m << 24, k = first bin d: out = a * b over e bins from d
//   ZEPRA_convmultadd (out, a, b)   the same, out += a * b (DC and Nyquist as real products)
//   ZEPRA_rdftf / ZEPRA_rdfti (data, spec record, work)   unscaled in-place real FFT and its inverse
#pragma once

#include "kernels/ZepraOp.h"

namespace qor {

void ZEPRA_convacquire(CZEPRAOp* op);
void ZEPRA_convmult(CZEPRAOp* op);
void ZEPRA_convmultadd(CZEPRAOp* op);
void ZEPRA_rdftf(CZEPRAOp* op);
void ZEPRA_rdfti(CZEPRAOp* op);

namespace zepra {
extern const CZEPRAOpDesc convacquire, convmult, convmultadd, rdftf, rdfti;
} // namespace zepra

} // namespace qor

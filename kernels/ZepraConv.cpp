// Convolution and real-DFT kernels: frame gathering, packed-spectrum products and the in-place real
// FFT of a frame, on the FFT primitives.
#include <cmath>

#include "fft/PrimFft.h"
#include "kernels/ZepraConv.h"

namespace qor {

namespace {

inline double* buf(CZEPRAOp* op, int i) {
    return static_cast<double*>(op->operand[i]);
}

template <bool Accumulate>
void spectralProduct(CZEPRAOp* op) {
    double* out = buf(op, 0);
    const double* a = buf(op, 1);
    const double* b = buf(op, 2);
    // count packs the bin count e in its low 24 bits and m in the next 8. N = 2^m is the Nyquist
    // bin; N is left at 0 for m of 30 or more, so the Nyquist case never matches.
    int e = op->count & 0xFFFFFF;
    const int m = (op->count >> 24) & 0xFF;
    const int N = m < 30 ? 1 << m : 0;
    int d = int(std::floor(op->constant + 0.5));
    // Bin 0 is the real DC value in slot 0, so it takes a real product and the range resumes at
    // bin 1.
    if (d == 0) {
        if (Accumulate)
            out[0] += a[0] * b[0];
        else
            out[0] = a[0] * b[0];
        e -= 1;
        d = 1;
    }
    if (e <= 0 || d < 1) return;
    // A range ending at bin N includes Nyquist, a real value in slot 1. Example: m = 3, d = 0, e =
    // 9 gives DC, then d = 1 and e = 8; since 1 + 8 = 9, Nyquist follows, then 7 complex bins from
    // slot 2.
    if (d + e == N + 1) {
        if (Accumulate)
            out[1] += a[1] * b[1];
        else
            out[1] = a[1] * b[1];
        e -= 1;
    }
    if (e <= 0) return;
    // The remaining e bins are Re/Im pairs starting at double 2d.
    if (Accumulate)
        fft::prim_cmul_acc(a + 2 * d, b + 2 * d, out + 2 * d, e);
    else
        fft::prim_cmul(a + 2 * d, b + 2 * d, out + 2 * d, e);
}

} // namespace

void ZEPRA_convacquire(CZEPRAOp* op) {
    const int n = op->count & 0xFFFFFF;
    const int m = (op->count >> 24) & 0xFF;
    // m above 24 is rejected so that 1 << m stays well inside int.
    if (n <= 0 || m > 24) return;
    const int N = 1 << m;
    double* frame = buf(op, 0);
    double* history = buf(op, 1);
    const double* in = buf(op, 2);
    const double g = op->constant;
    // history[i] moves into the frame's upper half before the new gained sample replaces it, so
    // the frame holds this block followed by the previous one.
    for (int i = 0; i < n; ++i) {
        frame[N + i] = history[i];
        const double x = in[i] * g;
        history[i] = x;
        frame[i] = x;
    }
}

void ZEPRA_convmult(CZEPRAOp* op) {
    spectralProduct<false>(op);
}
void ZEPRA_convmultadd(CZEPRAOp* op) {
    spectralProduct<true>(op);
}

void ZEPRA_rdftf(CZEPRAOp* op) {
    fft::prim_rdft_forward(buf(op, 0), static_cast<const fft::RdftSpec*>(op->operand[1]),
                           static_cast<uint8_t*>(op->operand[2]));
}

void ZEPRA_rdfti(CZEPRAOp* op) {
    fft::prim_rdft_inverse(buf(op, 0), static_cast<const fft::RdftSpec*>(op->operand[1]),
                           static_cast<uint8_t*>(op->operand[2]));
}

namespace zepra {
const CZEPRAOpDesc convacquire{&ZEPRA_convacquire, 3, 3, "ZEPRA_convacquire"};
const CZEPRAOpDesc convmult{&ZEPRA_convmult, 3, 1, "ZEPRA_convmult"};
const CZEPRAOpDesc convmultadd{&ZEPRA_convmultadd, 3, 1, "ZEPRA_convmultadd"};
const CZEPRAOpDesc rdftf{&ZEPRA_rdftf, 3, 7, "ZEPRA_rdftf"};
const CZEPRAOpDesc rdfti{&ZEPRA_rdfti, 3, 7, "ZEPRA_rdfti"};
} // namespace zepra

} // namespace qor

// Half-band all-pass pair kernels and the rate changes by two.
#include <cstring>

#include "kernels/ZepraDsp.h"
#include "kernels/ZepraGuard.h"

namespace qor {

namespace {

// The state of order N as laid out in its slot: N coefficients, d, (N + 2) rings of four, position.
template <int N>
struct HalfBandState {
    // Branch A's N / 2 coefficients come first, then branch B's; halfBandRun reads them as a[k]
    // and a[H + k].
    double coeff[N];
    double d;
    // Row 0 holds branch A's input and rows 1 .. H its sections' outputs. Row H + 1 holds branch
    // B's input and rows H + 2 .. N + 1 its outputs. Each row keeps the last four samples of one
    // signal.
    double ring[N + 2][4];
    int32_t position;
};

template <int N>
void halfBandInit(CZEPRAOp* op) {
    // Ties this layout to the slot size the header publishes, so a changed field fails at compile
    // time.
    static_assert(sizeof(HalfBandState<N>) == size_t(zepraHalfBandStateBytes(N)));
    HalfBandState<N> s;
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.coeff, op->operand[1], sizeof s.coeff);
    s.d = 0.0;
    // With position 3, the first sample reads column 3 and writes column 1, both still zero.
    s.position = 3;
    std::memcpy(op->operand[0], &s, sizeof s);
}

template <int N>
void halfBandRun(CZEPRAOp* op) {
    constexpr int H = N / 2;
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* in = static_cast<const double*>(op->operand[2]);
    HalfBandState<N> s;
    std::memcpy(&s, op->operand[1], sizeof s);
    double a[N];
    for (int k = 0; k < N; ++k)
        a[k] = s.coeff[k];
    double d = s.d;
    // The mask keeps a stored position within the four columns.
    unsigned p = unsigned(s.position) & 3u;
    for (int i = 0; i < n; ++i) {
        const unsigned w = (p + 2u) & 3u;
        // Branch A.
        double e = in[i];
        s.ring[0][w] = e;
        for (int k = 0; k < H; ++k) {
            // One section computes y = a x - a y[n-2] + x[n-2], with row k holding its input x and
            // row k + 1 its own output y.
            const double y = a[k] * (e - s.ring[k + 1][p]) + s.ring[k][p];
            s.ring[k + 1][w] = y;
            e = y;
        }
        // d is still branch B's output of the previous sample here. Using it before branch B runs
        // gives the z^-1 of B; swapping the order would drop that delay.
        out[i] = (e + d) * 0.5;
        // Branch B.
        e = in[i];
        s.ring[H + 1][w] = e;
        for (int k = 0; k < H; ++k) {
            const double y = a[H + k] * (e - s.ring[H + 2 + k][p]) + s.ring[H + 1 + k][p];
            s.ring[H + 2 + k][w] = y;
            e = y;
        }
        d = e;
        // The position steps back by one modulo 4 and the write column is p + 2, so a read at
        // sample i gets the column written at sample i - 2. From p = 3: sample 0 writes 1, sample
        // 1 writes 0, sample 2 reads 1. That is each section's z^-2.
        p = (p + 3u) & 3u;
    }
    // Rings or d no longer finite: both branches restart from silence.
    if (!(zepraFinite(d) && zepraAllFinite(&s.ring[0][0], (N + 2) * 4)) && zepraStateGuardOn()) {
        d = 0.0;
        // Only the history is cleared; the coefficients and the position stay.
        std::memset(s.ring, 0, sizeof s.ring);
    }
    s.d = d;
    s.position = int32_t(p);
    std::memcpy(op->operand[1], &s, sizeof s);
}

} // namespace

void ZEPRA_interp2(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* in = static_cast<const double*>(op->operand[1]);
    for (int i = 0; i < n; ++i) {
        // Zero stuffing halves the baseband level, and the factor 2 restores it. out must hold 2n
        // values.
        out[2 * i] = 2.0 * in[i];
        out[2 * i + 1] = 0.0;
    }
}

// Reads 2n inputs and keeps samples 0, 2, 4 and so on, while ZEPRA_decim2s keeps 1, 3, 5 and so
// on.
void ZEPRA_decim2(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* in = static_cast<const double*>(op->operand[1]);
    for (int i = 0; i < n; ++i)
        out[i] = in[2 * i];
}

void ZEPRA_decim2s(CZEPRAOp* op) {
    const int n = op->count;
    if (n <= 0) return;
    double* out = static_cast<double*>(op->operand[0]);
    const double* in = static_cast<const double*>(op->operand[1]);
    for (int i = 0; i < n; ++i)
        out[i] = in[2 * i + 1];
}

namespace zepra {
// The set-ups write only operand 0 (the state), while the runs write operands 0 and 1 (output and
// state).
const CZEPRAOpDesc flthbfi[8] = {
    {&halfBandInit<2>, 2, 1, "ZEPRA_flthbf2i"},   {&halfBandInit<4>, 2, 1, "ZEPRA_flthbf4i"},
    {&halfBandInit<6>, 2, 1, "ZEPRA_flthbf6i"},   {&halfBandInit<8>, 2, 1, "ZEPRA_flthbf8i"},
    {&halfBandInit<10>, 2, 1, "ZEPRA_flthbf10i"}, {&halfBandInit<12>, 2, 1, "ZEPRA_flthbf12i"},
    {&halfBandInit<14>, 2, 1, "ZEPRA_flthbf14i"}, {&halfBandInit<16>, 2, 1, "ZEPRA_flthbf16i"},
};
const CZEPRAOpDesc flthbf[8] = {
    {&halfBandRun<2>, 3, 3, "ZEPRA_flthbf2"},   {&halfBandRun<4>, 3, 3, "ZEPRA_flthbf4"},
    {&halfBandRun<6>, 3, 3, "ZEPRA_flthbf6"},   {&halfBandRun<8>, 3, 3, "ZEPRA_flthbf8"},
    {&halfBandRun<10>, 3, 3, "ZEPRA_flthbf10"}, {&halfBandRun<12>, 3, 3, "ZEPRA_flthbf12"},
    {&halfBandRun<14>, 3, 3, "ZEPRA_flthbf14"}, {&halfBandRun<16>, 3, 3, "ZEPRA_flthbf16"},
};
const CZEPRAOpDesc interp2{&ZEPRA_interp2, 2, 1, "ZEPRA_interp2"};
const CZEPRAOpDesc decim2{&ZEPRA_decim2, 2, 1, "ZEPRA_decim2"};
const CZEPRAOpDesc decim2s{&ZEPRA_decim2s, 2, 1, "ZEPRA_decim2s"};
} // namespace zepra

} // namespace qor

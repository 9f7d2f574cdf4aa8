// Small-order transforms of the real FFT: fully unrolled codelets, reached through one forward and one
// inverse table per processor level.
//
// Real codelets transform N = 2^order reals into the packed Perm spectrum (forward) or a Perm spectrum
// back into N reals (inverse, unnormalised). Complex codelets transform 2^order interleaved complex
// values (real part first). Every codelet allows src == dst; partially overlapping arrays are not
// supported. Scaled members multiply by a caller-given factor at the place each member documents.
#pragma once

namespace qor::fft {

using prim_codelet_fn = void (*)(const double* src, double* dst);
using prim_codelet_scaled_fn = void (*)(const double* src, double* dst, double scale);

struct prim_codelet_table {
    prim_codelet_fn real[6];              // real orders 0..5 (N = 2^order reals)
    prim_codelet_scaled_fn realScaled[6]; // real orders 0..5, scaled
    prim_codelet_fn complex[7];           // complex orders 0..5; 0..6 at level 5 (slot 6 null elsewhere)
    prim_codelet_scaled_fn complexScaled[7];
};

// Index = processor level 0..5: 0 SSE2, 1 SSE3 (shares level 0's tables), 2 SSSE3, 3 Atom, 4 SSE4.1,
// 5 AVX.
extern const prim_codelet_table prim_codelets_fwd[6];
extern const prim_codelet_table prim_codelets_inv[6];

} // namespace qor::fft

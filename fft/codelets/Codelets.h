// Small-order transforms of the real FFT: fully unrolled codelets, reached through one forward and one
// inverse table per processor level.
//
// Real codelets transform N = 2^order reals into the packed Perm spectrum (forward) or a Perm spectrum
// back into N reals (inverse, unnormalised). Complex codelets transform 2^order interleaved complex
// values (real part first). Every codelet allows src == dst; partially overlapping arrays are not
// supported; only the 8-byte alignment of doubles is required. Codelets check nothing and report nothing.
//
// Where the scaled members apply the factor: the real codelets of orders 2 to 5 multiply their first-stage
// sums and differences (orders 0 and 1: the results); the complex codelets of levels 0 to 4 and the level 5
// complex codelets of 1 to 4 points multiply each output, so they give the unscaled outputs times the
// factor bit for bit; the level 5 complex codelets of 8 to 64 points multiply each input, so they give the
// unscaled transform of the scaled input bit for bit.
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

// The named members behind the tables. The level namespaces hold that level's copies, compiled for its
// instruction set. Real members give the same bits at every level; complex members give the same bits at
// levels 0, 1, 2 and 4 (level 3 agrees with them at 1 to 4 points unscaled and 1 and 2 points scaled; its
// 8 to 32 points and its scaled 4 points group their operations differently), and the level 5 complex members
// agree with them at 1, 2 and 4 points and, in the inverse direction, at 32 points (at 8, 16 and 64 points
// level 5 groups its sums differently).
#define QOR_CL_DECL(name) void name(const double* src, double* dst);
#define QOR_CL_DECL_SCALED(name) void name(const double* src, double* dst, double scale);
#define QOR_CL_DECL_PAIR(name) QOR_CL_DECL(name) QOR_CL_DECL_SCALED(name##_scaled)

// One function for every table of every level: the transform of one real or one complex value, a bit
// copy.
QOR_CL_DECL(prim_rfft1_copy)
QOR_CL_DECL(prim_cfft1_copy)

// Real codelets of orders 3 to 5 (forward: reals to Perm; inverse: Perm to reals, unnormalised) and
// complex codelets of 4 to 32 points, at every level namespace below.
#define QOR_CL_DECL_LEVEL_REAL                                                                               \
    QOR_CL_DECL_PAIR(prim_rfft8_fwd)                                                                         \
    QOR_CL_DECL_PAIR(prim_rfft16_fwd)                                                                        \
    QOR_CL_DECL_PAIR(prim_rfft32_fwd)                                                                        \
    QOR_CL_DECL_PAIR(prim_rfft8_inv)                                                                         \
    QOR_CL_DECL_PAIR(prim_rfft16_inv)                                                                        \
    QOR_CL_DECL_PAIR(prim_rfft32_inv)
#define QOR_CL_DECL_LEVEL_COMMON                                                                             \
    QOR_CL_DECL_LEVEL_REAL                                                                                   \
    QOR_CL_DECL_PAIR(prim_cfft4_fwd)                                                                         \
    QOR_CL_DECL_PAIR(prim_cfft8_fwd)                                                                         \
    QOR_CL_DECL_PAIR(prim_cfft16_fwd)                                                                        \
    QOR_CL_DECL_PAIR(prim_cfft32_fwd)                                                                        \
    QOR_CL_DECL_PAIR(prim_cfft4_inv)                                                                         \
    QOR_CL_DECL_PAIR(prim_cfft8_inv)                                                                         \
    QOR_CL_DECL_PAIR(prim_cfft16_inv)                                                                        \
    QOR_CL_DECL_PAIR(prim_cfft32_inv)

// Members of orders 0 to 2 (real) and 0 to 1 (complex) other than the copies: the level 0/1 functions
// serve levels 0, 1, 2 and 4; levels 3 and 5 have their own (level 3 shares the complex order-0 pair).
#define QOR_CL_DECL_LEVEL_LOW_REAL                                                                           \
    QOR_CL_DECL_SCALED(prim_rfft1_scaled)                                                                    \
    QOR_CL_DECL_PAIR(prim_rfft2)                                                                             \
    QOR_CL_DECL_PAIR(prim_rfft4_fwd)                                                                         \
    QOR_CL_DECL_PAIR(prim_rfft4_inv)
#define QOR_CL_DECL_LEVEL_LOW                                                                                \
    QOR_CL_DECL_LEVEL_LOW_REAL                                                                               \
    QOR_CL_DECL_SCALED(prim_cfft1_scaled)                                                                    \
    QOR_CL_DECL_PAIR(prim_cfft2)

namespace sse2 { // levels 0 and 1
QOR_CL_DECL_LEVEL_LOW
QOR_CL_DECL_LEVEL_COMMON
} // namespace sse2
namespace ssse3 { // level 2
QOR_CL_DECL_LEVEL_COMMON
} // namespace ssse3
namespace atom { // level 3: the real members of every level; complex members of their own
QOR_CL_DECL_LEVEL_LOW_REAL
QOR_CL_DECL_LEVEL_REAL
QOR_CL_DECL_PAIR(prim_cfft2_atom)
QOR_CL_DECL_PAIR(prim_cfft4_fwd_atom)
QOR_CL_DECL_PAIR(prim_cfft8_fwd_atom)
QOR_CL_DECL_PAIR(prim_cfft16_fwd_atom)
QOR_CL_DECL_PAIR(prim_cfft32_fwd_atom)
QOR_CL_DECL_PAIR(prim_cfft4_inv_atom)
QOR_CL_DECL_PAIR(prim_cfft8_inv_atom)
QOR_CL_DECL_PAIR(prim_cfft16_inv_atom)
QOR_CL_DECL_PAIR(prim_cfft32_inv_atom)
} // namespace atom
namespace sse41 { // level 4
QOR_CL_DECL_LEVEL_COMMON
} // namespace sse41
namespace avx { // level 5; also complex codelets of 64 points
QOR_CL_DECL_LEVEL_LOW
QOR_CL_DECL_LEVEL_COMMON
QOR_CL_DECL_PAIR(prim_cfft64_fwd)
QOR_CL_DECL_PAIR(prim_cfft64_inv)
} // namespace avx

#undef QOR_CL_DECL_LEVEL_LOW
#undef QOR_CL_DECL_LEVEL_LOW_REAL
#undef QOR_CL_DECL_LEVEL_COMMON
#undef QOR_CL_DECL_LEVEL_REAL
#undef QOR_CL_DECL_PAIR
#undef QOR_CL_DECL_SCALED
#undef QOR_CL_DECL

} // namespace qor::fft

// The forward and inverse codelet tables of every processor level.
#include "Codelets.h"

namespace qor::fft {

namespace {

// One table row per level: the real, real scaled, complex and complex scaled groups.
#define QOR_CL_REAL_FWD(ns_lo, ns)                                                                           \
    {prim_rfft1_copy,    ns_lo::prim_rfft2,   ns_lo::prim_rfft4_fwd,                                         \
     ns::prim_rfft8_fwd, ns::prim_rfft16_fwd, ns::prim_rfft32_fwd},                                          \
    {                                                                                                        \
        ns_lo::prim_rfft1_scaled, ns_lo::prim_rfft2_scaled, ns_lo::prim_rfft4_fwd_scaled,                    \
            ns::prim_rfft8_fwd_scaled, ns::prim_rfft16_fwd_scaled, ns::prim_rfft32_fwd_scaled                \
    }
// Expands to the initializers of the real and realScaled arrays, orders 0 to 5. Orders 1 and 2
// come from ns_lo and orders 3 to 5 from ns, so levels without low-order members of their own can
// pass sse2 as ns_lo. Order 0 unscaled is the shared bit copy, and order 1 uses prim_rfft2 in both
// directions, because a two-point transform without normalisation is its own inverse. The unscaled
// and scaled groups of one macro must stay in the same order.
#define QOR_CL_REAL_INV(ns_lo, ns)                                                                           \
    {prim_rfft1_copy,    ns_lo::prim_rfft2,   ns_lo::prim_rfft4_inv,                                         \
     ns::prim_rfft8_inv, ns::prim_rfft16_inv, ns::prim_rfft32_inv},                                          \
    {                                                                                                        \
        ns_lo::prim_rfft1_scaled, ns_lo::prim_rfft2_scaled, ns_lo::prim_rfft4_inv_scaled,                    \
            ns::prim_rfft8_inv_scaled, ns::prim_rfft16_inv_scaled, ns::prim_rfft32_inv_scaled                \
    }
// Expands to the seven-slot complex and complexScaled arrays. dir is pasted into the names, so
// (avx, avx, inv) selects avx::prim_cfft4_inv and avx::prim_cfft4_inv_scaled. Order 1 is the
// direction-free prim_cfft2 from ns_lo. The scaled order 0 member is also taken from ns_lo, while
// the unscaled one is the shared copy. last and lastScaled fill slot 6, the 64-point slot, and are
// nullptr where a level has no such member.
#define QOR_CL_COMPLEX(ns_lo, ns, dir, last, lastScaled)                                                     \
    {prim_cfft1_copy,                                                                                        \
     ns_lo::prim_cfft2,                                                                                      \
     ns::prim_cfft4_##dir,                                                                                   \
     ns::prim_cfft8_##dir,                                                                                   \
     ns::prim_cfft16_##dir,                                                                                  \
     ns::prim_cfft32_##dir,                                                                                  \
     last},                                                                                                  \
    {                                                                                                        \
        ns_lo::prim_cfft1_scaled, ns_lo::prim_cfft2_scaled, ns::prim_cfft4_##dir##_scaled,                   \
            ns::prim_cfft8_##dir##_scaled, ns::prim_cfft16_##dir##_scaled, ns::prim_cfft32_##dir##_scaled,   \
            lastScaled                                                                                       \
    }

// Level 3 (Atom): complex members of orders 1 to 5 of its own (order 0 shared).
#define QOR_CL_COMPLEX_ATOM(dir)                                                                             \
    {prim_cfft1_copy,                                                                                        \
     atom::prim_cfft2_atom,                                                                                  \
     atom::prim_cfft4_##dir##_atom,                                                                          \
     atom::prim_cfft8_##dir##_atom,                                                                          \
     atom::prim_cfft16_##dir##_atom,                                                                         \
     atom::prim_cfft32_##dir##_atom,                                                                         \
     nullptr},                                                                                               \
    {                                                                                                        \
        sse2::prim_cfft1_scaled, atom::prim_cfft2_atom_scaled, atom::prim_cfft4_##dir##_atom_scaled,         \
            atom::prim_cfft8_##dir##_atom_scaled, atom::prim_cfft16_##dir##_atom_scaled,                     \
            atom::prim_cfft32_##dir##_atom_scaled, nullptr                                                   \
    }

} // namespace

// Indexed by processor level. Rows 0 and 1 are identical, because SSE3 shares the SSE2 codelets.
// Levels 2 and 4 take their low orders from sse2 and their higher orders from their own namespace.
// Level 3 takes every real member from atom and its complex members from the Atom macro, with slot
// 6 null. Only row 5 fills complex[6] and complexScaled[6], so at levels 0 to 4 a 64-point complex
// transform has no codelet.
const prim_codelet_table prim_codelets_fwd[6] = {
    {QOR_CL_REAL_FWD(sse2, sse2), QOR_CL_COMPLEX(sse2, sse2, fwd, nullptr, nullptr)},
    {QOR_CL_REAL_FWD(sse2, sse2), QOR_CL_COMPLEX(sse2, sse2, fwd, nullptr, nullptr)},
    {QOR_CL_REAL_FWD(sse2, ssse3), QOR_CL_COMPLEX(sse2, ssse3, fwd, nullptr, nullptr)},
    {QOR_CL_REAL_FWD(atom, atom), QOR_CL_COMPLEX_ATOM(fwd)},
    {QOR_CL_REAL_FWD(sse2, sse41), QOR_CL_COMPLEX(sse2, sse41, fwd, nullptr, nullptr)},
    {QOR_CL_REAL_FWD(avx, avx),
     QOR_CL_COMPLEX(avx, avx, fwd, avx::prim_cfft64_fwd, avx::prim_cfft64_fwd_scaled)},
};

// Has the same layout and level order as the forward table. The order 0 and order 1 entries are
// the same functions as in the forward rows. Only entries of orders 2 and up, and level 5's
// 64-point slot, differ between the two tables.
const prim_codelet_table prim_codelets_inv[6] = {
    {QOR_CL_REAL_INV(sse2, sse2), QOR_CL_COMPLEX(sse2, sse2, inv, nullptr, nullptr)},
    {QOR_CL_REAL_INV(sse2, sse2), QOR_CL_COMPLEX(sse2, sse2, inv, nullptr, nullptr)},
    {QOR_CL_REAL_INV(sse2, ssse3), QOR_CL_COMPLEX(sse2, ssse3, inv, nullptr, nullptr)},
    {QOR_CL_REAL_INV(atom, atom), QOR_CL_COMPLEX_ATOM(inv)},
    {QOR_CL_REAL_INV(sse2, sse41), QOR_CL_COMPLEX(sse2, sse41, inv, nullptr, nullptr)},
    {QOR_CL_REAL_INV(avx, avx),
     QOR_CL_COMPLEX(avx, avx, inv, avx::prim_cfft64_inv, avx::prim_cfft64_inv_scaled)},
};

} // namespace qor::fft

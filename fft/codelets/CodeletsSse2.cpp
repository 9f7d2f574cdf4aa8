// Codelets of levels 0 and 1 (SSE2 only; level 0 serves processors without SSE3), including the members
// of orders 0 to 2 that the tables of levels 2 to 4 share.
#include <emmintrin.h>

#include "CodeletKit.h"
#include "Codelets.h"

#define QOR_CL_NS sse2
#define QOR_CL_LOW_ORDERS 1
#define QOR_CL_COMPLEX_SSE 1
#include "RealCodelets.inc"
#include "ComplexSse.inc"

namespace qor::fft {

// The transform of one value: its 64-bit pattern moved unchanged (NaN payloads and −0 included).
void prim_rfft1_copy(const double* src, double* dst) {
    std::uint64_t bits;
    __builtin_memcpy(&bits, src, 8);
    __builtin_memcpy(dst, &bits, 8);
}

// The transform of one complex value: its 16 bytes moved unchanged.
void prim_cfft1_copy(const double* src, double* dst) {
    std::uint64_t re, im;
    __builtin_memcpy(&re, src, 8);
    __builtin_memcpy(&im, src + 1, 8);
    __builtin_memcpy(dst, &re, 8);
    __builtin_memcpy(dst + 1, &im, 8);
}

} // namespace qor::fft

// Codelets of level 2 (SSSE3): copies of the level 0/1 members of real orders 3 to 5 and complex orders 2 to
// 5, compiled for this level's instruction set with the same arithmetic.
#include <emmintrin.h>

#include "CodeletKit.h"
#include "Codelets.h"

#define QOR_CL_NS ssse3
#define QOR_CL_LOW_ORDERS 0
#define QOR_CL_COMPLEX_SSE 1
#include "RealCodelets.inc"
#include "ComplexSse.inc"

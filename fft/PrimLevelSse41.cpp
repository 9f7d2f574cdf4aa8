// Members of level 4 (SSE4.1).
#define PRIM_LANES 2
// Set before the include so PrimPasses.inc builds this level with it, as the SSSE3 level does; the
// SSE2 and AVX levels leave it unset.
#define PRIM_ROW_PREFETCH 1
#include "PrimPasses.inc"

namespace qor::fft {

// Uses the SSSE3 plan family, as levels 2 and 3 do, but with the second template argument true.
const PrimLevelOps prim_ops_sse41 = {
    mediumForward<kPlanSsse3, true>, mediumInverse<kPlanSsse3, true>, leafForward<kPlanSsse3, true>, leafInverse<kPlanSsse3, true>,
    splitForward,          splitInverse,          cmul,               cmulAccJoinFirst,
    gatherRows,            scatterRows,           radix8Block<false>, radix4Block<false>,
    radix8Block<true>,     radix4Block<true>,
};

} // namespace qor::fft

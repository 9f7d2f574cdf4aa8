// Members of level 2 (SSSE3); level 3 (SSSE3 with MOVBE) runs them as well for now.
#define PRIM_LANES 2
#define PRIM_ROW_PREFETCH 1
#include "PrimPasses.inc"

namespace qor::fft {

const PrimLevelOps prim_ops_ssse3 = {
    mediumForward<kPlanSsse3, false>, mediumInverse<kPlanSsse3, false>, leafForward<kPlanSsse3, false>, leafInverse<kPlanSsse3, false>,
    splitForward,          splitInverse,          cmul,               cmulAccJoinFirst,
    gatherRows,            scatterRows,           radix8Block<false>, radix4Block<false>,
    radix8Block<true>,     radix4Block<true>,
};

} // namespace qor::fft

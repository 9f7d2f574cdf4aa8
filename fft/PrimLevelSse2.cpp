// Members of levels 0 and 1 (SSE2 only: level 0 serves processors without SSE3).
#define PRIM_LANES 2
#include "PrimPasses.inc"

namespace qor::fft {

const PrimLevelOps prim_ops_sse2 = {
    mediumForward<kPlanSse2, false>, mediumInverse<kPlanSse2, false>, leafForward<kPlanSse2, false>, leafInverse<kPlanSse2, false>,
    splitForward,          splitInverse,          cmul,               cmulAccJoinFirst,
    gatherRows,            scatterRows,           radix8Block<false>, radix4Block<false>,
    radix8Block<true>,     radix4Block<true>,
};

} // namespace qor::fft

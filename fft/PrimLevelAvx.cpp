// Members of level 5 (AVX, without AVX2 or FMA).
#define PRIM_LANES 4
#include "PrimPasses.inc"

namespace qor::fft {

const PrimLevelOps prim_ops_avx = {
    mediumForward<kPlanAvx, true>, mediumInverse<kPlanAvx, true>, leafForward<kPlanAvx, true>, leafInverse<kPlanAvx, true>,
    splitForward,          splitInverse,          cmul,               cmulAccProductFirst,
    gatherRows,            scatterRows,           radix8Block<false>, radix4Block<false>,
    radix8Block<true>,     radix4Block<true>,
};

} // namespace qor::fft

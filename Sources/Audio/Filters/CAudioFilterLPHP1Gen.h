// "audio:fltgen-lphp1": one first-order stage per request from "freq": type 0 low-pass, 1 high-pass
// (input minus the low-pass), 2 high-pass with exactly -3 dB at the cut-off. The low-pass pole p is
// chosen so that the low-pass is -3 dB at "freq". List A holds A0, A1 and list B holds B0 of
// (A0 + A1 z^-1) / (1 + B0 z^-1).
#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace qor {

class CAudioFilterLPHP1Gen : public CAudioFilterGen {
public:
    CError* init() override;
    void generate(CAudioFilterStageList& stages, double sampleRate, const double* values, int32_t valueCount,
                  const CFilterNameMap& names, CZEPRAContext* context) override;

    int32_t type = 0;
};

} // namespace qor

// "audio:fltgen-rbj": one biquad per request from "freq", "gain" (linear factor) and "bw" (octaves, or
// Q with "is-q"), with the Audio EQ Cookbook formulas for types 0 to 8 (LPF, HPF, BPF with 0 dB peak,
// BPF with peak Q, notch, APF, peakingEQ, lowShelf, highShelf), 9 (all-pass from a pole radius "bw")
// and 10 (low-pass minus high-pass numerator).
#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace qor {

class CAudioFilterRBJGen : public CAudioFilterGen {
public:
    CError* init() override;
    void generate(CAudioFilterStageList& stages, double sampleRate, const double* values, int32_t valueCount,
                  const CFilterNameMap& names, CZEPRAContext* context) override;

    int32_t type = 0;
    bool isQ = false;
    bool isType2 = false;
    bool isInverted = false;
};

} // namespace qor

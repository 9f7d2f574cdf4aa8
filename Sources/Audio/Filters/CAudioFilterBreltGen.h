// "audio:fltgen-brelt": one peaking (types 0-2) or band-pass (types 3-5) biquad per request whose gain
// at half the sample rate follows its analogue prototype. Types 2 and 5 are the prescribed-Nyquist
// parametric design (Orfanidis 1997); 0/3 work in radians and 1/4 in units of fs/2, taking the band
// from the lower band edge.
#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace qor {

class CAudioFilterBreltGen : public CAudioFilterGen {
public:
    CError* init() override;
    void generate(CAudioFilterStageList& stages, double sampleRate, const double* values, int32_t valueCount,
                  const CFilterNameMap& names, CZEPRAContext* context) override;

    // The prescribed-Nyquist design; centre and bandwidth in cycles per sample. c = b0, b1, b2, a0, a1, a2.
    static void designParametric(double G0, double G, double GB, double f, double df, double c[6]);
    static void designRadian(double G0, double G, double GB, double S, double lowEdge, double c[6]);
    static void designNyquistUnit(double G0, double G, double GB, double S, double lowEdge, double c[6]);

    int32_t type = 0;
};

} // namespace qor

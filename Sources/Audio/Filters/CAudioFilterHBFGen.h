// "audio:fltgen-hbf": a polyphase half-band low-pass from two lists of all-pass coefficients "a" and "b"
// (1 to 8 each, equal counts): H(z) = 0.5 (A1(z^2)...AN(z^2) + z^-1 B1(z^2)...BN(z^2)), each section
// (c + z^-2) / (1 + c z^-2). Every request appends the same stage, whatever the rate and values.
#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace qor {

class CAudioFilterHBFGen : public CAudioFilterGen {
public:
    static constexpr int kMaxCoefficients = 8;

    CError* init() override;
    void generate(CAudioFilterStageList& stages, double sampleRate, const double* values, int32_t valueCount,
                  const CFilterNameMap& names, CZEPRAContext* context) override;

    CArray<double> a;
    CArray<double> b;
};

} // namespace qor

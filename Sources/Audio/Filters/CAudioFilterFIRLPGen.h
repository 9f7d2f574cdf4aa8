// "audio:fltgen-firlp": a linear-phase windowed-sinc low-pass (Blackman window) from "length" (seconds),
// "freq" (Hz) and "power": the kernel of 2v + 1 taps, v = floor(rate^2 length / freq / 8), optionally
// convolved with itself 2^power - 1 times (the response raised to the power 2^power). One stage without
// kernel set, the taps in list A; the stage list's latency grows by the kernel's delay.
//
// "power" is clamped to 0..4 before it is rounded, and the half-length is capped so that the kernel
// never exceeds kMaxTaps taps (a longer kernel would not fit the references the convolver walks).
#pragma once

#include "Audio/Filters/CAudioFilterGen.h"

namespace qor {

class CAudioFilterFIRLPGen : public CAudioFilterGen {
public:
    static constexpr int kMaxTaps = 65535;
    static constexpr int kMaxPower = 4;

    void generate(CAudioFilterStageList& stages, double sampleRate, const double* values, int32_t valueCount,
                  const CFilterNameMap& names, CZEPRAContext* context) override;

    // In-place real DFT of `size` (a power of two) values in the packed layout (DC, Nyquist, then Re/Im
    // of bins 1 .. size/2 - 1). Forward (direction +1) is unscaled; inverse (-1) includes 1/size, so
    // forward then inverse is the identity.
    static void realDft(double* data, int size, int direction);
};

} // namespace qor

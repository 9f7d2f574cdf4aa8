/*
 * Turns a "freq" value into one first-order stage: init fixes the type (0 to 2), and generate
 * computes the pole from the cut-off, picks the numerator for the type and appends A0, A1 and B0
 * with a kernel set chosen by type.
 */
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"

#include <cmath>

#include "Core/CError.h"
#include "kernels/ZepraDsp.h"

namespace qor {

namespace {}

CError* CAudioFilterLPHP1Gen::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    type = getAttrInt(CString("type"));
    if (type < 0 || type > 2)
        return raiseError(fullName,
                          "@qorstr_CAudioFilterLPHP1Gen_init_InvalidType Invalid filter type '%1' specified.",
                          getAttrString(CString("type")));
    return nullptr;
}

void CAudioFilterLPHP1Gen::generate(CAudioFilterStageList& stages, double fs, const double* values,
                                    int32_t valueCount, const CFilterNameMap& names, CZEPRAContext* context) {
    double f = 0.0;
    if (!findValue(names, values, valueCount, "freq", f)) return;
    // A cut-off at or below 0 Hz has its pole on the unit circle: no filter.
    if (!(f > 0.0)) return;
    const double w = f * 6.283185307179586 / fs;
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double d = 2.0 - c;
    // alpha = (1 - d) + sqrt(d^2 - 1) with d = 2 - cos w; e.g. f = fs/4 gives w = pi/2, c = 0, d =
    // 2, alpha = sqrt(3) - 1 ≈ 0.732, pole p ≈ 0.268 and B0 = -p ≈ -0.268.
    const double alpha = (1.0 - d) + std::sqrt(d * d - 1.0);
    const double p = 1.0 - alpha;
    const double n = 0.0 - p;
    double a0, a1;
    if (type == 0) {
        a0 = alpha;
        a1 = 0.0;
    } else if (type == 1) {
        a0 = p;
        a1 = n;
    } else {
        // The square root is the magnitude at w of (p + n z^-1)/(1 + n z^-1), so dividing the
        // constant by it makes the scaled high-pass reach exactly that constant at the cut-off.
        const double g =
            0.7079457843841379 / std::sqrt((((p + n * c) * (p + n * c)) + (n * s) * (n * s)) /
                                           (((n * c + 1.0) * (n * c + 1.0)) + (n * s) * (n * s)));
        a0 = p * g;
        a1 = g * n;
    }
    // A pole on or outside the unit circle, a pole at zero, or any non-finite coefficient adds no
    // stage.
    if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(n) || !(std::fabs(n) < 1.0) || n == 0.0)
        return;
    CAudioFilterStage* stage = stages.appendStage();
    // Each type has its own kernel-set key, so each type builds its set once per context.
    static const int kKeys[3] = {9, 10, 16};
    bool created = false;
    if (CAudioFilterKernelSet* set =
            CZEPRAFilterWorkspace::findOrCreateKernelSet(context, kKeys[type], created)) {
        if (created) {
            const CZEPRAOpDesc* run = type == 0   ? &zepra::fltlp1
                                      : type == 1 ? &zepra::flthp1
                                                  : &zepra::flthp1g;
            *set = CAudioFilterKernelSet{&zepra::fltlphp1i, &zepra::fltlphp1u, run, 104};
        }
        stage->kernelSet = set;
    }
    stage->listA.append(a0);
    stage->listA.append(a1);
    stage->listB.append(n);
}

} // namespace qor

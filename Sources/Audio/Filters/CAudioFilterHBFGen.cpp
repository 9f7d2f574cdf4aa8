/*
 * Builds a half-band filter stage from two equal-length coefficient lists: init reads and checks
 * "a" and "b", and generate appends one stage holding copies of both lists, bound to a kernel set
 * shared within the context by every generator with the same coefficient count.
 */
#include "Audio/Filters/CAudioFilterHBFGen.h"

#include "Core/CError.h"
#include "kernels/ZepraDsp.h"

namespace qor {

namespace {

// Splits the attribute's text at ',' (empty pieces dropped) and parses each piece; a piece that is not
// a plain decimal number is 0.0. Returns the piece count.
int readList(CObject* object, const char* name, CArray<double>& out) {
    CStringArray pieces;
    object->getAttrString(CString(name)).split(pieces, ',', true);
    // out is cleared first, so a repeated init replaces the list rather than extending it.
    out.setCount(0);
    for (const CString* piece : pieces) {
        double v = 0.0;
        if (!CAudioFilterGen::parseDecimal(*piece, v)) v = 0.0;
        out.append(v);
    }
    return pieces.count();
}

} // namespace

CError* CAudioFilterHBFGen::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    if (readList(this, "a", a) == 0)
        return raiseError(fullName,
                          "@qorstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined.");
    if (readList(this, "b", b) == 0)
        return raiseError(fullName,
                          "@qorstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined.");
    if (a.count() != b.count())
        return raiseError(
            fullName,
            "@qorstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count should match in 'a' and "
            "'b' coefficient lists.");
    // The kernels take at most 16 coefficients, and larger counts would share keys with other kinds.
    if (a.count() > kMaxCoefficients)
        return raiseError(
            fullName,
            "@qorstr_CAudioFilterHBFGen_init_TooManyCoeffs Too many coefficients defined: at most 8 "
            "in each of the 'a' and 'b' lists.");
    return nullptr;
}

void CAudioFilterHBFGen::generate(CAudioFilterStageList& stages, double, const double*, int32_t,
                                  const CFilterNameMap&, CZEPRAContext* context) {
    const int n = a.count();
    // These are the same checks as init, so an object whose lists fail them adds no stage at all.
    if (n < 1 || n > kMaxCoefficients || b.count() != n) return;
    CAudioFilterStage* stage = stages.appendStage();
    bool created = false;
    // The kernel set is keyed by the coefficient count n (1 to 8) and filled only when first
    // created; e.g. n = 3 selects entry index 2 of the kernel tables, and later requests with
    // three coefficients reuse that set.
    if (CAudioFilterKernelSet* set = CZEPRAFilterWorkspace::findOrCreateKernelSet(context, n, created)) {
        if (created)
            *set = CAudioFilterKernelSet{&zepra::flthbfi[n - 1], &zepra::flthbfi[n - 1],
                                         &zepra::flthbf[n - 1], uint32_t(80 * (n + 1))};
        // If no set is found or created, the stage keeps no kernel set but still receives the
        // coefficients.
        stage->kernelSet = set;
    }
    for (double v : a)
        stage->listA.append(v);
    for (double v : b)
        stage->listB.append(v);
}

} // namespace qor

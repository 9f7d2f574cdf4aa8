/*
 * Computes one biquad per request: init reads the type and the three flags, and generate reads
 * "freq", "gain" and "bw", derives alpha and the shelf term, fills b0 to a2 for the type and hands
 * them to appendBiquad with a kernel key that depends on the type's group.
 */
#include "Audio/Filters/CAudioFilterRBJGen.h"

#include <cmath>

#include "Core/CError.h"

namespace qor {

namespace {}

CError* CAudioFilterRBJGen::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    type = getAttrInt(CString("type"));
    if (type < 0 || type > 10)
        return raiseError(fullName,
                          "@qorstr_CAudioFilterRBJGen_init_InvalidType Invalid filter type '%1' specified.",
                          getAttrString(CString("type")));
    isQ = getAttrBool(CString("is-q"));
    isType2 = getAttrBool(CString("is-type2"));
    isInverted = getAttrBool(CString("is-inverted"));
    return nullptr;
}

void CAudioFilterRBJGen::generate(CAudioFilterStageList& stages, double fs, const double* values,
                                  int32_t valueCount, const CFilterNameMap& names, CZEPRAContext* context) {
    double f0 = 0.0, g = 0.0, bw = 0.0;
    // Any missing value adds no stage, as does a frequency above half the rate; f0 = fs/2 still
    // passes.
    if (!findValue(names, values, valueCount, "freq", f0) || 2.0 * f0 > fs) return;
    if (!findValue(names, values, valueCount, "gain", g) || !findValue(names, values, valueCount, "bw", bw))
        return;
    const double A = std::sqrt(g);
    const double w0 = f0 * 6.283185307179586 / fs;
    const double sn = std::sin(w0);
    const double cs = std::cos(w0);
    const double ln2 = 0.6931471805599453;
    double alpha, shelf;
    // With is-q, bw is Q and alpha = sin(w0)/(2Q); otherwise bw is a bandwidth in octaves, scaled
    // by w0/sin(w0) unless is-type2 is set.
    if (isQ) {
        alpha = sn / (2.0 * bw);
        shelf = sn * std::sqrt(A) / bw;
    } else {
        if (isType2)
            alpha = sn * std::sinh(bw * 0.5 * ln2);
        else
            alpha = sn * std::sinh(bw * 0.5 * w0 * ln2 / sn);
        shelf = alpha * 2.0 * std::sqrt(A);
    }
    // Worked case, type 0 with is-q: fs = 48000 and f0 = 12000 give w0 = pi/2, sn = 1, cs = 0; Q =
    // 0.7071 gives alpha ≈ 0.7071, so b = (0.5, 1, 0.5) and a = (1.7071, 0, 0.2929).
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    // kind groups the types for the kernel key 11 + kind: 1 low-pass, 2 high-pass, 3 both
    // band-pass types, 4 notch, and 0 for types 5 to 10.
    int kind = 0;
    switch (type) {
    case 0:
        b1 = 1.0 - cs;
        b0 = b1 / 2.0;
        b2 = b0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        kind = 1;
        break;
    case 1:
        b0 = (1.0 + cs) / 2.0;
        b1 = -(1.0 + cs);
        b2 = b0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        kind = 2;
        break;
    case 2:
        b0 = alpha;
        b1 = 0.0;
        b2 = -alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        kind = 3;
        break;
    case 3:
        b0 = sn / 2.0;
        b1 = 0.0;
        b2 = -b0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        kind = 3;
        break;
    case 4:
        b0 = 1.0;
        b1 = -2.0 * cs;
        b2 = 1.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        kind = 4;
        break;
    case 5:
        b0 = 1.0 - alpha;
        b1 = -2.0 * cs;
        b2 = 1.0 + alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    case 6:
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cs;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha / A;
        break;
    case 7:
        b0 = A * ((A + 1.0) - (A - 1.0) * cs + shelf);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
        b2 = A * ((A + 1.0) - (A - 1.0) * cs - shelf);
        a0 = (A + 1.0) + (A - 1.0) * cs + shelf;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
        a2 = (A + 1.0) + (A - 1.0) * cs - shelf;
        break;
    case 8:
        b0 = A * ((A + 1.0) + (A - 1.0) * cs + shelf);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
        b2 = A * ((A + 1.0) + (A - 1.0) * cs - shelf);
        a0 = (A + 1.0) - (A - 1.0) * cs + shelf;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
        a2 = (A + 1.0) - (A - 1.0) * cs - shelf;
        break;
    case 9: {
        // Here bw is a pole radius r: b2 reduces to cs^2 + sn^2 = 1 for nonzero r and a2 to r^2,
        // giving r^2 - 2r cos(w0) z^-1 + z^-2 over 1 - 2r cos(w0) z^-1 + r^2 z^-2.
        const double r = bw;
        b0 = r * r;
        b1 = -2.0 * r * cs;
        const double cr = cs / r, sr = sn / r;
        b2 = r * r * (cr * cr + sr * sr);
        a0 = 1.0;
        a1 = -2.0 * r * cs;
        const double rc = r * cs, rs = r * sn;
        a2 = rc * rc + rs * rs;
        break;
    }
    case 10:
        b0 = -cs;
        b1 = 2.0;
        b2 = -cs;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;
        break;
    // Types outside 0 to 10 add no stage.
    default:
        return;
    }
    // is-inverted affects only the low-pass and high-pass types; negating all three b coefficients
    // flips the sign of the output.
    if (isInverted && (type == 0 || type == 1)) {
        b0 = -b0;
        b1 = -b1;
        b2 = -b2;
    }
    appendBiquad(stages, context, 11 + kind, b0, b1, b2, a0, a1, a2);
}

} // namespace qor

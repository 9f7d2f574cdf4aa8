/*
 * Designs one second-order section per request from the "freq", "gain" and "bw" values. generate
 * turns these into a normalised centre S = freq / rate and a lower band edge, picks one of three
 * static design routines by the configured type, and passes the six raw coefficients to
 * appendBiquad under kernel key 11. init must run first, because it reads and checks type; the
 * design routines share no state. A centre above half the rate, a missing value or an unstable
 * result leaves the stage list unchanged.
 */
#include "Audio/Filters/CAudioFilterBreltGen.h"

#include <cmath>

#include "Audio/Filters/FilterMath.h"
#include "Core/CError.h"

namespace qor {

namespace {
inline double sq(double x) {
    return x * x;
}
} // namespace

CError* CAudioFilterBreltGen::init() {
    // The base initialisation runs first; its error is passed on with this object's name before
    // type is read.
    if (CError* e = CObject::init()) return passError(e, fullName);
    type = getAttrInt(CString("type"));
    // Only types 0 to 5 have a branch in generate, so any other type fails here, at
    // initialisation.
    if (type < 0 || type > 5)
        return raiseError(fullName,
                          "@qorstr_CAudioFilterBreltGen_init_InvalidType Invalid filter type '%1' specified.",
                          getAttrString(CString("type")));
    return nullptr;
}

void CAudioFilterBreltGen::designRadian(double G0, double G, double GB, double S, double lowEdge,
                                        double c[6]) {
    // Capping the centre below 0.5 cycles per sample keeps w0 below pi, so tan(w0 / 2) stays
    // finite.
    const double w0 = 2.0 * kFilterPi * std::fmin(0.49000000953674316, S);
    const double wl = 2.0 * kFilterPi * std::fmin(0.47999998927116394, lowEdge);
    const double G02 = G0 * G0, G2 = G * G, GB2 = GB * GB;
    const double pi2 = 9.869604401089358, pi4 = 97.40909103400243, twoPi2 = 19.739208802178716;
    const double wl2 = wl * wl, w02 = w0 * w0;
    const double X = twoPi2 * wl2 * w02 * (G2 - G02);
    const double Y = (GB2 - G2) * wl2 * (pi4 + w02 * w02);
    const double Z = (G02 - GB2) * pi2 * (wl2 * wl2 + w02 * w02);
    const double P = (GB2 * X + G02 * Y + G2 * Z) / (X + Y + Z);
    const double G1 = std::sqrt(P);
    const double T2 = sq(std::tan(w0 / 2.0));
    const double K2 = sq(std::tan(w02 * 0.15915494309189535));
    const double E = G2 - G02;
    const double l = std::sqrt((G2 - P) * E) * std::fabs(K2 / (E * K2));
    const double W2 = l * T2;
    const double A2 = T2 * (2.0 * (l - 1.0) - (G02 - P) * T2 / (E * K2));
    const double A = std::sqrt(A2);
    const double B = std::sqrt((2.0 * G1 * (G0 - G1) - E * W2 * (G02 - P) / (E * K2)) * W2 + P * A2);
    // At z = 1 the sums are 4 G0 W2 over 4 W2, so the DC gain is G0. At z = -1 they are 4 G1 over
    // 4, so the gain at half the rate is G1 = sqrt(P), whatever A and B are.
    c[0] = G1 + B + G0 * W2;
    c[1] = 2.0 * (G0 * W2 - G1);
    c[2] = G1 - B + G0 * W2;
    c[3] = 1.0 + A + W2;
    c[4] = 2.0 * (W2 - 1.0);
    c[5] = 1.0 - A + W2;
}

void CAudioFilterBreltGen::designNyquistUnit(double G0, double G, double GB, double S, double lowEdge,
                                             double c[6]) {
    double U = std::fmin(0.99, 2.0 * S);
    double L = std::fmin(0.98, 2.0 * lowEdge);
    // Within 0.01 of U = 0.5, U and L are both scaled by 0.99, which moves the design off that
    // point while the edge keeps its ratio to the centre.
    if (std::fabs(U - 0.5) < 0.01) {
        U = U * 0.99;
        L = L * 0.99;
    }
    const double G02 = G0 * G0, G2 = G * G, GB2 = GB * GB;
    const double U2 = U * U, L2 = L * L, U4 = U2 * U2, L4 = L2 * L2;
    const double N = G2 * (GB2 - G02) * (L4 + U4) - 2.0 * U2 * L2 * GB2 * (G2 - G02);
    const double D = (GB2 - G02) * (L4 + U4) - 2.0 * U2 * L2 * (G2 - G02);
    const double M = (G2 - GB2) * L2;
    const double P = (N + G02 * (1.0 + U4) * M) / (D + (1.0 + U4) * M);
    const double Q = (N + G02 * (4.0 * U4 + 0.25) * M) / (D + (4.0 * U4 + 0.25) * M);
    const double T2 = sq(std::tan(U * 1.5707963267948966));
    const double T4 = T2 * T2;
    const double O = std::sqrt((G02 - G2) / (P - G2));
    const double R = 1.0 / ((Q - G2) * (P - G2));
    const double Cq = (G02 - G2) * (P - Q) + T4 * (P - G2) * (G02 - Q);
    const double V = (G2 - G02) * 2.0 * T2 * (P - G2);
    const double Y = (Q - G2) * O * 2.0 * T2 * (P - G2);
    const double An = std::sqrt(R * (Cq + V + Y));
    const double sP = std::sqrt(P);
    const double Bn = std::sqrt(R * (G2 * Cq + Q * V + G0 * sP * Y));
    // Here the DC gain is 4 G0 T2 / 4 T2 = G0, and the gain at half the rate is 4 sqrt(P) O / 4 O
    // = sqrt(P).
    c[0] = Bn + G0 * T2 + sP * O;
    c[1] = 2.0 * (G0 * T2 - sP * O);
    c[2] = G0 * T2 - Bn + sP * O;
    c[3] = An + O + T2;
    c[4] = 2.0 * (T2 - O);
    c[5] = O - An + T2;
}

void CAudioFilterBreltGen::designParametric(double G0, double G, double GB, double f, double df,
                                            double c[6]) {
    const double w0 = 2.0 * kFilterPi * f;
    const double dw = 2.0 * kFilterPi * df;
    const double G02 = G0 * G0, G2 = G * G, GB2 = GB * GB;
    const double F = std::fabs(G2 - GB2);
    const double G00 = std::fabs(G2 - G02);
    const double F00 = std::fabs(GB2 - G02);
    const double pi2 = kFilterPi * kFilterPi;
    const double q = sq(w0 * w0 - pi2);
    const double G1 = std::sqrt((G02 * q * F + G2 * pi2 * F00 * dw * dw) / (q * F + pi2 * F00 * dw * dw));
    const double G01 = std::fabs(G2 - G0 * G1);
    const double G11 = std::fabs(G2 - G1 * G1);
    const double F01 = std::fabs(GB2 - G0 * G1);
    const double F11 = std::fabs(GB2 - G1 * G1);
    const double W2 = std::sqrt(G11 / G00) * sq(std::tan(w0 / 2.0));
    const double DW = (1.0 + std::sqrt(F00 / F11) * W2) * std::tan(dw / 2.0);
    const double Cp = F11 * DW * DW - 2.0 * W2 * (F01 - std::sqrt(F00 * F11));
    const double Dp = 2.0 * W2 * (G01 - std::sqrt(G00 * G11));
    const double A = std::sqrt((Cp + Dp) / F);
    const double B = std::sqrt((G2 * Cp + GB2 * Dp) / F);
    // The same sums as in designRadian apply: the DC gain is G0 and the gain at z = -1 is G1, the
    // value derived from w0 and dw above.
    c[0] = G1 + G0 * W2 + B;
    c[1] = -2.0 * (G1 - G0 * W2);
    c[2] = G1 - B + G0 * W2;
    c[3] = 1.0 + W2 + A;
    c[4] = -2.0 * (1.0 - W2);
    c[5] = 1.0 + W2 - A;
}

void CAudioFilterBreltGen::generate(CAudioFilterStageList& stages, double fs, const double* values,
                                    int32_t valueCount, const CFilterNameMap& names, CZEPRAContext* context) {
    double f0 = 0.0, g = 0.0, bw = 0.0;
    // A centre above half the rate has no design, and the request appends no stage.
    if (!findValue(names, values, valueCount, "freq", f0) || 2.0 * f0 > fs) return;
    if (!findValue(names, values, valueCount, "gain", g) || !findValue(names, values, valueCount, "bw", bw))
        return;
    // Example: f0 = 1000, fs = 48000, bw = 1 give S ≈ 0.0208, down ≈ 0.707 and up ≈ 1.414. The
    // lower edge is then S × 0.707 and the type 2 bandwidth S × 0.707; both edges lie h doublings
    // from S.
    const double S = f0 / fs;
    const double h = bw * 0.5;
    const double down = std::pow(0.5, h);
    const double up = std::exp2(h);
    // With G0 = 1, a gain of exactly 1 makes G2 - G02 zero, and that difference is a divisor (E in
    // designRadian, G00 in designParametric). A gain within 0.001 of 1 is therefore replaced by
    // 0.999.
    const double gp = std::fabs(g - 1.0) < 0.001 ? 0.999 : g;
    double c[6];
    switch (type) {
    case 0:
        // Peaking types use reference gain 1, peak gain gp and band-edge gain sqrt(gp).
        designRadian(1.0, gp, std::sqrt(gp), S, S * down, c);
        break;
    case 1:
        designNyquistUnit(1.0, gp, std::sqrt(gp), S, S * down, c);
        break;
    case 2:
        designParametric(1.0, gp, std::sqrt(gp), S, S * (up - down), c);
        break;
    case 3:
        // The band-pass types use G0 = 0 and G = 1, so the section passes nothing at DC. Only type
        // 3 then scales the numerator by g (the unadjusted value, not gp).
        designRadian(0.0, 1.0, 0.7071067811865476, S, S * down, c);
        c[0] *= g;
        c[1] *= g;
        c[2] *= g;
        break;
    case 4:
        designNyquistUnit(0.0, 1.0, 0.7071067811865476, S, S * down, c);
        break;
    case 5: {
        // The centre and the upper edge are both capped at 0.5, so the bandwidth passed is
        // min(0.5, up × sc) - down × sc.
        const double sc = std::fmin(0.5, S);
        designParametric(0.0, 1.0, 0.7071067811865476, sc, std::fmin(0.5, up * sc) - down * sc, c);
        break;
    }
    default:
        return;
    }
    // Key 11 selects the common biquad kernels. appendBiquad divides by c[3] and may still drop
    // the section as unstable.
    appendBiquad(stages, context, 11, c[0], c[1], c[2], c[3], c[4], c[5]);
}

} // namespace qor

// The sample guards: host input cleaning (not finite -> 0, magnitudes limited to 1e4, every other
// value bit for bit), the run kernels clearing a history that is no longer finite at the end of the
// block, and the HeatCore stage held within its bound for very loud input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DspSupport.h"
#include "kernels/ZepraDsp.h"
#include "kernels/ZepraGuard.h"

using namespace qor;
using namespace dsptest;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Turns the guards back on whatever a test does.
struct GuardsOnAtEnd {
    ~GuardsOnAtEnd() { zepraSetGuardsForTesting(kZepraGuardAll); }
};

struct CleanRow {
    double in;
    double expected; // compared bit for bit
};

const CleanRow kCleanRows[] = {
    {kNaN, 0.0},
    {-kNaN, 0.0},
    {kInf, 0.0},
    {-kInf, 0.0},
    {1e5, 1e4},
    {-1e30, -1e4},
    {1e300, 1e4},
    {std::numeric_limits<double>::max(), 1e4},
    {std::nextafter(1e4, 2e4), 1e4},
    {1e4, 1e4},
    {-1e4, -1e4},
    {9999.999, 9999.999},
    {-0.0, -0.0},
    {0.0, 0.0},
    {4.9e-324, 4.9e-324},
    {-2.2e-308, -2.2e-308},
    {0.123456789, 0.123456789},
    {-1.0, -1.0},
};

std::string show(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

} // namespace

// Every row in every position of buffers of odd and even length, from 64-bit and from 32-bit samples.
TEST(DspGuard, CleanInputTable) {
    GuardsOnAtEnd restore;
    for (int length : {1, 2, 3, 7, 8}) {
        for (const CleanRow& row : kCleanRows) {
            for (int at = 0; at < length; ++at) {
                SCOPED_TRACE(show(row.in) + " at " + std::to_string(at) + " of " + std::to_string(length));
                std::vector<double> in(size_t(length), 0.25), out(size_t(length) + 1, 7.0);
                in[size_t(at)] = row.in;
                zepraCleanInput(out.data(), in.data(), length);
                EXPECT_TRUE(sameBits(out[size_t(at)], row.expected)) << show(out[size_t(at)]);
                for (int i = 0; i < length; ++i)
                    if (i != at) {
                        EXPECT_EQ(out[size_t(i)], 0.25);
                    }
                EXPECT_EQ(out[size_t(length)], 7.0) << "nothing written past the end";
                // In place.
                zepraCleanInput(in.data(), in.data(), length);
                EXPECT_TRUE(sameBits(in[size_t(at)], row.expected));
                // From 32-bit samples: the float's value, cleaned the same way.
                const float f = float(row.in);
                if (std::isfinite(row.in) && !std::isfinite(f)) continue; // beyond float's range
                std::vector<float> fin(size_t(length), 0.25f);
                fin[size_t(at)] = f;
                zepraCleanInput(out.data(), fin.data(), length);
                const double fexpected = std::isfinite(f) ? std::fmax(-1e4, std::fmin(1e4, double(f))) : 0.0;
                EXPECT_TRUE(sameBits(out[size_t(at)], fexpected)) << show(out[size_t(at)]);
            }
        }
    }
    // Switched off: a plain copy, bad values included; n <= 0 writes nothing.
    zepraSetGuardsForTesting(kZepraGuardStates);
    std::vector<double> in = {kNaN, 1e30, -kInf}, out(3, 0.0);
    zepraCleanInput(out.data(), in.data(), 3);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[1], 1e30);
    EXPECT_EQ(out[2], -kInf);
    zepraSetGuardsForTesting(kZepraGuardAll);
    zepraCleanInput(out.data(), in.data(), 0);
    EXPECT_EQ(out[1], 1e30);
}

TEST(DspGuard, AllFinite) {
    EXPECT_TRUE(zepraAllFinite(nullptr, 0));
    std::vector<double> v = {1e308, 1e308, -1e308, 4.9e-324, 0.0};
    EXPECT_TRUE(zepraAllFinite(v.data(), 5)) << "large values that would overflow a plain sum";
    for (double bad : {kNaN, kInf, -kInf})
        for (size_t at = 0; at < v.size(); ++at) {
            auto w = v;
            w[at] = bad;
            EXPECT_FALSE(zepraAllFinite(w.data(), int32_t(w.size()))) << at;
        }
    EXPECT_TRUE(zepraFinite(1.0, -2.0, 1e308));
    EXPECT_FALSE(zepraFinite(1.0, kNaN));
}

namespace {

// A stage of a run kernel: its state record made by `setup`, the history field(s) that `poison`
// spoils and `clear` sets to zero, as the kernel's clearing should.
struct StateRow {
    const char* name;
    const CZEPRAOpDesc* run;
    int stateDoubles;
    std::function<void(Lab&, int state)> setup;
    std::function<void(double* state, double bad)> poison;
    std::function<void(double* state)> clear;
    bool hasSide; // the HeatCore kernels' fourth operand
};

const std::vector<double> kPeakCoeffs = {1.05, -1.87, 0.83, -1.867, 0.886};
const std::vector<double> kPeakCoeffs2 = {1.02, -1.8, 0.8, -1.8, 0.82};
const std::vector<double> kOnePole = {0.0, -0.999, -0.998};

CZEPRABiquadState* biquad(double* p) {
    return reinterpret_cast<CZEPRABiquadState*>(p);
}
CZEPRAOnePoleState* onePole(double* p) {
    return reinterpret_cast<CZEPRAOnePoleState*>(p);
}

// The half-band state of order N: N coefficients, d, rings of four. Ring value 4 r + 3 is the first
// value ring r gives back: for order 4 ring 1 is section 0 of branch A, for order 16 ring 10 is
// section 0 of branch B. (A spoiled d needs no clearing: every sample writes it anew.)
std::function<void(double*, double)> halfBandPoison(int order, int ringValue) {
    return [order, ringValue](double* p, double bad) { p[order + 1 + ringValue] = bad; };
}
std::function<void(double*)> halfBandClear(int order) {
    return [order](double* p) { std::memset(p + order, 0, sizeof(double) * size_t(1 + (order + 2) * 4)); };
}

std::vector<double> heatCoreRecord() {
    // The description's defaults of the equaliser's stage.
    std::vector<double> p(28, 0.0);
    p[0] = 1 / 1.05, p[1] = 1 / 1.1, p[2] = 3.5, p[3] = 4.8, p[4] = -1.8, p[5] = 0.5, p[6] = 1.0, p[7] = 0.15;
    p[8] = 1.009, p[26] = 50.0, p[27] = 1.0;
    return p;
}

const StateRow kStateRows[] = {
    {"biquad", &zepra::fltbiqcommon, 25,
     [](Lab& lab, int st) { lab.run(zepra::fltbiqi, 0, 44100, {st, lab.slot(kPeakCoeffs)}); },
     [](double* p, double bad) { biquad(p)->w2 = bad; }, [](double* p) { biquad(p)->w1 = biquad(p)->w2 = 0; },
     false},
    {"biquad in a fade", &zepra::fltbiqlp, 25,
     [](Lab& lab, int st) {
         lab.run(zepra::fltbiqi, 0, 44100, {st, lab.slot(kPeakCoeffs)});
         lab.run(zepra::fltbiqu, 0, 0, {st, lab.slot(kPeakCoeffs2)});
     },
     [](double* p, double bad) { biquad(p)->u1 = bad; },
     [](double* p) { biquad(p)->w1 = biquad(p)->w2 = biquad(p)->u1 = biquad(p)->u2 = 0; }, false},
    {"one-pole low-pass", &zepra::fltlp1, 13,
     [](Lab& lab, int st) { lab.run(zepra::fltlphp1i, 0, 44100, {st, lab.slot(kOnePole)}); },
     [](double* p, double bad) { onePole(p)->s = bad; }, [](double* p) { onePole(p)->s = 0; }, false},
    {"one-pole high-pass with gain", &zepra::flthp1g, 13,
     [](Lab& lab, int st) { lab.run(zepra::fltlphp1i, 0, 44100, {st, lab.slot(kOnePole)}); },
     [](double* p, double bad) { onePole(p)->s = bad; }, [](double* p) { onePole(p)->s = 0; }, false},
    {"half-band order 4, a ring", &zepra::flthbf[1], zepraHalfBandStateBytes(4) / 8,
     [](Lab& lab, int st) {
         lab.run(zepra::flthbfi[1], 0, 0, {st, lab.slot(std::vector<double>{0.1, 0.6, 0.3, 0.8})});
     },
     halfBandPoison(4, 4 * 1 + 3), halfBandClear(4), false},
    {"half-band order 16, a ring of branch B", &zepra::flthbf[7], zepraHalfBandStateBytes(16) / 8,
     [](Lab& lab, int st) { lab.run(zepra::flthbfi[7], 0, 0, {st, lab.slot(noise(16, 3, 0.9))}); },
     halfBandPoison(16, 4 * 10 + 3), halfBandClear(16), false},
    {"heatcore", &zepra::heatcore, 28,
     [](Lab& lab, int st) {
         std::memcpy(lab.at(st), heatCoreRecord().data(), 28 * 8);
         lab.run(zepra::heatcorei, 0, 44100, {st});
     },
     [](double* p, double bad) { p[11] = bad; }, [](double* p) { p[11] = 0; }, true},
    {"heatcore2", &zepra::heatcore2, 28,
     [](Lab& lab, int st) {
         auto rec = heatCoreRecord();
         std::memcpy(lab.at(st), rec.data(), 28 * 8);
         lab.run(zepra::heatcorei, 0, 44100, {st});
     },
     [](double* p, double bad) { p[11] = bad; }, [](double* p) { p[11] = 0; }, true},
};

} // namespace

// A stage whose history is spoiled gives a bad block, then exactly what the same stage gives with its
// history cleared by hand at the end of that block; with the state guard off it stays spoiled.
TEST(DspGuard, RunKernelsClearAHistoryThatIsNotFinite) {
    GuardsOnAtEnd restore;
    constexpr int n = 64;
    const auto x1 = noise(n, 21, 0.5), x2 = noise(n, 22, 0.5), side = noise(2 * n, 23, 0.5);
    for (const StateRow& row : kStateRows)
        for (double bad : {kNaN, kInf, -kInf})
            for (bool guard : {true, false}) {
                SCOPED_TRACE(std::string(row.name) + ", " + show(bad) + (guard ? "" : ", guard off"));
                zepraSetGuardsForTesting(guard ? kZepraGuardAll : kZepraGuardInput);
                // The spoiled stage and the stage cleared by hand, run through the same two blocks.
                std::vector<double> second[2];
                bool firstBad = false;
                for (int k = 0; k < 2; ++k) {
                    Lab lab;
                    const int st = lab.slot(row.stateDoubles);
                    row.setup(lab, st);
                    if (k == 0) row.poison(lab.at(st), bad);
                    const int in1 = lab.slot(x1), in2 = lab.slot(x2), sd = lab.slot(side), out = lab.slot(n);
                    auto run = [&](int in, int sideAt) {
                        if (row.hasSide)
                            lab.run(*row.run, n, 0, {out, st, in, Lab::off(sd, sideAt)});
                        else
                            lab.run(*row.run, n, 0, {out, st, in});
                    };
                    run(in1, 0);
                    if (k == 0) {
                        for (double y : lab.read(out, n))
                            firstBad = firstBad || !std::isfinite(y);
                        EXPECT_EQ(zepraAllFinite(lab.at(st), row.stateDoubles), guard);
                    } else {
                        row.clear(lab.at(st));
                    }
                    run(in2, n);
                    second[k] = lab.read(out, n);
                }
                EXPECT_TRUE(firstBad) << "the spoiled history shows in its block";
                if (guard) {
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(sameBits(second[0][size_t(i)], second[1][size_t(i)]))
                            << i << ": " << second[0][size_t(i)] << " vs " << second[1][size_t(i)];
                } else {
                    EXPECT_FALSE(zepraAllFinite(second[0].data(), n)) << "nothing clears it";
                }
            }
}

// The equaliser's stage (the description's defaults) with a loud input (what a band boosted by 12 dB
// makes of the largest host sample): the loop of ZEPRA_heatcore
// and the square law of ZEPRA_heatcore2 run into the bound instead of to infinity, and the stage
// comes back once the input is quiet again. Below the loud range the bound does nothing (the
// scalar-expression tests of DspKernelsTest hold bit for bit).
TEST(DspGuard, HeatCoreStaysWithinItsBound) {
    for (const CZEPRAOpDesc* d : {&zepra::heatcore, &zepra::heatcore2}) {
        SCOPED_TRACE(d->name);
        Lab lab;
        const int rec = lab.slot(28);
        std::memcpy(lab.at(rec), heatCoreRecord().data(), 28 * 8);
        lab.run(zepra::heatcorei, 0, 44100, {rec});
        const double gain = d == &zepra::heatcore ? lab.at(rec)[12] : lab.at(rec)[27];
        constexpr int n = 400;
        std::vector<double> sideLoud(n);
        for (int i = 0; i < n; ++i)
            sideLoud[size_t(i)] = i % 2 ? -1e4 : 1e4;
        const int loud = lab.slot(std::vector<double>(n, 4e4)), out = lab.slot(n);
        lab.run(*d, n, 0, {out, rec, loud, lab.slot(sideLoud)});
        double peak = 0;
        for (double y : lab.read(out, n)) {
            ASSERT_TRUE(std::isfinite(y));
            peak = std::fmax(peak, std::fabs(y));
        }
        EXPECT_EQ(peak, kZepraHeatCoreLimit * gain) << "the loud input reaches the bound";
        const int quiet = lab.slot(std::vector<double>(n, 0.1));
        for (int block = 0; block < 20; ++block)
            lab.run(*d, n, 0, {out, rec, quiet, quiet});
        const double settled = lab.read(out, n)[n - 1];
        EXPECT_LT(std::fabs(settled), 1.0) << "settles after the loud part";
    }
}

// Biquad, one-pole, half-band, rate-change and HeatCore kernels: plain paths bit for bit against the
// scalar expressions, fades against their closed forms, and any split of a block giving the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <set>

#include "DspSupport.h"
#include "kernels/ZepraDsp.h"

using namespace qor;
using namespace dsptest;

namespace {

using Coeffs = std::vector<double>;

// Runs a filter stage (init with `first`, then the updates at their sample positions) over `input`,
// cutting the block at every split point and update position.
std::vector<double> runStage(const CZEPRAOpDesc& init, const CZEPRAOpDesc& update, const CZEPRAOpDesc& run,
                             int stateBytes, double fs, const Coeffs& first,
                             const std::multimap<int, Coeffs>& updates, const std::vector<double>& input,
                             std::set<int> cuts) {
    // Each call builds its own Lab, so every slot used here is released when the function returns.
    Lab lab;
    const int n = int(input.size());
    // Rounds the record up to whole doubles plus one. For example, 200 bytes gives 26 doubles, the
    // size the biquad tests take directly, and 104 bytes gives 14. Lab::slot also zeroes the slot,
    // so the state starts cleared before init.
    const int state = lab.slot(stateBytes / 8 + 1);
    const int in = lab.slot(input);
    const int out = lab.slot(n);
    // The init op is called with a count of 0 and takes the sample rate as its scalar argument.
    // Its refs are the state record and then the coefficient set.
    lab.run(init, 0, fs, {state, lab.slot(first)});
    // Every update position becomes a cut, so an update always falls between two run calls,
    // exactly before that sample.
    for (const auto& u : updates)
        cuts.insert(u.first);
    // Adding n makes sure the last segment reaches the end of the block.
    cuts.insert(n);
    int pos = 0;
    // A std::set visits cuts in ascending order and merges duplicates, so the segments are
    // contiguous and never overlap.
    for (int cut : cuts) {
        // Negative cuts and cuts past the block are skipped. An update placed beyond n therefore
        // never runs.
        if (cut < pos || cut > n) continue;
        // Zero-length segments are skipped. The run op takes its refs as output, state and input,
        // with output and input advanced to the segment start. An update at 0 is therefore applied
        // before any sample is processed.
        if (cut > pos) lab.run(run, cut - pos, 0.0, {Lab::off(out, pos), state, Lab::off(in, pos)});
        pos = cut;
        // equal_range returns every update at this position in insertion order, so several updates
        // at one sample are applied in sequence.
        auto range = updates.equal_range(cut);
        for (auto it = range.first; it != range.second; ++it)
            lab.run(update, 0, 0.0, {state, lab.slot(it->second)});
    }
    return lab.read(out, n);
}

// Because the check is an ASSERT inside a void helper, the first failure returns from this helper.
// The bitwise comparison also tells +0 from -0.
void expectSameBits(const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(sameBits(a[i], b[i])) << "sample " << i << ": " << a[i] << " vs " << b[i];
}

// Pairs a run op with the output expression it must reproduce: y receives the new w0, the past w1
// and w2, and the three feed-forward coefficients.
struct BiquadVariant {
    const char* name;
    const CZEPRAOpDesc* desc;
    std::function<double(double, double, double, const double*)> y; // w0, w1, w2, b
};

// The parentheses in each lambda fix the order of the additions, which a bit-exact match depends
// on. The lp, hp, bp and notch forms read only b[0], or b[0] and b[1], so they match the full
// filter only when the set has that shape.
const BiquadVariant kBiquads[] = {
    {"common", &zepra::fltbiqcommon,
     [](double w0, double w1, double w2, const double* b) { return (b[0] * w0 + b[1] * w1) + b[2] * w2; }},
    {"lp", &zepra::fltbiqlp,
     [](double w0, double w1, double w2, const double* b) { return (((w0 + w1) + w1) + w2) * b[0]; }},
    {"hp", &zepra::fltbiqhp,
     [](double w0, double w1, double w2, const double* b) { return (((w0 - w1) - w1) + w2) * b[0]; }},
    {"bp", &zepra::fltbiqbp, [](double w0, double, double w2, const double* b) { return (w0 - w2) * b[0]; }},
    {"notch", &zepra::fltbiqnotch,
     [](double w0, double w1, double w2, const double* b) { return b[1] * w1 + (w2 + w0) * b[0]; }},
};

// Coefficients come in the order b0, b1, b2, a1, a2. Here b1 is exactly 2 * b0, so this set fits
// the lp form.
const Coeffs kLowPass = {0.0200833656, 0.0401667312, 0.0200833656, -1.5610180758, 0.6413515381};
// This set fits none of the reduced shapes. It is used where a variant only has to match its own
// expression.
const Coeffs kPeak = {1.05, -1.87, 0.83, -1.867, 0.886};

} // namespace

// Pins the record layouts that the tests copy with memcpy: 25 doubles for the biquad and 13 for
// the one-pole.
TEST(DspBiquad, StateRecordSizes) {
    EXPECT_EQ(sizeof(CZEPRABiquadState), 200u);
    EXPECT_EQ(sizeof(CZEPRAOnePoleState), 104u);
    EXPECT_EQ(zepraHalfBandStateBytes(2), 160);
    EXPECT_EQ(zepraHalfBandStateBytes(16), 720);
}

// With no updates, remaining stays 0 and only the plain path runs. The test keeps its own w1 and
// w2 history.
TEST(DspBiquad, PlainPathOfEveryVariantIsTheScalarExpression) {
    const auto x = noise(300, 1);
    for (const auto& v : kBiquads) {
        SCOPED_TRACE(v.name);
        const auto out = runStage(zepra::fltbiqi, zepra::fltbiqu, *v.desc, 200, 44100, kPeak, {}, x, {});
        const double b[3] = {kPeak[0], kPeak[1], kPeak[2]};
        // The record stores the feedback coefficients negated, as the init test checks with c1 ==
        // -kPeak[3].
        const double c1 = -kPeak[3], c2 = -kPeak[4];
        double w1 = 0, w2 = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            // The order of the sum must match the kernel's exactly. Regrouping could change the
            // last bit.
            const double w0 = (w1 * c1 + c2 * w2) + x[i];
            ASSERT_TRUE(sameBits(out[i], v.y(w0, w1, w2, b))) << i;
            w2 = w1;
            w1 = w0;
        }
    }
}

// A remaining count of 0 after init means no fade is running. For the one-pole set {0.5, 0.2,
// -0.4}: k = 1 + c[2] = 0.6 and g = c[1] / c[2] = -0.5.
TEST(DspBiquad, InitRoundsTheFadeLength) {
    Lab lab;
    const int st = lab.slot(26);
    lab.run(zepra::fltbiqi, 0, 44100, {st, lab.slot(kPeak)});
    CZEPRABiquadState s;
    std::memcpy(&s, lab.at(st), sizeof s);
    EXPECT_EQ(s.length, 1103);
    EXPECT_EQ(s.remaining, 0);
    EXPECT_EQ(s.c1, -kPeak[3]);
    const int op = lab.slot(14);
    lab.run(zepra::fltlphp1i, 0, 44100, {op, lab.slot(Coeffs{0.5, 0.2, -0.4})});
    CZEPRAOnePoleState o;
    std::memcpy(&o, lab.at(op), sizeof o);
    EXPECT_EQ(o.length, 662);
    EXPECT_EQ(o.k, 1.0 - 0.4);
    EXPECT_EQ(o.g, 0.2 / -0.4);
}

// The update at 0 starts the fade before the first sample. With constant input 1, ib0 = 0.5 wn +
// (1 - wn), and out = wn * ib0 + (1 - wn) * 1 = 1 - 0.5 wn². After L samples the new set runs
// alone and gives exactly 0.5.
TEST(DspBiquad, FadeFromIdentityToHalfFollowsTheRaisedCosine) {
    const int L = 1103;
    std::vector<double> x(L + 50, 1.0);
    const auto out = runStage(zepra::fltbiqi, zepra::fltbiqu, zepra::fltbiqcommon, 200, 44100,
                              {1, 0, 0, 0, 0}, {{0, {0.5, 0, 0, 0, 0}}}, x, {});
    for (int k = 0; k < L; ++k) {
        const double wn = 0.5 - 0.5 * std::cos(k * std::numbers::pi / L);
        ASSERT_NEAR(out[k], 1.0 - 0.5 * wn * wn, 1e-10) << k;
    }
    for (int k = L; k < int(x.size()); ++k)
        ASSERT_EQ(out[k], 0.5) << k;
}

// Both the initial set and kLowPass have b1 = 2 * b0, so the two forms agree. Only a tolerance is
// checked, because their sums are ordered differently and the fade's interpolated b1 need not be
// exactly twice b0.
TEST(DspBiquad, LowPassVariantMatchesTheCommonForm) {
    const auto x = noise(500, 2);
    const Coeffs c = {0.25, 0.5, 0.25, -0.3, 0.1};
    const auto a =
        runStage(zepra::fltbiqi, zepra::fltbiqu, zepra::fltbiqlp, 200, 44100, c, {{100, kLowPass}}, x, {});
    const auto b = runStage(zepra::fltbiqi, zepra::fltbiqu, zepra::fltbiqcommon, 200, 44100, c,
                            {{100, kLowPass}}, x, {});
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-12);
}

// The update at 10 starts a fade that ends at 10 + 1103 = 1113. Cuts 1112 to 1114 straddle that
// end. The update at 500 waits and starts the next fade at 1113.
TEST(DspBiquad, SplittingAnywhereGivesTheSameBits) {
    const auto x = noise(3000, 3);
    const std::multimap<int, Coeffs> updates = {{10, kLowPass}, {500, kPeak}, {1400, kLowPass}};
    for (const auto& v : kBiquads) {
        SCOPED_TRACE(v.name);
        const auto whole =
            runStage(zepra::fltbiqi, zepra::fltbiqu, *v.desc, 200, 44100, kPeak, updates, x, {});
        expectSameBits(whole, runStage(zepra::fltbiqi, zepra::fltbiqu, *v.desc, 200, 44100, kPeak, updates, x,
                                       {1, 2, 3, 600, 1112, 1113, 1114, 2000, 2517}));
        std::set<int> every;
        for (int i = 0; i < 3000; i += 7)
            every.insert(i);
        expectSameBits(
            whole, runStage(zepra::fltbiqi, zepra::fltbiqu, *v.desc, 200, 44100, kPeak, updates, x, every));
    }
}

// The fade of a biquad sample by sample, as plain scalar expressions on the state record: the model the
// run kernels must follow to the bit (they run the two filters of a fade side by side).
void referenceBiquadRun(CZEPRABiquadState& s, const BiquadVariant& v, const double* in, double* out, int n) {
    // The fade is active while remaining is at least 1. wn weights the new filter w, and wo
    // weights the old filter u. Because t runs from 0.5 down to about -0.5, wn rises from 0 to 1.
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        if (s.remaining >= 1) {
            const double wn = 0.5 - s.t;
            const double wo = 0.5 + s.t;
            // Filter w runs on coefficients interpolated between the old and new sets. Filter u
            // keeps the old set. Their sums are ordered differently from each other and from the
            // plain path, as the kernel orders them.
            const double ib[3] = {s.nb0 * wn + s.b0 * wo, s.nb1 * wn + s.b1 * wo, s.nb2 * wn + s.b2 * wo};
            const double ic1 = s.nc1 * wn + s.c1 * wo;
            const double ic2 = s.nc2 * wn + s.c2 * wo;
            const double ob[3] = {s.b0, s.b1, s.b2};
            const double w0 = s.w1 * ic1 + (ic2 * s.w2 + x);
            const double u0 = (s.u1 * s.c1 + x) + s.c2 * s.u2;
            out[i] = wn * v.y(w0, s.w1, s.w2, ib) + wo * v.y(u0, s.u1, s.u2, ob);
            s.w2 = s.w1;
            s.w1 = w0;
            s.u2 = s.u1;
            s.u1 = u0;
            // This is the recurrence t(k+1) = 2cos(step) * t(k) - t(k-1). It yields 0.5cos(k *
            // step) without calling cos on every sample.
            const double next = s.tStep * s.t - s.tPrev;
            s.tPrev = s.t;
            s.t = next;
            // When a fade finishes, the new set becomes the current one.
            if (--s.remaining == 0) {
                s.b0 = s.nb0, s.b1 = s.nb1, s.b2 = s.nb2, s.c1 = s.nc1, s.c2 = s.nc2;
                // A waiting set starts a new fade at once. t = 0.5 and tPrev = 0.5cos(step) are
                // the cosine's values at k = 0 and k = -1, so the recurrence continues from there.
                if (s.pending == 1) {
                    s.nb0 = s.pb0, s.nb1 = s.pb1, s.nb2 = s.pb2, s.nc1 = s.pc1, s.nc2 = s.pc2;
                    s.pending = 0;
                    const double step = std::numbers::pi / double(s.length);
                    s.t = 0.5 * std::sin(std::numbers::pi / 2);
                    s.tPrev = 0.5 * std::sin(std::numbers::pi / 2 - step);
                    s.tStep = 2.0 * std::cos(step);
                    s.remaining = s.length;
                    // The old filter of the new fade continues from the history of the filter
                    // whose coefficients just became current.
                    s.u1 = s.w1;
                    s.u2 = s.w2;
                }
            }
            // Skips the plain path for samples inside a fade.
            continue;
        }
        // Same expression and order as the plain-path test.
        const double b[3] = {s.b0, s.b1, s.b2};
        const double w0 = (s.w1 * s.c1 + s.c2 * s.w2) + x;
        out[i] = v.y(w0, s.w1, s.w2, b);
        s.w2 = s.w1;
        s.w1 = w0;
    }
}

TEST(DspBiquad, FadesOfEveryVariantAreTheScalarExpressionsToTheBit) {
    // Updates at random points (many during a running fade, so that waiting sets start fades of their
    // own), the block cut at random points: the kernel against the scalar model on the same record.
    const int n = 6000;
    const auto x = noise(n, 7);
    // A fixed-seed linear congruential generator makes the chunk lengths and updates reproducible.
    // Dropping the low 8 bits avoids their short periods.
    uint32_t seed = 12345u;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (const auto& v : kBiquads) {
        SCOPED_TRACE(v.name);
        // Two sample rates give two different fade lengths.
        for (double fs : {44100.0, 8000.0}) {
            Lab lab;
            const int st = lab.slot(26);
            const int in = lab.slot(x);
            const int out = lab.slot(n);
            lab.run(zepra::fltbiqi, 0, fs, {st, lab.slot(kPeak)});
            CZEPRABiquadState model;
            // The model starts as a byte copy of the kernel's record after init, so the two begin
            // with the same length, phase and coefficients.
            std::memcpy(&model, lab.at(st), sizeof model);
            std::vector<double> expected(size_t(n), 0.0);
            int pos = 0;
            while (pos < n) {
                // Chunk lengths run from 1 to 700 and are clipped at the block end.
                const int count = std::min(n - pos, 1 + int(next(700)));
                lab.run(*v.desc, count, 0.0, {Lab::off(out, pos), st, Lab::off(in, pos)});
                referenceBiquadRun(model, v, x.data() + pos, expected.data() + pos, count);
                pos += count;
                // An update follows a chunk two times in three.
                if (next(3) != 0) {
                    const Coeffs c = next(2) ? kPeak : kLowPass;
                    Coeffs scaled = c;
                    for (double& k : scaled)
                        k *= 1.0 - 0.01 * double(next(5));
                    const int coeffs = lab.slot(scaled);
                    lab.run(zepra::fltbiqu, 0, 0.0, {st, coeffs});
                    // The update op is the kernel's own: the model's record takes what it changes (a
                    // waiting set during a fade, else a fade that starts from the same history).
                    CZEPRABiquadState updated;
                    std::memcpy(&updated, lab.at(st), sizeof updated);
                    // During a fade, only the waiting set and its flag are taken from the kernel.
                    // Otherwise the whole new record is taken, and the model's own history is put
                    // back into both filters.
                    if (model.remaining != 0) {
                        model.pb0 = updated.pb0, model.pb1 = updated.pb1, model.pb2 = updated.pb2;
                        model.pc1 = updated.pc1, model.pc2 = updated.pc2;
                        model.pending = updated.pending;
                    } else {
                        const double w1 = model.w1, w2 = model.w2;
                        model = updated;
                        model.w1 = model.u1 = w1;
                        model.w2 = model.u2 = w2;
                    }
                }
                // After each chunk, the history, phase and counters must match bit for bit. pos
                // identifies the failing chunk.
                CZEPRABiquadState now;
                std::memcpy(&now, lab.at(st), sizeof now);
                ASSERT_TRUE(sameBits(now.w1, model.w1) && sameBits(now.w2, model.w2)) << pos;
                ASSERT_TRUE(sameBits(now.u1, model.u1) && sameBits(now.u2, model.u2)) << pos;
                ASSERT_TRUE(sameBits(now.t, model.t) && sameBits(now.tPrev, model.tPrev)) << pos;
                ASSERT_EQ(now.remaining, model.remaining) << pos;
                ASSERT_EQ(now.pending, model.pending) << pos;
            }
            expectSameBits(lab.read(out, n), expected);
        }
    }
}

// The update at 0 starts a fade that lasts up to sample 1103. The updates at 200, 300 and 400 each
// arrive during it, and each replaces the waiting set, so only the one at 400 ever reaches the
// output.
TEST(DspBiquad, OnlyTheLastUpdateDuringAFadeIsApplied) {
    const auto x = noise(4000, 4);
    const Coeffs other = {0.9, -1.2, 0.4, -1.1, 0.3};
    const auto three = runStage(zepra::fltbiqi, zepra::fltbiqu, zepra::fltbiqcommon, 200, 44100, kPeak,
                                {{0, kLowPass}, {200, other}, {300, kPeak}, {400, other}}, x, {});
    const auto last = runStage(zepra::fltbiqi, zepra::fltbiqu, zepra::fltbiqcommon, 200, 44100, kPeak,
                               {{0, kLowPass}, {400, other}}, x, {});
    expectSameBits(three, last);
    // The waiting set starts exactly when the running fade ends: the first 1103 samples do not see it.
    const auto none = runStage(zepra::fltbiqi, zepra::fltbiqu, zepra::fltbiqcommon, 200, 44100, kPeak,
                               {{0, kLowPass}}, x, {});
    // Samples 0 to 1102 are the first fade. At 1103 the second fade begins with weight 0 on the
    // waiting set, so its effect first shows a few samples later.
    for (int i = 0; i < 1104; ++i)
        ASSERT_TRUE(sameBits(last[i], none[i])) << i;
    EXPECT_NE(last[1110], none[1110]);
}

// The update starts a fade, so the record is mid-fade state. A zero count, and a negative count
// given to a one-pole op on the same record, must leave both the record and the output untouched.
TEST(DspBiquad, ZeroSamplesChangeNothing) {
    Lab lab;
    const int st = lab.slot(26);
    lab.run(zepra::fltbiqi, 0, 44100, {st, lab.slot(kPeak)});
    lab.run(zepra::fltbiqu, 0, 0, {st, lab.slot(kLowPass)});
    const auto before = lab.read(st, 25);
    const int out = lab.slot(std::vector<double>{7.0});
    lab.run(zepra::fltbiqcommon, 0, 0, {out, st, lab.slot(std::vector<double>{1.0})});
    lab.run(zepra::fltlp1, -3, 0, {out, st, lab.slot(std::vector<double>{1.0})});
    expectSameBits(before, lab.read(st, 25));
    EXPECT_EQ(lab.at(out)[0], 7.0);
}

// k = 1 + (-0.8) = 0.2 and g = 0.25 / -0.8 = -0.3125. c[0] appears in none of the three
// expressions.
TEST(DspOnePole, PlainPathsAreTheScalarExpressions) {
    const auto x = noise(400, 5);
    const Coeffs c = {0.9, 0.25, -0.8};
    const double k = 1.0 + c[2], g = c[1] / c[2];
    const struct {
        const CZEPRAOpDesc* d;
        std::function<double(double, double)> y;
    } cases[] = {{&zepra::fltlp1, [](double, double s) { return s; }},
                 {&zepra::flthp1, [](double x, double s) { return x - s; }},
                 {&zepra::flthp1g, [g](double x, double s) { return (x - s) * g; }}};
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.d->name);
        // 104 bytes gives a 14-double record.
        const auto out = runStage(zepra::fltlphp1i, zepra::fltlphp1u, *cs.d, 104, 44100, c, {}, x, {});
        double s = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            s = s + (x[i] - s) * k;
            ASSERT_TRUE(sameBits(out[i], cs.y(x[i], s))) << i;
        }
    }
}

// Both sets have k = 0.05. After 20000 samples of 1.0, s differs from 1 by about 0.95^20000, so lp
// settles to 1 and hp to 0.
TEST(DspOnePole, ConstantInputSettles) {
    std::vector<double> x(20000, 1.0);
    const Coeffs c = {0.05, 0.0, -0.95};
    EXPECT_NEAR(runStage(zepra::fltlphp1i, zepra::fltlphp1u, zepra::fltlp1, 104, 44100, c, {}, x, {}).back(),
                1.0, 1e-12);
    const Coeffs h = {0.95, -0.95, -0.95};
    EXPECT_NEAR(runStage(zepra::fltlphp1i, zepra::fltlphp1u, zepra::flthp1, 104, 44100, h, {}, x, {}).back(),
                0.0, 1e-12);
}

// The update at 5 starts a fade that ends at 5 + 662 = 667. The updates at 100 and 200 wait, and
// only a takes effect, starting a fade from 667 to 1329. The third run drops c entirely and must
// give the same bits.
TEST(DspOnePole, FadesSplitAnywhereAndKeepOnlyTheLastUpdate) {
    const auto x = noise(2500, 6);
    const Coeffs a = {0.1, 0.9, -0.9}, b = {0.3, 0.5, -0.5}, c = {0.2, 0.1, -0.2};
    for (const CZEPRAOpDesc* d : {&zepra::fltlp1, &zepra::flthp1, &zepra::flthp1g}) {
        SCOPED_TRACE(d->name);
        const std::multimap<int, Coeffs> ups = {{5, b}, {100, c}, {200, a}};
        const auto whole = runStage(zepra::fltlphp1i, zepra::fltlphp1u, *d, 104, 44100, a, ups, x, {});
        expectSameBits(whole, runStage(zepra::fltlphp1i, zepra::fltlphp1u, *d, 104, 44100, a, ups, x,
                                       {1, 666, 667, 668, 1000, 1329, 1330}));
        expectSameBits(whole, runStage(zepra::fltlphp1i, zepra::fltlphp1u, *d, 104, 44100, a,
                                       {{5, b}, {200, a}}, x, {}));
    }
}

// The pole stays fixed (k = 0.5) while the gain c[1] / c[2] goes from 1 to 0.5. From sample 662
// on, only the new gain applies.
TEST(DspOnePole, HighPassWithGainFadesItsGain) {
    // Same pole, gain 1 -> 0.5: during the fade the output is (x - s) times the interpolated gain.
    std::vector<double> x(700, 1.0);
    const auto out = runStage(zepra::fltlphp1i, zepra::fltlphp1u, zepra::flthp1g, 104, 44100, {0, -0.5, -0.5},
                              {{0, {0, -0.25, -0.5}}}, x, {});
    double s = 0;
    for (int i = 0; i < 700; ++i) {
        // The state follows the fixed pole, unaffected by the fade.
        s = s + (1.0 - s) * 0.5;
        const double wn = i < 662 ? 0.5 - 0.5 * std::cos(i * std::numbers::pi / 662) : 1.0;
        ASSERT_NEAR(out[i], (1.0 - s) * (wn * 0.5 + (1 - wn) * 1.0), 1e-12) << i;
    }
}

namespace {

// The half-band pair written out section by section with delay lines, as the scalar expression.
std::vector<double> halfBandReference(const std::vector<double>& c, const std::vector<double>& x) {
    // The first h sections form one branch and the last h form the other. Each section computes
    // y[n] = c * (e[n] - y[n-2]) + e[n-2]. past returns the value two steps back, or 0 before
    // that.
    const int h = int(c.size()) / 2;
    std::vector<std::vector<double>> hin(2 * h), hout(2 * h); // per section: inputs and outputs over time
    std::vector<double> out(x.size());
    double d = 0;
    auto past = [](const std::vector<double>& v, size_t n) { return n >= 2 ? v[n - 2] : 0.0; };
    for (size_t n = 0; n < x.size(); ++n) {
        double e = x[n];
        for (int k = 0; k < h; ++k) {
            hin[k].push_back(e);
            const double y = c[k] * (e - past(hout[k], n)) + past(hin[k], n);
            hout[k].push_back(y);
            e = y;
        }
        // The output averages branch one now with branch two from the previous sample, which is
        // kept in d.
        out[n] = (e + d) * 0.5;
        e = x[n];
        for (int k = h; k < 2 * h; ++k) {
            hin[k].push_back(e);
            const double y = c[k] * (e - past(hout[k], n)) + past(hin[k], n);
            hout[k].push_back(y);
            e = y;
        }
        d = e;
    }
    return out;
}

// Order 2 uses index 0 and order 16 uses index 7. The init op is also passed as the update op, but
// no updates are given, so it runs only once.
std::vector<double> runHalfBand(int order, const std::vector<double>& c, const std::vector<double>& x,
                                const std::set<int>& cuts) {
    return runStage(zepra::flthbfi[order / 2 - 1], zepra::flthbfi[order / 2 - 1],
                    zepra::flthbf[order / 2 - 1], zepraHalfBandStateBytes(order), 0.0, c, {}, x, cuts);
}

} // namespace

// noise gives order coefficients in [-0.95, 0.95], so each branch has order / 2 sections. The cuts
// follow the Fibonacci numbers.
TEST(DspHalfBand, EveryOrderIsTheScalarExpressionAndSplitsFreely) {
    const auto x = noise(600, 7);
    for (int order = 2; order <= 16; order += 2) {
        SCOPED_TRACE(order);
        const auto c = noise(order, 100 + order, 0.95);
        const auto whole = runHalfBand(order, c, x, {});
        expectSameBits(whole, halfBandReference(c, x));
        expectSameBits(whole, runHalfBand(order, c, x, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377}));
    }
}

// For order 2: y = 0.3 * (2 - 0) + 0 = 0.6 and d = 0, so out[0] = 0.3. With zero coefficients,
// each section is a pure two-sample delay: four sections give 8 samples, and the second branch
// adds 1 through d.
TEST(DspHalfBand, FirstSampleAndPureDelays) {
    const auto out = runHalfBand(2, {0.3, 0.7}, {2.0, 0, 0}, {});
    EXPECT_EQ(out[0], 0.5 * 0.3 * 2.0);
    const auto x = noise(40, 8);
    const auto delayed = runHalfBand(8, std::vector<double>(8, 0.0), x, {});
    for (int n = 0; n < 40; ++n) {
        const double a = n >= 8 ? x[n - 8] : 0.0, b = n >= 9 ? x[n - 9] : 0.0;
        ASSERT_EQ(delayed[n], 0.5 * (a + b)) << n;
    }
}

// interp2 turns 2 inputs into 4 outputs: each input doubled, followed by a zero. decim2 keeps the
// even-index samples and decim2s the odd ones. A count of 0 leaves the earlier output in place.
TEST(DspRateChange, InterpolationAndDecimation) {
    Lab lab;
    const int out = lab.slot(4);
    lab.run(zepra::interp2, 2, 0, {out, lab.slot(std::vector<double>{1, 2})});
    EXPECT_EQ(lab.read(out, 4), (std::vector<double>{2, 0, 4, 0}));
    const int in = lab.slot(std::vector<double>{1, 2, 3, 4});
    lab.run(zepra::decim2, 2, 0, {out, in});
    EXPECT_EQ(lab.read(out, 2), (std::vector<double>{1, 3}));
    lab.run(zepra::decim2s, 2, 0, {out, in});
    EXPECT_EQ(lab.read(out, 2), (std::vector<double>{2, 4}));
    lab.run(zepra::decim2s, 0, 0, {out, lab.slot(std::vector<double>{9, 9})});
    EXPECT_EQ(lab.read(out, 2), (std::vector<double>{2, 4}));
}

namespace {

struct HeatCoreSetup {
    double p[28] = {};
};

// The curve of the record at `base` (s, k, t, r, u, R) as the scalar expression.
double curve(const double* p, int base, double x) {
    // Records sit at p[13] and p[19]. The first field is never read. Below t the curve is the
    // identity, from u upward it is k * x, and between them it is r + x plus a circular arc of
    // squared radius R centred at t.
    const double k = p[base + 1], t = p[base + 2], r = p[base + 3], u = p[base + 4], R = p[base + 5];
    if (x <= t) return x;
    if (x >= u) return k * x;
    return (r + x) + std::sqrt(R - (x - t) * (x - t));
}

// Inputs go in p[0] to p[8]. The negate flag is one byte at the start of p[25], and its other
// bytes stay 0. p[9] to p[24] stay zero until init fills them.
std::vector<double> heatRecord(double h0, double h1, double t0, double t1, double bias, double m0,
                               double drive, double m1, double ref, bool negate, double fc, double gain2) {
    std::vector<double> p(28, 0.0);
    p[0] = h0, p[1] = h1, p[2] = t0, p[3] = t1, p[4] = bias, p[5] = m0, p[6] = drive, p[7] = m1, p[8] = ref;
    uint8_t b = negate ? 1 : 0;
    std::memcpy(&p[25], &b, 1);
    p[26] = fc;
    p[27] = gain2;
    return p;
}

} // namespace

// The exact check against 0.9999 - 1 + 1 pins how init rounds that value, while the near check
// ties it to 0.9999. p[9] is derived from 50 Hz at 44100, and init leaves the memory p[11] at 0.
TEST(DspHeatCore, InitDesignsTheCurves) {
    Lab lab;
    const int rec = lab.slot(heatRecord(1.0, 0.001, 0.5, 0.2, 0.0, 0.0, 1.0, 1.0, 0.5, false, 50, 1));
    lab.run(zepra::heatcorei, 0, 44100, {rec});
    const double* p = lab.at(rec);
    EXPECT_EQ(p[14], 0.9999 - 1 + 1); // k of h = 1
    EXPECT_NEAR(p[14], 0.9999, 1e-15);
    EXPECT_EQ(p[20], 0.0); // k of h = 0.001
    EXPECT_EQ(p[15], -0.25);
    const int rec2 = lab.slot(heatRecord(0.5, 0.5, 0.5, 0.2, 0.0, 0.0, 1.0, 1.0, 0.5, true, 50, 1));
    lab.run(zepra::heatcorei, 0, 44100, {rec2});
    EXPECT_EQ(lab.at(rec2)[14], 0.5);
    const double w = std::cos(2 * std::numbers::pi * 50 / 44100), c = 2 - w;
    EXPECT_EQ(lab.at(rec2)[9], -((1 - c) + std::sqrt(c * c - 1)));
    EXPECT_EQ(lab.at(rec2)[11], 0.0);
    // The gain makes input and side at the reference level give 1 (heatcore's first sample, S = 0, P9 set).
    const double* q = lab.at(rec2);
    // Reference level times drive plus bias gives the curve input. The blend is ref * p[7] + p[5],
    // and p[10] is subtracted before p[12] scales the result.
    const double x1 = q[6] * q[8] + q[4];
    const double lo = curve(q, 13, x1), hi = curve(q, 19, x1);
    EXPECT_NEAR(q[12] * ((lo + (hi - lo) * (q[8] * q[7] + q[5])) - q[10]), 1.0, 1e-12);
}

// The test expects exactly 1.0 in p[12] instead of an infinite or undefined gain.
TEST(DspHeatCore, GainFallsBackToOneWhenTheCurvesGiveNone) {
    Lab lab;
    // Both curves pass a reference level below the knees unchanged and the blend is zero: 1 / 0.
    const int rec = lab.slot(heatRecord(0.5, 0.5, 4.0, 4.0, 0.0, 0.0, 1.0, 0.0, 0.0, false, 50, 1));
    lab.run(zepra::heatcorei, 0, 44100, {rec});
    EXPECT_EQ(lab.at(rec)[12], 1.0);
}

// Both kernels smooth the side input with p[9]. heatcore stores its output y back as the memory
// and scales it by p[12]. heatcore2 blends with the side minus its smoothed value and scales by
// p[27].
TEST(DspHeatCore, RunKernelsAreTheScalarExpressionsAndSplitFreely) {
    const auto x = noise(800, 9, 1.5);
    const auto side = noise(800, 10, 0.8);
    for (const CZEPRAOpDesc* d : {&zepra::heatcore, &zepra::heatcore2}) {
        SCOPED_TRACE(d->name);
        auto runAll = [&](const std::set<int>& cuts, std::vector<double>* record) {
            Lab lab;
            const int rec =
                lab.slot(heatRecord(0.3, 0.7, 0.8, 0.4, 0.05, 0.3, 1.7, 0.6, 0.5, false, 30, 0.8));
            // The record is read right after init, so the scalar loop below uses the designed
            // curves with memory still 0.
            lab.run(zepra::heatcorei, 0, 48000, {rec});
            if (record) *record = lab.read(rec, 28);
            const int in = lab.slot(x), sd = lab.slot(side), out = lab.slot(800);
            int pos = 0;
            std::set<int> all = cuts;
            all.insert(800);
            // Because 800 is always added, the segments cover the whole block.
            for (int c : all) {
                lab.run(*d, c - pos, 0, {Lab::off(out, pos), rec, Lab::off(in, pos), Lab::off(sd, pos)});
                pos = c;
            }
            return lab.read(out, 800);
        };
        std::vector<double> p;
        const auto whole = runAll({}, &p);
        expectSameBits(whole, runAll({1, 2, 77, 500, 799}, nullptr));
        double s = 0;
        for (int i = 0; i < 800; ++i) {
            const double xi = x[i] * p[6] + p[4];
            const double a = curve(p.data(), 13, xi), b = curve(p.data(), 19, xi);
            double expect;
            if (d == &zepra::heatcore) {
                const double m = (s + (side[i] - s) * p[9]) * p[7] + p[5];
                const double y = (a - p[10]) + (b - a) * m;
                s = y;
                expect = p[12] * y;
            } else {
                s = s + (side[i] - s) * p[9];
                const double y = (a - p[10]) + ((side[i] - s) * p[7] + p[5]) * (b - a);
                expect = y * p[27];
            }
            ASSERT_TRUE(sameBits(whole[i], expect)) << i;
        }
    }
}

// Zero input and side give zero output. Running heatcore on 0.5 makes the memory p[11] nonzero, a
// zero count leaves it unchanged, and heatcorec sets it back to 0.
TEST(DspHeatCore, ZeroInputGivesZeroAndClearResetsTheMemory) {
    Lab lab;
    const int rec = lab.slot(heatRecord(0.3, 0.7, 0.8, 0.4, 0.0, 0.0, 1.0, 0.6, 0.5, false, 30, 1.0));
    lab.run(zepra::heatcorei, 0, 44100, {rec});
    const int out = lab.slot(4);
    lab.run(zepra::heatcore2, 4, 0,
            {out, rec, lab.slot(std::vector<double>(4, 0.0)), lab.slot(std::vector<double>(4, 0.0))});
    EXPECT_EQ(lab.read(out, 4), std::vector<double>(4, 0.0));
    lab.run(zepra::heatcore, 3, 0,
            {out, rec, lab.slot(std::vector<double>(3, 0.5)), lab.slot(std::vector<double>(3, 0.5))});
    const double memory = lab.at(rec)[11];
    EXPECT_NE(memory, 0.0);
    lab.run(zepra::heatcore, 0, 0,
            {out, rec, lab.slot(std::vector<double>(3, 0.5)), lab.slot(std::vector<double>(3, 0.5))});
    EXPECT_EQ(lab.at(rec)[11], memory);
    lab.run(zepra::heatcorec, 0, 0, {rec});
    EXPECT_EQ(lab.at(rec)[11], 0.0);
}

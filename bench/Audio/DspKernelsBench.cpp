// DSP kernels against plain scalar loops of the same formulas, FFT convolution against direct
// convolution, and the FIR low-pass design time.
//
// Each benchmark times its kernel (through an op of a processing context, as the modules run it) and
// its reference alternately in the same run over the same data; "ours_ns" and "ref_ns" are nanoseconds
// per sample (per pass for the convolution, per design for the FIR design) and "ratio" is ours over the
// reference. Targets: each filter kernel at most 1.2 times its plain loop; the FIR design under 100 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Audio/CZEPRAContext.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CFFTConvolver.h"
#include "kernels/ZepraDsp.h"

using namespace qor;
using Clock = std::chrono::steady_clock;

namespace {

// Samples per timed pass in the filter benchmarks, and the unit that "ours_ns" and "ref_ns" divide
// by there.
constexpr int kBlock = 512;

// Uniform values in [-1, 1) from a fixed seed, so every run and both sides of a comparison see the
// same data.
std::vector<double> noise(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(g);
    return v;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void report(benchmark::State& state, double ours, double ref, double per) {
    // `per` is the work units in one iteration: with 1000 iterations and per = 512, n = 512000,
    // and the counters become nanoseconds per sample. "ratio" falls back to 0 when the reference
    // took no measurable time.
    const double n = double(state.iterations()) * per;
    state.counters["ours_ns"] = benchmark::Counter(1e9 * ours / n);
    state.counters["ref_ns"] = benchmark::Counter(1e9 * ref / n);
    state.counters["ratio"] = benchmark::Counter(ref > 0 ? ours / ref : 0);
}

struct Slots {
    CZEPRAContext ctx;
    int make(const std::vector<double>& v) {
        // Bytes are eight per double, plus 64 beyond the data; the values are copied in and the
        // slot index is returned.
        const int s = ctx.acquireSlot(int(v.size()) * 8 + 64);
        std::memcpy(ctx.samples(s), v.data(), v.size() * 8);
        return s;
    }
};

// Laid out as plainBiquad reads them: three feed-forward terms, then the two feedback terms, which
// the loop negates.
const double kCoeffs[5] = {1.0534584228, -1.8802559464, 0.8459973471, -1.8768232372, 0.8960230606};

// The plain direct form II section (state in locals), as the reference loop.
void plainBiquad(double* out, const double* in, int n, const double* c, double& w1, double& w2) {
    // Negating c[3] and c[4] turns the stored feedback terms into additions in w0.
    const double b0 = c[0], b1 = c[1], b2 = c[2], c1 = -c[3], c2 = -c[4];
    for (int i = 0; i < n; ++i) {
        // w1 and w2 are the section's two delayed values; they persist in the caller's variables
        // across calls.
        const double w0 = (w1 * c1 + c2 * w2) + in[i];
        out[i] = (b0 * w0 + b1 * w1) + b2 * w2;
        w2 = w1;
        w1 = w0;
    }
}

// The plain fade of a section from old to new coefficients (both filters, raised-cosine weights).
void plainBiquadFade(double* out, const double* in, int n, const double* o, const double* nw, double& w1,
                     double& w2, double& u1, double& u2, double& t, double& tp, double ts) {
    for (int i = 0; i < n; ++i) {
        const double x = in[i];
        // The weights always sum to 1; t moving from +0.5 to -0.5 shifts all weight from the old
        // filter to the new one.
        const double wn = 0.5 - t, wo = 0.5 + t;
        // The new path runs on coefficients blended by the same weights, while the u path runs on
        // the old coefficients alone.
        const double ic1 = -nw[3] * wn + -o[3] * wo, ic2 = -nw[4] * wn + -o[4] * wo;
        const double ib0 = nw[0] * wn + o[0] * wo, ib1 = nw[1] * wn + o[1] * wo, ib2 = nw[2] * wn + o[2] * wo;
        const double w0 = w1 * ic1 + (ic2 * w2 + x);
        const double u0 = (u1 * -o[3] + x) + -o[4] * u2;
        out[i] = wn * ((ib0 * w0 + ib1 * w1) + ib2 * w2) + wo * ((o[0] * u0 + o[1] * u1) + o[2] * u2);
        w2 = w1, w1 = w0, u2 = u1, u1 = u0;
        // The recurrence next = ts·t − tp steps a sampled cosine without calling cos when ts is
        // twice the cosine of the step, so t, tp and ts must come from the kernel's fade state.
        const double next = ts * t - tp;
        tp = t;
        t = next;
    }
}

void BM_Biquad(benchmark::State& state) {
    const bool fade = state.range(0) != 0;
    Slots s;
    const auto x = noise(kBlock, 1);
    // Three slots: the input copy, a zeroed output, and 26 doubles of filter state.
    const int in = s.make(x), out = s.make(std::vector<double>(kBlock)), st = s.make(std::vector<double>(26));
    const std::vector<double> other = {0.2, 0.4, 0.2, -0.5, 0.1};
    const int coeff = s.make(std::vector<double>(kCoeffs, kCoeffs + 5)), coeff2 = s.make(other);
    // The init op fills the state slot from the first coefficient slot, with a count of 0 and
    // 44100 as its value.
    s.ctx.run(zepra::fltbiqi, 0, 44100, {st, coeff});
    // Only with fade, the update op points the state at the second coefficients, so the common op
    // then runs a fade.
    if (fade) s.ctx.run(zepra::fltbiqu, 0, 0, {st, coeff2});
    CZEPRABiquadState saved;
    // The state is snapshotted once and copied back before each pass, so every pass starts the
    // same fade from the same point.
    std::memcpy(&saved, s.ctx.samples(st), sizeof saved);
    std::vector<double> ref(kBlock);
    double ours = 0, theirs = 0;
    double w1 = 0, w2 = 0, u1 = 0, u2 = 0;
    for (auto _ : state) {
        std::memcpy(s.ctx.samples(st), &saved, sizeof saved);
        const auto t0 = Clock::now();
        s.ctx.run(zepra::fltbiqcommon, kBlock, 0, {out, st, in});
        const auto t1 = Clock::now();
        if (fade) {
            // The reference starts its fade from the snapshot's weight, previous weight and step,
            // so both sides walk the same curve.
            double t = saved.t, tp = saved.tPrev;
            plainBiquadFade(ref.data(), x.data(), kBlock, kCoeffs, other.data(), w1, w2, u1, u2, t, tp,
                            saved.tStep);
        } else {
            plainBiquad(ref.data(), x.data(), kBlock, kCoeffs, w1, w2);
        }
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
        // Reading the last output of each side keeps the compiler from discarding either loop.
        benchmark::DoNotOptimize(s.ctx.samples(out)[kBlock - 1]);
        benchmark::DoNotOptimize(ref[kBlock - 1]);
        // The reference sections restart at rest each pass; t and tp are locals, so they restart
        // from the snapshot anyway.
        w1 = w2 = u1 = u2 = 0;
    }
    report(state, ours, theirs, kBlock);
}
BENCHMARK(BM_Biquad)->Arg(0)->Arg(1)->ArgName("fade");

// Plain half-band pair of 8 coefficients with explicit two-sample delays per section.
void plainHalfBand(double* out, const double* in, int n, const double* c, double (*st)[4], double& d) {
    for (int i = 0; i < n; ++i) {
        double e = in[i];
        for (int k = 0; k < 4; ++k) {
            // The section computes y = c·(x − y two samples back) + x two samples back.
            const double y = c[k] * (e - st[k][3]) + st[k][1];
            st[k][1] = st[k][0], st[k][0] = e, st[k][3] = st[k][2], st[k][2] = y;
            e = y;
        }
        // The first chain's output is averaged with the second chain's output from the previous
        // sample, held in d.
        out[i] = (e + d) * 0.5;
        e = in[i];
        for (int k = 4; k < 8; ++k) {
            const double y = c[k] * (e - st[k][3]) + st[k][1];
            st[k][1] = st[k][0], st[k][0] = e, st[k][3] = st[k][2], st[k][2] = y;
            e = y;
        }
        // d carries the second chain's output to the next sample, a one-sample delay.
        d = e;
    }
}

void BM_HalfBand(benchmark::State& state) {
    Slots s;
    const std::vector<double> c = {0.035832788431062100, 0.272040143396457710, 0.572057197235700250,
                                   0.827124761997323770, 0.134090141943066930, 0.424324871271868350,
                                   0.706292142138639220, 0.941503094173755220};
    const auto x = noise(kBlock, 2);
    const int in = s.make(x), out = s.make(std::vector<double>(kBlock)), st = s.make(std::vector<double>(60));
    // Index 3 of the init and run op tables is the variant taking eight coefficients, the same
    // eight the reference uses.
    s.ctx.run(zepra::flthbfi[3], 0, 0, {st, s.make(c)});
    std::vector<double> ref(kBlock);
    // Neither the kernel state nor the reference state is reset between passes; both run on
    // continuously.
    double plainState[8][4] = {}, d = 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s.ctx.run(zepra::flthbf[3], kBlock, 0, {out, st, in});
        const auto t1 = Clock::now();
        plainHalfBand(ref.data(), x.data(), kBlock, c.data(), plainState, d);
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
        benchmark::DoNotOptimize(s.ctx.samples(out)[kBlock - 1]);
        benchmark::DoNotOptimize(ref[kBlock - 1]);
    }
    report(state, ours, theirs, kBlock);
}
BENCHMARK(BM_HalfBand);

// The curve is piecewise. At or below p[b+2] it returns x. At or above p[b+4] it returns x scaled
// by p[b+1]. In between it follows an arc offset by p[b+3]. The arc needs p[b+5] ≥ e² across that
// range, or sqrt yields NaN.
inline double plainCurve(const double* p, int b, double x) {
    if (x <= p[b + 2]) return x;
    if (x >= p[b + 4]) return p[b + 1] * x;
    const double e = x - p[b + 2];
    return (p[b + 3] + x) + std::sqrt(p[b + 5] - e * e);
}

void BM_HeatCore(benchmark::State& state) {
    const bool second = state.range(0) != 0;
    Slots s;
    // Only the leading entries and entries 26 and 27 are set by hand; the init op derives the
    // rest.
    std::vector<double> rec(28, 0.0);
    rec[0] = 0.3, rec[1] = 0.7, rec[2] = 0.8, rec[3] = 0.4, rec[4] = 0.05, rec[5] = 0.3, rec[6] = 1.7,
    rec[7] = 0.6;
    rec[8] = 0.5, rec[26] = 30, rec[27] = 0.8;
    const auto x = noise(kBlock, 3), side = noise(kBlock, 4);
    const int p = s.make(rec), in = s.make(x), sd = s.make(side), out = s.make(std::vector<double>(kBlock));
    s.ctx.run(zepra::heatcorei, 0, 44100, {p});
    // The reference reads the record after the init op has run, so it uses the kernel's derived
    // values, such as the two curve blocks at 13 and 19.
    std::vector<double> q(s.ctx.samples(p), s.ctx.samples(p) + 28), ref(kBlock);
    double ours = 0, theirs = 0, mem = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        s.ctx.run(second ? zepra::heatcore2 : zepra::heatcore, kBlock, 0, {out, p, in, sd});
        const auto t1 = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            // The input is scaled by q[6] and offset by q[4] before both curves.
            const double xi = x[i] * q[6] + q[4];
            const double a = plainCurve(q.data(), 13, xi), b = plainCurve(q.data(), 19, xi);
            if (second) {
                // The second variant smooths the side signal in a one-pole filter with coefficient
                // q[9] and scales the result by q[27].
                mem = mem + (side[i] - mem) * q[9];
                ref[i] = ((a - q[10]) + ((side[i] - mem) * q[7] + q[5]) * (b - a)) * q[27];
            } else {
                // The first variant feeds its own previous output back through mem and scales it
                // by q[12].
                const double y = (a - q[10]) + (b - a) * ((mem + (side[i] - mem) * q[9]) * q[7] + q[5]);
                mem = y;
                ref[i] = q[12] * y;
            }
        }
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
        benchmark::DoNotOptimize(s.ctx.samples(out)[kBlock - 1]);
        benchmark::DoNotOptimize(ref[kBlock - 1]);
    }
    report(state, ours, theirs, kBlock);
}
BENCHMARK(BM_HeatCore)->Arg(0)->Arg(1)->ArgName("variant2");

// Passes of 128 samples through the partitioned convolver against direct convolution of the same
// pass; "worst_pass_us" is the longest pass (block ends carry the transforms).
void BM_Convolution(benchmark::State& state) {
    const int taps = int(state.range(0));
    constexpr int kPass = 128;
    Slots s;
    const auto h = noise(taps, 5);
    std::vector<CFFTKernelPiece> pieces;
    // The impulse response is split into pieces of at most 30000 taps: 50000 taps give pieces of
    // 30000 and 20000, and 518 or 5000 give one piece.
    for (int at = 0; at < taps; at += 30000) {
        const int n = std::min(30000, taps - at);
        pieces.push_back({&s.ctx, s.make(std::vector<double>(h.begin() + at, h.begin() + at + n)), n});
    }
    CFFTConvolver conv;
    conv.init(&s.ctx, kPass, 1, pieces.data(), int(pieces.size()));
    // Input positions wrap every 65536 samples. The noise buffer has period + taps + kPass
    // samples, so the direct loop's lowest read, xp[0 − (taps − 1)], stays at or above index 1 and
    // its highest stays inside the buffer.
    const int period = 1 << 16;
    const auto x = noise(period + taps + kPass, 6);
    const int in = s.make(x), out = s.make(std::vector<double>(kPass));
    std::vector<double> ref(kPass);
    double ours = 0, theirs = 0, worst = 0;
    int pos = taps;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The kernel is handed the input slot advanced by the wrapped position, while the direct
        // loop indexes the same noise vector itself.
        conv.process(CZEPRAContext::advance(in, pos % period), out, kPass);
        const auto t1 = Clock::now();
        const double* xp = x.data() + pos % period + taps;
        for (int i = 0; i < kPass; ++i) {
            double acc = 0;
            for (int k = 0; k < taps; ++k)
                acc += h[k] * xp[i - k];
            ref[i] = acc;
        }
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
        // Only kernel passes count toward the worst time; a pass that completes a block's
        // transforms shows up here.
        worst = std::max(worst, seconds(t0, t1));
        pos += kPass;
        benchmark::DoNotOptimize(s.ctx.samples(out)[kPass - 1]);
        benchmark::DoNotOptimize(ref[kPass - 1]);
    }
    // With per = 1, "ours_ns" and "ref_ns" are nanoseconds per 128-sample pass.
    report(state, ours, theirs, 1);
    state.counters["mean_pass_us"] = benchmark::Counter(1e6 * ours / double(state.iterations()));
    state.counters["worst_pass_us"] = benchmark::Counter(1e6 * worst);
    state.counters["direct_pass_us"] = benchmark::Counter(1e6 * theirs / double(state.iterations()));
}
BENCHMARK(BM_Convolution)->Arg(518)->Arg(5000)->Arg(50000)->ArgName("taps");

// The shipped steep FIR low-pass (518 taps with the power step) against a direct windowed sinc of the
// same half-length that calls sin and cos per tap (no power step).
void BM_FirLowPassDesign(benchmark::State& state) {
    CAudioFilterFIRLPGen gen;
    // The name map tells the generator which entry of `values` holds each parameter: length at 0,
    // freq at 1, power at 2.
    CFilterNameMap names;
    names[CString("length")] = 0;
    names[CString("freq")] = 1;
    names[CString("power")] = 2;
    const double values[3] = {0.00573696145124716553, 10788, 1};
    double ours = 0, theirs = 0;
    std::vector<double> ref(259);
    for (auto _ : state) {
        // A fresh stage list each iteration, so every design starts empty.
        CAudioFilterStageList list;
        const auto t0 = Clock::now();
        gen.generate(list, 44100, values, 3, names, nullptr);
        const auto t1 = Clock::now();
        // With these values M = 44100² · values[0] / 10788 · 0.125 ≈ 129.3, and wc = 2π · 10788 /
        // 44100 ≈ 1.537 radians per sample.
        const double M = 44100.0 * 44100.0 * values[0] / values[1] * 0.125,
                     wc = values[1] * 6.283185307179586 / 44100;
        // The reference has 259 taps centred on index 129 (k from −129 to 129), with a Blackman
        // window weighting each sinc tap.
        for (int n = 0; n < 259; ++n) {
            const int k = n - 129;
            const double w = 0.42 + 0.5 * std::cos(M_PI * k / M) + 0.08 * std::cos(2 * M_PI * k / M);
            // At k = 0 the sinc is replaced by its limit wc/π, which avoids dividing by zero.
            ref[n] = k == 0 ? wc / M_PI : std::sin(wc * k) / (M_PI * k) * w;
        }
        const auto t2 = Clock::now();
        ours += seconds(t0, t1);
        theirs += seconds(t1, t2);
        // Touching the first coefficient of the first generated stage keeps the design from being
        // optimised away.
        benchmark::DoNotOptimize(list.stages[0]->listA[0]);
        benchmark::DoNotOptimize(ref[0]);
    }
    report(state, ours, theirs, 1);
    state.counters["design_us"] = benchmark::Counter(1e6 * ours / double(state.iterations()));
}
BENCHMARK(BM_FirLowPassDesign);

} // namespace

BENCHMARK_MAIN();

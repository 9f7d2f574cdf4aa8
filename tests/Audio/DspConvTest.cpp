// Convolution kernels, the real-DFT set-up pool and the partitioned FFT convolution engine against
// direct convolution.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "Audio/Filters/CFFTConvolver.h"
#include "Audio/Filters/CZEPRARealDFT.h"
#include "DspSupport.h"
#include "kernels/ZepraConv.h"

using namespace qor;
using namespace dsptest;

namespace {

// The packed spectrum of x (2N reals), by a direct DFT in long double.
std::vector<double> packedSpectrum(const std::vector<double>& x) {
    // Builds the reference spectrum in the packing the kernels use: bin 0 (DC) in out[0], bin M/2
    // (Nyquist) in out[1], and each bin k from 1 to M/2-1 as a real/imaginary pair at 2k and 2k+1.
    // For M = 8, bin 4 goes to out[1] and bin 1 to out[2], out[3].
    const int M = int(x.size());
    std::vector<double> out(M);
    for (int k = 0; k <= M / 2; ++k) {
        long double re = 0, im = 0;
        for (int n = 0; n < M; ++n) {
            // Reducing k*n modulo M keeps the angle within one turn before the cosine and sine.
            // For M = 32, k = 5, n = 10, the product 50 becomes 18, giving -2π·18/32.
            const long double a = -2.0L * 3.14159265358979323846264338327950288L * ((long(k) * n) % M) / M;
            re += x[n] * std::cos(a);
            im += x[n] * std::sin(a);
        }
        // For real input the DC and Nyquist bins have no imaginary part, so the two share the
        // first pair.
        if (k == 0)
            out[0] = double(re);
        else if (k == M / 2)
            out[1] = double(re);
        else {
            out[2 * k] = double(re);
            out[2 * k + 1] = double(im);
        }
    }
    return out;
}

} // namespace

TEST(DspConvKernels, SpectralProductIsCircularConvolution) {
    Lab lab;
    const int m = 4, N = 16, M = 32;
    const auto x = noise(M, 1), h = noise(M, 2);
    const int a = lab.slot(packedSpectrum(x)), b = lab.slot(packedSpectrum(h)), out = lab.slot(M);
    // As DcAndNyquistAlone reads them, the low bits count the bins, the double names the first bin
    // and the top byte m gives the half size 1 << m. Here 17 bins run from bin 0 to bin 16, which
    // is every bin of the 32-point spectrum.
    lab.run(zepra::convmult, (N + 1) | (m << 24), 0.0, {out, a, b});
    std::vector<double> conv(M, 0.0);
    // Direct circular convolution. The index wraps through (n - k + M) % M, so n = 0, k = 1 reads
    // h[31].
    for (int n = 0; n < M; ++n)
        for (int k = 0; k < M; ++k)
            conv[n] += x[k] * h[(n - k + M) % M];
    const auto want = packedSpectrum(conv);
    const auto got = lab.read(out, M);
    for (int i = 0; i < M; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-10) << i;
    // Accumulating adds the same product again.
    lab.run(zepra::convmultadd, (N + 1) | (m << 24), 0.0, {out, a, b});
    // convmultadd adds onto what out already holds, so the second product doubles it; the
    // tolerance doubles with it.
    for (int i = 0; i < M; ++i)
        EXPECT_NEAR(lab.at(out)[i], 2 * want[i], 2e-10) << i;
}

TEST(DspConvKernels, DcAndNyquistAlone) {
    Lab lab;
    const int m = 3;
    const auto a = noise(16, 3), b = noise(16, 4);
    const int ra = lab.slot(a), rb = lab.slot(b);
    // Prefilling with 7.0 shows which entries a call leaves alone.
    const int out = lab.slot(std::vector<double>(16, 7.0));
    lab.run(zepra::convmult, 1 | (m << 24), 0.0, {out, ra, rb});
    EXPECT_EQ(lab.at(out)[0], a[0] * b[0]);
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(lab.at(out)[i], 7.0) << i;
    // With m = 3, bin 8 is the Nyquist bin, which the packing keeps in out[1].
    lab.run(zepra::convmult, 1 | (m << 24), 8.0, {out, ra, rb});
    EXPECT_EQ(lab.at(out)[1], a[1] * b[1]);
    for (int i = 2; i < 16; ++i)
        EXPECT_EQ(lab.at(out)[i], 7.0) << i;
    // A middle range: bins 2 and 3 only, as complex products.
    lab.run(zepra::convmultadd, 2 | (m << 24), 2.0, {out, ra, rb});
    for (int k = 2; k <= 3; ++k) {
        const std::complex<double> p =
            std::complex<double>(a[2 * k], a[2 * k + 1]) * std::complex<double>(b[2 * k], b[2 * k + 1]);
        EXPECT_NEAR(lab.at(out)[2 * k], 7.0 + p.real(), 1e-15);
        EXPECT_NEAR(lab.at(out)[2 * k + 1], 7.0 + p.imag(), 1e-15);
    }
    // out[8] is the real part of bin 4, just past the two-bin range, so it must stay untouched.
    EXPECT_EQ(lab.at(out)[8], 7.0);
}

TEST(DspConvKernels, AcquireInHalvesEqualsOneRun) {
    const int m = 5, N = 32;
    const auto in = noise(N, 5), hist = noise(N, 6);
    Lab one, two;
    const int f1 = one.slot(2 * N), h1 = one.slot(hist), i1 = one.slot(in);
    one.run(zepra::convacquire, N | (m << 24), 0.5, {f1, h1, i1});
    const int f2 = two.slot(2 * N), h2 = two.slot(hist), i2 = two.slot(in);
    // Both halves keep m at 5 while the count halves. The second call shifts every slot by N/2
    // through Lab::off, and the frame and history must match the single run.
    two.run(zepra::convacquire, (N / 2) | (m << 24), 0.5, {f2, h2, i2});
    two.run(zepra::convacquire, (N / 2) | (m << 24), 0.5,
            {Lab::off(f2, N / 2), Lab::off(h2, N / 2), Lab::off(i2, N / 2)});
    EXPECT_EQ(one.read(f1, 2 * N), two.read(f2, 2 * N));
    EXPECT_EQ(one.read(h1, N), two.read(h2, N));
    for (int i = 0; i < N; ++i) {
        // The frame's first half holds the input times the gain, and its second half the history
        // passed in.
        EXPECT_EQ(one.at(f1)[i], in[i] * 0.5);
        EXPECT_EQ(one.at(f1)[N + i], hist[i]);
    }
}

TEST(DspConvKernels, TransformsRoundTripThroughTheSetUp) {
    Lab lab;
    CZEPRARealDFTWorkspace* ws = getRealDFTWorkspace(&lab.ctx);
    // Asking again with the same context gives the same workspace.
    EXPECT_EQ(getRealDFTWorkspace(&lab.ctx), ws);
    for (int order : {1, 3, 6, 9, 12}) {
        CZEPRARealDFTSetup* s = ws->take(order);
        const int M = 1 << order;
        const auto x = noise(M, 10 + order);
        const int d = lab.slot(x);
        lab.run(zepra::rdftf, 0, 0, {d, s->specRef, s->workSlot});
        // Only up to 64 points is the quadratic direct DFT run; larger orders are checked by the
        // round trip alone.
        if (order <= 6) {
            const auto want = packedSpectrum(x);
            for (int i = 0; i < M; ++i)
                EXPECT_NEAR(lab.at(d)[i], want[i], 1e-12) << order << " " << i;
        }
        lab.run(zepra::rdfti, 0, 0, {d, s->specRef, s->workSlot});
        // The inverse does not scale, so the round trip gives x·M, and the tolerance grows with M.
        // At order 12 that is x·4096 within about 4.1e-6.
        for (int i = 0; i < M; ++i)
            ASSERT_NEAR(lab.at(d)[i], x[i] * M, 1e-9 * M) << order << " " << i;
        ws->give(s);
    }
}

TEST(DspConvKernels, SetUpPool) {
    Lab lab;
    CZEPRARealDFTWorkspace* ws = getRealDFTWorkspace(&lab.ctx);
    CZEPRARealDFTSetup* a = ws->take(9);
    CZEPRARealDFTSetup* b = ws->take(9);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->size, 512);
    EXPECT_EQ(a->inverseSize, 1.0 / 512);
    ws->give(a);
    // A set-up given back is the one handed out by the next take of its order.
    EXPECT_EQ(ws->take(9), a);
    ws->give(a);
    ws->give(b);
    const int used = lab.ctx.usedSlotCount();
    EXPECT_GE(used, 4); // two set-ups, each with its record and work slots, held by the pool
}

// ---- The engine

namespace {

std::string planText(const CFFTConvolver& c) {
    std::string s;
    for (const CFFTConvolverPart* p : c.parts)
        s += (s.empty() ? "" : " ") + std::to_string(p->blockSize) + "x" + std::to_string(p->segments);
    return s;
}

struct Engine {
    Lab lab;
    CFFTConvolver conv;
    int taps = -1;
    // A kernel over 30000 taps is split into pieces; 50000 taps gives pieces of 30000 and 20000.
    // An empty kernel still passes one piece, with 0 taps.
    Engine(const std::vector<double>& h, int block) {
        // The kernel in pieces of at most 30000 taps.
        std::vector<CFFTKernelPiece> pieces;
        for (size_t at = 0; at < h.size(); at += 30000) {
            const size_t n = std::min<size_t>(30000, h.size() - at);
            pieces.push_back(
                {&lab.ctx, lab.slot(std::vector<double>(h.begin() + at, h.begin() + at + n)), int(n)});
        }
        if (pieces.empty()) pieces.push_back({&lab.ctx, lab.slot(1), 0});
        conv.init(&lab.ctx, block, 1, pieces.data(), int(pieces.size()));
    }
    // Runs x through passes of the given sizes (cycled).
    std::vector<double> run(const std::vector<double>& x, const std::vector<int>& passes) {
        const int in = lab.slot(x), out = lab.slot(int(x.size()));
        int pos = 0;
        for (size_t p = 0; pos < int(x.size()); ++p) {
            // The sizes repeat, and the last pass is cut to what remains. For 600 samples with {8,
            // 3, 5}, passes run 8, 3, 5, 8, ... until the samples run out.
            const int n = std::min<int>(passes[p % passes.size()], int(x.size()) - pos);
            conv.process(Lab::off(in, pos), Lab::off(out, pos), n);
            pos += n;
        }
        return lab.read(out, int(x.size()));
    }
};

// y[t] = sum_k h[k] x[t - D - k], x before the start equal to x[0].
double direct(const std::vector<double>& h, const std::vector<double>& x, int D, int t) {
    long double y = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        // Samples before the start count as x[0], which is what the engine's output shows before
        // its latency has passed.
        const long idx = long(t) - D - long(k);
        y += (long double)h[k] * (idx < 0 ? x[0] : x[size_t(idx)]);
    }
    return double(y);
}

} // namespace

TEST(DspConvEngine, PlannerPlans) {
    const struct {
        int block, taps;
        const char* plan;
    } rows[] = {
        {128, 1, "128x1"},
        {128, 259, "128x3"},
        {128, 600, "128x5"},
        {128, 5000, "128x3 512x3 2048x2"},
        {128, 50000, "128x3 512x3 2048x3 8192x6"},
        {8192, 1000000, "8192x1 16384x61"},
        {100, 518, "128x5"},
        {1, 40, "32x2"},
        {16, 518, "32x3 128x4"},
    };
    for (const auto& r : rows) {
        CFFTConvolver c;
        // The plan alone (no build): the search over the cost table.
        c.orderLimit = r.block >= 8192 ? 10 : 9;
        int order = 0;
        while ((1 << order) < r.block)
            ++order;
        if (order < 5) order = 5;
        c.planPartitions(0.0, r.taps, order - 5, 1);
        std::string s;
        // bestPlan holds pairs of relative order and segment count; 1 << (order + 5) turns the
        // order back into a block size.
        for (int i = 0; i + 1 < c.bestPlan.count(); i += 2)
            s += (s.empty() ? "" : " ") + std::to_string(1 << (c.bestPlan[i] + 5)) + "x" +
                 std::to_string(c.bestPlan[i + 1]);
        EXPECT_EQ(s, r.plan) << r.block << " " << r.taps;
    }
    Engine e(noise(5000, 1), 128);
    EXPECT_EQ(planText(e.conv), "128x3 512x3 2048x2");
    EXPECT_EQ(e.conv.latency(), 128);
    // An empty kernel builds no partitions and adds no latency.
    Engine none(std::vector<double>{}, 128);
    EXPECT_EQ(none.conv.parts.count(), 0);
    EXPECT_EQ(none.conv.latency(), 0);
}

TEST(DspConvEngine, UnitImpulseDelaysByOneBlock) {
    std::vector<double> h(1, 1.0);
    Engine e(h, 128);
    const auto x = noise(1000, 2);
    const auto y = e.run(x, {128});
    for (int t = 0; t < 1000; ++t)
        ASSERT_NEAR(y[t], t < 128 ? x[0] : x[t - 128], 1e-14) << t;
}

TEST(DspConvEngine, ConstantInputGivesItsSteadyOutputAtOnce) {
    const auto h = noise(700, 3);
    double sum = 0;
    for (double v : h)
        sum += v;
    Engine e(h, 64);
    const auto y = e.run(std::vector<double>(2000, 0.75), {64});
    for (int t = 0; t < 2000; ++t)
        ASSERT_NEAR(y[t], 0.75 * sum, 1e-12) << t;
}

TEST(DspConvEngine, SmallBlocksRunAtTheSmallestPartition) {
    const auto h = noise(100, 4);
    Engine e(h, 8);
    // A block of 8 runs at the smallest partition, 32 samples, so the latency is 32; passes of 8,
    // 3 and 5 straddle the partition edges.
    EXPECT_EQ(e.conv.latency(), 32);
    const auto x = noise(600, 5);
    const auto y = e.run(x, {8, 3, 5});
    for (int t = 0; t < 600; ++t)
        ASSERT_NEAR(y[t], direct(h, x, 32, t), 1e-12) << t;
}

TEST(DspConvEngine, RestartBehavesLikeAFreshStart) {
    const auto h = noise(900, 6);
    const auto x = noise(3000, 7);
    Engine a(h, 128);
    a.run(std::vector<double>(x.begin(), x.begin() + 1000), {128});
    // After restart the engine must keep nothing of the first 1000 samples: the tail has to come
    // out as from a fresh engine.
    a.conv.restart();
    const std::vector<double> tail(x.begin() + 1000, x.end());
    const auto got = a.run(tail, {128});
    Engine b(h, 128);
    const auto want = b.run(tail, {128});
    for (size_t i = 0; i < tail.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-12) << i;
}

TEST(DspConvEngine, PassesTakeNoNewSlots) {
    Engine e(noise(5000, 8), 128);
    const auto x = noise(128, 9);
    const int in = e.lab.slot(x), out = e.lab.slot(128);
    const int used = e.lab.ctx.usedSlotCount();
    for (int pass = 0; pass < 200; ++pass)
        e.conv.process(in, out, 128);
    EXPECT_EQ(e.lab.ctx.usedSlotCount(), used);
    e.conv.restart();
    for (int pass = 0; pass < 50; ++pass)
        e.conv.process(in, out, pass % 2 ? 100 : 28);
    EXPECT_EQ(e.lab.ctx.usedSlotCount(), used);
}

class DspConvDirect : public ::testing::TestWithParam<int> {};

TEST_P(DspConvDirect, MatchesDirectConvolutionForEveryPassSize) {
    const int taps = GetParam();
    const auto h = noise(taps, 100 + taps, 0.05);
    const int length = taps + 9000;
    const auto x = noise(length, 200 + taps);
    // The tolerance scales with the sum of |h|, the gain that bounds how far the output's rounding
    // can grow.
    double bound = 0;
    for (double v : h)
        bound += std::fabs(v);
    std::vector<int> checked;
    // Long kernels are checked at every 13th sample and shorter ones at every 3rd, plus the last
    // 300 samples. The direct sums are only computed at those points.
    for (int t = 0; t < length; t += (taps > 10000 ? 13 : 3))
        checked.push_back(t);
    for (int t = length - 300; t < length; ++t)
        checked.push_back(t);
    std::vector<double> want(length);
    for (int t : checked)
        want[t] = direct(h, x, 128, t);
    std::vector<double> first;
    for (const std::vector<int>& passes :
         {std::vector<int>{128}, std::vector<int>{64, 64}, std::vector<int>{1}}) {
        SCOPED_TRACE(passes.size() == 1 ? std::to_string(passes[0]) : std::string("64+64"));
        Engine e(h, 128);
        const auto y = e.run(x, passes);
        // Each pass pattern must match the direct result at the checked samples, and match the
        // first pattern's output at every sample.
        for (int t : checked)
            ASSERT_NEAR(y[t], want[t], 1e-11 * bound) << t;
        if (first.empty())
            first = y;
        else
            for (int t = 0; t < length; ++t)
                ASSERT_NEAR(y[t], first[t], 1e-12 * bound) << t;
    }
}

// 50000 taps also runs the engine with a kernel in two pieces.
INSTANTIATE_TEST_SUITE_P(Kernels, DspConvDirect, ::testing::Values(518, 5000, 50000));

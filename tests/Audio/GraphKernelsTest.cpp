// The buffer arithmetic, crossfade, noise and mid/side kernels, bit for bit against the element-wise
// expressions, through ops of a processing context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "Audio/CZEPRAContext.h"
#include "DspSupport.h"

using namespace qor;

namespace {

using dsptest::sameBits;

// Element-wise expression: out (old value), inputs a..d, constant k.
using Expr = std::function<double(double o, const double* in, double k)>;

// One kernel under test: its descriptor, the number of operands after the output, and the element
// expression it must reproduce bit for bit.
struct KernelCase {
    const char* name;
    const CZEPRAOpDesc* desc;
    int inputs; // operands after the output
    Expr expr;
};

// The expressions are written in each kernel's order of operations, because rounding depends on
// that order. o is the old output value, used by the in-place forms add2i and mul2addi.
const KernelCase kCases[] = {
    {"copy", &zepra::copy, 1, [](double, const double* x, double) { return x[0]; }},
    {"add2", &zepra::add2, 2, [](double, const double* x, double) { return x[0] + x[1]; }},
    {"add2i", &zepra::add2i, 1, [](double o, const double* x, double) { return o + x[0]; }},
    {"add3", &zepra::add3, 3, [](double, const double* x, double) { return (x[0] + x[1]) + x[2]; }},
    {"add4", &zepra::add4, 4, [](double, const double* x, double) { return ((x[0] + x[1]) + x[2]) + x[3]; }},
    {"add2mul1c", &zepra::add2mul1c, 2,
     [](double, const double* x, double k) {
         // add2mul1c scales only the first operand, then adds the second.
         const double p = x[0] * k;
         return p + x[1];
     }},
    {"add2mul", &zepra::add2mul, 2, [](double, const double* x, double k) { return (x[0] + x[1]) * k; }},
    {"add3mul", &zepra::add3mul, 3,
     [](double, const double* x, double k) { return ((x[0] + x[1]) + x[2]) * k; }},
    {"mulc", &zepra::mulc, 1, [](double, const double* x, double k) { return x[0] * k; }},
    {"mul2", &zepra::mul2, 2, [](double, const double* x, double) { return x[0] * x[1]; }},
    {"mul2addi", &zepra::mul2addi, 2,
     [](double o, const double* x, double) {
         const double p = x[0] * x[1];
         return p + o;
     }},
    {"fill0", &zepra::fill0, 0, [](double, const double*, double) { return 0.0; }},
    {"fillc", &zepra::fillc, 0, [](double, const double*, double k) { return k; }},
};

class GraphKernels : public ::testing::Test {
protected:
    // A slot of `n` samples filled from the generator, referenced `offset` samples in.
    int filledSlot(int n, int offset) {
        // The slot holds offset samples before the returned handle and two guard samples after the
        // n in use. The guard samples are later checked to be unchanged.
        const int slot = ctx.acquireSlot((n + offset + 2) * 8);
        EXPECT_GE(slot, 0);
        // The base handle is kept for release in TearDown, and the caller gets the advanced one.
        held.push_back(slot);
        double* p = ctx.samples(slot);
        for (int i = 0; i < n + offset + 2; ++i)
            p[i] = dist(rng);
        return CZEPRAContext::advance(slot, offset);
    }
    // Every slot taken by filledSlot is released here, and none may stay referenced.
    void TearDown() override {
        for (int s : held)
            ctx.releaseSlot(s);
        EXPECT_EQ(ctx.usedSlotCount(), 0);
    }

    CZEPRAContext ctx;
    std::vector<int> held;
    std::mt19937_64 rng{12345};
    std::uniform_real_distribution<double> dist{-3.0, 3.0};
};

TEST_F(GraphKernels, ArithmeticMatchesElementExpressionsBitForBit) {
    // The counts run from zero through lengths just below and above 8 and 16, plus 31, 64 and 515.
    const int counts[] = {0, 1, 2, 7, 8, 9, 10, 17, 31, 64, 515};
    const double k = 0.7071067811865476;
    for (const KernelCase& c : kCases) {
        // Each descriptor's name is the case name with the prefix ZEPRA_, and its operand count
        // includes the output.
        EXPECT_EQ(std::string(c.desc->name), std::string("ZEPRA_") + c.name);
        EXPECT_EQ(int(c.desc->operandCount), c.inputs + 1) << c.name;
        for (int n : counts) {
            // The output and the inputs each start at sample offset 0 or 1, and odd-numbered
            // inputs start one sample further in. This misaligns the operands against one another.
            for (int outOffset = 0; outOffset < 2; ++outOffset) {
                for (int inOffset = 0; inOffset < 2; ++inOffset) {
                    const int out = filledSlot(n, outOffset);
                    int refs[5] = {out, -1, -1, -1, -1};
                    for (int i = 0; i < c.inputs; ++i)
                        refs[i + 1] = filledSlot(n, inOffset + i % 2);
                    // The snapshot includes the two guard samples after n, so the check below can
                    // confirm they are untouched.
                    std::vector<double> before(ctx.samples(out), ctx.samples(out) + n + 2);
                    std::vector<double> expect(n);
                    for (int i = 0; i < n; ++i) {
                        // Unused operand slots stay zero, so kernels with fewer inputs never read
                        // garbage.
                        double x[4] = {};
                        for (int j = 0; j < c.inputs; ++j)
                            x[j] = ctx.samples(refs[j + 1])[i];
                        expect[i] = c.expr(before[i], x, k);
                    }
                    // The op gets its descriptor, count, constant and one operand per reference,
                    // and then runs.
                    CZEPRAOp* op = ctx.newOp();
                    op->desc = c.desc;
                    op->count = n;
                    op->constant = k;
                    for (int i = 0; i <= c.inputs; ++i)
                        ctx.setOperand(op, i, refs[i]);
                    ctx.submitOp(op);
                    const double* got = ctx.samples(out);
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(sameBits(got[i], expect[i]))
                            << c.name << " n=" << n << " i=" << i << " offsets " << outOffset << inOffset;
                    // Nothing past the count is touched.
                    EXPECT_TRUE(sameBits(got[n], before[n])) << c.name << " n=" << n;
                    EXPECT_TRUE(sameBits(got[n + 1], before[n + 1])) << c.name << " n=" << n;
                }
            }
        }
    }
}

// A negative count must change nothing: out[0] keeps its value for every kernel.
TEST_F(GraphKernels, NegativeCountLeavesOutputUntouched) {
    for (const KernelCase& c : kCases) {
        const int out = filledSlot(8, 0);
        const double first = ctx.samples(out)[0];
        CZEPRAOp* op = ctx.newOp();
        op->desc = c.desc;
        op->count = -5;
        op->constant = 2.0;
        ctx.setOperand(op, 0, out);
        for (int i = 0; i < c.inputs; ++i)
            ctx.setOperand(op, i + 1, filledSlot(8, 0));
        ctx.submitOp(op);
        EXPECT_TRUE(sameBits(ctx.samples(out)[0], first)) << c.name;
    }
}

TEST_F(GraphKernels, AddcidAndFilldReadTheFirstValueOnceBeforeWriting) {
    const int s = filledSlot(9, 0);
    double* p = ctx.samples(s);
    std::vector<double> old(p, p + 9);
    // The output and the input are both s. Every element gets old[0] added, read once before any
    // write. So element 0 doubles, while the later elements add old[0] rather than the doubled
    // value.
    ctx.run(zepra::addcid, 9, 0.0, {s, s});
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(sameBits(p[i], old[i] + old[0])) << i;
    EXPECT_EQ(p[0], 2 * old[0]);

    const int t = filledSlot(9, 0);
    const double v = ctx.samples(t)[0];
    // filld fills all nine samples with the value that was at index 0 before the op.
    ctx.run(zepra::filld, 9, 0.0, {t, t});
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(ctx.samples(t)[i], v);
}

TEST_F(GraphKernels, OverlappingCopyOneAheadSpreadsTheFirstValue) {
    for (int n : {5, 13, 40}) {
        const int s = filledSlot(n + 1, 0);
        const double a0 = ctx.samples(s)[0];
        // The output sits one sample ahead of the input in the same slot, so each element copies
        // the one just written. For n = 5, all six samples end as a0.
        ctx.run(zepra::copy, n, 0.0, {CZEPRAContext::advance(s, 1), s});
        for (int i = 0; i <= n; ++i)
            EXPECT_EQ(ctx.samples(s)[i], a0) << "n=" << n << " i=" << i;
    }
}

TEST_F(GraphKernels, OverlappingInputsFallBackToTheElementLoop) {
    // out = a + 1 for add2 with b separate: element i reads a[i] which element i-1 just wrote.
    const int n = 20;
    const int s = filledSlot(n + 1, 0);
    const int b = filledSlot(n, 0);
    std::vector<double> a(ctx.samples(s), ctx.samples(s) + n + 1);
    const double* pb = ctx.samples(b);
    // The reference recurrence is a[i+1] = a[i] + b[i], with each term using the sum just written.
    for (int i = 0; i < n; ++i)
        a[i + 1] = a[i] + pb[i];
    ctx.run(zepra::add2, n, 0.0, {CZEPRAContext::advance(s, 1), s, b});
    for (int i = 0; i <= n; ++i)
        EXPECT_TRUE(sameBits(ctx.samples(s)[i], a[i])) << i;
}

TEST_F(GraphKernels, Add2iInPlaceDoublesAndAdd2mul1cScalesOperandA) {
    const int s = filledSlot(11, 0);
    std::vector<double> old(ctx.samples(s), ctx.samples(s) + 11);
    // With the output and the input in the same slot, add2i adds each value to itself.
    ctx.run(zepra::add2i, 11, 0.0, {s, s});
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(ctx.samples(s)[i], 2 * old[i]);

    const int a = filledSlot(1, 0), b = filledSlot(1, 0), out = filledSlot(1, 0);
    ctx.samples(a)[0] = 1.0;
    ctx.samples(b)[0] = 10.0;
    // 1.0 * 0.5 + 10.0 = 10.5: only a is scaled by the constant.
    ctx.run(zepra::add2mul1c, 1, 0.5, {out, a, b});
    EXPECT_EQ(ctx.samples(out)[0], 10.5);
}

// ---- Crossfade

// Runs a fade of length L over `total` samples in chunks; returns the output.
std::vector<double> runFade(CZEPRAContext& ctx, int length, double direction, int total,
                            const std::vector<int>& chunks, const std::vector<double>& a,
                            const std::vector<double>& b) {
    // The 24-byte slot holds the fade state of three doubles. The other three slots hold a, b and
    // the output, each total samples long.
    const int st = ctx.acquireSlot(24), sa = ctx.acquireSlot(total * 8), sb = ctx.acquireSlot(total * 8),
              so = ctx.acquireSlot(total * 8);
    std::memcpy(ctx.samples(sa), a.data(), total * 8);
    std::memcpy(ctx.samples(sb), b.data(), total * 8);
    // xfadei sets the state from the length and the direction. Each xfade op continues from that
    // state, so every chunk advances all handles by the samples already done.
    ctx.run(zepra::xfadei, length, direction, {st});
    int pos = 0;
    for (int c : chunks) {
        ctx.run(zepra::xfade, c, 0.0,
                {CZEPRAContext::advance(so, pos), st, CZEPRAContext::advance(sa, pos),
                 CZEPRAContext::advance(sb, pos)});
        pos += c;
    }
    std::vector<double> out(ctx.samples(so), ctx.samples(so) + total);
    // All four slots are released before returning, so the fixture's count check still holds.
    for (int s : {st, sa, sb, so})
        ctx.releaseSlot(s);
    return out;
}

TEST_F(GraphKernels, CrossfadeInitialStateAndWeights) {
    const int st = filledSlot(3, 0);
    // For length 4 the state is x = 0.5 sin(π/2) = 0.5, y = 0.5 sin(π/2 − π/4) (x one step back),
    // and z = 2 cos(π/4).
    ctx.run(zepra::xfadei, 4, 0.0, {st});
    CZEPRAXfadeState s;
    std::memcpy(&s, ctx.samples(st), sizeof s);
    const double pi = std::numbers::pi;
    EXPECT_TRUE(sameBits(s.x, 0.5 * std::sin(0.5 * pi)));
    EXPECT_TRUE(sameBits(s.y, 0.5 * std::sin(0.5 * pi - pi / 4)));
    EXPECT_TRUE(sameBits(s.z, 2.0 * std::cos(pi / 4)));

    // Weight of b: a = 0, b = 1.
    std::vector<double> a(5, 0.0), b(5, 1.0);
    // With a = 0 and b = 1 the output equals b's weight, 0.5 + x. x runs 0.5, 0.354, 0, −0.354,
    // −0.5, giving 1, 0.854, 0.5 and 0.146, then 0 at sample 4.
    const std::vector<double> w = runFade(ctx, 4, 0.0, 5, {5}, a, b);
    const double expect[4] = {1.0, 0.8535533905932737, 0.5, 0.14644660940672624};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(w[i], expect[i], 1e-15) << i;
    EXPECT_NEAR(w[4], 0.0, 1e-15);
    // Direction 0.5 runs the other way: starts as a.
    const std::vector<double> r = runFade(ctx, 4, 0.5, 4, {4}, a, b);
    EXPECT_NEAR(r[0], 0.0, 1e-15);
    EXPECT_NEAR(r[2], 0.5, 1e-15);
}

TEST_F(GraphKernels, CrossfadeMatchesTheRecurrenceBitForBit) {
    const int L = 37, total = 50;
    std::vector<double> a(total), b(total);
    for (int i = 0; i < total; ++i) {
        a[i] = dist(rng);
        b[i] = dist(rng);
    }
    const double pi = std::numbers::pi;
    // The reference state is x_n = 0.5 sin(π/2 + nπ/L). It follows x_{n+1} = z x_n − y_n, from the
    // identity sin(a + d) = 2 cos(d) sin(a) − sin(a − d).
    double x = 0.5 * std::sin(0.5 * pi), y = 0.5 * std::sin(0.5 * pi - pi / L);
    const double z = 2.0 * std::cos(pi / L);
    const std::vector<double> got = runFade(ctx, L, 0.0, total, {total}, a, b);
    // The reference keeps applying the recurrence for all 50 samples, 13 past L = 37.
    for (int i = 0; i < total; ++i) {
        // The output is (0.5 − x) a + (0.5 + x) b. Both products are formed before the sum, to
        // match the kernel's rounding.
        const double wa = 0.5 - x, wb = 0.5 + x;
        const double pa = wa * a[i], pb = wb * b[i];
        EXPECT_TRUE(sameBits(got[i], pa + pb)) << i;
        const double xz = x * z;
        const double next = xz - y;
        y = x;
        x = next;
    }
}

TEST_F(GraphKernels, CrossfadeIsInvariantToBlockSplits) {
    const int total = 512;
    std::vector<double> a(total), b(total);
    for (int i = 0; i < total; ++i) {
        a[i] = dist(rng);
        b[i] = dist(rng);
    }
    const std::vector<double> whole = runFade(ctx, 441, 0.0, total, {total}, a, b);
    // The state lives in the slot, so every split of the 512 samples must give the same bits as
    // one op, including chunks of 1 and 2.
    const std::vector<std::vector<int>> splits = {{2, 2, 508}, {1, 511}, {256, 256}, {100, 1, 7, 300, 104}};
    for (const auto& split : splits) {
        const std::vector<double> parts = runFade(ctx, 441, 0.0, total, split, a, b);
        for (int i = 0; i < total; ++i)
            ASSERT_TRUE(sameBits(parts[i], whole[i])) << i;
    }
    // Two ops of 2 against one of 4.
    EXPECT_EQ(runFade(ctx, 4, 0.0, 4, {2, 2}, a, b), runFade(ctx, 4, 0.0, 4, {4}, a, b));
}

TEST_F(GraphKernels, CrossfadeWithoutLengthGivesTheNewSignalAtOnce) {
    std::vector<double> a(6, 3.0), b(6, -1.0);
    // A zero or negative length gives a, the value 3.0, from the first sample onward. That is the
    // signal a full-length fade ends on.
    for (int length : {0, -3}) {
        const std::vector<double> r = runFade(ctx, length, 0.0, 6, {6}, a, b);
        for (double v : r)
            EXPECT_EQ(v, 3.0);
    }
}

// ---- Noise

uint32_t step(uint32_t s) {
    // The reference state update: a uint32 multiply-add, wrapping modulo 2^32.
    return s * 30013u + 30011u;
}

TEST_F(GraphKernels, DenormnWritesPlusOrMinusTheNoiseStepAndKeepsTheState) {
    const int st = filledSlot(1, 0), out = filledSlot(300, 0);
    int32_t zero = 0;
    std::memcpy(ctx.samples(st), &zero, 4);
    // One step from state 0 gives 30011. That is below 2^23, so bit 23 is clear and the output is
    // −1e-11. The advanced state is written back to the slot.
    ctx.run(zepra::denormn, 1, 0.0, {out, st});
    EXPECT_EQ(ctx.samples(out)[0], -1e-11);
    uint32_t s;
    std::memcpy(&s, ctx.samples(st), 4);
    EXPECT_EQ(s, 30011u);

    ctx.run(zepra::denormn, 300, 0.0, {out, st});
    uint32_t ref = 30011u;
    for (int i = 0; i < 300; ++i) {
        ref = step(ref);
        // Bit 23 of the new state picks the sign: p − 1e-11, with p either 0 or 2e-11.
        const double bit = double((ref >> 23) & 1u);
        const double p = bit * 2e-11;
        EXPECT_TRUE(sameBits(ctx.samples(out)[i], p - 1e-11)) << i;
        EXPECT_TRUE(ctx.samples(out)[i] == 1e-11 || ctx.samples(out)[i] == -1e-11);
    }
    // After 300 samples the stored state must equal the reference after 300 steps.
    std::memcpy(&s, ctx.samples(st), 4);
    EXPECT_EQ(s, ref);
}

TEST_F(GraphKernels, DenormOnSilenceGivesTwoValuesAndOnSignalTheFormula) {
    const int st = filledSlot(1, 0), in = filledSlot(400, 0), out = filledSlot(400, 0);
    uint32_t seed = 777;
    std::memcpy(ctx.samples(st), &seed, 4);
    std::vector<double> x(ctx.samples(in), ctx.samples(in) + 400);
    ctx.run(zepra::denorm, 400, 0.0, {out, st, in});
    uint32_t ref = seed;
    for (int i = 0; i < 400; ++i) {
        ref = step(ref);
        // m is 0 or 0x800000, taken from bit 23. The output adds m times the scale to x − 1e-11,
        // in that order.
        const double m = double(ref & 0x800000u);
        const double d = x[i] - 1e-11;
        const double p = m * 2.38418579101563e-18;
        EXPECT_TRUE(sameBits(ctx.samples(out)[i], d + p)) << i;
    }
    // On zero input only two output values are possible, and 400 samples are expected to hit both.
    std::memset(ctx.samples(in), 0, 400 * 8);
    ctx.run(zepra::denorm, 400, 0.0, {out, st, in});
    int low = 0, high = 0;
    for (int i = 0; i < 400; ++i) {
        const double v = ctx.samples(out)[i];
        if (v == -1e-11)
            ++low;
        else if (v == 1.0000000000000041e-11)
            ++high;
        else
            ADD_FAILURE() << v;
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}

// ---- Mid/side

TEST_F(GraphKernels, MidSideEncodeDecode) {
    const int n = 33;
    const int l = filledSlot(n, 0), r = filledSlot(n, 0), m = filledSlot(n, 0), s = filledSlot(n, 0);
    const int l2 = filledSlot(n, 0), r2 = filledSlot(n, 0);
    // Encode: side = (R − L) * −0.5 and mid = R + side, with the operands ordered mid, side, left,
    // right.
    ctx.run(zepra::msenc, n, 0.0, {m, s, l, r});
    for (int i = 0; i < n; ++i) {
        const double L = ctx.samples(l)[i], R = ctx.samples(r)[i];
        const double d = R - L;
        const double side = d * -0.5;
        EXPECT_TRUE(sameBits(ctx.samples(s)[i], side));
        EXPECT_TRUE(sameBits(ctx.samples(m)[i], R + side));
    }
    // Decode: left = M + S and right = M − S. These match the original inputs only to within
    // 1e-15, because of rounding in the encode.
    ctx.run(zepra::msdec, n, 0.0, {l2, r2, m, s});
    for (int i = 0; i < n; ++i) {
        const double M = ctx.samples(m)[i], S = ctx.samples(s)[i];
        EXPECT_TRUE(sameBits(ctx.samples(l2)[i], M + S));
        EXPECT_TRUE(sameBits(ctx.samples(r2)[i], M - S));
        EXPECT_NEAR(ctx.samples(l2)[i], ctx.samples(l)[i], 1e-15);
        EXPECT_NEAR(ctx.samples(r2)[i], ctx.samples(r)[i], 1e-15);
    }
    // In place: mid over left, side over right.
    std::vector<double> L(ctx.samples(l), ctx.samples(l) + n), R(ctx.samples(r), ctx.samples(r) + n);
    // Passing l and r as both the outputs and the inputs encodes and then decodes in place. Mid
    // overwrites left and side overwrites right.
    ctx.run(zepra::msenc, n, 0.0, {l, r, l, r});
    ctx.run(zepra::msdec, n, 0.0, {l, r, l, r});
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(ctx.samples(l)[i], L[i], 1e-15);
        EXPECT_NEAR(ctx.samples(r)[i], R[i], 1e-15);
    }
}

} // namespace

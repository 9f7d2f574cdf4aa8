// Radix blocks of the column step (row gather and scatter, radix-8 and radix-4 passes forward and
// inverse, the one-group radix-4 form) at every level this machine runs.
#include "FftReference.h"
#include "FftTestSupport.h"

#include <cmath>
#include <functional>

using namespace ffttest;
using fftref::cld;

namespace {

// Values per split block (W): 4 at level 5 and 2 at every other level. The block layout helpers
// and the twiddle tables below are all built on this width.
int lanes(int level) {
    return level == 5 ? 4 : 2;
}

// Split-block value e of a work block: (re, im).
cld valueAt(const double* block, int e, int w) {
    // A split block of W values takes 2W doubles: W real parts, then W imaginary parts. For
    // example, with w = 2 and e = 3, b = block + 4, so the real part is block[5] and the imaginary
    // part is block[7].
    const double* b = block + 2 * w * (e / w);
    return cld(b[e % w], b[w + e % w]);
}

// Inverse of valueAt over the same layout; the long-double value is narrowed to double on store.
void setValue(double* block, int e, int w, cld v) {
    double* b = block + 2 * w * (e / w);
    b[e % w] = double(v.real());
    b[w + e % w] = double(v.imag());
}

// Twiddle table of one pass: for each W columns, entries k = 1 .. count, each W re then W im.
std::vector<double> table(int t, int w, int count, const std::function<cld(int k, int c)>& tau) {
    // Columns are taken W at a time, so t should be a multiple of w. Example: t = 4, w = 2, count
    // = 3 gives 2 column blocks × 3 entries × 4 doubles = 24 doubles, which is 2 t count in
    // general.
    std::vector<double> out;
    for (int c0 = 0; c0 < t; c0 += w)
        for (int k = 1; k <= count; ++k) {
            for (int l = 0; l < w; ++l)
                out.push_back(double(tau(k, c0 + l).real()));
            for (int l = 0; l < w; ++l)
                out.push_back(double(tau(k, c0 + l).imag()));
        }
    return out;
}

// e^(2πi·turns) in long double, so the references carry more precision than the passes under test.
cld expi(long double turns) {
    return cld(cosl(2 * fftref::kPi * turns), sinl(2 * fftref::kPi * turns));
}

// With every twiddle equal to 1, a radix-8 pass over one group of t = W columns should be a plain
// 8-point DFT per column. Its inputs are read in bit-reversed row order, which is why rev8 appears
// in the expected sum.
TEST(FftBlocks, Radix8WithUnitTwiddlesIsTheEightPointDft) {
    const int rev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int level : runnableLevels()) {
        const PrimLevelOps& ops = prim_level_ops(level);
        const int w = lanes(level), t = w;
        const auto tw = table(t, w, 7, [](int, int) { return cld(1, 0); });
        Buffer data(16 * t);
        // 8 values per column × t columns × 2 doubles = 16 t doubles.
        const auto x = fftref::randomReals(size_t(16 * t), 21);
        std::copy(x.begin(), x.end(), data.p);
        std::vector<double> in(data.p, data.p + 16 * t);
        ops.radix8Pass(data.p, data.p, t, 1, tw.data());
        for (int c = 0; c < t; ++c)
            for (int m = 0; m < 8; ++m) {
                cld expect = 0;
                for (int k = 0; k < 8; ++k)
                    expect += valueAt(in.data(), rev8[k] * t + c, w) * expi(-(long double)(k * m) / 8);
                EXPECT_LT(std::abs(valueAt(data.p, m * t + c, w) - expect), 1e-14L) << level;
            }
        // groups = 0 changes nothing.
        std::vector<double> before(data.p, data.p + 16 * t);
        // Both radices are called with zero groups on the same data; the bit comparison after them
        // needs both calls to write nothing.
        ops.radix8Pass(data.p, data.p, t, 0, tw.data());
        ops.radix4Pass(data.p, data.p, t, 0, tw.data());
        EXPECT_TRUE(sameBits(data.p, before.data(), before.size()));
    }
}

// The one-group radix-4 form reads a table of t/2 columns with two entries each, while the general
// form reads t columns with three. Both must agree on the same group to within 1e-15 relative
// error, not bit for bit.
TEST(FftBlocks, OneGroupRadix4MatchesGeneralForm) {
    for (int level : runnableLevels()) {
        const PrimLevelOps& ops = prim_level_ops(level);
        const int w = lanes(level), t = 4 * w;
        // Last-stage twiddles: tau1(c) = W^c, tau2(c) = W^2c, tau3 = tau1 * tau2 with W = e^(-2 pi i/(4t)).
        auto tau = [t](int k, int c) { return expi(-(long double)(k * c) / (4 * t)); };
        const auto half = table(t / 2, w, 2, tau);
        const auto full = table(t, w, 3, [&](int k, int c) {
            if (k < 3)
                return tau(k, c);
            // tau3 is the product of tau1 and tau2, each first rounded to double, so the table
            // holds what a product of stored doubles would give.
            return cld(std::complex<double>(tau(1, c))) * cld(std::complex<double>(tau(2, c)));
        });
        const auto x = fftref::randomReals(size_t(8 * t), 31);
        for (bool inverse : {false, true}) {
            Buffer one(8 * t), general(16 * t);
            std::copy(x.begin(), x.end(), one.p);
            std::copy(x.begin(), x.end(), general.p);
            // The second group repeats the data, so the general form's group 0 sees exactly what
            // the one-group form sees. Only the first 8 t doubles are compared.
            std::copy(x.begin(), x.end(), general.p + 8 * t); // a second group, same data
            if (inverse) {
                ops.radix4PassInv(one.p, one.p, t, 1, half.data());
                ops.radix4PassInv(general.p, general.p, t, 2, full.data());
            } else {
                ops.radix4Pass(one.p, one.p, t, 1, half.data());
                ops.radix4Pass(general.p, general.p, t, 2, full.data());
            }
            EXPECT_LE(double(fftref::relError(one.p, general.p, size_t(8 * t))), 1e-15)
                << "level " << level << " inverse " << inverse;
        }
    }
}

// Each inverse pass must equal conj(forward(conj(x))) bit for bit with the same table. The +1 and
// the odd denominator 8 t + 3 keep the twiddles off exact values such as 1 and i.
TEST(FftBlocks, InversePassesAreConjugatedForwardPasses) {
    for (int level : runnableLevels()) {
        const PrimLevelOps& ops = prim_level_ops(level);
        const int w = lanes(level), t = 4 * w;
        auto tau = [t](int k, int c) { return expi(-(long double)(k * c + 1) / (8 * t + 3)); };
        struct Case {
            int radix, groups, count;
        };
        for (Case cs : {Case{8, 2, 7}, Case{4, 3, 3}, Case{4, 1, 2}}) {
            const int n = cs.radix * t * cs.groups;
            // The single-group case uses the half-width two-entry table of the one-group form; the
            // others use full t-column tables with 7 or 3 entries.
            const auto tw = table(cs.groups == 1 ? t / 2 : t, w, cs.count, tau);
            const auto x = fftref::randomReals(size_t(2 * n), 41);
            Buffer a(2 * n), b(2 * n);
            std::copy(x.begin(), x.end(), a.p);
            std::copy(x.begin(), x.end(), b.p);
            // The conjugation is done in the split layout, because the passes read and write split
            // blocks.
            for (int e = 0; e < n; ++e)
                setValue(b.p, e, w, std::conj(valueAt(b.p, e, w)));
            if (cs.radix == 8) {
                ops.radix8PassInv(a.p, a.p, t, cs.groups, tw.data());
                ops.radix8Pass(b.p, b.p, t, cs.groups, tw.data());
            } else {
                ops.radix4PassInv(a.p, a.p, t, cs.groups, tw.data());
                ops.radix4Pass(b.p, b.p, t, cs.groups, tw.data());
            }
            for (int e = 0; e < n; ++e)
                setValue(b.p, e, w, std::conj(valueAt(b.p, e, w)));
            EXPECT_TRUE(sameBits(a.p, b.p, size_t(2 * n)))
                << "level " << level << " radix " << cs.radix << " groups " << cs.groups;
        }
    }
}

TEST(FftBlocks, GatherAndScatter) {
    for (int level : runnableLevels()) {
        const PrimLevelOps& ops = prim_level_ops(level);
        const int w = lanes(level);
        // Three rows of 24 values. Eight values are gathered from the middle of each row.
        const int rows = 3, stride = 24, len = 8;
        Buffer src(2 * rows * stride, 8), work(2 * rows * len), back(2 * rows * stride, 8);
        const auto x = fftref::randomReals(size_t(2 * rows * stride), 51);
        std::copy(x.begin(), x.end(), src.p);
        // The −1 fill marks every double that scatterRows must leave alone.
        std::fill(back.p, back.p + 2 * rows * stride, -1.0);
        ops.gatherRows(src.p + 2 * 4, work.p, stride, rows, len); // columns 4 .. 11 of each row
        ops.scatterRows(back.p + 2 * 4, work.p, stride, rows, len, 0);
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < 2 * stride; ++i) {
                // Doubles 8 … 23 of a row are values 4 … 11, the only ones the round trip may
                // write.
                const bool inside = i >= 8 && i < 8 + 2 * len;
                EXPECT_EQ(back[size_t(2 * r * stride + i)], inside ? x[size_t(2 * r * stride + i)] : -1.0);
            }
        // Interleaving scatter: one split block becomes W interleaved values.
        double block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        Buffer blk(8), out(8, 8);
        std::copy(block, block + 8, blk.p);
        // Final flag 1: one row of 4 values at stride 4, converted from split blocks to
        // interleaved (re, im) pairs.
        ops.scatterRows(out.p, blk.p, 4, 1, 4, 1);
        // For w = 2, blocks [1 2 | 3 4] and [5 6 | 7 8] become (1,3) (2,4) (5,7) (6,8). For w = 4,
        // the single block with real parts 1 … 4 and imaginary parts 5 … 8 becomes (1,5) (2,6)
        // (3,7) (4,8).
        const double expect2[8] = {1, 3, 2, 4, 5, 7, 6, 8};
        const double expect4[8] = {1, 5, 2, 6, 3, 7, 4, 8};
        EXPECT_TRUE(sameBits(out.p, w == 2 ? expect2 : expect4, 8)) << level;
    }
}

TEST(FftBlocks, ColumnStepCompletesTheTransform) {
    // 2^7 points as 16 rows of 8: the rows hold the DFTs of the sub-sequences x[16 q + rev4(j)]; the
    // column step (passes 4, 4 over all 8 columns) and an interleaving scatter give the 128-point DFT.
    const int N = 128, rowsBits = 4, rows = 16, G = 8, m = 8;
    // Reverses 4 bits: rev4(1) = 8, rev4(3) = 12.
    auto rev4 = [](int j) { return ((j & 1) << 3) | ((j & 2) << 1) | ((j & 4) >> 1) | ((j & 8) >> 3); };
    const auto xr = fftref::randomReals(size_t(2 * N), 61);
    std::vector<cld> x(N);
    for (int i = 0; i < N; ++i)
        x[size_t(i)] = cld(xr[size_t(2 * i)], xr[size_t(2 * i + 1)]);
    // Sign −1 makes this the forward 128-point DFT that the column step must reproduce.
    const auto X = fftref::naiveDft(x, -1);
    for (int level : runnableLevels()) {
        const PrimLevelOps& ops = prim_level_ops(level);
        const int w = lanes(level);
        Buffer rowsBuf(2 * N), work(2 * N);
        for (int j = 0; j < rows; ++j) {
            std::vector<cld> sub(G);
            for (int q = 0; q < G; ++q)
                sub[size_t(q)] = x[size_t(rows * q + rev4(j))];
            const auto S = fftref::naiveDft(sub, -1);
            for (int q = 0; q < G; ++q) {
                rowsBuf[size_t(2 * (j * G + q))] = double(S[size_t(q)].real());
                rowsBuf[size_t(2 * (j * G + q) + 1)] = double(S[size_t(q)].imag());
            }
        }
        // Stride G and width m = G = 8 gather every column of all 16 rows into work, still
        // interleaved.
        ops.gatherRows(rowsBuf.p, work.p, G, rows, m);
        // The gathered rows are interleaved; the passes want split blocks.
        for (int e = 0; e < N; e += w) {
            double tmp[8];
            for (int l = 0; l < w; ++l) {
                tmp[l] = work[size_t(2 * (e + l))];
                tmp[w + l] = work[size_t(2 * (e + l) + 1)];
            }
            std::copy(tmp, tmp + 2 * w, work.p + 2 * e);
        }
        (void)rowsBits;
        // Pass 0: radix 4, span 8, 4 groups, L0 = G; pass 1: radix 4, span 32, one group, L1 = 4 G.
        auto tau0 = [&](int k, int e) { return expi(-(long double)(k * (e % m + G * (e / m))) / (4 * G)); };
        // Since m = G = 8 and the tables ask only for columns below 8 and 16, e % m + G·(e / m) is
        // just e. So tau0 is e^(−2πi k e/32) and tau1 is e^(−2πi k e/128).
        auto tau1 = [&](int k, int e) { return expi(-(long double)(k * (e % m + G * (e / m))) / (16 * G)); };
        const auto t0 = table(m, w, 3, tau0);
        // Pass 1 is a single group, so it gets the one-group table: 4m/2 = 16 columns with two
        // entries.
        const auto t1 = table(4 * m / 2, w, 2, tau1);
        // 4 groups × radix 4 × span 8 and 1 group × radix 4 × span 32 both cover all 128 values.
        ops.radix4Pass(work.p, work.p, m, 4, t0.data());
        ops.radix4Pass(work.p, work.p, 4 * m, 1, t1.data());
        Buffer out(2 * N);
        // Flag 1 turns the split blocks back into interleaved pairs in natural order, so out can
        // be compared index by index with X.
        ops.scatterRows(out.p, work.p, G, rows, m, 1);
        long double err = 0;
        for (int k = 0; k < N; ++k)
            err = std::max(err, std::abs(cld(out[size_t(2 * k)], out[size_t(2 * k + 1)]) - X[size_t(k)]));
        EXPECT_LT(err, 1e-13L) << "level " << level;
    }
}

} // namespace

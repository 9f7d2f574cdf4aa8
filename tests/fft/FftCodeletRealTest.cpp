// Real codelets, forward and inverse, through the tables of every processor level this machine runs:
// table contents, agreement with a long-double DFT, bit identity across levels, in place and scaled, and
// the exact results of small inputs.
#include "fft/FftCodeletSupport.h"

using namespace codelettest;

namespace {

// Binds one transform direction to its table array, indexed by processor level 0 to 5; inverse
// picks the reference sum in referenceOf.
struct RealCase {
    const char* name;
    const prim_codelet_table* tables;
    bool inverse;
};
// The two directions each real test loops over; name goes only into the SCOPED_TRACE messages.
const RealCase kRealDirections[] = {{"forward", prim_codelets_fwd, false}, {"inverse", prim_codelets_inv, true}};

// A valid input of the direction: samples for the forward transform, a Perm spectrum for the inverse.
std::vector<double> inputOf(int N, std::uint64_t seed) {
    // realInverseDft reads any N values as a Perm spectrum, so the same nonzero random values in
    // [−1, 1] serve both directions.
    return randomValues(N, seed);
}

std::vector<ld> referenceOf(const RealCase& c, const double* in, int N) {
    // Returns N long-double values, in Perm order for the forward sum and as samples for the
    // inverse; at N = 1 both give back the single input.
    return c.inverse ? realInverseDft(in, N) : realForwardDft(in, N);
}

// Only pointers are compared, never called, so all six levels are checked even where levelRuns
// rejects a level on this machine.
TEST(FftCodeletTables, EverySlotFilledWhereExpected) {
    for (const auto& tables : {prim_codelets_fwd, prim_codelets_inv}) {
        for (int level = 0; level < 6; ++level) {
            SCOPED_TRACE(level);
            const prim_codelet_table& t = tables[level];
            for (int order = 0; order < 6; ++order) {
                EXPECT_NE(t.real[order], nullptr) << order;
                EXPECT_NE(t.realScaled[order], nullptr) << order;
                EXPECT_NE(t.complex[order], nullptr) << order;
                EXPECT_NE(t.complexScaled[order], nullptr) << order;
            }
            // Order 6 (64 points) exists only among the complex codelets and only at level 5, the
            // level levelRuns ties to AVX; real tables stop at order 5.
            EXPECT_EQ(t.complex[6] != nullptr, level == 5);
            EXPECT_EQ(t.complexScaled[6] != nullptr, level == 5);
        }
    }
}

TEST(FftCodeletTables, SharedMembers) {
    for (int level = 0; level < 6; ++level) {
        SCOPED_TRACE(level);
        const auto &f = prim_codelets_fwd[level], &i = prim_codelets_inv[level];
        // Orders 0 and 1 are their own inverses: the same functions in both tables.
        for (int order = 0; order < 2; ++order) {
            EXPECT_EQ(f.real[order], i.real[order]);
            EXPECT_EQ(f.realScaled[order], i.realScaled[order]);
            EXPECT_EQ(f.complex[order], i.complex[order]);
            EXPECT_EQ(f.complexScaled[order], i.complexScaled[order]);
        }
        // One bit copy for every table of every level.
        EXPECT_EQ(f.real[0], &qor::fft::prim_rfft1_copy);
        // The complex order-0 slot is likewise the same copy function at every level.
        EXPECT_EQ(f.complex[0], &qor::fft::prim_cfft1_copy);
        // From order 2 on the directions differ; the 4-point golden values show forward and
        // inverse give different results.
        EXPECT_NE(f.real[2], i.real[2]);
    }
    // Levels 0 and 1 share their tables.
    EXPECT_EQ(0, std::memcmp(&prim_codelets_fwd[0], &prim_codelets_fwd[1], sizeof(prim_codelet_table)));
    // A byte comparison of whole tables shows every slot of levels 0 and 1 holds the same pointer,
    // in both directions.
    EXPECT_EQ(0, std::memcmp(&prim_codelets_inv[0], &prim_codelets_inv[1], sizeof(prim_codelet_table)));
}

TEST(FftCodeletReal, MatchesDirectTransform) {
    // The scaled codelet must match the reference times 0.3; relativeError multiplies each
    // reference value by the scale before comparing.
    const double scale = 0.3;
    for (const auto& c : kRealDirections) {
        for (int level : codeletLevels()) {
            for (int order = 0; order <= 5; ++order) {
                SCOPED_TRACE(testing::Message() << c.name << " level " << level << " order " << order);
                const int N = 1 << order;
                // Seed 100 + order gives the same input to every level and direction of one order,
                // so failures across levels are comparable.
                const auto in = inputOf(N, 100 + order);
                const auto ref = referenceOf(c, in.data(), N);
                CodeletBuffer out;
                c.tables[level].real[order](in.data(), out.at(0));
                // tolerance grows with the order: order 5 allows 5e-15 of the largest reference
                // magnitude, orders 0 and 1 allow 1e-15.
                EXPECT_LE(relativeError(out.at(0), ref), tolerance(order));
                c.tables[level].realScaled[order](in.data(), out.at(0), scale);
                EXPECT_LE(relativeError(out.at(0), ref, scale), tolerance(order));
            }
        }
    }
}

// Level 0 results are the expected bits; every level this machine runs, level 0 included, must
// reproduce them exactly, unscaled and scaled by 0.37.
TEST(FftCodeletReal, BitIdenticalAcrossLevels) {
    for (const auto& c : kRealDirections) {
        for (int order = 0; order <= 5; ++order) {
            const int N = 1 << order;
            const auto in = inputOf(N, 200 + order);
            CodeletBuffer want, wantScaled;
            c.tables[0].real[order](in.data(), want.at(0));
            c.tables[0].realScaled[order](in.data(), wantScaled.at(0), 0.37);
            for (int level : codeletLevels()) {
                SCOPED_TRACE(testing::Message() << c.name << " level " << level << " order " << order);
                // A fresh buffer per level keeps an earlier level's output from passing for this
                // one's.
                CodeletBuffer got;
                c.tables[level].real[order](in.data(), got.at(0));
                EXPECT_TRUE(sameBits(got.at(0), want.at(0), N));
                c.tables[level].realScaled[order](in.data(), got.at(0), 0.37);
                EXPECT_TRUE(sameBits(got.at(0), wantScaled.at(0), N));
            }
        }
    }
}

TEST(FftCodeletReal, InPlaceUnalignedAndUnitScaleGiveTheSameBits) {
    for (const auto& c : kRealDirections) {
        for (int level : codeletLevels()) {
            for (int order = 0; order <= 5; ++order) {
                SCOPED_TRACE(testing::Message() << c.name << " level " << level << " order " << order);
                const int N = 1 << order;
                const auto in = inputOf(N, 300 + order);
                CodeletBuffer ref, work;
                c.tables[level].real[order](in.data(), ref.at(0));
                // Offset 0 keeps 64-byte alignment, 1 and 3 move the start 8 and 24 bytes so it is
                // not even 16-byte aligned; 3 + 32 values still fit the 144-double buffer.
                for (int off : {0, 1, 3}) {
                    // The in-place call overwrote the input, so each run copies it back first.
                    std::memcpy(work.at(off), in.data(), N * sizeof(double));
                    c.tables[level].real[order](work.at(off), work.at(off));
                    EXPECT_TRUE(sameBits(work.at(off), ref.at(0), N)) << "in place, offset " << off;
                    std::memcpy(work.at(off), in.data(), N * sizeof(double));
                    // A factor of 1.0 must leave every bit of the unscaled result, even in place.
                    c.tables[level].realScaled[order](work.at(off), work.at(off), 1.0);
                    EXPECT_TRUE(sameBits(work.at(off), ref.at(0), N)) << "scale 1 in place, offset " << off;
                }
                // Orders 0 and 1 scale their results: exactly the unscaled result times the factor.
                if (order < 2) {
                    // The expected value is the unscaled double result multiplied by 0.37 in
                    // double, so no other rounding is allowed.
                    c.tables[level].realScaled[order](in.data(), work.at(0), 0.37);
                    for (int i = 0; i < N; ++i)
                        EXPECT_EQ(bitsOf(work.at(0)[i]), bitsOf(ref.at(0)[i] * 0.37));
                }
            }
        }
    }
}

TEST(FftCodeletReal, GoldenValues) {
    for (int level : codeletLevels()) {
        SCOPED_TRACE(level);
        const auto& f = prim_codelets_fwd[level];
        const auto& i = prim_codelets_inv[level];
        CodeletBuffer b;
        const double x4[4] = {1, 2, 3, 4};
        // Traced: X0 = 1+2+3+4 = 10, X2 = 1−2+3−4 = −2, X1 = 1 − 2i − 3 + 4i = −2 + 2i, stored as
        // Perm {X0, Re X2, Re X1, Im X1}.
        f.real[2](x4, b.at(0));
        EXPECT_TRUE(sameBits(b.at(0), std::vector<double>{10, -2, -2, 2}.data(), 4));
        const double p4[4] = {10, -2, -2, 2};
        // The unscaled inverse of that spectrum returns N times the signal: 4·(1, 2, 3, 4).
        i.real[2](p4, b.at(0));
        EXPECT_TRUE(sameBits(b.at(0), std::vector<double>{4, 8, 12, 16}.data(), 4));
        // All ones at order 3: Im X1 comes out as −0, Im X2 as +0.
        const double ones[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        // Only the first 8 ones are read; index 3 holds Im X1 and index 5 Im X2.
        f.real[3](ones, b.at(0));
        EXPECT_TRUE(sameBits(b.at(0), std::vector<double>{8, 0, 0, -0.0, 0, 0, 0, 0}.data(), 8));
        EXPECT_TRUE(std::signbit(b.at(0)[3]));
        EXPECT_FALSE(std::signbit(b.at(0)[5]));
        // Order 1: the spectrum (3, 1) gives (4, 2), halved with the factor 0.5.
        const double p2[2] = {3, 1};
        // At order 1 the inverse is x0 = p0 + p1 = 4, x1 = p0 − p1 = 2.
        i.real[1](p2, b.at(0));
        EXPECT_TRUE(sameBits(b.at(0), std::vector<double>{4, 2}.data(), 2));
        i.realScaled[1](p2, b.at(0), 0.5);
        EXPECT_TRUE(sameBits(b.at(0), std::vector<double>{2, 1}.data(), 2));
    }
}

TEST(FftCodeletReal, OrderZeroCopiesEveryBitPattern) {
    const std::uint64_t patterns[] = {0x8000000000000000ull, 0x7ff8000000012345ull, 0xfff0000000000001ull,
                                      0x3ff0000000000000ull};
    for (int level : codeletLevels()) {
        for (const auto& tables : {prim_codelets_fwd, prim_codelets_inv}) {
            for (std::uint64_t p : patterns) {
                double in, out;
                // The copy makes a double with exactly these bits, with no conversion on the way
                // in.
                std::memcpy(&in, &p, 8);
                tables[level].real[0](&in, &out);
                EXPECT_EQ(bitsOf(out), p) << level;
            }
            double in = -1.5, out;
            // The scaled order-0 slot multiplies rather than copies: −1.5 · 4 = −6 exactly.
            tables[level].realScaled[0](&in, &out, 4.0);
            EXPECT_EQ(out, -6.0);
        }
    }
}

TEST(FftCodeletReal, SingleBinSpectraAndSignals) {
    for (int level : codeletLevels()) {
        for (int order = 2; order <= 5; ++order) {
            SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
            const int N = 1 << order;
            const auto& f = prim_codelets_fwd[level];
            const auto& inv = prim_codelets_inv[level];
            CodeletBuffer in, out;
            // DC only: N ones exactly; Nyquist only: (−1)^m exactly.
            std::fill_n(in.at(0), N, 0.0);
            // Perm slot 0 is X0, so every sample is X0 · 1 = 1 exactly.
            in.at(0)[0] = 1;
            inv.real[order](in.at(0), out.at(0));
            for (int m = 0; m < N; ++m)
                EXPECT_EQ(out.at(0)[m], 1.0) << m;
            std::fill_n(in.at(0), N, 0.0);
            // Slot 1 is Re X[N/2], whose term e^(iπm) is (−1)^m.
            in.at(0)[1] = 1;
            inv.real[order](in.at(0), out.at(0));
            for (int m = 0; m < N; ++m)
                EXPECT_EQ(out.at(0)[m], (m & 1) ? -1.0 : 1.0) << m;
            // Re X1 = 0.5 alone gives cos(2πm/N); Re X[N/4] = 1 alone gives 2·cos(πm/2).
            std::fill_n(in.at(0), N, 0.0);
            // Slot 2 is Re X1; its conjugate partner doubles it, so 0.5 gives cos(2πm/N), compared
            // within 1e-15 since cosines round.
            in.at(0)[2] = 0.5;
            inv.real[order](in.at(0), out.at(0));
            for (int m = 0; m < N; ++m)
                EXPECT_NEAR(out.at(0)[m], std::cos(2 * M_PI * m / N), 1e-15) << m;
            std::fill_n(in.at(0), N, 0.0);
            // Index N/2 is slot 2k with k = N/4, i.e. Re X[N/4]; for N = 8 the samples are 2, 0,
            // −2, 0, …, with exact zeros at odd m.
            in.at(0)[N / 2] = 1;
            inv.real[order](in.at(0), out.at(0));
            for (int m = 0; m < N; ++m)
                EXPECT_EQ(out.at(0)[m], (m & 1) ? 0.0 : ((m & 2) ? -2.0 : 2.0)) << m;
            // Forward: a constant gives X0 = N and zeros; an alternating signal gives X(N/2) = N and zeros;
            // an impulse gives every bin 1.
            std::fill_n(in.at(0), N, 1.0);
            f.real[order](in.at(0), out.at(0));
            for (int k = 0; k < N; ++k)
                EXPECT_EQ(out.at(0)[k], k == 0 ? N : 0.0) << k;
            for (int m = 0; m < N; ++m)
                in.at(0)[m] = (m & 1) ? -1.0 : 1.0;
            // The alternating signal sums to N only at bin N/2, held in slot 1.
            f.real[order](in.at(0), out.at(0));
            for (int k = 0; k < N; ++k)
                EXPECT_EQ(out.at(0)[k], k == 1 ? N : 0.0) << k;
            std::fill_n(in.at(0), N, 0.0);
            in.at(0)[0] = 1;
            // An impulse makes every X[k] = 1 + 0i: slots 0, 1 and the even ones hold 1, the odd
            // ones from 3 on hold 0; N = 8 gives 1, 1, 1, 0, 1, 0, 1, 0.
            f.real[order](in.at(0), out.at(0));
            for (int k = 0; k < N; ++k)
                EXPECT_EQ(out.at(0)[k], (k < 2 || k % 2 == 0) ? 1.0 : 0.0) << k;
        }
    }
}

TEST(FftCodeletReal, ForwardThenInverseReturnsTheScaledSignal) {
    for (int level : codeletLevels()) {
        for (int order = 0; order <= 5; ++order) {
            SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
            const int N = 1 << order;
            const auto x = randomValues(N, 400 + order);
            CodeletBuffer b;
            prim_codelets_fwd[level].real[order](x.data(), b.at(0));
            // The inverse runs in place on the forward output; unscaled it returns N·x, so the
            // allowed error is also multiplied by N.
            prim_codelets_inv[level].real[order](b.at(0), b.at(0));
            for (int m = 0; m < N; ++m)
                EXPECT_NEAR(b.at(0)[m], N * x[m], N * tolerance(order)) << m;
            prim_codelets_fwd[level].real[order](x.data(), b.at(0));
            // A factor of 1/N brings the round trip back to x itself.
            prim_codelets_inv[level].realScaled[order](b.at(0), b.at(0), 1.0 / N);
            for (int m = 0; m < N; ++m)
                EXPECT_NEAR(b.at(0)[m], x[m], tolerance(order)) << m;
        }
    }
}

} // namespace

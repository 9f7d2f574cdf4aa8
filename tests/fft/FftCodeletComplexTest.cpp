// Complex codelets, forward and inverse, through the tables of every processor level this machine runs:
// agreement with a long-double DFT, both memory paths, in place, the scale rules of each family, bit
// identity across levels and between the directions, and exact results of small inputs.
#include "fft/FftCodeletSupport.h"

using namespace codelettest;

namespace {

// One transform direction: its per-level codelet tables and the exponent sign of the reference
// DFT. The sign is also used in the impulse checks.
struct Direction {
    const char* name;
    const prim_codelet_table* tables;
    int sign;
};
// Forward uses e^(−2πi…) and inverse uses e^(+2πi…). Each tables pointer is indexed by processor
// level.
const Direction kDirections[] = {{"forward", prim_codelets_fwd, -1}, {"inverse", prim_codelets_inv, +1}};

// Runs one slot on a copy of `in` placed at the given offsets (in doubles from a 64-byte boundary);
// srcOff < 0 means in place at dstOff.
std::vector<double> run(prim_codelet_fn fn, const std::vector<double>& in, int srcOff, int dstOff) {
    CodeletBuffer src, dst;
    const int n = (int)in.size();
    // In place means the input is copied into dst itself, and the codelet gets the same pointer as
    // source and destination.
    double* s = srcOff < 0 ? dst.at(dstOff) : src.at(srcOff);
    std::memcpy(s, in.data(), n * sizeof(double));
    // The output is read back from dst at the same offset. The CodeletBuffers are freshly made on
    // each call, so no earlier result can leak in.
    fn(s, dst.at(dstOff));
    return std::vector<double>(dst.at(dstOff), dst.at(dstOff) + n);
}

// Same as run, for the scaled family; the default offsets put both buffers on the 64-byte
// boundary.
std::vector<double> runScaled(prim_codelet_scaled_fn fn, const std::vector<double>& in, double scale,
                              int srcOff = 0, int dstOff = 0) {
    CodeletBuffer src, dst;
    const int n = (int)in.size();
    double* s = srcOff < 0 ? dst.at(dstOff) : src.at(srcOff);
    std::memcpy(s, in.data(), n * sizeof(double));
    fn(s, dst.at(dstOff), scale);
    return std::vector<double>(dst.at(dstOff), dst.at(dstOff) + n);
}

// Takes its argument by value and negates every odd index, which is each imaginary part of the
// interleaved pairs.
std::vector<double> conj(std::vector<double> v) {
    for (std::size_t i = 1; i < v.size(); i += 2)
        v[i] = -v[i];
    return v;
}

TEST(FftCodeletComplex, MatchesDirectTransform) {
    const double scale = 0.3;
    for (const auto& d : kDirections) {
        for (int level : codeletLevels()) {
            for (int order = 0; order <= maxComplexOrder(level); ++order) {
                SCOPED_TRACE(testing::Message() << d.name << " level " << level << " order " << order);
                // M complex points, 2M doubles; the highest order tested depends on the level.
                const int M = 1 << order;
                const auto in = randomValues(2 * M, 500 + order);
                const auto ref = complexDft(in.data(), M, d.sign);
                EXPECT_LE(relativeError(run(d.tables[level].complex[order], in, 0, 0).data(), ref),
                          tolerance(order));
                EXPECT_LE(relativeError(runScaled(d.tables[level].complexScaled[order], in, scale).data(),
                                        ref, scale),
                          tolerance(order));
            }
        }
    }
}

TEST(FftCodeletComplex, MemoryPathsAndInPlaceGiveTheSameBits) {
    // Offsets in doubles: 32-byte aligned, 8 bytes off, 16 bytes off, 24 bytes off.
    const int offsets[] = {0, 1, 2, 3};
    for (const auto& d : kDirections) {
        for (int level : codeletLevels()) {
            for (int order = 0; order <= maxComplexOrder(level); ++order) {
                SCOPED_TRACE(testing::Message() << d.name << " level " << level << " order " << order);
                const int M = 1 << order;
                const auto in = randomValues(2 * M, 600 + order);
                const auto& t = d.tables[level];
                // The aligned out-of-place results are the reference; every other offset pair and
                // each in-place placement must give the same bits.
                const auto want = run(t.complex[order], in, 0, 0);
                const auto wantScaled = runScaled(t.complexScaled[order], in, 0.37);
                for (int so : offsets) {
                    for (int dof : offsets) {
                        EXPECT_TRUE(sameBits(run(t.complex[order], in, so, dof).data(), want.data(), 2 * M))
                            << so << "/" << dof;
                        EXPECT_TRUE(sameBits(runScaled(t.complexScaled[order], in, 0.37, so, dof).data(),
                                             wantScaled.data(), 2 * M))
                            << so << "/" << dof;
                    }
                    EXPECT_TRUE(sameBits(run(t.complex[order], in, -1, so).data(), want.data(), 2 * M))
                        << "in place " << so;
                    EXPECT_TRUE(sameBits(runScaled(t.complexScaled[order], in, 0.37, -1, so).data(),
                                         wantScaled.data(), 2 * M))
                        << "in place " << so;
                }
            }
        }
    }
}

TEST(FftCodeletComplex, ScaleRules) {
    const double s = 0.37;
    for (const auto& d : kDirections) {
        for (int level : codeletLevels()) {
            for (int order = 0; order <= maxComplexOrder(level); ++order) {
                SCOPED_TRACE(testing::Message() << d.name << " level " << level << " order " << order);
                const int M = 1 << order;
                const auto in = randomValues(2 * M, 700 + order);
                const auto& t = d.tables[level];
                const auto plain = run(t.complex[order], in, 0, 0);
                // A factor of 1 must give exactly the unscaled bits at every level, whatever point
                // the family applies the factor at.
                EXPECT_TRUE(sameBits(runScaled(t.complexScaled[order], in, 1.0).data(), plain.data(), 2 * M));
                const auto scaled = runScaled(t.complexScaled[order], in, s);
                if (level == 3 && order >= 2) {
                    // The Atom members scale their first sums and differences: exact for a power of two,
                    // within rounding otherwise (and from 8 points on not the outputs times the factor).
                    std::vector<double> pow2(plain), post(plain);
                    for (auto& v : pow2)
                        v *= 1.0 / 64;
                    for (auto& v : post)
                        v *= s;
                    EXPECT_TRUE(
                        sameBits(runScaled(t.complexScaled[order], in, 1.0 / 64).data(), pow2.data(), 2 * M));
                    double err = 0, peak = 0;
                    for (int i = 0; i < 2 * M; ++i) {
                        err = std::max(err, std::fabs(scaled[i] - post[i]));
                        peak = std::max(peak, std::fabs(post[i]));
                    }
                    // With s = 0.37, the error is bounded relative to the largest output and not
                    // per element.
                    EXPECT_LE(err, 1e-15 * peak);
                    if (order >= 3) {
                        // Eight points and up, scaling inside the transform rounds differently
                        // from scaling the outputs. That difference is what this check requires.
                        EXPECT_FALSE(sameBits(scaled.data(), post.data(), 2 * M));
                    }
                } else if (level == 5 && order >= 3) {
                    // The AVX members of 8 points and more scale their inputs.
                    std::vector<double> pre(in);
                    for (auto& v : pre)
                        v *= s;
                    // The scaled member must equal the unscaled member run on inputs already
                    // multiplied by s.
                    EXPECT_TRUE(sameBits(scaled.data(), run(t.complex[order], pre, 0, 0).data(), 2 * M));
                } else {
                    std::vector<double> post(plain);
                    for (auto& v : post)
                        v *= s;
                    // Every other level and order scales after the transform: the outputs times s,
                    // bit for bit.
                    EXPECT_TRUE(sameBits(scaled.data(), post.data(), 2 * M));
                }
            }
        }
    }
}

TEST(FftCodeletComplex, BitIdenticalAcrossLevels) {
    for (const auto& d : kDirections) {
        // Only orders 0 … 5 are compared, with the level 0 table as the reference every other
        // level is held to.
        for (int order = 0; order <= 5; ++order) {
            const int M = 1 << order;
            const auto in = randomValues(2 * M, 800 + order);
            const auto want = run(d.tables[0].complex[order], in, 0, 0);
            const auto wantScaled = runScaled(d.tables[0].complexScaled[order], in, 0.37);
            const auto wantPow2 = runScaled(d.tables[0].complexScaled[order], in, 1.0 / 64);
            for (int level : codeletLevels()) {
                SCOPED_TRACE(testing::Message() << d.name << " level " << level << " order " << order);
                const auto& t = d.tables[level];
                // Levels 0 to 4 agree everywhere but at the Atom level, whose members may regroup from
                // order 3 on (unscaled) and from order 2 on (scaled). The AVX level agrees in the inverse
                // direction at 1, 2, 4 and 32 points, scaled by a power of two at 32 points.
                bool plainSame = level < 5 && (level != 3 || order <= 2);
                bool scaledSame = level < 5 && (level != 3 || order <= 1);
                bool pow2Same = scaledSame;
                if (level == 5 && d.sign > 0) {
                    plainSame = order <= 2 || order == 5;
                    scaledSame = order <= 2;
                    pow2Same = order <= 2 || order == 5;
                }
                if (plainSame) {
                    EXPECT_TRUE(sameBits(run(t.complex[order], in, 0, 0).data(), want.data(), 2 * M));
                }
                if (scaledSame) {
                    EXPECT_TRUE(sameBits(runScaled(t.complexScaled[order], in, 0.37).data(),
                                         wantScaled.data(), 2 * M));
                }
                if (pow2Same) {
                    EXPECT_TRUE(sameBits(runScaled(t.complexScaled[order], in, 1.0 / 64).data(),
                                         wantPow2.data(), 2 * M));
                }
            }
        }
    }
}

TEST(FftCodeletComplex, InverseIsTheConjugatedForward) {
    for (int level : codeletLevels()) {
        for (int order = 0; order <= maxComplexOrder(level); ++order) {
            // The 16-point members of levels 0, 1, 2 and 4 decompose the two directions differently.
            if (level < 5 && level != 3 && order == 4) continue;
            SCOPED_TRACE(testing::Message() << "level " << level << " order " << order);
            const int M = 1 << order;
            const auto in = randomValues(2 * M, 900 + order);
            const auto inv = run(prim_codelets_inv[level].complex[order], in, 0, 0);
            // Conjugating the input and the output of the forward member turns e^(−2πi…) into
            // e^(+2πi…). The inverse member must match this bit for bit.
            const auto viaFwd = conj(run(prim_codelets_fwd[level].complex[order], conj(in), 0, 0));
            EXPECT_TRUE(sameBits(inv.data(), viaFwd.data(), 2 * M));
        }
    }
}

TEST(FftCodeletComplex, ImpulsesAndConstants) {
    for (const auto& d : kDirections) {
        for (int level : codeletLevels()) {
            for (int order = 0; order <= maxComplexOrder(level); ++order) {
                SCOPED_TRACE(testing::Message() << d.name << " level " << level << " order " << order);
                const int M = 1 << order;
                const auto& t = d.tables[level];
                // An impulse at 0 gives 1 in every output (scaled: the factor), imaginary parts zero.
                std::vector<double> in(2 * M, 0.0);
                // Real part of value 0.
                in[0] = 1;
                const auto y = run(t.complex[order], in, 0, 0);
                const auto ys = runScaled(t.complexScaled[order], in, 0.25);
                for (int k = 0; k < M; ++k) {
                    EXPECT_EQ(y[2 * k], 1.0) << k;
                    EXPECT_EQ(y[2 * k + 1], 0.0) << k;
                    EXPECT_EQ(ys[2 * k], 0.25) << k;
                    EXPECT_EQ(ys[2 * k + 1], 0.0) << k;
                    // The AVX inverse members give +0 imaginary parts.
                    if (level == 5 && d.sign > 0) {
                        EXPECT_FALSE(std::signbit(y[2 * k + 1])) << k;
                    }
                }
                // A constant gives X0 = M and exact zeros elsewhere.
                std::fill(in.begin(), in.end(), 0.0);
                // Every real part 1 and every imaginary part 0; X0 must come out exactly M, with
                // no rounding.
                for (int m = 0; m < M; ++m)
                    in[2 * m] = 1;
                const auto c = run(t.complex[order], in, 0, 0);
                for (int k = 0; k < M; ++k) {
                    EXPECT_EQ(c[2 * k], k == 0 ? M : 0.0) << k;
                    EXPECT_EQ(c[2 * k + 1], 0.0) << k;
                }
                // A 1-point transform has no value 1 to put an impulse at.
                if (M < 2) continue;
                // An impulse at 1 gives the roots of unity; a quarter turn is exact.
                std::fill(in.begin(), in.end(), 0.0);
                // Index 2 is the real part of value 1, so output k is e^(sign·2πik/M).
                in[2] = 1;
                const auto w = run(t.complex[order], in, 0, 0);
                for (int k = 0; k < M; ++k) {
                    EXPECT_NEAR(w[2 * k], std::cos(2 * M_PI * k / M), 1e-15) << k;
                    EXPECT_NEAR(w[2 * k + 1], d.sign * std::sin(2 * M_PI * k / M), 1e-15) << k;
                }
                if (M >= 4) {
                    // At k = M/4 the exponent is a quarter turn, so the output must be exactly (0,
                    // sign) with no residue from cos and sin.
                    EXPECT_EQ(w[2 * (M / 4)], 0.0);
                    EXPECT_EQ(w[2 * (M / 4) + 1], d.sign * 1.0);
                }
                if (M == 4) {
                    // Four points: 1, sign·i, −1, −sign·i.
                    const double want[8] = {1, 0, 0, d.sign * 1.0, -1, 0, 0, -d.sign * 1.0};
                    for (int i = 0; i < 8; ++i)
                        EXPECT_EQ(w[i], want[i]) << i;
                }
            }
        }
    }
}

TEST(FftCodeletComplex, AvxImpulseGivesTheStoredTwiddles) {
    if (!levelRuns(5)) GTEST_SKIP() << "no AVX";
    // cos(2πk/64) for k = 0 … 16 as stored; sin(2πk/64) is entry 16 − k.
    const double c64[17] = {1.0,
                            0.9951847266721969,
                            0.9807852804032304,
                            0.9569403357322088,
                            0.9238795325112867,
                            0.881921264348355,
                            0.8314696123025452,
                            0.773010453362737,
                            0.7071067811865476,
                            0.6343932841636455,
                            0.5555702330196022,
                            0.47139673682599764,
                            0.3826834323650898,
                            0.29028467725446233,
                            0.19509032201612825,
                            0.0980171403295606,
                            0.0};
    std::vector<double> in(128, 0.0);
    // Impulse at value 1 of the 64-point forward member: output k is (cos(2πk/64), −sin(2πk/64)),
    // and sin(2πk/64) is entry 16 − k.
    in[2] = 1;
    const auto y = run(prim_codelets_fwd[5].complex[6], in, 0, 0);
    for (int k = 0; k < 8; ++k) {
        // Real parts are compared as bit patterns. The imaginary parts at 891 are compared by
        // value, so a zero of either sign passes there.
        EXPECT_EQ(bitsOf(y[2 * k]), bitsOf(c64[k])) << k;
        EXPECT_EQ(y[2 * k + 1], -c64[16 - k]) << k;
    }
    // Doubles 5 and 7 are the imaginary parts of values 2 and 3, that is −c64[14] and −c64[13],
    // checked here again down to the bit.
    EXPECT_EQ(bitsOf(y[5]), bitsOf(-0.19509032201612825));
    EXPECT_EQ(bitsOf(y[7]), bitsOf(-0.29028467725446233));
    in.resize(64);
    // The first 64 doubles form the 32-point input with the impulse still at value 1. Its value 1
    // is e^(−2πi/32) = (c64[2], −c64[14]).
    const auto y5 = run(prim_codelets_fwd[5].complex[5], in, 0, 0);
    EXPECT_EQ(bitsOf(y5[2]), bitsOf(0.9807852804032304));
    EXPECT_EQ(bitsOf(y5[3]), bitsOf(-0.19509032201612825));
}

TEST(FftCodeletComplex, OrderZeroCopiesEveryBitPattern) {
    // The two patterns are compared through bitsOf, so the 1-point member must return them
    // unchanged bit for bit, not just as equal values.
    const std::uint64_t re = 0x7ff8000000054321ull, im = 0x8000000000000000ull;
    for (int level : codeletLevels()) {
        for (const auto& d : kDirections) {
            double in[2], out[2];
            std::memcpy(&in[0], &re, 8);
            std::memcpy(&in[1], &im, 8);
            d.tables[level].complex[0](in, out);
            EXPECT_EQ(bitsOf(out[0]), re);
            EXPECT_EQ(bitsOf(out[1]), im);
        }
    }
}

} // namespace

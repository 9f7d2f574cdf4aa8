// The floating-point guard: standard mode inside, the caller's mode restored afterwards.
#include "Platform/FloatingPoint.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace qor::sys;

constexpr uint32_t kMxcsrDefault = 0x1F80;
constexpr uint16_t kX87Default = 0x037F;
constexpr uint32_t kMxcsrControl = kMxcsrExceptionMasks | kMxcsrRounding;
constexpr uint32_t kMxcsrZeroDivideMask = 0x0200;
constexpr uint32_t kMxcsrZeroDivideFlag = 0x0004;

// Puts the default mode back whatever a test did.
class FpGuardTest : public ::testing::Test {
protected:
    void TearDown() override {
        writeMxcsr(kMxcsrDefault);
        writeX87Control(kX87Default);
    }
};

double roundCurrent(double x) {
    volatile double v = x;
    return std::nearbyint(v);
}

TEST_F(FpGuardTest, StandardModeIsLeftAlone) {
    writeMxcsr(kMxcsrDefault);
    writeX87Control(kX87Default);
    {
        FpGuard guard;
        EXPECT_FALSE(guard.changed());
        EXPECT_EQ(readMxcsr() & kMxcsrControl, kMxcsrExceptionMasks);
    }
    EXPECT_EQ(readMxcsr(), kMxcsrDefault);
    EXPECT_EQ(readX87Control(), kX87Default);
}

TEST_F(FpGuardTest, MasksAndRoundsToNearestThenRestores) {
    struct Case {
        uint32_t mxcsr;
        uint16_t x87;
    };
    const Case cases[] = {
        {(kMxcsrDefault & ~kMxcsrZeroDivideMask) | 0x6000, kX87Default}, // zero divide unmasked, toward zero
        {kMxcsrDefault | 0x2000, kX87Default},                           // round up
        {kMxcsrDefault | 0x4000 | kMxcsrFlushToZero, kX87Default},       // round down, flush to zero kept
        {kMxcsrDefault, 0x0F7B},   // x87 only: zero divide unmasked, toward zero
        {0x0000, 0x0040 | 0x0300}, // everything unmasked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mxcsr);
        writeMxcsr(c.mxcsr);
        writeX87Control(c.x87);
        {
            FpGuard guard;
            EXPECT_TRUE(guard.changed());
            const uint32_t inside = readMxcsr();
            EXPECT_EQ(inside & kMxcsrControl, kMxcsrExceptionMasks);
            EXPECT_EQ(inside & kMxcsrFlushToZero, c.mxcsr & kMxcsrFlushToZero);
            const uint16_t x87 = readX87Control();
            EXPECT_EQ(x87 & (kX87ExceptionMasks | kX87Rounding), kX87ExceptionMasks);
            EXPECT_EQ(x87 & 0x0300, c.x87 & 0x0300); // precision control untouched
            EXPECT_EQ(roundCurrent(1.5), 2.0);
            EXPECT_EQ(roundCurrent(-2.5), -2.0);
            {
                FpGuard nested; // already standard
                EXPECT_FALSE(nested.changed());
            }
            EXPECT_EQ(readMxcsr(), inside);
        }
        EXPECT_EQ(readMxcsr(), c.mxcsr);
        EXPECT_EQ(readX87Control(), c.x87);
        writeMxcsr(kMxcsrDefault);
        writeX87Control(kX87Default);
    }
}

// The guard of a process call: flush-to-zero and denormals-are-zero inside, whatever the caller had;
// the caller's control fields (both of them among them) come back after it, the flags raised inside stay.
TEST_F(FpGuardTest, ProcessingSetsFlushToZeroAndDenormalsAreZeroThenRestores) {
    const uint32_t callers[] = {
        kMxcsrDefault,                                        // neither
        kMxcsrDefault | kMxcsrFlushToZero,                    // flush to zero alone
        kMxcsrDefault | kMxcsrDenormalsAreZero | 0x4000,      // denormals are zero alone, round down
        kMxcsrDefault | kMxcsrFlushToZero | kMxcsrDenormalsAreZero, // both
    };
    for (const uint32_t caller : callers) {
        SCOPED_TRACE(caller);
        writeMxcsr(caller);
        {
            FpGuard guard(FpGuard::Mode::Processing);
            const uint32_t inside = readMxcsr();
            EXPECT_EQ(inside & kMxcsrControl, kMxcsrExceptionMasks);
            EXPECT_EQ(inside & (kMxcsrFlushToZero | kMxcsrDenormalsAreZero),
                      kMxcsrFlushToZero | kMxcsrDenormalsAreZero);
            // A denormal operand reads as zero, an underflowing result becomes zero.
            volatile double tiny = 1e-310;
            volatile double twice = tiny * 2.0;
            EXPECT_EQ(double(twice), 0.0);
            volatile double small = 1e-300;
            volatile double under = small * 1e-10;
            EXPECT_EQ(double(under), 0.0);
            EXPECT_EQ(readMxcsr() & kMxcsrDenormalFlag, 0u) << "no denormal operand seen";
        }
        EXPECT_EQ(readMxcsr() & ~kMxcsrFlags, caller);
        writeMxcsr(kMxcsrDefault);
    }
    // Without it the same operations see a denormal: a control for the flag read above.
    writeMxcsr(kMxcsrDefault);
    {
        FpGuard guard;
        volatile double tiny = 1e-310;
        volatile double twice = tiny * 2.0;
        EXPECT_GT(double(twice), 0.0);
        EXPECT_NE(readMxcsr() & kMxcsrDenormalFlag, 0u);
    }
    writeMxcsr(kMxcsrDefault);
}

TEST_F(FpGuardTest, DivisionByZeroInsideDoesNotTrapAndItsFlagSurvives) {
    writeMxcsr(kMxcsrDefault & ~kMxcsrZeroDivideMask); // the caller traps on division by zero
    {
        FpGuard guard;
        volatile double zero = 0.0;
        volatile double r = 1.0 / zero;
        EXPECT_TRUE(std::isinf(r));
    }
    const uint32_t after = readMxcsr();
    EXPECT_EQ(after & kMxcsrControl, (kMxcsrDefault & ~kMxcsrZeroDivideMask) & kMxcsrControl);
    EXPECT_NE(after & kMxcsrZeroDivideFlag, 0u);
    writeMxcsr(kMxcsrDefault); // clear flag and unmask before anything else divides
}

} // namespace

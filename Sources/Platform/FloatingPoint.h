// Floating-point mode guard: for its lifetime all floating-point exceptions are masked and rounding
// is to nearest, in both the SSE (MXCSR) and the x87 control state. The caller's mode is restored at
// the end, only when the guard had to change it. The guard of a process call also sets flush-to-zero
// and denormals-are-zero (MXCSR) for the call, so that a decaying signal never computes on denormal
// numbers, whatever the host's thread has set; the host's mode comes back after the call.
#pragma once

#include <cstdint>

namespace qor::sys {

class FpGuard {
public:
    enum class Mode {
        Standard,  // masks and rounding; flush-to-zero and denormals-are-zero as the caller has them
        Processing // the same with flush-to-zero and denormals-are-zero set
    };
    explicit FpGuard(Mode mode = Mode::Standard);
    ~FpGuard();
    FpGuard(const FpGuard&) = delete;
    FpGuard& operator=(const FpGuard&) = delete;

    // True when the caller's mode differed and was changed.
    bool changed() const { return changed_; }

private:
    uint32_t savedMxcsr_ = 0;
    uint16_t savedX87_ = 0;
    bool mxcsrChanged_ = false;
    bool x87Changed_ = false;
    bool changed_ = false;
};

// The framework's standard mode, in the two control registers.
constexpr uint32_t kMxcsrExceptionMasks =
    0x1F80; // invalid, denormal, zero divide, overflow, underflow, precision
constexpr uint32_t kMxcsrRounding = 0x6000;
constexpr uint32_t kMxcsrFlushToZero = 0x8000;
constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040;
// Status flags: invalid, denormal, zero divide, overflow, underflow, precision.
constexpr uint32_t kMxcsrFlags = 0x003F;
constexpr uint32_t kMxcsrDenormalFlag = 0x0002;
constexpr uint16_t kX87ExceptionMasks = 0x003F;
constexpr uint16_t kX87Rounding = 0x0C00;

uint32_t readMxcsr();
void writeMxcsr(uint32_t value);
uint16_t readX87Control();
void writeX87Control(uint16_t value);

} // namespace qor::sys

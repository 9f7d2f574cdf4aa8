#include "Platform/FloatingPoint.h"

#include <xmmintrin.h>

namespace qor::sys {

namespace {
constexpr uint32_t kMxcsrControl =
    kMxcsrExceptionMasks | kMxcsrRounding | kMxcsrFlushToZero | kMxcsrDenormalsAreZero;
constexpr uint16_t kX87Control = kX87ExceptionMasks | kX87Rounding;
} // namespace

uint32_t readMxcsr() {
    return _mm_getcsr();
}

void writeMxcsr(uint32_t value) {
    _mm_setcsr(value);
}

uint16_t readX87Control() {
    uint16_t word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

void writeX87Control(uint16_t value) {
    asm volatile("fldcw %0" : : "m"(value));
}

FpGuard::FpGuard(Mode mode) {
    savedMxcsr_ = readMxcsr();
    savedX87_ = readX87Control();
    // Masks set, rounding field 0 (nearest); x87 precision stays as the caller has it, and so do
    // flush-to-zero and denormals-are-zero outside a process call.
    uint32_t mxcsr = (savedMxcsr_ | kMxcsrExceptionMasks) & ~kMxcsrRounding;
    if (mode == Mode::Processing) mxcsr |= kMxcsrFlushToZero | kMxcsrDenormalsAreZero;
    const uint16_t x87 = static_cast<uint16_t>((savedX87_ | kX87ExceptionMasks) & ~kX87Rounding);
    if (mxcsr != savedMxcsr_) {
        writeMxcsr(mxcsr);
        mxcsrChanged_ = true;
    }
    if (x87 != savedX87_) {
        writeX87Control(x87);
        x87Changed_ = true;
    }
    changed_ = mxcsrChanged_ || x87Changed_;
}

FpGuard::~FpGuard() {
    if (mxcsrChanged_) {
        // Only the control fields go back; status flags raised meanwhile are kept.
        const uint32_t now = readMxcsr();
        writeMxcsr((now & ~kMxcsrControl) | (savedMxcsr_ & kMxcsrControl));
    }
    if (x87Changed_) {
        const uint16_t now = readX87Control();
        writeX87Control(static_cast<uint16_t>((now & ~kX87Control) | (savedX87_ & kX87Control)));
    }
}

} // namespace qor::sys

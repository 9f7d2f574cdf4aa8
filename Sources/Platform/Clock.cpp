/*
 * Whole milliseconds of CLOCK_MONOTONIC; tickCount keeps the low 32 bits of tickCount64, so both
 * agree until it wraps.
 */
#include "Platform/Clock.h"

#include <ctime>

namespace qor::sys {

uint64_t tickCount64() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t tickCount() {
    return static_cast<uint32_t>(tickCount64());
}

} // namespace qor::sys

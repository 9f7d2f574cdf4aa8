// Monotonic millisecond tick counts (not affected by changes of the wall clock).
#pragma once

#include <cstdint>

namespace qor::sys {

// Milliseconds of the monotonic clock; the 32-bit count wraps after about 49.7 days.
uint32_t tickCount();
uint64_t tickCount64();

} // namespace qor::sys

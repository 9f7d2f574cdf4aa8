// Thread-local error code of the last failing platform call (errno values).
#pragma once

#include <cerrno>

namespace qor::sys {

// A window handle that does not name a live window.
constexpr int kErrorInvalidHandle = EBADF;
// A window class of that name is already registered.
constexpr int kErrorClassExists = EEXIST;

// The code the calling thread's last failing platform call left; 0 when none was set.
int lastError();
void setLastError(int code);

} // namespace qor::sys

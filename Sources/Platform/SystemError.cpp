/*
 * Keeps the last error per thread, so threads never overwrite each other's codes.
 */
#include "Platform/SystemError.h"
#include "Platform/ThreadSlot.h"

namespace qor::sys {

namespace {
QOR_THREAD_LOCAL int t_lastError = 0;
} // namespace

int lastError() {
    return t_lastError;
}

void setLastError(int code) {
    t_lastError = code;
}

} // namespace qor::sys

#include "Platform/SystemError.h"

namespace qor::sys {

namespace {
thread_local int t_lastError = 0;
} // namespace

int lastError() {
    return t_lastError;
}

void setLastError(int code) {
    t_lastError = code;
}

} // namespace qor::sys

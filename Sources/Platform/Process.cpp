#include "Platform/Process.h"

#include <cstdlib>

#include <unistd.h>

namespace qor::sys {

uint32_t currentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

bool environmentValue(const char* name, std::string& value) {
    const char* text = name ? secure_getenv(name) : nullptr;
    if (!text) return false;
    value = text;
    return true;
}

} // namespace qor::sys

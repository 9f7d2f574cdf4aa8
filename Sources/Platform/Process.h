// The running process: its id and its environment.
#pragma once

#include <cstdint>
#include <string>

namespace qor::sys {

// The system's id of the running process.
uint32_t currentProcessId();

// The value of the environment variable `name`: true with the value (which may be empty) when it is
// set. In a privileged process (set-user-id or set-group-id) no variable is read, so that whoever
// starts the program cannot steer it through the environment.
bool environmentValue(const char* name, std::string& value);

} // namespace qor::sys

// Path of the loaded module (shared library or executable) that holds an address.
#pragma once

#include <string>

namespace qor::sys {

// The absolute file path of the module containing addressInModule; "" when it cannot be found.
std::string modulePathOf(const void* addressInModule);

} // namespace qor::sys

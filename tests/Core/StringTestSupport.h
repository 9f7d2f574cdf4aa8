// What the string cases share.
#pragma once

#include <string>

#include "Core/CString.h"

namespace stringtest {

// A string of the given width holding the given code units (8-bit strings take the low byte of each).
inline qor::CString make(const std::u16string& units, bool wide) {
    if (wide) return qor::CString::fromUtf16(units.c_str(), static_cast<int>(units.size()));
    std::string bytes;
    for (char16_t c : units)
        bytes.push_back(static_cast<char>(c));
    return qor::CString(bytes.c_str());
}

} // namespace stringtest

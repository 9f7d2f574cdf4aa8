// Framework strings from literals, shared by the tests: the support headers of each area bring the name
// into their own namespace, so that cases compiled together (one program's batch) see one function.
#pragma once

#include <string>

#include "Core/CString.h"

namespace qortest {

inline qor::CString S(const char* text) {
    return qor::CString(text);
}

inline qor::CString S(const std::string& text) {
    return qor::CString(text.c_str());
}

// A framework string's UTF-8 text.
inline std::string U(const qor::CString& s) {
    return s.toUtf8();
}

} // namespace qortest

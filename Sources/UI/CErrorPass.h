// Passing on the result of an operation that may have succeeded: the handler thunks and the guarded
// hand-overs of the UI code.
#pragma once

#include <source_location>

#include "Core/CError.h"

namespace qor {

// Null (success) stays null; an error gains the caller's location line, as passError adds it.
inline CError* passOnError(CError* result, const CString& context = CString::empty(),
                           std::source_location where = std::source_location::current()) {
    return result ? passError(result, context, where) : nullptr;
}

} // namespace qor

// Passing on the result of an operation that may have succeeded: the handler thunks and the guarded
// hand-overs of the UI code.
#pragma once

#include "Core/CError.h"

namespace qor {

// Null (success) stays null; an error gains the caller's location line, as passError adds it.
inline CError* passOnError(CError* result, const CString& context = CString::empty(),
                           CSourcePlace where = CSourcePlace::current()) {
    return result ? passError(result, context, where) : nullptr;
}

} // namespace qor

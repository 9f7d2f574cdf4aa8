// The result of an event or attribute handler, as its registered thunk returns it.
#pragma once


#include "Core/CError.h"

namespace qor {

// Null when the handler succeeded, else its error passed on with the location of the thunk that called
// it (no context).
inline CError* passHandlerResult(CError* error,
                                 CSourcePlace where = CSourcePlace::current()) {
    return error ? passError(error, CString::empty(), where) : nullptr;
}

} // namespace qor

// The location frame that the text view's handlers add to an error: its implementation file, a line and
// the view's full name (taken before the handler ran, since the view may be gone by then).
#pragma once

#include "Core/CError.h"
#include "Core/CString.h"

namespace qor {

inline CError* textViewFrame(CError* error, const CString& viewName, int line) {
    return addError(error, CString("Sources/UI/CTextView"), line, viewName);
}

} // namespace qor

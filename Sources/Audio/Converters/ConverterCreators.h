// The creator table of the value converters.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

// Rows for "audio:cvt-real", "audio:cvt-text", "audio:cvt-gain", "audio:cvt-freq", "audio:cvt-bw",
// "audio:cvt-ratio", "audio:cvt-time" and "audio:cvt-enum", closed by an empty row; for
// buildClassRegistry.
const CCreatorEntry* converterCreatorTable();

} // namespace qor

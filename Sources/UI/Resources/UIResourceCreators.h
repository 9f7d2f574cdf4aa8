// The creator table of the user interface's resource objects: "brushset", "font", "imageset" and
// "palette", closed by an empty row. The application start passes it to buildClassRegistry.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

const CCreatorEntry* uiResourceCreatorTable();

} // namespace qor

// The creator table of the processing context and the process-graph classes: one row per class tag,
// closed by an empty row. The application start hands it to the class registry with the other
// subsystems' tables.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

const CCreatorEntry* graphCreatorTable();

} // namespace qor

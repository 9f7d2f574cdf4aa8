// The creator table of the filter generators and generator arrays: one row per class tag, closed by an
// empty row. The application start hands it to the class registry with the other subsystems' tables.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

const CCreatorEntry* filterCreatorTable();

} // namespace qor

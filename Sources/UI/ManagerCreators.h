// The creator table of the preset manager's subsystem.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

// "ui:plugin-control".
const CCreatorEntry* managerCreatorTable();

} // namespace qor

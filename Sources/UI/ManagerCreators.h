// The creator table of the preset manager's subsystem.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

// "ui:plugin-control", "ui:preset-manager", "ui:dynlist-presets", "ui:file-chooser".
const CCreatorEntry* managerCreatorTable();

} // namespace qor

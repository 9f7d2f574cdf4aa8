// The creator table of the control arrays and dynamic lists.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

// "ui:control-array", "ui:dynlist-value-list", "ui:dynlist-whats-new", "ui:color-swatch".
const CCreatorEntry* listCreatorTable();

} // namespace qor

// The creator rows of the value controls built here: the UI parameter controller, the scroller bar and
// the selector family.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

// "ui:ui-param-controller", "ui:scroller-bar", "ui:selector-group", "ui:selector-group-minimal",
// "ui:selector-palette", "ui:selector-scale", "ui:selector-shared-attr"; closed by an empty row.
const CCreatorEntry* selectorCreatorTable();

} // namespace qor

// The creator table of the UI parameter binding: bridges, UI parameters, value lists, group selectors,
// ranges, converters and state switches.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

const CCreatorEntry* bindingCreatorTable();

} // namespace qor

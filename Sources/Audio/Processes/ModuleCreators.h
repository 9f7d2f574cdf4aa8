// The creation tags of the processing modules.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

const CCreatorEntry* moduleCreatorTable();

} // namespace qor

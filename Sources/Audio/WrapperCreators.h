// The creator table of the host wrapper's audio classes (external parameters, the MIDI-controller
// table), closed by an empty row. The application start hands it to the class registry with the other
// subsystems' tables.
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

const CCreatorEntry* wrapperCreatorTable();

} // namespace qor

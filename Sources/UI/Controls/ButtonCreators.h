// The creator rows of the buttons and small controls: "ui:button-base", "ui:button-ab", "ui:history",
// "ui:param-group-controller", "ui:window-drag", "ui:win-error-message", "ui:group-label",
// "ui:last-check-date" and "ui:plugin-infolist".
#pragma once

#include "Core/CClassRegistry.h"

namespace qor {

const CCreatorEntry* buttonCreatorTable();

} // namespace qor

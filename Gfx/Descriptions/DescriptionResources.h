// The compiled object descriptions: "SharedData.xml" (the shared tree the application start builds) and
// "UserInterface.xml" (the editor's tree), see docs/embedded-data.md.
#pragma once

#include "Core/CResourceReader.h"

namespace qor {

// The resource directory of the compiled descriptions, closed by a null entry.
const CEmbeddedResourceEntry* descriptionResourceDirectory();

} // namespace qor

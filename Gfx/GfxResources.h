// The embedded graphics: the brush set, the fonts, the image sets and the palettes, each under its
// resource name "../../../Gfx/<folder>/<file>" (see docs/embedded-data.md).
#pragma once

#include "Core/CResourceReader.h"

namespace qor {

// The resource directory of the embedded graphics, closed by a null entry; hand it to
// registerEmbeddedResources.
const CEmbeddedResourceEntry* gfxResourceDirectory();

} // namespace qor

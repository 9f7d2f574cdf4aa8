// The process-wide user-interface scale factor. The host wrapper sets it once at start from the
// local application-data setting "ui-scale" (default 1.0); the graphics readers use it to keep the
// variant of a brush or image layer nearest to it, and the text layout scales font metrics by it.
#pragma once

namespace qor {

// The current UI scale factor; 1.0 until setUIScaleFactor is called.
double uiScaleFactor();

// Sets the UI scale factor. Records read afterwards choose their variants by the new value;
// records already read keep the variant they chose.
void setUIScaleFactor(double scale);

} // namespace qor

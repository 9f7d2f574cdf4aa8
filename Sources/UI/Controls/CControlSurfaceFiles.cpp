// The curve editor's CSV files: loading and saving the current layer's points.
#include "UI/Controls/CControlSurface.h"

namespace qor {

CError* CControlSurface::onCsvLoad() { return nullptr; }
CError* CControlSurface::onCsvSave() { return nullptr; }
CError* CControlSurface::onPerformCsvLoad(CAttrMap*) { return nullptr; }
CError* CControlSurface::onPerformCsvSave(CAttrMap*) { return nullptr; }

} // namespace qor

// What the dB-delta read-out of the control surface reads of a spectrum display: two pairs of
// spectrum views, each with its channel flags, its curve in view pixels and two reference pairs of its
// level scale (a pixel y and the level drawn there). The product has no such display; a provider
// derives from this class.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "UI/CLinearBitmap.h"

namespace qor {

struct CSpectrumCurveView {
    uint32_t channelFlags = 0;
    CArray<CDoublePoint> curve;
    double y0 = 0.0; // pixel y of level l0
    double l0 = 0.0;
    double y1 = 0.0; // pixel y of level l1
    double l1 = 0.0;
};

class CSpectrumContainer : public CObject {
public:
    using CObject::operator new;
    using CObject::operator delete;
    // View `index` (0 or 1) of pair `pair` (0 or 1), or null. Not owned by the caller.
    virtual CSpectrumCurveView* spectrumView(int32_t pair, int32_t index) = 0;
    // Asks view `index` of pair `pair` to redraw its spectrum (nothing here).
    virtual void refreshSpectrum(int32_t pair, int32_t index) { (void)pair, (void)index; }
};

// True when any channel flag is set and the curve has at least one point.
inline bool isSpectrumShown(const CSpectrumCurveView* view) {
    return view && view->channelFlags != 0 && !view->curve.isEmpty();
}

} // namespace qor

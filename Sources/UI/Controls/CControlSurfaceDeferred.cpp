// The highlighted graph point, the holding of layer updates during a gesture with the one-shot unhold
// timer that delivers them, and the dB-delta read-out between two spectra.
#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor {

namespace {

// The level given for columns outside the curve.
constexpr double kNoLevel = -400.0;
// Interval, in seconds, of the unhold timer.
constexpr double kUnholdSeconds = 0.2;

double levelAt(const CSpectrumCurveView& view, int32_t column) {
    if (column < 0 || column >= view.curve.count()) return kNoLevel;
    if (view.y0 == view.y1) return view.l0; // a scale without span
    const double y = view.curve[column].y;
    // Linear map from a curve y to a level, with y0 giving l0 and y1 giving l1: y0=100, y1=0,
    // l0=-60, l1=0 and y=25 give -60+60*75/100 = -15.
    return view.l0 + (view.l1 - view.l0) * (view.y0 - y) / (view.y0 - view.y1);
}

} // namespace

CError* CControlSurfaceBase::updateCurrentGraphPoint(bool force) {
    // The hovered point, when there is one, takes precedence over the current point.
    const CControlSurfaceSelectionEntry p = (hoverPoint.layer != -1 && hoverPoint.point != -1) ? hoverPoint : currentPoint;
    int32_t value = -1;
    if (isValidPoint(p)) {
        if (CUIParam* mode = layers[p.layer]->uiParamFilterMode) {
            const int32_t t = roundToInt32(mode->getValue(p.point, -1).v[0]);
            // The point's index is published only when its filter mode rounds above 0 or force is
            // set; otherwise the value is -1.
            if (t > 0 || force) value = p.point;
        }
    }
    if (CError* error = setAttrInt(CString("current-graph-point"), value, true))
        return passError(error, fullName);
    return nullptr;
}

void CControlSurfaceBase::deferLayerUpdates() {
    for (CControlSurfaceLayerData* data : layers) {
        if (!data->isEditable) continue;
        // Every bound parameter of each editable layer holds its updates until stopUnholdTimer
        // flushes them.
        for (int32_t i = 0; i < CControlSurfaceLayerData::kBoundRoles; ++i)
            if (CUIParam* p = data->boundParam(i)) p->holdUpdates();
    }
}

CError* CControlSurfaceBase::startUnholdTimer() {
    if (unholdTimer.resolve()) {
        // Restarting first flushes what is held and releases the old timer, so only one unhold
        // timer exists at a time.
        if (CError* error = stopUnholdTimer()) return passError(error, fullName);
    }
    CAttrMap attributes;
    attributes.findOrInsertText("interval").setReal(kUnholdSeconds);
    CObject* timer = nullptr;
    if (CError* error =
            createChild(timer, getAttrString(CString("timer-tag")), CString("unhold-timer"), false, nullptr, &attributes))
        return passError(error, fullName);
    unholdTimer.bind(this, timer->fullName, CString(), nullptr, CString());
    unholdTimer.isRequired = true;
    unholdTimer.listen(CString("tick"), CString("unhold-timer"));
    return nullptr;
}

CError* CControlSurfaceBase::stopUnholdTimer() {
    if (CObject* timer = unholdTimer.resolve()) {
        // The timer goes first; the first flush that fails returns at once, leaving the parameters
        // after it still holding.
        timer->releaseBridged();
        unholdTimer.reset();
    }
    for (CControlSurfaceLayerData* data : layers) {
        if (!data->isEditable) continue;
        for (int32_t i = 0; i < CControlSurfaceLayerData::kBoundRoles; ++i) {
            CUIParam* p = data->boundParam(i);
            if (!p) continue;
            if (CError* error = p->flushUpdates()) return passError(error, fullName);
        }
    }
    return nullptr;
}

CError* CControlSurfaceBase::updateDbDeltaReadout() {
    CSpectrumContainer* container = spectrumContainer.resolve();
    if (!container) return nullptr;
    double px = 0.0, py = 0.0;
    // The read-out needs the pointer inside the surface, a readable pointer position and no right
    // button held.
    bool shown = !isPointerOutside && readPointer(px, py, true) && !isRightButtonHeld;
    CSpectrumCurveView* a = container->spectrumView(0, 0);
    CSpectrumCurveView* b = container->spectrumView(1, 0);
    // When spectrum (1,0) is not shown, the second curve is taken from (0,1) instead.
    if (!isSpectrumShown(b)) b = container->spectrumView(0, 1);
    shown = shown && isSpectrumShown(a) && isSpectrumShown(b);
    if (shown) {
        double x = 0.0, y = 0.0;
        readPointer(x, y, false);
        // The pointer's rounded x is the curve column; the absolute level difference is written
        // with one decimal.
        const int32_t column = roundToInt32(x);
        const double delta = std::fabs(levelAt(*a, column) - levelAt(*b, column));
        if (CError* error = setAttribute(CString("curpos-db-delta"), CString::fromReal(delta, 1), true))
            return passError(error, fullName);
    }
    // The opacity is always written, and 0 hides the read-out; the delta text is left unchanged
    // while hidden.
    if (CError* error = setAttrReal(CString("curpos-db-delta-opacity"), shown ? 1.0 : 0.0, true))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor

// The sweep: a Ctrl press on an empty part of the graph adds a temporary point in the edited layer for
// each channel group of the configured list; the group of the edited layer gets the point that is
// dragged, the others follow it; the release removes them all again. The unit labels read "Hz" and
// "dB" while temporary points exist.
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"
#include "Core/CError.h"

namespace qor {

using namespace surfaceinput;

namespace {

bool listed(const CArray<int32_t>& list, int32_t value) {
    for (int32_t v : list)
        if (v == value) return true;
    return false;
}

// The group a value-list item names after its last ';' (1-based there): -1 when the text after it is
// no whole integer; false for an item without ';'.
bool itemGroup(const CString& item, int32_t& group) {
    int32_t at = -1;
    for (int32_t i = 0; i < item.length(); ++i)
        if (item.charAt(i) == ';') at = i;
    if (at < 0) return false;
    bool ok = false;
    const int32_t n = item.mid(at + 1).toInt(0, &ok);
    group = ok && n > INT32_MIN ? n - 1 : -1;
    return true;
}

} // namespace

void CControlSurface::collectSweepGroups() {
    sweepGroups.setCount(0);
    // A filter mode of -1 means the surface has no list of sweep groups.
    if (sweep.tempPointFilterMode == -1) return;
    CValueList* list = sweep.audioGroups.resolve();
    if (!list) return;
    for (const CString* item : list->items) {
        int32_t group = -1;
        if (!itemGroup(*item, group)) continue;
        if (!listed(sweepGroups, group)) sweepGroups.append(group);
    }
    const CControlSurfaceLayerData* r = layerAt(currentLayer);
    if (r && r->uiParamCount && !listed(sweepGroups, r->uiParamCount->groupIndex))
        sweepGroups.append(r->uiParamCount->groupIndex);
}

CError* CControlSurface::startSweep(double px, double py) {
    if (isSimpleXyParamMode) {
        sweep.savedCurrentLayer = currentLayer;
        currentLayer = sweep.tempPointLayer;
    }
    sweep.tempPointElements.clear();
    sweep.tempPoint = selectedPoint;
    collectSweepGroups();
    const int32_t own = getLayerGroup(currentLayer);
    // Temporary points go only to real groups: a group the list could not name gets none, so the
    // edited group never holds two of them.
    for (int32_t group : sweepGroups) {
        if (group == own || group < 0) continue;
        if (CError* error = addPoint(currentLayer, px, py, true, group)) return passOnError(error, fullName);
        if (lastAddedPoint != selectedPoint) sweep.tempPointElements[group] = lastAddedPoint;
    }
    if (own >= 0 && listed(sweepGroups, own)) {
        if (CError* error = addPoint(currentLayer, px, py, true, own)) return passOnError(error, fullName);
        if (lastAddedPoint != selectedPoint) {
            sweep.tempPointElements[own] = lastAddedPoint;
            sweep.tempPoint = lastAddedPoint;
            clearSelection(true);
            selectPoint(lastAddedPoint, true);
        }
    }
    if (sweep.tempPointElements.isEmpty()) return nullptr; // nothing to audition: the labels stay
    CObject* labelX = nullptr;
    CObject* labelY = nullptr;
    if (CError* error = findObjectByAttr(labelX, CString("label-units-x"), true))
        return passOnError(error, fullName);
    if (CError* error = findObjectByAttr(labelY, CString("label-units-y"), true))
        return passOnError(error, fullName);
    sweep.savedUnitsX = labelX->getAttrString(CString("title"));
    sweep.savedUnitsY = labelY->getAttrString(CString("title"));
    sweepLabelsSet = true;
    if (CError* error = labelX->setAttribute(CString("title"), CString("Hz"), true))
        return passOnError(error, fullName);
    if (CError* error = labelY->setAttribute(CString("title"), CString("dB"), true))
        return passOnError(error, fullName);
    return nullptr;
}

CError* CControlSurface::endSweep() {
    const CMap<int32_t, CControlSurfaceSelectionEntry> points = sweep.tempPointElements;
    for (const auto& node : points) {
        const CControlSurfaceSelectionEntry e = node.value;
        const CControlSurfaceLayerData* r = layerAt(e.layer);
        if (!r) continue;
        if (e == sweep.tempPoint && r->uiParamBw) sweep.tempPointBw = r->uiParamBw->getValue(e.point, -1).v[0];
        if (CError* error = removePoint(e, true, node.key)) return passOnError(error, fullName);
    }
    sweep.tempPointElements.clear();
    sweep.tempPoint = selectedPoint;
    if (sweepLabelsSet) {
        sweepLabelsSet = false;
        CObject* labelX = nullptr;
        CObject* labelY = nullptr;
        if (CError* error = findObjectByAttr(labelX, CString("label-units-x"), true))
            return passOnError(error, fullName);
        if (CError* error = findObjectByAttr(labelY, CString("label-units-y"), true))
            return passOnError(error, fullName);
        // The former titles are put back as they were, never read again as expressions.
        if (CError* error = labelX->setAttributePlain(CString("title"), sweep.savedUnitsX, true))
            return passOnError(error, fullName);
        if (CError* error = labelY->setAttributePlain(CString("title"), sweep.savedUnitsY, true))
            return passOnError(error, fullName);
    }
    if (isSimpleXyParamMode && sweep.savedCurrentLayer >= 0) {
        currentLayer = sweep.savedCurrentLayer;
        sweep.savedCurrentLayer = -1;
    }
    return nullptr;
}

} // namespace qor

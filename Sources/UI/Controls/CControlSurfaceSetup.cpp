// The control surface's set-up: its attributes, references, colour names, the initial read-out
// attributes and the auto-scroll timer; after the children, the sweep settings and the first read-out.
#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Audio/CAudioInterfaceClient.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor {

// Reads comma-separated triples of lower, upper and type into out, appending to what is already
// there. A trailing group with fewer than three numbers is dropped, so "1,5,2,6,9" gives one entry
// {1,5,2}.
void CControlSurfaceBase::parseAutoTypes(const CString& text, CArray<CControlSurfaceAutoType>& out) {
    CStringArray pieces;
    text.split(pieces, ',', true);
    for (int32_t i = 0; i + 2 < pieces.count(); i += 3) {
        CControlSurfaceAutoType t;
        t.lower = pieces[i]->trim().toInt(0);
        t.upper = pieces[i + 1]->trim().toInt(0);
        t.type = pieces[i + 2]->trim().toInt(0);
        out.append(t);
    }
    pieces.clearOwned();
}

// Runs before the children exist. It binds the required references, reads the configuration
// attributes, gives the read-out attributes their starting values, allocates the four clip areas
// and creates the auto-scroll timer.
CError* CControlSurfaceBase::init() {
    if (CError* error = CView::init()) return passError(error, fullName);
    globalSettings.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
    interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    colorSwatch.bind(this, CString(), CString(), nullptr, CString("color-swatch"));
    globalSettings.isRequired = interfaceClient.isRequired = colorSwatch.isRequired = true;
    // The undo group is tied to the interface client resolved at this point.
    undoGroup.start(dynamic_cast<CAudioInterfaceClient*>(interfaceClient.resolve()));

    CStringArray paths;
    // Space-separated ruler paths from the attribute are bound ahead of the ones setupRulers adds.
    getAttrString(CString("ruler")).split(paths, ' ', true);
    for (const CString* path : paths) {
        CTarget<CObject>* ruler = rulers.appendNew();
        ruler->bind(this, *path, CString(), nullptr, CString());
    }
    paths.clearOwned();

    freehandRightButtonDelta = getAttrReal(CString("freehand-right-button-delta"));
    isDblclickAddPoint = getAttrBool(CString("is-dblclick-add-point"));
    isDrawSegments = getAttrBool(CString("is-draw-segments"));
    isExportX = getAttrBool(CString("is-export-x"));
    isExportY = getAttrBool(CString("is-export-y"));
    isExportBw = getAttrBool(CString("is-export-bw"));
    isFreehandModeAllowed = getAttrBool(CString("is-freehand-mode-allowed"));
    isGainShown = getAttrBool(CString("is-gain-shown"));
    isSelectionAreaEnabled = getAttrBool(CString("is-selection-area-enabled"));
    isSimpleXyIgnoreMinmax = getAttrBool(CString("is-simple-xy-ignore-minmax"));
    isSimpleXyParamMode = getAttrBool(CString("is-simple-xy-param-mode"));
    isZoomingEnabled = getAttrBool(CString("is-zooming-enabled"));
    maxPointNumberShown = getAttrInt(CString("max-point-number-shown"));
    maxPointNumberShownGroups = getAttrInt(CString("max-point-number-shown-groups"));
    // Simple xy parameter mode always allows freehand drawing, whatever the attribute says.
    if (isSimpleXyParamMode) isFreehandModeAllowed = true;
    isDirty = true;

    // Starting values let templates bind to every read-out before the first updateCursorReadouts:
    // labels and values are hidden and no band is selected.
    if (CError* e = setAttribute(CString("curpos-active-color"), CString("Default"), true))
        return passError(e, fullName);
    if (CError* e = setAttribute(CString("curpos-alignment"), CString("bottom"), true))
        return passError(e, fullName);
    const struct {
        const char* name;
        int32_t value;
    } initial[] = {{"curpos-band-sel", -1},   {"curpos-hide-labels", 1},    {"curpos-hide-spectrum", 1},
                   {"curpos-hide-values", 1}, {"curpos-hide-td-values", 1}};
    for (const auto& a : initial)
        if (CError* e = setAttrInt(CString(a.name), a.value, true)) return passError(e, fullName);

    // A tiny non-zero plot stands until the first area update, keeping divisions by its size
    // finite.
    graphRect.width = graphRect.height = 0.001;
    for (int32_t i = 0; i < 4; ++i) {
        if (i == 3) isCrosshairShown = false;
        // Clip areas 1 and 2 are the horizontal and vertical crosshair lines used by
        // updateCursorReadouts.
        drawingAreas[i] = addClipArea();
    }
    isShowHairlines = getAttrBool(CString("is-show-hairlines"));
    if (colors) {
        const CString names[] = {CString("/CSSelectBG"), CString("/CSSelectLine"), CString("/CSSegment"),
                                 getAttrString(CString("segment-underlay-color")), CString("/CrosshairLine"),
                                 CString("/GraphCurrentLines")};
        // The colour slot order is fixed: selection background, selection line, segment, segment
        // underlay, crosshair and current lines.
        for (int32_t i = 0; i < 6; ++i)
            colors->setColorName(i, names[i]);
    }
    parseAutoTypes(getAttrString(CString("add-band-auto-types")), autoTypes);

    scrollerBaseViewX.bind(this, CString(), CString(), nullptr, CString("scroller-base-view-x"));
    scrollerBaseViewY.bind(this, CString(), CString(), nullptr, CString("scroller-base-view-y"));
    scrollerBaseViewYAlt.bind(this, CString(), CString(), nullptr, CString("scroller-base-view-y-alt"));
    spectrumContainer.bind(this, CString(), CString(), nullptr, CString("spectrum-container"));

    CAttrMap timerAttributes;
    // The timer ticks at 60 per second, and each tick is routed to "auto-scroll-timer".
    timerAttributes.findOrInsertText("fps").setInt(60);
    CObject* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString(CString("timer-tag")), CString("auto-scroll-timer"), true,
                                    nullptr, &timerAttributes))
        return passError(error, fullName);
    autoScrollTimer.bind(this, timer->fullName, CString(), nullptr, CString());
    autoScrollTimer.isRequired = true;
    autoScrollTimer.listen(CString("tick"), CString("auto-scroll-timer"));
    // CSV load and save requests raised on this surface are turned into the matching perform
    // messages.
    listenObject(fullName, CString("on-csv-load"), CString("perform-csv-load"));
    listenObject(fullName, CString("on-csv-save"), CString("perform-csv-save"));
    return nullptr;
}

// The temporary point goes to layer 0 unless a layer with the configured name exists. An empty
// filter-mode attribute is stored as -1.
CError* CControlSurfaceBase::initSweep() {
    sweep.tempPointLayer = 0;
    const int32_t named = findLayerByName(getAttrString(CString("temp-point-layer-name")));
    if (named >= 0) sweep.tempPointLayer = named;
    const CString& mode = getAttrString(CString("temp-point-filter-mode"));
    sweep.tempPointFilterMode = mode.isEmpty() ? -1 : getAttrInt(CString("temp-point-filter-mode"));
    sweep.audioGroups.bind(this, CString(), CString(), nullptr, CString("temp-point-audio-groups"));
    sweep.surface = this;
    return nullptr;
}

// Runs after the children are initialised, so layers can be looked up by name and the first
// read-out can be published before "control-surface-ready" is sent.
CError* CControlSurfaceBase::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    if (CError* error = initSweep()) return passError(error, fullName);
    if (CError* error = updateCursorReadouts()) return passError(error, fullName);
    if (isZoomingEnabled) {
        // The zoom label is required only when zooming is enabled.
        zoomInLabel.bind(this, CString(), CString(), nullptr, CString("zoom-in-label"));
        zoomInLabel.isRequired = true;
    }
    if (CError* error = notify(CString("control-surface-ready"), false)) return passError(error, fullName);
    return nullptr;
}

} // namespace qor

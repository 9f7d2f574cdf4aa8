/*
 * Binds the control surface's attributes, events and parameter events to its member slots on the
 * class descriptor, and supplies the creator table that maps the surface's tags to classes. Each
 * binding is a template trampoline that casts the object to CControlSurface, calls the slot, and
 * passes any returned error through passOnError with the object's full name and a source place in
 * this file. CView's handlers are registered on the same descriptor before the surface's own.
 */
#include "UI/Controls/CControlSurface.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "UI/Controls/CControlSurfaceLayer.h"

namespace qor {

namespace {

// Line is the __LINE__ of the registering call, so an error's source place points at the line that
// bound the slot, not at this trampoline; the three trampolines differ only in the slot's
// signature.
template <CError* (CControlSurface::*Op)(CAttrValue*), int Line>
CError* attrEntry(CObject* object, CAttrValue* value) {
    // The static_cast does no check: these handlers may only be registered on descriptors whose
    // objects are CControlSurface or derive from it.
    return passOnError(((static_cast<CControlSurface*>(object)->*Op)(value)), object->fullName,
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CControlSurface::*Op)(), int Line>
CError* eventEntry(CObject* object) {
    return passOnError(((static_cast<CControlSurface*>(object)->*Op)()), object->fullName,
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CControlSurface::*Op)(CAttrMap*), int Line>
CError* paramEntry(CObject* object, CAttrMap* params) {
    return passOnError(((static_cast<CControlSurface*>(object)->*Op)(params)), object->fullName,
                       CSourcePlace::current(__FILE__, Line));
}

} // namespace

CControlSurface::CControlSurface() = default;
CControlSurface::~CControlSurface() = default;

// Attribute slots take the value, plain event slots nothing, and parameter events the attribute
// map; each name must be registered with the trampoline matching its slot's signature.
void CControlSurface::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("is-crosshair-shown"),
                           &attrEntry<&CControlSurface::attrIsCrosshairShown, __LINE__>);
    d->setAttributeHandler(CString("is-slider-mode"),
                           &attrEntry<&CControlSurface::attrIsSliderMode, __LINE__>);
    d->setAttributeHandler(CString("ui-style-shadow-hidden"),
                           &attrEntry<&CControlSurface::attrUiStyleShadowHidden, __LINE__>);
    d->setAttributeHandler(CString("update-fps"), &attrEntry<&CControlSurface::attrUpdateFps, __LINE__>);
    d->setEventHandler(CString("auto-scroll-timer"),
                       &eventEntry<&CControlSurface::onAutoScrollTimer, __LINE__>);
    d->setEventHandler(CString("csv-load"), &eventEntry<&CControlSurface::onCsvLoad, __LINE__>);
    d->setEventHandler(CString("csv-save"), &eventEntry<&CControlSurface::onCsvSave, __LINE__>);
    d->setParamEventHandler(CString("copy-group"), &paramEntry<&CControlSurface::onCopyGroup, __LINE__>);
    d->setEventHandler(CString("disable-freeform-drawing"),
                       &eventEntry<&CControlSurface::onDisableFreeformDrawing, __LINE__>);
    d->setParamEventHandler(CString("min-max-update"),
                            &paramEntry<&CControlSurface::onMinMaxUpdate, __LINE__>);
    d->setParamEventHandler(CString("perform-csv-load"),
                            &paramEntry<&CControlSurface::onPerformCsvLoad, __LINE__>);
    d->setParamEventHandler(CString("perform-csv-save"),
                            &paramEntry<&CControlSurface::onPerformCsvSave, __LINE__>);
    d->setParamEventHandler(CString("reset"), &paramEntry<&CControlSurface::onReset, __LINE__>);
    d->setEventHandler(CString("sel-next"), &eventEntry<&CControlSurface::onSelNext, __LINE__>);
    d->setEventHandler(CString("sel-prev"), &eventEntry<&CControlSurface::onSelPrev, __LINE__>);
    d->setParamEventHandler(CString("toggle-freeform-drawing"),
                            &paramEntry<&CControlSurface::onToggleFreeformDrawing, __LINE__>);
    d->setEventHandler(CString("unhold-timer"), &eventEntry<&CControlSurface::onUnholdTimer, __LINE__>);
    d->setEventHandler(CString("update-timer"), &eventEntry<&CControlSurface::onUpdateTimer, __LINE__>);
}

const CCreatorEntry* controlSurfaceCreatorTable() {
    // The function-local static array is built on the first call and lives for the rest of the
    // program, so the returned pointer stays valid; QOR_CREATOR_END marks where the entries stop.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:control-surface", CControlSurface),
        QOR_CREATOR("ui:control-surface-layer", CControlSurfaceLayer),
        QOR_CREATOR("ui:cs-point", CObject),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

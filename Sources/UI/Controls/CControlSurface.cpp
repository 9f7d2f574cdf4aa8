#include "UI/Controls/CControlSurface.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "UI/Controls/CControlSurfaceLayer.h"
#include "UI/CErrorPass.h"

namespace qor {

namespace {

template <CError* (CControlSurface::*Op)(CAttrValue*), int Line>
CError* attrEntry(CObject* object, CAttrValue* value) {
    return passOnError(((static_cast<CControlSurface*>(object)->*Op)(value)), object->fullName);
}

template <CError* (CControlSurface::*Op)(), int Line>
CError* eventEntry(CObject* object) {
    return passOnError(((static_cast<CControlSurface*>(object)->*Op)()), object->fullName);
}

template <CError* (CControlSurface::*Op)(CAttrMap*), int Line>
CError* paramEntry(CObject* object, CAttrMap* params) {
    return passOnError(((static_cast<CControlSurface*>(object)->*Op)(params)), object->fullName);
}

} // namespace

CControlSurface::CControlSurface() = default;
CControlSurface::~CControlSurface() = default;

void CControlSurface::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("is-crosshair-shown"), &attrEntry<&CControlSurface::attrIsCrosshairShown, 84>);
    d->setAttributeHandler(CString("is-slider-mode"), &attrEntry<&CControlSurface::attrIsSliderMode, 85>);
    d->setAttributeHandler(CString("ui-style-shadow-hidden"),
                           &attrEntry<&CControlSurface::attrUiStyleShadowHidden, 86>);
    d->setAttributeHandler(CString("update-fps"), &attrEntry<&CControlSurface::attrUpdateFps, 87>);
    d->setEventHandler(CString("auto-scroll-timer"), &eventEntry<&CControlSurface::onAutoScrollTimer, 88>);
    d->setEventHandler(CString("csv-load"), &eventEntry<&CControlSurface::onCsvLoad, 90>);
    d->setEventHandler(CString("csv-save"), &eventEntry<&CControlSurface::onCsvSave, 91>);
    d->setParamEventHandler(CString("copy-group"), &paramEntry<&CControlSurface::onCopyGroup, 89>);
    d->setEventHandler(CString("disable-freeform-drawing"),
                       &eventEntry<&CControlSurface::onDisableFreeformDrawing, 92>);
    d->setParamEventHandler(CString("min-max-update"), &paramEntry<&CControlSurface::onMinMaxUpdate, 93>);
    d->setParamEventHandler(CString("perform-csv-load"), &paramEntry<&CControlSurface::onPerformCsvLoad, 94>);
    d->setParamEventHandler(CString("perform-csv-save"), &paramEntry<&CControlSurface::onPerformCsvSave, 95>);
    d->setParamEventHandler(CString("reset"), &paramEntry<&CControlSurface::onReset, 96>);
    d->setEventHandler(CString("sel-next"), &eventEntry<&CControlSurface::onSelNext, 97>);
    d->setEventHandler(CString("sel-prev"), &eventEntry<&CControlSurface::onSelPrev, 98>);
    d->setParamEventHandler(CString("toggle-freeform-drawing"),
                            &paramEntry<&CControlSurface::onToggleFreeformDrawing, 99>);
    d->setEventHandler(CString("unhold-timer"), &eventEntry<&CControlSurface::onUnholdTimer, 100>);
    d->setEventHandler(CString("update-timer"), &eventEntry<&CControlSurface::onUpdateTimer, 101>);
}

const CCreatorEntry* controlSurfaceCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:control-surface", CControlSurface),
        QOR_CREATOR("ui:control-surface-layer", CControlSurfaceLayer),
        QOR_CREATOR("ui:cs-point", CObject),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

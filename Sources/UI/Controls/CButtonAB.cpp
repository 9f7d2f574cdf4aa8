#include "UI/Controls/CButtonAB.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"

namespace qor {

namespace {

const char* const kPath = "UI/Controls/CButtonAB";

CError* locate(CError* error, const CObject* button, int line) {
    return addError(error, CString(kPath), line, button->fullName);
}

CError* thunkCopyButtonReady(CObject* object) {
    return thunkResult(static_cast<CButtonAB*>(object)->onCopyButtonReady(), kPath, __LINE__);
}

} // namespace

CButtonAB::CButtonAB() = default;
CButtonAB::~CButtonAB() = default;

void CButtonAB::registerHandlers(CClassDescriptor* d) {
    CButton::registerHandlers(d);
    d->setEventHandler(CString("copy-button-ready"), &thunkCopyButtonReady);
}

CError* CButtonAB::init() {
    if (CError* error = CButton::init()) return locate(error, this, __LINE__);
    // A switch without its parameter still flips and asks the plug-in control.
    isMissingAllowed = true;
    abStateParamIndex = declareUIParam(CString(".ui-param-ab-state"), true);
    copyButton.bind(this, CString(), CString(), nullptr, CString("copy-button-path"));
    if (!copyButton.resolve()) {
        // The copy button usually comes later in the description: it reports when it is ready.
        const CString path = getAttrString(CString("copy-button-path"));
        if (!path.isEmpty()) {
            const CString target = resolvePath(path);
            if (!target.isEmpty() && target != fullName)
                listenObject(target, CString("view-ready"), CString("copy-button-ready"));
        }
    }
    if (CError* error = findObjectChecked(pluginControl, CString("ui.plugin-control")))
        return locate(error, this, __LINE__);
    return nullptr;
}

CError* CButtonAB::initChilds() {
    if (CError* error = CButton::initChilds()) return locate(error, this, __LINE__);
    if (CError* error = findObjectChecked(labelsView, CString(".labels"))) return locate(error, this, __LINE__);
    if (CError* error = findObjectChecked(labelA, CString(".labels.a"))) return locate(error, this, __LINE__);
    if (CError* error = findObjectChecked(labelB, CString(".labels.b"))) return locate(error, this, __LINE__);
    if (CError* error = setBState(isStateA, false)) return locate(error, this, __LINE__);
    return nullptr;
}

CError* CButtonAB::setBState(bool isA, bool writeParam) {
    CError* abError = nullptr;
    if (isA != isStateA) {
        isStateA = isA;
        if (writeParam) {
            if (isDeclaredMode && isAllActive) {
                if (CUIParam* param = declaredUIParam(abStateParamIndex)) {
                    CUIParamValue value;
                    value.v[0] = isStateA ? 0.0 : 1.0;
                    param->setValue(0, value, -1);
                }
            }
            if (pluginControl) abError = pluginControl->runEvent(CString("on-ab"));
        }
    }
    CError* shown = showState();
    if (abError) {
        // The display follows the state all the same; the request's error is the one reported.
        logAndFree(shown);
        return locate(abError, this, __LINE__);
    }
    if (shown) return locate(shown, this, __LINE__);
    return nullptr;
}

CError* CButtonAB::showState() {
    const CString state("b-state");
    CError* error = isStateA ? unsetState(state, false) : setState(state, false);
    if (error) return locate(error, this, __LINE__);
    if (CButton* copy = copyButton.resolve()) {
        error = isStateA ? copy->unsetState(state, false) : copy->setState(state, false);
        if (error) return locate(error, this, __LINE__);
    }
    if (labelA && labelB) {
        if (CError* e = labelA->setAttribute(CString("title"), CString(isStateA ? "[B]A[/B]" : "A"), true))
            return locate(e, this, __LINE__);
        if (CError* e = labelB->setAttribute(CString("title"), CString(isStateA ? "B" : "[B]B[/B]"), true))
            return locate(e, this, __LINE__);
    }
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CAttrMap* params) {
    CViewRunGuardScope scope(this);
    CError* flipped = setBState(!isStateA, true);
    if (!scope.guard.isViewAlive) return flipped;
    // The press ends even when the exchange failed, so the switch is not left pushed.
    CError* released = CButton::onMouseRelease(params);
    if (flipped) {
        logAndFree(released);
        return locate(flipped, this, __LINE__);
    }
    if (released) return locate(released, this, __LINE__);
    return nullptr;
}

CError* CButtonAB::onCopyButtonReady() {
    if (CError* error = setBState(isStateA, false)) return locate(error, this, __LINE__);
    return nullptr;
}

CError* CButtonAB::onPushedChanged(bool pushed) {
    if (!labelsView) return nullptr;
    if (CError* error = labelsView->setAttribute(CString("inner-border"), CString(pushed ? "LT1" : "BR1"), true))
        return locate(error, this, __LINE__);
    return nullptr;
}

CError* CButtonAB::updateRegisteredUIParam(const CUIParamUpdate& update) {
    if (CError* error = CButton::updateRegisteredUIParam(update)) return locate(error, this, __LINE__);
    if (update.index != abStateParamIndex || !update.uiParam) return nullptr;
    const double value = roundHalfAway(update.uiParam->getValue(0, -1).v[0]);
    if (CError* error = setBState(value == 0.0, false)) return locate(error, this, __LINE__);
    return nullptr;
}

} // namespace qor

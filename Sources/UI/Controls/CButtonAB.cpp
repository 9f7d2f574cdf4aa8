/*
 * Extends the button into an A/B switch: each release flips between A and B, writes
 * ".ui-param-ab-state" (A 0.0, B 1.0) when writing is allowed, and runs "on-ab" on the plug-in
 * control. showState mirrors the state as the "b-state" view state on the switch and on an
 * optional copy button, and marks the current side in the two label titles. Parameter updates
 * return through updateRegisteredUIParam, which sets the state without writing again; a copy
 * button that resolves late is caught through its "view-ready".
 */
#include "UI/Controls/CButtonAB.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CPluginControl.h"
#include "UI/CUIParam.h"

namespace qor {

namespace {

CError* thunkCopyButtonReady(CObject* object) {
    return passOnError(static_cast<CButtonAB*>(object)->onCopyButtonReady());
}

} // namespace

CButtonAB::CButtonAB() = default;
CButtonAB::~CButtonAB() = default;

void CButtonAB::registerHandlers(CClassDescriptor* d) {
    CButton::registerHandlers(d);
    d->setEventHandler(CString("copy-button-ready"), &thunkCopyButtonReady);
}

CError* CButtonAB::init() {
    if (CError* error = CButton::init()) return passError(error, fullName);
    // A switch without its parameter still flips and asks the plug-in control.
    isMissingAllowed = true;
    abStateParamIndex = declareUIParam(CString(".ui-param-ab-state"), true);
    copyButton.bind(this, CString(), CString(), nullptr, CString("copy-button-path"));
    if (!copyButton.resolve()) {
        // The copy button usually comes later in the description: it reports when it is ready.
        const CString path = getAttrString(CString("copy-button-path"));
        if (!path.isEmpty()) {
            const CString target = resolvePath(path);
            // An empty resolved path, or one naming the switch itself, sets up no listener.
            if (!target.isEmpty() && target != fullName)
                listenObject(target, CString("view-ready"), CString("copy-button-ready"));
        }
    }
    if (CError* error = findObjectChecked(pluginControl, CString("ui.plugin-control")))
        return passError(error, fullName);
    return nullptr;
}

CError* CButtonAB::initChilds() {
    if (CError* error = CButton::initChilds()) return passError(error, fullName);
    if (CError* error = findObjectChecked(labelsView, CString(".labels"))) return passError(error, fullName);
    if (CError* error = findObjectChecked(labelA, CString(".labels.a"))) return passError(error, fullName);
    if (CError* error = findObjectChecked(labelB, CString(".labels.b"))) return passError(error, fullName);
    // isStateA is passed unchanged, so only showState runs and the labels and states get their
    // first display.
    if (CError* error = setBState(isStateA, false)) return passError(error, fullName);
    return nullptr;
}

CError* CButtonAB::setBState(bool isA, bool writeParam) {
    CError* abError = nullptr;
    // The parameter and the plug-in control are touched only on a real change, and only when
    // writeParam is true.
    if (isA != isStateA) {
        isStateA = isA;
        if (writeParam) {
            if (isDeclaredMode && isAllActive) {
                if (CUIParam* param = declaredUIParam(abStateParamIndex)) {
                    CUIParamValue value;
                    // A is stored as 0.0 and B as 1.0, matching updateRegisteredUIParam, which
                    // takes a rounded 0 as A.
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
        return passError(abError, fullName);
    }
    if (shown) return passError(shown, fullName);
    return nullptr;
}

CError* CButtonAB::showState() {
    const CString state("b-state");
    CError* error = isStateA ? unsetState(state, false) : setState(state, false);
    if (error) return passError(error, fullName);
    if (CButton* copy = copyButton.resolve()) {
        error = isStateA ? copy->unsetState(state, false) : copy->setState(state, false);
        if (error) return passError(error, fullName);
    }
    if (labelA && labelB) {
        if (CError* e = labelA->setAttribute(CString("title"), CString(isStateA ? "[B]A[/B]" : "A"), true))
            return passError(e, fullName);
        if (CError* e = labelB->setAttribute(CString("title"), CString(isStateA ? "B" : "[B]B[/B]"), true))
            return passError(e, fullName);
    }
    return nullptr;
}

CError* CButtonAB::onMouseRelease(CAttrMap* params) {
    CViewRunGuardScope scope(this);
    CError* flipped = setBState(!isStateA, true);
    // If flipping destroyed the switch, its error is returned without touching the view again.
    if (!scope.guard.isViewAlive) return flipped;
    // The press ends even when the exchange failed, so the switch is not left pushed.
    CError* released = CButton::onMouseRelease(params);
    if (flipped) {
        logAndFree(released);
        return passError(flipped, fullName);
    }
    if (released) return passError(released, fullName);
    return nullptr;
}

CError* CButtonAB::onCopyButtonReady() {
    // Re-shows the unchanged state now that the copy button resolves, so it gets "b-state" too.
    if (CError* error = setBState(isStateA, false)) return passError(error, fullName);
    return nullptr;
}

CError* CButtonAB::onPushedChanged(bool pushed) {
    if (!labelsView) return nullptr;
    if (CError* error = labelsView->setAttribute(CString("inner-border"), CString(pushed ? "LT1" : "BR1"), true))
        return passError(error, fullName);
    return nullptr;
}

CError* CButtonAB::updateRegisteredUIParam(const CUIParamUpdate& update) {
    if (CError* error = CButton::updateRegisteredUIParam(update)) return passError(error, fullName);
    // The activity update is handled by the base first; only updates of the A/B parameter go on.
    if (update.index != abStateParamIndex || !update.uiParam) return nullptr;
    const double value = roundHalfAway(update.uiParam->getValue(0, -1).v[0]);
    // writeParam is false: the value came from the parameter, so nothing is written back and
    // "on-ab" is not run.
    if (CError* error = setBState(value == 0.0, false)) return passError(error, fullName);
    return nullptr;
}

} // namespace qor

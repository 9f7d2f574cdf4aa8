// The control-event layer of every view: its routing flags, the default mouse handlers (commands,
// then the "hover" state) and the registration of the state and control-event names.
#include "UI/CViewBaseState.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"

namespace qor {

namespace {

// Adapts a parameterless member function of C to the descriptor's event-handler signature. The
// object is cast to C without a check and the member is called. Its result goes to passOnError
// with an empty name and a source place built from this file and the Line argument. The
// registrations pass __LINE__, so each one gets its own instantiation that records where it was
// registered.
template <class C, CError* (C::*Op)(), int Line>
CError* plainThunk(CObject* object) {
    return passOnError((static_cast<C*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// The same adapter for handlers that take a parameter map; the map is passed through unchanged.
template <class C, CError* (C::*Op)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<C*>(object)->*Op)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// The attribute adapter for is-click-through; unlike the templated ones, it gives passOnError no
// name and no source place.
CError* thunkIsClickThrough(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CViewBaseCtlEvents*>(object)->attrIsClickThrough(value));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Control events.

CError* CViewBaseCtlEvents::initCtlEvents() {
    // The state layer is initialised first; if it fails, none of the four routing flags are read
    // and the error carries this view's name.
    if (CError* error = CViewBaseState::init()) return passError(error, fullName);
    // Each flag is read once from its attribute here; of the four, only is-click-through has an
    // attribute handler in this file.
    isClickThrough = getAttrBool(CString("is-click-through"));
    isFocusable = getAttrBool(CString("is-focusable"));
    isIntercepting = getAttrBool(CString("is-intercepting"));
    isInterceptingAllowChilds = getAttrBool(CString("is-intercepting-allow-childs"));
    return nullptr;
}

CError* CViewBaseCtlEvents::attrIsClickThrough(CAttrValue* value) {
    // A null value clears the flag; otherwise getBool is given false as its fallback.
    isClickThrough = value ? value->getBool(false) : false;
    return nullptr;
}

CError* CViewBaseCtlEvents::releaseFocus() {
    // Reads the root view's "window" attribute as an object path and runs "focus-lost" on the
    // object it names. A missing root, an empty attribute or a path that finds nothing each end
    // quietly with no error.
    CObject* root = rootView ? static_cast<CObject*>(rootView) : nullptr;
    if (!root) return nullptr;
    const CString window = root->getAttrString(CString("window"));
    if (window.isEmpty()) return nullptr;
    CObject* found = findObject(window);
    if (!found) return nullptr;
    // Only a failure of the focus-lost event itself is reported, under this view's name.
    if (CError* error = found->runEvent(CString("focus-lost"))) return passError(error, fullName);
    return nullptr;
}

// The default blur, focus and key handlers ignore their input and report no error.
CError* CViewBaseCtlEvents::onBlur() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onFocus(CAttrMap*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onKeyPress(CAttrMap*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onKeyRelease(CAttrMap*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseCancel() {
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = runCommand(CString("mouse-cancel"), nullptr)) return passError(error, name);
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseCancelR() {
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = runCommand(CString("mouse-cancel-r"), nullptr)) return passError(error, name);
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseEnter() {
    // The guard scope tracks whether the view survives the command. The name is copied first so
    // the error can still be labelled if the view does not survive.
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = runCommand(CString("mouse-enter"), nullptr)) return passError(error, name);
    // The "mouse-enter" command may destroy this view, so "hover" is set only when the guard says
    // the view is still alive.
    if (!scope.guard.isViewAlive) return nullptr;
    if (CError* error = setState(CString("hover"), false)) return passError(error, name);
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseExit() {
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = runCommand(CString("mouse-exit"), nullptr)) return passError(error, name);
    // The same rule applies on exit: "hover" is removed only if the "mouse-exit" command left the
    // view alive.
    if (!scope.guard.isViewAlive) return nullptr;
    if (CError* error = unsetState(CString("hover"), false)) return passError(error, name);
    return nullptr;
}
// Does nothing and reports no error by default.
CError* CViewBaseCtlEvents::onMouseTopExit() {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseMove(CAttrMap* params) {
    const CString name = fullName; // what runs may destroy the view
    // The mouse parameters are handed to the command as they arrived.
    if (CError* error = runCommand(CString("mouse-move"), params)) return passError(error, name);
    return nullptr;
}
CError* CViewBaseCtlEvents::onMousePress(CAttrMap* params) {
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = runCommand(CString("mouse-press"), params)) return passError(error, name);
    return nullptr;
}
CError* CViewBaseCtlEvents::onMousePressR(CAttrMap* params) {
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = runCommand(CString("mouse-press-r"), params)) return passError(error, name);
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseRelease(CAttrMap* params) {
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = runCommand(CString("mouse-release"), params)) return passError(error, name);
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseReleaseR(CAttrMap* params) {
    const CString name = fullName; // what runs may destroy the view
    if (CError* error = runCommand(CString("mouse-release-r"), params)) return passError(error, name);
    return nullptr;
}
// Wheel and extra-button events are accepted and ignored by default.
CError* CViewBaseCtlEvents::onMouseWheel(CAttrMap*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseXbuttonPress(CAttrMap*) {
    return nullptr;
}
CError* CViewBaseCtlEvents::onMouseXbuttonRelease(CAttrMap*) {
    return nullptr;
}

// Registers the placement layer's handlers first. It then binds the state layer's handlers through
// S, so those thunks cast to CViewBaseState, and finally this layer's own. Events with a parameter
// map use setParamEventHandler and those without use setEventHandler. The thunk kind must match
// the member's signature, or the template will not instantiate.
void CViewBaseCtlEvents::registerHandlers(CClassDescriptor* d) {
    using V = CViewBaseCtlEvents;
    using S = CViewBaseState;
    CViewBasePlacement::registerHandlers(d);
    d->setParamEventHandler(CString("set-state"), &paramThunk<S, &S::onSetState, __LINE__>);
    d->setEventHandler(CString("timer"), &plainThunk<S, &S::onTimer, __LINE__>);
    d->setParamEventHandler(CString("unset-state"), &paramThunk<S, &S::onUnsetState, __LINE__>);
    // Values set for is-click-through go through attrIsClickThrough to the flag.
    d->setAttributeHandler(CString("is-click-through"), &thunkIsClickThrough);
    d->setEventHandler(CString("blur"), &plainThunk<V, &V::onBlur, __LINE__>);
    d->setParamEventHandler(CString("focus"), &paramThunk<V, &V::onFocus, __LINE__>);
    d->setParamEventHandler(CString("key-press"), &paramThunk<V, &V::onKeyPress, __LINE__>);
    d->setParamEventHandler(CString("key-release"), &paramThunk<V, &V::onKeyRelease, __LINE__>);
    d->setEventHandler(CString("mouse-cancel"), &plainThunk<V, &V::onMouseCancel, __LINE__>);
    d->setEventHandler(CString("mouse-cancel-r"), &plainThunk<V, &V::onMouseCancelR, __LINE__>);
    d->setEventHandler(CString("mouse-enter"), &plainThunk<V, &V::onMouseEnter, __LINE__>);
    d->setEventHandler(CString("mouse-exit"), &plainThunk<V, &V::onMouseExit, __LINE__>);
    d->setEventHandler(CString("mouse-top-exit"), &plainThunk<V, &V::onMouseTopExit, __LINE__>);
    d->setParamEventHandler(CString("mouse-move"), &paramThunk<V, &V::onMouseMove, __LINE__>);
    d->setParamEventHandler(CString("mouse-press"), &paramThunk<V, &V::onMousePress, __LINE__>);
    d->setParamEventHandler(CString("mouse-press-r"), &paramThunk<V, &V::onMousePressR, __LINE__>);
    d->setParamEventHandler(CString("mouse-release"), &paramThunk<V, &V::onMouseRelease, __LINE__>);
    d->setParamEventHandler(CString("mouse-release-r"), &paramThunk<V, &V::onMouseReleaseR, __LINE__>);
    d->setParamEventHandler(CString("mouse-wheel"), &paramThunk<V, &V::onMouseWheel, __LINE__>);
    d->setParamEventHandler(CString("mouse-xbutton-press"),
                            &paramThunk<V, &V::onMouseXbuttonPress, __LINE__>);
    d->setParamEventHandler(CString("mouse-xbutton-release"),
                            &paramThunk<V, &V::onMouseXbuttonRelease, __LINE__>);
}

} // namespace qor

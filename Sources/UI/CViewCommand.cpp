/*
 * A view command registers with its parent view in init, under "on-event". A view state registers
 * in initChilds, under "state-name", once its children are initialised. Each unregisters in
 * removeFromParent by the name it kept and then drops its view.
 */
#include "UI/CViewCommand.h"

#include "Core/CError.h"
#include "UI/CView.h"

namespace qor {

namespace {} // namespace

CError* CViewCommand::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    view = dynamic_cast<CView*>(parent);
    if (!view)
        return raiseError(fullName, "@qorstr_CViewCommand_init_InvalidParent Parent object is not a view.");
    // The name is kept, so a later change of "on-event" cannot stop removal under the registered
    // name.
    registeredEvent = getAttrString(CString("on-event"));
    view->addCommand(registeredEvent, this);
    isRegistered = true;
    return nullptr;
}

// The view is dropped, so a second call does not try to unregister again.
void CViewCommand::removeFromParent() {
    if (view && isRegistered) view->removeCommand(registeredEvent, this);
    isRegistered = false;
    view = nullptr;
    CObject::removeFromParent();
}

CError* CViewState::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    view = dynamic_cast<CView*>(parent);
    if (!view)
        return raiseError(fullName,
                          "@qorstr_CViewState_initChilds_InvalidParent Parent object is not a view.");
    // An empty name is refused, since the view's states are looked up by name.
    stateName = getAttrString(CString("state-name"));
    if (stateName.isEmpty())
        return raiseError(fullName, "@qorstr_CViewState_initChilds_NoStateName State name is empty.");
    if (CError* error = view->registerViewState(stateName, this)) return passError(error, fullName);
    return nullptr;
}

void CViewState::removeFromParent() {
    if (view && !stateName.isEmpty()) {
        // Another state object may hold the name by now: the name's registration ends all the same.
        view->removeViewState(stateName);
    }
    view = nullptr;
    CObject::removeFromParent();
}

} // namespace qor

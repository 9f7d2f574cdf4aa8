// "ui:view-command": binds one event of its parent view ("on-event") to a fixed set of actions read from
// its attributes when the event runs (CViewBaseState::runCommand). "ui:view-state": a named state of its
// parent view, the attributes it lists ("state-attrs") and the values they take while it is on.
#pragma once

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CView;

class CViewCommand : public CObject {
public:
    // The parent must be a view; registers under "on-event".
    CError* init() override;
    // Leaves the view's table under the event name it was registered with.
    void removeFromParent() override;

    CView* view = nullptr; // not owned
    CString registeredEvent;
    bool isRegistered = false;
};

class CViewState : public CObject {
public:
    // The parent must be a view and "state-name" not empty; registers the state with the view.
    CError* initChilds() override;
    void removeFromParent() override;

    CString stateName;
    CView* view = nullptr; // not owned
};

} // namespace qor

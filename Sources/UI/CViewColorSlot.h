// The child objects through which a description attaches colour slots, commands and states to a view:
// "ui:view-color-slot" names an image colour slot of its parent view's colour table; "ui:view-command"
// and "ui:view-state" carry a view's commands and named states.
#pragma once

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CView;

class CViewColorSlot : public CObject {
public:
    // The parent must be a view; "slot-index" (0 when absent) is named "color" in its colour table.
    CError* init() override;

    CView* view = nullptr; // the parent view; not owned
};

class CViewCommand : public CObject {
public:
    CView* view = nullptr; // not owned
};

class CViewState : public CObject {
public:
    CString stateName;
    CView* view = nullptr; // not owned
};

} // namespace qor

// "ui:view-color-slot" names an image colour slot of its parent view's colour table (commands and
// states: UI/CViewCommand.h).
#pragma once

#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CViewCommand.h"

namespace qor {

class CView;

class CViewColorSlot : public CObject {
public:
    // The parent must be a view; "slot-index" (0 when absent) is named "color" in its colour table.
    CError* init() override;

    CView* view = nullptr; // the parent view; not owned
};

} // namespace qor

/*
 * As a child of a view that has a colour table, gives slot "slot-index" of that table the name in
 * "color", then has the view redrawn.
 */
#include "UI/CViewColorSlot.h"

#include "Core/CError.h"
#include "UI/CView.h"

namespace qor {

namespace {}

CError* CViewColorSlot::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    view = dynamic_cast<CView*>(parent);
    if (!view || !view->colors)
        return raiseError(fullName, "@qorstr_CViewColorSlot_init_InvalidParent Parent object is not a view.");
    const int32_t index = getAttrInt(CString("slot-index"));
    view->colors->setSlotName(index, getAttrString(CString("color")));
    view->invalidate();
    return nullptr;
}

} // namespace qor

#include "UI/CViewColorSlot.h"

#include "Core/CError.h"
#include "UI/CView.h"

namespace qor {

namespace {
const char* const kPath = "Sources/UI/CViewColorSlot";
}

CError* CViewColorSlot::init() {
    if (CError* error = CObject::init()) return addError(error, CString(kPath), __LINE__, fullName);
    view = dynamic_cast<CView*>(parent);
    if (!view || !view->colors)
        return addError(nullptr, CString(kPath), __LINE__, fullName,
                        CString("@qorstr_CViewColorSlot_init_InvalidParent Parent object is not a view."));
    const int32_t index = getAttrInt(CString("slot-index"));
    view->colors->setSlotName(index, getAttrString(CString("color")));
    view->invalidate();
    return nullptr;
}

} // namespace qor

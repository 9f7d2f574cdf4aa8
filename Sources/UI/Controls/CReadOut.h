// "ui:readout": a text view that shows the value of one element of a UI parameter as text and lets the
// user change it by typing, by dragging and by the mouse wheel. The read-out makes its UI parameter
// itself (child "ui-param" from the template "ui-param-tag", on "bridge" or "shared-attribute") and,
// with "needs-ui-param-controller", a controller child that performs drags and wheel steps.
//
// The title always shows the parameter's value text (or "default-value"); value texts are set as they
// stand, never expanded. A typed text reaches the parameter as one undo step, and only when it differs
// from the current value text.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qor {

class CUIParam;
class CUIParamController;

class CReadOut : public CTextView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CReadOut() = default;
    ~CReadOut() override;

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseCancel() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;
    CError* notifyTextChanged() override;
    // A UI parameter or controller child that goes away is forgotten.
    void onRemoveChild(CObject* child) override;

    // "element": the element shown.
    virtual CError* attrElement(CAttrValue* value);
    CError* setElement(int32_t newElement);

    // ---- CUIParamUpdateHandler.
    void uiParamRegistered(CUIParam* p) override;
    void uiParamActivated(CUIParam* p) override { uiParamActivityChanged(p); }
    void uiParamDeactivated(CUIParam* p) override { uiParamActivityChanged(p); }
    void uiParamActivityChanged(CUIParam* p);
    CError* updateUIParam(CUIParam* p, int32_t firstElement, int32_t elementCount) override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkElement(CObject* object, CAttrValue* value);
    static const CCreatorEntry* creatorTable();

    // ---- Members, in order.
    CString valueText;
    int32_t element = 0;
    bool hasSharedAttribute = false;
    CUIParam* uiParam = nullptr;              // a child, not owned
    CUIParamController* controller = nullptr; // a child, not owned
    bool isDragging = false;                  // a press started a drag that no release or cancel ended

private:
    // The value text of the shown element, trimmed (empty without element).
    CString currentText(CUIParam* p);
    CError* setTitle(const CString& text);
};

} // namespace qor

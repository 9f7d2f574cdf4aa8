// "ui:button-base": the push button, checkbox and picture button of the editor. A frame view that
// follows the mouse with the view states "hover", "pushed", "active" and "temp-pushed", shows or hides
// its hard shadow ("is-shadow-hidden"), and hands its clicks to the view commands the description
// attaches to its mouse events.
//
// Bindings, each optional:
// - ".ui-param-activity": a child UI parameter that switches the button (value of element 0 rounded,
//   not 0: on) and that "is-active" writes back as one undo step; a bound parameter that is inactive
//   disables the button;
// - "shared-attribute": a shared attribute whose stored truth value "shared-attr-toggle" flips;
// - "item-list": a dynamic list (list 0) whose length decides whether a click opens the popup (more
//   than two items) or toggles to the next item, through which the wheel and the side buttons step,
//   and whose choice the button reports as "popup-result".
//
// Selectors, the A/B switch and the history control talk to buttons through the attributes
// "is-active", "is-temp-pushed", "selected-item", "title" and "is-disabled".
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CFrame.h"

namespace qor {

class CDynListObject;
class CSharedAttribute;

class CButton : public CFrame, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CButton();
    ~CButton() override;

    // ---- Object stages and view operations.
    CError* init() override;
    CError* attrIsDisabled(CAttrValue* value) override;
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMousePressR(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;
    CError* onMouseXbuttonRelease(CAttrMap* params) override;
    CError* onPopupClosed() override;
    CError* onPopupToggle(CAttrMap* params) override;
    void draw() override;
    bool prepareDraw(int32_t frame) override;
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;
    CError* updateCompactSize() override;

    // ---- CUIParamUpdateHandler: a value update of ".ui-param-activity".
    CError* updateRegisteredUIParam(const CUIParamUpdate& update) override;

    // ---- Own handlers, in slot order.
    virtual CError* attrImageSetIndex(CAttrValue* value);
    virtual CError* attrIsItemListEmpty(CAttrValue* value);
    virtual CError* attrIsActive(CAttrValue* value);
    virtual CError* attrIsTempPushed(CAttrValue* value);
    virtual CError* attrSelectedItem(CAttrValue* value);
    virtual CError* attrTitle(CAttrValue* value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue* value);
    virtual CError* onItemListUpdated();
    virtual CError* onPopupToggleCheckPress(CAttrMap* params);
    virtual CError* onPopupToggleCheckRelease();
    virtual CError* onSharedAttrToggle();
    // Moves through list 0 of the item list by `step`, skipping unavailable items and sub-lists and
    // wrapping at both ends; a candidate other than the current item is raised as "popup-result".
    virtual CError* stepSelectedItem(int32_t step, bool combineChanges);
    // Right after "pushed" was set (true) or cleared (false); nothing here.
    virtual CError* onPushedChanged(bool pushed);

    // ---- Operations of subclasses and owners.
    // Switches the button on or off (nothing when unchanged); `writeParam` writes a usable activity
    // parameter as one undo step.
    CError* setActive(bool active, bool writeParam);
    // "is-shadow-hidden": the style hides shadows, the button is pushed, or an active push button.
    CError* updateShadow(bool pushed);
    // The disabled state: `disabled`, an empty item list, or a bound, inactive activity parameter.
    CError* updateDisabled(bool disabled);
    // "is-value-undefined" and "is-item-list-empty" from the item list and the title.
    CError* updateItemList();
    // The activity parameter when it may be written (declared, every relevant one active, bound).
    CUIParam* usableActivityParam();
    // The number of items of list 0 of the item list; -1 when the list does not resolve.
    int32_t itemCount();

    // ---- Class registry.
    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    int32_t picAlignH = -1;
    int32_t picAlignV = -1;
    int32_t imageSetIndex = 0;
    bool isActive = false;
    bool isInverse = false;
    bool isCheckbox = false;
    bool isPicture = false;
    bool isMouseDown = false;
    bool isRightClickAllowed = false;
    bool isTempPushed = false;
    bool isXButtonAllowed = false;
    CTarget<CDynListObject> itemList;
    int32_t picturePos[2] = {0, 0};
    CTarget<CSharedAttribute> sharedAttribute;
    int32_t activityParamIndex = -1;

private:
    // Press, release and cancel of either button: the commands of `event`, then the pushed look.
    CError* press(const char* event);
    CError* release(const char* event);
    // The pushed look: "pushed" set or cleared, onPushedChanged, updateShadow.
    CError* showPushed(bool pushed, const char* states);
    // Binds the dynamic list object named by "item-list"; its "dynamic-list-updated" reaches the button
    // as "item-list-updated".
    CError* bindItemList();
};

} // namespace qor

// "ui:selector-group": the row of channel-group buttons of an equaliser view. It shows and sets the
// group of its group selector ("group-selector"): the button whose value part (the number after the
// last ';' of its real title) is the group's number plus one is active, and every change of the active
// button sets the group. A right press on a button pushes the button at the same position of the
// opposite selector ("group-selector-opposite") while the pointer stays on it, and the right release
// there selects that position in the opposite selector; side buttons and the wheel step through the
// groups, wrapping. "group-label" reads "Group" while a button is active and "No groups" otherwise.
//
// User-interface thread only.
#pragma once

#include "UI/Controls/CSelector.h"

namespace qor {

class CParamGroupSelector;
class CTextView;

class CSelectorGroup : public CSelector {
public:
    CSelectorGroup() = default;
    ~CSelectorGroup() override;

    CError* initChilds() override;
    CError* updateActiveButton() override;
    CError* selectButton(int32_t index, bool store) override;
    CError* onButtonEnter(CAttrMap* params) override;
    CError* onButtonExit(CAttrMap* params) override;
    CError* onButtonCancelledR(CAttrMap* params) override;
    CError* onButtonPressedR(CAttrMap* params) override;
    CError* onButtonReleasedR(CAttrMap* params) override;
    CError* onButtonXbutton(CAttrMap* params) override;
    // "group-change" of the group selector: the button of the new group.
    virtual CError* onGroupChange(CAttrMap* params);

    // Selects the button whose value part names the group (index + 1); an empty row selects none.
    CError* selectGroupButton(int32_t group, bool store);
    // Pushes or releases the opposite selector's button at the index.
    CError* setOppositeTempPushed(int32_t index, bool pushed);
    // The opposite selector, looked up afresh at every use (null when "group-selector-opposite" names
    // none); the debug log hears of a named one that is missing.
    CSelectorGroup* oppositeSelector();

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    int32_t rightPressedIndex = 0;
    CTarget<CTextView> groupLabel;
    CTarget<CSelectorGroup> opposite;
    CTarget<CParamGroupSelector> groupSelector;
};

} // namespace qor

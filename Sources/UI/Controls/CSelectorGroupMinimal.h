// "ui:selector-group-minimal": the compact channel-group selector of the minimal interface. It shows
// the group selector's current group in a value selector (the control array of one drop-down button,
// "value-selector"; an object of another class is refused with the lookup's error) by running
// "popup-result" on it with the group's position in the group list ("audio-group-list"), takes a group
// chosen in that popup back ("popup-result", the number after the last ';' of "object-value-string"
// minus one) and keeps its hint naming the channels of the current group ("audio-channel-list").
// "is-min-infrastructure" shows it (true) or hides it.
//
// Groups below 0 are ignored; a missing group list counts as empty and a missing group selector is
// neither read nor set. Channel labels reach the hint as they stand.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qor {

class CParamGroupSelector;
class CValueList;

class CSelectorGroupMinimal : public CView {
public:
    CSelectorGroupMinimal() = default;
    ~CSelectorGroupMinimal() override;

    CError* initChilds() override;
    CError* onPopupResult(CAttrMap* params) override;

    // ---- Own operations.
    virtual CError* attrIsMinInfrastructure(CAttrValue* value);
    virtual CError* onUpdate();
    virtual CError* onUpdateHint();

    // Shows the group in the value selector and makes it the group selector's group.
    CError* setGroup(int32_t group);
    // The integer after the last ';' of an item text; 0 without ';' or without a number there.
    static int32_t itemValue(const CString& text);

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    CTarget<CValueList> channelList;
    CTarget<CValueList> groupList;
    CString hintTemplate;
    int32_t lastGroup = 0;
    int32_t lastIndex = 0;
    CTarget<CParamGroupSelector> groupSelector;
};

} // namespace qor

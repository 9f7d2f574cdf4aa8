/*
 * Keeps the drop-down's shown group and the group selector's group in step, and keeps the hint
 * naming the current group's channels. initChilds binds the channel list, the group list and the
 * group selector, routes their notifications to "update" or "update-hint", then runs both handlers
 * once. onUpdate reads the group selector's current group and hands it to setGroup. setGroup looks
 * up the group's position in the group list, runs "popup-result" on the value selector when the
 * position or group changed, and writes the group back to the group selector. A choice made in the
 * popup comes back through onPopupResult into the same setGroup. lastGroup and lastIndex hold the
 * last pair sent to the value selector.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CControlArray.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/ChannelHint.h"

namespace qor {

namespace {

// Each thunk casts the registry's object back to this class, forwards to the member and passes its
// error on.
CError* thunkIsMinInfrastructure(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CSelectorGroupMinimal*>(object)->attrIsMinInfrastructure(value));
}

CError* thunkUpdate(CObject* object) {
    return passOnError(static_cast<CSelectorGroupMinimal*>(object)->onUpdate());
}

CError* thunkUpdateHint(CObject* object) {
    return passOnError(static_cast<CSelectorGroupMinimal*>(object)->onUpdateHint());
}

} // namespace

CSelectorGroupMinimal::~CSelectorGroupMinimal() = default;

// CView's handlers come first, then the attribute and the two events that initChilds routes
// notifications to.
void CSelectorGroupMinimal::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("is-min-infrastructure"), &thunkIsMinInfrastructure);
    d->setEventHandler(CString("update"), &thunkUpdate);
    d->setEventHandler(CString("update-hint"), &thunkUpdateHint);
}

// Only the text after the last ';' is read. For example, "A;B;12" gives 12 and "Low;3" gives 3,
// while "Low" or "Low;x" gives 0.
int32_t CSelectorGroupMinimal::itemValue(const CString& text) {
    int32_t last = -1;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text.charAt(i) == ';') last = i;
    if (last < 0) return 0;
    bool ok = false;
    const int value = text.mid(last + 1).toInt(0, &ok);
    return ok ? value : 0;
}

CError* CSelectorGroupMinimal::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    hintTemplate = getAttrString(CString("hint"));
    // A change of the channel list only refreshes the hint. Changes of the group list or the group
    // selector re-run onUpdate.
    channelList.bind(this, CString(), CString(), nullptr, CString("audio-channel-list"));
    channelList.isRequired = true;
    channelList.listen(CString("values-changed"), CString("update-hint"));
    groupList.bind(this, CString(), CString(), nullptr, CString("audio-group-list"));
    groupList.isRequired = true;
    groupList.listen(CString("values-changed"), CString("update"));
    groupSelector.bind(this, CString(), CString(), nullptr, CString("group-selector"));
    groupSelector.isRequired = true;
    groupSelector.listen(CString("group-change"), CString("update"));
    // Setting both to -1 marks that nothing has been sent yet, so the first setGroup with a group
    // of 0 or more always runs "popup-result".
    lastGroup = -1;
    lastIndex = -1;
    // Both run once here, so the drop-down and the hint are set before any notification arrives.
    if (CError* error = onUpdate()) return passError(error, fullName);
    if (CError* error = onUpdateHint()) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroupMinimal::setGroup(int32_t group) {
    // No group is shown or chosen below 0 (an item text without a number asks for -1).
    if (group < 0) return nullptr;
    // The value selector is the control array of the drop-down button; any other object is refused.
    CControlArray* valueSelector = nullptr;
    if (CError* error = findObjectByAttr(valueSelector, CString("value-selector"), true))
        return passError(error, fullName);
    // The position stays 0 when the list is missing or no item names group + 1, so the first item
    // is shown in that case.
    int32_t position = 0;
    if (CValueList* list = groupList.resolve()) {
        for (int32_t i = 0; i < list->items.count(); ++i) {
            // Items carry the group plus one: group 2 matches an item ending ";3". The comparison
            // is done in 64 bits so that group + 1 cannot overflow.
            if (list->items[i] && int64_t(itemValue(*list->items[i])) == int64_t(group) + 1) {
                position = i;
                break;
            }
        }
    }
    // A repeated update with the same group and position does not run "popup-result" again.
    if (position != lastIndex || group != lastGroup) {
        lastIndex = position;
        lastGroup = group;
        CAttrMap params;
        params.findOrInsertText("index").setInt(position);
        // The value string is ';' followed by the group number itself, so group 2 sends ";2".
        CString text(";");
        text.append(CString::fromInt(group));
        params.findOrInsertText("object-value-string").setPlainString(text);
        if (CError* error = valueSelector->runEvent(CString("popup-result"), &params))
            return passError(error, fullName);
    }
    // The group the exchange with the value selector settled on.
    if (CParamGroupSelector* selector = groupSelector.resolve()) {
        // This runs on every call, even when nothing was sent above.
        if (CError* error = selector->setGroup(lastGroup)) return passError(error, fullName);
    }
    return nullptr;
}

CError* CSelectorGroupMinimal::onUpdate() {
    // Without a group selector there is no group to show, and the call succeeds.
    CParamGroupSelector* selector = groupSelector.resolve();
    if (!selector) return nullptr;
    if (CError* error = setGroup(selector->currentGroup)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroupMinimal::onPopupResult(CAttrMap* params) {
    if (CError* error = CView::onPopupResult(params)) return passError(error, fullName);
    CString text;
    if (params) {
        if (auto found = params->find(CString("object-value-string"))) text = found->value.getString();
    }
    // A value of 0 or less becomes -1, which setGroup ignores. For example, "Mid;3" becomes group
    // 2, and text with no number leaves the group untouched.
    const int32_t value = itemValue(text);
    if (CError* error = setGroup(value > 0 ? value - 1 : -1)) return passError(error, fullName);
    return nullptr;
}

CError* CSelectorGroupMinimal::onUpdateHint() {
    // A missing channel list leaves the current hint in place.
    CValueList* list = channelList.resolve();
    if (!list) return nullptr;
    // Channel labels are data: the hint takes them as they stand.
    if (CError* error = setAttributePlain(CString("hint"), channelHintText(hintTemplate, *list), true))
        return passError(error, fullName);
    // After the attribute changes, the window's shared data is asked to refresh its hint text,
    // when it resolves.
    if (CWindowSharedData* shared = windowSharedData.resolve()) {
        if (CError* error = shared->updateHintText()) return passError(error, fullName);
    }
    return nullptr;
}

CError* CSelectorGroupMinimal::attrIsMinInfrastructure(CAttrValue* value) {
    // A null value counts as false, so "is-hidden" is 1 unless the value is true.
    const bool shown = value ? value->getBool(false) : false;
    if (CError* error = setAttrInt(CString("is-hidden"), shown ? 0 : 1, true))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor

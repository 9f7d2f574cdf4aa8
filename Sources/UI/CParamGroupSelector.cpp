/*
 * Keeps one selected channel group in step with the value list "active-groups-list", the UI
 * parameter ".ui-param-group" and the listeners of "group-change". The attribute "group-index",
 * the event "update-group-count" and updates of the UI parameter all go through setGroup. setGroup
 * stores the asked-for index in requestedGroup, so a later list change can choose it again once it
 * is listed. The busy flag makes nested calls return at once while a change is in progress. When a
 * client message is being read, the write into the UI parameter is posted as "write-group" and
 * done later by writeGroup.
 */
#include "UI/CParamGroupSelector.h"

#include <cmath>

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "Core/CError.h"

namespace qor {

namespace {} // namespace

CParamGroupSelector::CParamGroupSelector() = default;

CParamGroupSelector::~CParamGroupSelector() {
    detachFollowers();
    activeGroupsList.reset();
    interfaceClient.reset();
}

void CParamGroupSelector::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("group-index"), &CParamGroupSelector::thunkGroupIndex);
    descriptor->setEventHandler(CString("update-group-count"), &CParamGroupSelector::thunkUpdateGroupCount);
    descriptor->setParamEventHandler(CString("write-group"), &CParamGroupSelector::thunkWriteGroup);
}

CError* CParamGroupSelector::thunkWriteGroup(CObject* object, CAttrMap*) {
    return passOnError(static_cast<CParamGroupSelector*>(object)->writeGroup());
}

CError* CParamGroupSelector::writeGroup() {
    CUIParam* p = declaredUIParam(groupParamIndex);
    // A missing parameter, or one that already holds the current group, needs no write, so a
    // posted write-back does nothing once the values agree.
    if (!p || p->getValue(0, -1).v[0] == double(currentGroup)) return nullptr;
    CUIParamValue value;
    value.v[0] = double(currentGroup);
    p->setValue(0, value, -1);
    return nullptr;
}

CError* CParamGroupSelector::thunkGroupIndex(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CParamGroupSelector*>(object)->attrGroupIndex(value));
}

CError* CParamGroupSelector::thunkUpdateGroupCount(CObject* object) {
    return passOnError(static_cast<CParamGroupSelector*>(object)->onUpdateGroupCount());
}

// Adding a follower that is already in the list does nothing.
void CParamGroupSelector::addFollower(CUIParam* follower) {
    for (CUIParam* f : followers)
        if (f == follower) return;
    followers.append(follower);
}

// Only the first match is removed; an unknown pointer is ignored.
void CParamGroupSelector::removeFollower(CUIParam* follower) {
    for (int32_t i = 0; i < followers.count(); ++i)
        if (followers[i] == follower) {
            followers.removeAt(i);
            return;
        }
}

// Each follower is taken off the list before selectorGone is called, so one that calls
// removeFollower from there finds nothing left to remove.
void CParamGroupSelector::detachFollowers() {
    while (!followers.isEmpty()) {
        CUIParam* f = followers[followers.count() - 1];
        followers.removeAt(followers.count() - 1);
        f->selectorGone(this);
    }
}

CError* CParamGroupSelector::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    isDisableOnMissing = false;
    groupParamIndex = declareUIParam(CString(".ui-param-group"), true);
    currentGroup = 0;
    busy = false;
    requestedGroup = 0;
    interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    interfaceClient.listen(CString("update-group-count"), CString("update-group-count"));
    // The list's "values-changed" also leads to onUpdateGroupCount, so the group is checked again
    // whenever the listed groups change.
    activeGroupsList.bind(this, CString(), CString("update-group-count"), nullptr, CString("active-groups-list"));
    activeGroupsList.listen(CString("values-changed"), CString("update-group-count"));
    return nullptr;
}

CError* CParamGroupSelector::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    activeGroupsList.resolve();
    // The list is resolved only after the children exist, and "group-selector-ready" follows it.
    if (CError* error = notify(CString("group-selector-ready"), false)) return passError(error, fullName);
    return nullptr;
}

CError* CParamGroupSelector::deinit() {
    detachFollowers();
    return CObject::deinit();
}

// parseValueListItemValue already gives the index, for example "Stereo;3" gives 2 and "Stereo"
// gives 0; any negative result becomes -1.
int32_t CParamGroupSelector::itemGroup(const CString& item) {
    const int32_t value = parseValueListItemValue(item);
    return value < 0 ? -1 : value;
}

CError* CParamGroupSelector::setGroup(int32_t index) {
    if (busy) return nullptr;
    busy = true;
    // Stored before validation: asking for group 2 when items "A;2" and "B;4" (groups 1 and 3) are
    // listed selects group 1 but keeps 2 for the next list update.
    requestedGroup = index;
    CValueList* list = activeGroupsList.resolve();
    // With no list, an empty list or a negative index, the index is taken as given.
    if (list && index >= 0 && list->items.count() > 0) {
        int32_t firstGroup = -1;
        bool found = false;
        for (const CString* item : list->items) {
            const int32_t g = itemGroup(*item);
            if (g < 0) continue;
            if (g == index) {
                found = true;
                break;
            }
            if (firstGroup < 0) firstGroup = g;
        }
        // A group that is not listed falls back to the first valid item, or to 0 when no item is
        // valid.
        if (!found) index = firstGroup < 0 ? 0 : firstGroup;
    }
    // An unchanged group neither writes the parameter nor notifies.
    if (index == currentGroup) {
        busy = false;
        return nullptr;
    }
    currentGroup = index;
    CAttrMap params;
    params.findOrInsertText("index").setInt(currentGroup);
    if (CUIParam* p = declaredUIParam(groupParamIndex)) {
        // Inside a notification of the interface client (the selector following its parameter) the
        // client still holds its delivery locks: the write-back is made right after the delivery.
        CAudioInterfaceClient* client = interfaceClient.resolve();
        if (client && client->messageReader()) {
            postEvent(fullName, CString("write-group"), nullptr);
        } else {
            CUIParamValue value;
            value.v[0] = double(currentGroup);
            p->setValue(0, value, -1);
        }
    }
    // busy stays set during the notification, so a listener that asks for another group is
    // ignored; it is cleared before any error is passed on.
    CError* error = notify(CString("group-change"), &params, false);
    busy = false;
    if (error) return passError(error, fullName);
    return nullptr;
}

CError* CParamGroupSelector::attrGroupIndex(CAttrValue* value) {
    // A missing value selects group 0.
    if (CError* error = setGroup(value ? value->getInt(0) : 0)) return passError(error, fullName);
    return nullptr;
}

CError* CParamGroupSelector::onUpdateGroupCount() {
    if (CError* error = setGroup(requestedGroup)) return passError(error, fullName);
    return nullptr;
}

CError* CParamGroupSelector::updateRegisteredUIParam(const CUIParamUpdate&) {
    CUIParam* p = declaredUIParam(groupParamIndex);
    if (!p) return nullptr;
    // The value is rounded half away from zero, so 1.5 selects group 2. If this arrives while
    // setGroup is writing the parameter, busy makes it return at once.
    if (CError* error = setGroup(roundToInt32(p->getValue(0, -1).v[0]))) return passError(error, fullName);
    return nullptr;
}

} // namespace qor

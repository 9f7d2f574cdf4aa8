/*
 * Copies or resets one channel group's parameters through parameter bridges, as undo steps.
 * initChilds binds the required interface client and group selector, takes the selector's current
 * group, and builds the owned list of bridge references from its children. onGroupChange keeps
 * currentGroup in step with the selector. onCopyGroup and onResetGroup build an undo-step name,
 * and runStep brackets the bridge calls between createUndoData and submitUndoData. The reference
 * list is freed in deinit and again in the destructor; the second pass finds it empty.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"

namespace qor {

namespace {

CError* thunkControllerGroupChange(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CParamGroupController*>(object)->onGroupChange(params));
}
CError* thunkCopyGroup(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CParamGroupController*>(object)->onCopyGroup(params));
}
CError* thunkResetGroup(CObject* object) {
    return passOnError(static_cast<CParamGroupController*>(object)->onResetGroup());
}

// The parameter's text, empty when absent.
CString groupParamText(CAttrMap* params, const char* name) {
    if (!params) return CString();
    auto it = params->find(CString(name));
    // A missing parameter gives empty text, which onCopyGroup then treats as no number.
    return it ? it->value.getString() : CString();
}

} // namespace

CParamGroupController::CParamGroupController() = default;

CParamGroupController::~CParamGroupController() {
    // Covers objects that are destroyed without deinit; after deinit the list is already empty and
    // nothing is deleted twice.
    deleteBridges();
}

void CParamGroupController::registerHandlers(CClassDescriptor* d) {
    CObject::registerHandlers(d);
    d->setParamEventHandler(CString("group-change"), &thunkControllerGroupChange);
    d->setParamEventHandler(CString("copy-group"), &thunkCopyGroup);
    d->setEventHandler(CString("reset-group"), &thunkResetGroup);
}

void CParamGroupController::deleteBridges() {
    while (!bridges.isEmpty()) {
        CTarget<CParamBridge>* last = bridges[bridges.count() - 1];
        // The pointer is removed from the array before it is deleted, so the array never holds a
        // freed reference.
        bridges.setCount(bridges.count() - 1);
        delete last;
    }
}

void CParamGroupController::addBridge(CObject* owner, const CString& path) {
    auto* target = new CTarget<CParamBridge>();
    // The path is resolved from `owner` (the naming child, or the other controller's child), not
    // from this controller.
    target->bind(owner, path, CString(), nullptr, CString());
    bridges.append(target);
}

CError* CParamGroupController::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    groupSelector.bind(this, CString(), CString(), nullptr, CString("group-selector"));
    groupSelector.isRequired = true;
    // The selector's "group-change" is routed to this object's handler of the same name, which
    // registerHandlers binds to onGroupChange.
    groupSelector.listen(CString("group-change"), CString("group-change"));
    // When the selector does not resolve yet, the group stays 0 until its first change.
    if (CParamGroupSelector* selector = groupSelector.resolve()) currentGroup = selector->currentGroup;
    for (CObject* child : children) {
        if (!child) continue;
        const CString bridgePath = child->getAttrString(CString("bridge"));
        // A child with "bridge" is never also read for "object".
        if (!bridgePath.isEmpty()) {
            addBridge(child, bridgePath);
            continue;
        }
        const CString objectPath = child->getAttrString(CString("object"));
        if (objectPath.isEmpty()) continue;
        auto* other = dynamic_cast<CParamGroupController*>(findObject(objectPath));
        // Taking the own list would append to the array while it is being read, so self is skipped
        // like a non-controller.
        if (!other || other == this) continue;
        // Only the references the other controller holds now.
        const int32_t count = other->bridges.count();
        for (int32_t i = 0; i < count; ++i) {
            CTarget<CParamBridge>* source = other->bridges[i];
            if (source) addBridge(source->owner, source->fixedPath);
        }
    }
    return nullptr;
}

CError* CParamGroupController::deinit() {
    deleteBridges();
    return CObject::deinit();
}

bool CParamGroupController::isGroup(int32_t group) {
    // Negative groups are always rejected. Without a resolved client, any non-negative group
    // passes; with a group count of 4, groups 0 to 3 pass and 4 fails.
    if (group < 0) return false;
    CAudioInterfaceClient* client = interfaceClient.resolve();
    return !client || group < client->groupCount;
}

CError* CParamGroupController::onGroupChange(CAttrMap* params) {
    int32_t group = 0;
    if (params) {
        // A missing "index" gives group 0.
        if (auto it = params->find(CString("index"))) group = it->value.getInt(0);
    }
    // An index that names no group of the plug-in is not taken: the controller keeps its group.
    if (isGroup(group)) currentGroup = group;
    return nullptr;
}

template <class Apply>
void CParamGroupController::runStep(CAudioInterfaceClient* client, const CString& name, Apply apply) {
    // An id of uint32_t(-1) means no undo step: the bridges still run, with id -1, but nothing is
    // submitted.
    const uint32_t id = client->createUndoData(name, false, -1);
    for (CTarget<CParamBridge>* target : bridges) {
        if (CParamBridge* bridge = target ? target->resolve() : nullptr) apply(bridge, int32_t(id));
    }
    if (id != uint32_t(-1)) client->submitUndoData(id, CString());
}

CError* CParamGroupController::onCopyGroup(CAttrMap* params) {
    CString text = groupParamText(params, "text");
    // Only the text after the last ';' counts: "to;3" leaves "3".
    int cut = -1;
    for (int i = 0; i < text.length(); ++i)
        if (text.charAt(i) == ';') cut = i;
    if (cut >= 0) text = text.mid(cut + 1);
    bool ok = false;
    // Empty text leaves ok false, so nothing happens; the number is 1-based, so "3" targets group
    // 2.
    const int32_t n = text.isEmpty() ? 0 : text.toInt(0, &ok);
    if (!ok) return nullptr;
    const int32_t target = n - 1;
    // Copying a group onto itself, or onto a group the plug-in lacks, is ignored silently.
    if (!isGroup(target) || target == currentGroup) return nullptr;
    CAudioInterfaceClient* client = interfaceClient.get();
    if (!client) return nullptr;
    CString from, to;
    // With group names A and B and title T, the step is named "Group A to B copy (T)".
    CString name("Group ");
    name.append(client->getGroupName(from, currentGroup));
    name.appendText(" to ");
    name.append(client->getGroupName(to, target));
    name.appendText(" copy");
    const CString& title = getAttrString(CString("title"));
    if (!title.isEmpty()) {
        name.appendText(" (");
        name.append(title);
        name.appendText(")");
    }
    // Copied into a local before the loop, so every bridge gets the same source group.
    const int32_t source = currentGroup;
    runStep(client, name, [&](CParamBridge* bridge, int32_t id) { bridge->copyGroup(source, target, id); });
    return nullptr;
}

CError* CParamGroupController::onResetGroup() {
    CAudioInterfaceClient* client = interfaceClient.get();
    if (!client) return nullptr;
    CString group;
    client->getGroupName(group, currentGroup);
    const CString& title = getAttrString(CString("title"));
    // With title T the step is named "T (group) reset"; without one it is "Group group reset".
    CString name;
    if (!title.isEmpty()) {
        name = title;
        name.appendText(" (");
        name.append(group);
        name.appendText(") reset");
    } else {
        name = CString("Group ");
        name.append(group);
        name.appendText(" reset");
    }
    const int32_t current = currentGroup;
    runStep(client, name,
            [&](CParamBridge* bridge, int32_t id) { bridge->resetElements(current, -1, id, false, false); });
    return nullptr;
}

} // namespace qor

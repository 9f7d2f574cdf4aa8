// Events of objects: running a handler by name, listening by sender full name, raising through the
// tree's notification server, posting to the object's thread, thread ownership, and deinit.
#include "Core/CObject.h"

#include "Core/CNotifyServer.h"
#include "Core/CObjectEventBridge.h"

namespace qor {

CObjectEventBridge::~CObjectEventBridge() = default;

CError* CObject::runEvent(const CString& name, CAttrMap* params) {
    // An object without a handler table treats every name as unknown.
    auto it = eventHandlers ? eventHandlers->find(name) : CMap<CString, CEventHandlerRecord>::Iterator();
    if (!it) {
        return raiseError(fullName, CString("@qorstr_CObject_runEvent_UnknownEvent Unknown event '%1'."),
                          name);
    }
    // The record is copied so that the call does not depend on the table, which the handler may
    // change.
    const CEventHandlerRecord record = it->value;
    CError* error = nullptr;
    // A handler that takes parameters always gets a map, an empty one when none is given; a record
    // without a matching handler pointer does nothing and reports no error.
    if (record.takesParams) {
        if (record.paramHandler) {
            if (params) {
                error = record.paramHandler(this, params);
            } else {
                CAttrMap empty;
                error = record.paramHandler(this, &empty);
            }
        }
    } else if (record.handler) {
        error = record.handler(this);
    }
    if (error) return passError(error, fullName);
    return nullptr;
}

CError* CObject::runEvent(const CString& name) {
    CAttrMap params;
    return runEvent(name, &params);
}

// Listening again to the same sender and event replaces the earlier record; an unknown handler
// name is only logged, and nothing is registered.
void CObject::listenObject(const CString& sender, const CString& event, const CString& handler) {
    auto it = eventHandlers ? eventHandlers->find(handler) : CMap<CString, CEventHandlerRecord>::Iterator();
    if (!it) {
        debugPrintCtx(fullName, "Event handler '%s' not found in listenObject().",
                      handler.toNarrow().c_str());
        return;
    }
    const CEventHandlerRecord record = it->value;
    listenedEvents[sender][event] = record;
    if (notifyServer) notifyServer->addListener(this, record, handler, sender, event);
}

// Removes the sender's entry when its last event goes, so listenedEvents holds no empty maps.
void CObject::unlistenObject(const CString& sender, const CString& event) {
    auto bySender = listenedEvents.find(sender);
    if (!bySender) return;
    auto byEvent = bySender->value.find(event);
    if (!byEvent) return;
    bySender->value.remove(byEvent.node);
    if (bySender->value.isEmpty()) listenedEvents.remove(bySender.node);
    if (notifyServer) notifyServer->removeListener(this, sender, event);
}

CError* CObject::notify(const CString& event, CAttrMap* params, bool forcePost) {
    // Without a notification server, raising an event does nothing and succeeds.
    if (!notifyServer) return nullptr;
    CAttrMap empty;
    if (CError* error = notifyServer->notify(fullName, event, params ? params : &empty, forcePost))
        return passError(error, fullName);
    return nullptr;
}

CError* CObject::notify(const CString& event, bool forcePost) {
    CAttrMap params;
    return notify(event, &params, forcePost);
}

// Returns the nearest object, starting with object itself, that owns its thread, with that owner's
// thread id and bridge; it returns null when no ancestor owns one.
CObject* findThreadOwner(CObject* object, uint32_t& threadId, CObjectEventBridge*& bridge) {
    for (CObject* o = object; o; o = o->parent) {
        if (!o->inheritsOwnerThread) {
            threadId = o->ownerThreadId;
            bridge = o->ownerEventBridge;
            return o;
        }
    }
    return nullptr;
}

void CObject::postEvent(const CString& sender, const CString& handler, CAttrMap* params) {
    uint32_t threadId = 0;
    CObjectEventBridge* bridge = nullptr;
    if (!findThreadOwner(this, threadId, bridge) || !bridge) return;
    CAttrMap empty;
    CAttrMap* map = params ? params : &empty;
    // The routing keys are written into the caller's map, so the caller sees them after the call.
    map->findOrInsertText("sender").setString(sender);
    map->findOrInsertText("listener").setString(fullName);
    map->findOrInsertText("listener-id").setInt(objectId);
    map->findOrInsertText("listener-proc").setString(handler);
    // A failed post is logged and discarded; the caller gets no error.
    if (CError* error = bridge->post(map)) {
        logError(error);
        delete error;
    }
}

// Listening is removed from the server, and links in both directions are erased from the other
// objects, so none of them keeps a pointer to this object.
CError* CObject::deinit() {
    for (auto& sender : listenedEvents) {
        if (notifyServer) {
            for (auto& event : sender.value)
                notifyServer->removeListener(this, sender.key, event.key);
        }
        sender.value.clear();
    }
    for (auto& source : linksTo)
        source.key->linkedBy.erase(this);
    for (auto& linking : linkedBy)
        linking.key->linksTo.erase(this);
    return nullptr;
}

} // namespace qor

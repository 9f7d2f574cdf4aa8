// The notification server of an object tree and the process-wide registry of servers.
#include "Core/CNotifyServer.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/LockRank.h"
#include "Platform/Thread.h"

namespace qor {

namespace {

// Maps server ids to live servers under one lock. lastId only grows, so ids are not reused while
// the process runs.
struct ServerRegistry {
    ServerRegistry() { lock.setRank(sys::kRankNotifyRegistry); }

    sys::CriticalSection lock{4000};
    CMap<int32_t, CNotifyServer*> servers;
    int32_t lastId = 0;
};

// Function-local static, created on first use. Since C++11 that first construction is thread-safe.
ServerRegistry& serverRegistry() {
    static ServerRegistry registry;
    return registry;
}

// Two records match only when they are of the same kind and that kind's pointer is equal. The
// other pointer is ignored.
bool sameHandler(const CEventHandlerRecord& a, const CEventHandlerRecord& b) {
    if (a.takesParams != b.takesParams) return false;
    return a.takesParams ? a.paramHandler == b.paramHandler : a.handler == b.handler;
}

} // namespace

CNotifyEventEntry::CNotifyEventEntry() : lock(4000) {
    lock.setRank(sys::kRankNotifyEntry);
}

// Deletes any deliveries still listed; notify normally removes and deletes its own delivery before
// returning.
CNotifyEventEntry::~CNotifyEventEntry() {
    for (int i = activeDeliveries.count() - 1; i >= 0; --i)
        delete activeDeliveries[i];
}

CNotifyServer::CNotifyServer() : idLock(4000), eventsLock(4000) {
    idLock.setRank(sys::kRankNotifyIds);
    eventsLock.setRank(sys::kRankNotifyEvents);
    ServerRegistry& registry = serverRegistry();
    sys::ScopedLock guard(registry.lock);
    // Ids start at 1 and are taken under the registry lock, so concurrent constructions get
    // distinct ids.
    id = ++registry.lastId;
    registry.servers[id] = this;
}

CNotifyServer::~CNotifyServer() {
    {
        ServerRegistry& registry = serverRegistry();
        sys::ScopedLock guard(registry.lock);
        auto it = registry.servers.find(id);
        // Removes the entry only if the id still maps to this server. The found node is removed
        // directly, without a second lookup.
        if (it && it->value == this) registry.servers.remove(it.node);
    }
    // The map holds owning raw pointers to the entries, so each entry is deleted before the map is
    // cleared.
    for (auto& node : events)
        delete node.value;
    events.clear();
}

int32_t CNotifyServer::takeObjectId() {
    sys::ScopedLock guard(idLock);
    return nextObjectId++;
}

// operator[] inserts a null pointer for an unknown event, and the new entry is stored through that
// reference. Callers hold eventsLock.
CNotifyEventEntry* CNotifyServer::getEventEntry(const CString& event) {
    CNotifyEventEntry*& entry = events[event];
    if (!entry) entry = new CNotifyEventEntry();
    return entry;
}

void CNotifyServer::addListener(CObject* listener, const CEventHandlerRecord& record,
                                const CString& handlerName, const CString& sender, const CString& event) {
    CNotifyEventEntry* entry = nullptr;
    {
        sys::ScopedLock guard(eventsLock);
        // Only the lookup runs under eventsLock. In this file entries are deleted only by the
        // destructor, so the pointer stays usable after the lock is left.
        entry = getEventEntry(event);
    }
    sys::ScopedLock guard(entry->lock);
    // The nested operator[] calls create the sender map and the listener slot when they are
    // missing. A second registration for the same sender overwrites the handler and its name.
    CNotifyListener& slot = entry->senders[sender][listener];
    slot.handlerRecord = record;
    slot.handlerName = handlerName;
}

void CNotifyServer::removeListener(CObject* listener, const CString& sender, const CString& event) {
    CNotifyEventEntry* entry = nullptr;
    {
        sys::ScopedLock guard(eventsLock);
        auto it = events.find(event);
        if (!it) return;
        entry = it->value;
    }
    sys::ScopedLock guard(entry->lock);
    auto bySender = entry->senders.find(sender);
    if (!bySender) return;
    auto byListener = bySender->value.find(listener);
    if (!byListener) return;
    // The record is copied first because the slot is destroyed along with its node.
    const CEventHandlerRecord record = byListener->value.handlerRecord;
    bySender->value.remove(byListener.node);
    // Empty sender maps are dropped, so notify's emptiness check and the scan below see only live
    // registrations.
    if (bySender->value.isEmpty()) entry->senders.remove(bySender.node);

    // Pending calls of this listener's handler in the running deliveries are cancelled, whichever
    // sender they came from. When this was the listener's last registration for the event, every
    // pending call of the listener goes: a call queued before the listener re-registered with another
    // handler would otherwise outlive the registration and reach the object after its destruction.
    bool stillListening = false;
    for (auto& node : entry->senders) {
        if (node.value.contains(listener)) {
            stillListening = true;
            break;
        }
    }
    // Only calls from nextCall onward are still pending. Walking backwards keeps the indices valid
    // across removeAt.
    for (CNotifyDelivery* delivery : entry->activeDeliveries) {
        for (int i = delivery->calls.count() - 1; i >= delivery->nextCall; --i) {
            const CNotifyCall& call = delivery->calls[i];
            if (call.listener == listener && (!stillListening || sameHandler(call.handlerRecord, record)))
                delivery->calls.removeAt(i);
        }
    }
}

CError* CNotifyServer::notify(const CString& sender, const CString& event, CAttrMap* params, bool forcePost) {
    CNotifyEventEntry* entry = nullptr;
    {
        sys::ScopedLock guard(eventsLock);
        auto it = events.find(event);
        if (!it) return nullptr;
        entry = it->value;
    }
    // These fields are set before the entry lock is taken; the listener fields below are
    // overwritten for each posted listener.
    params->findOrInsertText("sender").setString(sender);
    params->findOrInsertText("event-name").setString(event);

    sys::ScopedLock guard(entry->lock);
    auto bySender = entry->senders.find(sender);
    if (!bySender || bySender->value.isEmpty()) return nullptr;

    const uint32_t thisThread = sys::currentThreadId();
    CNotifyDelivery* delivery = new CNotifyDelivery();
    // Listing the delivery lets removeListener cancel its pending calls while handlers run.
    entry->activeDeliveries.append(delivery);
    CError* error = nullptr;

    for (auto& node : bySender->value) {
        CObject* listener = node.key;
        uint32_t ownerThread = 0;
        CObjectEventBridge* bridge = nullptr;
        // Listeners whose owner thread is not found are skipped.
        if (!findThreadOwner(listener, ownerThread, bridge)) continue;
        if (forcePost || ownerThread != thisThread) {
            params->findOrInsertText("listener").setString(listener->fullName);
            params->findOrInsertText("listener-id").setInt(listener->objectId);
            params->findOrInsertText("listener-proc").setString(node.value.handlerName);
            // A listener on another thread with no bridge gets nothing posted.
            if (!bridge) continue;
            // A failed post ends the collection and, through the error, skips the direct calls
            // too.
            if ((error = bridge->post(params))) break;
        } else {
            CNotifyCall call;
            call.listener = listener;
            call.handlerRecord = node.value.handlerRecord;
            delivery->calls.append(call);
        }
    }

    // Each handler runs with the entry's lock left; the next call is taken under it, so a listener
    // removed meanwhile (by a handler or another thread) is not called any more.
    while (!error && delivery->nextCall < delivery->calls.count()) {
        // The call is copied and nextCall advanced before the lock is left, so a concurrent
        // removeListener no longer sees this call as pending.
        const CNotifyCall call = delivery->calls[delivery->nextCall++];
        entry->lock.leave();
        if (call.handlerRecord.takesParams) {
            if (call.handlerRecord.paramHandler)
                error = call.handlerRecord.paramHandler(call.listener, params);
        } else if (call.handlerRecord.handler) {
            error = call.handlerRecord.handler(call.listener);
        }
        entry->lock.enter();
    }

    // Deliveries of other threads may have started and ended meanwhile.
    for (int32_t i = entry->activeDeliveries.count() - 1; i >= 0; --i) {
        // Searches by identity, since the index of this delivery can shift while the lock is left.
        if (entry->activeDeliveries[i] == delivery) {
            entry->activeDeliveries.removeAt(i);
            break;
        }
    }
    delete delivery;
    if (error) return passError(error);
    return nullptr;
}

// Always posts (forcePost). The registry lock is held across notify, so the server's
// unregistration in its destructor waits until notify returns.
CError* CNotifyServer::notifyById(int32_t id, const CString& sender, const CString& event, CAttrMap* params) {
    ServerRegistry& registry = serverRegistry();
    sys::ScopedLock guard(registry.lock);
    auto it = registry.servers.find(id);
    if (!it) return nullptr;
    if (CError* error = it->value->notify(sender, event, params, true)) return passError(error);
    return nullptr;
}

} // namespace qor

// The notification server of an object tree: listeners per event name and sender full name, delivery
// at once to listeners of the raising thread and through the event bridge of their thread owner to all
// others. Servers are registered by id so that code that knows only the id can raise events into the
// tree from any thread.
//
// Lock order: the registry lock, then eventsLock (always left before an entry's lock is entered), then
// an entry's lock, then an event bridge's own lock. idLock is taken alone. An entry's lock guards the
// listeners and the running deliveries but is left while a handler runs, so handlers may take any lock
// and raise further events; the locks carry the ranks kRankNotify* of the plug-in's lock order
// (Platform/LockRank.h), after every lock of the parameter interface. A listener that another thread
// removes may still see the call that had begun.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassRegistry.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CObject;
class CError;

struct CNotifyListener {
    CEventHandlerRecord handlerRecord;
    CString handlerName;
};

struct CNotifyCall {
    CObject* listener = nullptr;
    CEventHandlerRecord handlerRecord;
};

// One running delivery of an event.
class CNotifyDelivery : public CCheckedObject {
public:
    CArray<CNotifyCall, 16 * sizeof(CNotifyCall)> calls;
    int32_t nextCall = 0;
};

class CNotifyEventEntry : public CCheckedObject {
public:
    CNotifyEventEntry();
    ~CNotifyEventEntry();
    CNotifyEventEntry(const CNotifyEventEntry&) = delete;
    CNotifyEventEntry& operator=(const CNotifyEventEntry&) = delete;

    sys::CriticalSection lock;
    CMap<CString, CMap<CObject*, CNotifyListener>> senders;
    CArray<CNotifyDelivery*> activeDeliveries; // of every thread, in the order started
};

class CNotifyServer : public CCheckedObject {
public:
    // Registers the server under the next id (1 for the first server of the process).
    CNotifyServer();
    // Unregisters the server and frees everything.
    ~CNotifyServer();
    CNotifyServer(const CNotifyServer&) = delete;
    CNotifyServer& operator=(const CNotifyServer&) = delete;

    int32_t takeObjectId();
    // The entry of the event, created when missing; eventsLock must be held.
    CNotifyEventEntry* getEventEntry(const CString& event);
    void addListener(CObject* listener, const CEventHandlerRecord& record, const CString& handlerName,
                     const CString& sender, const CString& event);
    // Also cancels the listener's pending calls in the running deliveries of the event.
    void removeListener(CObject* listener, const CString& sender, const CString& event);
    // Sets "sender" and "event-name" in the map, posts to the listeners of other threads (all of them
    // with forcePost) and runs those of the calling thread before returning.
    CError* notify(const CString& sender, const CString& event, CAttrMap* params, bool forcePost);
    // notify with forcePost on the server registered under the id; nothing when there is none.
    static CError* notifyById(int32_t id, const CString& sender, const CString& event, CAttrMap* params);

    int32_t id = 0;
    sys::CriticalSection idLock;
    int32_t nextObjectId = 0;
    sys::CriticalSection eventsLock;
    CMap<CString, CNotifyEventEntry*> events; // entries owned
};

} // namespace qor

// Bridges: links between an observer (CBridge) and a subject (CBridgeBase) that do not own each other
// and may live on different threads.
//
// A subject keeps, per signed 64-bit event id, the set of bridges attached to it and calls each of them
// when it reports an event of that id. Either side may be destroyed first. Every live subject is entered
// in a process-wide registry of 64 stripes (a lock and a set each); a bridge touches its subject only
// while it holds the subject's stripe lock and has found the subject there.
//
// Lock order (never the other way): a bridge's lock, a stripe lock, the subject's lock, then a store's
// own lock (CApplicationData). A subject's getEventId runs with the bridge's lock and the stripe lock
// held. notifyBridges calls onBridgeEvent with the subject's lock held, on the notifying thread. The three
// locks carry the ranks kRankBridge, kRankBridgeStripe and kRankBridgeSubject of the plug-in's lock order
// (Platform/LockRank.h): bridges are attached, detached and destroyed, and events raised, outside the
// locks of the parameter subsystem; in debug builds raising an event while a parameter lock is held is
// refused as a broken order.
//
// Construction and destruction rules:
// - A subject with state of its own (an own getEventId, maps, locks) is built with CDeferOpen and calls
//   openSubject() last in its constructor, so that a bridge holding a stale pointer to a dead subject
//   whose address was reused never reaches the new one before it is complete.
// - A subject with state of its own (maps, locks used by getEventId) calls closeSubject() first in its
//   destructor, so that no bridge reaches it while that state is being torn down. ~CBridgeBase does it
//   for subjects that have none.
// - A concrete bridge whose subject may notify from another thread calls detach() first in its
//   destructor, so that its onBridgeEvent is never called on a half-destroyed observer. ~CBridge detaches
//   as well.
// - onBridgeEvent must not attach or detach bridges of the subject that is notifying.
#pragma once

#include <atomic>
#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CBridge;
class CString;

// What a subject hands to its observers. A subject may pass a longer record that starts with these two
// fields. A null record stands for event id 0.
struct CBridgeEvent {
    void* source = nullptr; // meaning belongs to the subject (the stores: the object that saved)
    int64_t id = 0;
};

// The subject.
class CBridgeBase : public CCheckedObject {
public:
    static constexpr int kStripeCount = 64;

    // Enters the subject into the live registry.
    CBridgeBase();
    // Builds the subject without entering the registry; the subclass calls openSubject() at the end of
    // its constructor.
    struct CDeferOpen {};
    explicit CBridgeBase(CDeferOpen);
    // Leaves the registry and detaches every bridge (when closeSubject has not done so already).
    virtual ~CBridgeBase();
    CBridgeBase(const CBridgeBase&) = delete;
    CBridgeBase& operator=(const CBridgeBase&) = delete;

    // Turns an attach key into an event id. The default takes the key itself as the id.
    virtual int64_t getEventId(intptr_t key);

    // Calls onBridgeEvent of every bridge attached under the record's id (0 for a null record), once
    // each, with the subject's lock held.
    void notifyBridges(const CBridgeEvent* event);

    // Takes the bridge out of the set of the id; an unknown id or bridge changes nothing. Called by the
    // bridges themselves (attach, destruction) with the subject's stripe lock held.
    void removeBridge(CBridge* bridge, int64_t id);

    // Observation, for tests and diagnostics.
    // The number of bridges attached under the id.
    int bridgeCount(int64_t id) const;
    // The number of ids that have bridges.
    int idCount() const;

    // True while the subject at this address is in the live registry. Never dereferences it.
    static bool isLive(const CBridgeBase* subject);
    // The stripe of a subject address: the exclusive or of the address shifted right (arithmetically)
    // by 4, 12, 20 and 28 bits, low 6 bits.
    static int stripeOf(const void* subject);

protected:
    // Enters the live registry (once; later calls do nothing). From here on bridges may attach.
    void openSubject();
    // Leaves the live registry and detaches every bridge (their base becomes null). From its return on no
    // bridge operation touches this subject. Runs once; later calls do nothing. Call it first in the
    // destructor of a subclass that has state of its own.
    void closeSubject();

private:
    friend class CBridge;

    mutable sys::CriticalSection m_lock;
    CMap<int64_t, CSet<CBridge*>> m_bridgesById; // no id maps to an empty set
    bool m_opened = false;
    bool m_closed = false;
};

// The observer.
class CBridge : public CCheckedObject {
public:
    CBridge();
    // Detaches from a live subject.
    virtual ~CBridge();
    CBridge(const CBridge&) = delete;
    CBridge& operator=(const CBridge&) = delete;

    // Called by the subject for each event of the bridge's id, on the notifying thread.
    virtual void onBridgeEvent(const CBridgeEvent* event) = 0;

    // Detaches from the current subject (if any) and attaches to the new one under the id its getEventId
    // gives for the key. A null subject only detaches. A subject that is not live is remembered but
    // nothing is registered and the event id keeps its value.
    void attach(CBridgeBase* subject, intptr_t key);
    void detach() { attach(nullptr, 0); }

    // The subject last attached to (null when detached or after the subject died), and the id.
    CBridgeBase* base() const { return m_base.load(); }
    int64_t eventId() const;

private:
    friend class CBridgeBase;

    // Step 2 of attach and the destruction: leave the old subject when it is still live.
    void leaveBase();

    mutable sys::CriticalSection m_lock;
    // Written under m_lock by the bridge, and cleared by a dying subject under its stripe lock.
    std::atomic<CBridgeBase*> m_base{nullptr};
    int64_t m_eventId = 0;
};

// A bridge that knows the object containing it (as a member or a further base).
template <class T>
class COwnedBridge : public CBridge {
public:
    explicit COwnedBridge(T* owner) : m_owner(owner) {}
    T* owner() const { return m_owner; }

private:
    T* const m_owner;
};

// An owned bridge attached to an application-data store with an item name as the key.
template <class T>
class CApplicationDataBridge : public COwnedBridge<T> {
public:
    explicit CApplicationDataBridge(T* owner) : COwnedBridge<T>(owner) {}
    // Attaches to the store (a CApplicationData; null detaches) under the item name. The store reads the
    // name only during the call.
    void attachItem(CBridgeBase* store, const CString& itemName) {
        this->attach(store, reinterpret_cast<intptr_t>(&itemName));
    }
};

} // namespace qor

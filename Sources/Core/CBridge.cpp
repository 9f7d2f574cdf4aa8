#include "Core/CBridge.h"

#include <new>

#include "Platform/LockRank.h"

namespace qor {

namespace {

// The live-subject registry. Made by the first subject, in static storage, and never destroyed:
// nothing runs for it while the library loads, and subjects destroyed by our static destructors or by
// host threads while the process exits still find it.
struct CLiveRegistry {
    CLiveRegistry() {
        for (sys::CriticalSection& lock : locks)
            lock.setRank(sys::kRankBridgeStripe);
    }

    sys::CriticalSection locks[CBridgeBase::kStripeCount];
    CSet<const CBridgeBase*> sets[CBridgeBase::kStripeCount];
};

CLiveRegistry& liveBases() {
    alignas(CLiveRegistry) static unsigned char storage[sizeof(CLiveRegistry)];
    static CLiveRegistry* const registry = new (storage) CLiveRegistry;
    return *registry;
}

// Must be called with the subject's stripe lock held.
bool liveLocked(const CBridgeBase* subject, int stripe) {
    return liveBases().sets[stripe].contains(subject);
}

} // namespace

int CBridgeBase::stripeOf(const void* subject) {
    const int64_t a = static_cast<int64_t>(reinterpret_cast<intptr_t>(subject));
    return static_cast<int>(((a >> 4) ^ (a >> 12) ^ (a >> 20) ^ (a >> 28)) & 63);
}

bool CBridgeBase::isLive(const CBridgeBase* subject) {
    if (!subject) return false;
    const int stripe = stripeOf(subject);
    sys::ScopedLock stripeLock(liveBases().locks[stripe]);
    return liveLocked(subject, stripe);
}

CBridgeBase::CBridgeBase() {
    m_lock.setRank(sys::kRankBridgeSubject);
    openSubject();
}

CBridgeBase::CBridgeBase(CDeferOpen) {
    m_lock.setRank(sys::kRankBridgeSubject);
}

void CBridgeBase::openSubject() {
    // Only the constructing thread calls this.
    if (m_opened || m_closed) return;
    m_opened = true;
    const int stripe = stripeOf(this);
    sys::ScopedLock stripeLock(liveBases().locks[stripe]);
    liveBases().sets[stripe].findOrInsert(this);
}

CBridgeBase::~CBridgeBase() {
    closeSubject();
}

void CBridgeBase::closeSubject() {
    // Only the destroying thread calls this; nobody else reads the flag.
    if (m_closed) return;
    m_closed = true;
    // The stripe lock is held for the whole detach: a bridge operation that found this subject live
    // still holds it, and every later one finds the subject gone. The bridges are therefore never
    // entered here (their lock comes before the stripe lock); their base is cleared atomically, and a
    // bridge being destroyed on another thread either waits for this stripe lock or has already seen
    // its base cleared, so it is never reached after it is gone.
    const int stripe = stripeOf(this);
    sys::ScopedLock stripeLock(liveBases().locks[stripe]);
    liveBases().sets[stripe].erase(this);
    sys::ScopedLock own(m_lock);
    for (auto& entry : m_bridgesById) {
        for (auto& member : entry.value) {
            CBridgeBase* expected = this;
            member.key->m_base.compare_exchange_strong(expected, nullptr);
        }
    }
    m_bridgesById.clear();
}

int64_t CBridgeBase::getEventId(intptr_t key) {
    return static_cast<int64_t>(key);
}

void CBridgeBase::notifyBridges(const CBridgeEvent* event) {
    // Listeners take parameter locks of their own; raising inside one would invert the order even when
    // the subject's lock is held already (and so not checked again).
    sys::lockRankRefuseHeld(sys::kRankParam, sys::kRankBridgeSubject);
    const int64_t id = event ? event->id : 0;
    sys::ScopedLock own(m_lock);
    auto found = m_bridgesById.find(id);
    if (!found) return;
    for (auto& member : found->value)
        member.key->onBridgeEvent(event);
}

void CBridgeBase::removeBridge(CBridge* bridge, int64_t id) {
    sys::ScopedLock own(m_lock);
    auto found = m_bridgesById.find(id);
    if (!found) return;
    found->value.erase(bridge);
    if (found->value.isEmpty()) m_bridgesById.remove(found.node);
}

int CBridgeBase::bridgeCount(int64_t id) const {
    sys::ScopedLock own(m_lock);
    auto found = m_bridgesById.find(id);
    return found ? found->value.count() : 0;
}

int CBridgeBase::idCount() const {
    sys::ScopedLock own(m_lock);
    return m_bridgesById.count();
}

CBridge::CBridge() {
    m_lock.setRank(sys::kRankBridge);
}

CBridge::~CBridge() {
    sys::ScopedLock own(m_lock);
    leaveBase();
}

int64_t CBridge::eventId() const {
    sys::ScopedLock own(m_lock);
    return m_eventId;
}

void CBridge::leaveBase() {
    CBridgeBase* old = m_base.load();
    if (!old) return;
    const int stripe = CBridgeBase::stripeOf(old);
    sys::ScopedLock stripeLock(liveBases().locks[stripe]);
    if (liveLocked(old, stripe)) old->removeBridge(this, m_eventId);
}

void CBridge::attach(CBridgeBase* subject, intptr_t key) {
    sys::ScopedLock own(m_lock);
    leaveBase();
    m_base.store(subject);
    if (!subject) return;
    const int stripe = CBridgeBase::stripeOf(subject);
    sys::ScopedLock stripeLock(liveBases().locks[stripe]);
    if (!liveLocked(subject, stripe)) return;
    m_eventId = subject->getEventId(key);
    sys::ScopedLock subjectLock(subject->m_lock);
    subject->m_bridgesById[m_eventId].findOrInsert(this);
}

} // namespace qor

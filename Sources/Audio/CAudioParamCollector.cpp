#include "Audio/CAudioParamCollector.h"

#include <chrono>
#include <thread>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CError.h"
#include "Platform/Clock.h"
#include "Platform/Thread.h"

namespace qor {

namespace {

// Nodes given to every in-flight list and listener queue before the audio thread fills them (the pool
// of a queue grows in doubling blocks: 63 nodes), so that the changes of a busy block find their nodes
// in place.
constexpr int32_t kAudioSideNodes = 63;

} // namespace

CAudioParamCollector::CAudioParamCollector() {
    CAudioWorker::attach();
}

void CAudioParamCollector::setRunning(bool running) {
    if (m_running.exchange(running, std::memory_order_acq_rel) == running) return;
    if (running)
        CAudioWorker::processingStarted();
    else
        CAudioWorker::processingStopped();
}

CAudioParamCollector::~CAudioParamCollector() {
    setRunning(false);
    // The freer may be queued or running on the worker.
    m_retiredFreer->detachOwner();
    m_retiredFreer = nullptr;
    CAudioWorker::detach();
    // Requests still waiting are dropped (their items go before the collector; they apply them then).
    for (sys::ListEntry* entry = m_requests.flush(); entry; entry = entry->next)
        static_cast<CAudioParamRequest::Node*>(entry)->owner->requested.store(false, std::memory_order_release);
    m_touched.setCount(0);
    m_audioPending.clear();
    m_remaps.clear();
    m_registries.setCount(0);
    m_registryGroups.clear();
    // The parameters release their in-flight changes; the pending queue releases the rest.
    m_params.clear();
    delete m_pending;
    m_pending = nullptr;
    delete m_spare;
    m_spare = nullptr;
    delete m_returned;
    m_returned = nullptr;
}

void CAudioParamCollector::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
}

CError* CAudioParamCollector::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    CAudioEnv* env = nullptr;
    if (CError* error = findObjectByAttr(env, CString("env"), true)) return passError(error, fullName);
    m_env = env;
    {
        // The first pending queue is made here, not under the environment's lock.
        sys::ScopedLock envLocked(m_env->lock());
        if (!m_spare && !m_pending) {
            m_spare = new CAudioParamChangeQueue();
            m_spare->reserve(kAudioSideNodes);
        }
    }
    sys::ScopedLock locked(m_lock);
    m_bound = false;
    m_cycle = 0;
    m_touched.setCount(0);
    m_audioPending.reserve(kAudioSideNodes);
    m_audioRecords.fill();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Parameters, remaps and registries

CAudioParam* CAudioParamCollector::getParam(const CString& name) {
    sys::ScopedLock locked(m_lock);
    auto* node = m_params.findOrInsert(name);
    CAudioParam* param = &node->value;
    if (!param->collector()) {
        param->setName(&node->key);
        param->setCollector(this);
        param->inFlight.reserve(kAudioSideNodes);
        if (m_bound) claimLocked(node->key, param);
    }
    return param;
}

CAudioParam* CAudioParamCollector::findParam(const CString& name) {
    sys::ScopedLock locked(m_lock);
    auto it = m_params.find(name);
    return it ? &it->value : nullptr;
}

// The remap table is read and written under the collector's lock: processes are made (and their
// registrations added) on the thread that prepares a change while the audio thread may still make or
// destroy others. The audio thread only tries the lock when it releases a registration (below).
CString CAudioParamCollector::remappedName(const CString& name) const {
    sys::ScopedLock locked(const_cast<sys::CriticalSection&>(m_lock));
    const CString* current = &name;
    // A chain can visit every entry once; a longer one is a cycle.
    for (int32_t steps = m_remaps.count(); steps > 0; --steps) {
        auto it = m_remaps.find(*current);
        if (!it || it->value.target == *current) break;
        current = &it->value.target;
    }
    return *current;
}

CAudioParam* CAudioParamCollector::getRemappedParam(const CString& name) {
    return getParam(remappedName(name));
}

bool CAudioParamCollector::isRemapped(const CString& name) const {
    sys::ScopedLock locked(const_cast<sys::CriticalSection&>(m_lock));
    auto it = m_remaps.find(name);
    return it && !(it->value.target == name);
}

void CAudioParamCollector::addRemap(const CString& name, const CString& target) {
    sys::ScopedLock locked(m_lock);
    CRemapEntry& entry = m_remaps[name];
    entry.target = target;
    ++entry.count;
}

void CAudioParamCollector::releaseRemap(const CString& name) {
    // The audio thread (destroying processes it took out of a chain) never waits for the lock: when
    // another thread holds it, the registration stays. The entry then outlives its last process; it
    // names that process's own parameter and the target its definition gives, so a process made later
    // under the same name finds what it would register itself.
    if (isAudioThread()) {
        if (!m_lock.tryEnter()) return;
    } else {
        m_lock.enter();
    }
    auto it = m_remaps.find(name);
    if (it) {
        if (it->value.count <= 1)
            m_remaps.remove(&*it);
        else
            --it->value.count;
    }
    m_lock.leave();
}

CAudioParamRegistry* CAudioParamCollector::findRegistry(const CString& objectName) {
    sys::ScopedLock locked(m_lock);
    for (CAudioParamRegistry* registry : m_registries) {
        if (registry->fullName == objectName) return registry;
    }
    return nullptr;
}

void CAudioParamCollector::addRegistry(CAudioParamRegistry* registry) {
    if (!registry) return;
    sys::ScopedLock locked(m_lock);
    m_registryGroups[registry->prefixLength()].append(registry);
    rebuildRegistryList();
}

void CAudioParamCollector::removeRegistry(CAudioParamRegistry* registry) {
    sys::ScopedLock locked(m_lock);
    auto it = m_registryGroups.find(registry ? registry->prefixLength() : 0);
    if (!it) return;
    CArray<CAudioParamRegistry*>& group = it->value;
    for (int32_t i = 0; i < group.count(); ++i) {
        if (group[i] == registry) {
            group.removeAt(i);
            break;
        }
    }
    rebuildRegistryList();
}

void CAudioParamCollector::getRegistries(CArray<CAudioParamRegistry*>& out) {
    sys::ScopedLock locked(m_lock);
    out = m_registries;
}

void CAudioParamCollector::rebuildRegistryList() {
    m_registries.setCount(0);
    if (m_registryGroups.isEmpty()) return;
    // Descending key: walk the groups in order and insert each in front of the shorter ones.
    CArray<CArray<CAudioParamRegistry*>*> groups;
    for (auto it = m_registryGroups.begin(); it; ++it)
        groups.append(&it->value);
    for (int32_t g = groups.count() - 1; g >= 0; --g) {
        for (CAudioParamRegistry* registry : *groups[g])
            m_registries.append(registry);
    }
}

void CAudioParamCollector::claimLocked(const CString& fullName, CAudioParam* param) {
    for (CAudioParamRegistry* registry : m_registries) {
        if (registry->isEnumerated() && registry->claimParam(fullName, param)) return;
    }
    for (CAudioParamRegistry* registry : m_registries) {
        if (!registry->isEnumerated()) registry->claimParam(fullName, param);
    }
}

void CAudioParamCollector::bindParams() {
    CArray<CAudioParamRegistry*> registries;
    {
        sys::ScopedLock locked(m_lock);
        if (m_bound) return;
        m_bound = true;
        for (auto it = m_params.begin(); it; ++it)
            claimLocked(it->key, &it->value);
        registries = m_registries;
    }
    // The registries apply their first presets outside the collector lock: what they call back
    // (getParam, the value setter) takes locks of its own.
    for (CAudioParamRegistry* registry : registries)
        registry->onParamsBound();
}

bool CAudioParamCollector::isBound() {
    sys::ScopedLock locked(m_lock);
    return m_bound;
}

int32_t CAudioParamCollector::paramCount() {
    sys::ScopedLock locked(m_lock);
    return m_params.count();
}

// ---------------------------------------------------------------------------------------------------
// Changes

bool CAudioParamCollector::matches(int32_t g, int32_t e, const CAudioParamValueChange& change) {
    if (change.row == CAudioParamValueChange::kAllRows) return true;
    const bool group = change.row == g || g == -1 || (change.format.isSingleGroup && change.row == 0);
    if (!group) return false;
    if (e == -1) return true;
    if (change.format.isSingleElement && change.firstElement == 0) return true;
    return e >= change.firstElement &&
           (change.truncate || int64_t(e) < int64_t(change.firstElement) + change.elementCount);
}

bool CAudioParamCollector::isAudioThread() const {
    if (isProcessingHere()) return true;
    const uint32_t audio = m_audioThread.load(std::memory_order_acquire);
    return audio != 0 && audio == sys::currentThreadId();
}

CAudioParamChangeQueue* CAudioParamCollector::newPendingLocked() {
    CAudioParamChangeQueue* queue = m_spare;
    m_spare = nullptr;
    if (queue) return queue;
    queue = new CAudioParamChangeQueue();
    queue->reserve(kAudioSideNodes);
    return queue;
}

void CAudioParamCollector::touch(CAudioParam* param) {
    if (param->cycleStamp == m_cycle) return;
    param->cycleStamp = m_cycle;
    m_touched.append(param);
}

void CAudioParamCollector::deliverNow(CAudioParam* param, CAudioParamQueuedChange* queued) {
    logAndFree(param->inFlight.append(queued));
    touch(param);
    for (CAudioParamListenerNode* node = param->activeListeners; node; node = node->next) {
        if (!matches(node->groupFilter, node->elementFilter, queued->change)) continue;
        logAndFree(node->queue->append(queued));
        if (node->changed) *node->changed = true;
        m_deliveries.fetch_add(1, std::memory_order_relaxed);
    }
}

void CAudioParamCollector::queueChange(CAudioParam* param, const CAudioParamValueChange& change,
                                       bool immediate, double time) {
    if (!m_env) return;
    if (immediate) {
        // At once only where the in-flight lists may be touched: on the audio thread, or while no block
        // is processed. Elsewhere the change waits for the next block like any other.
        const bool audio = isAudioThread();
        bool now = audio;
        if (!now) {
            sys::ScopedLock locked(m_env->lock());
            now = m_env->isSuspended();
        }
        if (now) {
            auto* queued = new (audio ? &m_audioRecords : nullptr) CAudioParamQueuedChange(param, change, time);
            deliverNow(param, queued);
            queued->release();
            m_immediateSinceFlush = true;
            return;
        }
    }
    if (isAudioThread()) {
        // The audio thread only tries the environment's lock. When another thread holds it, the change
        // waits in the audio thread's own queue, and so do the thread's later changes until the flush
        // hands them on after the pending ones, in the order they were made. The pending queue takes
        // it only when it merges there or a node is free: a queue another thread filled (a batch it
        // handed over) has no node to spare, and this thread never grows one.
        if (pendFromAudioThread(param, change, time)) return;
        // Host automation of a parameter several times before the flush takes one node.
        if (m_audioPending.merge(param, change, time)) return;
        logAndFree(m_audioPending.push(param, change, time, nullptr, &m_audioRecords));
        return;
    }
    sys::ScopedLock locked(m_env->lock());
    if (!m_pending) m_pending = newPendingLocked();
    m_pendingHint.store(true, std::memory_order_release);
    if (!m_env->isSuspended() && m_pending->merge(param, change, time)) return;
    logAndFree(m_pending->push(param, change, time));
}

bool CAudioParamCollector::pendFromAudioThread(CAudioParam* param, const CAudioParamValueChange& change,
                                               double time) {
    if (!m_audioPending.isEmpty() || !m_env->lock().tryEnter()) return false;
    // A fresh pending queue is the spare, or the queue this thread emptied last.
    if (!m_pending) {
        CAudioParamChangeQueue*& reuse = m_spare ? m_spare : m_returned;
        m_pending = reuse;
        reuse = nullptr;
    }
    if (m_pending) m_pendingHint.store(true, std::memory_order_release);
    bool taken = false;
    if (m_pending) {
        taken = !m_env->isSuspended() && m_pending->merge(param, change, time);
        if (!taken && m_pending->hasFreeNode()) {
            logAndFree(m_pending->push(param, change, time, nullptr, &m_audioRecords));
            taken = true;
        }
    }
    m_env->lock().leave();
    return taken;
}

bool CAudioParamCollector::handOverChange(CAudioParam* param, const CAudioParamValueChange& change) {
    if (!m_env) return false;
    // Into the pending queue, behind every change queued there before, when the environment's lock is
    // free, the queue has room (or the change merges) and this thread has nothing of its own waiting.
    if (pendFromAudioThread(param, change, 0.0)) return true;
    // Otherwise to the listeners at once: ahead of the changes still pending, which the caller's
    // hand-over then follows again.
    auto* queued = new (&m_audioRecords) CAudioParamQueuedChange(param, change, 0.0);
    deliverNow(param, queued);
    queued->release();
    m_immediateSinceFlush = true;
    return false;
}

void CAudioParamCollector::takeBatch(CAudioParamChangeQueue*& batch) {
    if (!batch || !m_env) return;
    // A block may take the changes pending before this batch between its wait and its hand-over
    // (this thread's own last change, when the wait found nothing under way yet): what that block asks
    // the worker for is then under way, and the batch waits again, within the same limit, so that it
    // does not come before the worker has made what the change before it needs.
    const uint64_t start = sys::tickCount64();
    for (;;) {
        const uint32_t seen = m_changesTaken.load(std::memory_order_acquire);
        const bool inTime = waitForPreparationsWithin(kPreparationWaitMs - int(sys::tickCount64() - start));
        sys::ScopedLock locked(m_env->lock());
        const bool again = inTime && m_changesTaken.load(std::memory_order_relaxed) != seen &&
                           preparationsWaiting() > 0 && isRunning() && !isAudioThread() &&
                           !CAudioWorker::isWorkerThread();
        if (again && kPreparationWaitMs - int(sys::tickCount64() - start) > 0) continue;
        if (!inTime || again) m_waitsGivenUp.fetch_add(1, std::memory_order_relaxed);
        handOverBatchLocked(batch);
        return;
    }
}

void CAudioParamCollector::handOverBatchLocked(CAudioParamChangeQueue*& batch) {
    m_pendingHint.store(true, std::memory_order_release);
    if (!m_pending) {
        m_pending = batch;
        batch = nullptr;
        return;
    }
    const bool suspended = m_env->isSuspended();
    for (CAudioParamQueueNode* node = batch->first(); node; node = node->next) {
        CAudioParamQueuedChange* queued = node->change;
        if (!suspended && m_pending->merge(queued->param, queued->change, queued->time)) continue;
        logAndFree(m_pending->append(queued));
    }
}

int32_t CAudioParamCollector::pendingCount() {
    if (!m_env) return 0;
    sys::ScopedLock locked(m_env->lock());
    return m_pending ? m_pending->count() : 0;
}

CAudioParamListenerNode* CAudioParamCollector::addListener(CAudioParam* param, CAudioParamChangeQueue* queue,
                                                           CAudioParamStorage* storage, bool* changed,
                                                           int32_t groupFilter, int32_t elementFilter,
                                                           double time) {
    CAudioParamListenerNode* node =
        prepareListener(param, queue, storage, changed, groupFilter, elementFilter, time);
    if (node) adoptListener(node);
    return node;
}

CAudioParamListenerNode* CAudioParamCollector::prepareListener(CAudioParam* param,
                                                               CAudioParamChangeQueue* queue,
                                                               CAudioParamStorage* storage, bool* changed,
                                                               int32_t groupFilter, int32_t elementFilter,
                                                               double time) {
    (void)time;
    if (!param || !queue) return nullptr;
    queue->reserve(kAudioSideNodes);
    CAudioParamListenerNode* node = nullptr;
    if (CError* error = param->takeListenerNode(node)) {
        logAndFree(error);
        return nullptr;
    }
    node->param = param;
    node->queue = queue;
    node->storage = storage;
    node->changed = changed;
    node->groupFilter = groupFilter;
    node->elementFilter = elementFilter;
    return node;
}

void CAudioParamCollector::adoptListener(CAudioParamListenerNode* node) {
    if (!node || !node->param || node->linked) return;
    CAudioParam* param = node->param;
    CAudioParamChangeQueue* queue = node->queue;
    CAudioParamStorage* storage = node->storage;
    bool* changed = node->changed;
    const int32_t groupFilter = node->groupFilter;
    const int32_t elementFilter = node->elementFilter;
    node->next = param->activeListeners;
    param->activeListeners = node;
    node->linked = true;
    m_deliveries.fetch_add(1, std::memory_order_relaxed);

    CAudioParamStorage& applied = param->appliedValues;
    if (applied.isFormatSet()) {
        if (storage) {
            storage->resetFormat(applied.format());
            storage->setDefaultRow(applied.defaultValues(), applied.defaultLength(), applied.items());
        }
        CAudioParamValueChange change;
        change.firstElement = 0;
        change.truncate = true;
        change.source = this;
        change.format = applied.format();
        change.items = &applied.items();
        auto sendRow = [&](int32_t row) {
            change.row = row;
            change.elementCount = applied.rowLength(row);
            change.values = change.elementCount > 0 ? applied.rowValues(row) : nullptr;
            // A listener's first rows: the records come from the reserve when the shared list is
            // empty (a thread changing programs without a pause may hold them all).
            logAndFree(queue->push(param, change, -1.0, nullptr, &m_audioRecords));
            if (changed) *changed = true;
        };
        if (groupFilter == -1) {
            for (int32_t row = 0; row < applied.rowCount(); ++row)
                sendRow(row);
        } else if (groupFilter >= 0 && groupFilter < applied.rowCount()) {
            sendRow(groupFilter);
        }
    }
    for (CAudioParamQueueNode* n = param->inFlight.first(); n; n = n->next) {
        if (!matches(groupFilter, elementFilter, n->change->change)) continue;
        logAndFree(queue->append(n->change));
        if (changed) *changed = true;
    }
}

void CAudioParamCollector::detachListener(CAudioParamListenerNode* node) {
    if (!node || !node->param || !node->linked) return;
    CAudioParam* param = node->param;
    for (CAudioParamListenerNode** link = &param->activeListeners; *link; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            break;
        }
    }
    node->next = nullptr;
    node->linked = false;
}

void CAudioParamCollector::askToFreeRetired() {
    if (m_retired.hasRetired() || !m_audioRecords.isFull()) m_retiredFreer->request();
}

void CAudioParamCollector::CRetiredFreer::request() {
    if (isJobQueued()) return;
    // The queue's hold; the job drops it.
    m_refs.fetch_add(1, std::memory_order_acq_rel);
    if (!CAudioWorker::queue(this)) release();
}

void CAudioParamCollector::CRetiredFreer::detachOwner() {
    {
        sys::ScopedLock hold(m_runLock);
        m_retired = nullptr;
        m_records = nullptr;
    }
    release();
}

void CAudioParamCollector::CRetiredFreer::runJob() {
    {
        sys::ScopedLock hold(m_runLock);
        if (m_retired) m_retired->freeRetired();
        if (m_records) m_records->fill();
    }
    release();
}

void CAudioParamCollector::CRetiredFreer::release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CAudioParamCollector::flushUpdates(double timeOffset) {
    const uint32_t thread = sys::currentThreadId();
    // What the audio thread retired since the last flush (under the caller's scope) waits for a thread
    // that may free.
    askToFreeRetired();
    // Nothing is made for the thread here: a host that moves processing to a new thread (or whose
    // worker threads take turns) finds the block as cheap as the one before. What a change replaces is
    // retired, not freed, on this thread, so it needs no allocator cache of its own.
    m_audioThread.store(thread, std::memory_order_release);
    if (!m_env) return;
    // Host parameter sets of other threads made since the last block go first, as if made here.
    if (!m_requests.isEmpty()) applyRequests();
    CAudioParamChangeQueue* detached = nullptr;
    // The environment's lock is only tried: a thread pushing a change holds it, and the audio thread
    // never waits for it. When the try fails the pending changes (and the audio thread's own, which
    // follow them) stay where they are and go with the next block. Under the same lock the queue
    // emptied by the last flush becomes the spare. The lock is tried only when there is something to
    // take or give: a pending queue (its makers raise the hint under the lock), changes of this
    // thread's own, or an emptied queue not yet offered as the spare.
    bool handOver = false;
    const bool wanted = m_pendingHint.load(std::memory_order_acquire) || !m_audioPending.isEmpty() ||
                        (m_returned && !m_returnedOffered);
    // A block that did not say it ended (blockDone) ends here.
    m_blockTakingChanges.store(false, std::memory_order_release);
    if (wanted && m_env->lock().tryEnter()) {
        handOver = true;
        m_pendingHint.store(false, std::memory_order_relaxed);
        detached = m_pending;
        m_pending = nullptr;
        // Under the lock a changing thread reads it with: until this block's graph has taken the
        // changes and asked the worker for what they need, a later change waits.
        if (detached) {
            m_blockTakingChanges.store(true, std::memory_order_release);
            m_changesTaken.fetch_add(1, std::memory_order_release);
        }
        if (!m_spare) {
            m_spare = m_returned;
            m_returned = nullptr;
        }
        // A spare is there already: the emptied queue waits until the spare is taken (which makes a
        // pending queue and so raises the hint).
        m_returnedOffered = m_returned != nullptr;
        m_env->lock().leave();
    }
    // Changes given at once since the last flush are cycled like pending ones, so that in-flight lists
    // do not grow without end on the audio thread when nothing else is pending.
    const bool immediate = m_immediateSinceFlush;
    m_immediateSinceFlush = false;
    const bool own = handOver && !m_audioPending.isEmpty();
    if (!detached && !immediate && !own) return;

    for (CAudioParam* param : m_touched) {
        for (CAudioParamQueueNode* n = param->inFlight.first(); n; n = n->next)
            param->appliedValues.setValues(n->change->change);
        param->inFlight.clear();
    }
    m_touched.setCount(0);
    ++m_cycle;

    auto deliverAll = [&](CAudioParamChangeQueue* queue) {
        for (CAudioParamQueueNode* n = queue->first(); n; n = n->next) {
            CAudioParamQueuedChange* queued = n->change;
            queued->time += timeOffset;
            deliverNow(queued->param, queued);
        }
    };
    if (detached) deliverAll(detached);
    if (own) {
        deliverAll(&m_audioPending);
        m_audioPending.clear();
    }
    if (!detached) {
        askToFreeRetired();
        return;
    }

    // The emptied queue waits on the audio side until the next flush hands it back as the spare, so
    // that neither side allocates one.
    detached->clear();
    if (!m_returned) {
        m_returned = detached;
        m_returnedOffered = false;
        detached = nullptr;
    }
    // A batch adopted meanwhile left one queue too many: retired under a retiring scope, as the records
    // are.
    if (detached) {
        if (CAudioParamRetiredRecords::current())
            m_retired.retire(detached);
        else
            delete detached;
    }
    askToFreeRetired();
}

void CAudioParamCollector::blockDone() {
    m_blockTakingChanges.store(false, std::memory_order_release);
}

void CAudioParamCollector::waitForPreparations() {
    if (!waitForPreparationsWithin(kPreparationWaitMs)) m_waitsGivenUp.fetch_add(1, std::memory_order_relaxed);
}

bool CAudioParamCollector::waitForPreparationsWithin(int milliseconds) {
    // Atomics only, no lock: every outermost lock scope of a user interface passes here, and nearly
    // always nothing is under way. The count has no gap: a block's flush raises its mark before its
    // graph counts the preparation it asks for, and the mark falls only at the block's end. Running
    // implies not suspended (resume clears the one before it sets the other, suspend the reverse).
    if (!m_env || preparationsWaiting() == 0 || !isRunning() || isAudioThread() ||
        CAudioWorker::isWorkerThread())
        return true;
    const uint64_t start = sys::tickCount64();
    auto left = [&] { return milliseconds - int(sys::tickCount64() - start); };
    // The block that took changes ends within a block's time.
    while (m_blockTakingChanges.load(std::memory_order_acquire) && left() > 0 && isRunning())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // What it asked the worker for (and what earlier blocks did) is made in one round.
    bool inTime = !m_blockTakingChanges.load(std::memory_order_acquire);
    if (inTime && m_preparations.load(std::memory_order_acquire) > 0)
        inTime = left() > 0 && CAudioWorker::settleWithin(left());
    return inTime;
}

void CAudioParamCollector::request(CAudioParamRequest* item) {
    if (!item) return;
    if (!item->requested.exchange(true, std::memory_order_acq_rel)) m_requests.push(&item->node);
}

void CAudioParamCollector::applyRequests() {
    sys::ListEntry* reversed = m_requests.flushInOrder();
    while (reversed) {
        CAudioParamRequest* item = static_cast<CAudioParamRequest::Node*>(reversed)->owner;
        reversed = reversed->next;
        // Cleared before the value is read: a request made from here on comes again.
        item->requested.store(false, std::memory_order_seq_cst);
        item->applyRequest();
    }
}

void CAudioParamCollector::clearAudioThread() {
    m_audioThread.store(0, std::memory_order_release);
}

} // namespace qor

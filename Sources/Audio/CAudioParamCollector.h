// The parameter collector of a plug-in instance (tag "audio:param-collector").
//
// The collector owns every audio parameter of the instance in a table keyed by the parameter's full
// dotted name; a parameter is created the first time anybody asks for its name and lives in its table
// node until the collector is destroyed. It keeps the instance's registries, most specific (longest
// hierarchy prefix) first, and offers each parameter to them; it keeps the remap table through which
// processes of the audio graph use another parameter in place of one of their own; and it carries value
// changes to the audio side: a change made on any thread waits in the pending queue, flushUpdates hands
// it, time-stamped, to the value listeners whose filters match at the start of the next audio block,
// and writes it into the parameter's applied values at the next flush that finds changes pending (or
// changes given at once on the audio thread since the flush before).
//
// The collector is also the hub on which parameter changes are announced (its bridge base; the event id
// is the parameter's address).
//
// Locks and threads:
// - The collector lock guards the name table, the registry groups and list and the bound flag. Under it
//   the collector only offers parameters to registries (claimParam takes nothing but the registry's
//   pending lock and a parameter's link lock); everything else it calls on registries (onParamsBound)
//   runs after the lock is left.
// - The audio environment's lock guards the pending queue and its spare (and the environment's
//   suspended flag); it is held only to push, merge, adopt or detach. flushUpdates only tries it.
// - The in-flight lists, the touched list, the cycle, the listener lists and the audio thread's own
//   pending queue belong to the audio thread: flushUpdates and queueChange made on that thread. An immediate
//   change is taken at once only on the audio thread (the thread that runs flushUpdates) or while processing
//   is suspended; from any other thread it goes the pending way.
// - A host parameter set made by a thread that is not in the process call and has never used the
//   parameters' locks (a host's processing thread between its blocks, however many take turns, and a
//   new one) waits on the request list (lock-free) while processing runs; the processing thread applies
//   it at the start of its next flush as a set made on that thread.
// - A host parameter set on the audio thread hands its change to queueChange's audio-thread road without
//   the parameter's lock and leaves the rest (current values, events) on the hand-over list, which the
//   next non-audio thread applies (CAudioParamHandOver in CAudioParam.h).
// - addListener and CAudioParam::releaseListener of a linked node run on the thread that owns the
//   listener lists (the audio thread while processing runs, or any thread while the graph is built or
//   torn down); prepareListener, and releasing a node that is not linked, on any thread. The remap
//   table is read and written under the collector lock (the audio thread only tries it to release).
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamHooks.h"
#include "Audio/CAudioWorker.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioEnv;
class CAudioParamRegistry;

class CAudioParamCollector : public CObject, public CBridgeBase, public CAudioParamCollectorLink {
public:
    // One entry of the remap table: the name a process must use instead, and how many processes
    // registered the entry.
    struct CRemapEntry {
        CString target;
        int32_t count = 0;
    };

    // Holds the library's worker (CAudioWorker) for its life.
    CAudioParamCollector();
    // Waits for its job on the worker, lets the worker go, then frees the touched list, the remap table, the registry list and groups, the parameters (with their
    // in-flight changes), the pending queue and its spare, then the bridge and object parts.
    ~CAudioParamCollector() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // Finds the audio environment named by "env"; resets the bound flag, the cycle and the touched list.
    CError* init() override;

    // ---- Parameters and registries.

    // The parameter of that full name, created (undefined) when absent; a new parameter is offered to
    // the registries once the collector is bound. Never null.
    CAudioParam* getParam(const CString& fullName);
    // The parameter an existing name designates, or null; creates nothing.
    CAudioParam* findParam(const CString& fullName);
    // getParam of the name the remap table leads to from `fullName`.
    CAudioParam* getRemappedParam(const CString& fullName);
    // The name the remap table leads to (the name itself when it has no entry). A chain longer than the
    // table (a cycle) stops after as many steps as the table has entries.
    CString remappedName(const CString& fullName) const;
    // True when the table holds the name with a target other than the name itself.
    bool isRemapped(const CString& fullName) const;
    // Adds one registration of the remap (replacing an earlier target); releaseRemap drops one and
    // removes the entry with its last registration.
    void addRemap(const CString& fullName, const CString& target);
    void releaseRemap(const CString& fullName);
    const CMap<CString, CRemapEntry>& remapTable() const { return m_remaps; }

    // The first registry of the list whose full object name equals `objectName`, or null.
    CAudioParamRegistry* findRegistry(const CString& objectName);
    void addRegistry(CAudioParamRegistry* registry);
    void removeRegistry(CAudioParamRegistry* registry);
    // The registries in claim order (longest prefix first), copied under the lock.
    void getRegistries(CArray<CAudioParamRegistry*>& out);

    // Effective once: offers every parameter created so far, in name order, then lets each registry
    // finish its start-up (onParamsBound, outside the collector lock).
    void bindParams();
    bool isBound();

    // ---- The road of changes to the audio side.

    // CAudioParamCollectorLink: the value setter hands every change here, holding the parameter's lock.
    void queueChange(CAudioParam* param, const CAudioParamValueChange& change, bool immediate,
                     double time) override;
    CBridgeBase* changeHub() override { return this; }
    CObject* pathOrigin() override { return this; }

    // Audio thread only, no lock held there: a host parameter's change made on that thread. True when it
    // went to the pending queue behind every change queued there before (it reaches the listeners at the
    // next flush, in order); false when it went to the listeners at once instead (the environment's lock
    // was held, or the queue had no node to spare), ahead of changes still pending.
    bool handOverChange(CAudioParam* param, const CAudioParamValueChange& change);

    // Takes a caller's batch: adopted as the pending queue when none is pending (the caller's pointer
    // becomes null), else its changes are shared into the pending queue (merged while processing runs)
    // and the batch stays the caller's.
    void takeBatch(CAudioParamChangeQueue*& batch);

    // A value listener on the parameter: matching changes are appended to `queue` and set `*changed`.
    // When the parameter is defined the listener's storage takes its format and default row, and the
    // applied values (time -1.0, before any block) and the changes still in flight are queued at once.
    // `time` is the listener's clock at registration; the initial values are stamped -1.0 regardless.
    // Null when the parameter already has the most listeners it can have (logged).
    CAudioParamListenerNode* addListener(CAudioParam* param, CAudioParamChangeQueue* queue,
                                         CAudioParamStorage* storage, bool* changed, int32_t groupFilter,
                                         int32_t elementFilter, double time = -1.0);
    // addListener in two steps, for processes prepared on another thread than the one that owns the
    // listener lists. prepareListener (any thread; the queue and storage must be reachable by that
    // thread alone): reserves the queue's nodes and fills a node from the parameter's pool, not linked.
    // adoptListener (the thread that owns the lists: the audio thread while processing runs, between
    // two flushes): links the node and queues the applied values and the changes in flight, as
    // addListener does. A change made between the two steps is not lost: it is in flight or applied.
    CAudioParamListenerNode* prepareListener(CAudioParam* param, CAudioParamChangeQueue* queue,
                                             CAudioParamStorage* storage, bool* changed,
                                             int32_t groupFilter, int32_t elementFilter,
                                             double time = -1.0);
    void adoptListener(CAudioParamListenerNode* node);
    // The thread that owns the lists: unlinks a node without giving it back, so that its process can be
    // destroyed on another thread (CAudioParam::releaseListener returns an unlinked node from any).
    void detachListener(CAudioParamListenerNode* node);

    // Audio thread, at the start of every block (and when processing is suspended, resumed or started).
    // After warm-up it allocates nothing and waits for no lock: the environment's lock is only tried,
    // and pending changes that meet it held go with the next block.
    void flushUpdates(double timeOffset);
    // What the audio thread let go of the road of changes (records holding copied texts or long rows,
    // emptied queues a batch left over) while a scope of this list was open on it
    // (CAudioParamRetiredRecords::Scope; the wrapper keeps one open while it processes a real-time
    // block, flush included): it waits here, and the flush queues the job that frees it on the
    // library's worker (CAudioWorker). Without a scope the flush destroys what it lets go.
    CAudioParamRetiredRecords& retiredRecords() { return m_retired; }
    // Any thread that may free: destroys what waits (suspend and close call it).
    void freeRetired() { m_retired.freeRetired(); }
    // The end of a block (the wrapper, after the graph ran): the changes its flush took have asked for
    // what they need (the worker's jobs below). The next flush ends it too.
    void blockDone();

    // ---- Changes made faster than the worker prepares.
    // A change off the audio thread waits before it is queued while what earlier changes asked for is
    // under way: a block that took changes and has not ended, and preparations queued on the worker and
    // not yet made. It waits for the end of that block and one round of the worker, at most
    // kPreparationWaitMs in all (a host that stalls mid-block, a starved worker), and no longer. A
    // batch (a program, a chunk's state, an undo step, an editor's group of edits) waits in takeBatch;
    // a single parameter's change when its thread opens its first lock scope (CAudioParamLockScope),
    // before it holds any parameter's lock (the worker takes some while it makes processes). Nothing
    // waits on the audio thread, on the worker, or while processing is suspended.
    static constexpr int kPreparationWaitMs = 250;
    void waitForPreparations() override;
    // The same wait within `milliseconds`; false when it gave up with something still under way.
    bool waitForPreparationsWithin(int milliseconds);
    // A preparer's job was queued on the worker (any thread) / made what it was queued for (the worker,
    // or the thread that retires the preparer).
    void preparationQueued() { m_preparations.fetch_add(1, std::memory_order_acq_rel); }
    void preparationDone() { m_preparations.fetch_sub(1, std::memory_order_acq_rel); }
    // The waits that gave up at their limit (a host stalled mid-block, a worker starved): a change
    // queued then may find what it needs not made yet. A diagnostic, counted since the collector was made.
    int32_t preparationWaitsGivenUp() const { return m_waitsGivenUp.load(std::memory_order_relaxed); }
    // What is under way: preparations queued, plus one while a block that took changes runs.
    int32_t preparationsWaiting() const {
        return m_preparations.load(std::memory_order_acquire) +
               (m_blockTakingChanges.load(std::memory_order_acquire) ? 1 : 0);
    }

    // Forgets which thread flushed last. The wrapper flushes on the host's main thread when processing
    // is resumed or suspended; without this, that thread would count as the audio thread (and apply
    // immediate changes at once) until the first real block.
    void clearAudioThread();

    // True on the thread that runs the instance's process call now (CAudioParamThreadRole::Processing,
    // opened by the wrapper for the whole call), and on the thread that ran the last flush (the audio
    // thread) until clearAudioThread.
    bool isAudioThread() const;
    // True while this thread runs the instance's process call.
    bool isProcessingHere() const { return CAudioParamThreadRole::processing() == this; }

    // ---- Requests: host parameter sets of threads outside the process call that use no locks.

    // Whether processing runs (the wrapper sets it at resume and clears it at suspend): requests are
    // taken only then, for only a processing thread applies them.
    // The library's worker polls while any instance's processing runs (CAudioWorker::processingStarted).
    void setRunning(bool running);
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    // Any thread: puts the item on the request list unless it is there already. No lock, no allocation.
    void request(CAudioParamRequest* item);
    // The thread that owns the audio side's lists (flushUpdates runs it first; a thread tearing an item
    // down while processing is suspended): applies every waiting request, oldest first.
    void applyRequests();
    bool hasRequests() const { return !m_requests.isEmpty(); }
    // The host's changes made on the audio thread that wait for a non-audio thread (CAudioParam.h).
    CAudioParamHandOverList& handOvers() { return m_handOvers; }
    // Off the audio thread: tops up the change records kept for the audio thread's own changes (the
    // shared free list may be empty while another thread holds its records).
    void fillAudioRecords() { m_audioRecords.fill(); }
    int32_t audioRecordCount() const { return m_audioRecords.count(); }
    // Counts every change given to a process's listener (and every listener linked): the run plan of
    // the wrapper replays a chunk only while the count stays as it was when the chunk was recorded.
    uint32_t deliveries() const { return m_deliveries.load(std::memory_order_relaxed); }

    // Whether a listener with these filters takes the change.
    static bool matches(int32_t groupFilter, int32_t elementFilter, const CAudioParamValueChange& change);

    // ---- State, for tests and diagnostics.

    CAudioEnv* environment() const { return m_env; }
    int32_t cycle() const { return m_cycle; }
    int32_t touchedCount() const { return m_touched.count(); }
    // The pending queue's record count, read under the environment's lock.
    int32_t pendingCount();
    int32_t paramCount();

private:
    // Audio thread: the change goes behind the pending ones when nothing of this thread's own waits,
    // the environment's lock is free (only tried) and the pending queue merges it or has a free node.
    bool pendFromAudioThread(CAudioParam* param, const CAudioParamValueChange& change, double time);
    // Offers a parameter to the registries; collector lock held.
    void claimLocked(const CString& fullName, CAudioParam* param);
    void rebuildRegistryList();
    // Hands a batch over to the pending queue; the environment's lock held.
    void handOverBatchLocked(CAudioParamChangeQueue*& batch);
    // The immediate path: in-flight list, touched list, listeners.
    void deliverNow(CAudioParam* param, CAudioParamQueuedChange* queued);
    void touch(CAudioParam* param);
    // A fresh pending queue (the spare when there is one); environment lock held.
    CAudioParamChangeQueue* newPendingLocked();
    // Asks the worker to free what the audio thread retired, when something waits, and to top up the
    // records kept for the audio thread when it took some.
    void askToFreeRetired();

    // The worker's job that frees what was retired and tops up the records kept for the audio thread.
    // Shared by the collector and the worker's queue: a collector that goes lets it go without waiting
    // for the worker (a job still queued then does nothing).
    class CRetiredFreer : public CAudioWorkerJob {
    public:
        CRetiredFreer(CAudioParamRetiredRecords* retired, CAudioParamRecordReserve* records)
            : m_retired(retired), m_records(records) {}
        // Any thread: queued once until it runs. No lock, no allocation.
        void request();
        // The collector is going: waits for a run under way, then lets the job go.
        void detachOwner();
        void runJob() override;

    private:
        ~CRetiredFreer() override = default;
        void release();
        sys::CriticalSection m_runLock{4000};
        CAudioParamRetiredRecords* m_retired; // null once the collector went
        CAudioParamRecordReserve* m_records;  // the same
        std::atomic<int> m_refs{1};
    };

    int32_t m_cycle = 0;
    bool m_bound = false;
    CAudioEnv* m_env = nullptr;
    CAudioParamChangeQueue* m_pending = nullptr;  // guarded by the environment's lock
    CAudioParamChangeQueue* m_spare = nullptr;    // an emptied queue kept for reuse; same lock
    CAudioParamChangeQueue* m_returned = nullptr; // emptied by the last flush; audio thread only
    bool m_returnedOffered = false;               // m_returned was offered as the spare; same thread
    // Raised under the environment's lock whenever m_pending is made or filled; cleared by the flush
    // that takes it.
    std::atomic<bool> m_pendingHint{false};
    CAudioParamChangeQueue m_audioPending;        // changes made on the audio thread; that thread only
    sys::CriticalSection m_lock{4000};
    CMap<CString, CAudioParam> m_params;
    CMap<int32_t, CArray<CAudioParamRegistry*>> m_registryGroups;
    CArray<CAudioParamRegistry*> m_registries;
    CMap<CString, CRemapEntry> m_remaps;
    CArray<CAudioParam*, 64 * sizeof(CAudioParam*)> m_touched;
    std::atomic<uint32_t> m_audioThread{0};
    std::atomic<uint32_t> m_deliveries{0};
    bool m_immediateSinceFlush = false; // audio thread (or suspended processing) only
    // Before the hand-over list, which may still hold the freer when it goes.
    CAudioParamRetiredRecords m_retired;
    CRetiredFreer* m_retiredFreer = new CRetiredFreer(&m_retired, &m_audioRecords);
    CAudioParamHandOverList m_handOvers{&m_audioThread};
    // Host parameter sets waiting for the processing thread (CAudioParamRequest::Node entries).
    sys::LockFreeList m_requests;
    std::atomic<bool> m_running{false};
    // Set under the environment's lock by the flush that takes pending changes; cleared by blockDone.
    std::atomic<bool> m_blockTakingChanges{false};
    // The flushes that took pending changes (raised under the environment's lock).
    std::atomic<uint32_t> m_changesTaken{0};
    std::atomic<int32_t> m_preparations{0};
    std::atomic<int32_t> m_waitsGivenUp{0};
    // Enough for the audio thread's own changes between two of the worker's rounds and for what an
    // adoption gives its new listeners (a row of each parameter's applied values per listener).
    static constexpr int32_t kAudioRecords = 128;
    CAudioParamRecordReserve m_audioRecords{kAudioRecords};
};

} // namespace qor

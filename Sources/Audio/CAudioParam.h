// The live value of one audio parameter of a plug-in instance.
//
// A CAudioParam holds the parameter's info, its current values (what setters change and presets, undo
// and the user interface see), its default values, and everything that must hear of a change. Every
// write of the current values goes through setValues, which applies a CAudioParamValueChange under the
// parameter's lock and then, in this order, records undo data, hands the change on towards the audio
// thread (a batch queue or the collector), lets a registry select a preset by it, queues it for the
// bridges attached to the collector's hub (they hear of it once the locks are left, see below) and runs
// the attached filters.
//
// Locking: one re-entrant lock per parameter, taken once per outermost operation. Nested operations on
// the same parameter pass their CAudioParamLockScope and never lock again. Host notifications produced
// while a change is announced are appended to the outermost scope as deferred calls; they run only when
// the thread holds no parameter lock any more: a scope that closes while a scope of another parameter is
// still open on the same thread hands its calls to that scope. Lock order: a parameter's lock, its link
// lock, then the lock of each preset-name parameter.
//
// Change events: the bridges on the collector's hub never hear of a change inside a parameter lock. Each
// change leaves a copy in the parameter's event queue (under its lock) and a deferred call in the
// outermost scope; that call raises the queued events up to the scope's last one once every lock scope
// of the thread is closed. One thread at a time raises a parameter's events (under its raise lock),
// oldest first, so each listener sees one parameter's changes in the order they were made and none is
// lost. An outermost scope that closes with nothing else open on its thread and whose first deferred
// call raises its own events claims them before it leaves the parameter's lock: they are raised on its
// own thread (a thread that reaches them first waits for it, without holding the raise lock). Events
// of other scopes are raised by the next thread that raises later ones, if their own has not yet.
//
// The host's audio thread takes none of these locks: a host parameter set there is handed over (see
// CAudioParamHandOver below) and goes through setValues on the next non-audio thread that opens a lock
// scope, before that thread's own operation. Setters raise the parameter's graph serial after each change
// they queue for the audio side, so that a handed-over change is sent again when another one may have
// overtaken it there.
//
// The preset-entry operations (savePresetEntry, loadPresetEntry, resetToDefault) live in
// CAudioParamPreset.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamHooks.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioParamValueChange.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"
#include "Platform/LockFreeList.h"

namespace qor {

class CAudioExtParamHostBridge;
class CAudioParam;
class CAudioParamFilter;
class CByteBuffer;
struct CAudioParamRemapPair;
class CError;

// Passed with every change.
struct CAudioParamSetContext {
    CAudioParamUndoRecorder* undo = nullptr; // the undo step being recorded; null records nothing
    CAudioParamChangeQueue* batch = nullptr; // when set, changes are queued here instead of the collector
    bool immediate = false;                  // the collector delivers to the listeners at once
    double time = 0.0;                       // audio time at which the change takes effect
    // A change the audio thread already handed to the collector (host automation, see
    // CAudioParamCollector::handOver): the graph serial the parameter had then. The change goes to the
    // collector again only when another change was queued for the audio side since. -1: a plain change.
    int64_t handedOver = -1;
};

// A host call that waits until the parameter lock is left. kCallback calls `callback(object, argument)`
// instead (registries use it for their change notices).
struct CAudioParamDeferredCall {
    enum Kind : int32_t { kAutomate = 0, kBeginEdit = 1, kEndEdit = 2, kCallback = 3 };

    CAudioExtParamHostBridge* target = nullptr;
    uint32_t index = 0;
    double value = 0.0;
    int32_t kind = kAutomate;
    void (*callback)(void* object, void* argument) = nullptr;
    void* object = nullptr;
    void* argument = nullptr;

    void run() const;
};

// One acquisition of a parameter's lock shared by nested operations, with the host calls that wait for
// the lock to be left. Scopes are opened and closed in stack order on one thread.
class CAudioParamLockScope {
public:
    // With an outer scope that holds this parameter's lock: joins it. Otherwise (no outer scope, or one
    // of another parameter or a collecting scope) enters the parameter's lock and becomes an outermost
    // scope whose calls go on to the scope open before it.
    CAudioParamLockScope(CAudioParam& param, CAudioParamLockScope* outer);
    // A collecting scope without a lock: opened by registries, the collector and the undo history
    // before they take their own locks, so that the host calls of every parameter changed meanwhile
    // (and their own notices) run only once those locks are left too.
    CAudioParamLockScope();
    // The outermost scope leaves the lock, then runs the deferred calls in the order added (or hands
    // them to the enclosing scope of another parameter still open on this thread); a nested scope only
    // frees its own list.
    ~CAudioParamLockScope();
    CAudioParamLockScope(const CAudioParamLockScope&) = delete;
    CAudioParamLockScope& operator=(const CAudioParamLockScope&) = delete;

    bool isOutermost() const { return m_outermost == nullptr; }
    CAudioParamLockScope* outermost() { return m_outermost ? m_outermost : this; }
    // Appends a host call to the outermost scope's list.
    void addDeferredCall(const CAudioParamDeferredCall& call);
    void addAutomation(CAudioExtParamHostBridge* target, uint32_t index, double value) {
        addDeferredCall({target, index, value, CAudioParamDeferredCall::kAutomate});
    }
    // As addAutomation, but an automation call already waiting for the same target and index takes the
    // new value instead, so the host hears of each of its parameters once.
    void addOrReplaceAutomation(CAudioExtParamHostBridge* target, uint32_t index, double value);
    // The calls waiting in this scope's own list.
    int32_t deferredCount() const { return m_deferred.count(); }
    // Appends the call to the scope open on this thread, or runs it at once when none is open.
    static void deferOrRun(const CAudioParamDeferredCall& call);
    // True while the calling thread has a scope open.
    static bool isAnyOpen();

private:
    friend class CAudioParam;

    // A few calls stay inside the scope itself, so that a warm change allocates nothing for them.
    using CallList = CArray<CAudioParamDeferredCall, 4 * sizeof(CAudioParamDeferredCall)>;

    void appendCalls(const CallList& calls);
    // Enters the parameter's lock and becomes an outermost scope.
    void open(CAudioParam& param);

    CAudioParamLockScope* m_outermost = nullptr; // null in the scope that took the lock
    CAudioParam* m_param = nullptr;              // the parameter whose lock the outermost scope took
    int64_t m_eventsBefore = 0;                  // the parameter's events queued before it was taken
    sys::CriticalSection* m_lock = nullptr;      // the lock taken by the outermost scope
    CallList m_deferred;                         // used by outermost scopes only
    CAudioParamLockScope* m_enclosing = nullptr; // the thread's outermost scope open before this one
};

// What bridges attached to the collector's hub receive; the id is the parameter's address. The event is
// raised with no parameter lock held: `change` is the event queue's copy of the change, and a listener
// that reads the parameter takes its lock (a scope opened with `scope` as the outer one does).
struct CAudioParamChangeEvent : CBridgeEvent {
    CAudioParam* param = nullptr;
    const CAudioParamValueChange* change = nullptr;
    CAudioParamLockScope* scope = nullptr; // collecting scope: deferred calls run once the events are out
};

// One registration of a value listener on a parameter (filled and used by the collector). A node comes
// from its parameter's pool on any thread (the pool's free list is lock-free); it is linked into the
// parameter's active list, and unlinked, only by the thread that owns the listener lists (the audio
// thread while processing runs), so a node prepared elsewhere waits unlinked until that thread adopts it.
struct CAudioParamListenerNode : sys::ListEntry {
    CAudioParam* param = nullptr;
    CAudioParamChangeQueue* queue = nullptr;
    CAudioParamStorage* storage = nullptr;
    bool* changed = nullptr;
    int32_t groupFilter = -1;
    int32_t elementFilter = -1;
    CAudioParamListenerNode* next = nullptr; // the parameter's active list
    bool linked = false;                     // in the active list
    // Free for the listener: chains its own registrations (a process's listener list) without touching
    // the parameter's lists.
    CAudioParamListenerNode* listenerNext = nullptr;
};

// What a thread is to the parameters (thread-local state): the processing thread of an instance while
// it runs the instance's process call, or a thread that uses the parameters' locks (one that opened a
// lock scope outside any process call: the host's main or user-interface thread). A host's processing
// thread that only processes and sets parameters between its blocks is neither between two calls: its
// host parameter sets go the collector's request road (no lock), as every thread's do that never took
// the parameters' locks.
class CAudioParamThreadRole {
public:
    // The collector of the instance whose process call runs on this thread, or null.
    static const void* processing();
    // Whether this thread opened a lock scope outside a process call.
    static bool usesLocks();

    // For the duration of one process call (nested calls restore the outer one).
    class Processing {
    public:
        explicit Processing(const void* collector);
        ~Processing();
        Processing(const Processing&) = delete;
        Processing& operator=(const Processing&) = delete;

    private:
        const void* m_outer;
    };
    // Keeps the thread's lock-use mark as it is for a scope (a host parameter set that took the locks
    // only because processing was suspended does not make the thread a user of locks).
    class KeepMark {
    public:
        KeepMark();
        ~KeepMark();
        KeepMark(const KeepMark&) = delete;
        KeepMark& operator=(const KeepMark&) = delete;

    private:
        bool m_mark;
    };
};

// A host parameter set made by a thread that is neither the processing thread in its process call nor
// a user of the parameters' locks: the value waits in the item (atomics), the item on the collector's
// request list (lock-free), and the processing thread applies it at the start of its next block, as if
// the host had set it there (CAudioParamCollector::flushUpdates). No lock, no allocation, no free on
// the requesting thread.
class CAudioParamRequest {
public:
    struct Node : sys::ListEntry {
        CAudioParamRequest* owner = nullptr;
    };
    CAudioParamRequest() { node.owner = this; }
    virtual ~CAudioParamRequest() = default;
    CAudioParamRequest(const CAudioParamRequest&) = delete;
    CAudioParamRequest& operator=(const CAudioParamRequest&) = delete;

    // The thread that owns the audio side's lists (the processing thread in its flush, or a thread
    // while processing is suspended).
    virtual void applyRequest() = 0;

    Node node;
    std::atomic<bool> requested{false}; // on the collector's request list and not yet applied
};

// Work the audio thread leaves for a non-audio thread: a host parameter set on the audio thread goes to
// the audio side at once (the collector's audio-thread road, no lock) and leaves its item on the
// collector's hand-over list; the first lock scope that a non-audio thread opens next (or the host
// wrapper's next parameter call there) applies it to the current values, and the change events,
// preset selection and filters follow from there.
class CAudioParamHandOver : public sys::ListEntry {
public:
    virtual ~CAudioParamHandOver() = default;
    // A non-audio thread, inside a collecting scope, holding no parameter lock.
    virtual void applyHandOver() = 0;
    // The list went with the item still queued: an item the list held a share of lets it go here.
    virtual void handOverDropped() {}

    // Applies the items of every list that has some waiting. Does nothing on a thread that opened a lock
    // scope, that is the audio thread of any list, or that applies items already; never waits: lists
    // another thread is applying are left to it.
    static void applyWaiting();

    std::atomic<bool> queued{false}; // on a list and not yet applied
};

// The value a hand-over carries from the audio thread to the thread that applies it: one writer (the
// audio thread), read under a sequence count that is odd while a write is under way. No lock.
class CAudioParamHandOverSlot {
public:
    struct Value {
        double value = 0.0;
        int64_t serial = -1;        // the parameter's graph serial when handed over; -1 none
        const void* source = nullptr;
        uint32_t sequence = 0;      // tells one write from the next
    };
    // Audio thread.
    void write(double value, int64_t serial, const void* source) {
        const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        m_value.store(value, std::memory_order_relaxed);
        m_serial.store(serial, std::memory_order_relaxed);
        m_source.store(source, std::memory_order_relaxed);
        m_sequence.store(sequence + 2, std::memory_order_release);
    }
    // The applying thread: the last complete write.
    Value read() const {
        Value v;
        for (;;) {
            v.sequence = m_sequence.load(std::memory_order_acquire);
            if (v.sequence & 1u) continue; // a write is under way
            v.value = m_value.load(std::memory_order_relaxed);
            v.serial = m_serial.load(std::memory_order_relaxed);
            v.source = m_source.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) == v.sequence) return v;
        }
    }
    // Whether nothing was written since the write that gave `sequence`.
    bool unchangedSince(uint32_t sequence) const { return m_sequence.load(std::memory_order_acquire) == sequence; }

private:
    std::atomic<uint32_t> m_sequence{0};
    std::atomic<double> m_value{0.0};
    std::atomic<int64_t> m_serial{-1};
    std::atomic<const void*> m_source{nullptr};
};

// One instance's list of hand-overs (the collector keeps it). Items are taken oldest first, each once
// however often it was queued before it was applied: an item carries the latest state itself.
class CAudioParamHandOverList {
public:
    static constexpr int32_t kMaxLists = 1024; // lists beyond it are applied only by apply(true)

    // `audioThread`: the owner's audio thread id (0 when none), read on every application round.
    explicit CAudioParamHandOverList(const std::atomic<uint32_t>* audioThread);
    // Waits for a round in progress; items still queued are dropped (and no longer count as queued). An
    // item destroyed while queued applies the list first (CAudioExtParam does).
    ~CAudioParamHandOverList();
    CAudioParamHandOverList(const CAudioParamHandOverList&) = delete;
    CAudioParamHandOverList& operator=(const CAudioParamHandOverList&) = delete;

    // Audio thread: queues the item unless it is queued already. No lock, no allocation.
    void queue(CAudioParamHandOver* item);
    // Non-audio thread: applies the queued items. With `wait` it waits for another thread applying them
    // (teardown); otherwise it leaves them to that thread.
    void apply(bool wait);
    bool hasWaiting() const { return m_waiting.load(std::memory_order_acquire); }
    bool isAudioThread(uint32_t thread) const;

private:
    const std::atomic<uint32_t>* m_audioThread;
    sys::LockFreeList m_items;
    std::atomic<bool> m_waiting{false};
    sys::CriticalSection m_applyLock{4000};
};

class CAudioParam : public CCheckedObject {
public:
    static constexpr int32_t kListenerBlockSize = 16;
    static constexpr int32_t kMaxListenerBlocks = 32; // 512 listeners
    static constexpr int32_t kAppliedRowBlocks = 8;   // rows the applied values find made (every group's)

    CAudioParam();
    // Frees the storages, the arrays, the listener pool and the in-flight list (releasing its changes).
    ~CAudioParam();
    CAudioParam(const CAudioParam&) = delete;
    CAudioParam& operator=(const CAudioParam&) = delete;

    // ---- Setting and reading values.

    // The core setter: gap filling, write (with undo data), then the announcement.
    void setValues(const CAudioParamValueChange& change, CAudioParamLockScope* outer,
                   const CAudioParamSetContext& context);
    // Group 0, element 0 of a numeric parameter; nothing without a numeric format.
    void setValue(double value, bool immediate, double time, const void* source);
    // One element of a string parameter.
    void setStringValue(int32_t group, int32_t element, const CString& text, const void* source,
                        CAudioParamUndoRecorder* undo, CAudioParamChangeQueue* batch);
    // The text of one element of a string parameter (empty for other parameters), read under the lock.
    CString getStringValue(int32_t group, int32_t element);
    // Back to the default values: every group (-1), one group (element -1) or one element.
    void resetValues(int32_t group, int32_t element, CAudioParamLockScope* outer,
                     const CAudioParamSetContext& context, bool fromFirstDefault);
    // Takes a listener node out of the active list (when it is linked) and gives it back to the free list.
    // A linked node is released by the thread that owns the listener lists; a node that is not linked
    // (prepared and never adopted, or unlinked by that thread before) by any thread.
    void releaseListener(CAudioParamListenerNode* node);
    // Installs an info and writes its defaults; an info with the same name, esize and dtype changes
    // nothing.
    void setInfo(const CAudioParamInfo& info, CAudioParamLockScope* outer,
                 const CAudioParamSetContext& context);
    // Attaches a filter and runs it once for the current values (the caller holds the locks).
    void addFilter(CAudioParamFilter* filter, double time);
    // Renames the current preset of each registry that claimed this parameter to "User".
    void setPresetNameUser(int32_t group, CAudioParamUndoRecorder* undo);

    // ---- Preset entries (CAudioParamPreset.cpp).

    // Writes the entry: the name text without its first prefixLength characters, then the storage
    // record of every row (row -1) or of one row. An entry that cannot be written whole (a text longer
    // than a stream string may be) fails and leaves `out` as it was.
    CError* savePresetEntry(CByteBuffer& out, CAudioParamLockScope* outer, int32_t row, int32_t prefixLength);
    // Applies an entry to the default values (intoDefaults), to every group (-1), to the all-rows
    // default (9999) or to one group, whole (element -1) or one element. The entry is read completely
    // before anything changes: a failed read leaves values, undo entry and listeners untouched.
    CError* loadPresetEntry(const uint8_t* entry, int32_t size, CAudioParamLockScope* outer,
                            bool intoDefaults, const CAudioParamSetContext& context, int32_t group,
                            int32_t element, bool truncate);
    CError* loadPresetEntry(const CByteBuffer& entry, CAudioParamLockScope* outer, bool intoDefaults,
                            const CAudioParamSetContext& context, int32_t group, int32_t element,
                            bool truncate);
    // Gives a parameter without info the info of the definition that the first matching remapping pair
    // leads to (from the shared root); true when the parameter has an info afterwards. The caller holds
    // the lock (outer).
    bool resolveInfo(const CPtrArray<CAudioParamRemapPair>& remaps, CAudioParamLockScope* outer,
                     const CAudioParamSetContext& context);
    // Writes defaults where a preset has no entry.
    void resetToDefault(int32_t group, int32_t element, bool truncate, CAudioParamLockScope* outer,
                        const CAudioParamSetContext& context);

    // ---- Ownership and links.

    sys::CriticalSection& lock() { return m_lock; }
    CAudioParamCollectorLink* collector() const { return m_collector; }
    void setCollector(CAudioParamCollectorLink* collector) { m_collector = collector; }
    // The full name (a key owned by the collector; the shared empty string until set).
    const CString& name() const { return *m_name; }
    void setName(const CString* name) { m_name = name ? name : &CString::empty(); }

    // Read under lock().
    const CAudioParamInfo& info() const { return m_info; }
    CAudioParamStorage& currentValues() { return m_current; }
    CAudioParamStorage& defaultValues() { return m_defaults; }
    CAudioParamPresetSelector* selectorLink() const { return m_selector; }
    int32_t filterCount() const { return m_filters.count(); }

    // Preset-name parameters of the registries that claimed this one (under the link lock).
    void addPresetNameParam(CAudioParam* param);
    void removePresetNameParam(CAudioParam* param);

    // ---- Collector state (used by the collector under its own rules).

    // A free listener node from the pool, growing it by one block of 16 when needed; fails at the pool
    // limit (kMaxListenerBlocks blocks), writing nothing. Any thread: the free list is lock-free and a
    // block is added by the thread that found the list empty (its slot in the block table taken by an
    // atomic count), so the thread preparing processes takes nodes while the audio thread returns some.
    CError* takeListenerNode(CAudioParamListenerNode*& node);
    // Gives a node (already unlinked from the active list) back to the free list; any thread.
    void returnListenerNode(CAudioParamListenerNode* node);
    int32_t listenerNodesPooled() const {
        return m_listenerBlockCount.load(std::memory_order_acquire) * kListenerBlockSize;
    }

    // ---- Change events.

    // Change events queued and not yet raised (the outermost scopes' deferred calls raise them).
    int32_t pendingChangeEvents();

    // Counts the changes queued for the audio side by setters (batches included), raised under the lock
    // after each is queued. The audio thread reads it, without a lock, before it hands a change over
    // itself; a later serial tells that another change may reach the audio side after that one.
    int64_t graphSerial() const { return m_graphSerial.load(std::memory_order_acquire); }

    CAudioParamListenerNode* activeListeners = nullptr;
    CAudioParamStorage appliedValues;
    CAudioParamChangeQueue inFlight;
    int32_t cycleStamp = -1;

private:
    friend class CAudioParamLockScope;

    // Steps 4 to 7 of setValues: queue, preset selection (when `select`), the bridges' event queue, filters.
    void announce(const CAudioParamValueChange& change, CAudioParamLockScope& scope,
                  const CAudioParamSetContext& context, bool select);
    // The write of setValues after gap filling, with NaN kept away from the audio side.
    void writeAndAnnounce(const CAudioParamValueChange& change, CAudioParamLockScope& scope,
                          const CAudioParamSetContext& context);
    // A change that writes default row i (or empties row i) from `source`.
    void applyDefaultRow(int32_t row, CAudioParamStorage& source, CAudioParamLockScope& scope,
                         const CAudioParamSetContext& context);

    // Queues a copy of the change for the hub and makes sure the outermost scope raises it.
    void queueChangeEvent(const CAudioParamValueChange& change, CAudioParamLockScope& scope);
    // Raises the queued events up to number `last` (counted from the parameter's first event). With
    // `claimed` the caller claimed the events from its scope's first one on.
    void raiseChangeEvents(int64_t last, bool claimed);
    // The deferred calls: the argument is `last`; the second one raises claimed events.
    static void runChangeEvents(void* param, void* last);
    static void runClaimedChangeEvents(void* param, void* last);
    static bool isEventCall(const CAudioParamDeferredCall& call, const CAudioParam* param);
    // Under m_lock: the end of the claim of another thread that holds event number `next`, or 0.
    int64_t foreignClaimEnd(int64_t next, bool claimed, int64_t last) const;

    // Events [first, last] that the thread of one closing scope raises itself.
    struct CEventClaim {
        int64_t first;
        int64_t last;
    };

    sys::CriticalSection m_lock{4000};
    CAudioParamCollectorLink* m_collector = nullptr;
    CAudioParamInfo m_info;
    const CString* m_name;
    CAudioParamStorage m_current;
    CAudioParamStorage m_defaults;
    CArray<CAudioParamFilter*> m_filters;

    CAudioParamListenerNode* m_listenerBlocks[kMaxListenerBlocks] = {};
    std::atomic<int32_t> m_listenerBlockCount{0}; // slots of the table taken (a slot may still be filling)
    sys::LockFreeList m_freeListeners;

    CAudioParamChangeQueue m_events;        // changes waiting for the hub; under m_lock
    int64_t m_eventsQueued = 0;             // events queued so far; under m_lock
    std::atomic<int64_t> m_eventsRaised{0}; // events taken from the queue so far; written under m_lock
    std::atomic<int64_t> m_graphSerial{0};  // written under m_lock, read by the audio thread
    CArray<CEventClaim, 4 * sizeof(CEventClaim)> m_claims; // under m_lock
    sys::CriticalSection m_raiseLock{4000};

    CAudioParamPresetSelector* m_selector = nullptr;
    sys::CriticalSection m_linkLock{4000};
    CArray<CAudioParam*> m_presetNameParams;
};

} // namespace qor

// Queued parameter changes: time-stamped copies of value changes on their way to the audio thread.
//
// A CAudioParamQueuedChange owns a copy of one CAudioParamValueChange (its values and the data items
// they name), the parameter it belongs to and the audio time at which it takes effect. It is shared by
// reference count among every queue that holds it: the collector's pending queue or a caller's batch, the
// parameter's in-flight list and the listeners' queues. The count is atomic because a batch filled on the
// user-interface side may still hold a reference while the audio thread releases its own.
//
// A CAudioParamChangeQueue is a first-in first-out list whose nodes come from a private pool that grows
// in doubling blocks (1, 2, 4 ... nodes) and is given back only when the queue is destroyed, so that the
// audio thread unlinks and relinks nodes without allocating. The pool holds at most kMaxBlocks blocks;
// a push or append that would need more is refused with an error and changes nothing.
//
// Neither type has a lock: whoever owns a queue serialises its use (the collector guards its pending
// queue with the audio environment's lock; in-flight lists and listener queues belong to the audio
// thread; a batch belongs to the action filling it until it is handed over).
//
// A thread that must not free (the audio thread) opens a CAudioParamRetiredRecords::Scope: a record
// whose last reference it drops there and that holds memory of its own (copied items, values beyond
// the record) is retired to the scope's list, and so is a queue it lets go; a thread that may free
// destroys them later (CAudioParamRetiredRecords::freeRetired).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamValueChange.h"
#include "Core/CCheckedObject.h"
#include "Platform/LockFreeList.h"

namespace qor {

class CAudioParam;
class CAudioParamRecordReserve;
class CAudioParamRetiredRecords;
class CError;

class CAudioParamQueuedChange : public CCheckedObject, private sys::ListEntry {
public:
    static constexpr int32_t kInlineValues = 16;
    // Times that differ by at most this much count as the same time when merging.
    static constexpr double kSameTime = 2.220446049250313e-16;

    // A copy of the change (values and data items included), reference count 1.
    CAudioParamQueuedChange(CAudioParam* param, const CAudioParamValueChange& source, double time);
    CAudioParamQueuedChange(const CAudioParamQueuedChange&) = delete;
    CAudioParamQueuedChange& operator=(const CAudioParamQueuedChange&) = delete;

    // Records are recycled through a process-wide lock-free free list (about kMaxFreeRecords kept), so
    // that changes made on a warm audio thread, such as host automation, take no pool block and no
    // thread ever waits for another to take or give back one.
    static constexpr int32_t kMaxFreeRecords = 4096;
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
    // The same, falling back on the reserve (when given) before the pool: for a thread that must not
    // allocate. The record goes back to the shared free list when released.
    static void* operator new(std::size_t size, CAudioParamRecordReserve* reserve);
    static void operator delete(void* block, CAudioParamRecordReserve* reserve) noexcept;
    // Records waiting in the free list (a snapshot, for tests).
    static int32_t freeRecordCount();

    void addRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one destroys the change (its values and items with it), or retires
    // it to the list of the thread's open CAudioParamRetiredRecords::Scope when it holds memory of its
    // own.
    void release();
    // Whether destroying the record frees more than the record: copied items, values beyond the record.
    bool holdsMemory() const;
    int32_t refCount() const { return m_refCount.load(std::memory_order_relaxed); }

    // Merges a later change of the same parameter, row and time into this one when the result has the
    // same effect on a storage as applying this change and then the new one: 1 when merged, else 0.
    int merge(const CAudioParamValueChange& next);

    double time = 0.0;
    CAudioParam* param = nullptr; // not owned
    // The thread that made the change (sys::currentThreadId): a process tells a change made off the
    // audio thread, whose preparation runs there, from one made on it.
    uint32_t thread = 0;
    // The copy: values point at the record's own buffer (null when the element count is 0) and the data
    // items at `items`.
    CAudioParamValueChange change;
    CAudioParamData items;

private:
    friend class CAudioParamRetiredRecords;
    ~CAudioParamQueuedChange();

    // Makes room for `numbers` doubles, keeping the first `keep` of them.
    void reserveValues(int32_t numbers, int32_t keep);
    double* values() { return m_values; }
    // Releases the items named by elements [from, to) of the values (data types only).
    void releaseItems(int32_t from, int32_t to);
    // Writes `count` elements of the source change at element `at` (items copied under fresh indexes).
    void writeValues(int32_t at, const CAudioParamValueChange& source, int32_t sourceFirst, int32_t count);

    double m_inline[kInlineValues];
    double* m_values = m_inline;
    int32_t m_capacity = kInlineValues; // in doubles
    std::atomic<int32_t> m_refCount{1};
};

// Change records kept for a thread that must not allocate (a collector's audio thread): taken only when
// the shared free list is empty (another thread may hold every record for a while, a program change
// does), and filled up again off that thread. Lock-free.
class alignas(16) CAudioParamRecordReserve {
public:
    explicit CAudioParamRecordReserve(int32_t size) : m_size(size) {}
    // Gives the records held to the pool.
    ~CAudioParamRecordReserve();
    CAudioParamRecordReserve(const CAudioParamRecordReserve&) = delete;
    CAudioParamRecordReserve& operator=(const CAudioParamRecordReserve&) = delete;

    // Not on the thread it is kept for: takes records from the pool until it holds its size again.
    void fill();
    // A record's memory, or null when none is left.
    void* take();
    int32_t count() const { return m_count.load(std::memory_order_relaxed); }
    bool isFull() const { return count() >= m_size; }

private:
    sys::LockFreeList m_records;
    std::atomic<int32_t> m_count{0};
    int32_t m_size;
};

// One list node: the change it holds and the next node.
struct CAudioParamQueueNode {
    CAudioParamQueuedChange* change;
    CAudioParamQueueNode* next;
};

class CAudioParamChangeQueue : public CCheckedObject, private sys::ListEntry {
public:
    static constexpr int32_t kMaxBlocks = 24; // at most 2^24 - 1 nodes

    CAudioParamChangeQueue() = default;
    // Releases the reference of every change still linked and frees the node blocks.
    ~CAudioParamChangeQueue();
    CAudioParamChangeQueue(const CAudioParamChangeQueue&) = delete;
    CAudioParamChangeQueue& operator=(const CAudioParamChangeQueue&) = delete;

    // Appends a new queued copy of the change (reference count 1). `out`, when given, receives it (null
    // after a failure). Fails, changing nothing, when the node pool is at its limit.
    CError* push(CAudioParam* param, const CAudioParamValueChange& change, double time,
                 CAudioParamQueuedChange** out = nullptr, CAudioParamRecordReserve* reserve = nullptr);
    // Merges the change into a queued change of the same parameter, row and time when the merge rule
    // allows: 1 when merged, 0 when the caller has to push it.
    int merge(CAudioParam* param, const CAudioParamValueChange& change, double time);
    // Takes a change held elsewhere into this queue too: appends it and adds a reference. Fails, changing
    // nothing, when the node pool is at its limit.
    CError* append(CAudioParamQueuedChange* change);

    // Walking and consuming: from first() along next; unlink() takes a node out (give the node before
    // it, or null for the first), puts it on the free list and releases its change.
    CAudioParamQueueNode* first() const { return m_first; }
    CAudioParamQueueNode* last() const { return m_last; }
    bool isEmpty() const { return m_first == nullptr; }
    void unlink(CAudioParamQueueNode* node, CAudioParamQueueNode* previous);
    // Unlinks every node (releasing the changes); the pool stays.
    void clear();
    // Grows the pool until it holds at least `nodes` nodes (or reaches its limit), so that a queue
    // filled on the audio thread takes its nodes from blocks allocated before.
    void reserve(int32_t nodes);

    // True when a push takes a node without growing the pool.
    bool hasFreeNode() const { return m_free != nullptr; }

    // The pool, for tests and diagnostics.
    int32_t nodesAllocated() const { return m_nodesAllocated; }
    int32_t blockCount() const { return m_blockCount; }
    int32_t count() const;

    // Lowers the pool limit (tests only; 1 to kMaxBlocks).
    void setBlockLimitForTesting(int32_t blocks) { m_blockLimit = blocks; }

private:
    friend class CAudioParamRetiredRecords;

    // A free node, growing the pool by one block when none is left; null at the pool limit.
    CAudioParamQueueNode* takeNode();
    // Adds the next block to the pool and its nodes to the free list; false at the pool limit.
    bool grow();
    void linkLast(CAudioParamQueueNode* node, CAudioParamQueuedChange* change);
    CError* poolFullError() const;

    int32_t m_nodesAllocated = 0;
    int32_t m_blockCount = 0;
    CAudioParamQueueNode* m_blocks[kMaxBlocks] = {};
    CAudioParamQueueNode* m_free = nullptr;
    CAudioParamQueueNode* m_first = nullptr;
    CAudioParamQueueNode* m_last = nullptr;
    int32_t m_blockLimit = kMaxBlocks;
};

// Change records and queues a thread that must not free let go (the collector's audio thread): they wait
// in lock-free lists until a thread that may free destroys them. Retiring takes no lock and allocates
// nothing; freeing runs on any thread, also while records are being retired.
class alignas(16) CAudioParamRetiredRecords {
public:
    CAudioParamRetiredRecords() = default;
    // Destroys what waits.
    ~CAudioParamRetiredRecords();
    CAudioParamRetiredRecords(const CAudioParamRetiredRecords&) = delete;
    CAudioParamRetiredRecords& operator=(const CAudioParamRetiredRecords&) = delete;

    // A record no longer referenced, or an emptied queue no longer used.
    void retire(CAudioParamQueuedChange* record);
    void retire(CAudioParamChangeQueue* queue);
    // A thread that may free: destroys the records and queues retired so far.
    void freeRetired();
    bool hasRetired() const { return m_count.load(std::memory_order_acquire) > 0; }
    int32_t count() const { return m_count.load(std::memory_order_relaxed); }

    // While a scope is open on a thread, the records whose last reference that thread drops and that
    // hold memory of their own go to `target` instead of being destroyed (a null target: destroyed, as
    // without a scope). Scopes nest; the innermost counts.
    class Scope {
    public:
        explicit Scope(CAudioParamRetiredRecords* target);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CAudioParamRetiredRecords* m_previous;
    };
    // The calling thread's innermost scope's list, or null.
    static CAudioParamRetiredRecords* current();

private:
    sys::LockFreeList m_records;
    sys::LockFreeList m_queues;
    std::atomic<int32_t> m_count{0};
};

} // namespace qor

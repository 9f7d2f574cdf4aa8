/*
 * Queues timed value changes of audio parameters as reference-counted records, each holding its
 * own copy of a run of elements, whether plain numbers or items copied into its own item store. A
 * new change for the same parameter, row and near-equal time can be merged into a queued record
 * instead of taking a node. Records are recycled through a shared lock-free free list and an
 * optional per-caller reserve. Queue nodes come from blocks of doubling size. When the last
 * reference goes, a record holding heap memory is retired to the calling thread's open scope, if
 * there is one, and destroyed later by freeRetired.
 */
#include "Audio/CAudioParamChangeQueue.h"

#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Core/CSmallBlockAllocator.h"
#include "Core/CString.h"
#include "Platform/LockFreeList.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {

// Item indices travel as doubles in the value array; this rounds the double and narrows it through
// 64 bits to a 32-bit index.
int32_t itemIndex(double value) {
    return int32_t(int64_t(roundHalfAway(value)));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CAudioParamQueuedChange

CAudioParamQueuedChange::CAudioParamQueuedChange(CAudioParam* owner, const CAudioParamValueChange& source,
                                                 double at)
    : time(at), param(owner), thread(sys::currentThreadId()) {
    // Copies every field, then points items and values at this record's own storage so nothing
    // refers into the caller's change. A negative element count is stored as zero.
    change = source;
    change.items = &items;
    change.values = nullptr;
    const int32_t count = source.elementCount > 0 ? source.elementCount : 0;
    change.elementCount = count;
    if (count > 0) {
        // Capacity is counted in doubles, elements times esize: 3 elements of esize 2 need 6.
        // Nothing is kept because the buffer is still empty.
        reserveValues(count * source.format.esize, 0);
        writeValues(0, source, 0, count);
        change.values = m_values;
    }
}

// Only a heap buffer is released; the inline buffer is part of the object.
CAudioParamQueuedChange::~CAudioParamQueuedChange() {
    if (m_values != m_inline) CSmallBlockAllocator::release(m_values);
}

namespace {

// The free list of change records: a lock-free stack shared by every instance. A pop that loses its
// race may still read the link of a record another thread popped meanwhile, so a record is given back
// to the pool (which the sanitizer builds pass to the system's heap) only when no pop is under way;
// otherwise it goes on the list. The count bounds the list loosely: a push that finds it full gives the
// record back to the pool.
sys::LockFreeList g_freeRecords;
std::atomic<int32_t> g_freeRecordCount{0};
std::atomic<int32_t> g_freeRecordPops{0}; // pops of the list under way

// The pop count is raised and fenced before the pop, so a delete that checks it afterwards sees a
// pop under way. The record count drops only when a record was actually taken.
sys::ListEntry* popFreeRecord() {
    g_freeRecordPops.fetch_add(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    sys::ListEntry* record = g_freeRecords.pop();
    g_freeRecordPops.fetch_sub(1, std::memory_order_release);
    if (record) g_freeRecordCount.fetch_sub(1, std::memory_order_relaxed);
    return record;
}

} // namespace

// Only blocks of exactly this class's size are reused from the free list. Any other size goes to
// the allocator.
void* CAudioParamQueuedChange::operator new(std::size_t size) {
    if (size == sizeof(CAudioParamQueuedChange)) {
        if (sys::ListEntry* record = popFreeRecord()) return record;
    }
    return CSmallBlockAllocator::allocate(size);
}

void CAudioParamQueuedChange::operator delete(void* block) noexcept {
    if (!block) return;
    // The count is raised before the check. Below kMaxFreeRecords the record simply joins the
    // list.
    if (g_freeRecordCount.fetch_add(1, std::memory_order_relaxed) < kMaxFreeRecords) {
        g_freeRecords.push(static_cast<sys::ListEntry*>(block));
        return;
    }
    // A pop that began before this record left the list may still read its link: keep it.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (g_freeRecordPops.load(std::memory_order_seq_cst) != 0) {
        g_freeRecords.push(static_cast<sys::ListEntry*>(block));
        return;
    }
    // No pop is under way, so the optimistic count is undone and the block goes back to the pool.
    g_freeRecordCount.fetch_sub(1, std::memory_order_relaxed);
    CSmallBlockAllocator::release(block);
}

// Tries the free list first, then the caller's reserve (which may be null), then the allocator.
void* CAudioParamQueuedChange::operator new(std::size_t size, CAudioParamRecordReserve* reserve) {
    if (size == sizeof(CAudioParamQueuedChange)) {
        if (sys::ListEntry* record = popFreeRecord()) return record;
        if (reserve) {
            if (void* record = reserve->take()) return record;
        }
    }
    return CSmallBlockAllocator::allocate(size);
}

// Runs only when the constructor throws. It hands the block to the ordinary delete, so the block
// joins the free list, not the reserve.
void CAudioParamQueuedChange::operator delete(void* block, CAudioParamRecordReserve*) noexcept {
    operator delete(block);
}

// Records left in the reserve are raw memory, so they go straight back to the allocator.
CAudioParamRecordReserve::~CAudioParamRecordReserve() {
    while (sys::ListEntry* record = m_records.pop())
        CSmallBlockAllocator::release(record);
}

// Tops the reserve up to m_size with unconstructed blocks, each large enough for one record.
void CAudioParamRecordReserve::fill() {
    while (m_count.load(std::memory_order_relaxed) < m_size) {
        m_records.push(static_cast<sys::ListEntry*>(CSmallBlockAllocator::allocate(sizeof(CAudioParamQueuedChange))));
        m_count.fetch_add(1, std::memory_order_relaxed);
    }
}

// The count drops only when a record was actually popped.
void* CAudioParamRecordReserve::take() {
    sys::ListEntry* record = m_records.pop();
    if (record) m_count.fetch_sub(1, std::memory_order_relaxed);
    return record;
}

// A relaxed read, so the value can lag pushes and pops on other threads.
int32_t CAudioParamQueuedChange::freeRecordCount() {
    return g_freeRecordCount.load(std::memory_order_relaxed);
}

// On the last reference, a record that holds heap memory is handed to the thread's open retire
// scope, if any. Otherwise, or when it holds only inline storage, it is deleted at once.
void CAudioParamQueuedChange::release() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    CAudioParamRetiredRecords* retired = CAudioParamRetiredRecords::current();
    if (retired && holdsMemory())
        retired->retire(this);
    else
        delete this;
}

bool CAudioParamQueuedChange::holdsMemory() const {
    return m_values != m_inline || items.holdsMemory();
}

// Never shrinks. keep is the number of leading doubles carried over into the new buffer.
void CAudioParamQueuedChange::reserveValues(int32_t numbers, int32_t keep) {
    if (numbers <= m_capacity) return;
    double* grown = static_cast<double*>(CSmallBlockAllocator::allocate(uint64_t(numbers) * sizeof(double)));
    if (keep > 0) std::memcpy(grown, m_values, uint64_t(keep) * sizeof(double));
    if (m_values != m_inline) CSmallBlockAllocator::release(m_values);
    m_values = grown;
    m_capacity = numbers;
}

// Only item formats (dtype nonzero) hold item references. Each element in [from, to) drops the
// item whose index it stores, one double per element.
void CAudioParamQueuedChange::releaseItems(int32_t from, int32_t to) {
    if (change.format.dtype == 0) return;
    for (int32_t k = from; k < to; ++k)
        items.removeItem(itemIndex(m_values[k]));
}

void CAudioParamQueuedChange::writeValues(int32_t at, const CAudioParamValueChange& source,
                                          int32_t sourceFirst, int32_t count) {
    // Numbers are copied as esize doubles per element. Items are copied one by one into this
    // record's store, and the new index is stored. Without a source item store, 0 is written.
    if (count <= 0 || !source.values) return;
    if (source.format.dtype == 0) {
        const int32_t o = source.format.esize;
        std::memcpy(m_values + int64_t(at) * o, source.values + int64_t(sourceFirst) * o,
                    uint64_t(count) * uint64_t(o) * sizeof(double));
        return;
    }
    for (int32_t k = 0; k < count; ++k) {
        const int32_t index = itemIndex(source.values[sourceFirst + k]);
        m_values[at + k] = source.items ? double(items.copyItem(index, *source.items)) : 0.0;
    }
}

// Returns 1 when next is absorbed, or 0 when the formats differ or a gap separates the runs.
// Worked case for u > v: queued elements 2..4 (v=2, b=3) and new elements 4..6 (u=4, n=3) give w=2
// and m=5. Item 2 is released, storage grows to 5 elements, and the new values are written from
// offset 2.
int CAudioParamQueuedChange::merge(const CAudioParamValueChange& next) {
    if (!(next.format == change.format)) return 0;
    const int32_t o = change.format.esize;
    const int32_t v = change.firstElement;
    const int32_t b = change.elementCount;
    const int32_t u = next.firstElement;
    const int32_t n = next.elementCount > 0 ? next.elementCount : 0;

    if (u > v) {
        if (u > v + b) return 0; // a gap between the runs; touching runs merge
        const int32_t w = u - v;
        const int32_t m = w + n;
        releaseItems(w, b < m ? b : m);
        if (m > b) {
            reserveValues(m * o, b * o);
            change.elementCount = m;
        }
        writeValues(w, next, 0, n);
        if (next.truncate) {
            // The elements cut off behind the new run are no longer referenced.
            if (m < b) releaseItems(m, b);
            change.elementCount = m;
            change.truncate = true;
        }
    } else if (next.truncate) {
        // The new run starts at or before the queued one and ends the row: it replaces the queued run.
        releaseItems(0, b);
        if (b < n) reserveValues(n * o, 0);
        change.firstElement = u;
        change.elementCount = n;
        change.truncate = true;
        writeValues(0, next, 0, n);
    } else {
        // Worked case: queued elements 5..8 (v=5, b=4) and new elements 3..6 (u=3, n=4) give d=2
        // and m=6. Two queued elements are covered, and elements 7..8 are kept as the tail, so the
        // result is elements 3..8. Because v <= u+n here, covered is never negative.
        if (v > u + n) return 0; // a gap
        const int32_t d = v - u;
        const int32_t m = d + b;
        if (n < m) {
            // The queued run reaches beyond the new one: new values, then the queued tail.
            const int32_t covered = n - d; // queued elements that the new run overwrites
            releaseItems(0, covered);
            double* tail = nullptr;
            // The tail must be saved first, because reserveValues(…, 0) may replace the buffer and
            // the new values overwrite its front. Small tails stay on the stack.
            double tailInline[kInlineValues];
            const int32_t tailNumbers = (b - covered) * o;
            if (tailNumbers > 0) {
                tail = tailNumbers <= kInlineValues ? tailInline
                                                    : static_cast<double*>(CSmallBlockAllocator::allocate(
                                                          uint64_t(tailNumbers) * sizeof(double)));
                std::memcpy(tail, m_values + int64_t(covered) * o, uint64_t(tailNumbers) * sizeof(double));
            }
            reserveValues(m * o, 0);
            writeValues(0, next, 0, n);
            if (tailNumbers > 0) {
                std::memcpy(m_values + int64_t(n) * o, tail, uint64_t(tailNumbers) * sizeof(double));
                if (tail != tailInline) CSmallBlockAllocator::release(tail);
            }
            change.elementCount = m;
        } else {
            // The new run covers the queued one.
            releaseItems(0, b);
            reserveValues(n * o, 0);
            writeValues(0, next, 0, n);
            change.elementCount = n;
        }
        change.firstElement = u;
    }
    // Refreshed because reserveValues may have moved the buffer.
    change.values = change.elementCount > 0 ? m_values : nullptr;
    thread = sys::currentThreadId(); // the latest change's maker
    return 1;
}

// ---------------------------------------------------------------------------------------------------
// CAudioParamChangeQueue

CAudioParamChangeQueue::~CAudioParamChangeQueue() {
    // Records are released before the node blocks that point to them are freed.
    clear();
    for (int32_t i = 0; i < m_blockCount; ++i)
        CSmallBlockAllocator::release(m_blocks[i]);
}

bool CAudioParamChangeQueue::grow() {
    // Worked case: the third block (i=2) holds 4 nodes, making 7 in all. Growth stops at the
    // smaller of m_blockLimit and kMaxBlocks.
    const int32_t limit = m_blockLimit < kMaxBlocks ? m_blockLimit : kMaxBlocks;
    if (m_blockCount >= limit) return false;
    // One more block, twice the size of the last: block i holds 2^i nodes.
    const int32_t size = int32_t(1) << m_blockCount;
    auto* block = static_cast<CAudioParamQueueNode*>(
        CSmallBlockAllocator::allocate(uint64_t(size) * sizeof(CAudioParamQueueNode)));
    m_blocks[m_blockCount] = block;
    ++m_blockCount;
    m_nodesAllocated = (int32_t(1) << m_blockCount) - 1;
    // Nodes are pushed in reverse, so the free list starts at block[0] and follows ascending
    // addresses.
    for (int32_t i = size - 1; i >= 0; --i) {
        block[i].change = nullptr;
        block[i].next = m_free;
        m_free = &block[i];
    }
    return true;
}

// Stops silently at the block limit, which can leave fewer nodes than asked for.
void CAudioParamChangeQueue::reserve(int32_t nodes) {
    while (m_nodesAllocated < nodes && grow()) {
    }
}

CAudioParamQueueNode* CAudioParamChangeQueue::takeNode() {
    // Returns null only when no node is free and no block can be added.
    if (!m_free && !grow()) return nullptr;
    CAudioParamQueueNode* node = m_free;
    m_free = node->next;
    return node;
}

void CAudioParamChangeQueue::linkLast(CAudioParamQueueNode* node, CAudioParamQueuedChange* change) {
    node->change = change;
    node->next = nullptr;
    if (m_last)
        m_last->next = node;
    else
        m_first = node;
    m_last = node;
}

CError* CAudioParamChangeQueue::poolFullError() const {
    return raiseError(
        CString::empty(),
        "@qorstr_CAudioParamChangeQueue_NodePoolFull Parameter change queue is full (%1 nodes).",
        CString::fromInt(m_nodesAllocated));
}

CError* CAudioParamChangeQueue::push(CAudioParam* param, const CAudioParamValueChange& change, double time,
                                     CAudioParamQueuedChange** out, CAudioParamRecordReserve* reserve) {
    if (out) *out = nullptr;
    // The node is taken before the record is built, so a full pool allocates no record. *out stays
    // null on failure.
    CAudioParamQueueNode* node = takeNode();
    if (!node) return poolFullError();
    auto* queued = new (reserve) CAudioParamQueuedChange(param, change, time);
    linkLast(node, queued);
    if (out) *out = queued;
    return nullptr;
}

CError* CAudioParamChangeQueue::append(CAudioParamQueuedChange* change) {
    CAudioParamQueueNode* node = takeNode();
    if (!node) return poolFullError();
    // The queue holds its own reference, which unlink releases.
    change->addRef();
    linkLast(node, change);
    return nullptr;
}

int CAudioParamChangeQueue::merge(CAudioParam* param, const CAudioParamValueChange& change, double time) {
    // Changes on row 9999 (all rows) are never merged.
    if (change.row == 9999) return 0;
    CAudioParamQueuedChange* candidate = nullptr;
    // Scans the whole queue. The last record of this parameter with the same row and a time within
    // kSameTime becomes the candidate. A later all-rows record for this parameter clears it,
    // though a match after that can set a new candidate.
    for (CAudioParamQueueNode* node = m_first; node; node = node->next) {
        CAudioParamQueuedChange* queued = node->change;
        if (queued->param != param) continue;
        if (queued->change.row == change.row &&
            std::fabs(queued->time - time) <= CAudioParamQueuedChange::kSameTime) {
            candidate = queued;
        } else if (queued->change.row == 9999 && candidate && !(candidate->time > queued->time)) {
            // An all-rows change after the candidate replaces the whole storage: merging across it
            // would move the new values before it.
            candidate = nullptr;
        }
    }
    return candidate ? candidate->merge(change) : 0;
}

// previous must be the node's predecessor, or null for the first node. The record is released
// last, once the list and the free list are consistent.
void CAudioParamChangeQueue::unlink(CAudioParamQueueNode* node, CAudioParamQueueNode* previous) {
    if (previous)
        previous->next = node->next;
    else
        m_first = node->next;
    if (m_last == node) m_last = previous;
    CAudioParamQueuedChange* change = node->change;
    node->change = nullptr;
    node->next = m_free;
    m_free = node;
    if (change) change->release();
}

void CAudioParamChangeQueue::clear() {
    // Node blocks stay allocated; only the destructor frees them.
    while (m_first)
        unlink(m_first, nullptr);
}

int32_t CAudioParamChangeQueue::count() const {
    // Walks the list, so the cost grows with the queue's length.
    int32_t n = 0;
    for (const CAudioParamQueueNode* node = m_first; node; node = node->next)
        ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------------
// CAudioParamRetiredRecords

namespace {

// The list of the calling thread's innermost open scope.
QOR_THREAD_LOCAL CAudioParamRetiredRecords* t_retireTo = nullptr;

} // namespace

CAudioParamRetiredRecords::~CAudioParamRetiredRecords() {
    freeRetired();
}

void CAudioParamRetiredRecords::retire(CAudioParamQueuedChange* record) {
    if (!record) return;
    // Counting before pushing lets freeRetired skip its work safely when the count is zero.
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_records.push(static_cast<sys::ListEntry*>(record));
}

void CAudioParamRetiredRecords::retire(CAudioParamChangeQueue* queue) {
    if (!queue) return;
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_queues.push(static_cast<sys::ListEntry*>(queue));
}

void CAudioParamRetiredRecords::freeRetired() {
    // A retire counts before it pushes: with no count, nothing waits or is on its way.
    if (!hasRetired()) return;
    // What is destroyed here is destroyed, not retired again, whatever scope the caller has open.
    Scope freeing(nullptr);
    int32_t freed = 0;
    // flush takes the whole list at once, so entries retired meanwhile wait for the next call. The
    // link is read before delete because delete can reuse the entry's link for the free list.
    for (sys::ListEntry* entry = m_records.flush(); entry; ++freed) {
        auto* record = static_cast<CAudioParamQueuedChange*>(entry);
        entry = entry->next;
        delete record;
    }
    for (sys::ListEntry* entry = m_queues.flush(); entry; ++freed) {
        auto* queue = static_cast<CAudioParamChangeQueue*>(entry);
        entry = entry->next;
        delete queue;
    }
    // Only the freed count is subtracted, so retires counted concurrently stay counted.
    if (freed > 0) m_count.fetch_sub(freed, std::memory_order_acq_rel);
}

// Saves the thread's current target and restores it on destruction, so scopes nest and must end on
// their own thread in reverse order of creation.
CAudioParamRetiredRecords::Scope::Scope(CAudioParamRetiredRecords* target) : m_previous(t_retireTo) {
    t_retireTo = target;
}

CAudioParamRetiredRecords::Scope::~Scope() {
    t_retireTo = m_previous;
}

CAudioParamRetiredRecords* CAudioParamRetiredRecords::current() {
    return t_retireTo;
}

} // namespace qor

#include "Audio/CZEPRAContext.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioRunPlan.h"
#include "Platform/ThreadSlot.h"

CZEPRAContextWorkspace::~CZEPRAContextWorkspace() = default;

namespace qor {

// ---------------------------------------------------------------------------------------------------
// The buffer reserve.

namespace {
// A buffer waiting in a list holds the list's link in its first bytes.
sys::ListEntry* entryOf(void* buffer) {
    auto* entry = static_cast<sys::ListEntry*>(buffer);
    entry->next = nullptr;
    return entry;
}

void freeChain(sys::ListEntry* e) {
    while (e) {
        sys::ListEntry* next = e->next;
        std::free(e);
        e = next;
    }
}
} // namespace

CZEPRABufferReserve::~CZEPRABufferReserve() {
    for (sys::LockFreeList& list : m_spare)
        freeChain(list.flush());
    freeChain(m_givenUp.flush());
}

int CZEPRABufferReserve::classOf(int bytes) {
    if (bytes < 16 || (bytes & (bytes - 1)) != 0) return -1;
    int k = 0;
    while ((1 << k) < bytes)
        ++k;
    return k < kClasses ? k : -1;
}

void* CZEPRABufferReserve::take(int sizeClass) {
    if (sizeClass < 0 || sizeClass >= kClasses) return nullptr;
    sys::ListEntry* e = m_spare[sizeClass].pop();
    if (!e) return nullptr;
    m_waiting[sizeClass].fetch_sub(1, std::memory_order_relaxed);
    return e;
}

void CZEPRABufferReserve::giveUp(void* buffer) {
    if (buffer) m_givenUp.push(entryOf(buffer));
}

void CZEPRABufferReserve::want(int sizeClass, int count) {
    if (sizeClass < 0 || sizeClass >= kClasses) return;
    int now = m_wanted[sizeClass].load(std::memory_order_relaxed);
    while (now < count && !m_wanted[sizeClass].compare_exchange_weak(now, count, std::memory_order_relaxed)) {
    }
}

int CZEPRABufferReserve::wanted(int sizeClass) const {
    return sizeClass >= 0 && sizeClass < kClasses ? m_wanted[sizeClass].load(std::memory_order_relaxed) : 0;
}

int CZEPRABufferReserve::waiting(int sizeClass) const {
    return sizeClass >= 0 && sizeClass < kClasses ? m_waiting[sizeClass].load(std::memory_order_relaxed) : 0;
}

void CZEPRABufferReserve::topUp() {
    freeChain(m_givenUp.flush());
    for (int k = 0; k < kClasses; ++k) {
        // Two threads topping up at once may make a few more than wanted: they wait for later growth.
        while (m_waiting[k].load(std::memory_order_relaxed) < m_wanted[k].load(std::memory_order_relaxed)) {
            void* buffer = std::malloc(size_t(1) << k);
            if (!buffer) return;
            m_spare[k].push(entryOf(buffer));
            m_waiting[k].fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// A preparation's buffers.

CZEPRABufferBag::~CZEPRABufferBag() {
    for (const Held& h : m_buffers)
        std::free(h.buffer);
    m_buffers.setCount(0);
}

bool CZEPRABufferBag::addFor(int bytes) {
    const int capacity = CZEPRAContext::capacityFor(bytes);
    const int sizeClass = CZEPRABufferReserve::classOf(capacity);
    if (sizeClass < 0) return false;
    void* buffer = std::malloc(size_t(capacity));
    if (!buffer) return false;
    m_buffers.append({buffer, sizeClass});
    return true;
}

bool CZEPRABufferBag::holds(int sizeClass) const {
    for (const Held& h : m_buffers)
        if (h.sizeClass == sizeClass) return true;
    return false;
}

void* CZEPRABufferBag::take(int sizeClass) {
    for (int i = m_buffers.count() - 1; i >= 0; --i) {
        if (m_buffers[i].sizeClass != sizeClass) continue;
        void* buffer = m_buffers[i].buffer;
        m_buffers[i] = m_buffers[m_buffers.count() - 1];
        m_buffers.setCount(m_buffers.count() - 1);
        return buffer;
    }
    return nullptr;
}

void CZEPRABufferBag::giveUpTo(CZEPRABufferReserve& reserve) {
    for (const Held& h : m_buffers)
        reserve.giveUp(h.buffer);
    m_buffers.setCount(0);
}

// ---------------------------------------------------------------------------------------------------
// The context.

CZEPRAContext::CZEPRAContext() {
    for (int i = 0; i < kSlotCount; ++i)
        m_slots[i].link = i + 1;
    m_slots[kSlotCount - 1].link = -1;
    for (int& head : m_freeHeads)
        head = -1;
    m_freeHeads[0] = 0;
}

CZEPRAContext::~CZEPRAContext() {
    // A top-up queued or running on the worker reaches the reserves.
    m_topUp.waitDone();
    // The kept links hold no slot (drained, renewed); their sets go before the slots do.
    for (sys::ListEntry* e = m_links.flush(); e;) {
        sys::ListEntry* next = e->next;
        delete static_cast<CAudioProcessLink*>(static_cast<CZEPRARetired*>(e));
        e = next;
    }
    // Whatever still waits goes first; the context frees its slots' buffers itself below.
    freeRetired();
    flush();
    for (auto it = m_workspaces.begin(); it; ++it)
        delete it->value;
    m_workspaces.clear();
    for (CZEPRASlot& s : m_slots) {
        std::free(s.buffer);
        s.buffer = nullptr;
        s.capacity = 0;
    }
    while (m_pool) {
        CZEPRAOp* next = m_pool->next;
        delete m_pool;
        m_pool = next;
    }
}

int CZEPRAContext::listOf(int capacity) {
    if (capacity <= 0) return 0;
    // 1 + the largest k with 2^k <= capacity, at most kFreeLists - 1 (the graph's blocks ask for slots
    // in every block it runs, so no loop here).
    const int k = int(std::bit_width(unsigned(capacity))) - 1;
    return std::min(k, kFreeLists - 2) + 1;
}

int CZEPRAContext::takeHead(int list) {
    const int index = m_freeHeads[list];
    CZEPRASlot& s = m_slots[index];
    m_freeHeads[list] = s.link;
    s.link = 1;
    s.inUse = true;
    ++m_used;
    if (m_used > m_peakUsed) m_peakUsed = m_used;
    return index;
}

void CZEPRAContext::pushFree(int index) {
    CZEPRASlot& s = m_slots[index];
    const int list = listOf(s.capacity);
    s.link = m_freeHeads[list];
    s.inUse = false;
    m_freeHeads[list] = index;
}

int CZEPRAContext::acquireSlot(int bytes) {
    // The smallest size that holds the request; a slot whose capacity is not a power of two (a request
    // beyond the largest class) waits in the list below its capacity and is looked at there too.
    int need = listOf(bytes);
    if (need > 0 && need < kFreeLists - 1 && (int64_t(1) << (need - 1)) < bytes) ++need;
    if (bytes <= 0) need = 1;
    // A free slot of the capacity the request is given comes first; then, while a preparation's
    // buffers are lent and one is of that capacity, a slot grows into it (a larger free slot stays for
    // the larger requests it was made for); then a larger free slot.
    // (The last list holds every size from 2^30 bytes on: its head must be looked at.)
    auto holds = [&](int list) {
        return m_freeHeads[list] >= 0 &&
               (list < kFreeLists - 1 || m_slots[m_freeHeads[list]].capacity >= bytes);
    };
    const int exact = listOf(capacityFor(bytes));
    if (exact >= need && exact < kFreeLists && holds(exact)) return takeHead(exact);
    const bool lent = m_lent && m_lent->holds(CZEPRABufferReserve::classOf(capacityFor(bytes)));
    for (int list = need; !lent && list < kFreeLists; ++list)
        if (holds(list)) return takeHead(list);
    if (m_freeHeads[need - 1] >= 0 && m_slots[m_freeHeads[need - 1]].capacity >= bytes) return takeHead(need - 1);
    // None large enough: the largest smaller buffer is replaced, else a slot without one is sized (a
    // lent buffer goes to a slot without one first).
    int list = need - 1;
    if (lent && m_freeHeads[0] >= 0) list = 0;
    while (list > 0 && m_freeHeads[list] < 0)
        --list;
    if (m_freeHeads[list] < 0) {
        for (int larger = need; lent && larger < kFreeLists; ++larger)
            if (holds(larger)) return takeHead(larger);
        spoilRecording();
        return -1;
    }
    CZEPRASlot& s = m_slots[m_freeHeads[list]];
    if (!growSlot(s, bytes)) return -1;
    return takeHead(list);
}

void CZEPRAContext::spoilRecording() const {
    if (m_recorder) m_recorder->spoil();
}

int CZEPRAContext::capacityFor(int bytes) {
    // The smallest power of two from kMinimumSlotBytes on that holds the request; beyond 2^30 the
    // request itself.
    if (bytes <= kMinimumSlotBytes) return kMinimumSlotBytes;
    if (bytes > (1 << 30)) return bytes;
    return int(std::bit_ceil(unsigned(bytes)));
}

bool CZEPRAContext::growSlot(CZEPRASlot& s, int bytes) {
    // A grown slot's old buffer is gone: a plan may have recorded its address.
    spoilRecording();
    // Capacities go in powers of two, at least one whole chunk of samples (kMinimumSlotBytes), so that
    // the few sizes a graph asks for soon fit every slot the free list hands out and a warm block
    // allocates nothing: a slot first taken for a small state and later for a block (after a change
    // of the graph, on the audio thread) holds the block without growing.
    const int capacity = capacityFor(bytes);
    const int sizeClass = CZEPRABufferReserve::classOf(capacity);
    void* block = m_lent ? m_lent->take(sizeClass) : nullptr;
    if (!block) {
        block = m_reserve.take(sizeClass);
        // What the reserve gave is made again on the worker (as is what it should have held).
        askForTopUp();
    }
    if (!block) {
        block = std::malloc(size_t(capacity));
        if (!block) return false;
        ++m_bufferMisses;
    }
    m_reserve.giveUp(s.buffer);
    s.buffer = block;
    s.capacity = capacity;
    ++m_bufferChanges;
    if (capacity > m_largest) m_largest = capacity;
    return true;
}

void CZEPRAContext::reserveSlots(int count, int bytes) {
    if (bytes < m_largest) bytes = m_largest;
    if (count <= 0) return;
    int need = listOf(bytes);
    if (need > 0 && need < kFreeLists - 1 && (int64_t(1) << (need - 1)) < bytes) ++need;
    if (bytes <= 0) need = 1;
    // The free slots large enough already count.
    for (int list = need; list < kFreeLists && count > 0; ++list)
        for (int index = m_freeHeads[list]; index >= 0 && count > 0; index = m_slots[index].link)
            --count;
    // The others grow, in the order they are unhooked; they go to the front of their list in that
    // order, so the first grown is handed out first.
    int grown[kSlotCount];
    int n = 0;
    for (int list = need - 1; list >= 0 && n < count; --list) {
        while (n < count && m_freeHeads[list] >= 0) {
            const int index = m_freeHeads[list];
            CZEPRASlot& s = m_slots[index];
            if (!growSlot(s, bytes)) break;
            m_freeHeads[list] = s.link;
            grown[n++] = index;
        }
    }
    for (int i = n - 1; i >= 0; --i)
        pushFree(grown[i]);
}

void CZEPRAContext::retainSlot(int index) {
    if (valid(index)) ++m_slots[index].link;
}

namespace {
QOR_THREAD_LOCAL bool t_freeingRetired = false;
} // namespace

bool CZEPRAContext::isFreeingRetired() {
    return t_freeingRetired;
}

CAudioProcessLink* CZEPRAContext::takeReservedLink() {
    sys::ListEntry* e = m_links.pop();
    askForTopUp();
    if (!e) return nullptr;
    m_linkCount.fetch_sub(1, std::memory_order_relaxed);
    return static_cast<CAudioProcessLink*>(static_cast<CZEPRARetired*>(e));
}

bool CZEPRAContext::keepLink(CAudioProcessLink* link) {
    if (!link || m_linkCount.load(std::memory_order_relaxed) >= kReservedLinks) return false;
    link->renew(0, 0.0);
    link->portChangeCounter = nullptr;
    m_linkCount.fetch_add(1, std::memory_order_relaxed);
    m_links.push(static_cast<CZEPRARetired*>(link));
    return true;
}

void CZEPRAContext::TopUpJob::runOwnedJob() {
    m_context->bufferReserve().topUp();
    m_context->topUpLinks();
}

void CZEPRAContext::topUpLinks() {
    // Two threads topping up at once may make a few more than wanted: they wait for later relinks.
    while (m_linkCount.load(std::memory_order_relaxed) < kReservedLinks) {
        auto* link = new CAudioProcessLink(this, 0, 0.0, nullptr);
        m_linkCount.fetch_add(1, std::memory_order_relaxed);
        m_links.push(static_cast<CZEPRARetired*>(link));
    }
}

void CZEPRAContext::freeRetired() {
    sys::ListEntry* e = m_retired.flush();
    if (!e) return;
    m_freeing.fetch_add(1, std::memory_order_acq_rel);
    const bool outer = t_freeingRetired;
    t_freeingRetired = true;
    while (e) {
        sys::ListEntry* next = e->next;
        delete static_cast<CZEPRARetired*>(e);
        e = next;
    }
    t_freeingRetired = outer;
    m_freeing.fetch_sub(1, std::memory_order_acq_rel);
}

void CZEPRAContext::deferRelease(int index) {
    if (index < 0 || index >= kSlotCount) return;
    m_deferred[index].fetch_add(1, std::memory_order_relaxed);
    m_deferredMask[index / 64].fetch_or(uint64_t(1) << (index % 64), std::memory_order_release);
    m_deferredAny.store(true, std::memory_order_release);
}

void CZEPRAContext::applyDeferredReleases() {
    m_deferredAny.store(false, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (int w = 0; w < kDeferredWords; ++w) {
        uint64_t bits = m_deferredMask[w].exchange(0, std::memory_order_acq_rel);
        while (bits) {
            const int index = w * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            for (int n = m_deferred[index].exchange(0, std::memory_order_acq_rel); n > 0; --n)
                releaseSlot(index);
        }
    }
}

void CZEPRAContext::releaseSlot(int index) {
    // Inside freeRetired on another thread the slot table is not this thread's to change.
    if (m_freeing.load(std::memory_order_relaxed) > 0 && t_freeingRetired) {
        deferRelease(index);
        return;
    }
    if (!valid(index)) return;
    CZEPRASlot& s = m_slots[index];
    if (s.link == 1) {
        pushFree(index);
        --m_used;
    } else {
        --s.link;
    }
}

int CZEPRAContext::refCount(int index) const {
    return valid(index) ? m_slots[index].link : 0;
}

CZEPRAOp* CZEPRAContext::newOp() {
    CZEPRAOp* op = m_pool;
    if (op) {
        m_pool = op->next;
        op->next = nullptr;
    } else {
        op = new CZEPRAOp;
    }
    for (int i = 0; i < CZEPRAOp::kMaxOperands; ++i) {
        op->slot[i] = -1;
        op->operand[i] = nullptr;
    }
    return op;
}

void CZEPRAContext::setOperand(CZEPRAOp* op, int i, int ref) {
    if (i < 0 || i >= CZEPRAOp::kMaxOperands) return;
    const int index = slotOf(ref);
    if (ref == -1 || !valid(index)) {
        op->slot[i] = -1;
        op->operand[i] = nullptr;
        return;
    }
    retainSlot(index);
    op->slot[i] = index;
    op->operand[i] = static_cast<char*>(m_slots[index].buffer) + byteOffsetOf(ref);
}

void CZEPRAContext::submitOp(CZEPRAOp* op) {
    const CZEPRAOpDesc* d = op->desc;
    if (d && d->kernel) {
        const int n = d->operandCount > uint32_t(CZEPRAOp::kMaxOperands) ? CZEPRAOp::kMaxOperands
                                                                         : int(d->operandCount);
        bool complete = true;
        for (int i = 0; i < n; ++i)
            complete = complete && op->operand[i] != nullptr;
        if (complete) {
            if (m_observer) m_observer(m_observerUser, op);
            if (m_recorder) m_recorder->recordOp(*op);
            d->kernel(op);
        } else {
            spoilRecording();
        }
    }
    for (int i = CZEPRAOp::kMaxOperands - 1; i >= 0; --i) {
        if (op->slot[i] >= 0) releaseSlot(op->slot[i]);
        op->slot[i] = -1;
    }
    op->next = m_pool;
    m_pool = op;
}

void CZEPRAContext::run(const CZEPRAOpDesc& desc, int count, double constant,
                        std::initializer_list<int> refs) {
    // What newOp, setOperand and submitOp do, on a record of its own: the op runs at once on this
    // thread, so the caller's references hold its slots throughout and it takes none of its own.
    if (!desc.kernel) return;
    CZEPRAOp op;
    op.desc = &desc;
    op.count = count;
    op.constant = constant;
    // The kernel runs when each of its operands names a slot in use.
    const int n = desc.operandCount > uint32_t(CZEPRAOp::kMaxOperands) ? CZEPRAOp::kMaxOperands
                                                                        : int(desc.operandCount);
    int i = 0;
    bool complete = true;
    for (int ref : refs) {
        if (i == CZEPRAOp::kMaxOperands) break;
        const int index = slotOf(ref);
        if (ref != -1 && valid(index)) {
            op.slot[i] = index;
            op.operand[i] = static_cast<char*>(m_slots[index].buffer) + byteOffsetOf(ref);
        } else if (i < n) {
            complete = false;
        }
        ++i;
    }
    if (!complete || i < n) {
        spoilRecording();
        return;
    }
    if (m_observer) m_observer(m_observerUser, &op);
    if (m_recorder) m_recorder->recordOp(op);
    desc.kernel(&op);
}

CZEPRAContextWorkspace* CZEPRAContext::findWorkspace(int key) const {
    auto it = m_workspaces.find(key);
    return it ? it->value : nullptr;
}

void CZEPRAContext::insertWorkspace(int key, CZEPRAContextWorkspace* workspace) {
    auto* node = m_workspaces.findOrInsert(key);
    if (node->value && node->value != workspace) delete node->value;
    node->value = workspace;
}

double* CZEPRAContext::samples(int ref) const {
    spoilRecording();
    return ioSamples(ref);
}

double* CZEPRAContext::ioSamples(int ref) const {
    const int index = slotOf(ref);
    if (ref == -1 || !valid(index)) return nullptr;
    return reinterpret_cast<double*>(static_cast<char*>(m_slots[index].buffer) + byteOffsetOf(ref));
}

} // namespace qor

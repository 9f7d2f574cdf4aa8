#include "Audio/CZEPRAContext.h"

#include <climits>
#include <cstdlib>

#include "Audio/CAudioRunPlan.h"

CZEPRAContextWorkspace::~CZEPRAContextWorkspace() = default;

namespace qor {

CZEPRAContext::CZEPRAContext() {
    for (int i = 0; i < kSlotCount; ++i)
        m_slots[i].link = i + 1;
    m_slots[kSlotCount - 1].link = -1;
    m_freeHead = 0;
}

CZEPRAContext::~CZEPRAContext() {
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

int CZEPRAContext::acquireSlot(int bytes) {
    const int index = m_freeHead;
    if (index < 0) {
        spoilRecording();
        return -1;
    }
    CZEPRASlot& s = m_slots[index];
    if (bytes > s.capacity && !growSlot(s, bytes)) return -1;
    m_freeHead = s.link;
    s.link = 1;
    s.inUse = true;
    ++m_used;
    if (m_used > m_peakUsed) m_peakUsed = m_used;
    return index;
}

void CZEPRAContext::spoilRecording() const {
    if (m_recorder) m_recorder->spoil();
}

bool CZEPRAContext::growSlot(CZEPRASlot& s, int bytes) {
    // A grown slot's old buffer is gone: a plan may have recorded its address.
    spoilRecording();
    // Capacities go in powers of two, at least one whole chunk of samples (kMinimumSlotBytes), so that
    // the few sizes a graph asks for soon fit every slot the free list hands out and a warm block
    // allocates nothing: a slot first taken for a small state and later for a block (after a change
    // of the graph, on the audio thread) holds the block without growing.
    int capacity = kMinimumSlotBytes;
    while (capacity < bytes && capacity <= (INT_MAX >> 1))
        capacity <<= 1;
    if (capacity < bytes) capacity = bytes;
    void* block = std::malloc(size_t(capacity));
    if (!block) return false;
    std::free(s.buffer);
    s.buffer = block;
    s.capacity = capacity;
    ++m_bufferChanges;
    if (capacity > m_largest) m_largest = capacity;
    return true;
}

void CZEPRAContext::reserveSlots(int count, int bytes) {
    if (bytes < m_largest) bytes = m_largest;
    for (int index = m_freeHead; index >= 0 && count > 0; index = m_slots[index].link, --count) {
        CZEPRASlot& s = m_slots[index];
        if (s.capacity < bytes && !growSlot(s, bytes)) return;
    }
}

void CZEPRAContext::retainSlot(int index) {
    if (valid(index)) ++m_slots[index].link;
}

void CZEPRAContext::releaseSlot(int index) {
    if (!valid(index)) return;
    CZEPRASlot& s = m_slots[index];
    if (s.link == 1) {
        s.link = m_freeHead;
        s.inUse = false;
        m_freeHead = index;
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

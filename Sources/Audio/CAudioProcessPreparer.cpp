#include "Audio/CAudioProcessPreparer.h"

#include <thread>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CZEPRAContext.h"
#include "Core/CError.h"
#include "Platform/CriticalSection.h"

namespace qor {

CProcessSeqItem::~CProcessSeqItem() {
    delete process;
}

CProcessPreparer::CProcessPreparer(CAudioProcessEnv* environment) : m_environment(environment) {}

CProcessPreparer::~CProcessPreparer() {
    freeGiven();
    for (Kind* kind : m_kinds)
        dropReady(*kind);
    m_kinds.clearOwned();
}

void CProcessPreparer::dropReady(Kind& kind) {
    sys::ListEntry* taken = kind.ready.flush();
    if (!taken) return;
    // A take that began before the flush may still read the first entry's link: wait until it is over.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint32_t taking = m_taking.load(std::memory_order_acquire);
    if (taking & 1u)
        while (m_taking.load(std::memory_order_acquire) == taking)
            std::this_thread::yield();
    for (sys::ListEntry* e = taken; e;) {
        sys::ListEntry* next = e->next;
        kind.readyCount.fetch_sub(1, std::memory_order_acq_rel);
        delete static_cast<CProcessSeqItem*>(e);
        e = next;
    }
}

int CProcessPreparer::addKind(CAudioProcessDefBase* definition, const CString& name, int group, int element,
                              bool inStack, bool groupBound, int wanted) {
    Kind* kind = m_kinds.appendNew();
    kind->definition = definition;
    kind->name = name;
    kind->group = group;
    kind->element = element;
    kind->inStack = inStack;
    kind->groupBound = groupBound;
    kind->wanted.store(wanted, std::memory_order_relaxed);
    return m_kinds.count() - 1;
}

CProcessSeqItem* CProcessPreparer::take(int kind) {
    if (kind < 0 || kind >= m_kinds.count()) return nullptr;
    Kind& k = *m_kinds[kind];
    m_taking.fetch_add(1, std::memory_order_seq_cst);
    sys::ListEntry* e = k.ready.pop();
    m_taking.fetch_add(1, std::memory_order_release);
    if (!e) return nullptr;
    k.readyCount.fetch_sub(1, std::memory_order_acq_rel);
    auto* item = static_cast<CProcessSeqItem*>(e);
    item->next = nullptr;
    return item;
}

void CProcessPreparer::want(int kind, int count) {
    if (kind >= 0 && kind < m_kinds.count()) m_kinds[kind]->wanted.store(count, std::memory_order_release);
}

void CProcessPreparer::giveBack(CProcessSeqItem* item) {
    if (item) m_given.push(item);
}

void CProcessPreparer::request() {
    // Outside a process call (the graph built or formatted at resume, on the host's thread) the
    // caller prepares itself: the worker never makes processes of a definition while that thread does.
    CAudioParamCollector* collector = m_environment ? m_environment->collector : nullptr;
    if (!collector || !collector->isProcessingHere()) {
        prepare();
        return;
    }
    if (isJobQueued()) return;
    // Counted before it is queued, so that the job's run finds the count to return: a change made off
    // the audio thread meanwhile waits for it (CAudioParamCollector::waitForPreparations).
    if (!m_counted.exchange(true, std::memory_order_acq_rel)) collector->preparationQueued();
    // The queue's hold on the preparer; the job drops it.
    m_refs.fetch_add(1, std::memory_order_acq_rel);
    if (!CAudioWorker::queue(this)) release();
}

void CProcessPreparer::retire() {
    {
        sys::ScopedLock hold(m_prepareLock);
        m_alive.store(false, std::memory_order_release);
        // A job still queued no longer makes anything: its count goes now, while the collector exists.
        countDone(m_counted.exchange(false, std::memory_order_acq_rel));
        // The owner is gone from the graph: no take runs any more. The processes made for it go while
        // what their destructors reach (definitions, collector, context) still exists.
        freeGiven();
        for (Kind* kind : m_kinds)
            dropReady(*kind);
    }
    release();
}

void CProcessPreparer::release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void CProcessPreparer::freeGiven() {
    for (sys::ListEntry* e = m_given.flush(); e;) {
        sys::ListEntry* next = e->next;
        delete static_cast<CProcessSeqItem*>(e);
        e = next;
    }
}

CProcessSeqItem* makePreparedItem(CAudioProcessDefBase* definition, const CString& name,
                                  CAudioProcessEnv& environment, int group, int element, bool inStack,
                                  bool groupBound, double rate) {
    auto* item = new CProcessSeqItem();
    item->name = name;
    CError* e = definition->createProcess(item->process, item->name, environment, 0.0, group, element, inStack,
                                          groupBound, false);
    if (e || !item->process) {
        if (e) {
            logError(e);
            delete e;
        }
        delete item;
        return nullptr;
    }
    // A container makes its first children now (a filter switch its alternative, from the values its
    // bindings hold before they are adopted); the audio thread's update replaces them only when the
    // adopted values ask for others.
    item->process->buildPrepared();
    item->process->prepareRoom();
    if (rate > 0.0) item->process->prepareFormat(rate);
    return item;
}

CProcessSeqItem* CProcessPreparer::make(Kind& kind) {
    if (!kind.definition || !m_environment) return nullptr;
    return makePreparedItem(kind.definition, kind.name, *m_environment, kind.group, kind.element, kind.inStack,
                            kind.groupBound, m_madeRate);
}

void CProcessPreparer::prepare() {
    sys::ScopedLock hold(m_prepareLock);
    // Retired: what it held went with its owner, and the environment may be gone.
    if (!m_alive.load(std::memory_order_acquire)) return;
    // Taken first: a request made while this runs counts again for the next run.
    const bool counted = m_counted.exchange(false, std::memory_order_acq_rel);
    freeGiven();
    if (m_environment && m_environment->context) m_environment->context->freeRetired();
    // The buffers slots gave up are freed, and what the context's reserve should hold is made.
    if (m_environment && m_environment->context) {
        m_environment->context->bufferReserve().topUp();
        m_environment->context->topUpLinks();
    }
    CAudioProcessPreparation preparation;
    // Processes made for another rate than the one they will receive go (the audio thread may take
    // one meanwhile, which sets itself up there as before).
    const double rate = m_rate.load(std::memory_order_acquire);
    if (rate != m_madeRate) {
        m_madeRate = rate;
        for (Kind* kind : m_kinds)
            dropReady(*kind);
    }
    for (Kind* kind : m_kinds) {
        const int wanted = kind->wanted.load(std::memory_order_acquire);
        // What waits beyond the count wanted stays for a later rise (only the audio thread pops).
        while (kind->readyCount.load(std::memory_order_acquire) < wanted) {
            CProcessSeqItem* item = make(*kind);
            if (!item) break; // logged; the audio thread makes it on the spot
            kind->ready.push(item);
            kind->readyCount.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    countDone(counted);
}

void CProcessPreparer::countDone(bool counted) {
    if (!counted) return;
    if (CAudioParamCollector* collector = m_environment ? m_environment->collector : nullptr)
        collector->preparationDone();
}

} // namespace qor

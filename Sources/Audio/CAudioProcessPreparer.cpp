#include "Audio/CAudioProcessPreparer.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CZEPRAContext.h"
#include "Core/CError.h"

namespace qor {

CProcessSeqItem::~CProcessSeqItem() {
    delete process;
}

CProcessPreparer::CProcessPreparer(CAudioProcessEnv* environment) : m_environment(environment) {}

CProcessPreparer::~CProcessPreparer() {
    freeGiven();
    for (Kind* kind : m_kinds)
        for (sys::ListEntry* e = kind->ready.flush(); e;) {
            sys::ListEntry* next = e->next;
            delete static_cast<CProcessSeqItem*>(e);
            e = next;
        }
    m_kinds.clearOwned();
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
    sys::ListEntry* e = k.ready.pop();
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
    CAudioParamCollector* collector = m_environment ? m_environment->collector : nullptr;
    if (!collector || !collector->isAudioThread()) {
        prepare();
        return;
    }
    if (queued.load(std::memory_order_acquire)) return;
    // The list's hold on the preparer; the hand-over drops it.
    m_refs.fetch_add(1, std::memory_order_acq_rel);
    collector->handOvers().queue(this);
}

void CProcessPreparer::retire() {
    m_alive.store(false, std::memory_order_release);
    CAudioParamCollector* collector = m_environment ? m_environment->collector : nullptr;
    // Off the audio thread a queued preparation runs now (it only frees), so that the preparer does not
    // outlive the list that holds it; on the audio thread the list lets it go when it is applied.
    if (collector && queued.load(std::memory_order_acquire) && !collector->isAudioThread())
        collector->handOvers().apply(true);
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
    freeGiven();
    if (m_environment && m_environment->context) m_environment->context->freeRetired();
    const bool alive = m_alive.load(std::memory_order_acquire);
    // The buffers slots gave up are freed, and what the context's reserve should hold is made.
    if (alive && m_environment && m_environment->context) m_environment->context->bufferReserve().topUp();
    CAudioProcessPreparation preparation;
    // Processes made for another rate than the one they will receive go (the audio thread may take
    // one meanwhile, which sets itself up there as before).
    const double rate = m_rate.load(std::memory_order_acquire);
    if (alive && rate != m_madeRate) {
        m_madeRate = rate;
        for (Kind* kind : m_kinds)
            while (sys::ListEntry* e = kind->ready.pop()) {
                kind->readyCount.fetch_sub(1, std::memory_order_acq_rel);
                delete static_cast<CProcessSeqItem*>(e);
            }
    }
    for (Kind* kind : m_kinds) {
        const int wanted = alive ? kind->wanted.load(std::memory_order_acquire) : 0;
        // Beyond what is wanted: the audio thread may take one meanwhile, which is as good.
        while (kind->readyCount.load(std::memory_order_acquire) > wanted) {
            sys::ListEntry* e = kind->ready.pop();
            if (!e) break;
            kind->readyCount.fetch_sub(1, std::memory_order_acq_rel);
            delete static_cast<CProcessSeqItem*>(e);
        }
        while (alive && kind->readyCount.load(std::memory_order_acquire) < wanted) {
            CProcessSeqItem* item = make(*kind);
            if (!item) break; // logged; the audio thread makes it on the spot
            kind->ready.push(item);
            kind->readyCount.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

} // namespace qor

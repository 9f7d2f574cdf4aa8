#include "Audio/CAudioParam.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParamFilter.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CSmallBlockAllocator.h"
#include "Platform/LockRank.h"
#include "Platform/Thread.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {

// The outermost scope most recently opened on this thread and not closed yet.
QOR_THREAD_LOCAL CAudioParamLockScope* t_openScope = nullptr;
// Deferred calls of closed scopes running on this thread (nested): hand-overs are not applied from
// inside them (a raise of events there may wait for events this thread claimed further out).
QOR_THREAD_LOCAL int32_t t_runningDeferred = 0;
// The collector whose instance's process call runs on this thread (CAudioParamThreadRole).
QOR_THREAD_LOCAL const void* t_processing = nullptr;
// Set once this thread opens a lock scope outside a process call.
QOR_THREAD_LOCAL bool t_usesLocks = false;

// An outermost scope opens on this thread: outside a process call it marks a user of locks, and it
// applies what the processing threads handed over first, so that the operation sees (and follows) the
// host's automation.
void openingOutermost() {
    if (t_processing) return;
    t_usesLocks = true;
    CAudioParamHandOver::applyWaiting();
}

// Up to four numbers of a built change stay in the array itself.
using CLocalValues = CArray<double, 4 * sizeof(double)>;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Deferred calls and lock scopes

void CAudioParamDeferredCall::run() const {
    if (kind == kCallback) {
        if (callback) callback(object, argument);
        return;
    }
    if (!target) return;
    switch (kind) {
    case kBeginEdit:
        target->beginEdit(index);
        break;
    case kEndEdit:
        target->endEdit(index);
        break;
    default:
        target->automateParam(index, value);
        break;
    }
}

CAudioParamLockScope::CAudioParamLockScope(CAudioParam& param, CAudioParamLockScope* outer) {
    if (outer && outer->outermost()->m_lock == &param.m_lock) {
        m_outermost = outer->outermost();
        m_lock = m_outermost->m_lock;
        return;
    }
    open(param);
}

void CAudioParamLockScope::open(CAudioParam& param) {
    if (!t_openScope) {
        // Before any lock: a change made faster than the audio side prepares waits here.
        if (!t_processing && param.m_collector) param.m_collector->waitForPreparations();
        openingOutermost();
    }
    m_param = &param;
    m_lock = &param.m_lock;
    m_lock->enter();
    m_eventsBefore = param.m_eventsQueued;
    m_enclosing = t_openScope;
    t_openScope = this;
}

CAudioParamLockScope::CAudioParamLockScope() {
    if (!t_openScope) openingOutermost();
    m_enclosing = t_openScope;
    t_openScope = this;
}

CAudioParamLockScope::~CAudioParamLockScope() {
    if (m_outermost) return; // nested scopes never collect calls of their own
    if (m_lock) {
        // Nothing else open on this thread and the parameter's own events come first: they are claimed
        // before the lock is left, so that a thread that changes the parameter next does not raise them.
        if (!m_enclosing && m_deferred.count() > 0 && CAudioParam::isEventCall(m_deferred[0], m_param) &&
            m_param->m_eventsQueued > m_eventsBefore) {
            m_param->m_claims.append({m_eventsBefore + 1, m_param->m_eventsQueued});
            m_deferred[0].callback = &CAudioParam::runClaimedChangeEvents;
        }
        m_lock->leave();
    }
    t_openScope = m_enclosing;
    if (m_deferred.count() == 0) return;
    if (m_enclosing) {
        // A scope opened before this one is still open on this thread (it may hold a lock of another
        // parameter): its outermost scope runs the calls later.
        m_enclosing->appendCalls(m_deferred);
        return;
    }
    // Calls may defer further calls (an event's listeners): those go to scopes of their own.
    ++t_runningDeferred;
    for (int32_t i = 0; i < m_deferred.count(); ++i)
        m_deferred[i].run();
    --t_runningDeferred;
}

const void* CAudioParamThreadRole::processing() {
    return t_processing;
}

bool CAudioParamThreadRole::usesLocks() {
    return t_usesLocks;
}

CAudioParamThreadRole::Processing::Processing(const void* collector) : m_outer(t_processing) {
    t_processing = collector;
}

CAudioParamThreadRole::Processing::~Processing() {
    t_processing = m_outer;
}

CAudioParamThreadRole::KeepMark::KeepMark() : m_mark(t_usesLocks) {}

CAudioParamThreadRole::KeepMark::~KeepMark() {
    t_usesLocks = m_mark;
}

void CAudioParamLockScope::addDeferredCall(const CAudioParamDeferredCall& call) {
    outermost()->m_deferred.append(call);
}

void CAudioParamLockScope::addOrReplaceAutomation(CAudioExtParamHostBridge* target, uint32_t index,
                                                  double value) {
    CAudioParamLockScope* scope = outermost();
    for (int32_t i = 0; i < scope->m_deferred.count(); ++i) {
        CAudioParamDeferredCall& call = scope->m_deferred[i];
        if (call.kind == CAudioParamDeferredCall::kAutomate && call.target == target && call.index == index) {
            call.value = value;
            return;
        }
    }
    addAutomation(target, index, value);
}

bool CAudioParamLockScope::isAnyOpen() {
    return t_openScope != nullptr;
}

void CAudioParamLockScope::deferOrRun(const CAudioParamDeferredCall& call) {
    if (t_openScope) {
        t_openScope->addDeferredCall(call);
    } else {
        ++t_runningDeferred;
        call.run();
        --t_runningDeferred;
    }
}

void CAudioParamLockScope::appendCalls(const CallList& calls) {
    for (const CAudioParamDeferredCall& call : calls)
        addDeferredCall(call);
}

// ---------------------------------------------------------------------------------------------------
// Construction

CAudioParam::CAudioParam() : m_name(&CString::empty()) {
    m_lock.setRank(sys::kRankParam);
    // The raise lock is left out of the rank check: it is entered around the change hub's notification
    // and also inside a settings store's notification (a global setting saved by one instance is applied
    // to the others' parameters). No thread enters a store's notification while it holds a raise lock:
    // the saves run from deferred calls after the raise lock is left.
    // The applied values take their rows on the audio thread (the flush): the rows of the first groups
    // find their room made.
    appliedValues.reserveRows(CAudioParamStorage::kRoomyRows, kAppliedRowBlocks);
}

CAudioParam::~CAudioParam() {
    inFlight.clear();
    const int32_t blocks = std::min(m_listenerBlockCount.load(), kMaxListenerBlocks);
    for (int32_t i = 0; i < blocks; ++i)
        if (m_listenerBlocks[i]) CSmallBlockAllocator::release(m_listenerBlocks[i]);
}

// ---------------------------------------------------------------------------------------------------
// setValues

void CAudioParam::setValues(const CAudioParamValueChange& change, CAudioParamLockScope* outer,
                            const CAudioParamSetContext& context) {
    CAudioParamLockScope scope(*this, outer);

    // Gap filling: a run that starts behind the end of its row is widened back to the row's end with
    // default elements, so that listeners and undo see the whole written run.
    if (!change.isAllRows() && change.row >= 0) {
        const int32_t length = m_current.rowLength(change.row);
        const int32_t esize = change.format.esize;
        const int64_t widened =
            int64_t(change.firstElement) - length + (change.elementCount > 0 ? change.elementCount : 0);
        if (change.firstElement > length && esize >= 1 && widened * esize <= INT32_MAX) {
            const int32_t gap = change.firstElement - length;
            const int32_t count = int32_t(widened);
            CLocalValues values;
            values.setCount(count * esize);
            CAudioParamData items;
            const bool isData = change.format.dtype != CAudioParamFormat::kNumbers;
            if (isData && change.items) items.assign(*change.items);
            for (int32_t k = 0; k < gap; ++k) {
                const double* def = m_current.defaultElement(length + k);
                for (int32_t j = 0; j < esize; ++j) {
                    double v = def && j < m_current.esize() ? def[j] : 0.0;
                    if (isData)
                        v = double(items.copyItem(CAudioParamStorage::itemIndex(v), m_current.items()));
                    values[k * esize + j] = v;
                }
            }
            if (count > gap && change.values)
                std::memcpy(values.data() + int64_t(gap) * esize, change.values,
                            uint64_t(count - gap) * uint64_t(esize) * sizeof(double));
            CAudioParamValueChange wide = change;
            wide.firstElement = length;
            wide.elementCount = count;
            wide.values = values.data();
            if (isData) wide.items = &items;
            setValues(wide, &scope, context);
            return;
        }
    }
    writeAndAnnounce(change, scope, context);
}

void CAudioParam::writeAndAnnounce(const CAudioParamValueChange& change, CAudioParamLockScope& scope,
                                   const CAudioParamSetContext& context) {
    // NaN never travels to the audio side: it becomes the component's minimum.
    const CAudioParamValueChange* applied = &change;
    CAudioParamValueChange sane;
    CLocalValues saneValues;
    if (change.format.dtype == CAudioParamFormat::kNumbers && change.values && change.elementCount > 0 &&
        change.format.esize >= 1) {
        const int64_t numbers = int64_t(change.elementCount) * change.format.esize;
        for (int64_t i = 0; i < numbers; ++i) {
            if (!std::isnan(change.values[i])) continue;
            saneValues.setCount(int32_t(numbers));
            std::memcpy(saneValues.data(), change.values, uint64_t(numbers) * sizeof(double));
            for (int64_t k = i; k < numbers; ++k) {
                if (std::isnan(saneValues[int32_t(k)]))
                    saneValues[int32_t(k)] = m_info.minValue(int32_t(k % change.format.esize));
            }
            sane = change;
            sane.values = saneValues.data();
            applied = &sane;
            break;
        }
    }

    if (context.undo && !m_info.isUndoDisabled) {
        context.undo->recordBefore(*m_name, applied->row, m_current, false);
        m_current.setValues(*applied);
        context.undo->recordAfter(*m_name, applied->row, m_current, false);
    } else {
        m_current.setValues(*applied);
    }
    announce(*applied, scope, context, true);
}

void CAudioParam::announce(const CAudioParamValueChange& change, CAudioParamLockScope& scope,
                           const CAudioParamSetContext& context, bool select) {
    // A change the audio thread handed over itself goes again only when a change queued meanwhile may
    // reach the audio side after it: the audio side then ends with the value the current values hold.
    const bool handedOver =
        context.handedOver >= 0 && context.handedOver == m_graphSerial.load(std::memory_order_relaxed);
    if (!handedOver && context.batch) {
        logAndFree(context.batch->push(this, change, context.time));
        m_graphSerial.fetch_add(1, std::memory_order_release);
    } else if (!handedOver && m_collector) {
        m_collector->queueChange(this, change, context.immediate, context.time);
        m_graphSerial.fetch_add(1, std::memory_order_release);
    }
    if (select && m_selector) m_selector->selectEnumeratedPreset(change, context);
    if (m_collector && m_collector->changeHub()) queueChangeEvent(change, scope);
    for (int32_t i = 0; i < m_filters.count(); ++i)
        m_filters[i]->onParamChange(this, change, context);
}

// ---------------------------------------------------------------------------------------------------
// Change events

bool CAudioParam::isEventCall(const CAudioParamDeferredCall& call, const CAudioParam* param) {
    return call.kind == CAudioParamDeferredCall::kCallback && call.object == param &&
           (call.callback == &runChangeEvents || call.callback == &runClaimedChangeEvents);
}

void CAudioParam::queueChangeEvent(const CAudioParamValueChange& change, CAudioParamLockScope& scope) {
    if (CError* error = m_events.push(this, change, 0.0)) {
        logAndFree(error);
        return;
    }
    const int64_t last = ++m_eventsQueued;
    // One call per outermost scope raises the events up to the scope's last one.
    CAudioParamLockScope* outermost = scope.outermost();
    for (int32_t i = 0; i < outermost->m_deferred.count(); ++i) {
        CAudioParamDeferredCall& call = outermost->m_deferred[i];
        if (isEventCall(call, this)) {
            call.argument = reinterpret_cast<void*>(intptr_t(last));
            return;
        }
    }
    CAudioParamDeferredCall call;
    call.kind = CAudioParamDeferredCall::kCallback;
    call.callback = &runChangeEvents;
    call.object = this;
    call.argument = reinterpret_cast<void*>(intptr_t(last));
    outermost->addDeferredCall(call);
}

void CAudioParam::runChangeEvents(void* param, void* last) {
    static_cast<CAudioParam*>(param)->raiseChangeEvents(int64_t(reinterpret_cast<intptr_t>(last)), false);
}

void CAudioParam::runClaimedChangeEvents(void* param, void* last) {
    static_cast<CAudioParam*>(param)->raiseChangeEvents(int64_t(reinterpret_cast<intptr_t>(last)), true);
}

int32_t CAudioParam::pendingChangeEvents() {
    sys::ScopedLock locked(m_lock);
    return int32_t(m_eventsQueued - m_eventsRaised.load());
}

int64_t CAudioParam::foreignClaimEnd(int64_t next, bool claimed, int64_t last) const {
    for (const CEventClaim& claim : m_claims) {
        if (next < claim.first || next > claim.last) continue;
        if (claimed && claim.last == last) return 0; // the caller's own claim
        return claim.last;
    }
    return 0;
}

void CAudioParam::raiseChangeEvents(int64_t last, bool claimed) {
    // What the listeners defer (host calls, work that takes other locks) runs after the raise lock is
    // left.
    CAudioParamLockScope collected;
    bool raising = false;
    for (;;) {
        if (!raising) {
            m_raiseLock.enter();
            raising = true;
        }
        CAudioParamQueuedChange* record = nullptr;
        int64_t waitFor = 0;
        {
            sys::ScopedLock paramLocked(m_lock);
            const int64_t next = m_eventsRaised.load() + 1;
            // Events up to `last` that are still queued; later ones belong to their own scopes.
            if (next > last) {
                if (claimed) {
                    for (int32_t i = 0; i < m_claims.count(); ++i) {
                        if (m_claims[i].last == last) {
                            m_claims.removeAt(i);
                            break;
                        }
                    }
                }
                break;
            }
            waitFor = foreignClaimEnd(next, claimed, last);
            if (!waitFor) {
                CAudioParamQueueNode* node = m_events.first();
                if (!node) break;
                record = node->change;
                record->addRef();
                m_events.unlink(node, nullptr);
                m_eventsRaised.store(next);
            }
        }
        if (waitFor) {
            // Another thread raises these itself and comes for the raise lock right away.
            m_raiseLock.leave();
            raising = false;
            while (m_eventsRaised.load() < waitFor)
                std::this_thread::yield();
            continue;
        }
        if (CBridgeBase* hub = m_collector ? m_collector->changeHub() : nullptr) {
            CAudioParamChangeEvent event;
            event.source = const_cast<void*>(record->change.source);
            event.id = int64_t(reinterpret_cast<intptr_t>(this));
            event.param = this;
            event.change = &record->change;
            event.scope = &collected;
            hub->notifyBridges(&event);
        }
        record->release();
    }
    if (raising) m_raiseLock.leave();
}

// ---------------------------------------------------------------------------------------------------
// Other setters and the string getter

void CAudioParam::setValue(double value, bool immediate, double time, const void* source) {
    CAudioParamLockScope scope(*this, nullptr);
    if (!m_current.isFormatSet() || m_current.dtype() != CAudioParamFormat::kNumbers) return;
    CAudioParamValueChange change =
        CAudioParamValueChange::ofElement(0, 0, m_current.format(), &value, source ? source : this);
    change.truncate = true;
    change.items = &m_current.items();
    CAudioParamSetContext context;
    context.immediate = immediate;
    context.time = time;
    setValues(change, &scope, context);
}

void CAudioParam::setStringValue(int32_t group, int32_t element, const CString& text, const void* source,
                                 CAudioParamUndoRecorder* undo, CAudioParamChangeQueue* batch) {
    CAudioParamData items;
    const double value = double(items.addString(text));
    CAudioParamLockScope scope(*this, nullptr);
    if (!m_info.defined || m_info.format.dtype != CAudioParamFormat::kStrings) return;
    CAudioParamValueChange change;
    change.row = group;
    change.firstElement = element;
    change.elementCount = 1;
    change.truncate = false;
    change.source = source;
    change.format = m_info.format;
    change.values = &value;
    change.items = &items;
    CAudioParamSetContext context;
    context.undo = undo;
    context.batch = batch;
    setValues(change, &scope, context);
}

CString CAudioParam::getStringValue(int32_t group, int32_t element) {
    sys::ScopedLock locked(m_lock);
    if (!m_info.defined || m_info.format.dtype != CAudioParamFormat::kStrings) return CString();
    const int32_t index = CAudioParamStorage::itemIndex(m_current.elementValue(group, element));
    return m_current.items().getString(index);
}

// ---------------------------------------------------------------------------------------------------
// resetValues

void CAudioParam::applyDefaultRow(int32_t row, CAudioParamStorage& source, CAudioParamLockScope& scope,
                                  const CAudioParamSetContext& context) {
    CAudioParamValueChange change;
    change.row = row;
    change.firstElement = 0;
    change.truncate = true;
    change.source = this;
    change.format = source.format();
    change.items = &source.items();
    if (source.isFormatSet() && row < source.rowCount() && source.rowLength(row) > 0) {
        change.elementCount = source.rowLength(row);
        change.values = source.rowValues(row);
    }
    setValues(change, &scope, context);
}

void CAudioParam::resetValues(int32_t group, int32_t element, CAudioParamLockScope* outer,
                              const CAudioParamSetContext& context, bool fromFirstDefault) {
    CAudioParamLockScope scope(*this, outer);
    if (!m_info.defined || group >= m_current.rowCount()) return;

    if (group < 0) {
        const int32_t rows =
            m_current.rowCount() > m_defaults.rowCount() ? m_current.rowCount() : m_defaults.rowCount();
        for (int32_t i = 0; i < rows; ++i)
            applyDefaultRow(i, m_defaults, scope, context);
        return;
    }
    if (element == -1) {
        applyDefaultRow(group, m_defaults, scope, context);
        return;
    }
    if (element < 0) return;

    // The row grows element by element up to `element`, each as a change of its own.
    int32_t b = m_current.rowLength(group);
    if (m_current.isFormatSet() && element < b) b = element;
    const int32_t esize = m_current.esize() >= 1 ? m_current.esize() : 1;
    CLocalValues values;
    values.setCount(esize);
    auto currentDefault = [&](int32_t e) {
        const double* def = m_current.defaultElement(e);
        for (int32_t j = 0; j < esize; ++j)
            values[j] = def ? def[j] : 0.0;
    };
    CAudioParamValueChange change;
    change.row = group;
    change.elementCount = 1;
    change.truncate = false;
    change.source = this;
    while (b < element) {
        currentDefault(b);
        change.firstElement = b;
        change.format = m_current.format();
        change.items = &m_current.items();
        change.values = values.data();
        setValues(change, &scope, context);
        ++b;
    }

    const int32_t g = fromFirstDefault ? 0 : group;
    const int32_t e = fromFirstDefault ? 0 : element;
    change.firstElement = element;
    if (m_defaults.isFormatSet() && g < m_defaults.rowCount() && e < m_defaults.rowLength(g)) {
        const double* row = m_defaults.rowValues(g);
        const int32_t de = m_defaults.esize();
        for (int32_t j = 0; j < esize; ++j)
            values[j] = j < de ? row[int64_t(e) * de + j] : 0.0;
        change.format = m_defaults.format();
        change.items = &m_defaults.items();
    } else {
        currentDefault(e);
        change.format = m_current.format();
        change.items = &m_current.items();
    }
    change.values = values.data();
    setValues(change, &scope, context);
}

// ---------------------------------------------------------------------------------------------------
// setInfo, filters, preset naming

void CAudioParam::setInfo(const CAudioParamInfo& info, CAudioParamLockScope* outer,
                          const CAudioParamSetContext& context) {
    CAudioParamLockScope scope(*this, outer);
    if (m_info.defined && m_info.name == info.name && m_info.format.esize == info.format.esize &&
        m_info.format.dtype == info.format.dtype)
        return;

    const int32_t serial = m_info.format.infoSerial;
    m_info.assign(info);
    m_info.format.infoSerial = serial + 1;
    m_info.defined = true;

    m_selector = nullptr;
    if (!m_info.registryName.isEmpty() && m_info.format.esize == 1 &&
        m_info.format.dtype == CAudioParamFormat::kNumbers && m_collector) {
        if (CObject* origin = m_collector->pathOrigin())
            m_selector = dynamic_cast<CAudioParamPresetSelector*>(origin->findObject(m_info.registryName));
    }

    CAudioParamSetContext inner;
    inner.batch = context.batch;
    inner.immediate = context.immediate;
    inner.time = context.time;
    const int32_t esize = m_info.format.esize >= 1 ? m_info.format.esize : 1;
    for (int32_t i = 0; i < m_info.defaultRows.count(); ++i) {
        const CAudioParamDefaultRow* row = m_info.defaultRows[i];
        CAudioParamValueChange change;
        change.row = i == 0 ? CAudioParamValueChange::kAllRows : i;
        change.firstElement = 0;
        change.truncate = true;
        change.source = this;
        change.format = m_info.format;
        change.elementCount = row ? row->count() / esize : 0;
        change.values = row && row->count() > 0 ? row->data() : nullptr;
        change.items = &m_info.items;
        setValues(change, &scope, inner);
        m_defaults.setValues(change);
    }
}

void CAudioParam::addFilter(CAudioParamFilter* filter, double time) {
    if (!filter) return;
    m_filters.append(filter);
    CAudioParamSetContext context;
    context.immediate = true;
    context.time = time;
    const int32_t esize = m_info.format.esize >= 1 ? m_info.format.esize : 1;

    // The item indexes of the current values name the current values' own items.
    CAudioParamValueChange change;
    change.row = CAudioParamValueChange::kAllRows;
    change.firstElement = 0;
    change.truncate = true;
    change.source = this;
    change.format = m_info.format;
    change.elementCount = m_current.defaultLength() / esize;
    change.values = m_current.defaultValues();
    change.items = &m_current.items();
    filter->onParamChange(this, change, context);
    for (int32_t i = 0; i < m_current.rowCount(); ++i) {
        change.row = i;
        change.elementCount = m_current.rowLength(i);
        change.values = m_current.rowValues(i);
        filter->onParamChange(this, change, context);
    }
}

void CAudioParam::setPresetNameUser(int32_t group, CAudioParamUndoRecorder* undo) {
    // Callers hold this parameter's lock; the scope collects the host calls of the preset-name
    // parameters until the link lock and this lock are left.
    CAudioParamLockScope own(*this, nullptr);
    sys::ScopedLock linkLocked(m_linkLock);
    static const CString kUser("User");
    for (int32_t i = 0; i < m_presetNameParams.count(); ++i) {
        CAudioParam* p = m_presetNameParams[i];
        CAudioParamLockScope scope(*p, nullptr);
        if (!p->m_info.defined || p->m_info.format.dtype != CAudioParamFormat::kStrings) continue;
        const CAudioParamStorage& values = p->m_current;
        double held = 0.0;
        if (group >= 0 && group < values.rowCount() && values.rowLength(group) > 0) {
            held = values.rowValues(group)[0];
        } else if (const double* def = values.defaultElement(0)) {
            held = def[0];
        }
        if (values.items().getString(CAudioParamStorage::itemIndex(held)) == kUser) continue;
        CAudioParamData items;
        const double value = double(items.addString(kUser));
        CAudioParamValueChange change;
        change.row = group;
        change.firstElement = 0;
        change.elementCount = 1;
        change.truncate = false;
        change.source = this;
        change.format = p->m_info.format;
        change.values = &value;
        change.items = &items;
        CAudioParamSetContext context;
        context.undo = undo;
        p->setValues(change, &scope, context);
    }
}

void CAudioParam::addPresetNameParam(CAudioParam* param) {
    sys::ScopedLock linkLocked(m_linkLock);
    for (CAudioParam* p : m_presetNameParams) {
        if (p == param) return;
    }
    m_presetNameParams.append(param);
}

void CAudioParam::removePresetNameParam(CAudioParam* param) {
    sys::ScopedLock linkLocked(m_linkLock);
    for (int32_t i = 0; i < m_presetNameParams.count(); ++i) {
        if (m_presetNameParams[i] == param) {
            m_presetNameParams.removeAt(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Listener pool

CError* CAudioParam::takeListenerNode(CAudioParamListenerNode*& node) {
    node = static_cast<CAudioParamListenerNode*>(m_freeListeners.pop());
    if (!node) {
        const int32_t index = m_listenerBlockCount.fetch_add(1, std::memory_order_acq_rel);
        if (index >= kMaxListenerBlocks) {
            m_listenerBlockCount.fetch_sub(1, std::memory_order_acq_rel);
            return raiseError(*m_name,
                              "@qorstr_CAudioParam_takeListenerNode_Full Too many listeners on parameter (at "
                              "most %1).",
                              CString::fromInt(kMaxListenerBlocks * kListenerBlockSize));
        }
        auto* block = static_cast<CAudioParamListenerNode*>(
            CSmallBlockAllocator::allocate(uint64_t(kListenerBlockSize) * sizeof(CAudioParamListenerNode)));
        for (int32_t i = 0; i < kListenerBlockSize; ++i)
            new (&block[i]) CAudioParamListenerNode();
        m_listenerBlocks[index] = block;
        // The block's first node is the caller's; the others are pushed in ascending order, so the
        // block's last node is taken next.
        for (int32_t i = 1; i < kListenerBlockSize; ++i)
            m_freeListeners.push(&block[i]);
        node = &block[0];
    }
    *node = CAudioParamListenerNode();
    return nullptr;
}

void CAudioParam::releaseListener(CAudioParamListenerNode* node) {
    if (!node || node->param != this) return;
    if (node->linked) {
        for (CAudioParamListenerNode** link = &activeListeners; *link; link = &(*link)->next) {
            if (*link == node) {
                *link = node->next;
                break;
            }
        }
    }
    // A node that was never linked (prepared and not adopted) or was unlinked already goes back as it is.
    returnListenerNode(node);
}

void CAudioParam::returnListenerNode(CAudioParamListenerNode* node) {
    if (!node) return;
    node->param = nullptr;
    node->next = nullptr;
    node->linked = false;
    m_freeListeners.push(node);
}

// ---------------------------------------------------------------------------------------------------
// Hand-overs from the audio thread

namespace {

// Every list of the process (one per collector); guarded by g_listsLock, which the audio thread never
// takes (applyWaiting only tries it, and returns at once while nothing waits).
sys::CriticalSection g_listsLock{4000};
CAudioParamHandOverList* g_lists[CAudioParamHandOverList::kMaxLists] = {};
int32_t g_listCount = 0;
// Lists with items waiting.
std::atomic<int32_t> g_listsWaiting{0};
// Set while this thread applies hand-overs: what they cause does not start another round.
QOR_THREAD_LOCAL bool t_applyingHandOvers = false;

} // namespace

CAudioParamHandOverList::CAudioParamHandOverList(const std::atomic<uint32_t>* audioThread)
    : m_audioThread(audioThread) {
    sys::ScopedLock locked(g_listsLock);
    if (g_listCount < kMaxLists) g_lists[g_listCount++] = this;
}

CAudioParamHandOverList::~CAudioParamHandOverList() {
    sys::ScopedLock locked(g_listsLock);
    for (int32_t i = 0; i < g_listCount; ++i) {
        if (g_lists[i] != this) continue;
        g_lists[i] = g_lists[--g_listCount];
        g_lists[g_listCount] = nullptr;
        break;
    }
    if (m_waiting.exchange(false, std::memory_order_acq_rel)) g_listsWaiting.fetch_sub(1);
    // Items still queued are dropped; they learn that they are on no list any more (an item that
    // outlives the list must not come back to it).
    for (sys::ListEntry* entry = m_items.flush(); entry;) {
        auto* item = static_cast<CAudioParamHandOver*>(entry);
        entry = entry->next;
        item->queued.store(false, std::memory_order_release);
        item->handOverDropped();
    }
}

void CAudioParamHandOverList::queue(CAudioParamHandOver* item) {
    if (!item) return;
    if (!item->queued.exchange(true, std::memory_order_acq_rel)) m_items.push(item);
    if (!m_waiting.exchange(true, std::memory_order_acq_rel)) g_listsWaiting.fetch_add(1);
}

bool CAudioParamHandOverList::isAudioThread(uint32_t thread) const {
    return m_audioThread && thread != 0 && m_audioThread->load(std::memory_order_acquire) == thread;
}

void CAudioParamHandOverList::apply(bool wait) {
    if (wait) {
        m_applyLock.enter();
    } else if (!m_applyLock.tryEnter()) {
        return; // another thread applies them
    }
    const bool applying = t_applyingHandOvers;
    t_applyingHandOvers = true;
    {
        // The events of the changes are raised once all of them are applied, in the order applied.
        CAudioParamLockScope collected;
        if (m_waiting.exchange(false, std::memory_order_acq_rel)) g_listsWaiting.fetch_sub(1);
        sys::ListEntry* reversed = m_items.flushInOrder();
        while (reversed) {
            auto* item = static_cast<CAudioParamHandOver*>(reversed);
            reversed = reversed->next;
            // Cleared first: a hand-over made from here on queues the item again.
            item->queued.store(false, std::memory_order_release);
            item->applyHandOver();
        }
    }
    t_applyingHandOvers = applying;
    m_applyLock.leave();
}

void CAudioParamHandOver::applyWaiting() {
    if (g_listsWaiting.load(std::memory_order_acquire) == 0 || t_applyingHandOvers || t_runningDeferred > 0 ||
        CAudioParamLockScope::isAnyOpen() || t_processing)
        return;
    if (!g_listsLock.tryEnter()) return; // another thread applies them (or a list comes or goes)
    const uint32_t thread = sys::currentThreadId();
    bool audio = false;
    for (int32_t i = 0; i < g_listCount && !audio; ++i)
        audio = g_lists[i]->isAudioThread(thread);
    if (!audio) {
        for (int32_t i = 0; i < g_listCount; ++i) {
            if (g_lists[i]->hasWaiting()) g_lists[i]->apply(false);
        }
    }
    g_listsLock.leave();
}

} // namespace qor

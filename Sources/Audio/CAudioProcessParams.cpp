// Parameter bindings, sample-exact application of queued changes and wake-ups.
#include "Audio/CAudioProcessBase.h"

#include "Audio/CAudioParamValueChange.h"
#include "Audio/GraphMath.h"

namespace qor {

// Makes a binding for key, or returns null when key is already bound; callers take null as bound
// already and leave the existing binding untouched.
CProcessParamBinding* CAudioProcessBase::insertBinding(const void* key, bool isGroup0, bool isElement0,
                                                       int* changeMask) {
    auto* node = bindings.findOrInsert(key);
    if (node->value) return nullptr;
    CProcessParamBinding* b = new CProcessParamBinding;
    b->key = key;
    b->isGroup0 = isGroup0;
    b->isElement0 = isElement0;
    b->changeMask = changeMask;
    node->value = b;
    return b;
}

CProcessParamBinding* CAudioProcessBase::findBinding(const void* key) const {
    auto it = bindings.find(key);
    return it ? it->value : nullptr;
}

// Hands out an int cell whose address serves as a unique binding key for a local parameter. Cells
// come from zeroed blocks that never move, so earlier addresses stay valid; e.g. with blocks of 16
// cells, cell 37 is block 2, slot 5. Returns null once kMaxLocalBlocks blocks are full.
int* CAudioProcessBase::takeLocalCell() {
    if (localUsed >= localCapacity) {
        if (localBlockCount >= kMaxLocalBlocks) {
            graphLimitLog("local parameter refused: 256 local bindings", name);
            return nullptr;
        }
        localBlocks[localBlockCount++] = new int[kLocalBlockSize]();
        localCapacity += kLocalBlockSize;
    }
    const int i = localUsed++;
    return &localBlocks[i / kLocalBlockSize][i % kLocalBlockSize];
}

double CAudioProcessBase::getParamValue(const CAudioParamStorage* storage, double defaultValue) const {
    // Returns the default when there is no storage or its format is not set.
    if (!storage || !storage->isFormatSet()) return defaultValue;
    // The binding that owns the storage tells which row and element this process reads.
    bool group0 = false, element0 = false;
    // A linear search of the bindings; storage that no binding owns is read with this process's
    // own group and element.
    for (auto it = bindings.begin(); it; ++it) {
        if (&it->value->storage == storage) {
            group0 = it->value->isGroup0;
            element0 = it->value->isElement0;
            break;
        }
    }
    const int row = group0 ? 0 : groupIndex;
    const int element = element0 ? 0 : elementIndex;
    // A missing row or element reads through to the default row.
    if (const double* v = storage->elementValues(row, element)) return v[0];
    return defaultValue;
}

namespace {

// One more block of the wake-up pool, its entries put on the free list. False when the pool has all
// its blocks.
bool growWakeups(CProcessWakeup** blocks, int& blockCount, int& capacity, CProcessWakeup*& freeList) {
    // New entries go onto the front of the free list, so a block's last entry is taken first.
    if (blockCount >= CAudioProcessBase::kMaxWakeupBlocks) return false;
    CProcessWakeup* block = new CProcessWakeup[CAudioProcessBase::kWakeupBlockSize];
    blocks[blockCount++] = block;
    capacity += CAudioProcessBase::kWakeupBlockSize;
    for (int i = 0; i < CAudioProcessBase::kWakeupBlockSize; ++i) {
        block[i].next = freeList;
        freeList = &block[i];
    }
    return true;
}

} // namespace

void CAudioProcessBase::reserveWakeups(int count) {
    // Grows until the capacity reaches count or the pool has all its blocks; the loop body is
    // empty.
    while (wakeupCapacity < count &&
           growWakeups(wakeupBlocks, wakeupBlockCount, wakeupCapacity, wakeupFree)) {
    }
}

bool CAudioProcessBase::addWakeup(double when, uint8_t* flag) {
    // An empty free list grows the pool by one block; false only when the pool is at its block
    // limit.
    if (!wakeupFree && !growWakeups(wakeupBlocks, wakeupBlockCount, wakeupCapacity, wakeupFree)) {
        graphLimitLog("wake-up refused: pool full", name);
        return false;
    }
    CProcessWakeup* w = wakeupFree;
    wakeupFree = w->next;
    w->time = when;
    w->flag = flag;
    w->next = nullptr;
    // Appended at the tail, so the list keeps insertion order, not time order; applyParamChanges
    // scans all of it.
    if (wakeupTail)
        wakeupTail->next = w;
    else
        wakeupHead = w;
    wakeupTail = w;
    // Sets the same flag that listeners are given for queued changes.
    changesPending = true;
    return true;
}

void CAudioProcessBase::applyParamChanges() {
    // t1 is the end of the current sample; anything earlier is due now.
    const double t1 = time + 1.0 / sampleRate;
    // Wake-ups that are due.
    CProcessWakeup* prev = nullptr;
    for (CProcessWakeup* w = wakeupHead; w;) {
        CProcessWakeup* next = w->next;
        if (w->time < t1) {
            // A due wake-up sets its flag to 1 and goes back to the free list; the tail moves back
            // when the last entry goes.
            if (w->flag) *w->flag = 1;
            if (prev)
                prev->next = next;
            else
                wakeupHead = next;
            if (wakeupTail == w) wakeupTail = prev;
            w->next = wakeupFree;
            wakeupFree = w;
        } else {
            prev = w;
        }
        w = next;
    }
    // Queued changes take effect latencyTimeShift late: a change at time c is due when c +
    // latencyTimeShift < t1. update uses this horizon too.
    changeHorizon = t1 - latencyTimeShift;
    // With no bindings the queue is left for update alone.
    if (!bindings.isEmpty()) {
        CAudioParamQueueNode* before = nullptr;
        for (CAudioParamQueueNode* node = changeQueue.first(); node;) {
            CAudioParamQueueNode* next = node->next;
            CAudioParamQueuedChange* c = node->change;
            // A due change with no matching binding is dropped from the queue.
            if (c->time < changeHorizon) {
                if (CProcessParamBinding* b = findBinding(c->param)) {
                    b->storage.setValues(c->change);
                    if (b->changeMask) {
                        // The mask records which rows changed: every bit for all rows, else bit
                        // row & 31, so row 3 and row 35 both set 8.
                        if (c->change.row == CAudioParamValueChange::kAllRows)
                            *b->changeMask = -1;
                        else
                            *b->changeMask |= int(1u << (unsigned(c->change.row) & 31u));
                    }
                    changesApplied = true;
                }
                changeQueue.unlink(node, before);
            } else {
                before = node;
            }
            node = next;
        }
    }
    // update sees the masks and formatChanged of this call; both are cleared after it, so the next
    // call starts with none.
    update();
    if (changesApplied) {
        changesApplied = false;
        for (auto it = bindings.begin(); it; ++it)
            if (it->value->changeMask) *it->value->changeMask = 0;
    }
    formatChanged = false;
    // If work is still pending, the next pass is cut short at the earliest wake-up or shifted
    // change time.
    changesPending = !changeQueue.isEmpty() || wakeupHead != nullptr;
    if (!changesPending) return;
    bool any = false;
    double next = 0.0;
    for (CProcessWakeup* w = wakeupHead; w; w = w->next) {
        if (!any || w->time < next) next = w->time;
        any = true;
    }
    for (CAudioParamQueueNode* node = changeQueue.first(); node; node = node->next) {
        const double t = node->change->time + latencyTimeShift;
        if (!any || t < next) next = t;
        any = true;
    }
    // Samples until that time, rounded. passCount only shrinks here, and never below 1; e.g. 0.01
    // s ahead at 48000 Hz gives 480, so a passCount of 512 becomes 480 and one of 256 stays.
    const int s = graphRoundToInt((next - time) * sampleRate);
    if (s <= 1)
        passCount = 1;
    else if (s < passCount)
        passCount = s;
}

} // namespace qor

// ---------------------------------------------------------------------------------------------------
// Binding through the parameter collector.

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamFilter.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CError.h"
#include "Platform/ThreadSlot.h"

namespace qor {

namespace {
// Counts open preparations on this thread; they can nest, and a preparation is open while any of
// them is.
QOR_THREAD_LOCAL int t_preparations = 0;

// A listener for a binding: prepared (not linked) while a preparation is open on this thread.
CAudioParamListenerNode* listen(CAudioProcessBase* process, CAudioParamCollector* c, CAudioParam* param,
                                CAudioParamStorage* storage, int groupFilter, int elementFilter) {
    // Within a preparation the listener is only prepared, and listenersPending marks this process
    // for adoptPrepared; otherwise it is linked at once. Either way, changes go to this process's
    // queue and storage from the current time.
    if (CAudioProcessPreparation::isOpen()) {
        CAudioParamListenerNode* node = c->prepareListener(param, &process->changeQueue, storage,
                                                           &process->changesPending, groupFilter,
                                                           elementFilter, process->time);
        if (node) process->listenersPending = true;
        return node;
    }
    return c->addListener(param, &process->changeQueue, storage, &process->changesPending, groupFilter,
                          elementFilter, process->time);
}
} // namespace

CAudioProcessPreparation::CAudioProcessPreparation() {
    ++t_preparations;
}

CAudioProcessPreparation::~CAudioProcessPreparation() {
    --t_preparations;
}

bool CAudioProcessPreparation::isOpen() {
    return t_preparations > 0;
}

void CAudioProcessBase::adoptPrepared(double atTime) {
    // Time is set even when nothing is pending. listenersPending is cleared before the collector
    // check, so without a collector the prepared listeners are not adopted by a later call either.
    time = atTime;
    if (!listenersPending) return;
    listenersPending = false;
    CAudioParamCollector* c = collector();
    if (!c) return;
    for (CAudioParamListenerNode* node : listeners)
        c->adoptListener(node);
}

void CAudioProcessBase::adoptTaken(CAudioProcessBase* child) {
    // Inside a preparation the child only takes this process's time; its listeners wait for
    // adoption.
    if (CAudioProcessPreparation::isOpen())
        child->time = time;
    else
        child->adoptPrepared(time);
}

void CAudioProcessBase::bindParam(int index, CAudioParamStorage** storage, int* changeMask) {
    if (!definition) return;
    // An index with no allocation in the definition binds nothing and leaves *storage untouched.
    auto it = definition->paramAllocs.find(index);
    if (!it || !it->value) return;
    bindParamAlloc(it->value, storage, changeMask);
}

void CAudioProcessBase::bindParamAlloc(const CAudioParamAllocDef* alloc, CAudioParamStorage** storage,
                                       int* changeMask) {
    if (!alloc || !definition) return;
    // Scope flags given by the allocation override the definition's group0 and element0.
    bool group0 = definition->isGroup0;
    bool element0 = definition->isElement0;
    if (const CAudioParamScopeDef* scope = alloc->scope()) {
        if (scope->isGroup0Given()) group0 = scope->group0();
        if (scope->isElement0Given()) element0 = scope->element0();
    }
    CString fullName = name ? *name : CString();
    fullName.appendText(".");
    fullName.append(alloc->paramName());
    const CAudioParamDef* paramDef = alloc->paramDef();
    CAudioParamCollector* c = collector();
    // Remapped or global parameters are shared through the collector and keyed by the parameter.
    // Others get a local cell as key and get no listener.
    if (c && (c->isRemapped(fullName) || (paramDef && paramDef->info().isGlobal))) {
        CAudioParam* param = c->getRemappedParam(fullName);
        CProcessParamBinding* b = insertBinding(param, group0, element0, changeMask);
        if (!b) return; // bound already
        if (storage) *storage = &b->storage;
        // A filter of -1 passes everything: all groups when the process is not group-bound, uses
        // all groups or reads row 0; elements work the same way.
        const int groupFilter = (!isGroupBound || useAllGroups || group0) ? -1 : groupIndex;
        const int elementFilter = (useAllElements || element0) ? -1 : elementIndex;
        if (CAudioParamListenerNode* node = listen(this, c, param, &b->storage, groupFilter, elementFilter))
            listeners.append(node);
        return;
    }
    int* cell = takeLocalCell();
    if (!cell) return;
    CProcessParamBinding* b = insertBinding(cell, group0, element0, changeMask);
    if (!b) return;
    if (storage) *storage = &b->storage;
    // Local storage starts from the parameter's info for this group and element.
    if (paramDef) b->storage.initFromInfo(paramDef->info(), groupIndex, elementIndex);
}

CAudioParam* CAudioProcessBase::bindNamedParam(const CString& fullName, CProcessParamBinding* binding,
                                               bool allElements, bool allGroups) {
    CAudioParamCollector* c = collector();
    if (!c || !binding) return nullptr;
    // The binding stays with the caller and is not entered in bindings, so findBinding never
    // returns it and applyParamChanges never fills it; the owner applies the changes, as
    // CAudioProcessMB::update does.
    CAudioParam* param = c->getRemappedParam(fullName);
    binding->key = param;
    const bool group0 = definition && definition->isGroup0;
    const bool element0 = definition && definition->isElement0;
    binding->isGroup0 = group0;
    binding->isElement0 = element0;
    // Unlike bindParamAlloc, isGroupBound and the use-all flags play no part; only the arguments
    // and the definition's flags lift the filters.
    const int groupFilter = (allGroups || group0) ? -1 : groupIndex;
    const int elementFilter = (allElements || element0) ? -1 : elementIndex;
    if (CAudioParamListenerNode* node = listen(this, c, param, &binding->storage, groupFilter, elementFilter))
        listeners.append(node);
    return param;
}

CError* CAudioProcessBase::addParamFilter(CAudioParamFilterDef* filterDef) {
    // A missing definition, or one that makes no filter, adds nothing and succeeds.
    if (!filterDef) return nullptr;
    CAudioParamFilter* filter = nullptr;
    if (CError* e = filterDef->newFilter(filter)) return passError(e);
    if (!filter) return nullptr;
    // The definition's names are relative to this process's full name.
    const CString base = name ? *name : CString();
    CStringArray inputs, outputs;
    for (const CString* n : filterDef->inputNames)
        inputs.append(CAudioProcessDefBase::resolveParamName(n ? *n : CString(), base));
    for (const CString* n : filterDef->outputNames)
        outputs.append(CAudioProcessDefBase::resolveParamName(n ? *n : CString(), base));
    // A filter that fails init is deleted and not kept.
    if (CError* e = filter->init(filterDef, collector(), inputs, outputs)) {
        delete filter;
        return passError(e);
    }
    // The filter is attached at this process's current time.
    filter->attach(time);
    paramFilters.append(filter);
    return nullptr;
}

} // namespace qor

// Parameter bindings, sample-exact application of queued changes and wake-ups.
#include "Audio/CAudioProcessBase.h"

#include "Audio/CAudioParamValueChange.h"
#include "Audio/GraphMath.h"

namespace qor {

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
    if (!storage || !storage->isFormatSet()) return defaultValue;
    // The binding that owns the storage tells which row and element this process reads.
    bool group0 = false, element0 = false;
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

bool CAudioProcessBase::addWakeup(double when, uint8_t* flag) {
    if (!wakeupFree) {
        if (wakeupBlockCount >= kMaxWakeupBlocks) {
            graphLimitLog("wake-up refused: pool full", name);
            return false;
        }
        CProcessWakeup* block = new CProcessWakeup[kWakeupBlockSize];
        wakeupBlocks[wakeupBlockCount++] = block;
        wakeupCapacity += kWakeupBlockSize;
        for (int i = 0; i < kWakeupBlockSize; ++i) {
            block[i].next = wakeupFree;
            wakeupFree = &block[i];
        }
    }
    CProcessWakeup* w = wakeupFree;
    wakeupFree = w->next;
    w->time = when;
    w->flag = flag;
    w->next = nullptr;
    if (wakeupTail)
        wakeupTail->next = w;
    else
        wakeupHead = w;
    wakeupTail = w;
    changesPending = true;
    return true;
}

void CAudioProcessBase::applyParamChanges() {
    const double t1 = time + 1.0 / sampleRate;
    // Wake-ups that are due.
    CProcessWakeup* prev = nullptr;
    for (CProcessWakeup* w = wakeupHead; w;) {
        CProcessWakeup* next = w->next;
        if (w->time < t1) {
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
    changeHorizon = t1 - latencyTimeShift;
    if (!bindings.isEmpty()) {
        CAudioParamQueueNode* before = nullptr;
        for (CAudioParamQueueNode* node = changeQueue.first(); node;) {
            CAudioParamQueueNode* next = node->next;
            CAudioParamQueuedChange* c = node->change;
            if (c->time < changeHorizon) {
                if (CProcessParamBinding* b = findBinding(c->param)) {
                    b->storage.setValues(c->change);
                    if (b->changeMask) {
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
    update();
    if (changesApplied) {
        changesApplied = false;
        for (auto it = bindings.begin(); it; ++it)
            if (it->value->changeMask) *it->value->changeMask = 0;
    }
    formatChanged = false;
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
    const int s = graphRoundToInt((next - time) * sampleRate);
    if (s <= 1)
        passCount = 1;
    else if (s < passCount)
        passCount = s;
}

} // namespace qor

/*
 * Gathers visualization records and listener counts for named viz slots, and shares records
 * between instances through export slot tables held by a slot manager. Records queued by queueData
 * wait in a map under m_dataLock until writeVizData swaps it out and streams it, adds the export
 * entries this instance listens to, and ends with a zero count. Listener changes come from
 * addListen/removeListen through a lock-free list and from the held tables' pending listens;
 * applyListenChanges, run between blocks, folds both into each slot's count and writes the slot's
 * "-enable" parameter when a count crosses zero. init must run before any of this, and deinit must
 * run while the parameter collector still exists.
 */
#include "Audio/CAudioVizCollector.h"

#include <cmath>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/LockRank.h"

namespace qor {

// All four locks share one rank, and the subject is opened only once they are set up.
CAudioVizCollector::CAudioVizCollector() : CBridgeBase(CDeferOpen()) {
    m_slotLock.setRank(sys::kRankVizCollector);
    m_dataLock.setRank(sys::kRankVizCollector);
    m_exportLock.setRank(sys::kRankVizCollector);
    m_exportListenLock.setRank(sys::kRankVizCollector);
    openSubject();
}

CAudioVizCollector::~CAudioVizCollector() {
    // The subject is closed before the watches go, then pending enable jobs are awaited because
    // each job points into an entry of m_slots.
    closeSubject();
    for (CParamWatch*& watch : m_watches) {
        delete watch;
        watch = nullptr;
    }
    // An enable job may still be queued or running on the worker.
    waitForEnables();
    // The pending data map owns one record list per data name, and each list is deleted along with
    // its records.
    delete m_pendingExportListens;
    if (m_pendingData) {
        for (auto it = m_pendingData->begin(); it; ++it)
            delete it->value;
        delete m_pendingData;
    }
}

void CAudioVizCollector::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
}

// The enable definition is looked up from the shared root, or this object's root when there is
// none, so one definition serves every instance; the environment and parameter collector are
// required attributes.
CError* CAudioVizCollector::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    CObject* shared = sharedRoot() ? sharedRoot() : root;
    if (!shared) shared = this;
    if (CError* e = shared->findObjectChecked(m_enableDef, CString("audio.param-enable-viz")))
        return passError(e, fullName);
    if (CError* e = findObjectByAttr(m_env, CString("env"), true)) return passError(e, fullName);
    if (CError* e = findObjectByAttr(m_paramCollector, CString("param-collector"), true))
        return passError(e, fullName);
    const CString exportSlotName = getAttrString(CString("export-slot-param"));
    // Without an export-slot-param attribute there is no slot manager, and every export path
    // (tables, names, export listens) stays idle.
    if (exportSlotName.isEmpty()) {
        m_slotManager = nullptr;
        return nullptr;
    }
    m_slotManager = CAudioVizSlotManager::attach(m_instanceKey);
    // Reset so that the next writeExportData takes the manager's names version as new (unless that
    // version is also -1) and notifies the bridges.
    m_seenNamesVersion = -1;
    const CString colorName = getAttrString(CString("export-color-param"));
    const CString* names[4] = {&exportSlotName, nullptr, nullptr, &colorName};
    const CString groupNames("plugin.modMain.io-params.group-names");
    const CString instanceName("plugin.modMain.instance-name");
    names[1] = &groupNames;
    names[2] = &instanceName;
    CAudioParam** params[4] = {&m_exportSlotParam, &m_groupNamesParam, &m_instanceNameParam, &m_colorParam};
    // Watch 0 follows the export slot parameter and is the only one that raises
    // m_exportSlotChanged; watches 1 to 3 only trigger a rebuild of the slot names.
    for (int i = 0; i < 4; ++i) {
        *params[i] = m_paramCollector->getParam(*names[i]);
        // The old watch is deleted first, so a repeated init replaces it instead of leaking it.
        delete m_watches[i];
        m_watches[i] = new CParamWatch(this, i == 0);
        m_watches[i]->attach(m_paramCollector, reinterpret_cast<intptr_t>(*params[i]));
    }
    // Acquires the tables for the current slot values, so listener counts already on those tables
    // reach this instance's slots.
    updateExportSlots();
    return nullptr;
}

CError* CAudioVizCollector::deinit() {
    // Enable parameters left for the worker are set while the parameter collector is there.
    waitForEnables();
    // Watches stop before the tables go, so no names update can run against released tables.
    for (CParamWatch* watch : m_watches)
        if (watch) watch->detach();
    if (m_slotManager && m_heldTableCount > 0) {
        for (int32_t g = 0; g < kGroups; ++g) {
            if (!m_groupTables[g]) continue;
            // The group's slot name is cleared before its table is released.
            m_slotManager->setSlotName(m_groupExportSlots[g], CString(), -1);
            m_slotManager->releaseTable(m_groupTables[g]);
            m_groupTables[g] = nullptr;
        }
        m_heldTableCount = 0;
    }
    return CObject::deinit();
}

// ---------------------------------------------------------------------------------------------------
// Export set-up.

void CAudioVizCollector::readGroupValues(CAudioParam* param, int32_t out[kGroups]) {
    // Each element of row 0 is rounded half away from zero: 2.5 gives 3 and -2.5 gives -3, while
    // 3e9 gives 0. A null or undefined parameter gives all zeros.
    for (int32_t g = 0; g < kGroups; ++g)
        out[g] = 0;
    if (!param) return;
    sys::ScopedLock hold(param->lock());
    if (!param->info().defined) return;
    const CAudioParamStorage& storage = param->currentValues();
    for (int32_t g = 0; g < kGroups; ++g) {
        const double v = storage.elementValue(g, 0);
        // Rounded half away from zero; values beyond the int32 range count as none.
        const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
        out[g] = (r >= -2147483648.0 && r <= 2147483647.0) ? int32_t(r) : 0;
    }
}

void CAudioVizCollector::CParamWatch::onBridgeEvent(const CBridgeEvent* event) {
    // The flag is raised under m_exportLock, so applyListenChanges, which only tries that lock,
    // never clears it halfway through a raise.
    if (exportSlots) {
        sys::ScopedLock hold(owner->m_exportLock);
        owner->m_exportSlotChanged.store(true, std::memory_order_release);
    }
    // The names are built once the changing thread has left the parameter's lock: building them takes
    // the locks of the other watched parameters.
    CAudioParamDeferredCall call;
    call.kind = CAudioParamDeferredCall::kCallback;
    call.callback = &CAudioVizCollector::runNamesUpdate;
    call.object = owner;
    const auto* e = static_cast<const CAudioParamChangeEvent*>(event);
    if (e && e->scope) {
        e->scope->addDeferredCall(call);
    } else {
        CAudioParamLockScope::deferOrRun(call);
    }
}

void CAudioVizCollector::runNamesUpdate(void* collector, void*) {
    static_cast<CAudioVizCollector*>(collector)->updateExportSlotNames();
}

// Builds one name per group whose slot value is 1 to 48, e.g. slot 3, instance "Bass", group
// "Low", color 5 gives key 2 and "3: Bass (Low)|color=5". Groups on the same slot overwrite each
// other, so the higher group wins. Bridges are notified only when the manager reports a change.
void CAudioVizCollector::updateExportSlotNames() {
    if (!m_slotManager) return;
    int32_t slots[kGroups], colors[kGroups];
    readGroupValues(m_exportSlotParam, slots);
    readGroupValues(m_colorParam, colors);
    const CString instance = m_instanceNameParam ? m_instanceNameParam->getStringValue(0, 0) : CString();
    CMap<int32_t, CString> names;
    for (int32_t g = 0; g < kGroups; ++g) {
        const int32_t index = slots[g] - 1;
        if (!CAudioVizSlotManager::isSlot(index)) continue;
        CString text = CString::fromInt(index + 1);
        text.append(CString(": "));
        text.append(instance);
        text.append(CString(" ("));
        text.append(m_groupNamesParam ? m_groupNamesParam->getStringValue(0, g) : CString());
        text.append(CString(")|color="));
        text.append(CString::fromInt(colors[g]));
        names[index] = text;
    }
    if (m_slotManager->setExportSlotNames(names, m_instanceKey)) notifyBridges(nullptr);
}

// sign is +1 when a table is acquired and -1 when it is released, so this instance's slot counts
// include exactly the listeners of the tables it holds.
void CAudioVizCollector::applyTableCounts(CAudioVizSlotTable* table, int32_t sign) {
    // The counts are copied under the table's lock; the viz slots are looked up after it is left (no
    // collector lock inside a table lock).
    CMap<CString, int32_t> counts;
    {
        sys::ScopedLock hold(table->listenLock);
        if (table->listenerCounts) counts = *table->listenerCounts;
    }
    for (auto it = counts.begin(); it; ++it)
        applyDelta(getVizSlot(it->key), sign * it->value);
}

// Only groups whose slot index changed are touched. The old table's counts are removed before
// release and the new table's counts are added after acquire.
void CAudioVizCollector::updateExportSlots() {
    if (!m_slotManager) return;
    int32_t values[kGroups];
    readGroupValues(m_exportSlotParam, values);
    for (int32_t g = 0; g < kGroups; ++g) {
        // A value outside 1 to 48 names no slot.
        const int32_t index = CAudioVizSlotManager::isSlot(values[g] - 1) ? values[g] - 1 : -1;
        if (index == m_groupExportSlots[g]) continue;
        if (CAudioVizSlotTable* held = m_groupTables[g]) {
            --m_heldTableCount;
            applyTableCounts(held, -1);
            m_slotManager->releaseTable(held);
            m_groupTables[g] = nullptr;
        }
        // The new index is stored even when acquireTable fails, so that group is retried only
        // after its value changes again.
        m_groupExportSlots[g] = index;
        if (index == -1) continue;
        if (CAudioVizSlotTable* table = m_slotManager->acquireTable(index, m_instanceKey)) {
            m_groupTables[g] = table;
            ++m_heldTableCount;
            applyTableCounts(table, 1);
        }
    }
}

void CAudioVizCollector::exportData(int32_t group, const CString& dataName, CAudioVizData* record,
                                    int32_t expectedReaders) {
    // Takes ownership of record: it is deleted here when the group has no table, otherwise it
    // belongs to the table entry.
    if (!record) return;
    CAudioVizSlotTable* table = (group >= 0 && group < kGroups) ? m_groupTables[group] : nullptr;
    if (!table) {
        delete record;
        return;
    }
    auto* entry = new CAudioVizSlotEntry();
    entry->time = record->time;
    entry->record = record;
    // At least one reader is expected, so writeExportData removes an entry once its last reader
    // has read it.
    entry->expectedReaders = expectedReaders < 1 ? 1 : expectedReaders;
    sys::ScopedLock hold(table->dataLock);
    if (!table->dataLists) table->dataLists = new CMap<CString, CAudioVizSlotDataList>();
    (*table->dataLists)[dataName].append(entry);
}

// The manager is told at once. This instance's own delta per name and slot waits in
// m_pendingExportListens until writeExportData merges it, so a listen followed by an unlisten
// leaves a zero that the merge skips.
void CAudioVizCollector::listenExport(int32_t index, const CString& dataName) {
    if (!CAudioVizSlotManager::isSlot(index)) return;
    if (m_slotManager) m_slotManager->addExportListen(index, dataName);
    sys::ScopedLock hold(m_exportListenLock);
    if (!m_pendingExportListens) m_pendingExportListens = new ExportListens();
    CArray<ExportListenChange>& list = (*m_pendingExportListens)[dataName];
    for (ExportListenChange& c : list)
        if (c.index == index) {
            ++c.value;
            return;
        }
    list.append({index, 1});
}

void CAudioVizCollector::unlistenExport(int32_t index, const CString& dataName) {
    if (!CAudioVizSlotManager::isSlot(index)) return;
    if (m_slotManager) m_slotManager->removeExportListen(index, dataName);
    sys::ScopedLock hold(m_exportListenLock);
    if (!m_pendingExportListens) m_pendingExportListens = new ExportListens();
    CArray<ExportListenChange>& list = (*m_pendingExportListens)[dataName];
    for (ExportListenChange& c : list)
        if (c.index == index) {
            --c.value;
            return;
        }
    list.append({index, -1});
}

// Entries are created on first lookup and are not removed by this code. The back pointers are set
// once, which is what lets the enable job and writeEnable reach the owner and the name.
CAudioVizCollector::VizSlotEntry* CAudioVizCollector::getVizSlot(const CString& dataName) {
    sys::ScopedLock hold(m_slotLock);
    auto* node = m_slots.findOrInsert(dataName);
    if (!node->value.owner) {
        node->value.owner = this;
        node->value.name = &node->key;
        node->value.enableJob.slot = &node->value;
    }
    return &node->value;
}

// Deltas add up on the slot. Only the caller that turns pending from false to true pushes the
// slot, so a slot is in the list at most once, and the counter counts queued slots, not deltas.
void CAudioVizCollector::queueListen(VizSlotEntry* slot, int32_t delta) {
    if (!slot) return;
    slot->pendingDelta.fetch_add(delta, std::memory_order_acq_rel);
    if (slot->pending.exchange(true, std::memory_order_acq_rel)) return;
    m_pendingListenCount.fetch_add(1, std::memory_order_relaxed);
    m_pendingListens.push(slot);
}

void CAudioVizCollector::addListen(VizSlotEntry* slot) {
    queueListen(slot, 1);
}

void CAudioVizCollector::removeListen(VizSlotEntry* slot) {
    queueListen(slot, -1);
}

int32_t CAudioVizCollector::pendingListenChanges() {
    return m_pendingListenCount.load(std::memory_order_acquire);
}

int32_t CAudioVizCollector::listenerCount(const CString& dataName) {
    sys::ScopedLock hold(m_slotLock);
    auto it = m_slots.find(dataName);
    return it ? it->value.listenerCount.load(std::memory_order_relaxed) : 0;
}

// The enable is written only on a transition: from 0 to one or more writes 1, and reaching exactly
// 0 writes 0. For example old 2 and delta -2 writes 0, while old 1 and delta -3 clamps the count
// to 0 without a write.
void CAudioVizCollector::applyDelta(VizSlotEntry* slot, int32_t delta) {
    const int32_t old = slot->listenerCount.load(std::memory_order_relaxed);
    int32_t value = -1;
    if (old == 0 && delta >= 1) {
        value = 1;
    } else if (delta != 0 && old + delta == 0) {
        value = 0;
    }
    slot->listenerCount.store(old + delta < 0 ? 0 : old + delta, std::memory_order_relaxed);
    if (value < 0 || !m_paramCollector) return;
    slot->enableValue.store(value, std::memory_order_release);
    // The processing thread leaves the parameter to the worker; another thread sets it at once.
    if (m_paramCollector->isAudioThread()) {
        slot->enableJob.queueOwned();
        return;
    }
    writeEnable(slot);
}

void CAudioVizCollector::waitForEnables() {
    for (auto it = m_slots.begin(); it; ++it)
        it->value.enableJob.waitDone();
}

void CAudioVizCollector::EnableJob::runOwnedJob() {
    if (slot && slot->owner) slot->owner->writeEnable(slot);
}

// m_enableLock orders direct writes against worker jobs. The value is read inside the lock, so a
// job that runs late writes the newest value, and a value below zero means nothing is due.
void CAudioVizCollector::writeEnable(VizSlotEntry* slot) {
    sys::ScopedLock ordered(m_enableLock);
    const int32_t value = slot->enableValue.load(std::memory_order_acquire);
    if (value < 0 || !m_paramCollector) return;
    // The parameter is named after the data name plus "-enable". When it is still undefined, it
    // takes its info from the audio.param-enable-viz definition.
    CString name(*slot->name);
    name.append(CString("-enable"));
    CAudioParam* param = m_paramCollector->getParam(name);
    CAudioParamSetContext context;
    CAudioParamLockScope scope(*param, nullptr);
    if (!param->info().defined && m_enableDef) param->setInfo(m_enableDef->info(), &scope, context);
    const CAudioParamInfo& info = param->info();
    if (!info.defined) return;
    const double number = double(value);
    CAudioParamValueChange change;
    change.row = 0;
    change.firstElement = 0;
    change.elementCount = 1;
    change.truncate = true;
    change.source = this;
    change.format = info.format;
    change.values = &number;
    change.items = &info.items;
    // One element of row 0 is written as 0 or 1, with this collector as the source.
    param->setValues(change, &scope, context);
}

void CAudioVizCollector::applyListenChanges() {
    if (m_slotManager) {
        bool changed = false;
        // The lock is tried only when the flag is up (it is raised under the lock).
        if (m_exportSlotChanged.load(std::memory_order_acquire) && m_exportLock.tryEnter()) {
            changed = m_exportSlotChanged.exchange(false, std::memory_order_relaxed);
            m_exportLock.leave();
        }
        // Slot changes are applied before the tables are scanned, so listens and data go to the
        // tables of the current slots.
        if (changed) updateExportSlots();
        if (m_heldTableCount > 0) {
            const double now = m_env ? m_env->runningTime() : 0.0;
            for (int32_t g = 0; g < kGroups; ++g) {
                CAudioVizSlotTable* table = m_groupTables[g];
                if (!table) continue;
                // Entries whose time has passed the running time are expired before new listens
                // are read.
                m_slotManager->expireData(table, now);
                CMap<CString, int32_t>* pending = nullptr;
                CArray<VizListenChange> changes;
                {
                    // Under the table's lock, the pending listens move into listenerCounts and
                    // names whose count reaches 0 are erased. The changes are then applied to this
                    // collector's slots after the lock is left.
                    sys::ScopedLock hold(table->listenLock);
                    pending = table->pendingListens;
                    table->pendingListens = nullptr;
                    if (pending) {
                        if (!table->listenerCounts) table->listenerCounts = new CMap<CString, int32_t>();
                        for (auto it = pending->begin(); it; ++it) {
                            int32_t& count = (*table->listenerCounts)[it->key];
                            count += it->value;
                            if (count == 0) table->listenerCounts->erase(it->key);
                        }
                    }
                }
                if (!pending) continue;
                for (auto it = pending->begin(); it; ++it)
                    changes.append({getVizSlot(it->key), it->value});
                delete pending;
                for (const VizListenChange& c : changes)
                    applyDelta(c.slot, c.delta);
            }
        }
    }
    // The slots in the order their first pending change came; a slot queued again while this runs
    // waits for the next block with what came after its delta was taken.
    for (sys::ListEntry* entry = m_pendingListens.flushInOrder(); entry;) {
        auto* slot = static_cast<VizSlotEntry*>(entry);
        entry = entry->next;
        m_pendingListenCount.fetch_sub(1, std::memory_order_relaxed);
        slot->pending.store(false, std::memory_order_release);
        applyDelta(slot, slot->pendingDelta.exchange(0, std::memory_order_acq_rel));
    }
}

// Takes ownership of record and groups it by data name until writeVizData or clearData takes the
// map.
void CAudioVizCollector::queueData(const CString& dataName, CAudioVizData* record) {
    if (!record) return;
    sys::ScopedLock hold(m_dataLock);
    if (!m_pendingData) m_pendingData = new CMap<CString, Records*>();
    Records*& list = (*m_pendingData)[dataName];
    if (!list) list = new Records();
    list->append(record);
}

// A group is written as a record count, the data name, then each record.
CError* CAudioVizCollector::writeVizGroup(COutputStream& stream, const CString& dataName,
                                          const Records& records) {
    if (CError* e = stream.writeInt(records.count())) return passError(e, fullName);
    if (CError* e = stream.writeString(dataName)) return passError(e, fullName);
    for (const CAudioVizData* record : records)
        if (CError* e = record->writeToStream(stream)) return passError(e, fullName);
    return nullptr;
}

// The map is swapped out under the lock, so producers can keep queueing while the stream is
// written. The layout is the running time, the groups, the export entries, then a zero count. The
// taken records are deleted even when a write fails.
CError* CAudioVizCollector::writeVizData(COutputStream& stream) {
    CMap<CString, Records*>* taken = nullptr;
    {
        sys::ScopedLock hold(m_dataLock);
        taken = m_pendingData;
        m_pendingData = nullptr;
    }
    CError* error = stream.writeDouble(m_env ? m_env->runningTime() : 0.0);
    if (error) error = passError(error, fullName);
    if (taken) {
        for (auto it = taken->begin(); it && !error; ++it)
            if (it->value && it->value->count() > 0) error = writeVizGroup(stream, it->key, *it->value);
    }
    if (!error && m_slotManager) error = writeExportData(stream);
    if (!error) {
        if (CError* e = stream.writeInt(0)) error = passError(e, fullName);
    }
    if (taken) {
        for (auto it = taken->begin(); it; ++it)
            delete it->value;
        delete taken;
    }
    return error;
}

// The names version is compared under the manager's name lock, and bridges are notified only after
// that lock is left.
CError* CAudioVizCollector::writeExportData(COutputStream& stream) {
    bool namesChanged = false;
    {
        sys::ScopedLock hold(m_slotManager->nameLock);
        if (m_slotManager->namesVersion != m_seenNamesVersion) {
            m_seenNamesVersion = m_slotManager->namesVersion;
            namesChanged = true;
        }
    }
    // Raised after the name lock is left: the bridges' locks come before the slot manager's.
    if (namesChanged) notifyBridges(nullptr);
    ExportListens* taken = nullptr;
    {
        sys::ScopedLock hold(m_exportListenLock);
        taken = m_pendingExportListens;
        m_pendingExportListens = nullptr;
    }
    // The pending deltas are merged into m_exportListens. An index whose total falls to 0 or below
    // is dropped, an unknown index is added only for a positive delta, and a name with no indexes
    // left is erased.
    if (taken) {
        for (auto it = taken->begin(); it; ++it) {
            CArray<ExportListenChange>& merged = m_exportListens[it->key];
            for (const ExportListenChange& change : it->value) {
                if (change.value == 0) continue;
                int32_t found = -1;
                // When an index occurs more than once, the last match is the one updated.
                for (int32_t i = 0; i < merged.count(); ++i)
                    if (merged[i].index == change.index) found = i;
                if (found >= 0) {
                    merged[found].value += change.value;
                    if (merged[found].value <= 0) merged.removeAt(found);
                } else if (change.value >= 1) {
                    merged.append(change);
                }
            }
            if (merged.count() == 0) m_exportListens.erase(it->key);
        }
        delete taken;
    }
    for (auto it = m_exportListens.begin(); it; ++it) {
        for (const ExportListenChange& listen : it->value) {
            CAudioVizSlotTable* table = m_slotManager->table(listen.index);
            if (!table) continue;
            sys::ScopedLock hold(table->dataLock);
            if (!table->dataLists) continue;
            auto list = table->dataLists->find(it->key);
            if (!list) continue;
            // Entries are walked from newest to older until one this instance has already read, so
            // each entry is written once per instance. With expectedReaders 2, the first reader
            // adds its key and the second reader's read removes the entry.
            CAudioVizSlotEntry* entry = list->value.newest;
            while (entry && !entry->hasReader(m_instanceKey)) {
                CAudioVizSlotEntry* older = entry->older;
                if (CError* e = stream.writeInt(1)) return passError(e, fullName);
                if (CError* e = stream.writeString(it->key)) return passError(e, fullName);
                if (CError* e = entry->record->writeToStream(stream)) return passError(e, fullName);
                if (entry->readers.count() + 1 >= entry->expectedReaders) {
                    list->value.remove(entry);
                } else {
                    entry->readers.append(m_instanceKey);
                }
                entry = older;
            }
        }
    }
    return nullptr;
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& stream) {
    if (m_slotManager) {
        if (CError* e = m_slotManager->writeNames(stream)) return passError(e, fullName);
        return nullptr;
    }
    // Without a slot manager, an empty name list is written as a zero count.
    if (CError* e = stream.writeInt(0)) return passError(e, fullName);
    return nullptr;
}

void CAudioVizCollector::clearData() {
    CMap<CString, Records*>* taken = nullptr;
    {
        sys::ScopedLock hold(m_dataLock);
        taken = m_pendingData;
        m_pendingData = nullptr;
    }
    if (taken) {
        for (auto it = taken->begin(); it; ++it)
            delete it->value;
        delete taken;
    }
    // Besides the local pending records, the data of every held table is cleared under that
    // table's lock.
    if (!m_slotManager || m_heldTableCount <= 0) return;
    for (CAudioVizSlotTable* table : m_groupTables) {
        if (!table) continue;
        sys::ScopedLock hold(table->dataLock);
        table->clearDataLocked();
    }
}

} // namespace qor

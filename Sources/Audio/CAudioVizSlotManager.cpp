/*
 * Implements the export-slot registry shared by every instance in the process: one lazily made
 * manager behind a static creation lock, with 48 slot tables and a per-slot name and owner key. An
 * instance claims a table with acquireTable and gives it back with releaseTable, which clears its
 * data. Exported entries sit in per-data-name doubly linked lists, oldest first, which expireData
 * trims from the old end. Listen requests from other instances accumulate as per-name deltas in a
 * table's pending map under its listen lock. Name updates bump namesVersion only when something
 * actually changed.
 */
#include "Audio/CAudioVizSlotManager.h"

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Platform/LockRank.h"

namespace qor {

namespace {

// The process-wide creation lock and manager; the holder deletes the manager when the library unloads.
struct ProcessManager {
    sys::CriticalSection lock{4000};
    CAudioVizSlotManager* manager = nullptr;
    ~ProcessManager() { delete manager; }
};

ProcessManager& processManager() {
    // The function-local static is built on first call, thread-safely under C++11, and its
    // destructor deletes the manager during static destruction.
    static ProcessManager holder;
    return holder;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Entries and lists.

CAudioVizSlotEntry::~CAudioVizSlotEntry() {
    delete record;
}

bool CAudioVizSlotEntry::hasReader(int32_t key) const {
    for (int32_t k : readers)
        if (k == key) return true;
    return false;
}

void CAudioVizSlotDataList::append(CAudioVizSlotEntry* entry) {
    // Links the entry at the newest end; on an empty list it becomes both oldest and newest.
    entry->older = newest;
    entry->newer = nullptr;
    if (newest) newest->newer = entry;
    newest = entry;
    if (!oldest) oldest = entry;
}

void CAudioVizSlotDataList::remove(CAudioVizSlotEntry* entry) {
    // Relinks the neighbours, moving oldest or newest when the entry is at an end, and then
    // deletes the entry, which deletes its record.
    if (entry->older)
        entry->older->newer = entry->newer;
    else
        oldest = entry->newer;
    if (entry->newer)
        entry->newer->older = entry->older;
    else
        newest = entry->older;
    delete entry;
}

void CAudioVizSlotDataList::clear() {
    while (oldest)
        remove(oldest);
}

int32_t CAudioVizSlotDataList::count() const {
    int32_t n = 0;
    for (const CAudioVizSlotEntry* e = oldest; e; e = e->newer)
        ++n;
    return n;
}

CAudioVizSlotTable::CAudioVizSlotTable() {
    // Both table locks and the name lock share one rank, which holds because no operation here
    // takes two of them.
    dataLock.setRank(sys::kRankVizSlotTable);
    listenLock.setRank(sys::kRankVizSlotTable);
}

CAudioVizSlotTable::~CAudioVizSlotTable() {
    clearDataLocked();
    delete pendingListens;
    delete listenerCounts;
}

void CAudioVizSlotTable::clearDataLocked() {
    if (!dataLists) return;
    // Clearing each list deletes every entry and its record before the map itself is deleted.
    for (auto it = dataLists->begin(); it; ++it)
        it->value.clear();
    delete dataLists;
    dataLists = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The manager.

CAudioVizSlotManager::CAudioVizSlotManager() {
    nameLock.setRank(sys::kRankVizSlotTable);
    for (int32_t i = 0; i < kSlotCount; ++i) {
        // An owner of -1 marks a slot that no instance has named.
        nameOwners[i] = -1;
        m_tables[i] = new CAudioVizSlotTable();
    }
}

CAudioVizSlotManager::~CAudioVizSlotManager() {
    for (int32_t i = kSlotCount - 1; i >= 0; --i)
        delete m_tables[i];
}

CAudioVizSlotManager* CAudioVizSlotManager::attach(int32_t& instanceKey) {
    ProcessManager& holder = processManager();
    sys::ScopedLock hold(holder.lock);
    if (!holder.manager) holder.manager = new CAudioVizSlotManager();
    // Keys start at 1 and count up with each attach, so a key never equals the -1 used for "no
    // owner".
    instanceKey = ++holder.manager->keyCounter;
    return holder.manager;
}

CAudioVizSlotManager* CAudioVizSlotManager::existing() {
    ProcessManager& holder = processManager();
    sys::ScopedLock hold(holder.lock);
    return holder.manager;
}

void CAudioVizSlotManager::destroyProcessManager() {
    ProcessManager& holder = processManager();
    sys::ScopedLock hold(holder.lock);
    delete holder.manager;
    holder.manager = nullptr;
}

CAudioVizSlotTable* CAudioVizSlotManager::acquireTable(int32_t index, int32_t key) {
    CAudioVizSlotTable* t = table(index);
    if (!t) return nullptr;
    sys::ScopedLock hold(t->dataLock);
    // The free check and the claim happen under one dataLock hold, so two instances cannot both
    // take the table; a taken table yields null.
    if (!t->isFree) return nullptr;
    t->isFree = false;
    t->owner = key;
    return t;
}

void CAudioVizSlotManager::releaseTable(CAudioVizSlotTable* t) {
    if (!t) return;
    sys::ScopedLock hold(t->dataLock);
    t->isFree = true;
    t->owner = -1;
    // The data is cleared under the same lock, so the next owner starts with empty lists.
    t->clearDataLocked();
}

void CAudioVizSlotManager::expireData(CAudioVizSlotTable* t, double now) {
    if (!t) return;
    // Example: with now at 10.0 the limit is 9.25; entries older than 9.25 are removed from the
    // oldest end, stopping at the first entry at or after it.
    const double limit = now - kExpirySeconds;
    sys::ScopedLock hold(t->dataLock);
    if (!t->dataLists) return;
    for (auto it = t->dataLists->begin(); it; ++it) {
        CAudioVizSlotDataList& list = it->value;
        while (list.oldest && list.oldest->time < limit)
            list.remove(list.oldest);
    }
}

void CAudioVizSlotManager::changeExportListen(int32_t index, const CString& dataName, int32_t delta) {
    CAudioVizSlotTable* t = table(index);
    if (!t) return;
    sys::ScopedLock hold(t->listenLock);
    // The pending map is created on the first listen change.
    if (!t->pendingListens) t->pendingListens = new CMap<CString, int32_t>();
    auto it = t->pendingListens->find(dataName);
    // Example: a first +1 stores 1 and a second makes 2, while +1 followed by -1 erases the name
    // instead of leaving 0.
    if (!it) {
        (*t->pendingListens)[dataName] = delta;
    } else if (it->value == -delta) {
        t->pendingListens->erase(dataName);
    } else {
        it->value += delta;
    }
}

void CAudioVizSlotManager::addExportListen(int32_t index, const CString& dataName) {
    changeExportListen(index, dataName, 1);
}

void CAudioVizSlotManager::removeExportListen(int32_t index, const CString& dataName) {
    changeExportListen(index, dataName, -1);
}

bool CAudioVizSlotManager::setSlotName(int32_t index, const CString& name, int32_t key) {
    if (!isSlot(index)) return false;
    sys::ScopedLock hold(nameLock);
    // The owner key is recorded even when the name is unchanged, but the version is bumped only
    // for a new name.
    nameOwners[index] = key;
    if (slotNames[index] == name) return false;
    slotNames[index] = name;
    ++namesVersion;
    return true;
}

bool CAudioVizSlotManager::setExportSlotNames(const CMap<int32_t, CString>& names, int32_t key) {
    sys::ScopedLock hold(nameLock);
    int32_t changes = 0;
    for (int32_t i = 0; i < kSlotCount; ++i) {
        // First pass: names this key owns that the new map omits are cleared and unowned.
        if (nameOwners[i] == key && !names.contains(i)) {
            nameOwners[i] = -1;
            slotNames[i] = CString();
            ++changes;
        }
    }
    for (auto it = names.begin(); it; ++it) {
        const int32_t i = it->key;
        if (!isSlot(i)) continue;
        // Unchanged names count as no change; a call with no changes returns false and leaves
        // namesVersion alone.
        if (nameOwners[i] == key && slotNames[i] == it->value) continue;
        nameOwners[i] = key;
        slotNames[i] = it->value;
        ++changes;
    }
    if (changes == 0) return false;
    ++namesVersion;
    return true;
}

CError* CAudioVizSlotManager::writeNames(COutputStream& stream) {
    sys::ScopedLock hold(nameLock);
    int32_t count = 0;
    // Counting and writing both happen under nameLock, so the count matches the index and name
    // pairs; an empty name counts as unnamed.
    for (const CString& name : slotNames)
        if (!name.isEmpty()) ++count;
    if (CError* e = stream.writeInt(count)) return passError(e);
    for (int32_t i = 0; i < kSlotCount; ++i) {
        if (slotNames[i].isEmpty()) continue;
        if (CError* e = stream.writeInt(i)) return passError(e);
        if (CError* e = stream.writeString(slotNames[i])) return passError(e);
    }
    return nullptr;
}

} // namespace qor

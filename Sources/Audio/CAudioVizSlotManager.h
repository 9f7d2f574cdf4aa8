// The process-wide visualisation slot manager: 48 export slots through which the plug-in instances of
// one process share visualisation data. Per slot a display name with the key of the instance that set
// it, and a slot table: which instance owns the slot's data, which data names other instances listen
// to, and the exported data lists. It also hands out the instance keys.
//
// Every operation holds exactly one lock (a table's dataLock or listenLock, or nameLock) for its whole
// duration; none holds two. The manager is made by the first collector that exports, under the
// process-wide creation lock, and lives until the library is unloaded.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioVizData;
class CError;
class COutputStream;

// One exported record waiting for its readers.
class CAudioVizSlotEntry : public CCheckedObject {
public:
    CAudioVizSlotEntry() = default;
    ~CAudioVizSlotEntry();
    CAudioVizSlotEntry(const CAudioVizSlotEntry&) = delete;
    CAudioVizSlotEntry& operator=(const CAudioVizSlotEntry&) = delete;

    bool hasReader(int32_t key) const;

    double time = 0.0;
    CAudioVizData* record = nullptr; // owned
    CArray<int32_t, 8 * sizeof(int32_t)> readers;
    int32_t expectedReaders = 1;
    CAudioVizSlotEntry* newer = nullptr;
    CAudioVizSlotEntry* older = nullptr;
};

// The entries of one data name, oldest first.
struct CAudioVizSlotDataList {
    CAudioVizSlotEntry* oldest = nullptr;
    CAudioVizSlotEntry* newest = nullptr;

    void append(CAudioVizSlotEntry* entry);
    // Unlinks and deletes the entry.
    void remove(CAudioVizSlotEntry* entry);
    void clear();
    int32_t count() const;
};

class CAudioVizSlotTable : public CCheckedObject {
public:
    CAudioVizSlotTable();
    ~CAudioVizSlotTable();
    CAudioVizSlotTable(const CAudioVizSlotTable&) = delete;
    CAudioVizSlotTable& operator=(const CAudioVizSlotTable&) = delete;

    // Deletes the data lists with every entry; dataLock held.
    void clearDataLocked();

    sys::CriticalSection dataLock{4000};
    bool isFree = true;
    int32_t owner = -1;
    sys::CriticalSection listenLock{4000};
    CMap<CString, int32_t>* pendingListens = nullptr;
    CMap<CString, int32_t>* listenerCounts = nullptr; // kept by the owning collector
    CMap<CString, CAudioVizSlotDataList>* dataLists = nullptr;
};

class CAudioVizSlotManager : public CCheckedObject {
public:
    static constexpr int32_t kSlotCount = 48;
    // Entries older than the running time minus this are dropped by expireData.
    static constexpr double kExpirySeconds = 0.75;

    CAudioVizSlotManager();
    ~CAudioVizSlotManager();
    CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
    CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

    // The process-wide manager, made on first use, and the next instance key, under the creation lock.
    static CAudioVizSlotManager* attach(int32_t& instanceKey);
    // The manager if one exists (tests).
    static CAudioVizSlotManager* existing();
    // Deletes the process-wide manager (the library's unload; tests).
    static void destroyProcessManager();

    // A slot index outside 0 to 47 names no slot: the operations below do nothing for it (and return
    // null or false).
    static bool isSlot(int32_t index) { return index >= 0 && index < kSlotCount; }

    CAudioVizSlotTable* table(int32_t index) { return isSlot(index) ? m_tables[index] : nullptr; }
    CAudioVizSlotTable* acquireTable(int32_t index, int32_t key);
    void releaseTable(CAudioVizSlotTable* table);
    void expireData(CAudioVizSlotTable* table, double now);
    void addExportListen(int32_t index, const CString& dataName);
    void removeExportListen(int32_t index, const CString& dataName);
    bool setSlotName(int32_t index, const CString& name, int32_t key);
    bool setExportSlotNames(const CMap<int32_t, CString>& names, int32_t key);
    CError* writeNames(COutputStream& stream);

    // Under nameLock.
    sys::CriticalSection nameLock{4000};
    int32_t namesVersion = 0;
    CString slotNames[kSlotCount];
    int32_t nameOwners[kSlotCount];
    int32_t keyCounter = 0;

private:
    void changeExportListen(int32_t index, const CString& dataName, int32_t delta);

    CAudioVizSlotTable* m_tables[kSlotCount];
};

} // namespace qor

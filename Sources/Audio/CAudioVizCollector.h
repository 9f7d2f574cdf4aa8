// The visualisation collector of a plug-in instance (tag "audio:viz-collector"): the audio side's
// register of visualisation interest and its outlet for visualisation data.
//
// A viz slot is a named source of data (a meter, a spectrum ...). The interface base reports listens
// of its clients (addListen, removeListen); the audio thread applies them once per block
// (applyListenChanges) and drives each slot's enable parameter (the data name followed by "-enable"):
// 1 while somebody listens, 0 otherwise. Producers queue records in the pending data under their data
// name; writeVizData hands them out, each record once, in the "viz-data" payload.
//
// Export: with "export-slot-param" set, each channel group may publish its data in one of the 48
// process-wide export slots of the slot manager (the parameter's row g, element 0: slot number 1 to
// 48, 0 none; other values name no slot). The instance names the slots its groups use from the
// instance name, the group names and the export colours; clients of any instance may listen to data
// in a slot (listenExport), which the instance holding the slot's table counts in its block step.
// Changes of the watched parameters are acted on once the changing thread has left the parameter's
// lock, so that no parameter lock is held while another one is taken.
//
// Locks (docs/locking.md, rank kRankVizCollector): the slot lock and the data lock are each held only to
// swap or update a pending container or to find a slot; no parameter lock is taken while one of them is
// held. Listen changes reach the block step without a lock: a request adds its delta to the viz slot's
// pending delta (an atomic) and puts the slot on a lock-free list once; the block step takes the list
// and each slot's delta. The processing thread applies the enable rule to the counts and leaves the
// enable parameter's new value in the slot for the library's worker (CAudioWorker), which sets the
// parameter there (creating it and giving it the enable definition's info first); a thread that is not
// processing sets it itself. The enable lock orders the two: the value set last is the latest.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioWorker.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"
#include "Platform/LockFreeList.h"

namespace qor {

class CAudioEnv;
class CAudioParam;
class CAudioVizSlotManager;
class CAudioVizSlotTable;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioVizData;
class COutputStream;

class CAudioVizCollector : public CObject, public CBridgeBase {
public:
    struct VizSlotEntry;
    // Sets a viz slot's enable parameter to the value the block step left (the worker).
    struct EnableJob : CAudioWorkerOwnedJob {
        void runOwnedJob() override;
        VizSlotEntry* slot = nullptr;
    };
    // A viz slot; its address stays valid for the collector's life (it may wait on the pending list).
    struct VizSlotEntry : sys::ListEntry {
        CAudioVizCollector* owner = nullptr;
        const CString* name = nullptr;
        std::atomic<int32_t> listenerCount{0}; // written by the block step only
        std::atomic<int32_t> pendingDelta{0};
        std::atomic<bool> pending{false}; // on the pending list
        std::atomic<int32_t> enableValue{-1}; // what the enable rule set last (-1: nothing yet)
        EnableJob enableJob;
    };
    struct VizListenChange {
        VizSlotEntry* slot;
        int32_t delta;
    };

    struct ExportListenChange {
        int32_t index;
        int32_t value; // a delta while pending, a listener count once merged
    };
    using ExportListens = CMap<CString, CArray<ExportListenChange>>;

    static constexpr int32_t kGroups = 8;

    // Follows the export-slot parameter and the naming parameters on the parameter collector's hub.
    class CParamWatch : public CBridge {
    public:
        CParamWatch(CAudioVizCollector* owner, bool exportSlots) : owner(owner), exportSlots(exportSlots) {}
        ~CParamWatch() override { detach(); }
        void onBridgeEvent(const CBridgeEvent* event) override;
        CAudioVizCollector* owner;
        bool exportSlots;
    };

    CAudioVizCollector();
    ~CAudioVizCollector() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // "audio.param-enable-viz" from the shared root, then "env" and "param-collector"; with
    // "export-slot-param" the slot manager, the instance key, the watched parameters and the tables.
    CError* init() override;
    // Detaches the watches, releases the held tables and clears the names of their slots.
    CError* deinit() override;

    // Export listens of this instance's clients (index 0 to 47; other indexes are ignored).
    void listenExport(int32_t index, const CString& dataName);
    void unlistenExport(int32_t index, const CString& dataName);
    // Names the export slots the groups use (runs the slot manager's setExportSlotNames).
    void updateExportSlotNames();
    // Takes or gives up the slot tables after a change of the export-slot parameter.
    void updateExportSlots();
    // Producers: an export record of a group, appended to the group's held table (dropped when the
    // group holds none).
    void exportData(int32_t group, const CString& dataName, CAudioVizData* record, int32_t expectedReaders);

    CAudioVizSlotManager* slotManager() const { return m_slotManager; }
    int32_t instanceKey() const { return m_instanceKey; }
    int32_t groupExportSlot(int32_t group) const { return m_groupExportSlots[group]; }
    bool holdsTable(int32_t group) const { return m_groupTables[group] != nullptr; }

    // The viz slot of the data name (created with no listener); the handle stays valid for the
    // collector's life.
    VizSlotEntry* getVizSlot(const CString& dataName);
    // Queue +1 / -1 listeners for the slot; applied by the next block. No lock, no allocation.
    void addListen(VizSlotEntry* slot);
    void removeListen(VizSlotEntry* slot);

    // Audio thread, once per block: applies the queued listen changes (the enable rule). Without export
    // slots it takes no lock and allocates nothing: the enable parameters are set by the worker.
    void applyListenChanges();
    // The "viz-data" payload: audio time, the groups of pending records (each record once), 0.
    CError* writeVizData(COutputStream& stream);
    // The export-slot-name payload: with the export path off, an empty list (a 4-byte 0).
    CError* writeExportSlotNames(COutputStream& stream);
    // Drops the pending data.
    void clearData();

    // Producers: queue a record (taken over) under a data name.
    void queueData(const CString& dataName, CAudioVizData* record);

    // State for tests.
    int32_t listenerCount(const CString& dataName);
    int32_t pendingListenChanges();
    CAudioParamCollector* paramCollector() const { return m_paramCollector; }

private:
    using Records = CPtrArray<CAudioVizData>;

    // The enable rule for one slot and delta; called with none of the collector's locks held.
    void applyDelta(VizSlotEntry* slot, int32_t delta);
    // Sets the slot's enable parameter to its latest enable value (a thread that may lock).
    void writeEnable(VizSlotEntry* slot);
    void queueListen(VizSlotEntry* slot, int32_t delta);
    // Waits for the enable parameters left to the worker.
    void waitForEnables();
    void applyTableCounts(CAudioVizSlotTable* table, int32_t sign);
    CError* writeVizGroup(COutputStream& stream, const CString& dataName, const Records& records);
    CError* writeExportData(COutputStream& stream);
    // Element 0 of rows 0 to 7, rounded half away from zero (defaults where a row is missing, 0 for an
    // undefined parameter).
    static void readGroupValues(CAudioParam* param, int32_t out[kGroups]);
    static void runNamesUpdate(void* collector, void* argument);

    CAudioVizSlotManager* m_slotManager = nullptr;
    int32_t m_seenNamesVersion = -1;
    int32_t m_groupExportSlots[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};
    CAudioVizSlotTable* m_groupTables[kGroups] = {};
    int32_t m_heldTableCount = 0;
    sys::CriticalSection m_exportLock{4000};
    std::atomic<bool> m_exportSlotChanged{false};
    int32_t m_instanceKey = 0;
    sys::CriticalSection m_exportListenLock{4000};
    ExportListens* m_pendingExportListens = nullptr;
    ExportListens m_exportListens;
    CAudioParam* m_exportSlotParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParam* m_instanceNameParam = nullptr;
    CAudioParam* m_colorParam = nullptr;
    CParamWatch* m_watches[4] = {};

    CAudioParamDef* m_enableDef = nullptr;
    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_paramCollector = nullptr;
    sys::LockFreeList m_pendingListens;          // viz slots with a pending delta
    std::atomic<int32_t> m_pendingListenCount{0}; // slots on that list
    sys::CriticalSection m_enableLock{4000};      // enable parameters are set one at a time
    sys::CriticalSection m_slotLock{4000};
    CMap<CString, VizSlotEntry> m_slots;
    sys::CriticalSection m_dataLock{4000};
    CMap<CString, Records*>* m_pendingData = nullptr;
};

} // namespace qor

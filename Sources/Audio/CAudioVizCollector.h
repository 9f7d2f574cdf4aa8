// The visualisation collector of a plug-in instance (tag "audio:viz-collector"): the audio side's
// register of visualisation interest and its outlet for visualisation data.
//
// A viz slot is a named source of data (a meter, a spectrum ...). The interface base reports listens
// of its clients (addListen, removeListen); the audio thread applies them once per block
// (applyListenChanges) and drives each slot's enable parameter (the data name followed by "-enable"):
// 1 while somebody listens, 0 otherwise. Producers queue records in the pending data under their data
// name; writeVizData hands them out, each record once, in the "viz-data" payload.
//
// The exchange of data between instances through the process-wide export slots is switched on by
// "export-slot-param"; this build keeps that path off and writes an empty list of export slot names.
//
// Locks (docs/locking.md, rank kRankVizCollector): the listen lock, the slot lock and the data lock are
// each held only to swap or update a pending container or to find a slot; no parameter lock is taken
// while one of them is held. The audio thread swaps the pending listen changes with a try-lock and
// leaves them for the next block when a request thread holds the lock.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioEnv;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioVizData;
class COutputStream;

class CAudioVizCollector : public CObject, public CBridgeBase {
public:
    struct VizSlotEntry {
        CAudioVizCollector* owner = nullptr;
        const CString* name = nullptr;
        int32_t listenerCount = 0;
    };
    struct VizListenChange {
        VizSlotEntry* slot;
        int32_t delta;
    };

    CAudioVizCollector();
    ~CAudioVizCollector() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // "audio.param-enable-viz" from the shared root, then "env" and "param-collector".
    CError* init() override;

    // The viz slot of the data name (created with no listener); the handle stays valid for the
    // collector's life.
    VizSlotEntry* getVizSlot(const CString& dataName);
    // Queue +1 / -1 listeners for the slot; applied by the next block.
    void addListen(VizSlotEntry* slot);
    void removeListen(VizSlotEntry* slot);

    // Audio thread, once per block: applies the queued listen changes (the enable rule).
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
    CError* writeVizGroup(COutputStream& stream, const CString& dataName, const Records& records);

    CAudioParamDef* m_enableDef = nullptr;
    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_paramCollector = nullptr;
    sys::CriticalSection m_listenLock{4000};
    CArray<VizListenChange>* m_pendingListens = nullptr;
    sys::CriticalSection m_slotLock{4000};
    CMap<CString, VizSlotEntry> m_slots;
    sys::CriticalSection m_dataLock{4000};
    CMap<CString, Records*>* m_pendingData = nullptr;
};

} // namespace qor

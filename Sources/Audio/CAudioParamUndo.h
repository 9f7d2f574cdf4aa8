// The undo history of a plug-in instance.
//
// A step is an undo entry: a name and, for every parameter row that an action changed, the row's values
// before and after it. Whoever performs an action creates an entry, passes it in the set context of
// every value change (the value setter records the rows) and submits it with addEntry. Undo and redo
// re-apply the stored before or after values, one batch per step, through the collector, so the audio
// side takes each step in one block. Consecutive mergeable entries with the same merge id that touch
// the same rows collapse into one step.
//
// CAudioParamUndo (the base of the interface base, which is made by its own tag) keeps the current
// history under its lock; a registry may exchange it for the history of another program or of the
// shadow state. Lock order: a registry's lock, the undo lock, a parameter's lock, the environment's lock.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamFormat.h"
#include "Audio/CAudioParamHooks.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioParam;
class CAudioParamCollector;
class CAudioParamStorage;
class CStringArray;

// One row of one parameter.
class CAudioParamUndoSnapshot : public CCheckedObject {
public:
    using Values = CArray<double, 16 * sizeof(double)>;

    CAudioParamUndoSnapshot() = default;
    CAudioParamUndoSnapshot(const CAudioParamUndoSnapshot&) = delete;
    CAudioParamUndoSnapshot& operator=(const CAudioParamUndoSnapshot&) = delete;

    // Deep copy (values and items).
    void assign(const CAudioParamUndoSnapshot& other);
    // Replaces one side's values by the row of the storage (none when `empty`, the storage has no
    // format, the row does not exist or is empty); items are copied under fresh indexes.
    void takeRow(bool after, int32_t rowIndex, const CAudioParamStorage& storage, bool empty);
    // Copies the other snapshot's after-values into this one's after-values.
    void takeAfter(const CAudioParamUndoSnapshot& other);

    int32_t row = 0;
    CAudioParamFormat format;
    int32_t beforeCount = 0;
    int32_t afterCount = 0;
    Values before;
    Values after;
    CAudioParamData items;

private:
    void releaseItems(const Values& values);
    void copyValues(Values& target, const double* values, int32_t numbers, const CAudioParamData& from);
};

// The rows of one parameter touched by an action, and the edited elements the interface base keeps.
// Snapshots stay in the order they were taken (undo and merging walk them in that order); an index by
// row finds one in logarithmic time, so recording a record of n rows costs n log n, not n squared.
class CAudioParamUndoParam : public CCheckedObject {
public:
    CAudioParamUndoParam() = default;
    ~CAudioParamUndoParam() { snapshots.clearOwned(); }
    CAudioParamUndoParam(const CAudioParamUndoParam&) = delete;
    CAudioParamUndoParam& operator=(const CAudioParamUndoParam&) = delete;

    void assign(const CAudioParamUndoParam& other);
    // The row's snapshot, or null. `steps`, when given, grows by the index entries compared.
    CAudioParamUndoSnapshot* findSnapshot(int32_t row, int64_t* steps = nullptr) const;
    // Appends an empty snapshot of the row and indexes it (the row must have none yet).
    CAudioParamUndoSnapshot* addSnapshot(int32_t row);

    CPtrArray<CAudioParamUndoSnapshot> snapshots;
    CMap<int32_t, CAudioParam*> editedElements; // key: element * 256 + group

private:
    CMap<int32_t, CAudioParamUndoSnapshot*> m_byRow; // the snapshots by row; not owned
};

class CAudioParamUndoEntry : public CAudioParamUndoRecorder, public CCheckedObject {
public:
    CAudioParamUndoEntry(const CString& name, bool mergeable = false, int32_t mergeId = -1);
    ~CAudioParamUndoEntry() override;
    CAudioParamUndoEntry(const CAudioParamUndoEntry&) = delete;
    CAudioParamUndoEntry& operator=(const CAudioParamUndoEntry&) = delete;

    void recordBefore(const CString& fullName, int32_t row, const CAudioParamStorage& storage,
                      bool empty) override;
    void recordAfter(const CString& fullName, int32_t row, const CAudioParamStorage& storage,
                     bool empty) override;
    // The edited-elements maps of the parameters, in name order.
    void listParams(CArray<CMap<int32_t, CAudioParam*>*>& out);
    int32_t snapshotCount() const;
    // A deep copy.
    CAudioParamUndoEntry* clone() const;
    // Index entries compared by the row lookups of recordBefore and recordAfter so far (a measure of
    // what recording cost; it grows with n log n for n rows).
    int64_t lookupSteps() const { return m_lookupSteps; }

    CString name;
    bool mergeable;
    int32_t mergeId;
    CMap<CString, CAudioParamUndoParam*> params; // owned

private:
    int64_t m_lookupSteps = 0;
};

class CAudioParamUndoHistory : public CCheckedObject {
public:
    CAudioParamUndoHistory() = default;
    ~CAudioParamUndoHistory() { entries.clearOwned(); }
    CAudioParamUndoHistory(const CAudioParamUndoHistory&) = delete;
    CAudioParamUndoHistory& operator=(const CAudioParamUndoHistory&) = delete;

    CAudioParamUndoHistory* clone() const;
    int32_t count() const { return entries.count(); }

    CPtrArray<CAudioParamUndoEntry> entries; // oldest first
    int32_t position = 0;                    // steps applied
};

class CAudioParamUndo : public CObject {
public:
    CAudioParamUndo() = default;
    ~CAudioParamUndo() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    // Reads "undo-count-max" (at least 4).
    CError* init() override;
    // Called after a step was appended and after a notified position change; does nothing here.
    virtual void onHistoryChanged();

    // Takes ownership of the entry in every case: discarded when it recorded nothing, merged into the
    // step below the position when both are mergeable alike, else appended. `lockHeld`: the caller holds
    // the undo lock already.
    void addEntry(CAudioParamUndoEntry* entry, bool lockHeld = false);
    // "Undo history start" followed by every step's name; the position.
    void getHistory(CStringArray& names, int32_t& position);
    // Undoes or redoes steps until the position is reached; each step is one batch.
    void setHistoryPosition(int32_t position, bool notify);

    sys::CriticalSection& lock() { return m_lock; }
    CAudioParamCollector* collector() const { return m_collector; }
    void setCollector(CAudioParamCollector* collector) { m_collector = collector; }
    int32_t maximum() const { return m_maximum; }
    // The current history (under lock()); null while empty.
    CAudioParamUndoHistory* history() const { return m_history; }
    // Replaces the current history, returning the old one (the caller owns it); under lock().
    CAudioParamUndoHistory* exchangeHistory(CAudioParamUndoHistory* history);

private:
    bool tryMerge(CAudioParamUndoEntry* entry);
    void applyStep(CAudioParamUndoEntry* entry, bool after);

    sys::CriticalSection m_lock{4000};
    CAudioParamCollector* m_collector = nullptr;
    int32_t m_maximum = 4;
    CAudioParamUndoHistory* m_history = nullptr;
};

} // namespace qor

/*
 * Records parameter rows before and after an edit and keeps those edits in a bounded history that
 * can be undone and redone. Each entry holds one record per parameter full name, and each record
 * holds snapshots that a map finds by row. recordBefore takes a row's values once per entry;
 * recordAfter then fills the after values while the format still matches. Every snapshot owns
 * copies of its items in its own table. addEntry drops the redo entries, merges a matching edit
 * into the previous entry or appends it, and drops the oldest entry at the maximum.
 * setHistoryPosition replays before or after values through the collector under the undo lock.
 */
#include "Audio/CAudioParamUndo.h"

#include <cstring>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"

namespace qor {

namespace {

bool sameFormat(const CAudioParamFormat& a, const CAudioParamFormat& b) {
    // The info serial is compared too, so a snapshot never takes after values from a storage built
    // from another info.
    return a.esize == b.esize && a.dtype == b.dtype && a.isSingleGroup == b.isSingleGroup &&
           a.isSingleElement == b.isSingleElement && a.infoSerial == b.infoSerial;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Snapshot

void CAudioParamUndoSnapshot::releaseItems(const Values& values) {
    // Number snapshots hold no items. Item snapshots remove each value's item from their own
    // table.
    if (format.dtype == CAudioParamFormat::kNumbers) return;
    for (double v : values)
        items.removeItem(CAudioParamStorage::itemIndex(v));
}

void CAudioParamUndoSnapshot::copyValues(Values& target, const double* values, int32_t numbers,
                                         const CAudioParamData& from) {
    // `numbers` counts doubles, not elements, and the target is sized to exactly that many. Item
    // types copy each item from `from` into the snapshot's own table under a new index.
    target.setCount(numbers > 0 ? numbers : 0);
    if (numbers <= 0 || !values) return;
    if (format.dtype == CAudioParamFormat::kNumbers) {
        std::memcpy(target.data(), values, uint64_t(numbers) * sizeof(double));
        return;
    }
    for (int32_t i = 0; i < numbers; ++i)
        target[i] = double(items.copyItem(CAudioParamStorage::itemIndex(values[i]), from));
}

void CAudioParamUndoSnapshot::takeRow(bool isAfter, int32_t rowIndex, const CAudioParamStorage& storage,
                                      bool empty) {
    int32_t count = 0;
    const double* values = nullptr;
    // An empty flag, a storage with no format, or a row that is missing or empty records a count
    // of 0 and no values.
    if (!empty && storage.isFormatSet() && rowIndex >= 0 && rowIndex < storage.rowCount() &&
        storage.rowLength(rowIndex) > 0) {
        count = storage.rowLength(rowIndex);
        values = storage.rowValues(rowIndex);
    }
    // Example: row length 4 with esize 2 copies 8 numbers, and the count stays 4 elements. An
    // esize below 1 counts as 1.
    const int32_t esize = format.esize >= 1 ? format.esize : 1;
    Values& target = isAfter ? after : before;
    if (isAfter) {
        // Only the after values are released before being replaced. The before values are taken
        // once per snapshot, because recordBefore stops early for a row it already has.
        releaseItems(after);
        afterCount = count;
    } else {
        beforeCount = count;
    }
    copyValues(target, values, count * esize, storage.items());
}

void CAudioParamUndoSnapshot::takeAfter(const CAudioParamUndoSnapshot& other) {
    // Used when merging: the older snapshot keeps the before values of the first edit and takes
    // the newer edit's after values and count.
    releaseItems(after);
    afterCount = other.afterCount;
    copyValues(after, other.after.data(), other.after.count(), other.items);
}

void CAudioParamUndoSnapshot::assign(const CAudioParamUndoSnapshot& other) {
    row = other.row;
    format = other.format;
    beforeCount = other.beforeCount;
    afterCount = other.afterCount;
    // The values are copied verbatim together with the whole item table, so the item indexes stay
    // valid.
    before = other.before;
    after = other.after;
    items.assign(other.items);
}

// ---------------------------------------------------------------------------------------------------
// Parameter record and entry

void CAudioParamUndoParam::assign(const CAudioParamUndoParam& other) {
    // The copy's map is rebuilt to point at the new snapshots, not at the other record's.
    snapshots.clearOwned();
    m_byRow.clear();
    for (const CAudioParamUndoSnapshot* s : other.snapshots) {
        CAudioParamUndoSnapshot* copy = snapshots.appendNew();
        copy->assign(*s);
        m_byRow[copy->row] = copy;
    }
    editedElements.assign(other.editedElements);
}

// The search descends left on a smaller row and right on a larger one, stopping at the header
// node. Each node visited adds one to *steps when steps is given.
CAudioParamUndoSnapshot* CAudioParamUndoParam::findSnapshot(int32_t row, int64_t* steps) const {
    // The map's own search, with its comparisons counted.
    using Node = CMap<int32_t, CAudioParamUndoSnapshot*>::Node;
    const CMapNodeBase* node = m_byRow.rootNode();
    int64_t compared = 0;
    CAudioParamUndoSnapshot* found = nullptr;
    while (node != m_byRow.header()) {
        ++compared;
        const auto* n = static_cast<const Node*>(node);
        if (row == n->key) {
            found = n->value;
            break;
        }
        node = row < n->key ? node->left : node->right;
    }
    if (steps) *steps += compared;
    return found;
}

CAudioParamUndoSnapshot* CAudioParamUndoParam::addSnapshot(int32_t row) {
    // The map then points the row at the newest snapshot. recordBefore calls findSnapshot first,
    // so each row gets one snapshot per record.
    CAudioParamUndoSnapshot* snapshot = snapshots.appendNew();
    snapshot->row = row;
    m_byRow[row] = snapshot;
    return snapshot;
}

CAudioParamUndoEntry::CAudioParamUndoEntry(const CString& entryName, bool isMergeable, int32_t id)
    : name(entryName), mergeable(isMergeable), mergeId(id) {}

CAudioParamUndoEntry::~CAudioParamUndoEntry() {
    for (auto it = params.begin(); it; ++it)
        delete it->value;
    params.clear();
}

void CAudioParamUndoEntry::recordBefore(const CString& fullName, int32_t row,
                                        const CAudioParamStorage& storage, bool empty) {
    // A new name inserts a null record through operator[], which is then created here.
    CAudioParamUndoParam*& record = params[fullName];
    if (!record) record = new CAudioParamUndoParam();
    // Only the first before-state of a row within one entry counts. Later edits of that row in the
    // same entry keep the original before values.
    if (record->findSnapshot(row, &m_lookupSteps)) return;
    CAudioParamUndoSnapshot* snapshot = record->addSnapshot(row);
    snapshot->format = storage.format();
    snapshot->takeRow(false, row, storage, empty);
}

void CAudioParamUndoEntry::recordAfter(const CString& fullName, int32_t row,
                                       const CAudioParamStorage& storage, bool empty) {
    auto it = params.find(fullName);
    // A parameter with no before record, a row with no snapshot, or a format changed since the
    // before-state leaves the after values untouched.
    if (!it || !it->value) return;
    CAudioParamUndoSnapshot* snapshot = it->value->findSnapshot(row, &m_lookupSteps);
    if (!snapshot || !sameFormat(snapshot->format, storage.format())) return;
    snapshot->takeRow(true, row, storage, empty);
}

// The pointers point into this entry's records and stay valid only while the entry lives.
void CAudioParamUndoEntry::listParams(CArray<CMap<int32_t, CAudioParam*>*>& out) {
    for (auto it = params.begin(); it; ++it)
        out.append(&it->value->editedElements);
}

int32_t CAudioParamUndoEntry::snapshotCount() const {
    int32_t n = 0;
    for (auto it = params.begin(); it; ++it)
        n += it->value->snapshots.count();
    return n;
}

// A deep copy: every record, with its snapshots and item tables, is copied into a new entry.
CAudioParamUndoEntry* CAudioParamUndoEntry::clone() const {
    auto* copy = new CAudioParamUndoEntry(name, mergeable, mergeId);
    for (auto it = params.begin(); it; ++it) {
        auto* record = new CAudioParamUndoParam();
        record->assign(*it->value);
        copy->params[it->key] = record;
    }
    return copy;
}

CAudioParamUndoHistory* CAudioParamUndoHistory::clone() const {
    auto* copy = new CAudioParamUndoHistory();
    for (const CAudioParamUndoEntry* e : entries)
        copy->entries.append(e->clone());
    // The copy keeps the same position, so the same entries count as applied.
    copy->position = position;
    return copy;
}

// ---------------------------------------------------------------------------------------------------
// The undo object

CAudioParamUndo::~CAudioParamUndo() {
    delete m_history;
    m_history = nullptr;
}

void CAudioParamUndo::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
}

CError* CAudioParamUndo::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    const int32_t maximum = getAttrInt(CString("undo-count-max"));
    // Any maximum below 4 is raised to 4.
    m_maximum = maximum < 4 ? 4 : maximum;
    // The class that embeds the history may name its collector; a missing one is bound later.
    if (!getAttrString(CString("param-collector")).isEmpty()) {
        CAudioParamCollector* collector = nullptr;
        if (CError* error = findObjectByAttr(collector, CString("param-collector"), true))
            return passError(error, fullName);
        m_collector = collector;
    }
    return nullptr;
}

void CAudioParamUndo::onHistoryChanged() {}

CAudioParamUndoHistory* CAudioParamUndo::exchangeHistory(CAudioParamUndoHistory* history) {
    // The swap happens under the undo lock. The caller receives the previous history and owns it.
    sys::ScopedLock locked(m_lock);
    CAudioParamUndoHistory* old = m_history;
    m_history = history;
    return old;
}

bool CAudioParamUndo::tryMerge(CAudioParamUndoEntry* entry) {
    // A merge needs an entry just before the position, both entries mergeable with the same
    // mergeId, the same parameter names, and each record's snapshots matching pairwise in row,
    // afterCount and format.
    if (!m_history || m_history->position <= 0 || !entry->mergeable) return false;
    CAudioParamUndoEntry* previous = m_history->entries[m_history->position - 1];
    if (!previous->mergeable || previous->mergeId != entry->mergeId) return false;
    int32_t matched = 0;
    for (auto it = previous->params.begin(); it; ++it) {
        auto other = entry->params.find(it->key);
        if (!other) return false;
        const CAudioParamUndoParam* a = it->value;
        const CAudioParamUndoParam* b = other->value;
        if (a->snapshots.count() != b->snapshots.count()) return false;
        for (int32_t i = 0; i < a->snapshots.count(); ++i) {
            const CAudioParamUndoSnapshot* sa = a->snapshots[i];
            const CAudioParamUndoSnapshot* sb = b->snapshots[i];
            if (sa->row != sb->row || sa->afterCount != sb->afterCount || !sameFormat(sa->format, sb->format))
                return false;
        }
        ++matched;
    }
    // Every name of the previous entry was found in the new one. Equal counts then mean the new
    // entry has no extra names.
    if (matched != entry->params.count()) return false;
    // The previous entry takes the new after values. The caller deletes the new entry afterwards.
    for (auto it = previous->params.begin(); it; ++it) {
        const CAudioParamUndoParam* b = entry->params.find(it->key)->value;
        for (int32_t i = 0; i < it->value->snapshots.count(); ++i)
            it->value->snapshots[i]->takeAfter(*b->snapshots[i]);
    }
    return true;
}

void CAudioParamUndo::addEntry(CAudioParamUndoEntry* entry, bool lockHeld) {
    // Takes ownership: an entry with no snapshots, or one that was merged, is deleted; any other
    // entry is stored.
    if (!entry) return;
    if (!lockHeld) m_lock.enter();
    if (entry->snapshotCount() == 0 || tryMerge(entry)) {
        delete entry;
    } else {
        if (!m_history) m_history = new CAudioParamUndoHistory();
        CPtrArray<CAudioParamUndoEntry>& entries = m_history->entries;
        // Entries past the position are the redo steps. A new edit drops them, newest first.
        while (entries.count() > m_history->position) {
            delete entries[entries.count() - 1];
            entries.setCount(entries.count() - 1);
        }
        // At the maximum the oldest entry goes. Either way the position ends at the new count, so
        // the new entry is the next one to undo.
        if (entries.count() >= m_maximum) {
            delete entries[0];
            entries.removeAt(0);
        } else {
            ++m_history->position;
        }
        entries.append(entry);
        m_history->position = entries.count();
        onHistoryChanged();
    }
    if (!lockHeld) m_lock.leave();
}

void CAudioParamUndo::getHistory(CStringArray& names, int32_t& position) {
    // Name 0 is the start of the history, so name i + 1 belongs to entry i. The position is the
    // number of entries applied, which is 0 with no history.
    names.clearOwned();
    names.append(CString("Undo history start"));
    sys::ScopedLock locked(m_lock);
    position = 0;
    if (!m_history) return;
    for (const CAudioParamUndoEntry* e : m_history->entries)
        names.append(e->name);
    position = m_history->position;
}

void CAudioParamUndo::applyStep(CAudioParamUndoEntry* entry, bool useAfter) {
    // Each snapshot becomes a truncating change of its whole row from element 0, carrying the
    // before or after values and the snapshot's items, with the entry as its source. All changes
    // go into one batch that is handed to the collector.
    if (!m_collector) return;
    auto* batch = new CAudioParamChangeQueue();
    CAudioParamSetContext context;
    context.batch = batch;
    for (auto it = entry->params.begin(); it; ++it) {
        CAudioParam* param = m_collector->getParam(it->key);
        for (const CAudioParamUndoSnapshot* s : it->value->snapshots) {
            CAudioParamValueChange change;
            change.row = s->row;
            change.firstElement = 0;
            change.elementCount = useAfter ? s->afterCount : s->beforeCount;
            change.truncate = true;
            change.source = entry;
            change.format = s->format;
            const auto& values = useAfter ? s->after : s->before;
            change.values = change.elementCount > 0 ? values.data() : nullptr;
            change.items = &s->items;
            param->setValues(change, nullptr, context);
        }
    }
    m_collector->takeBatch(batch);
    delete batch;
}

void CAudioParamUndo::setHistoryPosition(int32_t target, bool notify) {
    // Host calls of the changed parameters wait until the undo lock is left as well.
    CAudioParamLockScope deferred;
    sys::ScopedLock locked(m_lock);
    // The target must lie in [0, count] and differ from the current position.
    if (!m_history || target < 0 || target > m_history->count() || target == m_history->position) return;
    // Without a collector no step can be applied: the history stays where the values are.
    if (!m_collector) return;
    // Undo walks back and applies before values, newest first. Example: position 3 and target 1
    // apply entries 2 and then 1. Redo walks forward and applies after values.
    while (m_history->position > target) {
        --m_history->position;
        applyStep(m_history->entries[m_history->position], false);
    }
    while (m_history->position < target) {
        applyStep(m_history->entries[m_history->position], true);
        ++m_history->position;
    }
    if (notify) onHistoryChanged();
}

} // namespace qor

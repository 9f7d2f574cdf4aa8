// The programs of a master registry (the session bank with its names and undo histories), preset and
// bank activation and acquisition, and the shadow (A/B) and default presets.
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioPreset.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qor {

// Returns null when the registry has no undo manager, and every caller passes that null on as its
// undo context, so its changes are then not recorded. A non-null entry belongs to the caller until
// it goes through submitEntry.
CAudioParamUndoEntry* CAudioParamRegistry::newEntry(const CString& name) {
    return m_undo ? new CAudioParamUndoEntry(name, false, -1) : nullptr;
}

// Takes the pointer by reference and always nulls it, so the caller can neither use nor free the
// entry twice. The entry either goes to the undo manager or is deleted when there is none; a null
// entry does nothing.
void CAudioParamRegistry::submitEntry(CAudioParamUndoEntry*& entry) {
    if (!entry) return;
    if (m_undo) {
        m_undo->addEntry(entry);
    } else {
        delete entry;
    }
    entry = nullptr;
}

CString CAudioParamRegistry::groupName(int32_t group) {
    // Without a group-names parameter the name is the group's 1-based number, so group 0 gives
    // "1".
    if (m_groupNamesParam) return m_groupNamesParam->getStringValue(0, group);
    return CString::fromInt(group + 1);
}

// ---------------------------------------------------------------------------------------------------
// Programs

int32_t CAudioParamRegistry::getProgramCount() const {
    // Counts the factory bank, not the session bank. An empty factory bank still reports one
    // program: 0 presets give 1, and 8 give 8.
    if (!m_isMaster || !m_factoryBank) return 0;
    return m_factoryBank->count() > 0 ? m_factoryBank->count() : 1;
}

int32_t CAudioParamRegistry::getProgram() {
    // Taken under the registry lock because setProgram and the bank methods change the current
    // program under it.
    sys::ScopedLock locked(m_registryLock);
    return m_currentProgram;
}

void CAudioParamRegistry::getProgramName(CString& out) {
    // Cleared first, so a non-master registry or an out-of-range current program yields an empty
    // name.
    out = CString();
    if (!m_isMaster) return;
    sys::ScopedLock locked(m_registryLock);
    if (m_sessionBank && m_currentProgram >= 0 && m_currentProgram < m_sessionBank->count())
        out = m_sessionBank->preset(m_currentProgram)->name;
}

void CAudioParamRegistry::getPresetName(int32_t index, CString& out) {
    out = CString();
    if (!m_isMaster) return;
    sys::ScopedLock locked(m_registryLock);
    if (m_sessionBank && index >= 0 && index < m_sessionBank->count())
        out = m_sessionBank->preset(index)->name;
}

void CAudioParamRegistry::getPresetNames(bool factory, CStringArray& names, int32_t& current) {
    // The factory list leaves current at -1 and is read without the registry lock; only the
    // session list reports the current program.
    names.clearOwned();
    current = -1;
    if (!m_isMaster) return;
    if (factory) {
        for (int32_t i = 0; m_factoryBank && i < m_factoryBank->count(); ++i)
            names.append(m_factoryBank->preset(i)->name);
        return;
    }
    sys::ScopedLock locked(m_registryLock);
    current = m_currentProgram;
    for (int32_t i = 0; m_sessionBank && i < m_sessionBank->count(); ++i)
        names.append(m_sessionBank->preset(i)->name);
}

// Two independent parts. First, on a master it renames the current session preset to the full
// name. Second, it sets the preset-name parameter (row group, element 0) to the name part that
// splitPresetName separates from the id.
void CAudioParamRegistry::setProgramName(const CString& full, bool undoable, bool renamePreset, bool setParam,
                                         void* sender, CAudioParamUndoEntry* entry, int32_t group) {
    if (m_isMaster && renamePreset && m_sessionBank && m_currentProgram >= 0 &&
        m_currentProgram < m_sessionBank->count()) {
        m_sessionBank->preset(m_currentProgram)->name = full;
        notifyListeners(sender);
    }
    if (!setParam || !m_presetNameParam) return;
    CString id;
    CString name;
    splitPresetName(full, id, name);
    // With no caller entry, an undoable rename records itself as its own step. Otherwise the
    // change joins the caller's entry (or goes unrecorded when that is null), and the caller
    // submits it.
    if (undoable && !entry) {
        CAudioParamUndoEntry* own = newEntry(CString("Program name change"));
        m_presetNameParam->setStringValue(group, 0, name, this, own, nullptr);
        submitEntry(own);
        return;
    }
    m_presetNameParam->setStringValue(group, 0, name, this, entry, nullptr);
}

void CAudioParamRegistry::setProgram(int32_t index, void* sender) {
    if (!m_isMaster) return;
    CAudioParamLockScope deferred;
    sys::ScopedLock locked(m_registryLock);
    // Selecting the program that is already current returns here, before anything is stored or
    // applied.
    if (!m_sessionBank || index < 0 || index >= m_sessionBank->count() || index == m_currentProgram) return;

    // The outgoing program first keeps the live values, so they come back when it is selected
    // again. A failure is only logged, and the switch goes on.
    logAndDrop(storePreset(*m_sessionBank->preset(m_currentProgram), false, -1));
    if (m_undo) {
        sys::ScopedLock undoLocked(m_undo->lock());
        // Each program's undo history lives either in m_programHistories or in the undo manager,
        // never in both. The incoming program's slot is emptied and its history installed, and the
        // history it replaces goes to the outgoing program's slot, freeing what was there.
        CAudioParamUndoHistory* next = m_programHistories[index];
        m_programHistories[index] = nullptr;
        CAudioParamUndoHistory* left = m_undo->exchangeHistory(next);
        delete m_programHistories[m_currentProgram];
        m_programHistories[m_currentProgram] = left;
        m_undo->onHistoryChanged();
    }
    m_currentProgram = index;
    const CAudioPreset& preset = *m_sessionBank->preset(index);
    // Applied with an empty context, so switching programs is not itself an undo step; the history
    // now shown is the new program's.
    logAndDrop(applyPreset(preset, false, false, CAudioParamSetContext(), -1, -1, false));
    if (m_presetNameParam) {
        CString id;
        CString name;
        splitPresetName(preset.name, id, name);
        m_presetNameParam->setStringValue(0, 0, name, this, nullptr, nullptr);
    }
    notifyListeners(sender);
}

// The stored name takes the form "<id>:<name>", so with m_id "x" the name "Lead" becomes "x:Lead".
// The current program goes through setProgramName so that the name parameter and an undo step
// follow; any other program only has its stored name changed.
void CAudioParamRegistry::renamePreset(int32_t index, const CString& name, void* sender) {
    if (!m_isMaster) return;
    CAudioParamLockScope deferred;
    sys::ScopedLock locked(m_registryLock);
    CString full = m_id;
    full.appendText(":");
    full.append(name);
    // Checked before the range check, so the current program is renamed even if it lies outside
    // the session bank.
    if (index == m_currentProgram) {
        setProgramName(full, true, true, true, sender, nullptr, 0);
        return;
    }
    if (!m_sessionBank || index < 0 || index >= m_sessionBank->count()) return;
    m_sessionBank->preset(index)->name = full;
    notifyListeners(sender);
}

// Only the live values and the names change. The session preset keeps its stored values until it
// is stored again, for example when setProgram leaves it.
void CAudioParamRegistry::activateFactoryPreset(int32_t index) {
    if (!m_isMaster) return;
    CAudioParamLockScope deferred;
    CAudioParamUndoEntry* entry = nullptr;
    {
        sys::ScopedLock locked(m_registryLock);
        if (!m_factoryBank || index < 0 || index >= m_factoryBank->count()) return;
        entry = newEntry(CString("ROM preset activate"));
        CAudioParamSetContext context;
        context.undo = entry;
        const CAudioPreset& preset = *m_factoryBank->preset(index);
        logAndDrop(applyPreset(preset, false, false, context, -1, -1, false));
        // Not undoable on its own, but the name change is recorded in the same entry, so one undo
        // reverts both the values and the name.
        setProgramName(preset.name, false, true, true, this, entry, 0);
    }
    // Submitted only after the registry lock is released.
    submitEntry(entry);
}

// ---------------------------------------------------------------------------------------------------
// Activation and acquisition

CError* CAudioParamRegistry::activatePreset(CInputStream& stream, bool withPersistent, int32_t group) {
    // All groups (-1) or one that an instance can have.
    if (group < -1 || group >= kMaxPresetRows)
        return raiseError(fullName,
                          "@qorstr_CAudioParamRegistry_activatePreset_GroupError Invalid channel group %1 "
                          "specified.",
                          CString::fromInt(group));
    CAudioParamLockScope deferred;
    CAudioPreset preset;
    // Loading reads at most kMaxPresetEntries entries; load errors are passed on under this
    // registry's full name.
    if (CError* error = preset.load(stream, kMaxPresetEntries)) return passError(error, fullName);
    CString id;
    CString name;
    splitPresetName(preset.name, id, name);
    // The id part of the preset's name must equal this registry's id. This is checked before any
    // undo entry exists.
    if (id != m_id)
        return raiseError(
            fullName, "@qorstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset.");

    CAudioParamUndoEntry* entry = nullptr;
    if (m_undo) {
        // The undo text is the naming text plus " activate", or with a group its name in
        // parentheses: group 1 without a group-names parameter gives "<naming> activate (2)".
        CString text = *m_presetNaming;
        if (group == -1) {
            text.appendText(" activate");
        } else {
            text.appendText(" activate (");
            text.append(groupName(group));
            text.appendText(")");
        }
        entry = newEntry(text);
    }
    CError* failure = nullptr;
    {
        sys::ScopedLock locked(m_registryLock);
        // The whole record is read against the parameters first: a record that cannot be applied
        // whole is refused, and neither the values nor the name change.
        if (CError* error = checkPreset(preset, withPersistent)) {
            // This entry was never submitted, so it is deleted directly.
            delete entry;
            return passError(error, fullName);
        }
        CAudioParamSetContext context;
        context.undo = entry;
        // A failure here is not expected once the check passed; what was applied stays undoable.
        failure = applyPreset(preset, false, withPersistent, context, group, -1, false);
        // The name changes only when the whole apply succeeded. Group -1 writes the name into row
        // 0 of the name parameter.
        if (!failure) setProgramName(preset.name, false, true, true, this, entry, group == -1 ? 0 : group);
    }
    submitEntry(entry);
    return failure ? passError(failure, fullName) : nullptr;
}

CError* CAudioParamRegistry::activateBank(CInputStream& stream, bool withPersistent) {
    CAudioParamLockScope deferred;
    CAudioPresetBank bank;
    // Presets beyond the session bank's size are ignored: they are read, but not kept.
    const int32_t keep = m_isMaster && m_sessionBank ? m_sessionBank->count() : 0;
    // The stream is read before the master check, so a refused bank has still been consumed.
    if (CError* error = bank.load(stream, keep, kMaxPresetEntries)) return passError(error, fullName);
    if (!m_isMaster || !m_sessionBank)
        return raiseError(fullName,
                          "@qorstr_CAudioParamRegistry_activateBank_NonMasterRegistry Activating a bank in a "
                          "non-master registry is an error.");
    sys::ScopedLock locked(m_registryLock);
    // Only the overlap is used: a bank of 128 presets against a session bank of 64 gives n = 64.
    const int32_t n = bank.count() < m_sessionBank->count() ? bank.count() : m_sessionBank->count();
    for (int32_t i = 0; i < n; ++i) {
        CString id;
        CString name;
        splitPresetName(bank.preset(i)->name, id, name);
        // All ids are checked before any preset is read against the parameters or stored, so an
        // incompatible bank leaves the session bank unchanged.
        if (id != m_id)
            return raiseError(fullName,
                              "@qorstr_CAudioParamRegistry_activateBank_IncompatibleBank Incompatible bank.");
    }
    // Every preset that would enter the session bank is read against the parameters before any of
    // them is stored: a bank with one preset that cannot be applied is refused whole.
    for (int32_t i = 0; i < n; ++i) {
        if (CError* error = checkPreset(*bank.preset(i), withPersistent))
            return addError(error, errorSourcePath(__FILE__), __LINE__, fullName,
                            "@qorstr_CAudioParamRegistry_activateBank_PresetError Preset %1 "
                            "of the bank cannot be applied.",
                            CString::fromInt(i));
    }
    // Each replaced program loses its saved undo history, since that history no longer matches its
    // values.
    for (int32_t i = 0; i < n; ++i) {
        m_sessionBank->preset(i)->assign(*bank.preset(i));
        delete m_programHistories[i];
        m_programHistories[i] = nullptr;
    }
    // When the current program's index lies below the bank's count, the live history is dropped
    // and the new values and name are applied without an undo step. Otherwise only the listeners
    // are told.
    if (m_currentProgram < bank.count()) {
        if (m_undo) {
            sys::ScopedLock undoLocked(m_undo->lock());
            delete m_undo->exchangeHistory(nullptr);
            m_undo->onHistoryChanged();
        }
        const CAudioPreset& preset = *m_sessionBank->preset(m_currentProgram);
        logAndDrop(applyPreset(preset, false, withPersistent, CAudioParamSetContext(), -1, -1, false));
        setProgramName(preset.name, false, true, true, this, nullptr, 0);
    } else {
        notifyListeners(this);
    }
    return nullptr;
}

CError* CAudioParamRegistry::acquirePreset(bool factory, int32_t index, int32_t group,
                                           COutputStream& stream) {
    // Factory presets are written as stored, without the registry lock.
    if (m_isMaster && factory) {
        if (!m_factoryBank || index < 0 || index >= m_factoryBank->count())
            return raiseError(fullName,
                              "@qorstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset "
                              "index %1 specified.",
                              CString::fromInt(index));
        if (CError* error = m_factoryBank->preset(index)->save(stream)) return passError(error, fullName);
        return nullptr;
    }
    // Opened before the registry's lock: the hand-overs the processing threads left are applied here,
    // before any lock, so that the preset holds the host's automation (and no event runs under the lock).
    CAudioParamLockScope deferred;
    sys::ScopedLock locked(m_registryLock);
    if (m_isMaster) {
        // Index -1 selects the current program.
        if (index == -1) index = m_currentProgram;
        if (!m_sessionBank || index < 0 || index >= m_sessionBank->count())
            return raiseError(fullName,
                              "@qorstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset "
                              "index %1 specified.",
                              CString::fromInt(index));
        CAudioPreset* preset = m_sessionBank->preset(index);
        // What cannot be stored whole refuses the save rather than writing a preset that does not load.
        if (index == m_currentProgram)
            if (CError* error = storePreset(*preset, true, -1)) return passError(error);
        if (CError* error = preset->save(stream)) return passError(error, fullName);
        return nullptr;
    }
    CAudioPreset preset;
    // A non-master registry always writes a fresh snapshot of the live values of one group (or of
    // all when the group is -1), and it ignores the index.
    if (CError* error = storePreset(preset, true, group)) return passError(error);
    if (CError* error = preset.save(stream)) return passError(error, fullName);
    return nullptr;
}

// Only a master has banks. The factory bank is written as stored.
CError* CAudioParamRegistry::acquireBank(bool factory, COutputStream& stream) {
    if (!m_isMaster)
        return raiseError(fullName,
                          "@qorstr_CAudioParamRegistry_acquirePreset_NonMasterRegistry Acquiring bank in a "
                          "non-master registry is an error.");
    if (factory) {
        if (CError* error = m_factoryBank->save(stream)) return passError(error, fullName);
        return nullptr;
    }
    CAudioParamLockScope deferred; // before the registry's lock, as in acquirePreset
    sys::ScopedLock locked(m_registryLock);
    // Only the current program is refreshed from the live values; every other program is written
    // as last stored.
    if (CError* error = storeBankPreset(*m_sessionBank->preset(m_currentProgram), true))
        return passError(error);
    if (CError* error = m_sessionBank->save(stream)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Shadow and default presets

void CAudioParamRegistry::updateShadowPreset() {
    CAudioParamLockScope deferred; // before the registry's lock, as in acquirePreset
    sys::ScopedLock locked(m_registryLock);
    // Created on first use, so the first call always has a preset to fill.
    if (!m_shadowPreset) m_shadowPreset = new CAudioPreset();
    logAndDrop(storePreset(*m_shadowPreset, true, -1));
    if (m_undo) {
        sys::ScopedLock undoLocked(m_undo->lock());
        delete m_shadowHistory;
        // A clone is kept, so later edits to the live history leave the snapshot's history as it
        // was when taken.
        m_shadowHistory = m_undo->history() ? m_undo->history()->clone() : nullptr;
    }
}

// Swaps the live state with the shadow snapshot (A/B): live values go into a new preset, the
// shadow's values and name are applied, the undo histories swap, and the new preset becomes the
// shadow. A second call swaps back.
void CAudioParamRegistry::exchangeShadowPreset() {
    CAudioParamLockScope deferred;
    sys::ScopedLock locked(m_registryLock);
    // With no snapshot yet, one is taken of the current state, so the first exchange applies the
    // present values themselves.
    if (!m_shadowPreset) updateShadowPreset();
    auto* live = new CAudioPreset();
    logAndDrop(storePreset(*live, true, -1));
    logAndDrop(applyPreset(*m_shadowPreset, false, false, CAudioParamSetContext(), -1, -1, false));
    setProgramName(m_shadowPreset->name, false, true, true, this, nullptr, 0);
    if (m_undo) {
        sys::ScopedLock undoLocked(m_undo->lock());
        // The manager's history moves to the shadow and the shadow's history becomes live, so each
        // side keeps its own history.
        m_shadowHistory = m_undo->exchangeHistory(m_shadowHistory);
        m_undo->onHistoryChanged();
    }
    delete m_shadowPreset;
    m_shadowPreset = live;
}

// Resets every defined, storable parameter and the preset-name parameter to their defaults as one
// undo step. It works under the map lock rather than the registry lock.
void CAudioParamRegistry::activateDefaultPreset() {
    if (!m_isMaster) return;
    CAudioParamLockScope deferred;
    CAudioParamUndoEntry* entry = newEntry(CString("Master reset"));
    {
        sys::ScopedLock mapLocked(m_mapLock);
        auto* batch = new CAudioParamChangeQueue();
        CAudioParamSetContext context;
        context.undo = entry;
        // Changes are gathered in the batch so the collector receives them together. Without a
        // collector the batch is simply discarded.
        context.batch = batch;
        for (auto it = m_paramMap.begin(); it; ++it) {
            CAudioParam* param = it->value;
            // Each parameter is reset under its own lock scope, which is passed to resetValues.
            CAudioParamLockScope scope(*param, nullptr);
            if (param->info().defined && param->info().isStorable)
                param->resetValues(-1, -1, &scope, context, false);
        }
        if (m_presetNameParam) {
            CAudioParamLockScope scope(*m_presetNameParam, nullptr);
            m_presetNameParam->resetValues(-1, -1, &scope, context, false);
        }
        if (m_collector) m_collector->takeBatch(batch);
        delete batch;
    }
    submitEntry(entry);
}

void CAudioParamRegistry::setDefaultPreset(CInputStream& stream) {
    if (!m_isMaster) return;
    CAudioParamLockScope deferred;
    CAudioPreset preset;
    // Load errors are dropped silently. The method has no result, so the caller cannot tell that
    // nothing was applied.
    if (CError* error = preset.load(stream, kMaxPresetEntries)) {
        delete error;
        return;
    }
    sys::ScopedLock locked(m_registryLock);
    // Applied without an undo context; an apply failure is only logged.
    logAndDrop(applyPreset(preset, true, false, CAudioParamSetContext(), -1, -1, false));
}

} // namespace qor

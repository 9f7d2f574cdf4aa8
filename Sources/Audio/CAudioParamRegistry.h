// A parameter registry (tag "audio:param-registry"): one namespace of the instance's audio parameters.
//
// Every parameter whose full name begins with the registry's hierarchy prefix ("hierarchy" and a '.')
// is claimed when the collector offers it and kept by its name relative to the prefix. The registry
// captures its parameters into presets and applies presets to them (as values or as defaults, for all
// channel groups or one), resets them, and moves presets and banks across its boundary as records.
//
// A master registry ("is-master") also owns the programs the host sees: a read-only factory bank, a
// session bank of the same size whose current entry is the current program, one undo history per
// program, and the A/B shadow preset. A registry with a preset-name parameter keeps the current
// program's name and that parameter's text in step. An enumerated registry ("is-enumerated") owns a
// preset list that a selector parameter picks from by its value.
//
// Preset names are the registry id, ':' and the user-visible name; records of another registry are
// refused.
//
// Locks (critical sections, spin count 4000, re-entrant): registryLock before mapLock before the
// collector's lock before pendingLock; a parameter's lock inside mapLock, one parameter at a time; the
// undo history's lock inside registryLock. Host calls and the registry's own change notices are
// collected in a lock scope opened before any of these locks and run after all of them are left; a
// caller that takes registryLock itself (setProgramName) opens a CAudioParamLockScope before it.
#pragma once

#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamHooks.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioParamUndo;
class CAudioParamUndoEntry;
class CAudioParamUndoHistory;
class CAudioPreset;
class CAudioPresetBank;
class CByteBuffer;
class CInputStream;
class COutputStream;
class CStringArray;

// A definition-name remapping pair of a registry: names beginning with `from` find their definition
// under `to`.
struct CAudioParamRemapPair {
    CString from;
    CString to;
};

// Follows the registry's preset-name parameter on the collector's hub.
class CAudioParamRegistryNameBridge : public COwnedBridge<CAudioParamRegistry> {
public:
    explicit CAudioParamRegistryNameBridge(CAudioParamRegistry* owner)
        : COwnedBridge<CAudioParamRegistry>(owner) {}
    ~CAudioParamRegistryNameBridge() override { detach(); }
    void onBridgeEvent(const CBridgeEvent* event) override;
};

class CAudioParamRegistry : public CObject, public CBridgeBase, public CAudioParamPresetSelector {
public:
    CAudioParamRegistry();
    ~CAudioParamRegistry() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    CError* init() override;
    CError* initChilds() override;
    CError* deinit() override;

    // ---- Claiming (called by the collector).

    // True when the full name is longer than the hierarchy prefix and begins with it; the parameter
    // then waits in the pending list until the next updateParamMap.
    bool claimParam(const CString& fullName, CAudioParam* param);
    // Moves the pending parameters into the map; mapLock held by the caller (or taken here).
    void updateParamMap();
    // Called once by the collector after binding (outside its lock): a master registry applies its
    // first session preset as values and then as defaults.
    void onParamsBound();

    // Cuts "id:name" at the first ':'; without ':' the id is empty and the name is the whole text.
    static void splitPresetName(const CString& fullName, CString& id, CString& name);
    // Whether a preset key read from outside may designate a parameter: non-empty '.'-separated
    // segments of letters, digits, '_' and '-'.
    static bool isValidPresetKey(const CString& key);

    // ---- Accessors.

    const CString& id() const { return m_id; }
    bool isMaster() const { return m_isMaster; }
    bool isEnumerated() const { return m_isEnumerated; }
    bool isElementEnum() const { return m_isElementEnum; }
    const CString& hierarchyPrefix() const { return m_hierarchyPrefix; }
    int32_t prefixLength() const { return m_hierarchyPrefix.length(); }
    int32_t defNamePrefixLength() const { return m_defNamePrefix.length(); }
    const CPtrArray<CAudioParamRemapPair>& remapList() const { return m_remapList; }
    CAudioParamCollector* collector() const { return m_collector; }
    CAudioParamUndo* undo() const { return m_undo; }
    CAudioPresetBank* factoryBank() const { return m_factoryBank; }
    CAudioPresetBank* sessionBank() const { return m_sessionBank; }
    CAudioPresetBank* storeBank() const { return m_storeBank; }
    CAudioParam* presetNameParam() const { return m_presetNameParam; }
    CAudioParam* groupNamesParam() const { return m_groupNamesParam; }
    sys::CriticalSection& registryLock() { return m_registryLock; }
    // The claimed parameter of a relative name (after updateParamMap), or null.
    CAudioParam* findParam(const CString& relativeName);
    // The number of parameters in the map (after updateParamMap).
    int32_t paramCount();

    // ---- Programs and session bank (master registries).

    int32_t getProgramCount() const;
    int32_t getProgram();
    void setProgram(int32_t index, void* sender);
    void getProgramName(CString& out);
    void getPresetName(int32_t index, CString& out);
    void getPresetNames(bool factory, CStringArray& names, int32_t& current);
    // The caller holds registryLock.
    void setProgramName(const CString& fullName, bool undoable, bool renamePreset, bool setParam,
                        void* sender, CAudioParamUndoEntry* entry, int32_t group);
    void renamePreset(int32_t index, const CString& name, void* sender);
    void activateFactoryPreset(int32_t index);

    // ---- Activation and acquisition.

    CError* activatePreset(CInputStream& stream, bool withPersistent, int32_t group);
    CError* activateBank(CInputStream& stream, bool withPersistent);
    CError* acquirePreset(bool factory, int32_t index, int32_t group, COutputStream& stream);
    CError* acquireBank(bool factory, COutputStream& stream);

    // ---- Shadow and default presets.

    void updateShadowPreset();
    void exchangeShadowPreset();
    void activateDefaultPreset();
    void setDefaultPreset(CInputStream& stream);
    CAudioPreset* shadowPreset() const { return m_shadowPreset; }

    // ---- Application and capture.

    // What an entry of a record from outside may carry: a row per channel group (an instance has at
    // most 8 groups) and at most kMaxPresetElements elements in a row, or as many as the longest
    // default row of the parameter's definition when that is longer.
    static constexpr int32_t kMaxPresetRows = 8;
    static constexpr int32_t kMaxPresetElements = 1024;
    // The entries a preset from outside may hold (far more than a registry has parameters).
    static constexpr int32_t kMaxPresetEntries = 4096;
    // The elements a row from outside may carry for a parameter (kMaxPresetElements, or the longest
    // default row of its definition).
    static int32_t maxElementsOf(const CAudioParamInfo& info);

    // Reads every entry that applyPreset would apply (as values or as defaults alike) and checks it
    // against its parameter (format, rows and elements) without changing any value: null when the
    // preset can be applied whole.
    CError* checkPreset(const CAudioPreset& preset, bool withPersistent);
    // Writes the preset into the claimed parameters. Every entry is read and checked before anything
    // changes (a record beyond the limits above is refused); an entry that still fails half-way hands
    // over what was applied and returns the error.
    CError* applyPreset(const CAudioPreset& preset, bool asDefaults, bool withPersistent,
                        const CAudioParamSetContext& context, int32_t group, int32_t element, bool truncate);
    // Both store every entry they can; an entry that cannot be written whole is left out (the preset
    // stays loadable) and the first such failure is returned.
    CError* storePreset(CAudioPreset& preset, bool copyName, int32_t group);
    CError* storeBankPreset(CAudioPreset& preset, bool copyName);

    // ---- Enumerated selection.

    void selectEnumeratedPreset(const CAudioParamValueChange& change,
                                const CAudioParamSetContext& context) override;
    void applyDefaults(const CAudioParamSetContext& context, int32_t row, int32_t element, bool truncate);

private:
    friend class CAudioParamRegistryNameBridge;

    struct CPending {
        CAudioParam* param;
        const CString* name;
    };
    // An entry found and checked, to be applied.
    struct CLoad {
        CAudioParam* param;
        const CByteBuffer* bytes;
    };

    // The definition of a full name through the remapping list, or null.
    const CAudioParamDef* findDefinition(const CString& fullName);
    // Reads one entry against a parameter's info within the limits of records from outside.
    CError* checkEntry(const CAudioParamInfo& info, const CByteBuffer& bytes, const CString& paramName);
    // The check of checkPreset and applyPreset, mapLock held: finds every entry's parameter (taking it
    // out of `toReset` when given) and reads the entry against it. With `loads` (applyPreset) missing
    // parameters are created and their infos resolved, and the entries to apply go to `loads`; without
    // it nothing is created or changed.
    CError* checkEntries(const CAudioPreset& preset, bool withPersistent,
                         const CAudioParamSetContext& context, CArray<CLoad>* loads,
                         CSet<CAudioParam*>* toReset);

    // Defers the registry's change notice to the end of the operation.
    void notifyListeners(void* sender);
    static void runNotice(void* registry, void* sender);
    // The parameter of a key, created through the collector when a definition exists for it.
    CAudioParam* paramForKey(const CString& key);
    // Whether a definition can be found for the full name through the remapping list.
    bool hasDefinition(const CString& fullName);
    // The group's name for an undo text.
    CString groupName(int32_t group);
    // A new undo entry when there is an undo object.
    CAudioParamUndoEntry* newEntry(const CString& name);
    void submitEntry(CAudioParamUndoEntry*& entry);
    void logAndDrop(CError* error);

    CString m_hierarchyPrefix;
    CString m_defNamePrefix;
    CPtrArray<CAudioParamRemapPair> m_remapList;
    bool m_isEnumerated = false;
    bool m_isElementEnum = false;
    bool m_isMaster = false;
    CString m_id;
    CAudioParamCollector* m_collector = nullptr;
    const CString* m_presetNaming;
    CAudioParamUndo* m_undo = nullptr;
    CAudioPresetBank* m_factoryBank = nullptr;
    sys::CriticalSection m_registryLock{4000};
    CAudioPresetBank* m_sessionBank = nullptr;
    CAudioPreset* m_shadowPreset = nullptr;
    CAudioParamUndoHistory* m_shadowHistory = nullptr;
    int32_t m_currentProgram = 0;
    CAudioParam* m_presetNameParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParamRegistryNameBridge m_nameBridge;
    sys::CriticalSection m_mapLock{4000};
    CMap<CString, CAudioParam*> m_paramMap;
    CArray<CAudioParamUndoHistory*> m_programHistories;
    sys::CriticalSection m_pendingLock{4000};
    CArray<CPending>* m_pendingParams = nullptr;
    CAudioPresetBank* m_storeBank = nullptr;
    bool m_attachedToCollector = false;
};

} // namespace qor

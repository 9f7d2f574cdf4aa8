// Process definitions: the description objects from which the runtime processes of every plug-in
// instance are made.
//
// A definition reads its flags in init and builds its tables from its children in initChilds; it is
// read-only afterwards and shared by every instance. createProcess is the single way a process is
// made: it chooses the process class (a stack for "is-stacked", else the definition's own class through
// newProcess), sets the process's identity, creates its default input port and runs its bindParams and
// init.
//
// Attributes of every definition (absent: false, 0 or empty):
//   "is-stacked", "stack-param", "stack-index-shift" (0 or more), "is-channel-stack", "is-multiband",
//   "multiband-freq-param", "multiband-count-param", "is-smooth-update", "smooth-update-params",
//   "is-terminal-whole", "is-prototype", "is-outoforder", "is-group0", "is-element0",
//   "bypass-state-id", "use-all-param-groups", "use-all-param-elements", "use-time-shift",
//   "is-weighted-input".
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamFilterDef;
class CAudioParamRemapDef;
class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;

// One module parameter declared by a definition: the parameter definition and the suffix that, after a
// process's full name, gives the parameter's full name (".name" or ".object.name").
struct CModuleParamEntry : CCheckedObject {
    CAudioParamDef* paramDef = nullptr; // not owned
    CString suffix;
};

class CAudioProcessDefBase : public CObject {
public:
    CAudioProcessDefBase() = default;
    ~CAudioProcessDefBase() override = default;

    CError* init() override;
    CError* initChilds() override;

    // Allocates and constructs the runtime process of the definition's class.
    virtual CAudioProcessBase* newProcess() = 0;

    // Makes a process for one instance. On success `slot` holds it and a process it held before is
    // unlinked and destroyed. A process whose init fails is destroyed and the slot is left empty (the
    // previous occupant is gone then as well); the error is returned.
    CError* createProcess(CAudioProcessBase*& slot, const CString& name, CAudioProcessEnv& env, double time,
                          int group, int element, bool inStack, bool groupBound, bool inMultiband);

    // The full name that a parameter name written in a definition denotes for a process named `base`:
    // "/x" is absolute, each leading "^" drops the last dotted component of the base, anything else is
    // joined with ".".
    static CString resolveParamName(const CString& name, const CString& base);

    // Declares the definition's global module parameters under `processName` in the collector (each
    // gets its definition's info), skipping names that are remapped.
    void declareGlobalParams(const CString& processName, CAudioParamCollector* collector, double time);

    bool isStacked = false;
    bool isSmoothUpdate = false;
    CString multibandFreqParam;
    CString multibandCountParam;
    CString stackParam;
    int stackIndexShift = 0;
    bool isMultiband = false;
    bool isChannelStack = false;
    bool isTerminalWhole = false;
    bool isPrototype = false;
    bool isOutOfOrder = false;
    bool isGroup0 = false;
    bool isElement0 = false;
    int bypassStateId = 0;
    bool useAllParamGroups = false;
    bool useAllParamElements = false;
    bool useTimeShift = false;
    bool isWeightedInput = false;
    CMap<int, CAudioParamAllocDef*> paramAllocs;
    CArray<CAudioParamRemapDef*> remapDefs;
    CArray<CAudioParamFilterDef*> filterDefs;
    CArray<int> smoothUpdateIndexes;
    CPtrArray<CModuleParamEntry> moduleParams;
};

// A container definition ("audio:process-def"): its children are process and module definitions, link
// definitions and bypass-state definitions.
class CAudioProcessDef : public CAudioProcessDefBase {
public:
    CAudioProcessDef() = default;
    ~CAudioProcessDef() override;

    CError* initChilds() override;
    CAudioProcessBase* newProcess() override;

    // The link definitions of a state id, or null.
    const CArray<CAudioProcessLinkDef*>* linkDefsOf(int stateId) const;

    bool isAutoLinks = false;
    CArray<CAudioProcessDefBase*> childDefs;
    CMap<int, CArray<CAudioProcessLinkDef*>*> linkDefs;
    CArray<CAudioProcessBypassStateDef*> bypassStateDefs;
};

} // namespace qor

// Containers that hold a chain of child processes: the sequence base, the process switch (one of
// several alternatives, or a bank of one alternative in series) and the resampler (one rate changer
// and one low-pass filter per octave of oversampling).
//
// Children are created and destroyed in update, on the audio thread, between passes. A child that
// cannot be created is logged; the chain is never left with a gap: the switch keeps its previous
// children and the resampler drops the incomplete stage. Children go out as one run
// (removeProcesses): the neighbours of the run are linked once, into ports that keep spare links, so
// taking stages out allocates nothing. Making children still does (processes, bindings, listener
// queues, their first format); docs/locking.md gives the design that prepares them on the thread that
// made the change and hands them over by one pointer exchange.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

struct CProcessSeqItem : CCheckedObject {
    ~CProcessSeqItem();
    CString name;
    CAudioProcessBase* process = nullptr; // owned
};

class CModProcessSeq : public CAudioProcessBase {
public:
    CModProcessSeq();
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    void unlinkAll() override;

    // Creates a child from `def` at `position` and links it into the chain; false (nothing inserted)
    // when the process cannot be created. Element -1: the sequence's own element index.
    bool insertProcess(int position, const char* childName, CAudioProcessDefBase* def, int element);
    // A child item named after the sequence, `childName` and the name counter, whose process is made
    // from `def` but not linked; null (logged) when the process cannot be created.
    CProcessSeqItem* makeChild(const char* childName, CAudioProcessDefBase* def, int element);
    // Puts the items of `run` (taken from it) into the chain at `position`, in their order: they are
    // linked to each other, and the chain is unhooked and hooked again once at each end of the run.
    void insertRun(int position, CPtrArray<CProcessSeqItem>& run);
    // Replaces every child by the items of `run` (taken from it), linked in their order; the old
    // children are unlinked and destroyed.
    void replaceChildren(CPtrArray<CProcessSeqItem>& run);
    void removeProcess(int position);
    // Removes `count` children from `position` on (as many as there are), linking the child before the
    // run to the one after it once. The children removed are unlinked and destroyed.
    void removeProcesses(int position, int count);
    int childCount() const { return children.count(); }
    CAudioProcessBase* child(int i) const { return children[i]->process; }
    const CString& childName(int i) const { return children[i]->name; }

    bool numbering = true;
    int nameCounter = 0;
    CPtrArray<CProcessSeqItem> children;
};

struct CProcessSwitchEntry {
    CString childName;
    CAudioProcessDefBase* definition = nullptr;
};

class CModProcessSwitchDef : public CAudioProcessDefBase {
public:
    ~CModProcessSwitchDef() override;
    CError* initChilds() override;
    CAudioProcessBase* newProcess() override;
    const CProcessSwitchEntry* entryOf(int index) const;

    int defIndex = 0;
    CMap<int32_t, CProcessSwitchEntry*> processList;
    bool isAllpassBank = false;
};

// "audio:modProcessSwitch": module parameters 0 "index" (the alternative) and 1 "count" (bank size).
class CModProcessSwitch : public CModProcessSeq {
public:
    void bindParams() override;
    void update() override;

    CAudioParamStorage* indexBinding = nullptr;
    int indexMask = 0;
    CAudioParamStorage* countBinding = nullptr;
    int countMask = 0;
    int currentIndex = -99999;
    int currentCount = -1;
};

class CModResamplerDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override;
};

// "audio:modResampler": module parameters 0 "mode" (0 auto, 1 to 4: 1x to 8x) and 1 "host-mode" (the
// stage count that "auto" takes).
class CModResampler : public CModProcessSeq {
public:
    CError* init() override;
    void bindParams() override;
    void update() override;
    // The number of factor-2 stages the parameters ask for.
    int stageCount() const;

    CAudioParamStorage* modeBinding = nullptr;
    int modeMask = 0;
    CAudioParamStorage* hostModeBinding = nullptr;
    int hostModeMask = 0;
    bool isUpsampler = false;
    CAudioProcessDefBase* rateChangerDef = nullptr;
    CAudioProcessDefBase* steepDef = nullptr;
    CAudioProcessDefBase* softDef = nullptr;
};

} // namespace qor

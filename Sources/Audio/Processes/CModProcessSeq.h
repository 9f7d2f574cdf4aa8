// Containers that hold a chain of child processes: the sequence base, the process switch (one of
// several alternatives, or a bank of one alternative in series) and the resampler (one rate changer
// and one low-pass filter per octave of oversampling).
//
// Children are created and destroyed in update, on the audio thread, between passes. A child that
// cannot be created is logged; the chain is never left with a gap: the switch keeps its previous
// children and the resampler drops the incomplete stage. Children go out as one run
// (removeProcesses): the neighbours of the run are linked once, into ports that keep spare links, so
// taking stages out allocates nothing.
//
// The resampler's stages are prepared off the audio thread (CResamplerPreparer): a set of every stage
// the chain can hold waits in one pointer slot, made when the resampler is made and again by the next
// non-audio thread after each use (a hand-over of the collector). The audio thread takes the set with
// one exchange when the factor goes up, adopts the stages it lacks (their listeners linked there) and
// gives the set back with the stages it did not use, which the preparing thread frees. A switch's
// alternatives are made again for the rate the switch receives, so that a linear-phase filter's kernel,
// convolver plan and buffers are ready before it is switched in; docs/locking.md says what remains.
#pragma once

#include <atomic>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessPreparer.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/LockFreeList.h"

namespace qor {

class CModProcessSeq : public CAudioProcessBase {
public:
    CModProcessSeq();
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    void unlinkAll() override;
    void adoptPrepared(double atTime) override;
    void unhook() override;
    void prepareRoom() override;
    void buildPrepared() override;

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
    // children are unlinked and destroyed (retired on the audio thread: retireChild).
    void replaceChildren(CPtrArray<CProcessSeqItem>& run);
    // The same into a run made without allocating: `run` holds `count` items in a fixed array.
    void replaceChildren(CProcessSeqItem* const* run, int count);
    void removeProcess(int position);
    // Removes `count` children from `position` on (as many as there are), linking the child before the
    // run to the one after it once. The children removed are unlinked and destroyed (retired on the
    // audio thread).
    void removeProcesses(int position, int count);
    int childCount() const { return children.count(); }
    CAudioProcessBase* child(int i) const { return children[i]->process; }
    const CString& childName(int i) const { return children[i]->name; }

    bool numbering = true;
    int nameCounter = 0;
    CPtrArray<CProcessSeqItem> children;

protected:
    // The number that makeChild appends to the next child's name.
    virtual int nextNameNumber() { return nameCounter++; }
    // An unlinked child item the chain let go: on the audio thread its process is unhooked and the item
    // waits in the context's retired list; elsewhere it is destroyed now.
    void retireChild(CProcessSeqItem* item);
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
//
// The alternatives of a switch that is not an all-pass bank are made off the audio thread: one process
// of every alternative but the current one waits in the switch's preparer, so that switching takes it
// there (and asks for the one it left).
class CModProcessSwitch : public CModProcessSeq {
public:
    ~CModProcessSwitch() override;
    CError* init() override;
    void bindParams() override;
    void update() override;
    void buildPrepared() override;
    // A pass; the first at a new input rate has the alternatives waiting made again for that rate.
    void process() override;

    CProcessPreparer* preparer = nullptr;
    double preparedRate = 0.0; // the input rate the preparer was told
    CMap<int32_t, int> kinds; // alternative index -> the preparer's kind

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

// Every stage a resampler's chain can hold, made off the audio thread: stage k is items[2k] (the rate
// changer) and items[2k + 1] (its filter, the steep one for stage 0); unlinked, their listeners
// prepared and not linked. The audio thread takes the items it adopts (leaving null) and gives the set
// back.
struct CResamplerStageSet : sys::ListEntry {
    static constexpr int kMaxStages = 3;
    ~CResamplerStageSet();
    CProcessSeqItem* items[2 * kMaxStages] = {};
    int stages = 0;
};

// The preparing side of a resampler. It holds copies of what making a stage needs (so that it never
// reads the resampler, which the audio thread owns) and is shared by the resampler and the worker's
// queue: it goes when neither holds it. Its job (run by the library's worker) frees the sets given back
// and makes a new set when the slot is empty.
class CResamplerPreparer : public CAudioWorkerJob {
public:
    // A non-audio thread: frees the sets given back; makes a set when the slot is empty. Nothing once
    // retired.
    void prepare();
    // The job asked for by request: prepares, then drops the queue's hold.
    void runJob() override {
        prepare();
        release();
    }
    // Audio thread: queues prepare() on the worker (once while queued).
    void request();
    // The resampler is going (a thread that may free): waits for a preparation under way and frees the
    // sets while what their processes reach still exists; then drops the resampler's hold.
    void retire();
    void release();

    std::atomic<CResamplerStageSet*> slot{nullptr};
    sys::LockFreeList given; // sets the audio thread gave back
    std::atomic<int> refs{1};
    std::atomic<bool> alive{true};
    sys::CriticalSection prepareLock{4000}; // one preparation at a time; retire waits for it
    std::atomic<int> nameCounter{0}; // the resampler's children's numbers, wherever they are made
    CString name;
    CAudioProcessEnv* environment = nullptr;
    int groupIndex = 0;
    int elementIndex = 0;
    CAudioProcessDefBase* rateChangerDef = nullptr;
    CAudioProcessDefBase* steepDef = nullptr;
    CAudioProcessDefBase* softDef = nullptr;

private:
    ~CResamplerPreparer() override;
    void freeSets();
    CProcessSeqItem* makeItem(const char* childName, CAudioProcessDefBase* def);
    CResamplerStageSet* makeSet();
};

// "audio:modResampler": module parameters 0 "mode" (0 auto, 1 to 4: 1x to 8x) and 1 "host-mode" (the
// stage count that "auto" takes).
class CModResampler : public CModProcessSeq {
public:
    // Buffers kept in the context's reserve for the blocks of each factor the chain can reach (1x,
    // 2x, 4x, 8x): what a stereo graph's first blocks after a change take beyond the slots it has (at
    // 1x also the band levels of lanes a routing brings, all at once).
    static constexpr int kReservedBlocks[CResamplerStageSet::kMaxStages + 1] = {64, 12, 12, 32};

    ~CModResampler() override;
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
    CResamplerPreparer* preparer = nullptr;

protected:
    int nextNameNumber() override;

private:
    // Audio thread: adds the stages from the current count to `stages` from the prepared set and gives
    // the set back; false (the chain unchanged) when no set waits or the set has too few stages (it
    // goes back unused).
    bool adoptStages(int stages);
    // Puts a stage into a run in the chain's order.
    void addStage(CPtrArray<CProcessSeqItem>& into, CProcessSeqItem* changer, CProcessSeqItem* filter) const;
    CPtrArray<CProcessSeqItem> run; // room for every stage, so that adopting makes no array
};

} // namespace qor

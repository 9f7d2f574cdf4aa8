// The container process: the runtime process of a container definition ("audio:process-def").
//
// It holds one child record per child definition and decides which children are linked to which: an
// automatic serial chain ("is-auto-links"), the link definitions of state -1, node children that only
// route ("audio:modNode"), and bypass states that take children and link definitions out. A child gets
// its process when it gets its first link and loses it with its last. The container never copies
// audio: its input ports are forwarded to the children that take the container's input, and the
// children that feed its output become its output processes, linked straight to its destinations.
//
// init only records the children; the first pass with input data builds the processes, links and run
// order (a process of a child is taken from the container's preparer when one waits there: a process
// made off the audio thread for each child that has none); a change of a bypass parameter sets the rebuild flag and the next pass rebuilds, applying only
// the differences. Children whose process could not be made are skipped. A cycle of links leaves the
// children in it out of the run order and writes "process seq err" to the debug log.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CAudioProcessBypassStateDef;
class CAudioProcessDefBase;
class CProcessPreparer;
class CAudioProcessLinkDef;
struct CAudioProcessChild;

// One wanted link into a child or into the container output.
struct CAudioProcessChildInput {
    CAudioProcessChild* source; // null: the container input
    int sourcePort;
    int destinationPort;
    int count;
    int previousCount;
};

using CAudioProcessChildInputs = CArray<CAudioProcessChildInput, 2 * sizeof(CAudioProcessChildInput)>;

struct CAudioProcessChild : CCheckedObject {
    CAudioProcessChild() = default;
    ~CAudioProcessChild();
    CString fullName;
    bool isNode = false;
    CAudioProcessDefBase* definition = nullptr;
    CAudioProcessBase* process = nullptr; // owned
    CAudioProcessChildInputs inputs;
    int orderIndex = 0;
    int preparedKind = -1; // the kind of the container's preparer that makes its process
};

// The runtime side of one bypass-state definition.
class CAudioProcessBypassState : public CCheckedObject {
public:
    CAudioProcessBypassState(int groupRow, const CAudioProcessBypassStateDef* definition);
    // Takes a change for the first (second false) or second binding: true when its row concerns the
    // record (its group row, every row, or row 0 with either group-0 flag).
    bool applyChange(const CAudioParamValueChange& change, bool second);
    bool isOn(int element) const;

    int groupRow;
    const CAudioProcessBypassStateDef* definition;
    CProcessParamBinding first;
    CProcessParamBinding second;
    // The parameters the bindings follow (null until bound through the parameter collector).
    const void* firstParam = nullptr;
    const void* secondParam = nullptr;
};

class CAudioProcess : public CAudioProcessBase {
public:
    static constexpr int kMaxNodeDepth = 64;

    CAudioProcess();
    ~CAudioProcess() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void unlinkAll() override;
    void adoptPrepared(double atTime) override;
    void unhook() override;
    void prepareRoom() override;
    void buildPrepared() override;

    CError* addProcess(CAudioProcessDefBase* childDef, const CString& childName);
    void addBypassState(const CAudioProcessBypassStateDef* def);
    void rebuildLinks();
    void collectChildInputs();
    void addChildInput(CAudioProcessChild* source, int sourcePort, CAudioProcessChild* destination,
                       int destinationPort);
    void addNodeInputs(CAudioProcessChild* node, CAudioProcessChild* destination, int destinationPort,
                       int depth = 0);
    void applyChildInputs(CAudioProcessChild* destination, CAudioProcessChildInputs& list);
    CAudioProcessChild* findChild(const CString& childName);
    bool isFedFromInput(CAudioProcessChild* child) const;
    bool isChildBypassed(const CAudioProcessDefBase* childDef) const;
    bool isLinkBypassed(const CAudioProcessLinkDef* linkDef) const;

    CAudioProcessChildInputs outputInputs;
    CMap<CString, CAudioProcessChild*> children; // owns the records
    CArray<CAudioProcessChild*> creationOrder;
    CPtrArray<CAudioProcessBypassState> bypassStates;
    CMap<int, CAudioProcessBypassState*> bypassStateMap;
    bool rebuild = false;
    // Entries the inputs of a child and of the output have room for when the container is made.
    static constexpr int kInputRoom = 4;
    CMap<CAudioProcessChild*, int> linkCounts; // key null: the container output; 0: not linked
    CArray<CAudioProcessBase*> processOrder;
    // The rebuild's working tables of the run order (the linked children, and which are placed).
    CArray<CAudioProcessChild*> orderList;
    CArray<char> orderPlaced;
    CArray<CAudioProcessChild*> autoList; // the children automatic links chain, in order
    CProcessPreparer* preparer = nullptr; // shared with the collector's hand-over list

private:
    CAudioProcessChildInputs& inputsOf(CAudioProcessChild* destination) {
        return destination ? destination->inputs : outputInputs;
    }
    // Raises the link count of a child (null: the container output), creating its process for a new key.
    void countUp(CAudioProcessChild* child);
    // Lowers it; at 0 the key goes and the child's process is unlinked and destroyed.
    void countDown(CAudioProcessChild* child);
    // The preparer is told which children have no process (one of each waits there).
    void updateWanted();
};

} // namespace qor

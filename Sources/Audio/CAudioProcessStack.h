// The process stack: the runtime process of a definition with "is-stacked".
//
// The stack makes plain instances of its definition and wires them up along three axes: one group
// record per channel group present on its input port 0 (groups 0 to 7; channels of other groups are
// ignored); inside a group one lane (or, with "is-channel-stack", one lane per channel); and a chain of
// levels 0 .. n-1 in series, n being the stack parameter's value for the group (1 without a stack
// parameter). Level k's instances are created with element index k. Samples reach the level-0
// instances through routes (the stack appends its input blocks, by reference, to their input links),
// pass from level to level, and leave from the last level, whose instances are the stack's output
// processes.
//
// The stack rebuilds in update when its parameter or its input format changed; instances that stay keep
// their state. Level counts are kept within the parameter's range (at most kMaxLevels), so no value can
// force a large allocation. An instance whose process could not be made stays out of links and runs.
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Core/CArray.h"

namespace qor {

class CProcessPreparer;

struct CAudioStackInput {
    int port;
    bool seen;
    int channels[32];
    int channelCount;
};

struct CAudioStackInstance : CCheckedObject {
    ~CAudioStackInstance() { delete process; }
    CArray<CAudioProcessLink*> slots; // level 0: one per input record of the group
    int prepared = 0;
    CAudioProcessBase* process = nullptr; // owned
};

struct CAudioStackLevel : CCheckedObject {
    CPtrArray<CAudioStackInstance> lanes;
};

struct CAudioStackGroup : CCheckedObject {
    ~CAudioStackGroup();
    int group = 0;
    CArray<CAudioStackInput, sizeof(CAudioStackInput)> inputs;
    CArray<int> portMap;
    int channelToLane[32] = {};
    int totalRefs = 0;
    int channelRefs[32] = {};
    int laneToChannel[32] = {};
    int laneCount = 0;
    CPtrArray<CAudioStackLevel> levels;
    // Records for the levels up to the cap, made with the group's format, so that adding a level on the
    // audio thread takes them instead of making them (owned; their processes are not).
    CArray<CAudioStackLevel*> spareLevels;
    CArray<CAudioStackInstance*> spareInstances;
};

struct CAudioStackRoute {
    CAudioLinkBufferSet* set;
    CAudioLinkBlock** current; // the stack port's current-block slot of the channel
    int channelIndex;          // the id the set registered the channel under
};

class CAudioProcessStack : public CAudioProcessBase {
public:
    static constexpr int kMaxGroups = 8;
    static constexpr int kMaxLevels = 64;

    CAudioProcessStack();
    ~CAudioProcessStack() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void unlinkAll() override;
    void unhook() override;

    // The passes run on the calling thread in which a group kept its old band count while it waited for
    // levels the worker had not made yet (a diagnostic: the counting tests expect none).
    static int64_t levelWaitsOnThisThread();

    // The level count the binding asks for in a group, within [0, levelCap].
    int targetLevels(const CAudioStackGroup& g) const;
    int targetLevels(int group) const;

    CProcessParamBinding binding;
    const void* boundParam = nullptr; // the stack parameter, null without one
    int levelCap = kMaxLevels;        // the parameter's upper bound once known
    int groupLimit = kMaxGroups;      // the groups channels can be routed to (all of them)
    CPtrArray<CAudioStackGroup> groups;
    int groupMap[kMaxGroups];
    CArray<CAudioProcessBase*> runList;
    CArray<CAudioStackRoute, 2 * sizeof(CAudioStackRoute)> routes;
    // Levels made off the audio thread: kind group * levelCap + level (CProcessPreparer).
    CProcessPreparer* preparer = nullptr;
    // Records for the groups channels may be routed to and are not (owned), made with a format.
    CAudioStackGroup* spareGroups[kMaxGroups] = {};

private:
    // Sets the group's level count to what the binding asks for. With `mayWait`, a count that needs
    // levels the preparer has not made yet is left as it is (true: the group waits for them).
    bool setLevelCount(CAudioStackGroup& g, bool mayWait);
    // The prepared levels m .. n-1 of the group wait, one per lane.
    bool levelsReady(const CAudioStackGroup& g, int m, int n) const;
    // Every group that waits finds its levels prepared now.
    bool waitingLevelsReady() const;
    void syncGroupInput(CAudioStackGroup& g, CAudioProcessPort* port);
    void addGroupChannel(CAudioStackGroup& g, int channel);
    void buildRoutes();
    void removeLane(CAudioStackGroup& g, int lane);
    CAudioStackInstance* newInstance(CAudioStackGroup& g, int level);
    CAudioProcessLink* inputLink(CAudioStackInstance* instance, int port);
    void endSlotLink(CAudioStackInstance* instance, int slot, int port);
    void destroyGroup(CAudioStackGroup* g);
    // With the group's format: room and records for every level up to the cap, and the preparer told
    // how many of each level above the current count should wait.
    void prepareLevels(CAudioStackGroup& g);
    // The record of a group that comes: its spare, or a new one.
    CAudioStackGroup* takeGroup(int group);

    bool m_levelsWaiting = false; // a group keeps its count until its prepared levels come
    bool m_built = false;         // the first format was built
};

} // namespace qor

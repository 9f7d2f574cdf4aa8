// The runtime node of the audio graph and the records through which processes exchange audio.
//
// Every module of the audio chain, every container, stack and multiband process is a
// CAudioProcessBase. Processes never hold samples: blocks are work-slot handles of the instance's
// processing context, and every holder of a handle owns one reference on its slot.
//
//   source process --(outgoing-link entry, write set)--> CAudioProcessLink --owned by--> destination port
//
// A link carries the blocks of one output port of its source into one input port of its destination.
// Its blocks are queued per channel in buffer sets, one set per format period (sample rate and channel
// layout); the source writes into the newest set, the destination reads the oldest. The destination
// port owns the link: removing it only clears its active flag, and the destination deletes it once it
// is drained, so unlinking never loses queued audio.
//
// Channel ids are (source port << 4) | channel index, channel index 0 to 15; every block also carries
// its channel group (0 to 7) as its stream tag.
//
// Fixed tables and their limits: 16 outgoing links per process, 64 forwards per port, 32 output
// channels, channel ids 0 to 31 per buffer set, 16 channels per port, 15 queued blocks per channel
// queue. An operation that would exceed a table is refused and writes one line to the debug log; no
// operation writes past a table.
//
// A process has no lock: it is created and linked on the thread that builds or rebuilds its owner and
// otherwise used only by the audio thread. One the audio thread takes out of the graph is unlinked,
// then unhooked (its listeners leave the parameters' lists) and retired to the context: a thread that
// prepares destroys it later, and what its destructor gives back to the context waits for the audio
// thread (CZEPRAContext::freeRetired).
#pragma once

#include <cstdint>

#include "Audio/CAudioParamChangeQueue.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioRunPlan.h"
#include "Audio/CModUtilDelay.h"
#include "Audio/CZEPRAContext.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CAudioEnv;
class CAudioParam;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamFilterDef;
class CAudioProcessBase;
class CAudioProcessDefBase;
class CError;
struct CAudioParamListenerNode;

// Called once by every process's destructor. The plug-in's own definition does nothing (and is weak); a
// program that counts what a thread does defines its own, to see processes destroyed where they must
// not be (the audio thread).
void noteProcessDestroyed() noexcept;

// The record every process of an instance is created with; owned by the host wrapper.
struct CAudioProcessEnv {
    CAudioEnv* audioEnv = nullptr;
    CZEPRAContext* context = nullptr;
    CAudioParamCollector* collector = nullptr;
};

// One queued block. A port channel entry (CAudioPortChannel) has the same layout: its channel id field
// holds the channel index and its count field the number of sources, so readers take the channel id
// and the handle from the same fields whichever a current-block slot points at.
struct CAudioLinkBlock {
    int32_t channelId = -1;
    int32_t streamTag = 0;
    int32_t latency = 0;
    int32_t slot = -1; // work-slot handle
    int32_t count = 0; // queued samples; 0 in a spare block
    CAudioLinkBlock* next = nullptr;
};
using CAudioPortChannel = CAudioLinkBlock;

// The queue of one channel in one buffer set: 16 blocks in a circle, empty when front equals end, so at
// most 15 queued blocks.
struct CAudioLinkQueue : CCheckedObject {
    static constexpr int kBlocks = 16;
    CAudioLinkQueue();
    bool isEmpty() const { return front == end; }
    bool isFull() const { return end->next == front; }
    // Queued samples from front to end.
    int queuedSamples() const;
    // Releases the slot of every queued block (front to end) and empties the queue.
    void drain(CZEPRAContext* context);

    CAudioLinkBlock* front;
    CAudioLinkBlock* end;
    // The channel id, stream tag and latency every block carries (a block's own defaults at first):
    // registering the queue for the same channel again leaves the blocks as they are.
    int32_t blockChannelId = -1;
    int32_t blockStreamTag = 0;
    int32_t blockLatency = 0;
    CAudioLinkBlock blocks[kBlocks];
    CAudioLinkQueue* next = nullptr;
};

// One format period of a link. A set keeps the queues it was ever given: reset for another period
// (when its link takes it again from its spares), it registers channels into the queues it already has,
// so that a format change on the audio thread makes no queue once the set has held as many channels.
class CAudioLinkBufferSet : public CCheckedObject {
public:
    static constexpr int kMaxChannels = 32;
    CAudioLinkBufferSet(CZEPRAContext* context, double sampleRate);
    ~CAudioLinkBufferSet();
    CAudioLinkBufferSet(const CAudioLinkBufferSet&) = delete;
    CAudioLinkBufferSet& operator=(const CAudioLinkBufferSet&) = delete;

    // Registers one channel queue. False (and a debug-log line) for an id outside 0 to 31 or a full set.
    bool addChannel(int channelId, int streamTag, int latency);
    // Empties the set for a new period at the rate: every queue drained (slots released), no channels;
    // the queues stay for the channels registered next.
    void reset(double sampleRate);
    // Makes queues until the set holds `n` (at most kMaxChannels); for sets made off the audio thread.
    void reserveQueues(int n);
    CAudioLinkQueue* queueOf(int channelId) const {
        return channelId >= 0 && channelId < idRange ? byId[channelId] : nullptr;
    }
    // Appends a block of n samples to the queue of the channel id; the block takes over one reference
    // on its slot. A missing queue or a full ring refuses the block: its reference is released.
    void push(int channelId, int slot, int n);
    // True when the set has channels and none of its queues is empty.
    bool allQueuesHoldData() const;

    double sampleRate;
    CAudioLinkQueue* queues[kMaxChannels] =
        {}; // the first queueCapacity are made, the first channelCount used
    int channelCount = 0;
    int queueCapacity = 1;
    CZEPRAContext* context;
    int idRange = 0;
    CAudioLinkQueue* byId[kMaxChannels] = {};
};

// The time shift of one channel of one link.
struct CAudioTimeShift : CCheckedObject {
    bool inUse = false;
    CAudioLinkBlock** blockSlot = nullptr; // the link's front-block slot of the channel
    CModUtilDelay delay;
};

// A link a port cannot keep is retired to its context (freed off the audio thread).
class CAudioProcessLink : public CCheckedObject, public CZEPRARetired {
public:
    static constexpr int kMaxChannels = 32;
    CAudioProcessLink(CZEPRAContext* context, int sourcePort, double startOffset, int* portChangeCounter);
    ~CAudioProcessLink();
    CAudioProcessLink(const CAudioProcessLink&) = delete;
    CAudioProcessLink& operator=(const CAudioProcessLink&) = delete;

    // Spare sets a link keeps for its next format changes, and the queues the one made with the link
    // has: a format change of a stereo stream takes a spare (and the set it retires becomes one), so
    // the audio thread makes no set and no queue once the link is built.
    static constexpr int kSpareSets = 2;
    static constexpr int kPreparedQueues = 8; // every internal channel a routing may send through a link

    // Drops trailing sets without data, appends a new one at the rate and returns it (the write set).
    // The new set is a spare when the link has one; dropped sets become spares.
    CAudioLinkBufferSet* openBufferSet(double sampleRate);
    void setBufferSetCount(int n);
    // A set for a new period: a spare, reset, when there is one, else a new set.
    CAudioLinkBufferSet* takeSet(double sampleRate);
    // A set the link no longer uses: drained and kept as a spare, or deleted when the link has enough.
    void retireSet(CAudioLinkBufferSet* set);
    // The front set's queues' front blocks into frontBlocks; returns the availability (see gathering).
    int readAvailable();
    void refreshFront();
    CAudioLinkBufferSet* frontSet() const { return sets.count() > 0 ? sets[0] : nullptr; }
    // Drops the front set (when another follows) and reports a switch on the next read.
    void dropFrontSet();
    // Returns a drained link that its port kept to the state of a new one (active, one empty set at
    // 44100, a start to report, no time shifts or start blocks), for the given source port and offset.
    void renew(int sourcePort, double startOffset);

    bool active = true;
    double startOffset;
    // The start block put in front of each channel (by channel id, -1 = none) while hasStartBlocks:
    // kept in the link, so that a link starting mid-stream takes no memory on the audio thread.
    bool hasStartBlocks = false;
    int32_t startBlocks[kMaxChannels];
    int sourcePort;
    CZEPRAContext* context;
    CPtrArray<CAudioLinkBufferSet> sets; // front (oldest) first
    CAudioLinkBufferSet* spares[kSpareSets] = {};
    int spareCount = 0;
    CAudioLinkBufferSet* writeSet = nullptr;
    int switchMark0 = 1;
    int switchMark1 = -1;
    CAudioLinkBlock* frontBlocks[kMaxChannels] = {};
    int frontCount = 0; // entries of frontBlocks the last refresh filled; the others are null
    int available = 0;
    int channelCount = 0;
    double sampleRate = 44100.0;
    int* portChangeCounter;
    CAudioTimeShift* timeShifts[kMaxChannels] = {};
    // The entries of timeShifts that are set: the loops over the table are skipped while none is (the
    // usual case), so a format update does not read the table of every link it passes.
    int timeShiftCount = 0;
};

struct CAudioPortForward {
    CAudioProcessBase* target = nullptr;
    int targetPort = 0;
    CAudioProcessLink* link = nullptr;       // owned by the target's port
    CAudioLinkBufferSet* writeSet = nullptr; // the newest set of that link
};

// An input port. A port keeps drained links that ended for its next links (up to kSpareLinks, all
// made with the port): relinking a chain on the audio thread
// (a stage taken out of the resampler, an alternative of a switch replaced, prepared stages put in)
// links into existing ports without making a link.
class CAudioProcessPort : public CCheckedObject {
public:
    static constexpr int kMaxChannels = 16;
    static constexpr int kTableSize = 32;
    static constexpr int kMaxForwards = 64;
    static constexpr int kSpareLinks = 2;
    // The room made with a port: its links (new ones beside those still draining) and the sources of its
    // channels (several links summed into one channel).
    static constexpr int kLinkRoom = 16;
    static constexpr int kSourceRoom = 4 * kMaxChannels + 1;
    CAudioProcessPort(int number, CZEPRAContext* context);
    ~CAudioProcessPort();
    CAudioProcessPort(const CAudioProcessPort&) = delete;
    CAudioProcessPort& operator=(const CAudioProcessPort&) = delete;

    // A link into this port (not yet in `links`): a spare, renewed, or a new one.
    CAudioProcessLink* takeLink(CZEPRAContext* context, int sourcePort, double startOffset);
    // A drained, inactive link taken out of `links`: kept as a spare or deleted.
    void retireLink(CAudioProcessLink* link);

    CAudioProcessLink* spareLinks[kSpareLinks] = {};
    int spareLinkCount = 0;

    int number;
    bool active = false;
    CPtrArray<CAudioProcessLink> links;
    CAudioLinkBlock* current[kTableSize] = {};
    CAudioPortChannel channels[kTableSize];
    int channelCount = 0;
    int summedChannels = 0; // channels with more than one source (a sum made per pass)
    CArray<CAudioLinkBlock**> sources;
    CAudioPortForward forwards[kMaxForwards];
    int forwardCount = 0;
    int changeCounter = 0;
};

struct CAudioOutgoingLink {
    CAudioProcessBase* destination;
    int destinationPort;
    int sourcePort;
    CAudioProcessLink* link; // null for a container's entry
};

struct CAudioOutputChannel {
    int32_t channelId;
    int32_t streamTag;
    int32_t latency;
};

struct CAudioForwardItem {
    CAudioLinkBufferSet* writeSet;
    CAudioLinkBlock** current; // the port's current-block slots
    CAudioProcessPort* port;   // for the channel indexes the write set was registered under
};

struct CAudioCopyPair {
    CAudioLinkBlock** source;  // a link's front-block slot
    CAudioLinkBlock** current; // a port channel's current-block slot
};

// A process's copy of one bound parameter.
struct CProcessParamBinding : CCheckedObject {
    CAudioParamStorage storage;
    const void* key = nullptr; // the parameter, or a local value cell
    bool isGroup0 = false;
    bool isElement0 = false;
    int* changeMask = nullptr; // the caller's mask; may be null
};

// A time at which a module wants a flag byte set.
struct CProcessWakeup {
    double time;
    uint8_t* flag;
    CProcessWakeup* next;
};

class CAudioProcessBase : public CCheckedObject, public CZEPRARetired {
public:
    static constexpr int kNoPass = 99999999;
    static constexpr int kMaxOutgoing = 16;
    static constexpr int kMaxOutputChannels = 32;
    static constexpr int kWakeupBlockSize = 32;
    static constexpr int kMaxWakeupBlocks = 32;
    static constexpr int kLocalBlockSize = 16;
    static constexpr int kMaxLocalBlocks = 16;
    static constexpr double kMinOffset = 2.220446049250313e-16;

    CAudioProcessBase();
    virtual ~CAudioProcessBase();
    CAudioProcessBase(const CAudioProcessBase&) = delete;
    CAudioProcessBase& operator=(const CAudioProcessBase&) = delete;

    // ---- Virtual operations, in this order.
    virtual CError* init() { return nullptr; }
    // Drops every queued input block and restarts the time shifts; ports, links and time stay.
    virtual void reset();
    virtual void update() {}
    virtual void process() {}
    // Removes every outgoing link, output process and port forward.
    virtual void unlinkAll();
    virtual void bindParams() {}
    // Audio thread: takes a process prepared on another thread into the graph's clock and the
    // parameters' listener lists (its bindings were registered while a CAudioProcessPreparation was
    // open): its time becomes `atTime` and its listeners are linked, receiving the applied values and
    // the changes in flight. Containers do the same for their children.
    virtual void adoptPrepared(double atTime);
    // For the thread that prepares a process the audio thread will adopt: gives each port its spare
    // links and the pass tables room for a port's full channel count, so that linking the process in
    // and its first passes do not grow them there. Containers do the same for their children.
    virtual void prepareRoom();
    // For the thread that prepares a process: a container makes the children its first pass would
    // make (from the values its bindings hold before adoption), so that the audio thread only adopts
    // them; the adopted values ask for others only when they differ.
    virtual void buildPrepared() {}
    // For the thread that prepares a process, once its room is made: what its first format at
    // `sampleRate` will set up is set up now where it can be (a linear-phase filter's kernel and its
    // convolver's plan and buffers), to be taken by that format when it asks for the same.
    virtual void prepareFormat(double /*sampleRate*/) {}
    // A child taken from a preparer: adopted now, or with this process when this one is being
    // prepared itself (its adoption reaches the children).
    void adoptTaken(CAudioProcessBase* child);
    // Audio thread, for a process taken out of the graph and unlinked: cuts it loose from the records
    // that thread owns, so that another thread may destroy it while audio runs: its listeners leave the
    // parameters' lists, and the work slots its links' sets, time shifts and units hold go back to the
    // context (for the blocks that follow). Containers unhook their children. What a destructor still
    // gives back to the context waits for the audio thread (CZEPRAContext::freeRetired).
    virtual void unhook();
    // A process taken out of the graph and unlinked: on the audio thread it is unhooked and waits in the
    // context's retired list for the next preparation (or suspend or close) to destroy it; on any other
    // thread it is destroyed now.
    static void retire(CAudioProcessBase* process);
    // The same for any retired object the process's work gave up (a seq item with its process, a filter
    // design or plan).
    void retireObject(CZEPRARetired* object);
    // Whether the calling thread is the audio thread of the process's collector.
    bool onAudioThread() const;

    // ---- Ports and links.
    // The port of that number, created (inactive) when missing.
    CAudioProcessPort* getPort(int number);
    CAudioProcessPort* findPort(int number) const;
    void addLink(CAudioProcessBase* destination, int destinationPort, int sourcePort);
    void removeLink(CAudioProcessBase* destination, int destinationPort, int sourcePort);
    void addPortForward(int port, CAudioProcessBase* target, int targetPort);
    void removePortForward(int port, CAudioProcessBase* target, int targetPort);
    void addOutputProcess(CAudioProcessBase* child);
    void removeOutputProcess(CAudioProcessBase* child);
    void rebuildForwardList();
    // A link into port `port` fed by the caller (the host wrapper): no write set is opened.
    CAudioProcessLink* addExternalInput(int port, int sourcePort, double sourceTime);
    // Registers an output channel (modules, in their update). False when the table is full.
    bool addOutputChannel(int channelId, int streamTag, int latency);
    // Opens a new write set at the output sample rate on every outgoing link and registers the output
    // channels in it (a module whose output format changed).
    void openOutputSets();
    // Hands one output block of the pass (n samples) to every outgoing link.
    void writeOutput(int channelId, int slot, int n);

    // ---- Passes.
    // Moves the time on by a pass of n samples (time += n / sampleRate), and tells a run plan that
    // records the chunk.
    void advanceTime(int n) {
        time += n / sampleRate;
        if (CAudioRunPlan* plan = context ? context->recorder() : nullptr)
            plan->recordTimeStep(&time, &sampleRate, n, replaySafe);
    }
    bool gatherInputs();
    bool pullInput();
    // True while a link of an input port holds queued samples.
    bool holdsInput() const;
    // A pass that cannot start: when samples are left for a later chunk, a chunk being recorded cannot
    // be replayed. Returns false (the pass's answer).
    bool noteHeldInput();
    bool consumeInputs();
    bool updateInputFormat();
    void applyStartOffsets();

    // ---- Parameters.
    // Binds the module parameter that the definition declares under number `index` (nothing when it
    // declares none): a global or remapped parameter through the collector, with a listener; any other
    // as a local binding filled once with its definition's defaults. *storage receives the binding's
    // storage; `changeMask` gets the changed rows while update runs. A parameter bound before keeps its
    // first binding (storage and mask left untouched).
    void bindParam(int index, CAudioParamStorage** storage, int* changeMask);
    void bindParamAlloc(const CAudioParamAllocDef* alloc, CAudioParamStorage** storage, int* changeMask);
    // Binds the parameter of that full name (following remaps) into a binding the caller owns and listens
    // to its changes; returns the parameter (null without a collector).
    CAudioParam* bindNamedParam(const CString& fullName, CProcessParamBinding* binding, bool allElements,
                                bool allGroups);
    // Creates, initialises and attaches one parameter filter of the process.
    CError* addParamFilter(CAudioParamFilterDef* filterDef);
    CAudioParamCollector* collector() const { return environment ? environment->collector : nullptr; }
    // A binding under `key` (a parameter or any unique address); null when the key is bound already.
    CProcessParamBinding* insertBinding(const void* key, bool isGroup0, bool isElement0, int* changeMask);
    CProcessParamBinding* findBinding(const void* key) const;
    // A fresh local value cell (its address serves as a binding key); null when all 256 are taken.
    int* takeLocalCell();
    double getParamValue(const CAudioParamStorage* storage, double defaultValue) const;
    void applyParamChanges();
    // Sets *flag to 1 once a pass reaches `time`. False when the pool is full.
    bool addWakeup(double time, uint8_t* flag);
    // Grows the wake-up pool (by whole blocks) until it has `count` entries, so that wake-ups added on
    // the audio thread find theirs; for the thread that builds the process's units.
    void reserveWakeups(int count);

    // ---- Time shifts.
    void setupTimeShifts(bool rateChanged);
    void runTimeShift(CAudioTimeShift* record);

    // ---- Fields.
    CZEPRAContext* context = nullptr;
    bool isLeaf = true;
    bool useAllGroups = false;
    bool isGroupBound = false;
    bool useAllElements = false;
    bool useTimeShift = false;
    const CString* name = nullptr;
    CAudioProcessDefBase* definition = nullptr;
    CAudioProcessEnv* environment = nullptr;
    int groupIndex = 0;
    int elementIndex = 0;
    CAudioEnv* audioEnv = nullptr;
    CAudioParamChangeQueue changeQueue;
    CPtrArray<CAudioProcessPort> ports;
    CAudioProcessPort* defaultPort = nullptr;
    int passCount = kNoPass;
    double time = 0.0;
    double changeHorizon = 0.0;
    double sampleRate = 44100.0;
    double sampleRateInv = 1.0 / 44100.0;
    int maxInputLatency = 0;
    double latencyTimeShift = 0.0;
    bool formatChanged = false;
    bool fastPath = false;
    // Set by the creator from the definition's "is-weighted-input".
    bool isWeightedInput = false;
    // Set by the classes whose steady passes keep no state of their own beyond the time and do all their
    // sample work through kernel ops (the run plan replays only chunks whose passes are all such).
    bool replaySafe = false;
    CArray<CAudioProcessBase*> outputProcesses;
    CAudioLinkBufferSet* writeSets[kMaxOutgoing] = {};
    CArray<CAudioOutgoingLink, 2 * sizeof(CAudioOutgoingLink)> outgoing;
    int outgoingCount = 0;
    int newestOutgoing = -1;
    double outputSampleRate = 44100.0;
    CAudioOutputChannel outputChannels[kMaxOutputChannels] = {};
    int outputChannelCount = 0;
    int pendingStartOffsets = 0;
    int linkChanges = 0;
    CArray<CAudioProcessLink*> fastLinks;
    CArray<CAudioCopyPair, 2 * sizeof(CAudioCopyPair)> copyPairs;
    CArray<CAudioForwardItem, 2 * sizeof(CAudioForwardItem)> forwardList;
    CArray<CAudioTimeShift*> timeShiftList;
    CMap<const void*, CProcessParamBinding*> bindings;
    // Listener nodes registered in the collector, in registration order (a node's own next field
    // belongs to its parameter's listener list).
    CArray<CAudioParamListenerNode*> listeners;
    // Takes every listener out of its parameter's list.
    void releaseListeners();
    // Nodes of `listeners` prepared and not linked yet (adoptPrepared links them).
    bool listenersPending = false;
    // Source names of the remaps this process registered; each holds one registration.
    CPtrArray<CString> remapNames;
    // Owned parameter filters.
    CArray<CAudioParamFilter*> paramFilters;
    bool changesApplied = false;
    bool changesPending = false;

    // Wake-up pool and list.
    int wakeupCapacity = 0;
    int wakeupBlockCount = 0;
    CProcessWakeup* wakeupBlocks[kMaxWakeupBlocks] = {};
    CProcessWakeup* wakeupFree = nullptr;
    CProcessWakeup* wakeupHead = nullptr;
    CProcessWakeup* wakeupTail = nullptr;

    // Local value cells.
    int localCapacity = 0;
    int localBlockCount = 0;
    int* localBlocks[kMaxLocalBlocks] = {};
    int localUsed = 0;

protected:
    // A new link in the destination's port, after the start-offset check.
    static CAudioProcessLink* newLinkInto(CAudioProcessBase* destination, int port, int sourcePort,
                                          double sourceTime);
    // Sums the sources of a port channel into a new slot (or the single pending handle).
    int sumSources(CAudioLinkBlock** const* sources, int count);
};

// Open on a thread that makes processes for a graph another thread (the audio thread) is running: the
// bindings of the processes made meanwhile prepare their listener nodes (CAudioParamCollector::
// prepareListener) instead of linking them, so that the parameters' listener lists stay the audio
// thread's; the process is adopted there (adoptPrepared) once it is handed over. Nests.
class CAudioProcessPreparation {
public:
    CAudioProcessPreparation();
    ~CAudioProcessPreparation();
    CAudioProcessPreparation(const CAudioProcessPreparation&) = delete;
    CAudioProcessPreparation& operator=(const CAudioProcessPreparation&) = delete;
    // True on a thread with a preparation open.
    static bool isOpen();
};

// One line to the debug log for a refused table entry. Inside a process call (the audio thread) the
// line is only counted, without a lock or an allocation: the debug log takes a lock and may write a
// file. `what` must be a literal (it is kept by address).
void graphLimitLog(const char* what, const CString* processName);
// Writes what process calls counted since the last time, one line a kind with its count ("audio graph:
// <what> (<n> times during processing)", or "once"); nothing inside a process call. The library's
// worker calls it each round, and so does every graphLimitLog made outside a process call.
void flushGraphLimitLogs();

} // namespace qor

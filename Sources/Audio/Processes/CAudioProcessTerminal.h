// Terminal modules: leaf processes of the audio graph that do their work in units, one per channel of
// the main input or one for the whole process.
//
// The terminal owns the units. It binds the module parameters the definition declares and tells each
// unit which of them changed; it applies a change in place, or prepares a second unit with the new
// values and crossfades from the old unit to the new one along a raised cosine over "xfade-length"
// seconds; it creates, places and recycles units when the input format changes; it runs every unit
// once per pass and hands the units' output blocks to the outgoing links.
//
// A module supplies its unit class (derived from CAudioModule) with prepareUnit, updateUnit and
// processUnit, and derives its process from CAudioProcessTerminal<Unit>. Everything runs on the audio
// thread inside the graph's pass; nothing is allocated per pass once the units exist.
#pragma once

#include <cstdint>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Core/CArray.h"

namespace qor {

class CAudioProcessTerminalBase;

// A unit's view of one module parameter.
struct CModuleParamSlot {
    CProcessParamBinding* binding = nullptr;
    bool changed = false;
};

// One output channel of a unit.
struct CAudioModuleOutput {
    int32_t channel = 0;
    int32_t group = 0;
    int32_t latency = 0;
    int32_t block = -1; // this pass's block; one reference owned by the unit
};

class CAudioModule : public CCheckedObject {
public:
    static constexpr int kMaxChannels = 32;
    // The channels prepareRoom makes room for: the graph's internal channels, all of which a routing
    // may send through one terminal.
    static constexpr int kRoomChannels = 8;
    static constexpr int kMaxParams = 32;

    CAudioModule() = default;
    virtual ~CAudioModule() = default;
    CAudioModule(const CAudioModule&) = delete;
    CAudioModule& operator=(const CAudioModule&) = delete;

    virtual void regParams() {}
    // After the format fields are set, before the first updateUnit of a placement.
    virtual void prepareUnit() {}
    // Reads the changed parameters; may set the output records.
    virtual void updateUnit() {}
    // Once per unit, with its identity set and before any format: what depends only on the
    // definition (a thread that prepares the terminal runs it for the units waiting in its pool).
    virtual void prepareOnce() {}
    // A thread that prepares the terminal runs it for the units its first format will place, after
    // prepareOnce, with inputRate and group set to what that format is expected to give them: a
    // design the unit's first update takes when it asks for the same.
    virtual void prepareDesign() {}
    // Produces the block of every output record for passCount samples.
    virtual void processUnit() = 0;
    // Audio thread, for a unit of a process being retired: gives back every work slot the unit holds
    // (its output blocks and its states), so that its destructor releases none on the thread that frees
    // it. Modules with states of their own add them.
    virtual void releaseSlots();

    // The block the input entry designates this pass; -1 when none.
    int inputBlock(int k) const {
        if (k < 0 || k >= inputCount || !inputs[k] || !*inputs[k]) return -1;
        return (*inputs[k])->slot;
    }
    // A parameter's value for this unit's group and element; `fallback` when the binding holds none.
    double paramValue(const CModuleParamSlot& slot, double fallback) const;
    // Points changed-flag pointer `index` at the slot's flag and binds the slot.
    void registerParam(int index, CModuleParamSlot& slot);
    // Passes input k on as output k (one more reference).
    void passThrough(int k = 0);

    CAudioProcessTerminalBase* terminal = nullptr;
    const CString* processName = nullptr;
    CZEPRAContext* context = nullptr;
    CAudioProcessDefBase* definition = nullptr;
    CAudioProcessEnv* environment = nullptr;
    int group = 0;
    int channel = 0;
    int elementIndex = 0;
    bool* changed[kMaxParams] = {};
    bool linksChanged = false;
    bool needsUpdate = false;
    CAudioLinkBlock** inputs[kMaxChannels] = {};
    int inputCount = 0;
    CAudioModuleOutput outputs[kMaxChannels];
    int outputCount = 0;
    double inputRate = 44100.0;
    int inputLatency = 0;
    double outputRate = 44100.0;
    int passCount = 0;
};

// One unit position of a terminal.
struct CAudioModuleSlot : CCheckedObject {
    ~CAudioModuleSlot();
    void releaseStates();

    CAudioModule* current = nullptr;
    CAudioModule* previous = nullptr;
    bool fading = false;
    uint8_t fadeDone = 0;
    bool restartPending = false;
    int hold = 0;
    int fade = 0;
    CZEPRAContext* stateContext = nullptr;
    CArray<int32_t, 2 * sizeof(int32_t)> xfadeStates; // slot references, one per output channel
};

// One module parameter of the terminal.
struct CTerminalParamEntry {
    int index = 0;
    int changeMask = 0;
    bool isSmooth = false;
    CProcessParamBinding* binding = nullptr;
};

class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
    static constexpr double kMinXfadeSeconds = 0.0001;

    CAudioProcessTerminalBase() = default;
    ~CAudioProcessTerminalBase() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    // A terminal prepared off the audio thread also gets what its first format takes for a stereo
    // stream: the slot list's room and a slot record per channel, a unit for each channel and one for
    // each channel's fade waiting in the pool (their identity set, prepareOnce run), the unit lists'
    // room and a wake-up per channel (rebuildUnits takes them instead of making them).
    void prepareRoom() override;
    // The units the first format places (the last of the pool, one per channel of a stereo stream)
    // prepare their designs for `rate`.
    void prepareFormat(double rate) override;
    // The units' work slots (and the crossfade states) go back with the listeners.
    void unhook() override;

    // The binding of module parameter `index`; out stays unchanged (and a debug line is written) when
    // the definition declares no such parameter.
    virtual void regModuleParam(int index, CProcessParamBinding** out);
    // For `count` unit input channels, the current-block pointers of the matching channels of port
    // `portId`; null where there is no match.
    void getInputLinks(CAudioLinkBlock*** out, CAudioLinkBlock** const* channels, int count, int portId);

    bool startCrossfade(CAudioModuleSlot* slot);
    void rebuildUnits();
    void runCrossfade(CAudioModuleSlot* slot);
    void rebuildActiveUnits();
    void publishOutputFormat();

    int crossfadeSamples() const { return xfadeSamples; }
    int slotCount() const { return slots.count(); }
    CAudioModuleSlot* slotAt(int i) const { return slots[i]; }
    int fadingCount() const { return fadeList.count(); }
    int pooledCount() const { return pool.count(); }

protected:
    virtual CAudioModule* newUnit() = 0;
    // Places a unit (from the pool or new) with the terminal's identity fields set.
    CAudioModule* placeUnit();
    void setIdentity(CAudioModule* unit);
    // A slot record from the spares made by prepareRoom, or a new one; recycleSlot gives an empty one
    // back (deleted when the spares' room is full).
    CAudioModuleSlot* newSlot();
    void recycleSlot(CAudioModuleSlot* slot);
    void cancelFades();
    void dropWakeups();
    void endFade(CAudioModuleSlot* slot);
    void setFormatFields(CAudioModule* unit);
    // Between dropping the timed flags and cancelling the fades of a reset: modules with signal state
    // restart their current units here.
    virtual void resetUnits() {}

    bool latencyDirty = false;
    CAudioModuleOutput* outputList[CAudioModule::kMaxChannels] = {};
    int outputListCount = 0;
    // The list may miss records of the current units (it is full): the pass looks at every unit.
    bool outputsUnlisted = false;
    bool outputListDirty = false;
    bool activeListDirty = false;
    CPtrArray<CAudioModuleSlot> slots;
    CArray<CAudioModule*> activeUnits;
    int activeCount = 0;
    CArray<CAudioModule*> pool;
    CArray<CAudioModuleSlot*> spareSlots; // owned
    CArray<CAudioModuleSlot*> fadeList;
    int xfadeSamples = 0;
    double xfadeSeconds = kMinXfadeSeconds;
    CArray<CTerminalParamEntry, 2 * sizeof(CTerminalParamEntry)> paramTable;
};

template <class T>
class CAudioProcessTerminal : public CAudioProcessTerminalBase {
protected:
    CAudioModule* newUnit() override { return new T(); }
};

// The process-wide counter from which every anti-denormal noise source takes its seed (the audio
// environment's seed counter, set from the millisecond tick count when the library loads); tests set it
// to make noise reproducible.
int32_t takeNoiseSeed();
void setNoiseSeed(int32_t seed);
int32_t peekNoiseSeed();

// A 4-byte noise state slot seeded from the counter; -1 when no slot is free.
int32_t acquireNoiseState(CZEPRAContext* context);

// Module definitions: a definition class per module that only makes its process.
template <class P>
class CModuleDef : public CAudioProcessDefBase {
public:
    CAudioProcessBase* newProcess() override { return new P(); }
};

} // namespace qor

// The steady-state run plan of a plug-in instance: the work of one chunk of the audio graph, recorded
// while the graph runs it, and run again without the graph for the chunks after it while nothing
// changes.
//
// A chunk is steady when every process that passes in it takes no change (no parameter change, wake-up,
// fade, rebuild, new link or input format), does all its sample work through kernel ops or live steps
// (a process says so with `replaySafe`), keeps no block in a link past the chunk (the context has as
// many slots in use after the chunk as before it) and no op goes without a slot. Such a chunk does the
// same ops, on the same states and on blocks that live only within the chunk, as the steady chunk of
// the same size before it: only the samples differ. A live step is a helper whose position moves on
// every pass (a delay line, a convolver): it is recorded as a call with its input and output blocks
// (its own ops are not), and the replay calls it again. The wrapper records every chunk it runs
// through the graph: the host input written into the input blocks, every op with its resolved
// operands, the live steps, every pass's time step and the output blocks copied to the host. When two
// chunks in a row are steady and alike (the same ops with the same kernels, counts and constants on
// the same pattern of slots, the same live steps), the plan is ready and takes the slots of the
// chunk-long blocks, free by then, out of the context's free list, so that nobody else (a live step
// neither) gets them while it replays: the next chunks of that size write the host input into the
// recorded input blocks, run the recorded ops on the recorded addresses and the live steps on the
// recorded blocks, step each process's time as its passes did, and copy the recorded output blocks
// out, which is what the graph itself would do, to the bit. Anything that may change the graph ends
// the plan: a parameter change delivered to a process's listener (the collector's delivery count), a
// chunk of another size or input channel count, a chunk that runs through the graph again (the plan
// gives its slots back first), suspend, resume and reconfiguration.
//
// Everything runs on the audio thread, except clear(), which the host's main thread calls while no
// block is processed. The records are made with the plan; recording and replaying allocate nothing: a
// chunk with more work than the records hold is simply not steady.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "kernels/ZepraOp.h"

namespace qor {

class CZEPRAContext;

// One host input channel written into a block of the chunk.
struct CAudioRunInput {
    int32_t channel;
    int32_t block; // the pattern number of the block's slot
    double* samples;
};

// One output block copied to a host channel.
struct CAudioRunOutput {
    int32_t channel;
    int32_t block;  // the pattern number of the block's slot
    int32_t offset; // frames of the chunk copied before
    int32_t count;
    const double* samples;
};

// One pass's time step: *time += count / *rate. The rate stays while the plan does (it changes only
// with an input format, which a steady chunk never takes), so the step is worked out once.
struct CAudioRunTimeStep {
    double* time;
    const double* rate;
    double step; // count / *rate
    int32_t count;
    int32_t unused = 0;
};

// One live step: run(object, input, output, count) again, before the op of index `op`.
struct CAudioRunLiveStep {
    using Run = void (*)(void* object, int input, int output, int count);
    Run run;
    void* object;
    int32_t input; // work-slot references
    int32_t output;
    int32_t count;
    int32_t op;
    int32_t inputBlock; // pattern numbers of the slots
    int32_t outputBlock;
};

// The pattern of one op: which slots (numbered in order of first use in the chunk) and byte offsets its
// operands use.
struct CAudioRunOpPattern {
    int32_t blocks[CZEPRAOp::kMaxOperands];
    int32_t offsets[CZEPRAOp::kMaxOperands];
};

class CAudioRunPlan : public CCheckedObject {
public:
    static constexpr int kMaxOps = 1024;
    static constexpr int kMaxTimeSteps = 1024;
    static constexpr int kMaxChannels = 32;

    // Makes the records (off the audio thread).
    CAudioRunPlan();
    ~CAudioRunPlan();
    CAudioRunPlan(const CAudioRunPlan&) = delete;
    CAudioRunPlan& operator=(const CAudioRunPlan&) = delete;

    // True when the next chunk of `frames` frames with `inputChannels` host input channels can be
    // replayed: the plan is ready for that size, no parameter change reached a listener since
    // (`deliveries`, the collector's count), no slot buffer was replaced since and the context has no
    // op observer.
    bool fits(const CZEPRAContext* context, int frames, int inputChannels, uint32_t deliveries) const;

    // Recording a chunk that runs through the graph: begin sets this plan as the context's recorder,
    // end takes it away and decides whether the plan is ready.
    void begin(CZEPRAContext* context, int frames, int inputChannels, uint32_t deliveries);
    void end(uint32_t deliveries);
    // Forgets the plan (host's main thread, while no block is processed; or the audio thread).
    void clear();
    // False when changes reached listeners since the last chunk that ran through the graph (the
    // collector's count differs): the next chunk takes them and cannot be steady, so it is not worth
    // recording. Each count is answered false once.
    bool worthRecording(uint32_t deliveries) {
        if (deliveries == m_lastDeliveries) return true;
        m_lastDeliveries = deliveries;
        return false;
    }
    bool isReady() const { return m_ready; }

    // The recorder's side, called while a chunk is recorded.
    void recordOp(const CZEPRAOp& op);
    void recordTimeStep(double* time, const double* rate, int count, bool replaySafe);
    void recordInput(int channel, int block);
    void recordOutput(int channel, int block, int offset, int count);
    // A live step: its ops and what it does outside ops are not recorded; endLive records the call.
    void beginLive() { ++m_liveDepth; }
    void endLive(CAudioRunLiveStep::Run run, void* object, int input, int output, int count);
    // The chunk being recorded cannot be replayed (inside a live step nothing: it runs again).
    void spoil() {
        if (m_liveDepth == 0) m_spoiled = true;
    }

    // Replaying (a ready plan): the input blocks to write, then run(), then the output blocks to copy.
    int inputCount() const { return m_plan->inputs.count(); }
    const CAudioRunInput& input(int i) const { return m_plan->inputs[i]; }
    int outputCount() const { return m_plan->outputs.count(); }
    const CAudioRunOutput& output(int i) const { return m_plan->outputs[i]; }
    // Runs every recorded op in order and steps the processes' times.
    void run();
    // Chunks replayed since the plan was made (for tests and diagnostics).
    uint64_t replayedChunks() const { return m_replayed; }

private:
    struct Record {
        CArray<CZEPRAOp> ops;
        CArray<CAudioRunOpPattern> patterns;
        CArray<CAudioRunTimeStep> steps;
        CArray<CAudioRunInput> inputs;
        CArray<CAudioRunOutput> outputs;
        CArray<CAudioRunLiveStep> lives;
        int frames = 0;
        int inputChannels = 0;
        uint32_t deliveries = 0;
        uint32_t bufferChanges = 0; // the context's count when the chunk was recorded
        bool alikeAs(const Record& other) const;
        void reset();
    };
    // The pattern number of a slot, given on its first use in the chunk.
    int32_t blockNumber(int slot);
    // Takes the slots of the chunk's blocks that are free now out of the free list; false when it
    // cannot take them all.
    bool takeBlocks();
    // Gives the slots taken back.
    void giveBlocksBack();

    Record m_records[2];
    Record* m_plan = &m_records[0];      // the last steady chunk (ready: the one replayed)
    Record* m_recording = &m_records[1]; // the chunk being recorded
    bool m_planSteady = false;           // m_plan holds a steady chunk
    bool m_ready = false;
    bool m_spoiled = false;
    bool m_recordingNow = false;
    uint32_t m_lastDeliveries = 0;
    CZEPRAContext* m_context = nullptr; // the context of the last chunk recorded (and of the slots held)
    int m_usedAtBegin = 0;
    // Pattern numbers per slot, valid where the stamp is the current chunk's.
    int32_t* m_numbers = nullptr;
    uint32_t* m_stamps = nullptr;
    uint32_t m_stamp = 0;
    int32_t m_nextNumber = 0;
    int32_t* m_slotOfNumber = nullptr; // the slot of each pattern number of the current chunk
    CArray<int32_t> m_taken;           // the slots the ready plan holds
    int m_liveDepth = 0;
    uint64_t m_replayed = 0;
};

} // namespace qor

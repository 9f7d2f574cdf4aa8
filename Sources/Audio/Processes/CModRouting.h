// Graph modules that route without filtering: the node (a junction that passes every channel on), the
// output (the graph's sink, read by the host wrapper), the router (host channels onto internal channels
// and back, averaging several sources), and the mid/side coder (pairs of channels into mid and side or
// back).
#pragma once

#include <atomic>

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qor {

// "audio:modNode".
class CModNode : public CAudioProcessBase {
public:
    CModNode() { replaySafe = true; }
    void update() override;
    void process() override;

    CAudioPortChannel* channelList = nullptr;
    int channelCount = 0;
};
using CModNodeDef = CModuleDef<CModNode>;

// "audio:modOutput". The three host fields are written by the host thread and read on the audio thread.
class CModOutput : public CAudioProcessBase {
public:
    CModOutput() { replaySafe = true; }
    void update() override;
    void process() override {}
    // Copies up to `frames` samples of every input channel into the host buffer of the same channel
    // number (null buffers skipped; floats unless double precision is set); returns the frames copied.
    int readOutput(void* const* buffers, int frames);
    // Copies n samples into host buffer `channel` from frame `at` on (doubles when `wide`), as
    // readOutput does; nothing for a channel beyond `hostChannels` or a null buffer.
    static void copyOut(void* const* buffers, bool wide, int hostChannels, int channel, int at,
                        const double* samples, int n);

    std::atomic<bool> doublePrecision{false};
    std::atomic<bool> interleaved{false};
    std::atomic<int> outputChannels{0};
    int latency = 0;
};
using CModOutputDef = CModuleDef<CModOutput>;

// One output channel of a router.
struct CRouterOutput {
    static constexpr int kMaxSources = 32;
    int32_t channel = 0;
    int32_t group = 0;
    int32_t sourceCount = 0;
    double scale = 1.0;
    int32_t sources[kMaxSources] = {}; // indexes into input port 0's channel table
    CRouterOutput* next = nullptr;
};

// "audio:modRouter": module parameters 0 "routing" (channel number + 1 per element, 0 = none) and
// 1 "grouping" (group per internal channel); "is-output" chooses the output mapping.
class CModRouter : public CAudioProcessBase {
public:
    static constexpr int kMaxOutputs = 32;
    CModRouter() { replaySafe = true; }
    CError* init() override;
    void bindParams() override;
    void update() override;
    void process() override;

    // The routing element's rounded value, or -1 when it does not count.
    int routingElement(int element) const;
    int groupOf(int channel) const;
    // The output channel table equals `before` (`count` entries at `rate`) and every link has its write
    // set.
    bool sameOutputs(const CAudioOutputChannel* before, int count, double rate) const;

    CAudioParamStorage* routing = nullptr;
    int routingMask = 0;
    CAudioParamStorage* grouping = nullptr;
    int groupingMask = 0;
    bool isOutput = false;
    CRouterOutput outputs[kMaxOutputs];
    int outputCount = 0;
    CRouterOutput* copyList = nullptr;
    CRouterOutput* sumList = nullptr;
};
using CModRouterDef = CModuleDef<CModRouter>;

// "audio:modMSCoder": module parameters 0 "pairs" (pair number per channel element), 1 "mode"
// (0 encoder, 1 decoder), 2 "bypass".
class CModMSCoder : public CAudioProcessBase {
public:
    static constexpr int kMaxPairs = 4;
    CModMSCoder() { replaySafe = true; }
    void bindParams() override;
    void update() override;
    void process() override;

    struct Pair {
        int number;
        int first;
        int second;
    };
    CAudioParamStorage* pairs = nullptr;
    int pairsMask = 0;
    CAudioParamStorage* mode = nullptr;
    int modeMask = 0;
    CAudioParamStorage* bypass = nullptr;
    int bypassMask = 0;
    const CZEPRAOpDesc* kernel = nullptr;
    Pair pairTable[kMaxPairs] = {};
    int pairCount = 0;
    int passList[32] = {};
    int passCountList = 0;
};
using CModMSCoderDef = CModuleDef<CModMSCoder>;

} // namespace qor

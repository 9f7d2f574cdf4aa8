// The modules around the oversampled section: the interpolator and the decimator (rate changes by two
// with exact latency accounting) and the latency uniformer (a per-rate target latency, reached by
// delaying every channel).
#pragma once

#include "Audio/CAudioProcessBase.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CModUtilDelay.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qor {

// "audio:modInterpolator": every input sample k becomes output samples 2k (twice the sample) and
// 2k + 1 (zero); the output rate is twice the input rate, the latency 2L.
class CModInterpolator : public CAudioProcessBase {
public:
    static constexpr int kMaxChannels = 32;
    CModInterpolator() { replaySafe = true; }
    void update() override;
    void process() override;

    int channelCount = 0;
    int channelIds[kMaxChannels] = {};
};
using CModInterpolatorDef = CModuleDef<CModInterpolator>;

// "audio:modDecimator": keeps every second sample across pass boundaries; the output rate is half the
// input rate, the latency ceil(L / 2), an odd input latency first delayed by one sample.
class CModDecimator : public CAudioProcessBase {
public:
    static constexpr int kMaxChannels = 32;
    // Replayable while its phase stays as it is (its delays are live steps of a run plan).
    CModDecimator() { replaySafe = true; }
    ~CModDecimator() override;
    void reset() override;
    void update() override;
    void process() override;
    // Two delay lines (a stereo stream's) made with the room, for a latency that becomes odd on the
    // audio thread.
    void prepareRoom() override;
    // Its lines' work slots go back with the listeners.
    void unhook() override;
    void dropDelays();

    int channelCount = 0;
    int channelIds[kMaxChannels] = {};
    int phase = 0;
    CModUtilDelay* delays[kMaxChannels] = {}; // the lines in use (an odd input latency), in `kept`
    CModUtilDelay* kept[kMaxChannels] = {};   // owned; set up again for each format that uses them
};
using CModDecimatorDef = CModuleDef<CModDecimator>;

// An integer in the framework's notation: optional '-', decimal digits, or hexadecimal digits after
// "0x", "0X", "#" or "$". False for anything else.
bool parseModuleInt(const CString& text, int& value);

// The per-rate target latencies of "latencies" ("rate=latency;...").
struct CLatencyEntry {
    int32_t rate;
    int32_t latency;
};

class CModLatencyUniformerModule : public CAudioModule {
public:
    // The delay line is made with the unit (where the terminal makes the units it keeps for fades).
    CModLatencyUniformerModule();
    ~CModLatencyUniformerModule() override;
    void updateUnit() override { applyParams(linksChanged); }
    void processUnit() override;
    void applyParams(bool rebuild);
    void releaseSlots() override {
        CAudioModule::releaseSlots();
        if (delay) delay->releaseSlots();
    }

    CModUtilDelay* delay = nullptr;
};

class CModLatencyUniformer : public CAudioProcessTerminal<CModLatencyUniformerModule> {
public:
    // Its delay lines are live steps of a run plan.
    CModLatencyUniformer() { replaySafe = true; }

protected:
    void resetUnits() override;
};

class CModLatencyUniformerDef : public CAudioProcessDefBase {
public:
    CError* init() override;
    CAudioProcessBase* newProcess() override { return new CModLatencyUniformer(); }
    // Parses the table text; unreadable items are dropped.
    static void parseLatencies(const CString& text, CArray<CLatencyEntry>& table);

    CArray<CLatencyEntry> latencies;
};

} // namespace qor

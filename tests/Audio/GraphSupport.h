// Small stub processes for the process-graph tests: a source that writes blocks of chosen samples, a
// pass-through module that hands its input blocks on by reference, and a sink that records what
// reaches it; and a driver that runs a signal through a unit on work slots in chunks.
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "Audio/CAudioProcessBase.h"

namespace graphtest {

using namespace qor;

// A leaf process whose output the test writes directly.
class StubSource : public CAudioProcessBase {
public:
    StubSource(CZEPRAContext* ctx, int channels, int tag = 0, int latency = 0, double rate = 44100.0) {
        context = ctx;
        outputSampleRate = rate;
        for (int c = 0; c < channels; ++c)
            addOutputChannel(c, tag, latency);
    }
    // Writes one block of n samples per channel: value(channel, sample index since start).
    void produce(int n, const std::function<double(int, int)>& value) {
        for (int c = 0; c < outputChannelCount; ++c) {
            const int s = context->acquireSlot(n * 8);
            for (int i = 0; i < n; ++i)
                context->samples(s)[i] = value(c, produced + i);
            writeOutput(outputChannels[c].channelId, s, n);
            context->releaseSlot(s);
        }
        produced += n;
        time += n / outputSampleRate;
    }
    int produced = 0;
};

// A module that passes its port-0 channels on by reference (no copy), after the usual input step.
class StubPass : public CAudioProcessBase {
public:
    explicit StubPass(CZEPRAContext* ctx = nullptr) { context = ctx; }
    void update() override {
        ++updates;
        if (!formatChanged) return;
        outputChannelCount = 0;
        CAudioProcessPort* p = ports.count() > 0 ? ports[0] : nullptr;
        for (int c = 0; p && c < p->channelCount; ++c)
            addOutputChannel(p->channels[c].channelId, p->channels[c].streamTag, p->channels[c].latency);
        outputSampleRate = sampleRate;
        openOutputSets();
    }
    void process() override {
        while (pullInput()) {
            ++passes;
            if (recording) passSizes.push_back(passCount);
            CAudioProcessPort* p = ports[0];
            for (int c = 0; c < p->channelCount; ++c)
                writeOutput(p->channels[c].channelId, p->current[c]->slot, passCount);
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
    int updates = 0;
    int passes = 0;
    std::vector<int> passSizes;
    // Off for the allocation counts: the record itself allocates.
    static inline bool recording = true;
};

// A module that scales its port-0 channels into fresh work slots (one ZEPRA_mulc per channel and pass),
// as a gain module does.
class StubGain : public StubPass {
public:
    explicit StubGain(CZEPRAContext* ctx = nullptr, double g = 1.0) : StubPass(ctx), gain(g) {}
    void process() override {
        while (pullInput()) {
            ++passes;
            CAudioProcessPort* p = ports[0];
            for (int c = 0; c < p->channelCount; ++c) {
                const int out = context->acquireSlot(passCount * 8);
                if (out < 0) {
                    writeOutput(p->channels[c].channelId, p->current[c]->slot, passCount);
                    continue;
                }
                context->run(zepra::mulc, passCount, gain, {out, p->current[c]->slot});
                writeOutput(p->channels[c].channelId, out, passCount);
                context->releaseSlot(out);
            }
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
    double gain;
};

// Records every sample of every channel of port `port` it reads (channel table order); a channel
// without a block (nothing wrote one) is recorded as NaN samples instead of being read.
class StubSink : public CAudioProcessBase {
public:
    explicit StubSink(CZEPRAContext* ctx) { context = ctx; }
    void process() override {
        while (pullInput()) {
            passSizes.push_back(passCount);
            for (CAudioProcessPort* p : ports) {
                for (int c = 0; c < p->channelCount; ++c) {
                    auto& out = received[p->number * 16 + p->channels[c].channelId];
                    if (!p->current[c]) {
                        out.insert(out.end(), size_t(passCount), std::numeric_limits<double>::quiet_NaN());
                        continue;
                    }
                    const double* s = context->samples(p->current[c]->slot);
                    out.insert(out.end(), s, s + passCount);
                }
            }
            time += passCount / sampleRate;
            if (consumeInputs()) break;
        }
    }
    std::vector<double> received[64];
    std::vector<int> passSizes;
};

// Runs `input` through `unit` (run(in, out, n) on work slots of `ctx`, as a delay line has) in chunks of
// `step` samples, each chunk in fresh slots; returns the output.
template <class Unit>
std::vector<double> runInChunks(CZEPRAContext& ctx, Unit& unit, const std::vector<double>& input, int step) {
    std::vector<double> out;
    for (size_t pos = 0; pos < input.size(); pos += step) {
        const int n = int(std::min<size_t>(step, input.size() - pos));
        const int in = ctx.acquireSlot(n * 8), o = ctx.acquireSlot(n * 8);
        for (int i = 0; i < n; ++i)
            ctx.samples(in)[i] = input[pos + i];
        unit.run(in, o, n);
        out.insert(out.end(), ctx.samples(o), ctx.samples(o) + n);
        ctx.releaseSlot(in);
        ctx.releaseSlot(o);
    }
    return out;
}

} // namespace graphtest

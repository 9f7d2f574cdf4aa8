/*
 * Implements four routing modules: node, output, router and mid/side coder. The node and the coder
 * publish the port-0 channels unchanged, at the input rate and the largest input latency. The node
 * passes every block on, and the output copies blocks into host buffers and reports its latency to
 * the audio environment. The router's update builds one record per output channel from the routing
 * and grouping parameters. It puts records with one source on a copy list and records with several
 * on a sum list, and process walks both lists to pass or average blocks. The coder's update builds
 * its pair table, pass-through list and kernel, and process codes each pair. Process relies on
 * tables that only update builds, so update must run after each format or parameter change.
 */
#include "Audio/Processes/CModRouting.h"

#include <cstring>

#include "Audio/CAudioEnv.h"
#include "Audio/Processes/ProcessBlocks.h"
#include "Core/CString.h"
#include "kernels/ZepraKernels.h"

namespace qor {

namespace {
// The output format: one channel per port-0 channel of the given table, at the largest input latency.
void publishChannels(CAudioProcessBase* p) {
    p->outputChannelCount = 0;
    p->outputSampleRate = p->sampleRate;
    CAudioProcessPort* port = p->findPort(0);
    for (int c = 0; port && c < port->channelCount; ++c)
        p->addOutputChannel(port->channels[c].channelId, port->channels[c].streamTag, p->maxInputLatency);
    // The write sets are opened only after every channel has been added.
    p->openOutputSets();
}

int currentBlock(CAudioProcessPort* port, int index) {
    // Returns -1 for a null port, an index out of range, or a channel with no block this pass.
    // Callers treat -1 as nothing to pass on.
    if (!port || index < 0 || index >= port->channelCount || !port->current[index]) return -1;
    return port->current[index]->slot;
}
} // namespace

// ---- Node.

void CModNode::update() {
    if (!formatChanged) return;
    publishChannels(this);
    CAudioProcessPort* port = findPort(0);
    channelList = port ? port->channels : nullptr;
    channelCount = port ? port->channelCount : 0;
}

void CModNode::process() {
    // The first pull happens before the loop; each later pull comes after consumeInputs returns
    // false.
    if (!pullInput()) return;
    for (;;) {
        CAudioProcessPort* port = findPort(0);
        for (int c = 0; port && c < port->channelCount; ++c) {
            const int b = currentBlock(port, c);
            // A channel with no block this pass writes nothing.
            if (b >= 0) writeOutput(port->channels[c].channelId, b, passCount);
        }
        advanceTime(passCount);
        if (consumeInputs()) return;
        if (!pullInput()) return;
    }
}

// ---- Output.

void CModOutput::update() {
    if (!formatChanged) return;
    // The latency is kept and, when an audio environment is attached, reported to the host.
    latency = maxInputLatency;
    if (environment && environment->audioEnv) environment->audioEnv->setLatency(maxInputLatency);
}

void CModOutput::copyOut(void* const* buffers, bool wide, int hostChannels, int channel, int at,
                         const double* samples, int n) {
    // A channel outside 0..hostChannels-1, a null buffer table or a null buffer copies nothing.
    if (channel < 0 || channel >= hostChannels || !buffers || !buffers[channel]) return;
    if (wide) {
        std::memcpy(static_cast<double*>(buffers[channel]) + at, samples, size_t(n) * sizeof(double));
    } else {
        // In single precision, each sample is narrowed to float one by one.
        float* d = static_cast<float*>(buffers[channel]) + at;
        for (int i = 0; i < n; ++i)
            d[i] = float(samples[i]);
    }
}

int CModOutput::readOutput(void* const* buffers, int frames) {
    int done = 0;
    // Both host settings are read once per call, so a change made by the host takes effect at the
    // next call.
    const bool wide = doublePrecision.load(std::memory_order_relaxed);
    const int hostChannels = outputChannels.load(std::memory_order_relaxed);
    CAudioRunPlan* plan = context->recorder();
    while (done < frames && pullInput()) {
        // The pass is clipped to the frames still wanted. For example, with 256 frames, 192 done
        // and a pass of 128, only 64 are taken and the rest stays held.
        if (passCount > frames - done) passCount = frames - done;
        const int n = passCount;
        CAudioProcessPort* port = findPort(0);
        for (int c = 0; port && c < port->channelCount; ++c) {
            const int ch = port->channels[c].channelId;
            const int b = currentBlock(port, c);
            if (ch < 0 || b < 0) continue;
            // The recording notes which block went to which channel at this frame offset and
            // length.
            if (plan) plan->recordOutput(ch, b, done, n);
            copyOut(buffers, wide, hostChannels, ch, done, context->ioSamples(b), n);
        }
        done += n;
        advanceTime(n);
        // When the inputs run out, the loop ends early and fewer than `frames` may be returned.
        if (consumeInputs()) break;
    }
    // Samples left for the next chunk (the graph delivers more than the chunk): not replayable.
    if (plan && holdsInput()) plan->spoil();
    return done;
}

// ---- Router.

CError* CModRouter::init() {
    // Without a definition, the router uses the input mapping.
    isOutput = definition && definition->getAttrBool(CString("is-output"));
    return nullptr;
}

void CModRouter::bindParams() {
    bindParam(0, &routing, &routingMask);
    bindParam(1, &grouping, &groupingMask);
}

namespace {
// The values a routing-like parameter is read from: its first row, or its default row while the
// binding holds no row (a local binding keeps only its definition's defaults). Null when it has none.
const double* firstRow(const CAudioParamStorage* s, int& elements) {
    elements = 0;
    if (!s || !s->isFormatSet()) return nullptr;
    const int esize = s->esize() > 0 ? s->esize() : 1;
    // The first row is preferred; when the binding holds no row, the defaults are used.
    if (const double* row = s->rowValues(0)) {
        elements = s->rowLength(0);
        return row;
    }
    if (const double* def = s->defaultValues()) {
        // The default length is divided by esize to count elements. For example, 8 values at esize
        // 2 give 4 elements.
        elements = s->defaultLength() / esize;
        return def;
    }
    return nullptr;
}
} // namespace

int CModRouter::routingElement(int element) const {
    int elements = 0;
    const double* row = firstRow(routing, elements);
    if (!row || element < 0 || element >= elements) return -1;
    const int esize = routing->esize() > 0 ? routing->esize() : 1;
    // The element's first value is a channel number plus 1, so 0 or less gives -1. For example,
    // 3.0 gives channel 2, and 2.6 rounds to 3 and also gives 2.
    return int(roundHalfAway(row[element * esize])) - 1;
}

// The group is 0 when the parameter is unset. A channel past the row's length falls back to the
// defaults, and a channel past the defaults' length uses the first default.
int CModRouter::groupOf(int channel) const {
    if (!grouping || !grouping->isFormatSet()) return 0;
    const double* row = grouping->rowValues(0);
    if (row && channel >= 0 && channel < grouping->rowLength(0)) return int(roundHalfAway(row[channel]));
    const double* def = grouping->defaultValues();
    if (!def) return 0;
    const int count = grouping->defaultLength();
    return int(roundHalfAway(channel >= 0 && channel < count ? def[channel] : def[0]));
}

void CModRouter::update() {
    // All records are rebuilt on every update, whichever parameter changed.
    outputCount = 0;
    copyList = nullptr;
    sumList = nullptr;
    CAudioProcessPort* port = findPort(0);
    auto recordOf = [&](int channel, bool create) -> CRouterOutput* {
        for (int i = 0; i < outputCount; ++i)
            if (outputs[i].channel == channel) return &outputs[i];
        // Channel numbers beyond the link tables are ignored.
        if (!create || outputCount >= kMaxOutputs || channel < 0 ||
            channel >= CAudioLinkBufferSet::kMaxChannels)
            return nullptr;
        CRouterOutput* r = &outputs[outputCount++];
        r->channel = channel;
        r->sourceCount = 0;
        return r;
    };
    auto addSource = [&](CRouterOutput* r, int k) {
        if (r && r->sourceCount < CRouterOutput::kMaxSources) r->sources[r->sourceCount++] = k;
    };
    // In the input mapping, each input channel's id picks a routing element that names its target,
    // so several inputs can share one target record.
    if (port && !isOutput) {
        for (int k = 0; k < port->channelCount; ++k) {
            const int t = routingElement(port->channels[k].channelId);
            if (t >= 0) addSource(recordOf(t, true), k);
        }
    } else if (port) {
        int elements = 0;
        firstRow(routing, elements);
        for (int j = 0; j < elements; ++j) {
            const int t = routingElement(j);
            if (t < 0) continue;
            for (int k = 0; k < port->channelCount; ++k) {
                if (port->channels[k].channelId != t) continue;
                addSource(recordOf(j, true), k);
                break;
            }
        }
    }
    for (int i = 0; i < outputCount; ++i) {
        CRouterOutput& r = outputs[i];
        if (r.sourceCount < 1) r.sourceCount = 1; // a record always has the source it was made for
        // Several sources are averaged; three sources give a scale of 1/3.
        r.scale = 1.0 / r.sourceCount;
        r.group = groupOf(r.channel);
        // Records are prepended, so each list runs in the reverse order of `outputs`.
        CRouterOutput*& list = r.sourceCount == 1 ? copyList : sumList;
        r.next = list;
        list = &r;
    }
    // The output channels as they were: a change that gives the same ones, in the same order and at the
    // same rate and latency (a program that sets the routing it has), keeps the write sets, so that the
    // processes after the router see no new format.
    CAudioOutputChannel before[kMaxOutputChannels];
    const int beforeCount = outputChannelCount;
    const double beforeRate = outputSampleRate;
    // The old table is copied before addOutputChannel overwrites it.
    std::memcpy(before, outputChannels, sizeof(CAudioOutputChannel) * size_t(beforeCount));
    outputChannelCount = 0;
    outputSampleRate = sampleRate;
    // With no records, one channel 0 is still published, and process fills it with zeros.
    if (outputCount == 0) addOutputChannel(0, 0, maxInputLatency);
    for (int i = 0; i < outputCount; ++i)
        addOutputChannel(outputs[i].channel, outputs[i].group, maxInputLatency);
    // The write sets are reopened only on a format change or when the table differs.
    if (!formatChanged && sameOutputs(before, beforeCount, beforeRate)) return;
    openOutputSets();
}

bool CModRouter::sameOutputs(const CAudioOutputChannel* before, int count, double rate) const {
    // Using !(==) also treats a NaN rate as a change.
    if (count != outputChannelCount || !(rate == outputSampleRate)) return false;
    for (int i = 0; i < count; ++i)
        if (before[i].channelId != outputChannels[i].channelId ||
            before[i].streamTag != outputChannels[i].streamTag || before[i].latency != outputChannels[i].latency)
            return false;
    // Every link has its set open for this table.
    for (int i = 0; i < outgoing.count(); ++i)
        if (outgoing[i].link && !writeSets[i]) return false;
    return true;
}

void CModRouter::process() {
    for (;;) {
        if (!pullInput()) return;
        const int n = passCount;
        CAudioProcessPort* port = findPort(0);
        if (outputCount == 0) {
            const int s = context->acquireSlot(n * 8);
            if (s >= 0) context->run(zepra::fill0, n, 0.0, {s});
            handOnBlock(this, 0, s, n);
        }
        for (CRouterOutput* r = copyList; r; r = r->next) {
            const int b = currentBlock(port, r->sources[0]);
            if (b >= 0) writeOutput(r->channel, b, n);
        }
        for (CRouterOutput* r = sumList; r; r = r->next) {
            // Up to three blocks wait here. A fourth block folds all four into one partial sum,
            // which then waits alone. With five sources b0 to b4, b3 makes s = b0 + b1 + b2 + b3,
            // then b4 joins s, and add2mul writes (s + b4) / 5.
            int pending[3];
            int pendingCount = 0;
            int partial = -1;
            bool ok = true;
            for (int s = 0; s < r->sourceCount && ok; ++s) {
                const int b = currentBlock(port, r->sources[s]);
                // A missing source is skipped, but the scale stays 1/sourceCount.
                if (b < 0) continue;
                if (pendingCount < 3) {
                    pending[pendingCount++] = b;
                    continue;
                }
                const int sum = context->acquireSlot(n * 8);
                if (sum < 0) {
                    ok = false;
                    break;
                }
                context->run(zepra::add4, n, 0.0, {sum, pending[0], pending[1], pending[2], b});
                // The previous partial has been summed into the new one, so its slot can go back.
                if (partial >= 0) context->releaseSlot(CZEPRAContext::slotOf(partial));
                partial = sum;
                pending[0] = sum;
                pendingCount = 1;
            }
            const int out = ok && pendingCount > 0 ? context->acquireSlot(n * 8) : -1;
            if (out >= 0) {
                if (pendingCount == 1)
                    context->run(zepra::mulc, n, r->scale, {out, pending[0]});
                else if (pendingCount == 2)
                    context->run(zepra::add2mul, n, r->scale, {out, pending[0], pending[1]});
                else
                    context->run(zepra::add3mul, n, r->scale, {out, pending[0], pending[1], pending[2]});
            }
            // The last partial is released only after the final kernel has read it.
            if (partial >= 0) context->releaseSlot(CZEPRAContext::slotOf(partial));
            handOnBlock(this, r->channel, out, n);
        }
        advanceTime(n);
        if (consumeInputs()) return;
    }
}

// ---- Mid/side coder.

void CModMSCoder::bindParams() {
    bindParam(0, &pairs, &pairsMask);
    bindParam(1, &mode, &modeMask);
    bindParam(2, &bypass, &bypassMask);
}

void CModMSCoder::update() {
    CAudioProcessPort* port = findPort(0);
    if (formatChanged) publishChannels(this);
    const int channels = port ? port->channelCount : 0;
    // The pair table and the pass list are rebuilt on a format change or a change to the pairs or
    // bypass parameter.
    if (formatChanged || pairsMask || bypassMask) {
        pairCount = 0;
        passCountList = 0;
        bool paired[32] = {};
        // A bypass of 0.5 or more leaves no pairs, so every channel passes through.
        if (getParamValue(bypass, 0.0) < 0.5) {
            Pair table[kMaxPairs];
            int count = 0;
            for (int i = 0; i < channels && i < 32; ++i) {
                const int element = port->channels[i].channelId;
                int elements = 0;
                const double* row = firstRow(pairs, elements);
                if (!row || element >= elements) continue;
                const int esize = pairs->esize() > 0 ? pairs->esize() : 1;
                const int h = row ? int(roundHalfAway(row[element * esize])) : 0;
                // Pair numbers run from 1 to kMaxPairs. The number 0 or one out of range leaves
                // the channel unpaired.
                if (h < 1 || h > kMaxPairs) continue;
                Pair* entry = nullptr;
                for (int e = 0; e < count; ++e)
                    if (table[e].number == h - 1) entry = &table[e];
                // The first channel with a number opens its entry and the second completes it. A
                // third channel with that number stays unpaired and passes through. Numbers are
                // distinct, so at most kMaxPairs entries are made.
                if (!entry) {
                    table[count++] = {h - 1, i, -1};
                } else if (entry->second < 0) {
                    entry->second = i;
                    paired[entry->first] = paired[i] = true;
                }
            }
            // Only complete pairs are kept; a lone channel passes through.
            for (int e = 0; e < count; ++e)
                if (table[e].second >= 0) pairTable[pairCount++] = table[e];
        }
        for (int i = 0; i < channels && i < 32; ++i)
            if (!paired[i]) passList[passCountList++] = i;
    }
    // The kernel is also chosen on the first update, while it is still null.
    if (formatChanged || modeMask || !kernel) {
        double m = 0.0;
        if (mode && mode->isFormatSet()) {
            const double* v = mode->elementValues(0, 0);
            m = v ? v[0] : 0.0;
        }
        // A mode that rounds to 0 selects the encoder and any other value the decoder: 0.4
        // encodes, and 0.6 or 2 decodes.
        kernel = roundHalfAway(m) == 0.0 ? &zepra::msenc : &zepra::msdec;
    }
}

void CModMSCoder::process() {
    for (;;) {
        if (!pullInput()) return;
        const int n = passCount;
        CAudioProcessPort* port = findPort(0);
        for (int i = 0; i < passCountList; ++i) {
            const int b = currentBlock(port, passList[i]);
            if (b >= 0) writeOutput(port->channels[passList[i]].channelId, b, n);
        }
        for (int p = 0; p < pairCount; ++p) {
            const Pair& pr = pairTable[p];
            const int a = currentBlock(port, pr.first);
            const int b = currentBlock(port, pr.second);
            // Each pair needs two output slots, which are taken before the inputs are checked.
            const int o1 = context->acquireSlot(n * 8);
            const int o2 = context->acquireSlot(n * 8);
            if (a < 0 || b < 0 || o1 < 0 || o2 < 0) {
                // Without slots the pair passes through uncoded.
                if (o1 >= 0) context->releaseSlot(CZEPRAContext::slotOf(o1));
                if (o2 >= 0) context->releaseSlot(CZEPRAContext::slotOf(o2));
                if (a >= 0) writeOutput(port->channels[pr.first].channelId, a, n);
                if (b >= 0) writeOutput(port->channels[pr.second].channelId, b, n);
                continue;
            }
            // The kernel takes the two outputs first and then the two inputs. Its results go on
            // under the pair's own channel ids.
            context->run(*kernel, n, 0.0, {o1, o2, a, b});
            handOnBlock(this, port->channels[pr.first].channelId, o1, n);
            handOnBlock(this, port->channels[pr.second].channelId, o2, n);
        }
        advanceTime(n);
        if (consumeInputs()) return;
    }
}

} // namespace qor

/*
 * Implements the interpolator, the decimator and the latency uniformer. Each process builds its
 * output channel table in update when the format changes, and then loops in process: it pulls a
 * pass of passCount input samples, runs one kernel per channel into a newly acquired slot, hands
 * that block on and advances time. The decimator keeps a phase across passes and, when the input
 * latency is odd, sends each channel through a one-sample delay line first. The uniformer takes a
 * target latency for its rate from a table parsed at init and delays its input by the gap.
 */
#include "Audio/Processes/CModRate.h"

#include "Audio/Processes/ProcessBlocks.h"
#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "kernels/ZepraDsp.h"
#include "kernels/ZepraKernels.h"

namespace qor {

// ---- Interpolator.

void CModInterpolator::update() {
    if (!formatChanged) return;
    // Each input sample becomes two output samples, so the rate doubles and the latency in output
    // samples is 2L.
    outputSampleRate = 2.0 * sampleRate;
    outputChannelCount = 0;
    channelCount = 0;
    CAudioProcessPort* port = findPort(0);
    // Channels past kMaxChannels get no output channel and no entry in channelIds.
    for (int c = 0; port && c < port->channelCount && c < kMaxChannels; ++c) {
        addOutputChannel(port->channels[c].channelId, port->channels[c].streamTag, 2 * maxInputLatency);
        channelIds[channelCount++] = port->channels[c].channelId;
    }
    openOutputSets();
}

void CModInterpolator::process() {
    for (;;) {
        if (!pullInput()) return;
        const int n = passCount;
        CAudioProcessPort* port = findPort(0);
        for (int c = 0; port && c < channelCount && c < port->channelCount; ++c) {
            CAudioLinkBlock* in = port->current[c];
            if (!in || in->slot < 0) continue;
            // The size is in bytes: 2n doubles of 8 bytes each.
            const int out = context->acquireSlot(2 * n * 8);
            if (out < 0) continue;
            context->run(zepra::interp2, n, 0.0, {out, in->slot});
            handOnBlock(this, channelIds[c], out, 2 * n);
        }
        // Time moves by the n input samples consumed; consumeInputs returning true ends the loop.
        advanceTime(n);
        if (consumeInputs()) return;
    }
}

// ---- Decimator.

CModDecimator::~CModDecimator() {
    // In-use lines are reset first; only `kept` is deleted, because `delays` holds aliases of
    // those same objects.
    dropDelays();
    for (CModUtilDelay*& d : kept) {
        delete d;
        d = nullptr;
    }
}

void CModDecimator::unhook() {
    CAudioProcessBase::unhook();
    for (CModUtilDelay*& d : delays) // the lines in use are among the kept ones
        d = nullptr;
    // After the base unhook, every kept line gives back its work slots. `delays` was cleared
    // first, so no pass uses a line until update selects it again.
    for (CModUtilDelay* d : kept)
        if (d) d->releaseSlots();
}

void CModDecimator::dropDelays() {
    // The lines stay for the next format that uses them; their blocks go now.
    for (CModUtilDelay*& d : delays) {
        if (d) d->reset();
        d = nullptr;
    }
}

void CModDecimator::prepareRoom() {
    CAudioProcessBase::prepareRoom();
    // Only the first two channels get lines here. Any further channel gets its line in update, the
    // first time an odd latency needs it.
    for (int c = 0; c < 2; ++c)
        if (!kept[c]) kept[c] = new CModUtilDelay();
}

void CModDecimator::reset() {
    CAudioProcessBase::reset();
    // Phase 0 means the next pass keeps its first sample.
    phase = 0;
    for (CModUtilDelay* d : delays)
        if (d) d->reset();
}

void CModDecimator::update() {
    if (!formatChanged) return;
    phase = 0;
    dropDelays();
    const int L = maxInputLatency;
    outputSampleRate = 0.5 * sampleRate;
    outputChannelCount = 0;
    channelCount = 0;
    CAudioProcessPort* port = findPort(0);
    for (int c = 0; port && c < port->channelCount && c < kMaxChannels; ++c) {
        // An odd L is first delayed to L + 1, so the output latency is ceil(L / 2): L = 5 gives 3,
        // and L = 4 gives 2.
        addOutputChannel(port->channels[c].channelId, port->channels[c].streamTag, (L + (L % 2)) / 2);
        channelIds[channelCount++] = port->channels[c].channelId;
    }
    openOutputSets();
    // An even latency needs no line, and `delays` stays all null after dropDelays.
    if (L % 2 == 0) return;
    // The fade is 15 ms of input, rounded: 720 samples at 48000.
    const int fade = int(roundHalfAway(0.015 * sampleRate));
    for (int c = 0; c < channelCount; ++c) {
        if (!kept[c]) kept[c] = new CModUtilDelay();
        delays[c] = kept[c];
        delays[c]->setup(context, 512, fade, 0.0, true, false);
        // A delay of one sample.
        delays[c]->setDelay(1, 0.5);
    }
}

void CModDecimator::process() {
    for (;;) {
        if (!pullInput()) return;
        const int n = passCount;
        const int p = phase;
        // This is the count of kept samples at indexes p, p + 2, and so on below n. With n = 5, p
        // = 0 gives 3 (indexes 0, 2, 4), and p = 1 gives 2 (indexes 1, 3).
        const int a = (n - p + 1) / 2;
        CAudioProcessPort* port = findPort(0);
        for (int c = 0; port && c < channelCount && c < port->channelCount; ++c) {
            // A pass that keeps no sample still moves the one-sample delay on: the sample it holds is
            // the one the next pass keeps first.
            if (a <= 0 && !delays[c]) continue;
            CAudioLinkBlock* inBlock = port->current[c];
            if (!inBlock || inBlock->slot < 0) continue;
            int in = inBlock->slot;
            int delayed = -1;
            if (CModUtilDelay* d = delays[c]) {
                delayed = context->acquireSlot(n * 8);
                if (delayed >= 0) {
                    // A fresh line has its fill slot loaded with one sample of this input before
                    // its first run.
                    if (d->fresh && d->fillSlot >= 0) context->run(zepra::copy, 1, 0.0, {d->fillSlot, in});
                    // If no slot was free, the undelayed input is decimated instead.
                    d->run(in, delayed, n);
                    in = delayed;
                }
            }
            if (a <= 0) {
                if (delayed >= 0) context->releaseSlot(CZEPRAContext::slotOf(delayed));
                continue;
            }
            const int out = context->acquireSlot(a * 8);
            // The kernel is chosen by whether the pass's first sample is kept (p == 0) or skipped.
            if (out >= 0) context->run(p == 0 ? zepra::decim2 : zepra::decim2s, a, 0.0, {out, in});
            if (delayed >= 0) context->releaseSlot(CZEPRAContext::slotOf(delayed));
            handOnBlock(this, channelIds[c], out, a);
        }
        // This is the next pass's phase. With n = 5, p = 0 gives 1; with n = 5, p = 1 gives 0. An
        // even n leaves the phase unchanged.
        phase = 2 * a + p - n;
        // The recording stays replayable only while the phase is unchanged from pass to pass.
        if (phase != p) context->spoilRecording();
        advanceTime(n);
        if (consumeInputs()) return;
    }
}

// ---- Latency uniformer.

bool parseModuleInt(const CString& text, int& value) {
    // The framework's integer notation: '-', decimal digits, or hexadecimal after 0x, 0X, # or $.
    const std::string s = text.toUtf8();
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    int base = 10;
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    } else if (i < s.size() && (s[i] == '#' || s[i] == '$')) {
        base = 16;
        ++i;
    }
    // Empty text, a lone '-', or a prefix with no digits is rejected.
    if (i >= s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        int d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return false;
        v = v * base + d;
        // The value is checked after every digit, so it never passes INT_MAX. This means
        // "-2147483648" is also rejected.
        if (v > 0x7FFFFFFFLL) return false;
    }
    // The sign applies after the base prefix, so "-0x10" gives -16.
    value = int(negative ? -v : v);
    return true;
}

void CModLatencyUniformerDef::parseLatencies(const CString& text, CArray<CLatencyEntry>& table) {
    table.setCount(0);
    CStringArray items;
    text.split(items, ';', false);
    for (int k = 0; k < items.count(); ++k) {
        CStringArray parts;
        items[k]->split(parts, '=', false);
        // An item without '=' is dropped, and any parts after the second are ignored. For example,
        // "44100=64;48000=70" gives two entries.
        if (parts.count() < 2) continue;
        int rate = 0, latency = 0;
        if (!parseModuleInt(*parts[1], latency) || !parseModuleInt(*parts[0], rate)) continue;
        // A rate below 1 or a negative latency drops the item.
        if (rate < 1 || latency < 0) continue;
        // Entries keep their text order, and applyParams searches them in that order.
        table.append({rate, latency});
    }
}

CError* CModLatencyUniformerDef::init() {
    // An error from the base init is passed up with this definition's full name, and the table is
    // then left unparsed.
    if (CError* e = CAudioProcessDefBase::init()) return passError(e, fullName);
    parseLatencies(getAttrString(CString("latencies")), latencies);
    return nullptr;
}

CModLatencyUniformerModule::~CModLatencyUniformerModule() {
    delete delay;
}

CModLatencyUniformerModule::CModLatencyUniformerModule() : delay(new CModUtilDelay()) {}

void CModLatencyUniformerModule::applyParams(bool rebuild) {
    if (rebuild || !delay) {
        // The line is set up anew for the new rate; the object and its ring's room stay, so that a
        // rate change on the audio thread makes nothing.
        if (!delay) delay = new CModUtilDelay();
        // The fade is 15 ms at the input rate, rounded.
        delay->setup(context, 512, int(roundHalfAway(0.015 * inputRate)), 0.0, false, false);
    }
    const auto* def = static_cast<const CModLatencyUniformerDef*>(definition);
    const int rate = int(roundHalfAway(inputRate));
    const CLatencyEntry* entry = nullptr;
    // This takes the first entry, in table order, whose rate is at least the rounded input rate.
    // With "44100=64;96000=128" and a rate of 48000, the 96000 entry is chosen and the target is
    // 128.
    for (int i = 0; def && i < def->latencies.count() && !entry; ++i)
        if (def->latencies[i].rate >= rate) entry = &def->latencies[i];
    if (!entry) {
        CString line("Unsupported sample rate ");
        line.append(CString::fromReal(inputRate, 6));
        line.appendText(" in LatencyUniformer");
        debugLog(line);
        // With no entry, the delay is zero and the outputs' latencies are left as they were.
        delay->setDelay(0, 0.5);
        return;
    }
    const int target = entry->latency;
    const int own = inputLatency;
    if (own > target) {
        CString line("Too high latency ");
        line.append(CString::fromInt(own));
        line.appendText(" at sample rate ");
        line.append(CString::fromReal(inputRate, 6));
        line.appendText(" in LatencyUniformer");
        debugLog(line);
        delay->setDelay(0, 0.5);
    } else {
        // For example, a target of 128 with an own latency of 40 gives a delay of 88.
        delay->setDelay(target - own, 0.5);
    }
    // The true latency: the target, or the channel's own when it is larger, so hosts compensate right.
    const int reported = own > target ? own : target;
    for (int k = 0; k < outputCount; ++k)
        outputs[k].latency = reported;
}

void CModLatencyUniformerModule::processUnit() {
    const int in = inputBlock(0);
    // A slot of passCount doubles is taken only when there is an input block and a line.
    const int out = in >= 0 && delay ? context->acquireSlot(passCount * 8) : -1;
    if (out < 0) {
        // Without an input block or a slot, the input goes on undelayed.
        passThrough(0);
        return;
    }
    delay->run(in, out, passCount);
    outputs[0].block = out;
}

void CModLatencyUniformer::resetUnits() {
    for (int i = 0; i < slots.count(); ++i) {
        // Each slot's current unit has its line reset; units without a line are skipped.
        auto* u = static_cast<CModLatencyUniformerModule*>(slots[i]->current);
        if (u->delay) u->delay->reset();
    }
}

} // namespace qor

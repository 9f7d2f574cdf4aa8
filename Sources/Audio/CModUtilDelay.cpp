/*
 * Implements a delay line whose ring of sample blocks lives in work slots of a processing context.
 * run() moves samples through move(). move() cuts the request into chunks so that no kernel call
 * crosses a block end, a fade end or the feedback delay. For each chunk it writes the input into
 * the ring, plus any feedback, and then reads the output tap. readHandle() allocates and fills
 * ring blocks on first read. setTap() and the CDelayTap fade methods change delays through ramped
 * fades, and each change of delay goes through resizeRing(). setup() must run first, because it
 * sets the context every other call uses.
 */
#include "Audio/CModUtilDelay.h"

#include "Audio/CAudioRunPlan.h"

#include <algorithm>

namespace qor {

// ---------------------------------------------------------------------------------------------------
// Taps.

void CDelayTap::startFade() {
    // A queued gain of -1 means none is queued; a queued gain becomes current here, and the old
    // gain stays as the fading-out side's weight.
    if (queuedGain >= 0.0) {
        previousGain = gain;
        gain = queuedGain;
        queuedGain = -1.0;
    }
    CModUtilDelay* line = ring;
    line->resizeRing();
    remaining = line->crossfadeLength;
    // Each tap holds at most one ramp slot, and it goes back to the context it came from before a
    // new one is taken.
    if (rampSlot >= 0) rampContext->releaseSlot(rampSlot);
    rampContext = line->context;
    // Sized in bytes like the other slots (blockSize * 8 for blockSize samples), so 24 bytes hold
    // the three doubles of ramp state.
    rampSlot = rampContext->acquireSlot(24);
    if (rampSlot < 0 || remaining < 1) {
        // No state for a fade: the new delay takes over at once.
        crossfading = false;
        remaining = 0;
        // Sized again now that the tap is not fading, so blocks kept only for previousDelay can
        // go.
        line->resizeRing();
        return;
    }
    crossfading = true;
    // Sets up the ramp state in rampSlot for a fade of crossfadeLength samples; move() then reads
    // it through the xfade kernel.
    rampContext->run(zepra::xfadei, line->crossfadeLength, 0.0, {rampSlot});
}

void CDelayTap::advanceCrossfade(int n) {
    // move() caps each chunk at remaining, so n equal to remaining marks the end of the fade; any
    // smaller n just counts down.
    if (n != remaining) {
        remaining -= n;
        return;
    }
    // At the end of a fade, a queued delay starts a new fade from the delay just reached, and
    // startFade takes over any queued gain as well.
    if (queuedDelay >= 0) {
        previousDelay = delay;
        delay = queuedDelay;
        queuedDelay = -1;
        startFade();
    } else if (queuedGain < 0.0) {
        // Nothing queued: the fade ends and the ring may shrink to the current delays.
        crossfading = false;
        ring->resizeRing();
    } else {
        // A gain change alone: both taps of the fade read the current delay.
        previousDelay = delay;
        startFade();
    }
}

// ---------------------------------------------------------------------------------------------------
// The line.

CModUtilDelay::~CModUtilDelay() {
    releaseSlots();
}

void CModUtilDelay::releaseSlots() {
    releaseRing();
    // Each slot goes back to the context it was taken from, which can differ from `context` after
    // a setup with another context.
    if (feedbackTap.rampSlot >= 0) feedbackTap.rampContext->releaseSlot(feedbackTap.rampSlot);
    feedbackTap.rampSlot = -1;
    if (outputTap.rampSlot >= 0) outputTap.rampContext->releaseSlot(outputTap.rampSlot);
    outputTap.rampSlot = -1;
    if (fillSlot >= 0) fillContext->releaseSlot(fillSlot);
    fillSlot = -1;
}

void CModUtilDelay::releaseRing() {
    for (int& h : ring) {
        if (h >= 0) context->releaseSlot(CZEPRAContext::slotOf(h));
        h = -1;
    }
}

void CModUtilDelay::setup(CZEPRAContext* ctx, int blockSizeIn, int crossfadeLengthIn, double fillConstantIn,
                          bool fillFromSlotIn, bool feedbackIn) {
    // Ring blocks belong to the old context, so they are released before the context is replaced.
    releaseRing();
    context = ctx;
    // A block size of at least 1 keeps the divisions in neededBlockCount and readHandle defined.
    blockSize = blockSizeIn < 1 ? 1 : blockSizeIn;
    crossfadeLength = crossfadeLengthIn < 0 ? 0 : crossfadeLengthIn;
    fillConstant = fillConstantIn;
    fillFromSlot = fillFromSlotIn;
    feedback = feedbackIn;
    if (fillSlot >= 0) fillContext->releaseSlot(fillSlot);
    fillContext = ctx;
    // One 8-byte sample, seeded with the fill constant; when the line fills from its slot,
    // readHandle copies whatever value is there at that time.
    fillSlot = ctx->acquireSlot(8);
    if (fillSlot >= 0) ctx->samples(fillSlot)[0] = fillConstant;
    if (outputTap.rampSlot >= 0) outputTap.rampContext->releaseSlot(outputTap.rampSlot);
    // Replacing the tap drops any fade and queued change; the back pointer to the line must be
    // restored afterwards.
    outputTap = CDelayTap{};
    outputTap.ring = this;
    outputTap.gain = 0.5;
    if (feedbackTap.rampSlot >= 0) feedbackTap.rampContext->releaseSlot(feedbackTap.rampSlot);
    feedbackTap = CDelayTap{};
    feedbackTap.ring = this;
    // The feedback tap starts at delay 1, the least setFeedback accepts.
    feedbackTap.delay = 1;
    feedbackTap.gain = 0.0;
    // reset() leaves the line fresh, so the first setDelay after setup applies at once without a
    // fade.
    reset();
    resizeRing();
}

void CModUtilDelay::reset() {
    releaseRing();
    writeBlock = 0;
    writeOffset = 0;
    fresh = true;
    // Ending a fade can change a delay, so the ring is resized only then; otherwise its block
    // count stays, and the emptied blocks are refilled on their next read.
    if (outputTap.crossfading || feedbackTap.crossfading) {
        endFade(outputTap);
        endFade(feedbackTap);
        resizeRing();
    }
}

void CModUtilDelay::endFade(CDelayTap& t) {
    if (!t.crossfading) return;
    t.crossfading = false;
    t.remaining = 0;
    if (t.queuedDelay >= 0) {
        t.delay = t.queuedDelay;
        t.queuedDelay = -1;
    }
    if (t.queuedGain >= 0.0) {
        t.gain = t.queuedGain;
        t.queuedGain = -1.0;
    }
}

int CModUtilDelay::neededBlockCount() const {
    // Example: output delay 1000 with block size 1024 needs 1000 + 256 = 1256 samples, and (1256 +
    // 1023) / 1024 = 2 blocks. Feedback adds no chunk, because move() never lets a chunk exceed
    // the feedback delay.
    int needed = outputTap.delay + kChunk;
    if (outputTap.crossfading) needed = std::max(needed, outputTap.previousDelay + kChunk);
    if (feedback) {
        needed = std::max(needed, feedbackTap.delay);
        if (feedbackTap.crossfading) needed = std::max(needed, feedbackTap.previousDelay);
    }
    return (needed + blockSize - 1) / blockSize;
}

void CModUtilDelay::resizeRing() {
    const int n = neededBlockCount();
    if (n != ring.count()) setBlockCount(n);
}

// Rotates so the write block becomes index 0 and keeps writeOffset. Example: 3 blocks, writeBlock
// 2, n = 2 gives [ring[2], ring[0]] and releases ring[1].
void CModUtilDelay::setBlockCount(int n) {
    if (n < 0) n = 0;
    const int old = ring.count();
    CArray<int, 32> next;
    next.setCount(n);
    for (int i = 0; i < n; ++i)
        next[i] = i < old ? ring[(writeBlock + i) % old] : -1;
    for (int i = n; i < old; ++i) {
        const int h = ring[(writeBlock + i) % old];
        if (h >= 0) context->releaseSlot(CZEPRAContext::slotOf(h));
    }
    ring = next;
    // ringLength is added in readHandle so that the read position stays non-negative.
    ringLength = n * blockSize;
    writeBlock = 0;
}

void CModUtilDelay::setDelay(int delay, double gain) {
    setTap(outputTap, delay < 0 ? 0 : delay, gain);
}

void CModUtilDelay::setFeedback(int delay, double gain) {
    if (!feedback) return;
    // A chunk never moves more samples than the feedback delay: the tap must read samples already written.
    setTap(feedbackTap, delay < 1 ? 1 : delay, gain);
}

void CModUtilDelay::setTap(CDelayTap& t, int delay, double gain) {
    if (t.crossfading) {
        // During a fade only the last requested change is kept; a value equal to the current one
        // is stored as "none" (-1).
        t.queuedDelay = delay == t.delay ? -1 : delay;
        t.queuedGain = gain == t.gain ? -1.0 : gain;
        return;
    }
    if (delay == t.delay && gain == t.gain) return;
    // A fresh line has moved nothing since reset or setup, so there is no old signal to fade from.
    if (fresh || crossfadeLength < 1) {
        t.delay = delay;
        t.gain = gain;
        resizeRing();
        return;
    }
    t.previousDelay = t.delay;
    t.delay = delay;
    t.previousGain = t.gain;
    t.gain = gain;
    t.queuedDelay = -1;
    t.queuedGain = -1.0;
    t.startFade();
}

int CModUtilDelay::readHandle(int delay, int& remainder) {
    const int count = ring.count();
    if (count == 0) return -1;
    // Example: block size 1024, 2 blocks, writeBlock 0, writeOffset 100, delay 300: p = 2048 + 100
    // - 300 = 1848, so block 1, offset 824, remainder 200.
    const long long p = (long long)ringLength + writeOffset + (long long)blockSize * writeBlock - delay;
    const int block = int((p / blockSize) % count);
    const int offset = int(p % blockSize);
    remainder = blockSize - offset;
    // A block read before it was ever written is first filled with the fill value, so unwritten
    // samples read as that value.
    if (ring[block] < 0) {
        const int s = context->acquireSlot(blockSize * 8);
        if (s < 0) return -1;
        if (fillFromSlot && fillSlot >= 0)
            context->run(zepra::filld, blockSize, 0.0, {s, fillSlot});
        else
            context->run(zepra::fillc, blockSize, fillConstant, {s});
        ring[block] = s;
    }
    return CZEPRAContext::advance(ring[block], offset);
}

void CModUtilDelay::run(int input, int output, int n) {
    // The write position moves on with every pass: a run plan calls the line again (a live step).
    CAudioRunPlan* plan = context ? context->recorder() : nullptr;
    // The move is bracketed as a live step; endLive stores replay with this line and the same
    // arguments.
    if (plan) plan->beginLive();
    move(input, output, n);
    if (plan) plan->endLive(&CModUtilDelay::replay, this, input, output, n);
}

void CModUtilDelay::replay(void* line, int input, int output, int n) {
    static_cast<CModUtilDelay*>(line)->run(input, output, n);
}

void CModUtilDelay::move(int input, int output, int n) {
    int e = 0;
    while (e < n) {
        fresh = false;
        int remainder = 0;
        // Chunks stop at the end of the write block and of every block read, so each kernel call
        // sees contiguous samples.
        int chunk = std::min(n - e, kChunk);
        chunk = std::min(chunk, blockSize - writeOffset);
        outputRead = readHandle(outputTap.delay, remainder);
        chunk = std::min(chunk, remainder);
        outputPreviousRead = -1;
        if (outputTap.crossfading) {
            outputPreviousRead = readHandle(outputTap.previousDelay, remainder);
            chunk = std::min(chunk, remainder);
            // The chunk ends exactly where the fade ends, so advanceCrossfade can detect the end.
            chunk = std::min(chunk, outputTap.remaining);
        }
        feedbackRead = -1;
        feedbackPreviousRead = -1;
        const bool feeding = feedback;
        const bool feedbackFading = feeding && feedbackTap.crossfading;
        if (feeding) {
            feedbackRead = readHandle(feedbackTap.delay, remainder);
            chunk = std::min(chunk, remainder);
            if (feedbackFading) {
                feedbackPreviousRead = readHandle(feedbackTap.previousDelay, remainder);
                chunk = std::min(chunk, remainder);
                chunk = std::min(chunk, feedbackTap.remaining);
                // The old delay's samples must be written before they are read, as the new delay's.
                chunk = std::min(chunk, feedbackTap.previousDelay);
            }
            chunk = std::min(chunk, feedbackTap.delay);
        }
        // The write block is allocated unfilled here, since this chunk writes into it; readHandle
        // may already have allocated and filled it.
        if (ring.count() > 0 && ring[writeBlock] < 0) ring[writeBlock] = context->acquireSlot(blockSize * 8);
        bool usable = ring.count() > 0 && ring[writeBlock] >= 0 && outputRead >= 0 &&
                      (!outputTap.crossfading || outputPreviousRead >= 0);
        if (feeding) usable = usable && feedbackRead >= 0 && (!feedbackFading || feedbackPreviousRead >= 0);
        // The faded feedback is weighed in two temporaries (of one size, so that the pool reuses them).
        int faded = -1, fadedPrevious = -1;
        if (usable && feedbackFading) {
            faded = context->acquireSlot(kChunk * 8);
            fadedPrevious = context->acquireSlot(kChunk * 8);
            usable = faded >= 0 && fadedPrevious >= 0;
        }
        if (!usable) {
            if (faded >= 0) context->releaseSlot(faded);
            if (fadedPrevious >= 0) context->releaseSlot(fadedPrevious);
            // No memory for the line: this chunk passes through.
            if (chunk < 1) chunk = std::min(n - e, kChunk);
            if (input != output)
                context->run(zepra::copy, chunk, 0.0,
                             {CZEPRAContext::advance(output, e), CZEPRAContext::advance(input, e)});
            // Fades are counted down even while bypassed, so they still end on time.
            if (outputTap.crossfading) outputTap.advanceCrossfade(std::min(chunk, outputTap.remaining));
            if (feedbackFading) feedbackTap.advanceCrossfade(std::min(chunk, feedbackTap.remaining));
        } else {
            const int w = CZEPRAContext::advance(ring[writeBlock], writeOffset);
            const int in = CZEPRAContext::advance(input, e);
            if (!feeding) {
                // The ring is written before the output tap reads, so delay 0 returns this chunk's
                // own input.
                context->run(zepra::copy, chunk, 0.0, {w, in});
            } else if (!feedbackFading) {
                addMulConst(feedbackTap.gain, w, feedbackRead, in, chunk);
            } else {
                // Each feedback read is weighted by the gain of its own delay; xfade blends the
                // two into w under the ramp, and the input is added afterwards.
                context->run(zepra::mulc, chunk, feedbackTap.gain, {faded, feedbackRead});
                context->run(zepra::mulc, chunk, feedbackTap.previousGain,
                             {fadedPrevious, feedbackPreviousRead});
                context->run(zepra::xfade, chunk, 0.0, {w, feedbackTap.rampSlot, faded, fadedPrevious});
                context->releaseSlot(faded);
                context->releaseSlot(fadedPrevious);
                addInPlace(w, in, chunk);
            }
            if (outputTap.crossfading) {
                context->run(
                    zepra::xfade, chunk, 0.0,
                    {CZEPRAContext::advance(output, e), outputTap.rampSlot, outputRead, outputPreviousRead});
                outputTap.advanceCrossfade(chunk);
            } else {
                context->run(zepra::copy, chunk, 0.0, {CZEPRAContext::advance(output, e), outputRead});
            }
            // Counted off once the chunk's reads are done: the end of a fade may resize the ring.
            if (feedbackFading) feedbackTap.advanceCrossfade(chunk);
        }
        writeOffset += chunk;
        // Chunks never cross a block end, so writeOffset reaches blockSize exactly, and the write
        // then moves to the next block in ring order.
        if (writeOffset >= blockSize) {
            writeOffset = 0;
            writeBlock = ring.count() > 0 ? (writeBlock + 1) % ring.count() : 0;
        }
        e += chunk;
    }
}

void CModUtilDelay::addMulConst(double constant, int output, int a, int b, int n) {
    context->run(zepra::add2mul1c, n, constant, {output, a, b});
}

void CModUtilDelay::addInPlace(int output, int input, int n) {
    context->run(zepra::add2i, n, 0.0, {output, input});
}

} // namespace qor

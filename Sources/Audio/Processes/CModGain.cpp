/*
 * Implements the gain, bypass and denormal guard units, which share the handling of a noise-state
 * slot. A unit takes the slot when it falls silent (the guard at each preparation) and gives it
 * back when it goes live again, when its slots are released and in its destructor. A silent unit
 * writes low-level noise into a fresh block instead of zeros. A unit that cannot get a slot passes
 * its input on.
 */
#include "Audio/Processes/CModGain.h"

#include <cmath>

#include "kernels/ZepraKernels.h"

namespace qor {

void releaseNoiseState(CZEPRAContext* context, int32_t& ref) {
    // Setting the reference to -1 makes a second call do nothing.
    if (ref >= 0 && context) context->releaseSlot(CZEPRAContext::slotOf(ref));
    ref = -1;
}

namespace {
// Output 0 := a fresh block of ±1e-11 noise from the unit's state. A unit without its noise state or
// without a block to write passes its input on instead of a block nothing wrote.
void writeNoise(CAudioModule* u, int32_t state) {
    const int n = u->passCount;
    const int out = state >= 0 ? u->context->acquireSlot(n * 8) : -1;
    if (out < 0) {
        u->passThrough(0);
        return;
    }
    u->outputs[0].block = out;
    u->context->run(zepra::denormn, n, 0.0, {out, state});
}
} // namespace

// ---- Gain.

CModGainModule::~CModGainModule() {
    releaseNoiseState(noiseContext, noiseState);
}

void CModGainModule::regParams() {
    registerParam(0, gainSlot);
    registerParam(1, muteSlot);
    registerParam(2, invertSlot);
}

void CModGainModule::updateGain() {
    muted = paramValue(muteSlot, 0.0) >= 0.5;
    const double sign = paramValue(invertSlot, 0.0) >= 0.5 ? -1.0 : 1.0;
    factor = muted ? 0.0 : paramValue(gainSlot, 1.0) * sign;
    // The unit is active when muted or when the factor differs from 1 by more than the double
    // epsilon. Gain 1.0 without inversion passes the block on untouched; inversion gives -1 and
    // stays active.
    active = muted || std::fabs(factor - 1.0) > 2.220446049250313e-16;
    // The noise slot is held only while muted. noiseContext keeps the context it came from, for
    // its release.
    if (muted && noiseState < 0) {
        noiseContext = context;
        noiseState = acquireNoiseState(context);
    } else if (!muted && noiseState >= 0) {
        releaseNoiseState(noiseContext, noiseState);
    }
}

void CModGainModule::processUnit() {
    if (!active) {
        passThrough(0);
        return;
    }
    if (muted) {
        writeNoise(this, noiseState);
        return;
    }
    const int in = inputBlock(0);
    // passCount doubles at eight bytes each; without an input block no slot is asked for.
    const int out = in >= 0 ? context->acquireSlot(passCount * 8) : -1;
    if (out < 0) {
        passThrough(0);
        return;
    }
    // Each output sample is the input times factor; for example, gain 0.5 inverted multiplies by
    // -0.5.
    context->run(zepra::mulc, passCount, factor, {out, in});
    outputs[0].block = out;
}

// ---- Bypass.

CModBypassModule::~CModBypassModule() {
    releaseNoiseState(noiseContext, noiseState);
}

void CModBypassModule::regParams() {
    registerParam(0, enableSlot);
    registerParam(1, soloSlot);
}

void CModBypassModule::updateUnit() {
    if (linksChanged) {
        CAudioLinkBlock** found = nullptr;
        // Port 1 is the dry input. The link pointer is kept so that each pass reads its current
        // block.
        terminal->getInputLinks(&found, inputs, 1, 1);
        dryLink = found;
    }
    if (enableSlot.changed) {
        // Row 0 of the global switch, as every unit reads it.
        const CProcessParamBinding* b = enableSlot.binding;
        double v = 0.0;
        if (b && b->storage.isFormatSet()) {
            const double* e = b->storage.elementValues(0, b->isElement0 ? 0 : elementIndex);
            v = e ? e[0] : 0.0;
        }
        // At 0.5 or above the unit bypasses; an unset binding reads as 0, which means not
        // bypassed.
        bypassed = v >= 0.5;
    }
    // Solo applies to processed output and to a bypass that has a dry input; a bypass without one
    // is muted.
    if (!bypassed || dryLink) {
        bool anySolo = false;
        bool mine = false;
        const CProcessParamBinding* b = soloSlot.binding;
        if (b && b->storage.isFormatSet()) {
            // Each row at 0.5 or above is a soloed group, and rows with no value are skipped. For
            // example, rows {0, 1, 0}: group 1 plays and groups 0 and 2 are muted.
            for (int g = 0; g < b->storage.rowCount(); ++g) {
                if (b->storage.rowLength(g) < 1) continue;
                const double* row = b->storage.rowValues(g);
                if (row && row[0] >= 0.5) {
                    anySolo = true;
                    if (g == group) mine = true;
                }
            }
        }
        muted = anySolo && !mine;
    } else {
        muted = true;
    }
    if (muted && noiseState < 0) {
        noiseContext = context;
        noiseState = acquireNoiseState(context);
    } else if (!muted && noiseState >= 0) {
        releaseNoiseState(noiseContext, noiseState);
    }
}

void CModBypassModule::processUnit() {
    if (muted) {
        writeNoise(this, noiseState);
        return;
    }
    if (bypassed && dryLink) {
        // The dry block is retained because it is handed on as this unit's output; an empty link
        // gives -1.
        const int dry = *dryLink ? (*dryLink)->slot : -1;
        if (dry >= 0) context->retainSlot(CZEPRAContext::slotOf(dry));
        outputs[0].block = dry;
        return;
    }
    passThrough(0);
}

// ---- Denormal guard.

CModDenormModule::~CModDenormModule() {
    releaseNoiseState(noiseContext, noiseState);
}

void CModDenormModule::prepareUnit() {
    // The noise state is replaced at every preparation so that it belongs to the context
    // processUnit uses.
    opContext = context;
    releaseNoiseState(noiseContext, noiseState);
    noiseContext = context;
    noiseState = acquireNoiseState(context);
}

void CModDenormModule::processUnit() {
    const int in = inputBlock(0);
    // Both the input block and the noise state are needed; otherwise the input goes on.
    const int out = in >= 0 && noiseState >= 0 ? opContext->acquireSlot(passCount * 8) : -1;
    if (out < 0) {
        passThrough(0);
        return;
    }
    opContext->run(zepra::denorm, passCount, 0.0, {out, noiseState, in});
    outputs[0].block = out;
}

} // namespace qor

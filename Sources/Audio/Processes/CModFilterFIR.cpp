/*
 * Runs an FIR filter unit: it reads a stage count, per-stage generator index, generator parameters
 * and fixed-rate flag, plus a latency value, lets the generators build filter stages, and takes
 * the first pure-FIR stage (taps in listA, no listB, no kernel set) as the kernel of an FFT
 * convolver. prepareDesign can record a design ahead of time, and buildKernel first tries
 * takeDesign, which reuses that design only when rate, group and every input read match it. The
 * convolver holder keeps a current and a pending plan, and processUnit swaps the pending one in on
 * the pass after a build. Replaced objects go through retire.
 */
#include "Audio/Processes/CModFilterFIR.h"

#include <cmath>

#include "Core/CError.h"

namespace qor {

CFFTConvolverHolder::~CFFTConvolverHolder() {
    delete pendingPlan;
    delete currentPlan;
}

CModFilterFIRModule::~CModFilterFIRModule() {
    delete design;
    delete holder;
}

void CModFilterFIRModule::regParams() {
    registerParam(0, countSlot);
    registerParam(1, indexSlot);
    registerParam(2, latencySlot);
    registerParam(3, fixsrSlot);
}

namespace {
// The binding's value at (group, element) by the process's read rule; `fallback` without values.
double readAt(const CProcessParamBinding* b, int group, int element, double fallback) {
    // Without a binding, or before its storage has a format, the fallback is returned. A set
    // format with no values at the position gives 0. The isGroup0 and isElement0 flags collapse
    // that index to 0.
    if (!b || !b->storage.isFormatSet()) return fallback;
    const double* v = b->storage.elementValues(b->isGroup0 ? 0 : group, b->isElement0 ? 0 : element);
    return v ? v[0] : 0.0;
}
} // namespace

CFIRDesign::~CFIRDesign() {
    delete holder;
}

// Calls reader with every input value in one fixed order: count, then for each element its index,
// the generator parameters and the fixsr flag, and finally latency. It returns false only when
// there is no generator array or the parameters are not ready. A reader that returns false stops
// the reading, but the result is still true.
template <class Reader>
bool CModFilterFIRModule::readInputs(Reader reader) {
    if (!genArray || !genParamsReady()) return false;
    const double countValue = readAt(countSlot.binding, group, elementIndex, 1.0);
    if (!reader(countValue)) return true;
    // Example: a count value of 2.5 rounds away from zero to 3, giving elements elementIndex to
    // elementIndex+2.
    const int count = int(roundHalfAway(countValue));
    for (int i = 0; i < count; ++i) {
        const int element = elementIndex + i;
        const double indexValue = readAt(indexSlot.binding, group, element, 0.0);
        if (!reader(indexValue)) return true;
        // An index naming no generator contributes only its index value, just as generateStages
        // skips that element.
        if (!genArray->getGen(int(roundHalfAway(indexValue)))) continue;
        for (int p = 0; p < genParamCount; ++p)
            if (!reader(readAt(genBindings[p], group, element, 0.0))) return true;
        if (!reader(readAt(fixsrSlot.binding, group, element, 0.0))) return true;
    }
    reader(readAt(latencySlot.binding, group, elementIndex, 7.0));
    return true;
}

namespace {
// The engine's block size for the "latency" value (log2, 0 to 14).
int blockSizeOf(double latency) {
    // Example: 7 gives 128, 20 clamps to 14 and gives 16384, and -3 clamps to 0 and gives 1.
    int L = int(roundHalfAway(latency));
    if (L < 0) L = 0;
    if (L > 14) L = 14;
    return 1 << L;
}
} // namespace

void CModFilterFIRModule::generateStages(CAudioFilterStageList& list, CArray<double, 4 * sizeof(double)>& values,
                                         CZEPRAContext* genContext) {
    values.setCount(genParamCount);
    const int count = int(roundHalfAway(readAt(countSlot.binding, group, elementIndex, 1.0)));
    for (int i = 0; i < count; ++i) {
        const int element = elementIndex + i;
        CAudioFilterGen* gen =
            genArray->getGen(int(roundHalfAway(readAt(indexSlot.binding, group, element, 0.0))));
        if (!gen) continue;
        for (int p = 0; p < genParamCount; ++p)
            values[p] = readAt(genBindings[p], group, element, 0.0);
        // A fixsr value of 0.5 or more designs at 44100 whatever the input rate.
        const double rate = readAt(fixsrSlot.binding, group, element, 0.0) >= 0.5 ? 44100.0 : inputRate;
        gen->generate(list, rate, values.data(), genParamCount, positions, genContext);
    }
}

// Replaces any earlier design. The new one records the rate, the group and every input in read
// order, so takeDesign can check it against the unit's later state.
void CModFilterFIRModule::prepareDesign() {
    delete design;
    design = nullptr;
    auto* d = new CFIRDesign();
    d->rate = inputRate;
    d->group = group;
    if (!readInputs([d](double v) {
            d->inputs.append(v);
            return true;
        })) {
        delete d;
        return;
    }
    // The kernel as buildKernel designs it; the generators get no context (they only take kernel sets
    // of recursive stages from it, which a kernel build leaves out).
    CArray<double, 4 * sizeof(double)> values;
    generateStages(d->list, values, nullptr);
    // Only a design with exactly one pure-FIR stage is kept.
    int kernels = 0;
    for (CAudioFilterStage* st : d->list.stages) {
        if (st->kernelSet || st->listB.count() != 0 || st->listA.count() == 0) continue;
        if (!d->kernel) d->kernel = st;
        ++kernels;
    }
    // Nothing to convolve, or kernels to combine: the unit builds (and reports) on the spot.
    if (kernels != 1) {
        delete d;
        return;
    }
    d->blockSize = blockSizeOf(readAt(latencySlot.binding, group, elementIndex, 7.0));
    const int taps = d->kernel->listA.count();
    d->holder = new CFFTConvolverHolder();
    d->holder->blockSize = d->blockSize;
    d->holder->currentPlan = new CFFTConvolver();
    d->holder->pendingPlan = new CFFTConvolver();
    // Only the pending plan is planned here. The current plan stays as constructed.
    d->holder->pendingPlan->plan(d->blockSize, 1, taps);
    // A buffer for every slot the build takes: the taps' and the convolver's.
    CArray<int32_t> requests;
    // One double (8 bytes) per tap, for the slot holding the taps.
    requests.append(taps * 8);
    d->holder->pendingPlan->slotRequests(requests);
    // Stops at the first request that addFor refuses.
    for (int32_t bytes : requests)
        if (!d->buffers.addFor(bytes)) break;
    design = d;
}

bool CModFilterFIRModule::takeDesign() {
    CFIRDesign* d = design;
    if (!d) return false;
    design = nullptr;
    int at = 0;
    // Reuse also needs the design to hold a holder and a kernel.
    bool same = d->rate == inputRate && d->group == group && d->holder && d->kernel;
    if (same)
        same = readInputs([&](double v) {
                   same = at < d->inputs.count() && d->inputs[at] == v;
                   ++at;
                   return same;
               }) &&
               same && at == d->inputs.count();
    if (!same) {
        d->buffers.giveUpTo(context->bufferReserve());
        retire(d);
        return false;
    }
    // What buildKernel does for these inputs, with the design's taps, plan and buffers.
    retire(holder);
    holder = nullptr;
    outputs[0].latency = inputLatency;
    // The design's buffers stay lent to the context through the slot acquisition and the build
    // below, and are withdrawn afterwards.
    context->lendBuffers(&d->buffers);
    CAudioFilterStage* kernel = d->kernel;
    const int taps = kernel->listA.count();
    const int slot = context->acquireSlot(taps * 8);
    // When no slot is free, the unit keeps no holder and processUnit passes its input on.
    if (slot >= 0) {
        double* p = context->samples(slot);
        for (int k = 0; k < taps; ++k)
            p[k] = kernel->listA[k];
        kernel->preparedContext = context;
        kernel->preparedRef = slot;
        kernel->preparedCount = taps;
        const CFFTKernelPiece piece{context, slot, taps};
        holder = d->holder;
        d->holder = nullptr;
        holder->context = context;
        holder->pendingPlan->build(context, 1, &piece, 1);
        holder->pending = true;
        if (holder->pendingPlan->complete()) {
            // Example: an input latency of 64, no stage-list latency and a plan latency of 128
            // give 192.
            outputs[0].latency = inputLatency + d->list.latency + holder->pendingPlan->latency();
        } else {
            // A plan missing work slots would hand on blocks it never wrote: the unit passes its input.
            retire(holder);
            holder = nullptr;
        }
    }
    context->lendBuffers(nullptr);
    d->buffers.giveUpTo(context->bufferReserve());
    retire(d); // the taps' slot goes with its stage
    return true;
}

// Outside a terminal the object is deleted at once.
void CModFilterFIRModule::retire(CZEPRARetired* object) {
    if (terminal)
        terminal->retireObject(object);
    else
        delete object;
}

void CModFilterFIRModule::buildKernel() {
    // A design that matches ends the build here. Otherwise the unit designs on the spot with its
    // own context.
    builtFromDesign = takeDesign();
    if (builtFromDesign) return;
    retire(holder);
    holder = nullptr;
    outputs[0].latency = inputLatency;
    if (!genArray || !genParamsReady()) return;
    CAudioFilterStageList list;
    generateStages(list, kernelValues, context);
    CAudioFilterStage* kernel = nullptr;
    int kernels = 0;
    // Each pure-FIR stage gets its own slot with its taps, but only the first one that gets a slot
    // becomes the kernel.
    for (CAudioFilterStage* st : list.stages) {
        if (st->kernelSet || st->listB.count() != 0 || st->listA.count() == 0) continue;
        const int taps = st->listA.count();
        const int slot = context->acquireSlot(taps * 8);
        if (slot < 0) continue;
        double* p = context->samples(slot);
        for (int k = 0; k < taps; ++k)
            p[k] = st->listA[k];
        st->preparedContext = context;
        st->preparedRef = slot;
        st->preparedCount = taps;
        if (!kernel) kernel = st;
        ++kernels;
    }
    if (!kernel) return;
    // With several kernels only the first is convolved.
    if (kernels > 1) debugLog(CString("FIR filter combining was not implemented yet!"));
    const int blockSize = blockSizeOf(readAt(latencySlot.binding, group, elementIndex, 7.0));
    const CFFTKernelPiece piece{context, kernel->preparedRef, kernel->preparedCount};
    holder = new CFFTConvolverHolder();
    holder->context = context;
    holder->blockSize = blockSize;
    holder->currentPlan = new CFFTConvolver();
    // The current plan gets no kernel pieces. The pending plan replaces it on the next pass.
    holder->currentPlan->init(context, blockSize, 1, nullptr, 0);
    auto* plan = new CFFTConvolver();
    plan->init(context, blockSize, 1, &piece, 1);
    holder->pendingPlan = plan;
    holder->pending = true;
    if (!plan->complete()) {
        // A plan missing work slots would hand on blocks it never wrote: the unit passes its input.
        retire(holder);
        holder = nullptr;
        return;
    }
    // The engine's own delay: block sizes below its smallest partition are raised to it.
    outputs[0].latency = inputLatency + list.latency + plan->latency();
}

void CModFilterFIRModule::processUnit() {
    const int in = inputBlock(0);
    if (!holder || in < 0) {
        passThrough(0);
        return;
    }
    // passCount doubles, 8 bytes each.
    const int out = context->acquireSlot(passCount * 8);
    if (out >= 0)
        outputs[0].block = out;
    else
        passThrough(0);
    // Without samples the pending plan stays queued.
    if (passCount < 1) return;
    // The swap is made inside the pass, so the plan in use changes only between passes. The
    // replaced plan is retired.
    if (holder->pending) {
        holder->pending = false;
        retire(holder->currentPlan);
        holder->currentPlan = holder->pendingPlan;
        holder->pendingPlan = nullptr;
    }
    // Without an output block the input still goes in, so the convolution stays in time.
    holder->currentPlan->process(in, out, passCount);
}

// Only the current plans restart. A pending plan replaces its current plan at the next pass
// anyway.
void CModFilterFIR::resetUnits() {
    for (int i = 0; i < slots.count(); ++i) {
        auto* u = static_cast<CModFilterFIRModule*>(slots[i]->current);
        if (u->holder && u->holder->currentPlan) u->holder->currentPlan->restart();
    }
}

} // namespace qor

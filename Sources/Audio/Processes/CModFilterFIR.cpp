#include "Audio/Processes/CModFilterFIR.h"

#include <cmath>

#include "Core/CError.h"

namespace qor {

CFFTConvolverHolder::~CFFTConvolverHolder() {
    delete pendingPlan;
    delete currentPlan;
}

CModFilterFIRModule::~CModFilterFIRModule() {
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
    if (!b || !b->storage.isFormatSet()) return fallback;
    const double* v = b->storage.elementValues(b->isGroup0 ? 0 : group, b->isElement0 ? 0 : element);
    return v ? v[0] : 0.0;
}
} // namespace

void CModFilterFIRModule::buildKernel() {
    delete holder;
    holder = nullptr;
    outputs[0].latency = inputLatency;
    if (!genArray || !genParamsReady()) return;
    CAudioFilterStageList list;
    CArray<double, 4 * sizeof(double)> values;
    values.setCount(genParamCount);
    const int count = int(roundHalfAway(readAt(countSlot.binding, group, elementIndex, 1.0)));
    for (int i = 0; i < count; ++i) {
        const int element = elementIndex + i;
        CAudioFilterGen* gen =
            genArray->getGen(int(roundHalfAway(readAt(indexSlot.binding, group, element, 0.0))));
        if (!gen) continue;
        for (int p = 0; p < genParamCount; ++p)
            values[p] = readAt(genBindings[p], group, element, 0.0);
        const double rate = readAt(fixsrSlot.binding, group, element, 0.0) >= 0.5 ? 44100.0 : inputRate;
        gen->generate(list, rate, values.data(), genParamCount, positions, context);
    }
    CAudioFilterStage* kernel = nullptr;
    int kernels = 0;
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
    if (kernels > 1) debugLog(CString("FIR filter combining was not implemented yet!"));
    int L = int(roundHalfAway(readAt(latencySlot.binding, group, elementIndex, 7.0)));
    if (L < 0) L = 0;
    if (L > 14) L = 14;
    const int blockSize = 1 << L;
    const CFFTKernelPiece piece{context, kernel->preparedRef, kernel->preparedCount};
    holder = new CFFTConvolverHolder();
    holder->context = context;
    holder->blockSize = blockSize;
    holder->currentPlan = new CFFTConvolver();
    holder->currentPlan->init(context, blockSize, 1, nullptr, 0);
    auto* plan = new CFFTConvolver();
    plan->init(context, blockSize, 1, &piece, 1);
    holder->pendingPlan = plan;
    holder->pending = true;
    outputs[0].latency = inputLatency + list.latency + blockSize;
}

void CModFilterFIRModule::processUnit() {
    const int in = inputBlock(0);
    if (!holder || in < 0) {
        passThrough(0);
        return;
    }
    const int out = context->acquireSlot(passCount * 8);
    outputs[0].block = out;
    if (out < 0 || passCount < 1) return;
    if (holder->pending) {
        holder->pending = false;
        delete holder->currentPlan;
        holder->currentPlan = holder->pendingPlan;
        holder->pendingPlan = nullptr;
    }
    holder->currentPlan->process(in, out, passCount);
}

void CModFilterFIR::resetUnits() {
    for (int i = 0; i < slots.count(); ++i) {
        auto* u = static_cast<CModFilterFIRModule*>(slots[i]->current);
        if (u->holder && u->holder->currentPlan) u->holder->currentPlan->restart();
    }
}

} // namespace qor

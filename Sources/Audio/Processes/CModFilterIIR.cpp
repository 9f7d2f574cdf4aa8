/*
 * Keeps a chain of recursive stages per unit. updateFilter reads the index and the generator
 * values; when any of them changed, regenerate designs a stage list or copies a twin's. It then
 * gives each record a state slot, initialised from a short-lived coefficient block, or updates the
 * existing state in place. processUnit runs the stages in order, each into a fresh slot. The unit
 * owns the state slots: dropStages releases them, and restartStages initialises them again from
 * the current list when the terminal resets.
 */
#include "Audio/Processes/CModFilterIIR.h"

#include <cmath>
#include <cstring>


namespace qor {

CModFilterIIRModule::~CModFilterIIRModule() {
    dropStages();
}

void CModFilterIIRModule::prepareOnce() {
    loadGenArray({"count", "index", "points"});
    // Room for the designs of the filters the product uses (a half-band filter has the most stages).
    stageList.reserve(kReservedStages, kReservedCoefficients);
    if (stages.capacity() < kReservedStages) stages.setCapacity(kReservedStages);
}

void CModFilterIIRModule::regParams() {
    // Only the index is registered here; generator parameters are bound by loadGenArray.
    registerParam(0, indexSlot);
}

void CModFilterIIRModule::releaseSlots() {
    CAudioModule::releaseSlots();
    dropStages();
}

void CModFilterIIRModule::dropStages() {
    // Clearing designed first means designTwin never lends an emptied list. Each state slot is
    // released in the context it came from, last stage first.
    designed = false;
    stageList.clear();
    for (int i = stages.count() - 1; i >= 0; --i)
        if (stages[i].state >= 0) stages[i].context->releaseSlot(CZEPRAContext::slotOf(stages[i].state));
    stages.setCount(0);
}

void CModFilterIIRModule::updateUnit() {
    // New links mean a new chain: the stages go, and the next update reads every value afresh.
    if (linksChanged) {
        dropStages();
        fullUpdate = true;
    }
    updateFilter();
}

void CModFilterIIRModule::updateFilter() {
    // Without a generator array, or with an unbound parameter, nothing changes and the running
    // stages keep filtering.
    if (!genArray || !genParamsReady()) return;
    auto valueOf = [&](CProcessParamBinding* b) {
        CModuleParamSlot s{b, false};
        return paramValue(s, 0.0);
    };
    // Rounded half away from zero: 1.5 picks generator 2 and -1.5 picks -2.
    const int index = int(roundHalfAway(paramValue(indexSlot, 0.0)));
    bool changedAny = false;
    // After a drop, each value is taken as it stands and a design always follows.
    if (fullUpdate) {
        fullUpdate = false;
        currentIndex = index;
        currentGen = genArray->getGen(index);
        values.setCount(genParamCount);
        for (int i = 0; i < genParamCount; ++i)
            values[i] = valueOf(genBindings[i]);
        changedAny = true;
    } else {
        // A new generator's coefficients cannot go into the old stages, so they are dropped and
        // built again.
        if (index != currentIndex) {
            currentIndex = index;
            currentGen = genArray->getGen(index);
            dropStages();
            changedAny = true;
        }
        values.setCount(genParamCount);
        for (int i = 0; i < genParamCount; ++i) {
            const double v = valueOf(genBindings[i]);
            // Written as a negated equality so that a NaN value always counts as a change.
            if (!(v == values[i])) {
                values[i] = v;
                changedAny = true;
            }
        }
    }
    // An index the array has no generator for leaves no stages, so processUnit passes its input
    // on.
    if (!currentGen) {
        dropStages();
        return;
    }
    if (changedAny) regenerate();
}

int CModFilterIIRModule::coefficientBlock(const CAudioFilterStage* record, int& count) const {
    count = record->listA.count() + record->listB.count();
    // Eight bytes per coefficient. A record with none still asks for one double, so the block id
    // is valid. For example, 3 A plus 3 B coefficients take 48 bytes.
    const int block = context->acquireSlot(count > 0 ? count * 8 : 8);
    if (block < 0) return -1;
    double* p = context->samples(block);
    for (int k = 0; k < record->listA.count(); ++k)
        *p++ = record->listA[k];
    for (int k = 0; k < record->listB.count(); ++k)
        *p++ = record->listB[k];
    return block;
}

const CModFilterIIRModule* CModFilterIIRModule::designTwin() const {
    // Designs of more values than kMaxDesignValues are never lent. The scan stops at this unit, so
    // only units before it can lend.
    if (!terminal || genParamCount > kMaxDesignValues || values.count() < genParamCount) return nullptr;
    for (int i = 0; i < terminal->slotCount(); ++i) {
        const CAudioModule* unit = terminal->slotAt(i)->current;
        if (unit == this) return nullptr;
        const auto* twin = dynamic_cast<const CModFilterIIRModule*>(unit);
        // Rate and values are compared bit for bit, so 0.0 and -0.0 count as different designs.
        if (!twin || !twin->designed || twin->designGen != currentGen || twin->definition != definition ||
            twin->context != context || twin->designCount != genParamCount ||
            std::memcmp(&twin->designRate, &inputRate, sizeof inputRate) != 0 ||
            (genParamCount > 0 &&
             std::memcmp(twin->designValues, values.data(), sizeof(double) * size_t(genParamCount)) != 0))
            continue;
        return twin;
    }
    return nullptr;
}

void CModFilterIIRModule::regenerate() {
    const CModFilterIIRModule* twin = designTwin();
    stageList.clear();
    // A failed copy is cleared and the list is designed here instead.
    if (!twin || !stageList.copyFrom(twin->stageList)) {
        stageList.clear();
        currentGen->generate(stageList, inputRate, values.data(), genParamCount, positions, context);
    }
    // The record of what the list came from is kept only when it fits designValues.
    designed = genParamCount <= kMaxDesignValues && values.count() >= genParamCount;
    if (designed) {
        designGen = currentGen;
        designRate = inputRate;
        designCount = genParamCount;
        if (genParamCount > 0)
            std::memcpy(designValues, values.data(), sizeof(double) * size_t(genParamCount));
    }
    const int records = stageList.stages.count();
    if (records == 0) return; // the running stages keep their coefficients and history
    for (int i = 0; i < records; ++i) {
        // One record without a kernel set makes the whole chain unusable, so every stage is
        // dropped.
        if (!stageList.stages[i]->kernelSet) {
            dropStages();
            return;
        }
    }
    for (int i = 0; i < records; ++i) {
        const CAudioFilterStage* record = stageList.stages[i];
        int count = 0;
        const int coeffs = coefficientBlock(record, count);
        // A record past the existing stages gets a new stage with a fresh state. An existing stage
        // keeps its history and only takes the new coefficients through its update op.
        if (i == stages.count()) {
            const CAudioFilterKernelSet* ks = record->kernelSet;
            CModFilterIIRStage st{context, -1, ks->init, ks->update, ks->run, ks->stateBytes};
            stages.append(st);
            initStage(stages[i], coeffs, count);
        } else if (i < stages.count()) {
            CModFilterIIRStage& st = stages[i];
            if (st.state < 0)
                initStage(st, coeffs, count); // it had no slot before: another try
            else if (coeffs >= 0)
                context->run(*record->kernelSet->update, count, inputRate, {st.state, coeffs});
        }
        // The coefficient block lives only for this call; the state slot is what persists.
        if (coeffs >= 0) context->releaseSlot(CZEPRAContext::slotOf(coeffs));
    }
}

void CModFilterIIRModule::initStage(CModFilterIIRStage& st, int coeffs, int count) {
    // The old state is released in its own context, which may differ from the unit's current one.
    if (st.state >= 0) st.context->releaseSlot(CZEPRAContext::slotOf(st.state));
    st.context = context;
    // Without coefficients no state is taken, so init never runs on a missing block.
    st.state = coeffs >= 0 ? context->acquireSlot(int(st.stateBytes)) : -1;
    if (st.state >= 0) context->run(*st.init, count, inputRate, {st.state, coeffs});
}

void CModFilterIIRModule::restartStages() {
    // Only stages that have a record are restarted; both counts bound the loop.
    for (int i = 0; i < stages.count() && i < stageList.stages.count(); ++i) {
        int count = 0;
        const int coeffs = coefficientBlock(stageList.stages[i], count);
        initStage(stages[i], coeffs, count);
        if (coeffs >= 0) context->releaseSlot(CZEPRAContext::slotOf(coeffs));
    }
}

void CModFilterIIRModule::processUnit() {
    const int first = inputBlock(0);
    // With no stages or no input block, the input link goes on untouched.
    if (stages.count() == 0 || first < 0) {
        passThrough(0);
        return;
    }
    int in = first;
    bool own = false; // `in` is a block of this pass's own
    for (int i = 0; i < stages.count(); ++i) {
        const CModFilterIIRStage& st = stages[i];
        // A stage without its state slot passes its input on.
        if (st.state < 0) continue;
        const int out = context->acquireSlot(passCount * 8);
        // Out of slots: the chain so far goes on.
        if (out < 0) break;
        context->run(*st.run, passCount, 0.0, {out, st.state, in});
        // The previous stage's output is freed once the next stage has read it. The unit's input
        // block is never released here.
        if (own) context->releaseSlot(CZEPRAContext::slotOf(in));
        in = out;
        own = true;
    }
    // When no stage ran, the output is the input block itself, retained because the output now
    // holds it as well.
    if (!own) context->retainSlot(CZEPRAContext::slotOf(in));
    outputs[0].block = in;
}

void CModFilterIIR::resetUnits() {
    // Every unit's history is cleared, and its current coefficients are kept.
    for (int i = 0; i < slots.count(); ++i)
        static_cast<CModFilterIIRModule*>(slots[i]->current)->restartStages();
}

} // namespace qor

/*
 * Fills each unit's parameter block from its thirteen module parameters and runs the init kernel
 * over it. Each pass then runs one of two kernels over that block, the input and the side block.
 * The block is rebuilt on every update, and resetUnits clears it through its own kernel.
 */
#include "Audio/Processes/CModHeatCore.h"

#include <cstring>

#include "kernels/ZepraDsp.h"

namespace qor {

namespace {
// Block field and fallback of each module parameter; field -1: not a block field.
struct ParamField {
    int field;
    double fallback;
};
// Parameter 9 fills field 26 and parameter 10 the flag of field 25. Parameter 11 fills no field;
// it only picks the kernel.
constexpr ParamField kFields[CModHeatCoreModule::kParams] = {
    {0, 1.0}, {1, 1.0}, {2, 1.0},     {3, 1.0},  {4, 0.0},  {5, 0.0},  {6, 1.0},
    {7, 1.0}, {8, 1.0}, {26, 1000.0}, {25, 0.0}, {-1, 0.0}, {27, 1.0},
};
} // namespace

CModHeatCoreModule::~CModHeatCoreModule() {
    releaseBlock();
}

void CModHeatCoreModule::releaseBlock() {
    if (paramBlock >= 0 && blockContext) blockContext->releaseSlot(CZEPRAContext::slotOf(paramBlock));
    paramBlock = -1;
}

void CModHeatCoreModule::regParams() {
    for (int i = 0; i < kParams; ++i)
        registerParam(i, params[i]);
}

void CModHeatCoreModule::updateUnit() {
    if (linksChanged) {
        CAudioLinkBlock** found = nullptr;
        terminal->getInputLinks(&found, inputs, 1, 1);
        sideInput = found;
    }
    applyParams();
}

void CModHeatCoreModule::applyParams() {
    // The old block goes before a new one is taken, so each update starts from zeroed fields;
    // fields no parameter sets stay 0 until the init kernel runs.
    releaseBlock();
    blockContext = context;
    paramBlock = context->acquireSlot(kBlockBytes);
    // The kernel is picked even when no block is free, but processUnit then passes its input on.
    kernel = paramValue(params[11], 0.0) >= 0.5 ? &zepra::heatcore2 : &zepra::heatcore;
    if (paramBlock < 0) return;
    double* p = context->samples(paramBlock);
    std::memset(p, 0, kBlockBytes);
    for (int i = 0; i < kParams; ++i) {
        const ParamField& f = kFields[i];
        if (f.field < 0) continue;
        const double v = paramValue(params[i], f.fallback);
        // Field 25 holds a one-byte flag in its first byte: 1 when the value exceeds 0.5.
        if (f.field == 25)
            reinterpret_cast<uint8_t*>(&p[25])[0] = v > 0.5 ? 1 : 0;
        else
            p[f.field] = v;
    }
    context->run(zepra::heatcorei, 0, inputRate, {paramBlock});
}

void CModHeatCoreModule::processUnit() {
    const int in = inputBlock(0);
    const int side = sideInput && *sideInput ? (*sideInput)->slot : -1;
    // All three blocks are needed; a missing side channel means the input goes on unchanged.
    if (side < 0 || in < 0 || paramBlock < 0) {
        passThrough(0);
        return;
    }
    const int out = context->acquireSlot(passCount * 8);
    if (out < 0) {
        passThrough(0);
        return;
    }
    context->run(*kernel, passCount, 0.0, {out, paramBlock, in, side});
    outputs[0].block = out;
}

void CModHeatCore::resetUnits() {
    for (int i = 0; i < slots.count(); ++i) {
        auto* u = static_cast<CModHeatCoreModule*>(slots[i]->current);
        // Only units that hold a block are cleared.
        if (u->paramBlock >= 0) u->blockContext->run(zepra::heatcorec, 0, 0.0, {u->paramBlock});
    }
}

} // namespace qor

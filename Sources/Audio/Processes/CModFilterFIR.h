// "audio:modFilterFIR": one FIR kernel per channel, convolved through the partitioned FFT engine. The
// module parameters 0 "count", 1 "index", 2 "latency" (log2 of the engine's block size) and 3 "fixsr"
// (design at 44100 Hz) steer the build; every other module parameter reaches the generator by name.
// The unit's latency is its input latency plus the kernel's delay plus the block size.
#pragma once

#include "Audio/Filters/CFFTConvolver.h"
#include "Audio/Processes/CModFilterGen.h"

namespace qor {

// A unit's convolver: the plan in use and one built plan waiting for the next pass. Builds and passes
// both run on the audio thread, so the hand-over needs no lock.
struct CFFTConvolverHolder : CCheckedObject {
    ~CFFTConvolverHolder();
    CZEPRAContext* context = nullptr;
    int32_t blockSize = 128;
    uint8_t option = 1;
    bool pending = false;
    CFFTConvolver* pendingPlan = nullptr;
    CFFTConvolver* currentPlan = nullptr;
};

class CModFilterFIRModule : public CModFilterGenModule {
public:
    ~CModFilterFIRModule() override;
    void regParams() override;
    void prepareUnit() override { prepareOnce(); }
    void prepareOnce() override { loadGenArray({"count", "index", "latency", "fixsr"}); }
    void updateUnit() override { buildKernel(); }
    void processUnit() override;
    void buildKernel();

    CModuleParamSlot countSlot, indexSlot, latencySlot, fixsrSlot;
    CFFTConvolverHolder* holder = nullptr;
};

class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule> {
public:
    // Its convolvers are live steps of a run plan.
    CModFilterFIR() { replaySafe = true; }

protected:
    void resetUnits() override;
};
using CModFilterFIRDef = CModuleDef<CModFilterFIR>;

} // namespace qor

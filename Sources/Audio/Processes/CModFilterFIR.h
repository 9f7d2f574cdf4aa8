// "audio:modFilterFIR": one FIR kernel per channel, convolved through the partitioned FFT engine. The
// module parameters 0 "count", 1 "index", 2 "latency" (log2 of the engine's block size) and 3 "fixsr"
// (design at 44100 Hz) steer the build; every other module parameter reaches the generator by name.
// The unit's latency is its input latency plus the kernel's delay plus the engine's delay: the block
// size, or 32 for the smaller block sizes the engine raises to its smallest partition. A unit without
// a kernel, or whose convolver could not get every work slot it asked for, passes its input on.
#pragma once

#include "Audio/Filters/CFFTConvolver.h"
#include "Audio/Processes/CModFilterGen.h"

namespace qor {

// A unit's convolver: the plan in use and one built plan waiting for the next pass. Builds and passes
// both run on the audio thread, so the hand-over needs no lock. One replaced there is retired to the
// context (freed by the next preparation).
struct CFFTConvolverHolder : CCheckedObject, CZEPRARetired {
    ~CFFTConvolverHolder() override;
    CZEPRAContext* context = nullptr;
    int32_t blockSize = 128;
    uint8_t option = 1;
    bool pending = false;
    CFFTConvolver* pendingPlan = nullptr;
    CFFTConvolver* currentPlan = nullptr;
};

// A kernel designed off the audio thread for the values and rate a unit is expected to get: the taps,
// a convolver planned with every object its build takes, and the buffers of the slots that build asks
// for. The unit's first kernel build takes it when it reads the same inputs; what is left of it is
// retired to the context.
struct CFIRDesign : CCheckedObject, CZEPRARetired {
    ~CFIRDesign() override;
    double rate = 0.0;
    int group = 0;
    CArray<double> inputs; // what buildKernel reads, in the order it reads them
    CAudioFilterStageList list;
    CAudioFilterStage* kernel = nullptr; // the stage of `list` whose taps are convolved
    int blockSize = 0;
    CFFTConvolverHolder* holder = nullptr; // currentPlan empty, pendingPlan planned (not built)
    CZEPRABufferBag buffers;
};

class CModFilterFIRModule : public CModFilterGenModule {
public:
    ~CModFilterFIRModule() override;
    void prepareDesign() override;
    void regParams() override;
    void prepareUnit() override { prepareOnce(); }
    void prepareOnce() override {
        loadGenArray({"count", "index", "latency", "fixsr"});
        // The generator's values of a kernel build, kept with room for all of them.
        if (kernelValues.capacity() < genParamCount) kernelValues.setCapacity(genParamCount);
    }
    void updateUnit() override { buildKernel(); }
    void processUnit() override;
    void buildKernel();

    CModuleParamSlot countSlot, indexSlot, latencySlot, fixsrSlot;
    CArray<double, 4 * sizeof(double)> kernelValues;
    CFIRDesign* design = nullptr;
    CFFTConvolverHolder* holder = nullptr;
    bool builtFromDesign = false; // the kernel in use came from a design


private:
    // Reads what a kernel build reads, in order: reader(value) for each (false stops the reading);
    // false when the generator parameters are not ready.
    template <class Reader>
    bool readInputs(Reader reader);
    // Takes the design when its inputs are the unit's; false (the design dropped) otherwise.
    bool takeDesign();
    // A design or convolver the unit let go: retired on the audio thread, destroyed elsewhere.
    void retire(CZEPRARetired* object);
    // Appends the stages of every element's generator (`values` takes each element's generator values).
    void generateStages(CAudioFilterStageList& list, CArray<double, 4 * sizeof(double)>& values,
                        CZEPRAContext* genContext);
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

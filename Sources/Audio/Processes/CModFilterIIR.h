// "audio:modFilterIIR": a chain of recursive filter stages per channel. Module parameter 0 "index"
// picks a generator of the definition's "gen-array"; every other module parameter reaches that
// generator by name. A change of "index" (the smooth parameter of every description) crossfades to a
// unit with a fresh chain; other changes update the running stages' coefficients in place.
#pragma once

#include "Audio/Processes/CModFilterGen.h"

namespace qor {

struct CModFilterIIRStage {
    CZEPRAContext* context;
    int32_t state;
    const CZEPRAOpDesc* init;
    const CZEPRAOpDesc* update;
    const CZEPRAOpDesc* run;
    uint32_t stateBytes;
};

class CModFilterIIRModule : public CModFilterGenModule {
public:
    static constexpr int kReservedStages = 8;
    static constexpr int kReservedCoefficients = 8;

    ~CModFilterIIRModule() override;
    void regParams() override;
    void prepareUnit() override { prepareOnce(); }
    void prepareOnce() override;
    void updateUnit() override;
    void processUnit() override;
    void releaseSlots() override;

    void updateFilter();
    void regenerate();
    void dropStages();
    // A work slot holding list A then list B of a record; -1 when none is free.
    int coefficientBlock(const CAudioFilterStage* record, int& count) const;
    // Every stage restarts with empty history and its record's coefficients.
    void restartStages();
    // The stage's state slot (a new one) initialised from the coefficient block; without coefficients
    // or a free slot the stage holds none (-1) and the chain leaves it out.
    void initStage(CModFilterIIRStage& st, int coeffs, int count);
    // A unit placed before this one in the same terminal whose stage list holds the design this unit
    // asks for now (the same generator, definition, context, input rate and values, bit for bit: the
    // other channel of a stereo band); null when there is none. A design depends on nothing else, so
    // its stages can be copied instead of designed again.
    const CModFilterIIRModule* designTwin() const;

    CModuleParamSlot indexSlot;
    bool fullUpdate = false;
    int currentIndex = 0;
    CAudioFilterGen* currentGen = nullptr;
    CArray<double, 4 * sizeof(double)> values;
    CArray<CModFilterIIRStage, sizeof(CModFilterIIRStage)> stages;
    CAudioFilterStageList stageList;
    // What stageList was designed from, while `designed` (a design of more values is not lent).
    static constexpr int kMaxDesignValues = 8;
    bool designed = false;
    const CAudioFilterGen* designGen = nullptr;
    double designRate = 0.0;
    int designCount = 0;
    double designValues[kMaxDesignValues] = {};
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {
public:
    CModFilterIIR() { replaySafe = true; }

protected:
    void resetUnits() override;
};
using CModFilterIIRDef = CModuleDef<CModFilterIIR>;

} // namespace qor

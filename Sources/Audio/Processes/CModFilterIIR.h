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

    CModuleParamSlot indexSlot;
    bool fullUpdate = false;
    int currentIndex = 0;
    CAudioFilterGen* currentGen = nullptr;
    CArray<double, 4 * sizeof(double)> values;
    CArray<CModFilterIIRStage, sizeof(CModFilterIIRStage)> stages;
    CAudioFilterStageList stageList;
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {
public:
    CModFilterIIR() { replaySafe = true; }

protected:
    void resetUnits() override;
};
using CModFilterIIRDef = CModuleDef<CModFilterIIR>;

} // namespace qor

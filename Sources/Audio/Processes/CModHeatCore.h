// "audio:modHeatCore": the tube-harmonics stage after each band. Each channel's unit passes its input
// through two soft-knee curves and blends them under a modulation signal derived from the matching
// channel of input port 1; without such a channel the unit passes its input on. Thirteen module
// parameters fill the unit's 28-double parameter block, which the init kernel completes.
#pragma once

#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qor {

class CModHeatCoreModule : public CAudioModule {
public:
    static constexpr int kParams = 13;
    static constexpr int kBlockBytes = 28 * 8;
    ~CModHeatCoreModule() override;
    void regParams() override;
    void updateUnit() override;
    void processUnit() override;
    void releaseSlots() override {
        CAudioModule::releaseSlots();
        releaseBlock();
    }
    void applyParams();
    void releaseBlock();

    CModuleParamSlot params[kParams];
    CZEPRAContext* blockContext = nullptr;
    int32_t paramBlock = -1;
    CAudioLinkBlock** sideInput = nullptr;
    const CZEPRAOpDesc* kernel = nullptr;
};

class CModHeatCore : public CAudioProcessTerminal<CModHeatCoreModule> {
public:
    CModHeatCore() { replaySafe = true; }

protected:
    void resetUnits() override;
};
using CModHeatCoreDef = CModuleDef<CModHeatCore>;

} // namespace qor

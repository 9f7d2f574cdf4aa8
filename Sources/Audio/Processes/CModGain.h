// Per-channel modules of the main chain that pass blocks on or scale them: the output gain (factor,
// mute and phase inversion), the bypass (processed or dry input, channel-group solo) and the
// denormal guard (anti-denormal noise on every channel).
#pragma once

#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qor {

// Releases a noise-state slot and sets the reference to -1.
void releaseNoiseState(CZEPRAContext* context, int32_t& ref);

// "audio:modGain": module parameters 0 "gain" (linear factor), 1 "mute", 2 "phaseinvert".
class CModGainModule : public CAudioModule {
public:
    ~CModGainModule() override;
    void regParams() override;
    void updateUnit() override { updateGain(); }
    void processUnit() override;
    void releaseSlots() override {
        CAudioModule::releaseSlots();
        releaseNoiseState(noiseContext, noiseState);
    }
    void updateGain();

    CModuleParamSlot gainSlot, muteSlot, invertSlot;
    bool muted = false;
    bool active = false;
    double factor = 1.0;
    CZEPRAContext* noiseContext = nullptr;
    int32_t noiseState = -1;
};

class CModGain : public CAudioProcessTerminal<CModGainModule> {
public:
    CModGain() { replaySafe = true; }
};
using CModGainDef = CModuleDef<CModGain>;

// "audio:modBypass": port 0 processed, port 1 dry; module parameters 0 "enable", 1 "group-solo".
class CModBypassModule : public CAudioModule {
public:
    ~CModBypassModule() override;
    void releaseSlots() override {
        CAudioModule::releaseSlots();
        releaseNoiseState(noiseContext, noiseState);
    }
    void regParams() override;
    void updateUnit() override;
    void processUnit() override;

    CModuleParamSlot enableSlot, soloSlot;
    bool bypassed = false;
    bool muted = false;
    CZEPRAContext* noiseContext = nullptr;
    int32_t noiseState = -1;
    CAudioLinkBlock** dryLink = nullptr;
};

class CModBypass : public CAudioProcessTerminal<CModBypassModule> {
public:
    CModBypass() { replaySafe = true; }
};
using CModBypassDef = CModuleDef<CModBypass>;

// "audio:modDenorm": no parameters; adds noise of about 1e-11 to every sample.
class CModDenormModule : public CAudioModule {
public:
    ~CModDenormModule() override;
    void releaseSlots() override {
        CAudioModule::releaseSlots();
        releaseNoiseState(noiseContext, noiseState);
    }
    void prepareUnit() override;
    void processUnit() override;

    CZEPRAContext* opContext = nullptr;
    CZEPRAContext* noiseContext = nullptr;
    int32_t noiseState = -1;
};

class CModDenorm : public CAudioProcessTerminal<CModDenormModule> {
public:
    CModDenorm() { replaySafe = true; }
};
using CModDenormDef = CModuleDef<CModDenorm>;

} // namespace qor

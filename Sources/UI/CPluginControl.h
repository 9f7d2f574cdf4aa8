// The plug-in control ("ui:plugin-control"): an invisible object of the editor that carries out A/B
// ("on-ab"), copy ("on-copy") and reset ("on-reset") through the audio interface client under a
// registry listener of its own, and keeps the user's default preset (the local store's item
// "default-preset") on the audio side: it is sent when the listening starts and again whenever the item
// is saved ("default-preset-update", posted by the item's bridge).
#pragma once

#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qor {

class CAudioInterfaceClient;
class CPluginControl;

class CPluginControlDefPresetBridge : public CApplicationDataBridge<CPluginControl> {
public:
    explicit CPluginControlDefPresetBridge(CPluginControl* owner) : CApplicationDataBridge(owner) {}
    ~CPluginControlDefPresetBridge() override { detach(); }
    // Posts "default-preset-update" to the owner (any thread).
    void onBridgeEvent(const CBridgeEvent* event) override;
};

class CPluginControl : public CObject, public CParamInterfaceRegistryListener {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CPluginControl();
    ~CPluginControl() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    CError* init() override;
    CError* initChilds() override;
    CError* deinit() override;

    CError* onAb();
    CError* onCopy();
    CError* onReset();
    CError* onDefaultPresetUpdate();

    // Sends the default preset once the listening has started (when one was read).
    void listenStarted() override;
    // Reads the local store's default preset; a missing or unreadable item changes nothing.
    void readDefaultPreset();

    uint32_t registryListenerId = uint32_t(-1);
    CTarget<CAudioInterfaceClient> interfaceClient;
    CAudioPreset* defaultPreset = nullptr; // owned
    bool isDefaultPresetLoaded = false;
    CPluginControlDefPresetBridge defaultPresetBridge{this};

private:
    CAudioInterfaceClient* listeningClient();
    void sendDefaultPreset();
};

} // namespace qor

/*
 * Connects a plugin's A/B, copy and reset commands and a stored default preset to the audio side
 * through the interface client's registry listener. init loads the preset from local data and
 * starts listening to the registry named by "param-registry". initChilds attaches a bridge to the
 * local data item, and each change of it posts "default-preset-update", which reloads the preset
 * and sends it again. Commands and sends take effect only while a listener id is held, and
 * listenStarted sends the preset when listening begins.
 */
#include "UI/CPluginControl.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CApplicationData.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace qor {

namespace {

// The same item name is used for loading the preset and for attaching the bridge.
CString itemName() {
    return CString("default-preset");
}

} // namespace

// The reload runs later from the posted event rather than inside the bridge callback.
void CPluginControlDefPresetBridge::onBridgeEvent(const CBridgeEvent*) {
    CPluginControl* control = owner();
    CAttrMap params;
    control->postEvent(control->fullName, CString("default-preset-update"), &params);
}

CPluginControl::CPluginControl() = default;

CPluginControl::~CPluginControl() {
    // The bridge is detached before the preset is deleted.
    defaultPresetBridge.detach();
    delete defaultPreset;
}

void CPluginControl::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setEventHandler(CString("on-ab"), [](CObject* o) { return static_cast<CPluginControl*>(o)->onAb(); });
    descriptor->setEventHandler(CString("on-copy"),
                                [](CObject* o) { return static_cast<CPluginControl*>(o)->onCopy(); });
    descriptor->setEventHandler(CString("on-reset"),
                                [](CObject* o) { return static_cast<CPluginControl*>(o)->onReset(); });
    descriptor->setEventHandler(CString("default-preset-update"), [](CObject* o) {
        return static_cast<CPluginControl*>(o)->onDefaultPresetUpdate();
    });
}

CError* CPluginControl::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    // isDefaultPresetLoaded stays false until a read succeeds, so a fresh empty preset is never
    // sent.
    delete defaultPreset;
    defaultPreset = new CAudioPreset;
    isDefaultPresetLoaded = false;
    readDefaultPreset();
    const CString registry = getAttrString(CString("param-registry"));
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->listenRegistry(registry, this, registryListenerId);
    }
    return nullptr;
}

CError* CPluginControl::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    defaultPresetBridge.attachItem(&CLocalData::instance(), itemName());
    return nullptr;
}

CError* CPluginControl::deinit() {
    defaultPresetBridge.detach();
    // uint32_t(-1) marks that no registry listener was set up.
    if (registryListenerId != uint32_t(-1)) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) client->unlistenRegistry(registryListenerId);
    }
    return CObject::deinit();
}

// Null while no listener is held, which turns the commands and sends into no-ops.
CAudioInterfaceClient* CPluginControl::listeningClient() {
    if (registryListenerId == uint32_t(-1)) return nullptr;
    return interfaceClient.resolve();
}

CError* CPluginControl::onAb() {
    if (CAudioInterfaceClient* client = listeningClient()) client->exchangeShadowPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onCopy() {
    if (CAudioInterfaceClient* client = listeningClient()) client->updateShadowPreset(registryListenerId);
    return nullptr;
}

CError* CPluginControl::onReset() {
    if (CAudioInterfaceClient* client = listeningClient()) client->activateDefaultPreset(registryListenerId);
    return nullptr;
}

void CPluginControl::sendDefaultPreset() {
    if (!isDefaultPresetLoaded || !defaultPreset) return;
    if (CAudioInterfaceClient* client = listeningClient()) client->setDefaultPreset(registryListenerId, *defaultPreset);
}

void CPluginControl::listenStarted() {
    sendDefaultPreset();
}

CError* CPluginControl::onDefaultPresetUpdate() {
    readDefaultPreset();
    sendDefaultPreset();
    return nullptr;
}

void CPluginControl::readDefaultPreset() {
    CByteBuffer bytes;
    CLocalData::instance().load(itemName(), bytes, CApplicationData::kTypePreset, false);
    // Missing or empty data keeps the current preset and its loaded flag.
    if (bytes.size() == 0) return;
    auto* preset = new CAudioPreset;
    CMemoryReader reader(bytes.data(), bytes.size());
    // A preset that fails to load is dropped together with its error, and the previous one stays
    // in use.
    if (CError* error = preset->load(reader)) {
        delete error;
        delete preset;
        return;
    }
    delete defaultPreset;
    defaultPreset = preset;
    isDefaultPresetLoaded = true;
}

} // namespace qor

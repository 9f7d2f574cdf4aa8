// "ui:dynlist-presets": the list source of the quick preset selectors. A dynamic list of preset banks
// and presets: the registry's session presets (with the current program) and factory presets, heard
// through a registry listener of its own, and the user's shared banks, read from the shared-banks item
// that the preset managers store (again whenever it is saved, through the item's bridge). The popup's
// choice arrives as "activate-preset" ("list-id", "index") and becomes a request to the audio side.
//
// With "is-show-banks": list 0 holds "Session Bank", "Factory ROM" and the shared banks' names, item i
// opens list i + 1 (1 the session presets, 2 the factory presets, 3 + k shared bank k); a list id of 3
// or more that names no bank shows the one unavailable item "Invalid list identifier <id>". Without it,
// list 0 is the flat list of shared bank 0. With "is-check-routing-compatibility", a shared-bank preset
// the routing cannot take is listed as "(n/a) <name>" and is not available.
//
// User-interface thread only; the bridge posts from the saving thread.
#pragma once

#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CTarget.h"
#include "UI/CDynListObject.h"
#include "UI/CSharedPresetBanks.h"

namespace qor {

class CAudioInterfaceClient;

class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener, public CSharedPresetBanks {
public:
    using CDynListObject::operator new;
    using CDynListObject::operator delete;

    CDynListPresets() : CSharedPresetBanks(this) {}
    ~CDynListPresets() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    CError* init() override;
    CError* initChilds() override;
    CError* deinit() override;

    // "activate-preset": the chosen item as a request; an item outside the lists sends nothing.
    CError* onActivatePreset(CAttrMap* params);
    // "shared-banks-update": the banks again from the store's copy; a damaged item changes nothing.
    CError* onSharedBanksUpdate();
    // Reads the shared banks (reread: from the item's files). An item that cannot be read whole keeps
    // the banks read so far at set-up (reread) and changes nothing later; no list change is announced
    // then. Returns the reading error.
    CError* readSharedBanks(bool reread);

    // ---- Dynamic list.
    int32_t getActiveItem(int32_t listId) override;
    int32_t getChildListId(int32_t listId, int32_t itemIndex) override;
    void getItems(int32_t listId, CStringArray& titles) override;

    // ---- Registry listener.
    void listenStarted() override {}
    void updateRegistry(bool factory, const CString& registryId, const CStringArray& names,
                        int32_t current) override;

    bool isListening() const { return registryListenerId != uint32_t(-1); }

    uint32_t registryListenerId = uint32_t(-1);
    int32_t currentProgram = -1;
    CStringArray factoryPresetNames;
    CTarget<CAudioInterfaceClient> interfaceClient;
    bool isShowBanks = false;
    CStringArray sessionPresetNames;
};

} // namespace qor

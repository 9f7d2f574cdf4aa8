/*
 * A dynamic list of audio presets fed from three sources: session and factory names pushed by an
 * audio interface client through updateRegistry, and shared banks read from a stored item. With
 * "is-show-banks", list 0 names the banks and lists 1, 2 and from 3 on hold session, factory and
 * shared bank presets; without it only list 0 has items, those of the first shared bank. Each
 * change of content ends in notifyListUpdated, and "activate-preset" maps a list id and index back
 * to a client call.
 */
#include "UI/CDynListPresets.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"

namespace qor {

CDynListPresets::~CDynListPresets() {
    detachStore();
}

void CDynListPresets::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setParamEventHandler(CString("activate-preset"), [](CObject* o, CAttrMap* p) {
        return static_cast<CDynListPresets*>(o)->onActivatePreset(p);
    });
    descriptor->setEventHandler(CString("shared-banks-update"),
                                [](CObject* o) { return static_cast<CDynListPresets*>(o)->onSharedBanksUpdate(); });
}

CError* CDynListPresets::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    readBankFlags();
    isShowBanks = getAttrBool(CString("is-show-banks"));
    return nullptr;
}

CError* CDynListPresets::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    const CString registry = getAttrString(CString("param-registry"));
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->listenRegistry(registry, this, registryListenerId);
    }
    attachStore();
    // Errors of the first read are logged rather than returned, so a failing shared-bank item does
    // not fail child initialisation.
    logAndFree(readSharedBanks(true));
    return nullptr;
}

CError* CDynListPresets::deinit() {
    detachStore();
    if (isListening()) {
        if (CAudioInterfaceClient* client = interfaceClient.resolve()) client->unlistenRegistry(registryListenerId);
    }
    return CObject::deinit();
}

CError* CDynListPresets::readSharedBanks(bool reread) {
    CByteBuffer bytes;
    // loadItem false means nothing to take: no error and no notification.
    if (!loadItem(bytes, reread)) return nullptr;
    // A later read replaces the banks only when the item is whole.
    if (CError* error = takeBanks(bytes, reread)) return passError(error, fullName);
    if (CError* notified = notifyListUpdated()) return passError(notified, fullName);
    return nullptr;
}

CError* CDynListPresets::onSharedBanksUpdate() {
    // Logged, so the event itself never reports an error.
    logAndFree(readSharedBanks(false));
    return nullptr;
}

// A factory update replaces only the names; the current program comes from session updates alone.
void CDynListPresets::updateRegistry(bool factory, const CString&, const CStringArray& names, int32_t current) {
    if (factory) {
        factoryPresetNames.assign(names);
    } else {
        sessionPresetNames.assign(names);
        currentProgram = current;
    }
    logAndFree(notifyListUpdated());
}

CError* CDynListPresets::onActivatePreset(CAttrMap* params) {
    if (!isListening() || !params) return nullptr;
    // List ids are one more than the item in list 0 that opens them, so a is the bank slot: 0
    // session, 1 factory, 2 on shared banks; list-id 4 gives a 3 and k 1. Without banks a is -1
    // and k becomes 0.
    const int32_t a = isShowBanks ? params->findOrInsertText("list-id").getInt(0) - 1 : -1;
    const int32_t n = params->findOrInsertText("index").getInt(0);
    CAudioInterfaceClient* client = interfaceClient.resolve();
    if (!client) return nullptr;
    // Session and factory indexes go to the client as they come; only shared-bank indexes are
    // range-checked below.
    if (isShowBanks && a == 0) {
        client->setCurrentProgram(registryListenerId, n);
        return nullptr;
    }
    if (isShowBanks && a == 1) {
        client->activateFactoryPreset(registryListenerId, n);
        return nullptr;
    }
    const int32_t k = isShowBanks ? a - 2 : 0;
    if (k < 0 || k >= sharedBanks.count() || n < 0 || n >= sharedBanks[k]->count()) return nullptr;
    client->activatePreset(registryListenerId, *sharedBanks[k]->preset(n), -1);
    return nullptr;
}

// Only with banks shown, and only for the session list 1, is the current program reported as
// active.
int32_t CDynListPresets::getActiveItem(int32_t listId) {
    return isShowBanks && listId == 1 ? currentProgram : -1;
}

// With banks, item i of list 0 opens list i+1: session 1, factory 2, shared bank k at k+3.
int32_t CDynListPresets::getChildListId(int32_t listId, int32_t itemIndex) {
    if (listId == -1) return 0;
    if (isShowBanks && listId == 0) return itemIndex + 1;
    return -1;
}

void CDynListPresets::getItems(int32_t listId, CStringArray& titles) {
    int32_t k = 0;
    if (!isShowBanks) {
        if (listId != 0) return;
    } else if (listId == 0) {
        titles.append(CString("Session Bank"));
        titles.append(CString("Factory ROM"));
        for (const CAudioPresetBank* bank : sharedBanks)
            titles.append(bank->name);
        return;
    } else if (listId == 1 || listId == 2) {
        // Until registry listening runs, the session and factory lists are empty.
        if (!isListening()) return;
        for (const CString* name : listId == 1 ? sessionPresetNames : factoryPresetNames)
            titles.append(displayName(*name));
        return;
    } else if (listId >= 3) {
        k = listId - 3;
        // A list id past the last bank gets one unavailable item naming the id, e.g. "Invalid list
        // identifier 7", in place of anything appended before.
        if (k >= sharedBanks.count()) {
            titles.clearOwned();
            CString invalid("Invalid list identifier ");
            invalid.append(CString::fromInt(listId));
            titles.append(invalid);
            recordItem(listId, 0).isNotAvailable = true;
            return;
        }
    } else {
        return; // below the root's list: nothing
    }
    // Reached by list 0 without banks; with no shared bank the list stays empty.
    if (k >= sharedBanks.count()) return;
    int32_t i = 0;
    for (const CAudioPreset* preset : sharedBanks[k]->presets) {
        bool isAvailable = true;
        titles.append(presetTitle(*preset, &isAvailable));
        // Unavailable presets are recorded by index, which readers find through
        // isItemNotAvailable.
        if (!isAvailable) recordItem(listId, i).isNotAvailable = true;
        ++i;
    }
}

} // namespace qor

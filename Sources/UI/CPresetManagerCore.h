// The preset manager's model: the user's shared banks (kept in an application-data item and shared by
// every manager of the process that names the item), the registry's session and factory preset names,
// bank and preset files, the editing operations and the requests to the audio side with their answers.
//
// The manager view owns one and forwards its events to it; what the model needs of the view (the two
// lists' selections and row texts, revealing a row, the failure commands, the in-place rename and the
// list rebuild) it asks through CPresetManagerViews.
//
// Bank rows: 0 "Session Bank" (the registry's programs), 1 "Factory ROM", k + 2 shared bank k. Without
// a bank list every preset operation works on shared bank 0 and bank operations do nothing.
//
// Files: a bank file ("cbf") or preset file ("cpf") is one compressed tagged block ('abnk' or 'aprs')
// around a bank or preset record. A file is read as a disk file only (never an embedded resource of
// that name) and is written through a temporary file beside it that replaces it once complete, so a
// failed save at any step, the closing included, leaves the old file as it was.
//
// Everything runs on the view's thread; the store's notification arrives there as a posted
// "shared-banks-update".
#pragma once

#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CSharedPresetBanks.h"

namespace qor {

class CApplicationData;
class CAttrMap;
class CAudioInterfaceClient;
class CError;
class CObject;
class CParamGroupSelector;
class CPresetManagerCore;

// What to do with the audio side's answer to a request, by request id.
struct CPresetRequest {
    bool isPresetFile = false;  // write the preset to `path`
    bool isBankFile = false;    // write the bank to `path`
    bool isStoreInBank = false; // store the preset in shared bank `bankIndex`
    bool isInsert = false;      // with isStoreInBank: insert at the selected row
    bool isReplace = false;     // with isStoreInBank: overwrite the selected preset, keeping its name
    bool isSetDefault = false;  // store the preset as the default preset
    CString path;
    int32_t bankIndex = -1;
};

// What the model asks of the manager view.
class CPresetManagerViews {
public:
    virtual ~CPresetManagerViews() = default;
    virtual bool hasBankList() = 0;
    // Selected rows, -1 for none.
    virtual int32_t selectedBankRow() = 0;
    virtual int32_t selectedPresetRow() = 0;
    // True when the preset list shows its no-items row or has no rows.
    virtual bool isPresetListEmpty() = 0;
    // The text of a row as the list holds it (after an in-place edit, the edited text); empty out of range.
    virtual CString rowText(bool bankList, int32_t row) = 0;
    // Selects the row (also one the next rebuild brings), keeps it in view for a second, queues a layout.
    virtual void revealRow(bool bankList, int32_t row) = 0;
    // Runs the view's commands bound to the event (the failure messages).
    virtual CError* runCommand(const CString& event) = 0;
    // Opens the in-place editor on the selected row of the list.
    virtual CError* beginRename(bool bankList) = 0;
    // Rebuilds both lists and the buttons from the model.
    virtual CError* rebuildLists() = 0;
};

// The buttons' disabled states for a selection (true: disabled). Add, load and save of banks are never
// disabled.
struct CPresetManagerButtons {
    bool bankDelete = false;
    bool presetAdd = false;
    bool presetDelete = false;
    bool presetReplace = false;
    bool presetLoad = false;
    bool presetSave = false;
    bool presetActivate = false;
    bool presetSetDefault = false;

    static CPresetManagerButtons forSelection(bool sharedBankSelected, bool factorySelected,
                                              bool presetSelected);
};

class CPresetManagerCore : public CParamInterfaceRegistryListener, public CSharedPresetBanks {
public:
    // Largest record a bank or preset file may inflate to is the compressed block's own cap.
    CPresetManagerCore(CObject* owner, CPresetManagerViews* views);
    ~CPresetManagerCore() override;
    CPresetManagerCore(const CPresetManagerCore&) = delete;
    CPresetManagerCore& operator=(const CPresetManagerCore&) = delete;

    // ---- Set-up (from the view's init, initChilds and deinit).
    // Flags, the client target, the group selector, the four dialog results wired to the perform events.
    CError* init();
    // Listens to "param-registry", attaches to the shared-banks item, reads it, rebuilds the lists.
    CError* initChilds();
    void deinit();

    // ---- Event handlers.
    CError* onBankAdd(bool isInsert);
    CError* onBankCanRename();
    CError* onBankDelete();
    CError* onBankLoad();
    CError* onBankRename();
    CError* onBankSave();
    CError* onPerformBankLoad(CAttrMap* params);
    CError* onPerformBankSave(CAttrMap* params);
    CError* onPerformPresetLoad(CAttrMap* params);
    CError* onPerformPresetSave(CAttrMap* params);
    CError* onPresetActivate();
    CError* onPresetAdd(bool isInsert);
    CError* onPresetCanRename();
    CError* onPresetDelete();
    CError* onPresetLoad();
    CError* onPresetRename();
    CError* onPresetReplace();
    CError* onPresetSave();
    CError* onPresetSetDefault();
    CError* onSharedBanksUpdate();

    // ---- Registry listener.
    void listenStarted() override {}
    void updateRegistry(bool factory, const CString& registryId, const CStringArray& names,
                        int32_t current) override;
    void receivePreset(uint32_t requestId, const CAudioPreset& preset) override;
    void receiveBank(uint32_t requestId, const CAudioPresetBank& bank) override;

    // ---- Shared banks.
    // Writes every shared bank to the item (nothing without "store-name"). When the store could not
    // write its file, the lists are rebuilt from the store's copy in memory at once.
    CError* saveSharedBanks();
    // Replaces the banks by the item's (reread: from its files). At set-up (reread) a damaged item
    // keeps the banks read so far and is copied aside before the first save over it; later reads
    // replace the banks only by a complete item.
    CError* readSharedBanks(bool reread);
    // The banks of an item's bytes in place of the shared banks; an item that cannot be read whole
    // changes nothing, unless keepPartial (then the banks read so far are kept and the bytes are put
    // aside at the next save). Returns the reading error.
    CError* replaceSharedBanks(const CByteBuffer& bytes, bool keepPartial);

    // ---- Files and records.
    // One compressed tagged block holding the record, written through a temporary file.
    static CError* writeBlockFile(const CString& path, uint32_t blockId, const CByteBuffer& record);
    static CError* readBankFile(const CString& path, CAudioPresetBank& bank);
    static CError* readPresetFile(const CString& path, CAudioPreset& preset);
    // The file steps a test makes fail.
    enum class FileFault { none, write, close, replace };
    static void setFileFaultForTesting(FileFault fault);

    CError* writeBankFile(const CString& path, const CByteBuffer& record);
    CError* writePresetFile(const CString& path, const CByteBuffer& record);

    // ---- What the lists show.
    // "Session Bank", "Factory ROM", then the shared banks' names.
    void bankTitles(CStringArray& out) const;
    // The rows of bank row b: the session or factory display names (nothing while not listening), or
    // the shared bank's titles.
    void presetTitles(int32_t bankRow, CStringArray& out) const;
    // The titles of shared bank k: display names, "(n/a) " before a preset the routing cannot take.
    void getPresetTitles(int32_t k, CStringArray& out) const;
    // The item name a damaged shared-banks item is copied to.
    static CString damagedItemName(const CString& storeName);

    // ---- Data.
    CMap<int32_t, CPresetRequest> pendingRequests;
    uint32_t registryListenerId = uint32_t(-1);
    int32_t currentProgram = -1;
    CStringArray factoryPresetNames;
    CTarget<CAudioInterfaceClient> interfaceClient;
    int32_t lastRequestId = -1;
    bool isBankRenamePending = false;
    bool isPresetRenamePending = false;
    CParamGroupSelector* groupSelector = nullptr;
    CString registryId;
    CStringArray sessionPresetNames;

    CObject* owner() const { return m_owner; }
    bool isListening() const { return registryListenerId != uint32_t(-1); }

private:
    CAudioInterfaceClient* client();
    CString attr(const char* name) const;
    // b (-1 without a bank list), k = b - 2 (0 without a bank list), p.
    void selection(int32_t& b, int32_t& k, int32_t& p) const;
    int32_t nextRequestId();
    // Whether the registry's parameters take the preset as a chunk's preset would be taken: an entry of
    // more rows or elements than its parameter holds is refused.
    bool fitsParameters(const CAudioPreset& preset);
    int32_t channelGroup() const;
    void saveBanksLogged();
    // Asks for the current state to be stored in the selected shared bank (add or replace).
    void requestCurrentState(bool isInsert, bool isReplace);
    CError* openFileDialog(int32_t mode, const CString& fileName, const char* ext, const char* description,
                           const char* resultEvent, const char* folderKey);
    CError* failed(const char* command, CSourcePlace where = CSourcePlace::current());

    CObject* m_owner;
    CPresetManagerViews* m_views;
    CByteBuffer m_damagedItem; // the item as read at set-up when it was damaged, until copied aside
    bool m_hasDamagedItem = false;
};

// Registers the manager's events on the view class T, whose member `presetCore` is its model and whose
// `rebuildLists` answers "preset-update". "bank-add" and "preset-add" read "is-insert".
template <class T>
void registerPresetManagerEvents(CClassDescriptor* d) {
    d->setParamEventHandler(CString("bank-add"), [](CObject* o, CAttrMap* p) {
        return static_cast<T*>(o)->presetCore.onBankAdd(p && p->findOrInsertText("is-insert").getBool(false));
    });
    d->setEventHandler(CString("bank-can-rename"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onBankCanRename(); });
    d->setEventHandler(CString("bank-delete"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onBankDelete(); });
    d->setEventHandler(CString("bank-load"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onBankLoad(); });
    d->setEventHandler(CString("bank-rename"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onBankRename(); });
    d->setEventHandler(CString("bank-save"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onBankSave(); });
    d->setParamEventHandler(CString("perform-bank-load"),
                            [](CObject* o, CAttrMap* p) { return static_cast<T*>(o)->presetCore.onPerformBankLoad(p); });
    d->setParamEventHandler(CString("perform-bank-save"),
                            [](CObject* o, CAttrMap* p) { return static_cast<T*>(o)->presetCore.onPerformBankSave(p); });
    d->setParamEventHandler(CString("perform-preset-load"),
                            [](CObject* o, CAttrMap* p) { return static_cast<T*>(o)->presetCore.onPerformPresetLoad(p); });
    d->setParamEventHandler(CString("perform-preset-save"),
                            [](CObject* o, CAttrMap* p) { return static_cast<T*>(o)->presetCore.onPerformPresetSave(p); });
    d->setEventHandler(CString("preset-activate"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetActivate(); });
    d->setParamEventHandler(CString("preset-add"), [](CObject* o, CAttrMap* p) {
        return static_cast<T*>(o)->presetCore.onPresetAdd(p && p->findOrInsertText("is-insert").getBool(false));
    });
    d->setEventHandler(CString("preset-can-rename"),
                       [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetCanRename(); });
    d->setEventHandler(CString("preset-delete"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetDelete(); });
    d->setEventHandler(CString("preset-load"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetLoad(); });
    d->setEventHandler(CString("preset-rename"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetRename(); });
    d->setEventHandler(CString("preset-replace"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetReplace(); });
    d->setEventHandler(CString("preset-save"), [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetSave(); });
    d->setEventHandler(CString("preset-set-default"),
                       [](CObject* o) { return static_cast<T*>(o)->presetCore.onPresetSetDefault(); });
    d->setEventHandler(CString("preset-update"), [](CObject* o) { return static_cast<T*>(o)->rebuildLists(); });
    d->setEventHandler(CString("shared-banks-update"),
                       [](CObject* o) { return static_cast<T*>(o)->presetCore.onSharedBanksUpdate(); });
}

} // namespace qor

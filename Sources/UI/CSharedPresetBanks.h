// The user's shared preset banks as a view holds them: the banks of one application-data item, named by
// the view's "store-name" and kept in the global store with "is-global-data" (the local one without),
// read at set-up and again whenever a holder of the process saves the item. The item's bridge posts
// "shared-banks-update" to the view, which reads the banks again on its own thread. The preset
// manager's model and the quick preset lists hold their banks this way.
//
// The item: a count and that many bank records.
//
// The view's thread only; the bridge is called from the saving thread.
#pragma once

#include <atomic>

#include "Audio/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CByteBuffer.h"
#include "Core/CString.h"

namespace qor {

class CApplicationData;
class CError;
class CObject;
class CSharedPresetBanks;

class CSharedPresetBanksBridge : public CApplicationDataBridge<CSharedPresetBanks> {
public:
    explicit CSharedPresetBanksBridge(CSharedPresetBanks* owner) : CApplicationDataBridge(owner) {}
    ~CSharedPresetBanksBridge() override { detach(); }
    // Notes a save of the holder's own and posts "shared-banks-update" to its view; nothing else (any
    // thread).
    void onBridgeEvent(const CBridgeEvent* event) override;
};

class CSharedPresetBanks {
public:
    // The view gives the attributes and receives the update events; it outlives the holder's bridge.
    explicit CSharedPresetBanks(CObject* view) : m_banksView(view) {}
    virtual ~CSharedPresetBanks();
    CSharedPresetBanks(const CSharedPresetBanks&) = delete;
    CSharedPresetBanks& operator=(const CSharedPresetBanks&) = delete;

    // The view's "is-check-routing-compatibility", "is-global-data", "is-mid-side" and "is-sidechain".
    void readBankFlags();
    // Attaches the bridge to the item (nothing without "store-name"); detaches it.
    void attachStore();
    void detachStore();

    CApplicationData& store() const;
    CString storeName() const;
    // The item's bytes as the store holds them (reread: from its files). False, with nothing read,
    // without "store-name" or without stored bytes.
    bool loadItem(CByteBuffer& bytes, bool reread) const;
    // Saves the bytes under the item name in the store as this holder's save.
    void saveItem(const CString& itemName, const CByteBuffer& bytes);
    // The banks of an item's bytes in place of the shared banks; an item that cannot be read whole
    // changes nothing, unless keepPartial (then the banks read so far replace them). Returns the
    // reading error.
    CError* takeBanks(const CByteBuffer& bytes, bool keepPartial);

    // A shared-bank preset's row title: its display name, "(n/a) " before it when the routing is checked
    // and cannot take it (isAvailable, when given, tells which).
    CString presetTitle(const CAudioPreset& preset, bool* isAvailable = nullptr) const;
    // What a list shows of a preset's full name: the part after the first ':' (the whole name without one).
    static CString displayName(const CString& fullName);

    // The item's bytes. On failure `banks` holds the banks read so far (the last one as far as it was
    // read).
    static CError* readBanksItem(const CByteBuffer& bytes, CPtrArray<CAudioPresetBank>& banks);
    static CError* writeBanksItem(const CPtrArray<CAudioPresetBank>& banks, CByteBuffer& out);

    bool isCheckRoutingCompatibility = false;
    bool isGlobalData = false;
    bool isMidSide = false;
    bool isSidechain = false;
    CPtrArray<CAudioPresetBank> sharedBanks;
    CSharedPresetBanksBridge listBridge{this};

protected:
    CObject* const m_banksView;
    // Set by the bridge when the store announces a save of this holder's own.
    std::atomic<bool> m_ownSaveNotified{false};

    friend class CSharedPresetBanksBridge;
};

} // namespace qor

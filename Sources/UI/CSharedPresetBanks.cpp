/*
 * Reads and writes the shared preset banks item and ties a holder to the attributes of its view.
 * The view's flags choose the global or the local application-data store and, when routing checks
 * are on, mark the presets that the current routing cannot take. takeBanks parses the bytes
 * through readBanksItem into a scratch array and then moves the banks into sharedBanks.
 * writeBanksItem writes the same layout: a count, then the record of each bank. The bridge,
 * attached by attachStore, only notes the holder's own saves and posts an update event to the
 * view.
 */
#include "UI/CSharedPresetBanks.h"

#include "Audio/CAudioParamRegistry.h"
#include "Core/CApplicationData.h"
#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"

namespace qor {

namespace {

constexpr int32_t kSharedBanksFirstChunk = 2048;
// The smallest bank record (empty name, no presets) on a stream.
constexpr int32_t kSharedBanksMinBankBytes = 8;

} // namespace

void CSharedPresetBanksBridge::onBridgeEvent(const CBridgeEvent* event) {
    CSharedPresetBanks* holder = owner();
    // saveItem passes this holder as the saver, so the flag is set only for this holder's own
    // writes. The update event is posted to the view either way.
    if (event && event->source == holder) holder->m_ownSaveNotified = true;
    CObject* view = holder->m_banksView;
    CAttrMap params;
    view->postEvent(view->fullName, CString("shared-banks-update"), &params);
}

CSharedPresetBanks::~CSharedPresetBanks() {
    // Detaching first stops bridge events from reaching a holder that is being torn down, before
    // the owned banks are emptied.
    listBridge.detach();
    sharedBanks.clearOwned();
}

void CSharedPresetBanks::readBankFlags() {
    isCheckRoutingCompatibility = m_banksView->getAttrBool(CString("is-check-routing-compatibility"));
    isGlobalData = m_banksView->getAttrBool(CString("is-global-data"));
    isMidSide = m_banksView->getAttrBool(CString("is-mid-side"));
    isSidechain = m_banksView->getAttrBool(CString("is-sidechain"));
}

CApplicationData& CSharedPresetBanks::store() const {
    if (isGlobalData) return CGlobalData::instance();
    return CLocalData::instance();
}

CString CSharedPresetBanks::storeName() const {
    return m_banksView->getAttrString(CString("store-name"));
}

void CSharedPresetBanks::attachStore() {
    const CString name = storeName();
    if (!name.isEmpty()) listBridge.attachItem(&store(), name);
}

void CSharedPresetBanks::detachStore() {
    listBridge.detach();
}

// Without a store name, nothing is read. Otherwise the result is true only when the store
// delivered at least one byte; reread is passed straight to the store.
bool CSharedPresetBanks::loadItem(CByteBuffer& bytes, bool reread) const {
    const CString name = storeName();
    if (name.isEmpty()) return false;
    store().load(name, bytes, CApplicationData::kTypePresetList, reread);
    return bytes.size() != 0;
}

void CSharedPresetBanks::saveItem(const CString& itemName, const CByteBuffer& bytes) {
    store().save(itemName, bytes, this, CApplicationData::kTypePresetList);
}

CError* CSharedPresetBanks::takeBanks(const CByteBuffer& bytes, bool keepPartial) {
    // Read into a scratch array: the banks are replaced only when the item is whole (or keepPartial).
    CPtrArray<CAudioPresetBank> banks;
    CError* error = readBanksItem(bytes, banks);
    // With keepPartial, banks read before the failure, including a half-loaded last one, still
    // replace sharedBanks, and the error is returned as well.
    if (error && !keepPartial) return error; // the banks stay; the scratch goes with `banks`
    sharedBanks.clearOwned();
    for (CAudioPresetBank* bank : banks)
        sharedBanks.append(bank);
    // The scratch array gives up its pointers so that its destruction does not take the banks that
    // sharedBanks now holds.
    banks.setCount(0);
    return error;
}

CError* CSharedPresetBanks::writeBanksItem(const CPtrArray<CAudioPresetBank>& banks, CByteBuffer& out) {
    CMemoryWriteBuffer buffer(kSharedBanksFirstChunk);
    // On any write failure the function returns early and `out` is never touched.
    if (CError* error = buffer.writeInt(int32_t(banks.count()))) return passError(error);
    for (const CAudioPresetBank* bank : banks) {
        if (CError* error = bank->save(buffer)) return passError(error);
    }
    buffer.getData(out, true);
    return nullptr;
}

CError* CSharedPresetBanks::readBanksItem(const CByteBuffer& bytes, CPtrArray<CAudioPresetBank>& banks) {
    CMemoryReader reader(bytes.data(), bytes.size());
    int32_t count = 0;
    // The 4 count bytes are subtracted from the size. With 100 bytes, a count of 13 needs 104 > 96
    // and fails, while 12 needs 96 and passes. The int64 product keeps a huge count from
    // overflowing. A count of zero or below reads no banks and succeeds.
    if (CError* error = reader.readInt(count)) return passError(error);
    // Every bank takes at least its empty record: a count beyond the bytes fails before anything is made.
    if (count > 0 && int64_t(count) * kSharedBanksMinBankBytes > int64_t(bytes.size()) - 4)
        return raiseError(CString(),
                          "@qorstr_CPresetManager_readSharedBanks_Count The bank count %1 exceeds the data.",
                          CString::fromInt(count));
    for (int32_t i = 0; i < count; ++i) {
        CAudioPresetBank* bank = new CAudioPresetBank;
        // The bank is appended before it loads, so a failing load leaves the partly read bank in
        // `banks` for the caller.
        banks.append(bank);
        if (CError* error = bank->load(reader)) return passError(error);
    }
    return nullptr;
}

CString CSharedPresetBanks::displayName(const CString& fullName) {
    CString id;
    CString name;
    CAudioParamRegistry::splitPresetName(fullName, id, name);
    return name;
}

CString CSharedPresetBanks::presetTitle(const CAudioPreset& preset, bool* isAvailable) const {
    // With routing checks off, every preset counts as available.
    const bool available = !isCheckRoutingCompatibility || preset.isRoutingCompatible(isMidSide, isSidechain);
    if (isAvailable) *isAvailable = available;
    CString title;
    if (!available) title = CString("(n/a) ");
    title.append(displayName(preset.name));
    return title;
}

} // namespace qor

/*
 * Implements the preset manager's model: shared banks kept in a local store item, the session and
 * factory preset names reported by the audio side's registry, and file load and save for banks and
 * presets. Bank rows are numbered with session at 0, factory at 1 and shared bank k at row k+2;
 * selection() turns the view's rows into these indexes. Work the audio side must do (state
 * capture, bank or preset export, default preset) is sent with a fresh request id stored in
 * pendingRequests and completed in receivePreset or receiveBank. Each edit to sharedBanks ends in
 * saveSharedBanks; the store's notification (onSharedBanksUpdate) then rereads the item and
 * rebuilds the view. init must run before initChilds, and deinit undoes the store attachment and
 * the registry listening.
 */
#include "UI/CPresetManagerCore.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CApplicationData.h"
#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Platform/Files.h"
#include "Platform/Process.h"
#include "UI/CFileDialog.h"
#include "UI/CParamGroupSelector.h"

namespace qor {

namespace {

// The first chunk size given to each memory write buffer used here.
constexpr int32_t kFirstChunk = 2048;

// Holds a FileFault value set by setFileFaultForTesting and read at each writeBlockFile; it is
// atomic, so it may be set from another thread.
std::atomic<int> fileFault{0};

// Only the registry id part of a preset's full name is kept; loaded presets must carry the current
// registryId to be accepted.
CString idOf(const CString& fullName) {
    CString id;
    CString name;
    CAudioParamRegistry::splitPresetName(fullName, id, name);
    return id;
}

CString joined(const CString& a, const char* b) {
    CString s(a);
    s.appendText(b);
    return s;
}

// The perform events' file: "path" followed by "filename"; empty when "filename" is.
CString chosenFile(CAttrMap* params, CString& fileName) {
    // With null params, fileName is left as the caller passed it (empty), so the caller returns
    // without doing anything. Otherwise, for example, path "/a/" and filename "x.cbf" give
    // "/a/x.cbf".
    if (!params) return CString();
    fileName = params->findOrInsertText("filename").getString();
    CString full = params->findOrInsertText("path").getString();
    full.append(fileName);
    return full;
}

// A preset's or bank's record; the bytes written before an error are kept.
template <class T>
CError* recordBytes(const T& record, CByteBuffer& out) {
    // The buffer's bytes are taken even when save failed, so the caller receives partial bytes
    // together with the error.
    CMemoryWriteBuffer buffer(kFirstChunk);
    CError* error = record.save(buffer);
    buffer.getData(out, true);
    return error;
}

// Reads the single block of a disk file.
CError* readFileBlock(const CString& path, uint32_t blockId, CByteBuffer& payload) {
    CFileReader reader;
    // The open's error is returned with the path. A close error is discarded; a read error is
    // returned only after the reader has been closed.
    if (CError* error = reader.open(path, 0)) return passError(error, path);
    CError* error = reader.readCompressedData(payload, blockId);
    if (CError* closeError = reader.close()) delete closeError;
    if (error) return passError(error, path);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Buttons

CPresetManagerButtons CPresetManagerButtons::forSelection(bool sharedBankSelected, bool factorySelected,
                                                          bool presetSelected) {
    // Each field true means that button is disabled. For example, factory row plus a selected
    // preset disables bank delete, add, delete, replace and load, while save, activate and
    // set-default stay enabled; session row plus a selected preset leaves load enabled, because
    // load is only blocked for factory or when no preset is selected.
    CPresetManagerButtons b;
    b.bankDelete = !sharedBankSelected;
    b.presetAdd = !sharedBankSelected;
    b.presetDelete = !sharedBankSelected || !presetSelected;
    b.presetReplace = !sharedBankSelected || !presetSelected;
    b.presetLoad = !sharedBankSelected && (factorySelected || !presetSelected);
    b.presetSave = !presetSelected;
    b.presetActivate = !presetSelected;
    b.presetSetDefault = !presetSelected;
    return b;
}

// ---------------------------------------------------------------------------------------------------
// Set-up

CPresetManagerCore::CPresetManagerCore(CObject* owner, CPresetManagerViews* views)
    : CSharedPresetBanks(owner), m_owner(owner), m_views(views) {}

CPresetManagerCore::~CPresetManagerCore() {
    detachStore();
}

CString CPresetManagerCore::attr(const char* name) const {
    return m_owner->getAttrString(CString(name));
}

CAudioInterfaceClient* CPresetManagerCore::client() {
    return interfaceClient.resolve();
}

// Binds the audio client through the "interface-client" attribute as required, and looks up an
// optional group selector. The dialogs' result events ("on-bank-load" and the others) are routed
// to the "perform-..." events handled by onPerform*.
CError* CPresetManagerCore::init() {
    readBankFlags();
    interfaceClient.bind(m_owner, CString(), CString(), nullptr, CString("interface-client"));
    interfaceClient.isRequired = true;
    groupSelector = nullptr;
    if (CError* error = m_owner->findObjectByAttr(groupSelector, CString("group-selector"), false))
        return passError(error, m_owner->fullName);
    const CString& self = m_owner->fullName;
    m_owner->listenObject(self, CString("on-bank-load"), CString("perform-bank-load"));
    m_owner->listenObject(self, CString("on-bank-save"), CString("perform-bank-save"));
    m_owner->listenObject(self, CString("on-preset-load"), CString("perform-preset-load"));
    m_owner->listenObject(self, CString("on-preset-save"), CString("perform-preset-save"));
    return nullptr;
}

CError* CPresetManagerCore::initChilds() {
    const CString registry = attr("param-registry");
    // Registry listening starts only with a non-empty "param-registry" and a resolved client;
    // otherwise only the shared banks are shown.
    if (!registry.isEmpty()) {
        if (CAudioInterfaceClient* c = client()) c->listenRegistry(registry, this, registryListenerId);
    }
    // The store is attached before the first read, so that later saves notify this model.
    attachStore();
    // This first read keeps a damaged item's partial banks and only logs the error; the rebuild
    // below fills the lists even when there is no stored item.
    logAndFree(readSharedBanks(true));
    if (CError* error = m_views->rebuildLists()) return passError(error, m_owner->fullName);
    return nullptr;
}

void CPresetManagerCore::deinit() {
    // The store is detached first, so that no update reaches the view while it is being torn down;
    // the registry is left only if it was joined.
    detachStore();
    if (isListening()) {
        if (CAudioInterfaceClient* c = client()) c->unlistenRegistry(registryListenerId);
    }
}

void CPresetManagerCore::updateRegistry(bool factory, const CString& id, const CStringArray& names,
                                        int32_t current) {
    // A factory report replaces only the factory names; a session report replaces the session
    // names and the current program used for the arrow.
    registryId = id;
    if (factory) {
        factoryPresetNames.assign(names);
    } else {
        sessionPresetNames.assign(names);
        currentProgram = current;
    }
    logAndFree(m_views->rebuildLists());
}

// ---------------------------------------------------------------------------------------------------
// Shared banks

CString CPresetManagerCore::damagedItemName(const CString& storeName) {
    // For example "banks" gives "banks.damaged".
    return joined(storeName, ".damaged");
}

CError* CPresetManagerCore::saveSharedBanks() {
    const CString storeName = this->storeName();
    // Without a store name nothing is saved and no error is raised.
    if (storeName.isEmpty()) return nullptr;
    CByteBuffer bytes;
    // A failed serialisation stops the save before the damaged item is touched or the store item
    // is replaced.
    if (CError* error = writeBanksItem(sharedBanks, bytes)) return passError(error, m_owner->fullName);
    if (m_hasDamagedItem) {
        // The item as it was read keeps what could not be read; it goes aside before it is replaced.
        saveItem(damagedItemName(storeName), m_damagedItem);
        m_hasDamagedItem = false;
        m_damagedItem.clear();
    }
    // Cleared right before the save, so that only a notification raised by this save counts.
    m_ownSaveNotified = false;
    saveItem(storeName, bytes);
    if (listBridge.base() && !m_ownSaveNotified) {
        // The store could not write its file, so no notification comes to rebuild the lists: they are
        // rebuilt from the store's copy, which holds the change until a later save writes it.
        debugLog(joined(storeName, ": shared banks not written; lists rebuilt from the store"));
        logAndFree(readSharedBanks(false));
    }
    return nullptr;
}

CError* CPresetManagerCore::readSharedBanks(bool reread) {
    CByteBuffer bytes;
    // Returns without a rebuild when loadItem finds nothing to read.
    if (!loadItem(bytes, reread)) return nullptr;
    // On the first read (reread true) partial banks are kept and the error is only logged; on a
    // notified reread the error is returned and the lists are not rebuilt.
    if (CError* error = replaceSharedBanks(bytes, reread)) {
        if (!reread) return passError(error, m_owner->fullName);
        logAndFree(passError(error, m_owner->fullName));
    }
    if (CError* rebuild = m_views->rebuildLists()) return passError(rebuild, m_owner->fullName);
    return nullptr;
}

CError* CPresetManagerCore::replaceSharedBanks(const CByteBuffer& bytes, bool keepPartial) {
    // When keepPartial is set and takeBanks fails, the raw bytes are kept so that the next save
    // puts them aside under damagedItemName.
    CError* error = takeBanks(bytes, keepPartial);
    if (error && keepPartial) {
        m_damagedItem = bytes;
        m_hasDamagedItem = true;
    }
    return error;
}

CError* CPresetManagerCore::onSharedBanksUpdate() {
    // Store notification: the item is read again and the lists are rebuilt; errors are logged
    // rather than returned.
    logAndFree(readSharedBanks(false));
    return nullptr;
}

void CPresetManagerCore::saveBanksLogged() {
    logAndFree(saveSharedBanks());
}

// ---------------------------------------------------------------------------------------------------
// Files

void CPresetManagerCore::setFileFaultForTesting(FileFault fault) {
    fileFault = int(fault);
}

// Rejects a path that does not map to a system path, or that maps to an empty one or one ending in
// "/". The record is compressed as a single block, written to "<path>.<process id>.tmp" (for
// example "a.cpf.1234.tmp") and then moved over the target, so a failed write leaves the old file
// in place.
CError* CPresetManagerCore::writeBlockFile(const CString& path, uint32_t blockId, const CByteBuffer& record) {
    std::string target;
    if (!streams::systemPath(path, target) || target.empty() || target.back() == '/')
        return raiseError(path, "@qorstr_CPresetManager_writeFile_Name Unable to write file '%1'.", path);
    CMemoryWriteBuffer block(kFirstChunk);
    if (CError* error = block.writeCompressedData(record, blockId)) return passError(error, path);
    CByteBuffer bytes;
    block.getData(bytes, true);

    CString temporary(path);
    temporary.appendText(".");
    temporary.append(CString::fromInt(int(sys::currentProcessId())));
    temporary.appendText(".tmp");
    std::string temporaryPath;
    streams::systemPath(temporary, temporaryPath);
    // The injected fault is read once per write, so every step of one write sees the same value.
    const FileFault fault = FileFault(fileFault.load());

    CFileWriter writer;
    CError* error = writer.open(temporary, 0, false);
    if (!error) {
        error = writer.write(bytes.data(), bytes.size());
        if (!error && fault == FileFault::write)
            error = raiseError(path, "@qorstr_CPresetManager_writeFile_Test Injected failure.");
    }
    // The close can fail too (a full disk shows there): the file is then incomplete.
    CError* closeError = writer.close();
    if (!closeError && fault == FileFault::close)
        closeError = raiseError(path, "@qorstr_CPresetManager_writeFile_Test Injected failure.");
    // A write error wins over a close error, and the close error is then freed; with no write
    // error, the close error becomes the result.
    if (!error) error = closeError;
    else delete closeError;
    if (!error) {
        // The replace fault reports a non-zero code without calling replaceFile, which exercises
        // the error path below.
        const int code = fault == FileFault::replace ? 5 : sys::replaceFile(temporaryPath, target);
        if (code != 0)
            error = raiseError(
                path, "@qorstr_CPresetManager_writeFile_Replace Unable to replace file '%1' (error %2).",
                path, CString::fromInt(code));
    }
    if (error) {
        // On any failure the temporary file is removed, so no partial file is left next to the
        // target.
        sys::removeFile(temporaryPath);
        return passError(error, path);
    }
    return nullptr;
}

CError* CPresetManagerCore::readBankFile(const CString& path, CAudioPresetBank& bank) {
    CByteBuffer payload;
    // The block id must be the bank's own, so a preset file is not read as a bank; readFileBlock's
    // error already names the path.
    if (CError* error = readFileBlock(path, CAudioPresetBank::kBlockId, payload)) return error;
    CMemoryReader reader(payload.data(), payload.size());
    if (CError* error = bank.load(reader)) return passError(error, path);
    return nullptr;
}

CError* CPresetManagerCore::readPresetFile(const CString& path, CAudioPreset& preset) {
    CByteBuffer payload;
    if (CError* error = readFileBlock(path, CAudioPreset::kBlockId, payload)) return error;
    CMemoryReader reader(payload.data(), payload.size());
    if (CError* error = preset.load(reader)) return passError(error, path);
    return nullptr;
}

// Reports a file failure to the user by running the named command on the view; only the command's
// own error is returned, with the caller's place.
CError* CPresetManagerCore::failed(const char* command, CSourcePlace where) {
    if (CError* error = m_views->runCommand(CString(command)))
        return passError(error, m_owner->fullName, where);
    return nullptr;
}

CError* CPresetManagerCore::writeBankFile(const CString& path, const CByteBuffer& record) {
    // The detailed error is dropped; the user gets the "error-bank-save" command instead.
    if (CError* error = writeBlockFile(path, CAudioPresetBank::kBlockId, record)) {
        delete error;
        return failed("error-bank-save");
    }
    return nullptr;
}

CError* CPresetManagerCore::writePresetFile(const CString& path, const CByteBuffer& record) {
    if (CError* error = writeBlockFile(path, CAudioPreset::kBlockId, record)) {
        delete error;
        return failed("error-preset-save");
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Selections and requests

void CPresetManagerCore::selection(int32_t& b, int32_t& k, int32_t& p) const {
    // b is the bank row and k the shared bank index (b-2): session gives k=-2 and factory k=-1.
    // Without a bank list, b=-1 and k=0, which is the only shared bank shown.
    if (m_views->hasBankList()) {
        b = m_views->selectedBankRow();
        k = b - 2;
    } else {
        b = -1;
        k = 0;
    }
    p = m_views->selectedPresetRow();
}

bool CPresetManagerCore::fitsParameters(const CAudioPreset& preset) {
    // With no client it also returns true, so the preset is accepted without a parameter check.
    if (!isListening()) return true; // no parameters to read it against; its registry id was checked
    CAudioInterfaceClient* c = client();
    return !c || c->checkPreset(registryListenerId, preset);
}

int32_t CPresetManagerCore::nextRequestId() {
    // Pre-increment: the first id is lastRequestId+1, and each request gets a new key in
    // pendingRequests.
    return ++lastRequestId;
}

int32_t CPresetManagerCore::channelGroup() const {
    // -1 when there is no group selector.
    return groupSelector ? groupSelector->currentGroup : -1;
}

CError* CPresetManagerCore::openFileDialog(int32_t mode, const CString& fileName, const char* ext,
                                           const char* description, const char* resultEvent,
                                           const char* folderKey) {
    // The result event names the event the dialog raises on the owner; folderKey keeps a separate
    // remembered folder for bank and preset files.
    CFileDialogRequest request;
    request.mode = mode;
    request.fileName = fileName;
    request.filters.findOrInsert(CString(ext))->value = CString(description);
    request.resultEvent = CString(resultEvent);
    request.folderKey = CString(folderKey);
    if (CError* error = CFileDialog::createDialog(m_owner, request))
        return passError(error, m_owner->fullName);
    return nullptr;
}

CError* CPresetManagerCore::onBankLoad() {
    return openFileDialog(CFileDialogRequest::kOpen, CString(), "cbf", "Compressed bank files", "on-bank-load",
                          "defpath-bank");
}

CError* CPresetManagerCore::onBankSave() {
    // The suggested name is the prefix plus the selected bank's title, e.g. "My-" and "Drums" give
    // "My-Drums"; without a bank list only the prefix is used.
    CString name = attr("filename-prefix");
    if (m_views->hasBankList()) name.append(m_views->rowText(true, m_views->selectedBankRow()));
    return openFileDialog(CFileDialogRequest::kSave, name, "cbf", "Compressed bank files", "on-bank-save",
                          "defpath-bank");
}

CError* CPresetManagerCore::onPresetLoad() {
    return openFileDialog(CFileDialogRequest::kOpen, CString(), "cpf", "Compressed preset files",
                          "on-preset-load", "defpath-preset");
}

CError* CPresetManagerCore::onPresetSave() {
    CString name = attr("filename-prefix");
    name.append(m_views->rowText(false, m_views->selectedPresetRow()));
    return openFileDialog(CFileDialogRequest::kSave, name, "cpf", "Compressed preset files", "on-preset-save",
                          "defpath-preset");
}

// ---------------------------------------------------------------------------------------------------
// File operations

CError* CPresetManagerCore::onPerformBankLoad(CAttrMap* params) {
    // The bank is inserted after the selected shared bank: k is clamped to the range -1..count-1.
    // Session (k=-2) gives a=-1, so it goes to index 0 and row 2 is revealed; k=1 with three banks
    // gives index 2 and row 4.
    int32_t b, k, p;
    selection(b, k, p);
    int32_t a = k;
    if (a < 0) a = -1;
    if (a >= sharedBanks.count()) a = sharedBanks.count() - 1;
    CString fileName;
    const CString path = chosenFile(params, fileName);
    if (fileName.isEmpty()) return nullptr;
    CAudioPresetBank loaded;
    if (CError* error = readBankFile(path, loaded)) {
        delete error;
        return failed("error-bank-load");
    }
    // A single preset with another registry id or unmatched parameters rejects the whole bank.
    for (const CAudioPreset* preset : loaded.presets) {
        if (idOf(preset->name) != registryId || !fitsParameters(*preset)) return failed("error-bank-load");
    }
    // The new bank is owned by sharedBanks, which deletes its banks in onBankDelete.
    CAudioPresetBank* bank = new CAudioPresetBank;
    bank->assign(loaded);
    sharedBanks.insertAt(a + 1, bank);
    saveBanksLogged();
    if (m_views->hasBankList()) m_views->revealRow(true, a + 3);
    return nullptr;
}

CError* CPresetManagerCore::onPerformPresetLoad(CAttrMap* params) {
    int32_t b, k, p;
    selection(b, k, p);
    CString fileName;
    const CString path = chosenFile(params, fileName);
    if (fileName.isEmpty()) return nullptr;
    CAudioPreset loaded;
    if (CError* error = readPresetFile(path, loaded)) {
        delete error;
        return failed("error-preset-load");
    }
    if (idOf(loaded.name) != registryId || !fitsParameters(loaded)) return failed("error-preset-load");
    int32_t q = p;
    // An empty list or no selection gives q=-1, so the preset goes to index 0; p=3 inserts it at 4
    // and reveals row 4.
    if (q < -1 || m_views->isPresetListEmpty()) q = -1;
    // On the session bank the preset is activated on the audio side instead of being stored; a
    // refused activation shows "error-preset-type".
    if (k == -2) {
        if (!isListening()) return nullptr;
        CAudioInterfaceClient* c = client();
        if (!c) return nullptr;
        if (!c->activatePreset(registryListenerId, loaded, -1)) return failed("error-preset-type");
        return nullptr;
    }
    // Factory (k=-1) and out-of-range banks take nothing; a selection past the bank's end also
    // stores nothing.
    if (k < 0 || k >= sharedBanks.count()) return nullptr;
    CAudioPresetBank* bank = sharedBanks[k];
    if (q >= bank->count()) return nullptr;
    CAudioPreset* preset = new CAudioPreset;
    preset->assign(loaded);
    bank->presets.insertAt(q + 1, preset);
    saveBanksLogged();
    m_views->revealRow(false, q + 1);
    return nullptr;
}

CError* CPresetManagerCore::onPerformBankSave(CAttrMap* params) {
    int32_t b, k, p;
    selection(b, k, p);
    CString fileName;
    const CString path = chosenFile(params, fileName);
    if (fileName.isEmpty()) return nullptr;
    // Session and factory banks live on the audio side: a bank is requested, and receiveBank
    // writes it to the file; the third argument is true for factory.
    if (k == -2 || k == -1) {
        CAudioInterfaceClient* c = isListening() ? client() : nullptr;
        if (!c) return nullptr;
        const int32_t r = nextRequestId();
        CPresetRequest& request = pendingRequests.findOrInsert(r)->value;
        request.isBankFile = true;
        request.path = path;
        c->requestBank(registryListenerId, uint32_t(r), k == -1);
        return nullptr;
    }
    if (k < 0 || k >= sharedBanks.count()) return nullptr;
    CByteBuffer bytes;
    // A shared bank is written straight from memory; serialisation and write errors are logged,
    // not returned.
    logAndFree(recordBytes(*sharedBanks[k], bytes));
    logAndFree(writeBankFile(path, bytes));
    return nullptr;
}

CError* CPresetManagerCore::onPerformPresetSave(CAttrMap* params) {
    int32_t b, k, p;
    selection(b, k, p);
    CString fileName;
    const CString path = chosenFile(params, fileName);
    // Nothing is saved without a file name or a selected preset.
    if (fileName.isEmpty() || p < 0) return nullptr;
    // With a bank list, a negative k means session or factory: the preset is requested from the
    // audio side and written by receivePreset.
    if (m_views->hasBankList() && k < 0) {
        CAudioInterfaceClient* c = isListening() ? client() : nullptr;
        if (!c || k < -2) return nullptr;
        const int32_t r = nextRequestId();
        CPresetRequest& request = pendingRequests.findOrInsert(r)->value;
        request.isPresetFile = true;
        request.path = path;
        c->requestPreset(registryListenerId, uint32_t(r), k == -1, p, -1);
        return nullptr;
    }
    if (k >= sharedBanks.count() || p >= sharedBanks[k]->count()) return nullptr;
    CByteBuffer bytes;
    logAndFree(recordBytes(*sharedBanks[k]->preset(p), bytes));
    logAndFree(writePresetFile(path, bytes));
    return nullptr;
}

void CPresetManagerCore::receiveBank(uint32_t requestId, const CAudioPresetBank& bank) {
    // Unknown ids (already completed or never sent) are ignored; the entry is erased once the bank
    // has been written.
    auto it = pendingRequests.find(int32_t(requestId));
    if (!it) return;
    if (it->value.isBankFile) {
        CByteBuffer bytes;
        logAndFree(recordBytes(bank, bytes));
        logAndFree(writeBankFile(it->value.path, bytes));
    }
    pendingRequests.erase(int32_t(requestId));
}

// ---------------------------------------------------------------------------------------------------
// Editing

CError* CPresetManagerCore::onBankAdd(bool isInsert) {
    // Banks can only be added with a bank list, because without one the view has no bank rows.
    if (!m_views->hasBankList()) return nullptr;
    int32_t b, k, p;
    selection(b, k, p);
    CAudioPresetBank* bank = new CAudioPresetBank;
    // A plain string: the name is never read as an expression.
    bank->name = attr("defbankname");
    int32_t r;
    if (isInsert) {
        // Inserting goes before the selected shared row, or at row 2 when session or factory is
        // selected, clamped to one past the end. For example b=0 gives row 2 (index 0); b=4 with
        // two shared banks gives index 2. Appending gives row count+2 before the append, i.e. the
        // new last row.
        r = b < 2 ? 2 : b;
        if (r - 2 > sharedBanks.count()) r = sharedBanks.count() + 2;
        sharedBanks.insertAt(r - 2, bank);
    } else {
        r = sharedBanks.count() + 2;
        sharedBanks.append(bank);
    }
    saveBanksLogged();
    m_views->revealRow(true, r);
    // The next rebuild starts an in-place edit of the revealed new row.
    isBankRenamePending = true;
    return nullptr;
}

CError* CPresetManagerCore::onBankCanRename() {
    // Only shared bank rows (2 and up) can be renamed.
    if (!m_views->hasBankList() || m_views->selectedBankRow() <= 1) return nullptr;
    if (CError* error = m_views->beginRename(true)) return passError(error, m_owner->fullName);
    return nullptr;
}

CError* CPresetManagerCore::onBankRename() {
    if (!m_views->hasBankList()) return nullptr;
    const int32_t b = m_views->selectedBankRow();
    if (b <= 1 || b - 2 >= sharedBanks.count()) return nullptr;
    // The name is taken from the edited row's text as typed.
    sharedBanks[b - 2]->name = m_views->rowText(true, b);
    saveBanksLogged();
    return nullptr;
}

CError* CPresetManagerCore::onBankDelete() {
    if (!m_views->hasBankList()) return nullptr;
    const int32_t b = m_views->selectedBankRow();
    // Session and factory rows cannot be deleted, nor can a stale row beyond the banks.
    if (b <= 1 || b - 2 >= sharedBanks.count()) return nullptr;
    delete sharedBanks[b - 2];
    sharedBanks.removeAt(b - 2);
    saveBanksLogged();
    return nullptr;
}

CError* CPresetManagerCore::onPresetAdd(bool isInsert) {
    // Add and replace both capture the audio side's current state; the preset is stored later in
    // receivePreset.
    requestCurrentState(isInsert, false);
    return nullptr;
}

CError* CPresetManagerCore::onPresetReplace() {
    requestCurrentState(false, true);
    return nullptr;
}

void CPresetManagerCore::requestCurrentState(bool isInsert, bool isReplace) {
    if (!isListening()) return;
    int32_t b, k, p;
    selection(b, k, p);
    // A shared bank must be selected (when there is a bank list) and a registry id known. Without
    // a bank list and with no banks, an empty first bank is created so that k=0 is valid.
    if ((m_views->hasBankList() && b < 2) || registryId.isEmpty()) return;
    if (sharedBanks.count() == 0) sharedBanks.append(new CAudioPresetBank);
    if (k < 0 || k >= sharedBanks.count()) return;
    CAudioInterfaceClient* c = client();
    if (!c) return;
    const int32_t r = nextRequestId();
    CPresetRequest& request = pendingRequests.findOrInsert(r)->value;
    request.isStoreInBank = true;
    request.isInsert = isInsert;
    request.isReplace = isReplace;
    // The index, not the bank, is stored, and receivePreset checks it again against the banks it
    // then has.
    request.bankIndex = k;
    // The -1 preset and the channel group ask for the current state.
    c->requestPreset(registryListenerId, uint32_t(r), false, -1, channelGroup());
}

void CPresetManagerCore::receivePreset(uint32_t requestId, const CAudioPreset& preset) {
    auto it = pendingRequests.find(int32_t(requestId));
    if (!it) return;
    const CPresetRequest request = it->value;
    if (request.isStoreInBank) {
        // The banks may have been read again meanwhile: an index beyond them stores nothing.
        if (request.bankIndex < 0 || request.bankIndex >= sharedBanks.count()) {
            pendingRequests.erase(int32_t(requestId));
            return;
        }
        CAudioPresetBank* bank = sharedBanks[request.bankIndex];
        const int32_t n = bank->count();
        const int32_t p = m_views->selectedPresetRow();
        CAudioPreset* target = nullptr;
        int32_t t = -1;
        CString name;
        if (request.isReplace) {
            // The selection moved off the bank's presets: nothing to overwrite.
            if (p < 0 || p >= n) {
                pendingRequests.erase(int32_t(requestId));
                return;
            }
            target = bank->preset(p);
            t = p;
            name = target->name;
            // A target without a name is left alone; the request is done with.
            if (name.isEmpty()) {
                pendingRequests.erase(int32_t(requestId));
                return;
            }
        } else {
            // A new preset is named "<registryId>:<defpresetname>". It is inserted at the
            // selection when inserting with a valid selection, e.g. n=5 and p=2 give index 2;
            // otherwise it is appended at index n.
            name = registryId;
            name.appendText(":");
            name.append(attr("defpresetname"));
            target = new CAudioPreset;
            if (request.isInsert && p >= 0 && p < n) {
                bank->presets.insertAt(p, target);
                t = p;
            } else {
                bank->presets.append(target);
                t = n;
            }
        }
        // The incoming preset's data replaces the target's, then the name chosen above is
        // restored, so a replace keeps the old name.
        target->assign(preset);
        target->name = name;
        saveBanksLogged();
        m_views->revealRow(false, t);
        // Only a new preset gets an in-place rename at the next rebuild.
        if (!request.isReplace) isPresetRenamePending = true;
    } else {
        CByteBuffer bytes;
        logAndFree(recordBytes(preset, bytes));
        if (request.isPresetFile) {
            logAndFree(writePresetFile(request.path, bytes));
        } else if (request.isSetDefault) {
            // Saved as the store item "default-preset", the same item that is saved directly for
            // shared presets in onPresetSetDefault.
            store().save(CString("default-preset"), bytes, this, CApplicationData::kTypePreset);
        }
    }
    pendingRequests.erase(int32_t(requestId));
}

CError* CPresetManagerCore::onPresetDelete() {
    int32_t b, k, p;
    selection(b, k, p);
    // Only presets of shared banks can be deleted; the stale-index checks guard against a rebuild
    // that has not happened yet.
    if (m_views->hasBankList() && b < 2) return nullptr;
    if (k >= sharedBanks.count() || k < 0) return nullptr;
    CAudioPresetBank* bank = sharedBanks[k];
    if (p < 0 || p >= bank->count()) return nullptr;
    delete bank->presets[p];
    bank->presets.removeAt(p);
    saveBanksLogged();
    return nullptr;
}

CError* CPresetManagerCore::onPresetCanRename() {
    // Factory presets cannot be renamed; session presets are renamed through the audio side in
    // onPresetRename.
    if (m_views->hasBankList() && m_views->selectedBankRow() == 1) return nullptr;
    if (CError* error = m_views->beginRename(false)) return passError(error, m_owner->fullName);
    return nullptr;
}

CError* CPresetManagerCore::onPresetRename() {
    int32_t b, k, p;
    selection(b, k, p);
    if (p < 0) return nullptr;
    const CString text = m_views->rowText(false, p);
    // Session presets are renamed on the audio side; factory (k=-1) and stale indexes fall through
    // to the check below and change nothing.
    if (k == -2) {
        if (!isListening()) return nullptr;
        if (CAudioInterfaceClient* c = client()) c->renamePreset(registryListenerId, p, text);
        return nullptr;
    }
    if (k < 0 || k >= sharedBanks.count() || p >= sharedBanks[k]->count()) return nullptr;
    CAudioPreset* preset = sharedBanks[k]->preset(p);
    // Plain strings: the typed text is taken as it is.
    CString name = idOf(preset->name);
    // The registry id prefix is kept, so "abc:Old" renamed to "New" becomes "abc:New".
    name.appendText(":");
    name.append(text);
    preset->name = name;
    saveBanksLogged();
    return nullptr;
}

CError* CPresetManagerCore::onPresetActivate() {
    if (!isListening()) return nullptr;
    CAudioInterfaceClient* c = client();
    if (!c) return nullptr;
    int32_t b, k, p;
    selection(b, k, p);
    // Session rows switch the program, factory rows activate a factory preset, and any other row
    // (including -1 without a bank list, where k=0) activates a shared preset in the selected
    // channel group.
    if (b == 0) {
        c->setCurrentProgram(registryListenerId, p);
        return nullptr;
    }
    if (b == 1) {
        c->activateFactoryPreset(registryListenerId, p);
        return nullptr;
    }
    if (k < 0 || k >= sharedBanks.count() || p < 0 || p >= sharedBanks[k]->count()) return nullptr;
    c->activatePreset(registryListenerId, *sharedBanks[k]->preset(p), channelGroup());
    return nullptr;
}

CError* CPresetManagerCore::onPresetSetDefault() {
    int32_t b, k, p;
    selection(b, k, p);
    if (p < 0) return nullptr;
    // Session and factory presets are fetched from the audio side (the third argument is true for
    // factory) and stored in receivePreset; with no bank selected (b<0) nothing happens.
    if (m_views->hasBankList() && b < 2) {
        CAudioInterfaceClient* c = isListening() ? client() : nullptr;
        if (!c || b < 0) return nullptr;
        const int32_t r = nextRequestId();
        pendingRequests.findOrInsert(r)->value.isSetDefault = true;
        c->requestPreset(registryListenerId, uint32_t(r), b == 1, p, -1);
        return nullptr;
    }
    if (k < 0 || k >= sharedBanks.count() || p >= sharedBanks[k]->count()) return nullptr;
    CByteBuffer bytes;
    logAndFree(recordBytes(*sharedBanks[k]->preset(p), bytes));
    // A shared preset is serialised here and stored directly as "default-preset".
    store().save(CString("default-preset"), bytes, this, CApplicationData::kTypePreset);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Titles

void CPresetManagerCore::bankTitles(CStringArray& out) const {
    // The two fixed rows come first, so shared bank k lands on row k+2, matching selection().
    out.clearOwned();
    out.append(CString("Session Bank"));
    out.append(CString("Factory ROM"));
    for (const CAudioPresetBank* bank : sharedBanks)
        out.append(bank->name);
}

// Appends without clearing; presetTitles and the fresh array in rebuildLists start out empty.
void CPresetManagerCore::getPresetTitles(int32_t k, CStringArray& out) const {
    if (k < 0 || k >= sharedBanks.count()) return;
    for (const CAudioPreset* preset : sharedBanks[k]->presets)
        out.append(presetTitle(*preset));
}

void CPresetManagerCore::presetTitles(int32_t bankRow, CStringArray& out) const {
    out.clearOwned();
    if (bankRow >= 2) {
        getPresetTitles(bankRow - 2, out);
        return;
    }
    // Session and factory names are shown only while listening; a negative row gives an empty
    // list.
    if (!isListening() || bankRow < 0) return;
    const CStringArray& names = bankRow == 1 ? factoryPresetNames : sessionPresetNames;
    for (const CString* name : names)
        out.append(displayName(*name));
}

} // namespace qor

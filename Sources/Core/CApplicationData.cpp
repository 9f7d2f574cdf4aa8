/*
 * Implements the application-data stores. Each load or save checks the item name, maps it to an
 * event id under the store lock, then serves it from the cache or the first source that opens, or
 * writes a temporary file and renames it over the target. Folders are resolved lazily, once per
 * store, and settleFolders records whether creating the user's folder was tried and worked; a
 * failed attempt leaves the store out of use. Cached bytes are kept by id together with their
 * type, and a successful save notifies the attached bridges after the lock is released.
 */
#include "Core/CApplicationData.h"

#include <atomic>
#include <new>
#include <string>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Platform/AppDataFolders.h"
#include "Platform/Files.h"
#include "Platform/Process.h"

namespace qor {

namespace {

// Set by failNextCloseForTesting and consumed with exchange in writeItem, so only one later
// successful close turns into an error; it is atomic because it is read and written outside the
// store lock.
std::atomic<bool> closeFault{false};

// Joins up to three strings; the third defaults to empty so that two-part joins, such as prefix
// plus name, use the same helper.
CString joined(const CString& a, const CString& b, const CString& c = CString::empty()) {
    CString out(a);
    out.append(b);
    out.append(c);
    return out;
}

// Turns a platform path, held as UTF-8 bytes, into a CString.
CString fromSystem(const std::string& path) {
    CString out;
    out.assignUtf8(path.c_str());
    return out;
}

// Gives only whether the file opened and drops the error, since readItem treats a file that cannot
// be opened as the cue to try the next source.
bool openFile(CFileReader& file, const CString& path) {
    if (CError* error = file.open(path, 0)) {
        delete error;
        return false;
    }
    return true;
}

// Ignores both a path that cannot be converted and the removal result, because every caller is
// already returning a different error.
void unlinkQuietly(const CString& path) {
    std::string system;
    if (streams::systemPath(path, system)) sys::removeFile(system);
}

// Puts the written temporary file in the place of the target: flushed to the disk first, then renamed
// over it, so that the target is either the old file or the complete new one.
bool replaceWith(const CString& temporary, const CString& target) {
    // When either path cannot be converted, replaceFile is never called and neither file is
    // touched.
    std::string from, to;
    return streams::systemPath(temporary, from) && streams::systemPath(target, to) &&
           sys::replaceFile(from, to) == 0;
}

} // namespace

// The base is constructed with deferred opening, so the subject is opened only after every member
// has been initialised.
CApplicationData::CApplicationData(const CString& subFolder, const CString& productSubFolder,
                                   const CString& resourcePrefix)
    : CBridgeBase(CDeferOpen()), m_subFolder(subFolder), m_productSubFolder(productSubFolder),
      m_resourcePrefix(resourcePrefix) {
    openSubject();
}

CApplicationData::~CApplicationData() {
    // No bridge may reach the store while its maps and lock are being destroyed.
    closeSubject();
}

// Refuses the empty name, "." and "..", then scans for '/', '\\' or 0 and stops at the first hit.
// Example: "a/b" is refused at index 1, while "..x" passes.
CError* CApplicationData::checkItemName(const CString& name) {
    const int length = name.length();
    bool refused = length == 0 || (length == 1 && name.charAt(0) == '.') ||
                   (length == 2 && name.charAt(0) == '.' && name.charAt(1) == '.');
    for (int i = 0; i < length && !refused; ++i) {
        const uint32_t c = name.charAt(i);
        refused = c == '/' || c == '\\' || c == 0;
    }
    if (!refused) return nullptr;
    return raiseError(CString::empty(),
                      "@qorstr_CApplicationData_checkItemName_InvalidName Invalid application-data item name "
                      "'%1': it must not be empty, \".\" or \"..\" and must not hold \"/\" or \"\\\".",
                      name);
}

// Example: with the prefix "AppDataLocal_" and the name "Prefs", the file and embedded name is
// "AppDataLocal_Prefs".
CString CApplicationData::fileNameOf(const CString& name) const {
    return joined(m_resourcePrefix, name);
}

// The key is reinterpreted as the address of a CString holding the name; a null key returns 0
// without touching the id map.
int64_t CApplicationData::getEventId(intptr_t key) {
    if (!key) return 0;
    return eventIdOf(*reinterpret_cast<const CString*>(key));
}

// Takes the lock that load and save also hold while they call idOfLocked, so ids are assigned in
// one order.
int32_t CApplicationData::eventIdOf(const CString& name) {
    sys::ScopedLock lock(m_storeLock);
    return idOfLocked(name);
}

// A value of 0 marks a name without an id, which then gets the next one. Example: the first name
// gets 1, a second gets 2, and the first again returns 1.
int32_t CApplicationData::idOfLocked(const CString& name) {
    auto* node = m_idsByName.findOrInsert(name);
    if (node->value == 0) node->value = ++m_lastEventId;
    return node->value;
}

// Only the user folder decides the result; when the platform reports no all-users folder, that
// field is left as it was. Each folder gets "/" and the store's subfolder.
bool CApplicationData::getFolder() {
    const std::string user = sys::userAppDataFolder();
    if (user.empty()) return false;
    m_userFolder = joined(fromSystem(user), CString("/"), m_subFolder);
    const std::string common = sys::commonAppDataFolder();
    if (!common.empty()) m_commonFolder = joined(fromSystem(common), CString("/"), m_subFolder);
    return true;
}

// A save resolves and creates the user folder in one step. A load only resolves, and marks
// creation as tried only when resolving fails. Example: a load and then a save reach the second
// branch, where the save makes its one call to createDirectoryPath.
bool CApplicationData::settleFolders(bool forSave) {
    if (!m_foldersResolved) {
        m_foldersResolved = true;
        if (forSave) {
            m_folderCreateTried = true;
            m_folderReady = getFolder() && CSystem::createDirectoryPath(m_userFolder);
        } else if (!getFolder()) {
            m_folderCreateTried = true;
            m_folderReady = false;
        }
    } else if (forSave && !m_folderCreateTried) {
        m_folderCreateTried = true;
        m_folderReady = CSystem::createDirectoryPath(m_userFolder);
    }
    // True unless creation was tried and failed, so a store that has only loaded counts as usable.
    return !(m_folderCreateTried && !m_folderReady);
}

// The first source that opens is the only one read: if its block cannot be read, the item fails
// and the later sources are not tried.
bool CApplicationData::readItem(const CString& fileName, CByteBuffer& out, uint32_t type) {
    CFileReader file;
    CResourceReader resource;
    CInputStream* stream = nullptr;
    if (openFile(file, joined(m_userFolder, fileName))) {
        stream = &file;
    } else if (!m_commonFolder.isEmpty() && openFile(file, joined(m_commonFolder, fileName))) {
        stream = &file;
    } else if (!moduleFolder().isEmpty() &&
               openFile(file, joined(moduleFolder(), m_productSubFolder, fileName))) {
        stream = &file;
    } else if (embeddedResourceMap.contains(fileName)) {
        // Defaults come from the library only; the resource reader's file fallback is not used.
        if (CError* error = resource.open(fileName))
            delete error;
        else if (resource.isEmbedded())
            stream = &resource;
    }
    if (!stream) return false;
    // The block's sizes are checked by the reader before it allocates.
    if (CError* error = stream->readCompressedData(out, type)) {
        delete error;
        return false;
    }
    return true;
}

// Only arms the flag; it stays armed until a write reaches a close that succeeds.
void CApplicationData::failNextCloseForTesting() {
    closeFault = true;
}

// The temporary file sits in the target's own folder, which the rename over the target needs, and
// the process id separates processes saving the same item. Example: "AppDataLocal_Prefs" in
// process 4242 is written as ".AppDataLocal_Prefs.tmp.4242".
CError* CApplicationData::writeItem(const CString& fileName, const CByteBuffer& bytes, uint32_t type) {
    const CString target = joined(m_userFolder, fileName);
    CString temporary = joined(m_userFolder, CString("."), fileName);
    temporary.appendText(".tmp.");
    temporary.append(CString::fromInt(static_cast<int>(sys::currentProcessId())));

    CFileWriter writer;
    // The temporary path is removed even when the open fails, and the error is passed on with the
    // target's path.
    if (CError* error = writer.open(temporary, 0, false)) {
        unlinkQuietly(temporary);
        return passError(error, target);
    }
    if (CError* error = writer.writeCompressedData(bytes, type)) {
        // The writer is closed before the file is removed; an error from this close is dropped in
        // favour of the write error.
        if (CError* closeError = writer.close()) delete closeError;
        unlinkQuietly(temporary);
        return passError(error, target);
    }
    CError* closeError = writer.close();
    // The injected failure applies only when the real close succeeded, and exchange clears the
    // flag so that it fires once.
    if (!closeError && closeFault.exchange(false))
        closeError =
            raiseError(target, "@qorstr_CApplicationData_writeItem_TestClose Injected close failure.");
    if (closeError) {
        // The new file may be incomplete: it does not replace the old one, and the save is not announced.
        unlinkQuietly(temporary);
        return passError(closeError, target);
    }
    if (!replaceWith(temporary, target)) {
        unlinkQuietly(temporary);
        return raiseError(target, "@qorstr_CApplicationData_writeItem_Replace Unable to replace file '%1'.",
                          target);
    }
    return nullptr;
}

// The name is checked before the lock is taken; a refusal is logged with the store's prefix and
// leaves the buffer empty.
void CApplicationData::load(const CString& name, CByteBuffer& out, uint32_t type, bool reload) {
    if (CError* refused = checkItemName(name)) {
        refused = passError(refused, m_resourcePrefix);
        logError(refused);
        delete refused;
        out.clear();
        return;
    }
    sys::ScopedLock lock(m_storeLock);
    // A store that is out of use serves nothing, not even its cached items.
    if (!settleFolders(false)) {
        out.clear();
        return;
    }
    // Even a load of a missing item gives the name an id, so a later save notifies under that same
    // id.
    const int32_t id = idOfLocked(name);
    auto cached = m_items.find(id);
    // Example: an item cached as kTypePreset and asked for as kTypeString gives an empty buffer
    // without touching the disk.
    if (cached && !reload) {
        if (cached->value.type == type)
            out = cached->value.data;
        else
            out.clear();
        return;
    }
    CByteBuffer read;
    // A failed reload hands back the cached bytes and leaves the cache entry unchanged.
    if (!readItem(fileNameOf(name), read, type)) {
        // A damaged source ends the search: the sources behind it are not consulted.
        if (reload && cached)
            out = cached->value.data;
        else
            out.clear();
        return;
    }
    // A reload reuses the existing entry and a first load inserts one; the bytes are copied into
    // the cache, then moved out to the caller.
    CItem& item = cached ? cached->value : m_items[id];
    item.type = type;
    item.data = read;
    out = static_cast<CByteBuffer&&>(read);
}

// The cache takes the new bytes before the write, so after a failed write later loads still see
// them; the event id is set only after the file has been replaced.
void CApplicationData::save(const CString& name, const CByteBuffer& bytes, void* source, uint32_t type) {
    if (CError* refused = checkItemName(name)) {
        refused = passError(refused, m_resourcePrefix);
        logError(refused);
        delete refused;
        return;
    }
    CBridgeEvent event;
    event.source = source;
    {
        sys::ScopedLock lock(m_storeLock);
        if (!settleFolders(true)) return;
        const int32_t id = idOfLocked(name);
        CItem& item = m_items[id];
        item.type = type;
        item.data = bytes;
        if (CError* error = writeItem(fileNameOf(name), bytes, type)) {
            logError(error);
            delete error;
            return;
        }
        event.id = id;
    }
    // Reached only after a successful write, and after the lock's scope has ended, so handlers run
    // without the store lock held.
    notifyBridges(&event);
}

// The id map and the last id are kept, so bridges attached before the reset keep matching their
// items.
void CApplicationData::resetForTesting() {
    sys::ScopedLock lock(m_storeLock);
    m_userFolder = CString::empty();
    m_commonFolder = CString::empty();
    m_foldersResolved = false;
    m_folderCreateTried = false;
    m_folderReady = false;
    m_items.clear();
}

// Copied under the lock because a concurrent load or save may be resolving the folders.
CString CApplicationData::userFolder() const {
    sys::ScopedLock lock(m_storeLock);
    return m_userFolder;
}

CString CApplicationData::commonFolder() const {
    sys::ScopedLock lock(m_storeLock);
    return m_commonFolder;
}

bool CApplicationData::isOutOfUse() const {
    sys::ScopedLock lock(m_storeLock);
    return m_folderCreateTried && !m_folderReady;
}

// The global store has no product subfolder, so its third source is the module folder itself.
CGlobalData::CGlobalData()
    : CApplicationData(CString("Brimsel/Audio Plug-Ins/"), CString::empty(), CString("AppDataGlobal_")) {}

// The local store's folder lies below the global store's, and its module-folder defaults sit in a
// product subfolder.
CLocalData::CLocalData()
    : CApplicationData(CString("Brimsel/Audio Plug-Ins/Tessarin GEQ/"), CString("Tessarin GEQ/"),
                       CString("AppDataLocal_")) {}

// The two stores are made at first use, in static storage, and never destroyed: nothing runs for them
// while the library loads, and a host thread that reads a setting while the process exits still finds
// them. They hold nothing that would have to be written back.
CGlobalData& CGlobalData::instance() {
    // Function-local static initialisation builds the object once, even when several threads make
    // the first call together; placement new in raw storage means no destructor is registered.
    alignas(CGlobalData) static unsigned char storage[sizeof(CGlobalData)];
    static CGlobalData* const store = new (storage) CGlobalData;
    return *store;
}

// The same pattern as CGlobalData::instance, with storage of its own for the local store.
CLocalData& CLocalData::instance() {
    alignas(CLocalData) static unsigned char storage[sizeof(CLocalData)];
    static CLocalData* const store = new (storage) CLocalData;
    return *store;
}

} // namespace qor

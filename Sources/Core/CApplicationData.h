// Application-data stores: small named items (settings, presets, lists, raw data) kept in files below the
// application-data folders and shared by every object of the process.
//
// There are two stores, made at first use and kept for the whole process: CGlobalData::instance()
// keeps the items shared by all of the maker's plug-ins ("Brimsel/Audio Plug-Ins/"),
// CLocalData::instance() those of this product ("Brimsel/Audio Plug-Ins/Tessarin GEQ/").
//
// An item is read from the first of these that can be opened: the user's folder, the all-users folder,
// the plug-in's own folder (for the local store its subfolder "Tessarin GEQ/"), and the default embedded
// in the library. Items are always written to the user's folder. Every file, and every embedded default,
// is named by the store's prefix ("AppDataGlobal_" or "AppDataLocal_") followed by the item name and
// holds one compressed block whose id is the item's type. Files are replaced atomically: a save writes a
// temporary file in the same folder, flushes it to the disk and renames it over the old one, so a crash
// or a full disk leaves the previous file intact.
//
// A store is a bridge subject: bridges attach with a pointer to an item name as the key (see
// CApplicationDataBridge), and every successful save of the item notifies them on the saving thread,
// after the store's lock has been released. Loaded and saved items are cached for the life of the
// store. Item names and event ids are one mapping: the first use of a name gives it the next id (from 1);
// ids are never reused.
//
// Item names must stay inside the store's folder: the empty name, ".", ".." and names holding "/", "\"
// or a character 0 are refused (the refusal is written to the debug log; load yields nothing and save
// does nothing).
#pragma once

#include <cstdint>

#include "Core/CBridge.h"
#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CError;

class CApplicationData : public CBridgeBase {
public:
    // Item types: four-character codes whose little-endian bytes spell the code.
    static constexpr uint32_t kTypeString = 0x72747364;     // "dstr": one stream string
    static constexpr uint32_t kTypeData = 0x74616461;       // "adat": bytes defined by the item's user
    static constexpr uint32_t kTypePreset = 0x73727061;     // "aprs": a preset
    static constexpr uint32_t kTypePresetList = 0x74736c61; // "alst": a preset list

    // subFolder: the store's folder below the application-data folder ("/" separators, trailing "/");
    // productSubFolder: its folder below the plug-in's own folder (trailing "/", or empty);
    // resourcePrefix: the prefix of the file and embedded-default names. The process uses the two
    // static stores; further instances are for tests. No file is touched before the first load or save.
    CApplicationData(const CString& subFolder, const CString& productSubFolder,
                     const CString& resourcePrefix);
    // Leaves the live registry and detaches every bridge before anything else is torn down.
    ~CApplicationData() override;

    // The key is a pointer to the item name (a CString). Gives the item's event id, creating it for a new
    // name. A null key gives 0.
    int64_t getEventId(intptr_t key) override;
    // The same for a name.
    int32_t eventIdOf(const CString& name);

    // Fills `out` with the item's bytes (the payload of its block), or empties it when the item cannot be
    // had. A cached item is served from the cache unless `reload` is set; a cached item of another type
    // gives nothing. Reports no error.
    void load(const CString& name, CByteBuffer& out, uint32_t type, bool reload);
    // Caches the item, replaces its file and notifies the bridges attached to the name with a
    // CBridgeEvent whose source is `source`. When the file cannot be written the cache keeps the new
    // bytes, the old file stays, and nobody is notified. Reports no error.
    void save(const CString& name, const CByteBuffer& bytes, void* source, uint32_t type);

    // For tests: the next closing of a new item file reports a failure (as a full disk can at closing).
    static void failNextCloseForTesting();

    // Null when the name may be used as an item name, else the refusal.
    static CError* checkItemName(const CString& name);

    // For tests: forgets the folders, their state and the cached items, so that the next load or save
    // resolves the folders from the environment (XDG_CONFIG_HOME, XDG_CONFIG_DIRS) again and reads from
    // the disk. Event ids stay.
    void resetForTesting();
    // The resolved folders ("" until a load or save has resolved them), each with a trailing "/".
    CString userFolder() const;
    CString commonFolder() const;
    // True once resolving or creating the user's folder has failed: loads yield nothing, saves do
    // nothing, for the rest of the store's life (or until resetForTesting).
    bool isOutOfUse() const;
    // The file and embedded-default name of an item.
    CString fileNameOf(const CString& name) const;

private:
    bool getFolder();
    // Settles the folder state for a load or a save; false when the store is out of use.
    bool settleFolders(bool forSave);
    // The id of a name, created when new; storeLock held.
    int32_t idOfLocked(const CString& name);
    // Opens the first source of the item that can be opened and reads its block; storeLock held.
    bool readItem(const CString& fileName, CByteBuffer& out, uint32_t type);
    // Replaces the item's file; storeLock held. The error when the new file could not be written whole,
    // closed or put in place (the old file then stays); null when it replaced the old one.
    CError* writeItem(const CString& fileName, const CByteBuffer& bytes, uint32_t type);

    struct CItem {
        uint32_t type = 0;
        CByteBuffer data;
    };

    const CString m_subFolder;
    const CString m_productSubFolder;
    CString m_userFolder;
    CString m_commonFolder;
    const CString m_resourcePrefix;
    bool m_foldersResolved = false;
    bool m_folderCreateTried = false;
    bool m_folderReady = false;
    mutable sys::CriticalSection m_storeLock; // guards every field above and below
    int32_t m_lastEventId = 0;
    CMap<CString, int32_t> m_idsByName;
    CMap<int32_t, CItem> m_items;
};

// Items shared by all of the maker's plug-ins.
class CGlobalData : public CApplicationData {
public:
    CGlobalData();
    static CGlobalData& instance();
};

// Items of this product only.
class CLocalData : public CApplicationData {
public:
    CLocalData();
    static CLocalData& instance();
};

} // namespace qor

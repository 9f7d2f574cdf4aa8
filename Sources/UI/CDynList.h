// Dynamic lists: content that views show as lists and menus, computed on request. A tree of item
// lists, each addressed by an int list id (-1 is the root above list 0), each item a title text.
//
// A source implements getItems (and may replace the other virtual operations); readers build a list
// with getList and look items up through the item cache, which getItems fills with item ids and
// not-available marks. The cache of every list is dropped by the source's list-changed step
// (CDynListObject::notifyListUpdated).
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CAttrMap;
class CError;

// What a source recorded for one item of a list.
struct CDynListItemInfo {
    bool isNotAvailable = false;
    int32_t itemId = -1; // -1: none recorded
};

class CDynList : public CCheckedObject {
public:
    using ItemMap = CMap<int32_t, CDynListItemInfo>;

    CDynList() = default;
    virtual ~CDynList();
    CDynList(const CDynList&) = delete;
    CDynList& operator=(const CDynList&) = delete;

    // The index of the list's active item, or -1 (here: -1).
    virtual int32_t getActiveItem(int32_t listId);
    // Fills the map with the item's attributes (here: empties it). Returns an error or null.
    virtual CError* getItemAttributes(int32_t listId, int32_t itemIndex, CAttrMap& attributes);
    // The id of the list that the item opens, or -1 (here: 0 under the root -1, else -1).
    virtual int32_t getChildListId(int32_t listId, int32_t itemIndex);
    // Appends the titles of the list's items in order; may record ids and marks in itemCache.
    virtual void getItems(int32_t listId, CStringArray& titles) = 0;
    // Builds the list into a scratch array, so that what the source records lands in the cache.
    virtual void cacheList(int32_t listId);

    // Empties `titles`, drops the records of the list (keeping its entry), stores the mode, then
    // getItems.
    void getList(int32_t listId, CStringArray& titles, bool fetchMode);
    // The lowest index whose recorded id is `itemId`, or -1.
    int32_t findItemById(int32_t listId, int32_t itemId);
    // The id recorded for the item, or -1.
    int32_t getItemId(int32_t listId, int32_t itemIndex);
    // The not-available mark recorded for the item; false when none.
    bool isItemNotAvailable(int32_t listId, int32_t itemIndex);
    // Stores the mode, builds the list into a scratch array and answers title i (empty out of range).
    CString getItemTitle(int32_t listId, int32_t itemIndex, bool fetchMode);
    // The record of an item, created with the defaults; for sources while they build a list.
    CDynListItemInfo& recordItem(int32_t listId, int32_t itemIndex);

    // Fields.
    bool mode = false;                 // the reader's flag, stored before getItems runs
    CMap<int32_t, ItemMap> itemCache;  // per list id, the records of its items

private:
    // The records of a list, cached first when the list has no entry; null when there is still none.
    const ItemMap* cachedList(int32_t listId);
};

// The not-available marker "[N/A]" put in front of a title (remove false; a title that already begins
// with it is answered unchanged), or taken off it (remove true). Compared by character code.
CString markTitleNA(const CString& title, bool remove);
// True when the text begins with the five characters "[N/A]".
bool hasTitleNA(const CString& title);

} // namespace qor

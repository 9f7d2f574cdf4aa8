/*
 * Default behaviour of a dynamic list source and its per-list item cache. Lookups go through
 * cachedList, which builds a list once through getItems so that the source's recordItem calls land
 * in itemCache, and then search those records. A list's records stay until getList rebuilds it or
 * the whole cache is cleared.
 */
#include "UI/CDynList.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"

namespace qor {

namespace {

const char kMarker[] = "[N/A]";
constexpr int kMarkerLength = 5;

} // namespace

CDynList::~CDynList() = default;

int32_t CDynList::getActiveItem(int32_t) {
    return -1;
}

CError* CDynList::getItemAttributes(int32_t, int32_t, CAttrMap& attributes) {
    attributes.clear();
    return nullptr;
}

int32_t CDynList::getChildListId(int32_t listId, int32_t) {
    return listId == -1 ? 0 : -1;
}

void CDynList::cacheList(int32_t listId) {
    CStringArray scratch;
    getItems(listId, scratch);
}

void CDynList::getList(int32_t listId, CStringArray& titles, bool fetchMode) {
    titles.clearOwned();
    // findOrInsert keeps an entry even for a list that records nothing, so cachedList will not
    // build it again.
    itemCache.findOrInsert(listId)->value.clear();
    mode = fetchMode;
    getItems(listId, titles);
}

const CDynList::ItemMap* CDynList::cachedList(int32_t listId) {
    // Only a missing entry triggers a build; an empty entry counts as cached.
    if (!itemCache.contains(listId)) cacheList(listId);
    auto it = itemCache.find(listId);
    return it ? &it->value : nullptr;
}

// A linear scan over the records; an item recorded without an id holds -1 and so matches a search
// for -1.
int32_t CDynList::findItemById(int32_t listId, int32_t itemId) {
    const ItemMap* items = cachedList(listId);
    if (!items) return -1;
    for (auto it = items->begin(); it; ++it) {
        if (it->value.itemId == itemId) return it->key;
    }
    return -1;
}

int32_t CDynList::getItemId(int32_t listId, int32_t itemIndex) {
    const ItemMap* items = cachedList(listId);
    if (!items) return -1;
    auto it = items->find(itemIndex);
    return it ? it->value.itemId : -1;
}

bool CDynList::isItemNotAvailable(int32_t listId, int32_t itemIndex) {
    const ItemMap* items = cachedList(listId);
    if (!items) return false;
    auto it = items->find(itemIndex);
    return it ? it->value.isNotAvailable : false;
}

// Builds the whole list to answer one title, bypassing the cache.
CString CDynList::getItemTitle(int32_t listId, int32_t itemIndex, bool fetchMode) {
    mode = fetchMode;
    CStringArray titles;
    getItems(listId, titles);
    if (itemIndex < 0 || itemIndex >= titles.count() || !titles[itemIndex]) return CString();
    return *titles[itemIndex];
}

CDynListItemInfo& CDynList::recordItem(int32_t listId, int32_t itemIndex) {
    return itemCache.findOrInsert(listId)->value.findOrInsert(itemIndex)->value;
}

bool hasTitleNA(const CString& title) {
    if (title.length() < kMarkerLength) return false;
    for (int i = 0; i < kMarkerLength; ++i) {
        // The marker's bytes are widened to unsigned codes before comparing with the title's
        // characters.
        if (title.charAt(i) != uint32_t(uint8_t(kMarker[i]))) return false;
    }
    return true;
}

CString markTitleNA(const CString& title, bool remove) {
    const bool marked = hasTitleNA(title);
    // With remove set, an unmarked title comes back as it is.
    if (remove) return marked ? title.mid(kMarkerLength) : title;
    if (marked) return title;
    CString result(kMarker);
    result.append(title);
    return result;
}

} // namespace qor

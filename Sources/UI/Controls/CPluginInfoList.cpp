/*
 * Reads the list entries once from ".plugins" and publishes the selected entry through three
 * attributes. initChilds builds the entries and selects the first one; the "sel-next" and
 * "sel-prev" events move the selection through select, which wraps at both ends and republishes
 * the entry.
 */
#include "UI/Controls/CPluginInfoList.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"

namespace qor {

namespace {

CError* thunkSelNext(CObject* object) {
    return passOnError(static_cast<CPluginInfoList*>(object)->onSelNext());
}
CError* thunkSelPrev(CObject* object) {
    return passOnError(static_cast<CPluginInfoList*>(object)->onSelPrev());
}

} // namespace

CPluginInfoList::CPluginInfoList() = default;
CPluginInfoList::~CPluginInfoList() = default;

void CPluginInfoList::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setEventHandler(CString("sel-next"), &thunkSelNext);
    d->setEventHandler(CString("sel-prev"), &thunkSelPrev);
}

CError* CPluginInfoList::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    CObject* plugins = nullptr;
    // A missing ".plugins" fails initialisation.
    if (CError* error = findObjectChecked(plugins, CString(".plugins"))) return passError(error, fullName);
    for (CObject* item : plugins->children) {
        // Null children are skipped, so there can be fewer entries than children.
        if (!item) continue;
        auto* entry = new CEntry();
        entry->text = item->getAttrString(CString("text"));
        entry->title = item->getAttrString(CString("title"));
        entry->url = item->getAttrString(CString("url"));
        entries.append(entry);
    }
    if (entries.isEmpty())
        return raiseError(fullName,
                          "@qorstr_CPluginInfoList_initChilds_NoPlugins No plugins on the plugin info list.");
    // Starting at -1 makes the following select(1) land on entry 0.
    currentIndex = -1;
    if (CError* error = select(1)) return passError(error, fullName);
    return nullptr;
}

CError* CPluginInfoList::select(int32_t step) {
    const int32_t count = entries.count();
    if (count == 0) return nullptr; // nothing to publish
    currentIndex += step;
    // Wrapping works for steps of one: with 3 entries, 2 + 1 goes to 0 and 0 - 1 goes to 2. A
    // larger step jumps to an end instead of wrapping by the remainder.
    if (currentIndex < 0) currentIndex = count - 1;
    if (currentIndex >= count) currentIndex = 0;
    const CEntry* entry = entries[currentIndex];
    // The entries are the description's texts; they are published as they stand.
    if (CError* error = setAttributePlain(CString("current-text"), entry->text, true))
        return passError(error, fullName);
    if (CError* error = setAttributePlain(CString("current-title"), entry->title, true))
        return passError(error, fullName);
    if (CError* error = setAttributePlain(CString("current-url"), entry->url, true))
        return passError(error, fullName);
    return nullptr;
}

CError* CPluginInfoList::onSelNext() {
    if (CError* error = select(1)) return passError(error, fullName);
    return nullptr;
}

CError* CPluginInfoList::onSelPrev() {
    if (CError* error = select(-1)) return passError(error, fullName);
    return nullptr;
}

} // namespace qor

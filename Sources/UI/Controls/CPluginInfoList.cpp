#include "UI/Controls/CPluginInfoList.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"

namespace qor {

namespace {

const char* const kPath = "UI/Controls/CPluginInfoList";

CError* thunkSelNext(CObject* object) {
    return thunkResult(static_cast<CPluginInfoList*>(object)->onSelNext(), kPath, 39);
}
CError* thunkSelPrev(CObject* object) {
    return thunkResult(static_cast<CPluginInfoList*>(object)->onSelPrev(), kPath, 47);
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
    if (CError* error = CView::initChilds()) return addError(error, CString(kPath), 11, fullName);
    CObject* plugins = nullptr;
    if (CError* error = findObjectChecked(plugins, CString(".plugins")))
        return addError(error, CString(kPath), 15, fullName);
    for (CObject* item : plugins->children) {
        if (!item) continue;
        auto* entry = new CEntry();
        entry->text = item->getAttrString(CString("text"));
        entry->title = item->getAttrString(CString("title"));
        entry->url = item->getAttrString(CString("url"));
        entries.append(entry);
    }
    if (entries.isEmpty())
        return addError(nullptr, CString(kPath), 32, fullName,
                        CString("@qorstr_CPluginInfoList_initChilds_NoPlugins No plugins on the plugin info list."));
    currentIndex = -1;
    if (CError* error = select(1)) return addError(error, CString(kPath), 38, fullName);
    return nullptr;
}

CError* CPluginInfoList::select(int32_t step) {
    const int32_t count = entries.count();
    if (count == 0) return nullptr; // nothing to publish
    currentIndex += step;
    if (currentIndex < 0) currentIndex = count - 1;
    if (currentIndex >= count) currentIndex = 0;
    const CEntry* entry = entries[currentIndex];
    // The entries are the description's texts; they are published as they stand.
    if (CError* error = setAttributePlain(CString("current-text"), entry->text, true))
        return addError(error, CString(kPath), 79, fullName);
    if (CError* error = setAttributePlain(CString("current-title"), entry->title, true))
        return addError(error, CString(kPath), 80, fullName);
    if (CError* error = setAttributePlain(CString("current-url"), entry->url, true))
        return addError(error, CString(kPath), 81, fullName);
    return nullptr;
}

CError* CPluginInfoList::onSelNext() {
    if (CError* error = select(1)) return addError(error, CString(kPath), 47, fullName);
    return nullptr;
}

CError* CPluginInfoList::onSelPrev() {
    if (CError* error = select(-1)) return addError(error, CString(kPath), 55, fullName);
    return nullptr;
}

} // namespace qor

/*
 * Clearing every cached list before the notification makes listeners that read the list build it
 * from fresh records.
 */
#include "UI/CDynListObject.h"

#include "Core/CError.h"

namespace qor {

CDynListObject::~CDynListObject() = default;

CError* CDynListObject::notifyListUpdated() {
    itemCache.clear();
    if (CError* error = notify(CString("dynamic-list-updated"), false)) {
        return passError(error, fullName);
    }
    return nullptr;
}

} // namespace qor

/*
 * Builds the change-history list anew from the shared tree on each getItems call: a heading per
 * matching version child, a marked line per change content below it, and a rule item between
 * versions.
 */
#include "UI/CDynListWhatsNew.h"

namespace qor {

const char* const CDynListWhatsNew::kSeparatorItem = "[IMG=is.button#HR:Action]";
const char* const CDynListWhatsNew::kChangeMarker = "[IMG=is.button#DynListCircle:ListItemMarker] ";

CDynListWhatsNew::CDynListWhatsNew() = default;
CDynListWhatsNew::~CDynListWhatsNew() = default;

void CDynListWhatsNew::getItems(int32_t, CStringArray& titles) {
    // Earlier titles are cleared, so repeated calls never accumulate; without a shared root the
    // list stays empty.
    titles.clearOwned();
    CObject* shared = sharedRoot();
    if (!shared) return;
    const CString nameKey("name");
    const CString pattern("whatsnew*");
    const CString valueKey("value");
    // j counts every child, not only the matches, so a version that is not the first child gets a
    // rule even when no version came before it.
    for (int32_t j = 0; j < shared->children.count(); ++j) {
        CObject* version = shared->children[j];
        if (!version || !version->getAttrString(nameKey).matchWildcard(pattern)) continue;
        // The rule goes before every version but the shared root's first child.
        if (j > 0) titles.append(CString(kSeparatorItem));
        CString heading("[B]Version ");
        heading.append(version->getAttrString(CString("version")));
        heading.appendText(", ");
        heading.append(version->getAttrString(CString("date")));
        heading.appendText("[/B]");
        titles.append(heading);
        // Two levels down: every grandchild of a version becomes one item, its "value" after the
        // marker.
        for (CObject* change : version->children) {
            for (CObject* content : change->children) {
                CString item(kChangeMarker);
                item.append(content->getAttrString(valueKey));
                titles.append(item);
            }
        }
    }
}

} // namespace qor

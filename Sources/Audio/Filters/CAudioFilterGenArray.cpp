/*
 * Maps integer positions to generators: after its children are set up, the array files each item
 * under that item's "index" in a table with null gaps, and getGen looks a position up. Each item
 * checks at init that its parent is an array, resolves its "fltgen" generator and reads its index.
 */
#include "Audio/Filters/CAudioFilterGenArray.h"

#include "Core/CError.h"

namespace qor {

namespace {}

CError* CAudioFilterGenArray::initChilds() {
    if (CError* e = CObject::initChilds()) return passError(e, fullName);
    for (CObject* child : children) {
        auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(child);
        // A position beyond kMaxIndex would only make a huge table of empty positions.
        if (!item || item->index < 0 || item->index > kMaxIndex) continue;
        // The table grows to index + 1 and the new positions are set to null, so skipped positions
        // read as null; with two items at one index the later child wins.
        if (item->index >= entries.count()) {
            const int old = entries.count();
            entries.setCount(item->index + 1);
            for (int i = old; i < entries.count(); ++i)
                entries[i] = nullptr;
        }
        entries[item->index] = item;
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getGen(int32_t index) const {
    if (index < 0 || index >= entries.count() || !entries[index]) return nullptr;
    return entries[index]->generator;
}

CError* CAudioFilterGenArrayItem::init() {
    if (CError* e = CObject::init()) return passError(e, fullName);
    if (!dynamic_cast<CAudioFilterGenArray*>(parent))
        return raiseError(
            fullName, "@qorstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class parent "
                      "expected.");
    if (CError* e = findObjectByAttr(generator, CString("fltgen"), true)) return passError(e, fullName);
    index = getAttrInt(CString("index"));
    return nullptr;
}

} // namespace qor

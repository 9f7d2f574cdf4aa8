/*
 * Returns one static table of the classes that build control arrays, dynamic lists and colour
 * swatches, closed by an end row.
 */
#include "UI/Controls/ListCreators.h"

#include "Core/CObject.h"
#include "UI/CColorSwatch.h"
#include "UI/CControlArray.h"
#include "UI/CDynListValueList.h"
#include "UI/CDynListWhatsNew.h"

namespace qor {

const CCreatorEntry* listCreatorTable() {
    // A function-local static table is built once, and every call returns the same pointer.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:control-array", CControlArray),
        QOR_CREATOR("ui:dynlist-value-list", CDynListValueList),
        QOR_CREATOR("ui:dynlist-whats-new", CDynListWhatsNew),
        QOR_CREATOR("ui:color-swatch", CColorSwatch),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

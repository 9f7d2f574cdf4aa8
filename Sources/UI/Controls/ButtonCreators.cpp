/*
 * Supplies the creator rows for nine controls as one array that ends with QOR_CREATOR_END, each
 * row pairing a "ui:" class name with the class it builds. The array is a function-local static,
 * so it is built on the first call and every call returns the same pointer.
 */
#include "UI/Controls/ButtonCreators.h"

#include "Core/CObject.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CGroupLabel.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPluginInfoList.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

namespace qor {

const CCreatorEntry* buttonCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:button-base", CButton),
        QOR_CREATOR("ui:button-ab", CButtonAB),
        QOR_CREATOR("ui:history", CHistory),
        QOR_CREATOR("ui:param-group-controller", CParamGroupController),
        QOR_CREATOR("ui:window-drag", CWinDrag),
        QOR_CREATOR("ui:win-error-message", CWinErrorMessage),
        QOR_CREATOR("ui:group-label", CGroupLabel),
        QOR_CREATOR("ui:last-check-date", CLastCheckDate),
        QOR_CREATOR("ui:plugin-infolist", CPluginInfoList),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

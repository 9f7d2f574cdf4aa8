/*
 * Returns the creator table of the UI parameter controller, the scroller bar and the selector
 * family, each row pairing a class name used in descriptions with the class it builds.
 */
#include "UI/Controls/SelectorCreators.h"

#include "Core/CObject.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorPalette.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CUIParamController.h"

namespace qor {

const CCreatorEntry* selectorCreatorTable() {
    // The table is built once and shared by every call. Its last row is the end marker, so the
    // readers of the table stop there.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:ui-param-controller", CUIParamController),
        QOR_CREATOR("ui:scroller-bar", CScrollerBar),
        QOR_CREATOR("ui:selector-group", CSelectorGroup),
        QOR_CREATOR("ui:selector-group-minimal", CSelectorGroupMinimal),
        QOR_CREATOR("ui:selector-palette", CSelectorPalette),
        QOR_CREATOR("ui:selector-scale", CSelectorScale),
        QOR_CREATOR("ui:selector-shared-attr", CSelectorSharedAttr),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

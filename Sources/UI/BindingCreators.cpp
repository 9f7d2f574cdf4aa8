/*
 * Lists the creators of the parameter binding classes by their "ui:" class names. The list ends
 * with QOR_CREATOR_END. "ui:value-list" makes the audio-side CValueListAudio and
 * "ui:value-list-manual" the plain CValueList. "ui:state-data" makes a bare CObject.
 */
#include "UI/BindingCreators.h"

#include "Core/CObject.h"
#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CStateSwitch.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"

namespace qor {

const CCreatorEntry* bindingCreatorTable() {
    // A function-local static is built on the first call and lives for the whole program, so every
    // caller gets the same pointer.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:param-bridge", CParamBridge),
        QOR_CREATOR("ui:ui-param", CUIParam),
        QOR_CREATOR("ui:value-list-manual", CValueList),
        QOR_CREATOR("ui:param-group-selector", CParamGroupSelector),
        QOR_CREATOR("ui:min-max", CMinMax),
        QOR_CREATOR("ui:ui-param-converter", CUIParamConverter),
        QOR_CREATOR("ui:value-list", CValueListAudio),
        QOR_CREATOR("ui:state-switch", CStateSwitch),
        QOR_CREATOR("ui:state-data", CObject),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

/*
 * Lists the creators of the processing-context object and the process-graph definition classes.
 * Each row is one tag, the list is closed by QOR_CREATOR_END, and the static table keeps the
 * returned pointer valid.
 */
#include "Audio/GraphCreators.h"

#include "Audio/CAudioProcessBypassStateDef.h"
#include "Audio/CAudioProcessDefBase.h"
#include "Audio/CAudioProcessLinkDef.h"
#include "Audio/CZEPRAContextObject.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* graphCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:zepra-context", CZEPRAContextObject),
        QOR_CREATOR("audio:process-def", CAudioProcessDef),
        QOR_CREATOR("audio:process-link", CAudioProcessLinkDef),
        QOR_CREATOR("audio:process-bypass-state", CAudioProcessBypassStateDef),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

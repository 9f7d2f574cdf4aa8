#include "Audio/Processes/ModuleCreators.h"

#include "Audio/Processes/CModFilterIIR.h"
#include "Audio/Processes/CModGain.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* moduleCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:modGain", CModGainDef),
        QOR_CREATOR("audio:modBypass", CModBypassDef),
        QOR_CREATOR("audio:modDenorm", CModDenormDef),
        QOR_CREATOR("audio:modFilterIIR", CModFilterIIRDef),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

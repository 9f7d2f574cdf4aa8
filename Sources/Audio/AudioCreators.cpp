/*
 * Builds the table that maps each audio description tag to the object class created for it. There
 * is one QOR_CREATOR entry per tag, and QOR_CREATOR_END closes the table.
 */
#include "Audio/AudioCreators.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamAllocDef.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDef.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamRemapDef.h"
#include "Audio/CAudioParamScopeDef.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* audioCreatorTable() {
    // The table is a function-local static, built once on the first call, so the returned pointer
    // stays valid for the rest of the program.
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:audio-env", CAudioEnv),
        QOR_CREATOR("audio:param", CAudioParamDef),
        QOR_CREATOR("audio:param-collector", CAudioParamCollector),
        QOR_CREATOR("audio:param-registry", CAudioParamRegistry),
        QOR_CREATOR("audio:param-alloc", CAudioParamAllocDef),
        QOR_CREATOR("audio:param-scope", CAudioParamScopeDef),
        QOR_CREATOR("audio:param-remap", CAudioParamRemapDef),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

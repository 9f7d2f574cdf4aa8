#include "Audio/AudioCreators.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamDef.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* audioCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:audio-env", CAudioEnv),
        QOR_CREATOR("audio:param", CAudioParamDef),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

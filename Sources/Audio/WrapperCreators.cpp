/*
 * Returns a static creator table, ended by an empty row, that maps the three audio tags to their
 * wrapper classes for the class registry.
 */
#include "Audio/WrapperCreators.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioExtParam.h"
#include "Core/CObject.h"

namespace qor {

const CCreatorEntry* wrapperCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("audio:ext-param-list", CAudioExtParamList),
        QOR_CREATOR("audio:ext-param", CAudioExtParam),
        QOR_CREATOR("audio:cctable", CAudioCCTable),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

#include "UI/ManagerCreators.h"

#include "Core/CObject.h"
#include "UI/CPluginControl.h"

namespace qor {

const CCreatorEntry* managerCreatorTable() {
    static const CCreatorEntry table[] = {QOR_CREATOR("ui:plugin-control", CPluginControl), QOR_CREATOR_END};
    return table;
}

} // namespace qor

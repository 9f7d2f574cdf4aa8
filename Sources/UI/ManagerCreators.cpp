/*
 * Returns the creator table for the plugin control, the preset manager, the preset list and the
 * file chooser, each row pairing a class name with its class.
 */
#include "UI/ManagerCreators.h"

#include "Core/CObject.h"
#include "UI/CDynListPresets.h"
#include "UI/CFileChooserPopup.h"
#include "UI/CPluginControl.h"
#include "UI/CPresetManager.h"

namespace qor {

const CCreatorEntry* managerCreatorTable() {
    // A function-local static table is built once, and every call returns the same pointer, ending
    // at QOR_CREATOR_END.
    static const CCreatorEntry table[] = {QOR_CREATOR("ui:plugin-control", CPluginControl),
                                          QOR_CREATOR("ui:preset-manager", CPresetManager),
                                          QOR_CREATOR("ui:dynlist-presets", CDynListPresets),
                                          QOR_CREATOR("ui:file-chooser", CFileChooserPopup), QOR_CREATOR_END};
    return table;
}

} // namespace qor

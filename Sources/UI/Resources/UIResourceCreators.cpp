/*
 * Builds the creator table that maps each resource tag to its class's create and registerHandlers
 * functions.
 */
#include "UI/Resources/UIResourceCreators.h"

#include "Core/CObject.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"

namespace qor {

const CCreatorEntry* uiResourceCreatorTable() {
    // The table is static, so the returned pointer stays valid; the "font" row uses the
    // registerHandlers that CFontObject inherits.
    static const CCreatorEntry table[] = {
        {"brushset", &CBrushSetObject::create, &CBrushSetObject::registerHandlers},
        {"font", &CFontObject::create, &CFontObject::registerHandlers},
        {"imageset", &CImageSetObject::create, &CImageSetObject::registerHandlers},
        {"palette", &CPaletteObject::create, &CPaletteObject::registerHandlers},
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

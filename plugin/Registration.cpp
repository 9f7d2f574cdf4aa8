// What the application start registers: every subsystem's classes by tag and the library's embedded
// files by name.
#include <mutex>

#include "Audio/AudioCreators.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Audio/Filters/FilterCreators.h"
#include "Audio/GraphCreators.h"
#include "Audio/InterfaceCreators.h"
#include "Audio/Processes/ModuleCreators.h"
#include "Audio/WrapperCreators.h"
#include "Core/CClassRegistry.h"
#include "Core/CResourceReader.h"
#include "Core/CSharedAttribute.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Gfx/Descriptions/DescriptionResources.h"
#include "Gfx/GfxResources.h"
#include "UI/BindingCreators.h"
#include "UI/CTextView.h"
#include "UI/Controls/ButtonCreators.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/ListCreators.h"
#include "UI/Controls/SelectorCreators.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/ManagerCreators.h"
#include "UI/Resources/UIResourceCreators.h"
#include "plugin/Application.h"

#include "Gfx/Bank/BankResources.h"

namespace qor {

namespace {

// Room for every row of every table; the tables hold well under a hundred rows today.
constexpr int kMaxCreatorRows = 1024;
// Room for every embedded file; the library embeds 45.
constexpr int kMaxResources = 256;

CCreatorEntry creatorRows[kMaxCreatorRows + 1];
CEmbeddedResourceEntry resourceEntries[kMaxResources + 1];

// Appends the rows of `table` up to its closing row; false when the room is used up.
bool appendRows(int& count, const CCreatorEntry* table) {
    for (; table && table->create; ++table) {
        if (count == kMaxCreatorRows) return false;
        creatorRows[count++] = *table;
    }
    return true;
}

bool appendEntries(int& count, const CEmbeddedResourceEntry* directory) {
    for (; directory && directory->item; ++directory) {
        if (count == kMaxResources) return false;
        resourceEntries[count++] = *directory;
    }
    return true;
}

// A row that makes nothing and whose tag no class uses: registering it fails the start with a clear
// message instead of leaving a subsystem out quietly when the room is used up.
CObject* createNothing(CClassDescriptor*) {
    return nullptr;
}
void registerNothing(CClassDescriptor*) {}

} // namespace

const CCreatorEntry* applicationCreatorTable() {
    static std::once_flag built;
    std::call_once(built, [] {
        const CCreatorEntry* const tables[] = {
            coreCreatorTable(),       eventBridgeCreatorTable(),
            timerCreatorTable(),      sharedAttributeCreatorTable(),
            uiResourceCreatorTable(), audioCreatorTable(),
            converterCreatorTable(),  graphCreatorTable(),
            filterCreatorTable(),     moduleCreatorTable(),
            interfaceCreatorTable(),  wrapperCreatorTable(),
            uiSettingsCreatorTable(), windowCreatorTable(),
            CView::creatorTable(),    bindingCreatorTable(),
            managerCreatorTable(),    CTextView::creatorTable(),
            controlSurfaceCreatorTable(), CRuler::creatorTable(),
            CReadOut::creatorTable(), buttonCreatorTable(),
            selectorCreatorTable(),   listCreatorTable(),
        };
        int count = 0;
        for (const CCreatorEntry* table : tables) {
            if (!appendRows(count, table)) {
                // Two rows of the same tag: the start refuses it as a repeated tag.
                creatorRows[0] = {"core:creator-table-overflow", &createNothing, &registerNothing};
                creatorRows[1] = creatorRows[0];
                count = 2;
                break;
            }
        }
        creatorRows[count] = {nullptr, nullptr, nullptr};
    });
    return creatorRows;
}

const CEmbeddedResourceEntry* applicationResourceDirectory() {
    static std::once_flag built;
    std::call_once(built, [] {
        int count = 0;
        bool fits = appendEntries(count, gfxResourceDirectory());
        fits = fits && appendEntries(count, descriptionResourceDirectory());
        fits = fits && appendEntries(count, bankResourceDirectory());
        (void)fits; // the room holds several times what the library embeds
        resourceEntries[count] = {nullptr, nullptr};
    });
    return resourceEntries;
}

} // namespace qor

#include "UI/Controls/CSelectorPalette.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"

namespace qor {

namespace {

const char* const kPath = "Sources/UI/Controls/CSelectorPalette";
const char* const kHeader = "Sources/UI/Controls/CSelectorPalette.h";

CError* locate(CError* error, const CObject* view, int line) {
    return addError(error, CString(kPath), line, view->fullName);
}

CError* thunkPaletteName(CObject* object, CAttrValue* value) {
    return thunkResult(static_cast<CSelectorPalette*>(object)->attrPaletteName(value), kHeader, __LINE__);
}

} // namespace

CSelectorPalette::~CSelectorPalette() = default;

void CSelectorPalette::registerHandlers(CClassDescriptor* d) {
    registerSelectorHandlers(d);
    d->setAttributeHandler(CString("palette-name"), &thunkPaletteName);
}

int32_t CSelectorPalette::indexOfName(const CString& name) const {
    for (int32_t i = 0; i < paletteNames.count(); ++i)
        if (paletteNames[i] && CString::compare(*paletteNames[i], name) == 0) return i;
    return -1;
}

CError* CSelectorPalette::initChilds() {
    CObject* palettes = findObject(CString("shared::pal"));
    if (!palettes)
        return addError(nullptr, CString(kPath), __LINE__, fullName,
                        CString("@qorstr_CSelectorPalette_init_NoPalettes Unable to locate palette object "
                                "'shared::pal'."));
    paletteNames.clearOwned();
    for (CObject* child : palettes->children)
        paletteNames.append(child->getAttrString(CString("name")));
    if (CError* error = setAttrInt(CString("button-count"), paletteNames.count(), false))
        return locate(error, this, __LINE__);
    if (CError* error = initSelector()) return locate(error, this, __LINE__);
    for (int32_t i = 0; i < buttons.count() && i < paletteNames.count(); ++i) {
        CString color("PalIcon");
        color.append(*paletteNames[i]);
        if (CError* error = buttons[i]->setAttributePlain(CString("color"), color, true))
            return locate(error, this, __LINE__);
    }
    sharedAttribute.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
    const CString name = getAttrString(CString("palette-name"));
    if (CError* error = setAttrInt(CString("active-button"), indexOfName(name), true))
        return locate(error, this, __LINE__);
    return nullptr;
}

CError* CSelectorPalette::attrPaletteName(CAttrValue* value) {
    const CString name = value ? CString(value->getString()) : CString();
    if (CError* error = setAttrInt(CString("active-button"), indexOfName(name), true))
        return locate(error, this, __LINE__);
    return nullptr;
}

CError* CSelectorPalette::selectButton(int32_t index, bool store) {
    const int32_t before = activeIndex;
    if (CError* error = selectCommon(index)) return locate(error, this, __LINE__);
    if (activeIndex == before || !store || index < 0 || index >= paletteNames.count()) return nullptr;
    if (CSharedAttribute* shared = sharedAttribute.resolve()) shared->storeValue(*paletteNames[index]);
    return nullptr;
}

} // namespace qor

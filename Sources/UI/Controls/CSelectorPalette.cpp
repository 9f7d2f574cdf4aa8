/*
 * Builds one button per child of "shared::pal" and maps between button indices and palette names
 * through paletteNames alone. initChilds collects the names in child order and sets "button-count"
 * from their number. It then runs initSelector, colours each button, binds the shared attribute
 * and selects the button of "palette-name". attrPaletteName and selectButton both depend on the
 * order of paletteNames matching the button order.
 */
#include "UI/Controls/CSelectorPalette.h"

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"

namespace qor {

namespace {

CError* thunkPaletteName(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CSelectorPalette*>(object)->attrPaletteName(value));
}

} // namespace

CSelectorPalette::~CSelectorPalette() = default;

void CSelectorPalette::registerHandlers(CClassDescriptor* d) {
    registerSelectorHandlers(d);
    d->setAttributeHandler(CString("palette-name"), &thunkPaletteName);
}

// This is a linear scan that skips null entries. With duplicate names, the first one wins.
int32_t CSelectorPalette::indexOfName(const CString& name) const {
    for (int32_t i = 0; i < paletteNames.count(); ++i)
        if (paletteNames[i] && CString::compare(*paletteNames[i], name) == 0) return i;
    return -1;
}

CError* CSelectorPalette::initChilds() {
    // Without the palette object, init fails before any name is read.
    CObject* palettes = findObject(CString("shared::pal"));
    if (!palettes)
        return raiseError(fullName,
                          "@qorstr_CSelectorPalette_init_NoPalettes Unable to locate palette object "
                          "'shared::pal'.");
    // Names from an earlier init are dropped, so running init again does not append duplicates.
    paletteNames.clearOwned();
    for (CObject* child : palettes->children)
        paletteNames.append(child->getAttrString(CString("name")));
    if (CError* error = setAttrInt(CString("button-count"), paletteNames.count(), false))
        return passError(error, fullName);
    if (CError* error = initSelector()) return passError(error, fullName);
    // The loop is bounded by both counts, so a row whose button count differs from the name count
    // touches only the pairs that exist.
    for (int32_t i = 0; i < buttons.count() && i < paletteNames.count(); ++i) {
        CString color("PalIcon");
        color.append(*paletteNames[i]);
        if (CError* error = buttons[i]->setAttributePlain(CString("color"), color, true))
            return passError(error, fullName);
    }
    sharedAttribute.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
    const CString name = getAttrString(CString("palette-name"));
    // An empty or unknown name gives -1, which leaves no button active.
    if (CError* error = setAttrInt(CString("active-button"), indexOfName(name), true))
        return passError(error, fullName);
    return nullptr;
}

CError* CSelectorPalette::attrPaletteName(CAttrValue* value) {
    const CString name = value ? CString(value->getString()) : CString();
    if (CError* error = setAttrInt(CString("active-button"), indexOfName(name), true))
        return passError(error, fullName);
    return nullptr;
}

CError* CSelectorPalette::selectButton(int32_t index, bool store) {
    const int32_t before = activeIndex;
    if (CError* error = selectCommon(index)) return passError(error, fullName);
    // An unchanged selection, a select without store, or an index outside the names stores
    // nothing.
    if (activeIndex == before || !store || index < 0 || index >= paletteNames.count()) return nullptr;
    if (CSharedAttribute* shared = sharedAttribute.resolve()) shared->storeValue(*paletteNames[index]);
    return nullptr;
}

} // namespace qor

/*
 * Derives the look attributes of the style object from four boolean switches and redraws every
 * window when any of them changes. Each switch attribute is routed through switchThunk to its own
 * handler, and every handler only calls applyStyle. applyStyle reads all four switches again each
 * time, so the result does not depend on which switch changed or in what order they were set. It
 * then invalidates the root view of each window named in the window shared data that init binds.
 */
#include "UI/CStyle.h"

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowViewServices.h"

namespace qor {

namespace {

// Adapts a member handler to the descriptor's plain function signature; the Line argument fixes
// the registering line into the error place passed on with any failure.
template <CError* (CStyle::*Handler)(CAttrValue*), int Line>
CError* switchThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CStyle*>(object)->*Handler)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

} // namespace

CError* CStyle::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    // applyStyle redraws windows only while this target yields an object, so style changes made
    // before the shared data exists change attributes but redraw nothing.
    windowSharedData.bind(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
    return nullptr;
}

CError* CStyle::attrUiFlatPanels(CAttrValue*) {
    if (CError* error = applyStyle()) return passError(error, fullName);
    return nullptr;
}

CError* CStyle::attrUiShadows(CAttrValue*) {
    if (CError* error = applyStyle()) return passError(error, fullName);
    return nullptr;
}

CError* CStyle::attrUiSpotlight(CAttrValue*) {
    if (CError* error = applyStyle()) return passError(error, fullName);
    return nullptr;
}

CError* CStyle::attrUiTextures(CAttrValue*) {
    if (CError* error = applyStyle()) return passError(error, fullName);
    return nullptr;
}

CError* CStyle::applyStyle() {
    const bool flat = getAttrBool(CString("ui-flat-panels"));
    const bool shadows = getAttrBool(CString("ui-shadows"));
    const bool spotlight = getAttrBool(CString("ui-spotlight"));
    const bool textures = getAttrBool(CString("ui-textures"));

    // The default `where` argument is evaluated at each call site, not inside the lambda, so each
    // failing setting is reported with its own place.
    auto text = [this](const char* name, const char* value,
                       CSourcePlace where = CSourcePlace::current()) -> CError* {
        if (CError* error = setAttribute(CString(name), CString(value), true))
            return passError(error, fullName, where);
        return nullptr;
    };
    auto integer = [this](const char* name, int32_t value,
                          CSourcePlace where = CSourcePlace::current()) -> CError* {
        if (CError* error = setAttrInt(CString(name), value, true)) return passError(error, fullName, where);
        return nullptr;
    };
    auto real = [this](const char* name, double value,
                       CSourcePlace where = CSourcePlace::current()) -> CError* {
        if (CError* error = setAttrReal(CString(name), value, true)) return passError(error, fullName, where);
        return nullptr;
    };
    if (CError* e = text("button-image-set", flat ? "shared::is.buttonreal" : "shared::is.button")) return e;
    if (CError* e = integer("is-global-light-hidden", spotlight ? 0 : 1)) return e;
    if (CError* e = integer("is-shadow-hidden", shadows ? 0 : 1)) return e;
    if (CError* e = text("title-frame-spread", flat ? "1" : "0")) return e;
    // Worked values: flat gives 0 whatever the spotlight; not flat with spotlight gives 0.66; not
    // flat without spotlight gives 1.0.
    if (CError* e = real("overlay-gradient-opacity", (flat ? 0.0 : 1.0) * (spotlight ? 0.66 : 1.0))) return e;
    if (CError* e = real("scroller-shadow-opacity", shadows ? 0.33 : 0.0)) return e;
    // With textures, the panels use the plain colours and a stronger texture (0.5 flat, 1.0
    // otherwise); without them, the texture fades (0.0 flat, 0.33 otherwise) and a non-flat panel
    // takes the realistic colour.
    if (textures) {
        if (CError* e = real("overlay-texture-opacity", flat ? 0.5 : 1.0)) return e;
        if (CError* e = text("panel-color", "Panel")) return e;
        if (CError* e = text("panel-gradient-color", "PanelGradient")) return e;
    } else {
        if (CError* e = real("overlay-texture-opacity", flat ? 0.0 : 0.33)) return e;
        if (CError* e = text("panel-color", flat ? "Panel" : "RealisticPanel")) return e;
        if (CError* e = text("panel-gradient-color", "RealisticPanelGradient")) return e;
    }

    // Every window's root view is redrawn whole.
    if (CWindowSharedData* shared = windowSharedData.get()) {
        // Null entries in the window list are skipped; the root view is looked up from the window
        // object's parent.
        for (CString* name : shared->windows) {
            CObject* window = name ? findObject(*name) : nullptr;
            CWindowView* root = window ? windowViewOf(window->parent) : nullptr;
            if (root) root->viewInvalidate();
        }
    }
    return nullptr;
}

CObject* CStyle::create(CClassDescriptor* descriptor) {
    return createObjectOf<CStyle>(descriptor);
}

// Base handlers go in first, so the four switches are added on top of them.
void CStyle::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("ui-flat-panels"),
                                    &switchThunk<&CStyle::attrUiFlatPanels, __LINE__>);
    descriptor->setAttributeHandler(CString("ui-shadows"), &switchThunk<&CStyle::attrUiShadows, __LINE__>);
    descriptor->setAttributeHandler(CString("ui-spotlight"),
                                    &switchThunk<&CStyle::attrUiSpotlight, __LINE__>);
    descriptor->setAttributeHandler(CString("ui-textures"), &switchThunk<&CStyle::attrUiTextures, __LINE__>);
}

} // namespace qor

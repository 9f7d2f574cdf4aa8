/*
 * Implements the base view of the UI object model. registerHandlers wires its attribute and event
 * names to member handlers through small thunks, and creatorTable maps view tags to classes. init
 * binds the window's shared data and scratch bitmaps, then sets up the colour table, which is
 * either owned by the view or borrowed from another view named by "shared-color", with
 * isSharedColors deciding who deletes it. A root view then attaches a named or dynamic palette,
 * and every view gets its clip areas. The attribute and timer handlers mark the colour table for
 * rebuild and invalidate the view. The view* methods expose the layout area, the redraw list and
 * pending redraw rects to the window host.
 */
#include "UI/CView.h"

#include <cmath>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "UI/CViewColorSlot.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGlobalTexture.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Each thunk casts the object to CView, calls the member and passes any error on with a source
// place built from the Line argument. Because registration passes __LINE__, an error names the
// line where its handler was registered.
template <CError* (CView::*Op)(CAttrValue*), int Line>
CError* attrThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CView*>(object)->*Op)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CView::*Op)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<CView*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CView::*Op)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<CView*>(object)->*Op)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

} // namespace

CView::CView() = default;

CView::~CView() {
    // The object model releases an own colour table through removeFromParent; a view that never got
    // there (a failed creation) releases it here.
    if (!isSharedColors) delete colors;
    colors = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Registration.

void CView::registerHandlers(CClassDescriptor* d) {
    CViewBaseCtlEvents::registerHandlers(d);
    d->setAttributeHandler(CString("brush-set"), &attrThunk<&CView::attrBrushSet, __LINE__>);
    d->setAttributeHandler(CString("color"), &attrThunk<&CView::attrColor, __LINE__>);
    d->setAttributeHandler(CString("image-set"), &attrThunk<&CView::attrImageSet, __LINE__>);
    d->setAttributeHandler(CString("image-set-range"), &attrThunk<&CView::attrImageSetRange, __LINE__>);
    d->setAttributeHandler(CString("is-gradient-animated"),
                           &attrThunk<&CView::attrIsGradientAnimated, __LINE__>);
    d->setAttributeHandler(CString("palette"), &attrThunk<&CView::attrPalette, __LINE__>);
    d->setEventHandler(CString("close-window"), &eventThunk<&CView::onCloseWindow, __LINE__>);
    d->setEventHandler(CString("dynamic-palette-updated"),
                       &eventThunk<&CView::onDynamicPaletteUpdated, __LINE__>);
    d->setEventHandler(CString("gradient-timer"), &eventThunk<&CView::onGradientTimer, __LINE__>);
    d->setParamEventHandler(CString("pre-close-window"), &paramThunk<&CView::onPreCloseWindow, __LINE__>);
    d->setEventHandler(CString("popup-closed"), &eventThunk<&CView::onPopupClosed, __LINE__>);
    d->setParamEventHandler(CString("popup-created"), &paramThunk<&CView::onPopupCreated, __LINE__>);
    d->setParamEventHandler(CString("popup-result"), &paramThunk<&CView::onPopupResult, __LINE__>);
    d->setParamEventHandler(CString("popup-toggle"), &paramThunk<&CView::onPopupToggle, __LINE__>);
    d->setEventHandler(CString("request-view-area-updates"),
                       &eventThunk<&CView::onRequestViewAreaUpdates, __LINE__>);
}

// The table is static and ends with QOR_CREATOR_END. Several tags share one class: "ui:frame" and
// "ui:shadow" both create CFrame, and "ui:param-data" creates a plain CObject.
const CCreatorEntry* CView::creatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:view", CView),
        QOR_CREATOR("ui:view-color-slot", CViewColorSlot),
        QOR_CREATOR("ui:view-command", CViewCommand),
        QOR_CREATOR("ui:view-state", CViewState),
        QOR_CREATOR("ui:param-data", CObject),
        QOR_CREATOR("ui:frame", CFrame),
        QOR_CREATOR("ui:shadow", CFrame),
        QOR_CREATOR("ui:picture", CPicture),
        QOR_CREATOR("ui:overlay-global-light", CGlobalTexture),
        QOR_CREATOR("ui:overlay-gradient", CGradient),
        QOR_CREATOR_END,
    };
    return table;
}

// ---------------------------------------------------------------------------------------------------
// Initialisation.

CError* CView::init() {
    if (CError* error = initCtlEvents()) return passError(error, fullName);
    // The redirect target has no fixed name; sectorRedirect resolves it only while
    // "redirect-get-view-at" is set.
    redirectView.bind(this, CString(), CString(), nullptr, CString("redirect-get-view-at"));
    windowSharedData.bind(this, CString("ui.window-shared-data"), CString(), nullptr, CString());
    windowSharedData.isRequired = true;
    isAutoRatio = getAttrBool(CString("is-auto-ratio"));
    isDebugArea = getAttrBool(CString("debug-area"));
    // The three bitmaps belong to the window's shared data and are shared by all its views,
    // indices 0 to 2; the view never owns or frees them.
    if (CWindowSharedData* shared = windowSharedData.resolve()) {
        opacityBitmap = &shared->scratchBitmaps[0];
        morphFromBitmap = &shared->scratchBitmaps[1];
        morphToBitmap = &shared->scratchBitmaps[2];
    } else {
        opacityBitmap = morphFromBitmap = morphToBitmap = nullptr;
    }
    sectorWidth = sectorHeight = 128;
    drawImageSetRange = currentLook.imageSetRange;

    const CString& shared = getAttrString(CString("shared-color"));
    // Only non-root views can borrow a table. The owner must already have run init, so it has to
    // come before this view in initialisation order.
    if (parentView && !shared.isEmpty()) {
        CView* owner = dynamic_cast<CView*>(findObject(shared));
        // A named view without a table yet (not initialised) counts as missing.
        if (!owner || !owner->colors)
            return raiseError(fullName, "@qorstr_CView_init_NoSharedColor Unable to find shared color.");
        // Frees a table this view owns before replacing it; a borrowed one belongs to its owner
        // and must not be deleted here.
        if (!isSharedColors) delete colors;
        colors = owner->colors;
        isSharedColors = true;
    } else {
        if (!isSharedColors) delete colors;
        colors = new CViewColors();
        isSharedColors = false;
    }

    rootCView = dynamic_cast<CView*>(rootView);
    if (!rootCView) return raiseError(fullName, "@qorstr_CView_init_NoRootView Unable to find root view.");
    if (parentView) {
        parentCView = dynamic_cast<CView*>(parent);
        if (!parentCView)
            return raiseError(fullName, "@qorstr_CView_init_NoSectorMap Unable to find sector map.");
    } else {
        // A root view takes the palette named by its "palette" attribute, otherwise the dynamic
        // palette "ui.palette", and then listens for that palette's updates. A rebuild is flagged
        // only when the palette actually changes.
        if (!getAttrString(CString("palette")).isEmpty()) {
            if (CError* error = updatePalette()) return passError(error, fullName);
        } else {
            CDynamicPalette* palette = nullptr;
            if (CError* error = findObjectChecked(palette, CString("ui.palette")))
                return passError(error, fullName);
            if (colors->dynamicPalette != palette) {
                colors->dynamicPalette = palette;
                colors->needsRebuild = true;
            }
            listenObject(palette->fullName, CString("dynamic-palette-updated"), CString("dynamic-palette-updated"));
        }
        isWindowDraggable = getAttrBool(CString("is-window-draggable"));
        parentCView = nullptr;
    }

    // The second clip area is parented to the first, and totalClipArea indexes the last one
    // appended; with no areas before, these are indices 0 and 1 and totalClipArea is 1.
    appendClipArea();
    appendClipArea()->parent = clipAreas[0];
    totalClipArea = clipAreas.count() - 1;
    // A borrowed table was configured by its owner, so the settings below are left alone.
    if (isSharedColors) return nullptr;

    colors->rootColors = rootCView->colors;
    // Each owned table starts from the base name "Panel"; comparing first avoids a rebuild when it
    // already has that name.
    if (!colors->baseName.equalsText("Panel")) {
        colors->baseName = CString("Panel");
        colors->needsRebuild = true;
    }
    colors->selectState(currentLook.colorState);

    const CString& slots = getAttrString(CString("color-slots"));
    if (!slots.isEmpty()) {
        CStringArray items;
        // For example, "accent|.|text" names slot 0 "accent", leaves slot 1 with an empty name and
        // names slot 2 "text".
        slots.split(items, '|', true);
        for (int i = 0; i < items.count(); ++i)
            colors->setSlotName(i, items[i]->equalsText(".") ? CString() : *items[i]);
    }
    return nullptr;
}

CError* CView::postInit() {
    if (CError* error = CObject::postInit()) return passError(error, fullName);
    if (CError* error = updateCompactSize()) return passError(error, fullName);
    return nullptr;
}

CError* CView::initChilds() {
    if (CError* error = CViewBaseState::initChilds()) return passError(error, fullName);
    // Scroller bars are bound only for scrollable views, after the base class has initialised the
    // children.
    if (isScrollable) {
        scrollerH.bind(this, CString(".scroller-h.bar"), CString(), nullptr, CString());
        scrollerV.bind(this, CString(".scroller-v.bar"), CString(), nullptr, CString());
    }
    // Only a root view with an area lays itself out here and then sends "content-ready" to the
    // object named by "window"; a window name that finds no object is skipped without error. Every
    // view notifies "view-ready" afterwards.
    if (!parentView && area) {
        if (CError* error = area->updateLayout()) {
            error = passError(error, fullName);
            return passError(error, fullName);
        }
        const CString window = getAttrString(CString("window"));
        if (!window.isEmpty()) {
            if (CObject* found = findObject(window)) {
                if (CError* error = found->runEvent(CString("content-ready")))
                    return passError(error, fullName);
            }
        }
    }
    if (CError* error = notify(CString("view-ready"), false)) return passError(error, fullName);
    return nullptr;
}

// An owned table is freed here and set to null, so the destructor does not free it again. The
// view's last clip rect is invalidated on the root's sector map before the view is detached.
void CView::removeFromParent() {
    if (!isSharedColors && colors) {
        delete colors;
        colors = nullptr;
    }
    if (rootCView && rootCView->sectorMap && area) rootCView->sectorMap->invalidateView(this, area->clipRect);
    CObject::removeFromParent();
}

CError* CView::updateLayout() {
    if (!area) return nullptr;
    if (CError* error = area->updateLayout()) {
        error = passError(error, fullName);
        return passError(error, fullName);
    }
    // After a layout change the view may have moved under the pointer, so it becomes the hover
    // view when the view at the last pointer position is this one.
    CWindowSharedData* shared = windowSharedData.resolve();
    if (!shared) return nullptr;
    CWindowView* under = shared->getViewAtPoint(shared->hidInfo.x, shared->hidInfo.y, false);
    if (under != static_cast<CWindowView*>(this)) return nullptr;
    if (CError* error = shared->setHoverView(this)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// View attributes and events.

CError* CView::attrBrushSet(CAttrValue*) {
    CBrushSetObject* object = nullptr;
    if (CError* error = findObjectByAttr(object, CString("brush-set"), false)) return error;
    // With no object found the brush set becomes null, and selectBrush then clears the brush.
    brushSet = object ? object->brushSet : nullptr;
    selectBrush();
    invalidate();
    return nullptr;
}

// Picks the brush whose width is nearest brushWidth; on a tie the first one is kept. For example,
// brushWidth 3 with widths 2 and 5 picks the width 2 brush, at distance 1.
void CView::selectBrush() {
    brush = nullptr;
    if (!brushSet) return;
    double best = 99999.0;
    for (CBrush* candidate : brushSet->brushes) {
        if (!candidate) continue;
        const double distance = std::fabs(candidate->width - brushWidth);
        if (distance < best) {
            best = distance;
            brush = candidate;
        }
    }
}

CError* CView::attrColor(CAttrValue* value) {
    // A borrowed table is controlled by its owner, so the colour attribute is ignored.
    if (isSharedColors) return nullptr;
    const CString& text = textOf(value);
    if (colors && colors->baseName != text) {
        colors->baseName = text;
        colors->needsRebuild = true;
    }
    invalidate();
    return nullptr;
}

CError* CView::attrImageSet(CAttrValue*) {
    CImageSetObject* object = nullptr;
    if (CError* error = findObjectByAttr(object, CString("image-set"), false)) return error;
    imageSet = object ? object->imageSet : nullptr;
    invalidate();
    return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue* value) {
    imageSetRange = textOf(value);
    // A range set from outside (a linked attribute) is what the view shows while no look fades.
    if (!isLookMorphRunning) {
        currentLook.imageSetRange = nextLook.imageSetRange = pendingLook.imageSetRange = imageSetRange;
        drawImageSetRange = imageSetRange;
    }
    if (CError* error = updateCompactSize()) return passError(error, fullName);
    invalidate();
    return nullptr;
}

CError* CView::attrIsGradientAnimated(CAttrValue* value) {
    // A missing value means off.
    const bool on = value ? value->getBool(false) : false;
    if (on == isGradientAnimated) return nullptr;
    isGradientAnimated = on;
    // Turning the animation on records the start time and listens to the window's "render" event
    // as "gradient-timer". The listener is dropped later by onGradientTimer once the animation is
    // off, and the setting is pushed to every CView child, which passes it further down.
    if (on) {
        gradientStartTime = renderTime();
        if (CObject* window = findWindowObject())
            listenObject(window->fullName, CString("render"), CString("gradient-timer"));
    }
    for (int i = 0; i < children.count(); ++i) {
        CView* child = dynamic_cast<CView*>(children[i]);
        if (!child) continue;
        if (CError* error = child->setAttrInt(CString("is-gradient-animated"), on ? 1 : 0, true))
            return passError(error, fullName);
    }
    return nullptr;
}

CError* CView::attrPalette(CAttrValue*) {
    if (CError* error = updatePalette()) return passError(error, fullName);
    return nullptr;
}

CError* CView::updatePalette() {
    // Only a root view resolves palettes; the object is looked up as "pal." plus the attribute, so
    // "dark" looks up "pal.dark" under the shared root.
    if (parentView) return nullptr;
    const CString text = getAttrString(CString("palette"));
    if (text.isEmpty()) return nullptr;
    CString path("pal.");
    path.append(text);
    CObject* root = CObject::sharedRoot();
    CPaletteObject* object = root ? dynamic_cast<CPaletteObject*>(root->findObject(path)) : nullptr;
    if (!object)
        return raiseError(
            fullName, "@qorstr_CView_updatePalette_NoPaletteObj Unable to find palette object '%1'.", text);
    if (!object->palette)
        return raiseError(fullName,
                          "@qorstr_CView_updatePalette_NoPalette Unable to find palette in palette object "
                          "'%1'.",
                          text);
    if (colors && colors->palette != object->palette) {
        colors->palette = object->palette;
        colors->needsRebuild = true;
    }
    invalidate();
    return nullptr;
}

CError* CView::onDynamicPaletteUpdated() {
    if (colors) colors->needsRebuild = true;
    invalidate();
    return nullptr;
}

CError* CView::onGradientTimer() {
    if (colors) {
        if (isGradientAnimated) {
            const double t = renderTime();
            // sin(-π/2) is -1, so the phase starts at 0 at gradientStartTime and swings between 0
            // and 1. A rebuild is flagged only when it moves by more than kEpsilon.
            const double phase = 0.5 + 0.5 * std::sin((t - gradientStartTime) * 20.0 / kPi + (-kPi / 2.0));
            if (std::fabs(phase - colors->phase) > kEpsilon) {
                colors->phase = phase;
                colors->needsRebuild = true;
            }
        } else {
            // When animation is off the phase returns to 0 once, and the render listener is
            // dropped below.
            if (std::fabs(colors->phase) > kEpsilon) {
                colors->phase = 0.0;
                colors->needsRebuild = true;
            }
        }
    }
    if (!isGradientAnimated) {
        if (CObject* window = findWindowObject()) unlistenObject(window->fullName, CString("render"));
    }
    invalidate();
    return nullptr;
}

CError* CView::onRequestViewAreaUpdates() {
    // Only sets the flag; whoever reads raisesViewAreaUpdate acts on it.
    raisesViewAreaUpdate = true;
    return nullptr;
}

void CView::draw() {}

bool CView::prepareDraw(int32_t) {
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The view as the window host sees it.

CRealRect CView::sectorClipRect() const {
    return area ? area->clipRect : CRealRect();
}

bool CView::sectorVisible() const {
    return area && area->isEffectivelyShown;
}

CSectorView* CView::sectorChild(int32_t index) const {
    // Out-of-range indices give null, and so do children that are not CViews or whose parentCView
    // is another view.
    if (index < 0 || index >= children.count()) return nullptr;
    CView* child = dynamic_cast<CView*>(children[index]);
    return child && child->parentCView == this ? child : nullptr;
}

CSectorView* CView::sectorRedirect() const {
    CView* self = const_cast<CView*>(this);
    if (self->getAttrString(CString("redirect-get-view-at")).isEmpty()) return nullptr;
    return self->redirectView.resolve();
}

CRealRect CView::viewTotalRect() const {
    return area ? area->totalRect : CRealRect();
}

CRealRect CView::viewLayoutRect() const {
    // Built from the area's own x, y, width and height values, unlike the clip and total rects,
    // which come precomputed from the area.
    if (!area) return CRealRect();
    return CRealRect{area->value(CViewArea::x), area->value(CViewArea::y), area->value(CViewArea::width),
                     area->value(CViewArea::height)};
}

CViewInsets CView::viewInnerBorder() const {
    if (!area) return CViewInsets();
    return CViewInsets{area->value(CViewArea::innerBorderLeft), area->value(CViewArea::innerBorderTop),
                       area->value(CViewArea::innerBorderRight), area->value(CViewArea::innerBorderBottom)};
}

CError* CView::viewUpdateLayout() {
    if (CError* error = updateLayout()) return passError(error, fullName);
    return nullptr;
}

void CView::viewTakeRedrawList(CArray<CWindowView*>& views) {
    // The list is cleared first, so it stays empty when there is no area, network or redraw list.
    // Entries whose handler is not a CView are dropped, and the taken list is handed back to the
    // network.
    views.setCount(0);
    if (!area || !area->network) return;
    CLayoutAreaList* list = area->network->takeList(CLayoutNetwork::kRedrawList);
    if (!list) return;
    for (CViewArea* listed : *list) {
        CView* view = listed ? dynamic_cast<CView*>(listed->handler) : nullptr;
        if (view) views.append(view);
    }
    area->network->releaseList(list);
}

CViewRedrawRequest& CView::viewRedrawRequest() {
    // Takes a snapshot and resets: the pending flag and the dirty rects move into the member
    // request and are cleared, so a second call returns an empty request. The returned reference
    // is rewritten by the next call.
    redrawRequest.isWhole = isRedrawPending;
    redrawRequest.rects = CArray<CRealRect>();
    for (CRealRect* r : dirtyRects) {
        if (r) redrawRequest.rects.append(*r);
    }
    isRedrawPending = false;
    dirtyRects.deleteElements();
    return redrawRequest;
}

bool CView::viewPrepareDrawOnce(uint32_t frame) {
    // Frame numbers above the int32 range are clamped; for example, 0x80000000 becomes 0x7FFFFFFF.
    return prepareDrawOnce(frame > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(frame));
}

bool CView::viewShowErrorMessage(CError* error) {
    return showErrorMessage(error, CString(), true);
}

} // namespace qor

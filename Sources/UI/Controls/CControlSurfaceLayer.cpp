/*
 * Registers a layer record with the parent control surface at init, then builds the layer's points
 * either from the "point-count" attribute (held to the count parameter's maximum) or from its
 * "ui:cs-point" children, and hands them to the surface. Attribute handlers either change
 * defaultPoint or isBalanced and rebuild the points, or copy a value into the surface's layer
 * record. UI parameters are filed into record fields by their "name". A change to the count
 * parameter rewrites "point-count" and rebuilds; any other change goes to the surface's
 * onBandModeChanged. Handlers that reach the record or surface write nothing there until init has
 * bound the surface.
 */
#include "UI/Controls/CControlSurfaceLayer.h"

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Each registered handler is one instantiation: it casts the object, calls the member Op and tags
// any error with the object's name and the registration line passed as Line.
template <CError* (CControlSurfaceLayer::*Op)(CAttrValue*), int Line>
CError* attrEntry(CObject* object, CAttrValue* value) {
    CError* error = (static_cast<CControlSurfaceLayer*>(object)->*Op)(value);
    return passOnError(error, object->fullName, CSourcePlace::current(__FILE__, Line));
}

// "anchor" 3, "point" 0, anything else: -1 (unchanged).
int32_t kindOf(const CString& text) {
    if (text.equalsText("anchor")) return 3;
    if (text.equalsText("point")) return 0;
    return -1;
}

} // namespace

CControlSurfaceLayer::CControlSurfaceLayer() = default;
CControlSurfaceLayer::~CControlSurfaceLayer() = default;

void CControlSurfaceLayer::registerHandlers(CClassDescriptor* d) {
    CObject::registerHandlers(d);
    using L = CControlSurfaceLayer;
    d->setAttributeHandler(CString("base-point-num"), &attrEntry<&L::attrBasePointNum, __LINE__>);
    d->setAttributeHandler(CString("color"), &attrEntry<&L::attrColor, __LINE__>);
    d->setAttributeHandler(CString("color-swatch"), &attrEntry<&L::attrColorSwatch, __LINE__>);
    d->setAttributeHandler(CString("freeform-drawing-distance-threshold"),
                           &attrEntry<&L::attrFreeformDrawingDistanceThreshold, __LINE__>);
    d->setAttributeHandler(CString("freeform-drawing-point-count"),
                           &attrEntry<&L::attrFreeformDrawingPointCount, __LINE__>);
    d->setAttributeHandler(CString("is-balanced"), &attrEntry<&L::attrIsBalanced, __LINE__>);
    d->setAttributeHandler(CString("is-drag-segments"), &attrEntry<&L::attrIsDragSegments, __LINE__>);
    d->setAttributeHandler(CString("is-editable"), &attrEntry<&L::attrIsEditable, __LINE__>);
    d->setAttributeHandler(CString("is-fixed-x"), &attrEntry<&L::attrIsFixedX, __LINE__>);
    d->setAttributeHandler(CString("is-fixed-y"), &attrEntry<&L::attrIsFixedY, __LINE__>);
    d->setAttributeHandler(CString("is-sorted"), &attrEntry<&L::attrIsSorted, __LINE__>);
    d->setAttributeHandler(CString("is-vertical"), &attrEntry<&L::attrIsVertical, __LINE__>);
    d->setAttributeHandler(CString("is-hidden"), &attrEntry<&L::attrIsHidden, __LINE__>);
    d->setAttributeHandler(CString("linked-layer"), &attrEntry<&L::attrLinkedLayer, __LINE__>);
    d->setAttributeHandler(CString("kind"), &attrEntry<&L::attrKind, __LINE__>);
    d->setAttributeHandler(CString("min-distance"), &attrEntry<&L::attrMinDistance, __LINE__>);
    d->setAttributeHandler(CString("min-max-x"), &attrEntry<&L::attrMinMaxX, __LINE__>);
    d->setAttributeHandler(CString("min-max-y"), &attrEntry<&L::attrMinMaxY, __LINE__>);
    d->setAttributeHandler(CString("min-max-y-alt"), &attrEntry<&L::attrMinMaxYAlt, __LINE__>);
}

// Null until init binds the surface, or when layerAt has no record for layerIndex.
CControlSurfaceLayerData* CControlSurfaceLayer::record() const {
    return surface ? surface->layerAt(layerIndex) : nullptr;
}

CError* CControlSurfaceLayer::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    CControlSurface* parentSurface = nullptr;
    // The parent is found through the "^" path before addLayer; an error from the lookup ends init
    // before the surface is used.
    if (CError* error = findObjectChecked(parentSurface, CString("^"))) return passError(error, fullName);
    surface = parentSurface;
    layerIndex = surface->addLayer(getAttrString(CString("name")));
    const CString& list = getAttrString(CString("filter-mode-value-list"));
    // Uses the record addLayer has just made; the value list is resolved as a path only when it is
    // not empty.
    record()->filterModeValueList = list.isEmpty() ? CString() : resolvePath(list);
    return nullptr;
}

CError* CControlSurfaceLayer::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    // Points are built after the children's init, since buildPoints reads attributes of the
    // "ui:cs-point" children.
    if (CError* error = buildPoints()) return passError(error, fullName);
    return nullptr;
}

int32_t CControlSurfaceLayer::countMaximum() {
    // -1 without a count parameter or without a connected bridge; otherwise the parameter's
    // maximum, rounded by roundToInt32.
    if (!countParam || !countParam->getBridge() || !countParam->getBridge()->isConnected()) return -1;
    return roundToInt32(countParam->getMaxValue(0));
}

int32_t CControlSurfaceLayer::capToCountMaximum(int32_t count) {
    const int32_t maximum = countMaximum();
    // A negative maximum means no cap: with a maximum of 8, a count of 12 becomes 8 and a count of
    // 5 stays.
    return maximum >= 0 && count > maximum ? maximum : count;
}

CError* CControlSurfaceLayer::buildPoints() {
    CControlSurfaceLayerData* data = record();
    if (!data) return nullptr;
    const int32_t requested = capToCountMaximum(getAttrInt(CString("point-count")));
    CArray<CObject*> pointChildren;
    for (CObject* child : children)
        if (child->tag.equalsText("ui:cs-point")) pointChildren.append(child);
    // A layer holds at most kMaxLayerPoints points; a negative count builds none.
    int32_t total = requested != 0 ? requested : pointChildren.count();
    // A nonzero "point-count" wins over the children; a count of 0 builds one point per
    // "ui:cs-point" child, and the cap keeps pointChildren[i] in range.
    if (total < 0) total = 0;
    if (total > CControlSurfaceBase::kMaxLayerPoints) total = CControlSurfaceBase::kMaxLayerPoints;
    // The spread runs from 0 to 1 inclusive: 5 points give 0, 0.25, 0.5, 0.75 and 1; a single
    // point sits at 0.5.
    const double step = total < 2 ? 0.0 : 1.0 / double(total - 1);
    double balanced = total < 2 ? 0.5 : 0.0;

    CControlSurfacePointArray built;
    for (int32_t i = 0; i < total; ++i, balanced += step) {
        CControlSurfacePoint p;
        // A balanced vertical layer spreads along x, a balanced horizontal one along y; unbalanced
        // points start at 0.
        const double spreadX = (isBalanced && isVertical) ? balanced : 0.0;
        const double spreadY = (isBalanced && !isVertical) ? balanced : 0.0;
        if (requested != 0) {
            // From "point-count", every point copies defaultPoint's number base, color, kind and
            // fixed flags.
            p.numberBase = defaultPoint.numberBase;
            p.color = defaultPoint.color;
            p.kind = defaultPoint.kind;
            p.isFixedX = defaultPoint.isFixedX;
            p.isFixedY = defaultPoint.isFixedY;
            p.x = spreadX;
            p.y = spreadY;
        } else {
            CObject* child = pointChildren[i];
            // From a child, each attribute overrides defaultPoint only when set: color -1 means
            // unset, the fixed flags are read only when their text is not empty, unknown kinds
            // give -1, and empty x or y takes the spread value.
            const int32_t color = child->getAttrInt(CString("color"));
            p.color = color == -1 ? defaultPoint.color : color;
            const CString& fx = child->getAttrString(CString("is-fixed-x"));
            const CString& fy = child->getAttrString(CString("is-fixed-y"));
            p.isFixedX = fx.isEmpty() ? defaultPoint.isFixedX : child->getAttrBool(CString("is-fixed-x"));
            p.isFixedY = fy.isEmpty() ? defaultPoint.isFixedY : child->getAttrBool(CString("is-fixed-y"));
            const int32_t kind = kindOf(child->getAttrString(CString("kind")));
            p.kind = kind < 0 ? defaultPoint.kind : kind;
            p.x = child->getAttrString(CString("x")).isEmpty() ? spreadX : child->getAttrReal(CString("x"));
            p.y = child->getAttrString(CString("y")).isEmpty() ? spreadY : child->getAttrReal(CString("y"));
        }
        built.append(p);
    }
    // setLayerPoints keeps the old x and y of existing indexes on axes that are not fixed, so the
    // spread and the children's x and y reach only new points and fixed axes.
    data->templatePoint = defaultPoint;
    if (CError* error = surface->setPointCount(layerIndex, built.count())) return passError(error, fullName);
    surface->setLayerPoints(layerIndex, built);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Attributes.

CError* CControlSurfaceLayer::attrBasePointNum(CAttrValue* value) {
    const CString& text = textOf(value);
    // Only the first character is taken as the number base; empty text leaves it, and points are
    // rebuilt only when it changes.
    if (text.isEmpty()) return nullptr;
    const int32_t c = int32_t(text.charAt(0));
    if (c == defaultPoint.numberBase) return nullptr;
    defaultPoint.numberBase = c;
    return buildPoints();
}

CError* CControlSurfaceLayer::attrColor(CAttrValue* value) {
    // No value gives color 0.
    const int32_t color = value ? value->getInt(0) : 0;
    if (color == defaultPoint.color) return nullptr;
    defaultPoint.color = color;
    return buildPoints();
}

CError* CControlSurfaceLayer::attrColorSwatch(CAttrValue*) {
    if (!surface) return nullptr;
    CColorSwatch* swatch = nullptr;
    // The swatch is looked up through this object's "color-swatch" attribute; none found hands the
    // surface null, which drops its binding.
    if (CError* error = findObjectByAttr(swatch, CString("color-swatch"), false)) return error;
    surface->setLayerColorSwatch(layerIndex, swatch);
    return nullptr;
}

CError* CControlSurfaceLayer::attrFreeformDrawingDistanceThreshold(CAttrValue* value) {
    if (surface) surface->setFreeformDistanceThreshold(layerIndex, value ? value->getReal(0.0) : 0.0);
    return nullptr;
}

CError* CControlSurfaceLayer::attrFreeformDrawingPointCount(CAttrValue* value) {
    if (surface) surface->setFreeformPointCount(layerIndex, value ? value->getInt(0) : 0);
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsBalanced(CAttrValue* value) {
    const bool v = boolOf(value);
    // Rebuilds only on a change, as do the other defaultPoint handlers.
    if (v == isBalanced) return nullptr;
    isBalanced = v;
    return buildPoints();
}

CError* CControlSurfaceLayer::attrIsDragSegments(CAttrValue* value) {
    if (surface) surface->setLayerDragSegments(layerIndex, boolOf(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsEditable(CAttrValue* value) {
    if (surface) surface->setLayerEditable(layerIndex, boolOf(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsFixedX(CAttrValue* value) {
    const bool v = boolOf(value);
    if (v == defaultPoint.isFixedX) return nullptr;
    defaultPoint.isFixedX = v;
    return buildPoints();
}

CError* CControlSurfaceLayer::attrIsFixedY(CAttrValue* value) {
    const bool v = boolOf(value);
    if (v == defaultPoint.isFixedY) return nullptr;
    defaultPoint.isFixedY = v;
    return buildPoints();
}

CError* CControlSurfaceLayer::attrIsSorted(CAttrValue* value) {
    if (surface) surface->setLayerSorted(layerIndex, boolOf(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsVertical(CAttrValue* value) {
    // Kept on the layer even without a surface, so the next buildPoints spreads along the right
    // axis.
    isVertical = boolOf(value);
    if (surface) surface->setLayerVertical(layerIndex, isVertical);
    return nullptr;
}

CError* CControlSurfaceLayer::attrIsHidden(CAttrValue* value) {
    if (surface) surface->setLayerVisible(layerIndex, !boolOf(value));
    return nullptr;
}

CError* CControlSurfaceLayer::attrLinkedLayer(CAttrValue* value) {
    if (CControlSurfaceLayerData* data = record()) data->linkedLayer = textOf(value);
    return nullptr;
}

CError* CControlSurfaceLayer::attrKind(CAttrValue* value) {
    const int32_t kind = kindOf(textOf(value));
    // Unknown kind text is ignored rather than reset.
    if (kind < 0 || kind == defaultPoint.kind) return nullptr;
    defaultPoint.kind = kind;
    return buildPoints();
}

CError* CControlSurfaceLayer::attrMinDistance(CAttrValue* value) {
    if (CControlSurfaceLayerData* data = record()) data->minDistance = value ? value->getReal(0.0) : 0.0;
    return nullptr;
}

CError* CControlSurfaceLayer::bindMinMax(CTarget<CMinMax>& target, const char* attribute, bool listens,
                                         bool required, CSourcePlace where) {
    CMinMax* range = nullptr;
    // An error from the lookup carries the caller's source place.
    if (CError* error = findObjectByAttr(range, CString(attribute), false))
        return passError(error, fullName, where);
    if (!range) {
        // An empty path: no range (nothing may be read through a missing object).
        target.reset();
        return nullptr;
    }
    // The target is bound by the range's full name, not by pointer.
    target.bind(surface, range->fullName, CString(), nullptr, CString());
    target.isRequired = required;
    if (listens) target.listen(CString("min-max-update"), CString("min-max-update"));
    return nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxX(CAttrValue*) {
    CControlSurfaceLayerData* data = record();
    return data ? bindMinMax(data->minMaxX, "min-max-x", true, false) : nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxY(CAttrValue*) {
    CControlSurfaceLayerData* data = record();
    return data ? bindMinMax(data->minMaxY, "min-max-y", true, false) : nullptr;
}

CError* CControlSurfaceLayer::attrMinMaxYAlt(CAttrValue*) {
    CControlSurfaceLayerData* data = record();
    // The alternative y range is required and does not follow "min-max-update".
    return data ? bindMinMax(data->minMaxYAlt, "min-max-y-alt", false, true) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// UI parameters.

void CControlSurfaceLayer::uiParamRegistered(CUIParam* uiParam) {
    // The parameter's "name" picks its role; the first matching role fills that record field, the
    // count parameter is also kept in countParam, and unknown names are ignored.
    CControlSurfaceLayerData* data = record();
    if (!data || !uiParam) return;
    const CString& name = uiParam->getAttrString(CString("name"));
    const struct {
        const char* role;
        CUIParam* CControlSurfaceLayerData::*field;
    } roles[] = {
        {"ui-param-count", &CControlSurfaceLayerData::uiParamCount},
        {"ui-param-xy", &CControlSurfaceLayerData::uiParamXy},
        {"ui-param-x", &CControlSurfaceLayerData::uiParamX},
        {"ui-param-y", &CControlSurfaceLayerData::uiParamY},
        {"ui-param-bw", &CControlSurfaceLayerData::uiParamBw},
        {"ui-param-dyn", &CControlSurfaceLayerData::uiParamDyn},
        {"ui-param-filter-mode", &CControlSurfaceLayerData::uiParamFilterMode},
        {"ui-param-prev-filter-mode", &CControlSurfaceLayerData::uiParamPrevFilterMode},
        {"ui-param-sel", &CControlSurfaceLayerData::uiParamSel},
        {"ui-param-reset", &CControlSurfaceLayerData::uiParamReset},
        {"ui-param-freeform-drawing", &CControlSurfaceLayerData::uiParamFreeformDrawing},
        {"ui-param-hide-points", &CControlSurfaceLayerData::uiParamHidePoints},
    };
    for (const auto& r : roles) {
        if (!name.equalsText(r.role)) continue;
        data->*(r.field) = uiParam;
        if (r.field == &CControlSurfaceLayerData::uiParamCount) countParam = uiParam;
        return;
    }
}

void CControlSurfaceLayer::uiParamActivated(CUIParam*) {
    // Activation refreshes the layer's activity; deactivation deactivates it.
    if (surface) surface->refreshLayerActivity(layerIndex);
}

void CControlSurfaceLayer::uiParamDeactivated(CUIParam*) {
    if (surface) surface->deactivateLayer(layerIndex);
}

CError* CControlSurfaceLayer::updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) {
    if (!surface) return nullptr;
    // A null uiParam goes to onBandModeChanged, which returns at once for it.
    if (uiParam && uiParam == countParam) {
        double count = countParam->getValue(0, -1).v[0];
        const int32_t maximum = countMaximum();
        // The first value is held to the maximum: 12 with a maximum of 8 becomes 8 before
        // "point-count" is rewritten and the points rebuilt.
        if (maximum >= 0 && count > double(maximum)) count = double(maximum);
        if (CError* error = setAttrReal(CString("point-count"), count, true))
            return passError(error, fullName);
        if (CError* error = buildPoints()) return passError(error, fullName);
        return nullptr;
    }
    if (CError* error = surface->onBandModeChanged(layerIndex, uiParam, firstElement, elementCount))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor

// A layer of the curve editor (tag "ui:control-surface-layer"): a child of the control surface that
// registers the layer's record, files its UI parameters by role, builds the layer's points from
// "point-count" or its "ui:cs-point" children, and copies its attributes into the record.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor {

class CControlSurface;

class CControlSurfaceLayer : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CControlSurfaceLayer();
    ~CControlSurfaceLayer() override;

    static void registerHandlers(CClassDescriptor* descriptor);

    CError* init() override;
    CError* initChilds() override;

    virtual CError* attrBasePointNum(CAttrValue* value);
    virtual CError* attrColor(CAttrValue* value);
    virtual CError* attrColorSwatch(CAttrValue* value);
    virtual CError* attrFreeformDrawingDistanceThreshold(CAttrValue* value);
    virtual CError* attrFreeformDrawingPointCount(CAttrValue* value);
    virtual CError* attrIsBalanced(CAttrValue* value);
    virtual CError* attrIsDragSegments(CAttrValue* value);
    virtual CError* attrIsEditable(CAttrValue* value);
    virtual CError* attrIsFixedX(CAttrValue* value);
    virtual CError* attrIsFixedY(CAttrValue* value);
    virtual CError* attrIsSorted(CAttrValue* value);
    virtual CError* attrIsVertical(CAttrValue* value);
    virtual CError* attrIsHidden(CAttrValue* value);
    virtual CError* attrLinkedLayer(CAttrValue* value);
    virtual CError* attrKind(CAttrValue* value);
    virtual CError* attrMinDistance(CAttrValue* value);
    virtual CError* attrMinMaxX(CAttrValue* value);
    virtual CError* attrMinMaxY(CAttrValue* value);
    virtual CError* attrMinMaxYAlt(CAttrValue* value);

    void uiParamRegistered(CUIParam* uiParam) override;
    void uiParamActivated(CUIParam* uiParam) override;
    void uiParamDeactivated(CUIParam* uiParam) override;
    CError* updateUIParam(CUIParam* uiParam, int32_t firstElement, int32_t elementCount) override;

    // The layer's points from "point-count" (evenly spread when balanced) or its "ui:cs-point"
    // children, handed to the surface.
    CError* buildPoints();
    // The count parameter's maximum (-1 while there is none to go by), and a count held to it.
    int32_t countMaximum();
    int32_t capToCountMaximum(int32_t count);

    // ---- Members, in order.
    CControlSurfacePoint defaultPoint;
    CControlSurface* surface = nullptr; // not owned
    bool isBalanced = false;
    bool isVertical = false;
    int32_t layerIndex = -1;
    CUIParam* countParam = nullptr; // not owned

private:
    CControlSurfaceLayerData* record() const;
    // Binds one range reference from the attribute; `listens`: the surface follows "min-max-update".
    CError* bindMinMax(CTarget<CMinMax>& target, const char* attribute, bool listens, bool required,
                       CSourcePlace where = CSourcePlace::current());
};

} // namespace qor

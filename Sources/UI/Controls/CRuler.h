// "ui:ruler": a strip along one edge ("placement" top, bottom, left or right) of another view, its
// ruled view, that shows the scale of that view's axis as hairline images at the ruled view's edge and
// as label views made from the run-time template "label-tag". The range comes from a min-max object
// ("min-max"); label texts are formatted numbers ("label-format") or the items of a value list
// ("titles"). The scale (CRulerScale) computes where marks and labels go.
//
// Range, ruled-view area and titles changes queue one rebuild for the next layout pass (several in a
// frame give one); the rebuild raises "hairlines-update". A titles change redraws only the labels whose
// text changed, unless the hairlines change too. Label views are made once and only hidden
// when fewer are needed. The owner of a ruler (the curve editor) may fix the end positions.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"
#include "UI/Controls/CRulerScale.h"

namespace qor {

class CMinMax;
class CValueList;

// A hairline point in whole window pixels.
struct CRulerPoint {
    int32_t x = 0;
    int32_t y = 0;
};

class CRuler : public CView {
public:
    CRuler() = default;
    ~CRuler() override;

    CError* init() override;
    CError* initChilds() override;
    void draw() override;
    bool prepareDraw(int32_t frame) override;
    // The rebuild: the view's area handling, then scale, hairline points and label views.
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;

    // ---- Own operations.
    virtual CError* attrLabelFormat(CAttrValue* value);
    virtual CError* attrLabelShift(CAttrValue* value);
    virtual CError* attrLabelSize(CAttrValue* value);
    virtual CError* attrMinMax(CAttrValue* value);
    virtual CError* attrRulerStepping(CAttrValue* value);
    virtual CError* attrStepMajor(CAttrValue* value);
    virtual CError* attrStepMinor(CAttrValue* value);
    virtual CError* onTitlesUpdate();
    virtual CError* onUpdateHint();
    virtual CError* onUpdateRuler();

    // For the ruler's owner: fixes the positions of the maximum and the minimum along the axis (pixels
    // from the ruled view's total origin) and queues a rebuild.
    void setEndPositions(double maxPosition, double minPosition);
    // Marks the ruler's area for the next layout pass.
    void queueRebuild();
    // Marks the ruler's area for a rebuild of its content at the next layout pass: when the area stays
    // where it was, the ruler redraws itself only when its hairlines change (its labels redraw
    // themselves when their text, place or opacity changes).
    void queueContentRebuild();

    static void registerHandlers(CClassDescriptor* descriptor);
    static const CCreatorEntry* creatorTable();

    // ---- Members, in order.
    CTarget<CValueList> routingLabels;
    CMap<int32_t, CArray<CRulerPoint>> hairlines;
    CString hintTemplate;
    bool isPositionFixed = false;
    bool isExportChannelsToHint = false;
    bool isHairlineInward = false;
    bool isShowHairlines = false;
    bool isShowLabels = false;
    bool isVertical = false;
    double labelFontHeight = 0.0;
    CArray<CView*> labelViews; // children, not owned
    double labelShift = 0.0;
    CString labelTag;
    CStringArray labelTitles;
    CTarget<CMinMax> minMax;
    CTarget<CView> ruledView;
    CRulerScale scale;
    double rulerSize = 0.0;

private:
    CError* rebuild(const CRealRect& total);
    CError* placeLabels(const CRealRect& total, const CString& placement, const CRealRect& ruledTotal,
                        const CRealRect& ruledClip);
    CError* createLabel(int32_t index);
    double appliedThickness = -1.0; // the thickness last given to the area
};

} // namespace qor

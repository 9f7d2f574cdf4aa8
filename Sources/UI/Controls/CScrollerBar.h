// "ui:scroller-bar": shows and edits which stretch of a scrollable view (its parent's "scrolled-view")
// is visible along one axis: `offset` where the stretch starts and `ratio` how long it is, both
// fractions of the content. The bar keeps them in step with the view's "offset-x"/"ratio-x"
// ("offset-y"/"ratio-y" when "is-vertical") and, when a description binds them, with the UI
// parameters ".ui-param-offset" and ".ui-param-ratio". It draws the stretch as a thumb (never shorter
// than 40 pixels) of five images; the thumb can be dragged, its ends resized ("is-resizeable"), the
// wheel and the step buttons ("scroll-start"/"scroll-stop", auto-repeat on its timer child) scroll, and
// two snapshots of the stretch can be switched. The parent strip's state "shown" follows whether the
// whole content fits. A "mouse-cancel" (the button released over another view) ends a drag and an
// auto-scroll as a release does.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qor {

class CScrollerBar : public CView, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CScrollerBar() = default;
    ~CScrollerBar() override;

    CError* init() override;
    void draw() override;
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;
    CError* updateRegisteredUIParam(const CUIParamUpdate& update) override;
    void onRemoveChild(CObject* child) override;

    // ---- Control events.
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMousePressR(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseReleaseR(CAttrMap* params) override;
    CError* onMouseWheel(CAttrMap* params) override;

    // ---- Own operations.
    virtual CError* onChangeRatioBy(CAttrMap* params);
    virtual CError* onScroll(CAttrMap* params);
    virtual CError* onScrollBy(CAttrMap* params);
    virtual CError* onScrollStart(CAttrMap* params);
    virtual CError* onScrollStop();
    virtual CError* onScrollTimer();
    virtual CError* onScrolledViewChanged();
    virtual CError* onSwitchSnapshot();
    virtual CError* onUpdateScroller();

    // The stretch: `propagate` writes it to the scrolled view and the UI parameters; `moveThumb` moves
    // the drawn thumb along; `anchor` -1 keeps the start edge, 0 the centre, 1 the end edge.
    CError* setOffset(double value, bool propagate, bool moveThumb);
    CError* setRatio(double value, int32_t anchor, bool propagate);
    CError* syncFromScrolledView();
    void layoutThumb();
    CError* beginDrag(double x, double y, bool rightButton, bool pan, bool trackScroll);
    CError* switchSnapshot();

    // The bar's length along its axis and its thickness, in pixels.
    double barLength() const;
    double barThickness() const;

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    int32_t pieceAreas[5] = {0, 0, 0, 0, 0};
    int32_t piecePositions[5][2] = {};
    int32_t snapshotIndex = 0;
    int32_t panMoveCount = 0;
    int32_t hoverPart = -1;
    CDragInfo drag;
    bool pointerHidden = false;
    bool moveStarted = false;
    bool pressed = false;
    bool isResizeable = false;
    bool isShowRealRange = false;
    bool isSnapshotsEnabled = false;
    bool isVertical = false;
    int32_t dragPart = -1;
    CRealRect grabRect;
    CRealRect endHandleRect;
    CRealRect startHandleRect;
    int32_t realRangeArea = -1;
    CTarget<CView> scrolledView;
    double offset = 0.0;
    double ratio = 1.0;
    CObject* scrollTimer = nullptr; // a child, owned by the tree
    int32_t scrollWait = 0;
    double scrollStep = 0.0;
    double snapshots[2][2] = {{0.0, 1.0}, {0.0, 1.0}};
    double createdTime = 0.0;
    int32_t offsetParam = -1;
    int32_t ratioParam = -1;
    double thumbOffset = 0.0;
    double thumbLength = 1.0;

private:
    // The end of a left press (release or cancel) and of a right one.
    CError* endLeftPress(bool isPan);
    CError* endRightPress(bool isPan);
    // Starts tracking the pointer for the part in dragPart.
    CError* startPartDrag(bool rightButton);
    // The rectangle of a thumb part (0 grab, 1 end handle, 2 start handle).
    const CRealRect& partRect(int32_t part) const;
    // Element 0 of a declared UI parameter, when every relevant one is active.
    void writeParam(int32_t index, double value);
    // A rectangle spanning the thickness, at `position` with `size` along the axis.
    CRealRect axisRect(double position, double size) const;
    double minRatio();
};

} // namespace qor

// "ui:view": the base of every visible element. A view lays out through its area (the placement
// layer), draws per 128 x 128 pixel sector through its clip areas and colour table, follows the palette
// of its window's root view, animates gradients, and reaches the pointer of its window.
//
// The window host sees a view through CWindowView: its rectangles, its redraw requests, its drawing
// per sector. Drawing operations may only be called from draw(), which renderSector calls with the
// drawing context set. User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CClipArea.h"
#include "UI/CHIDInfo.h"
#include "UI/CLinearBitmap.h"
#include "UI/CViewBaseState.h"
#include "UI/CViewColors.h"
#include "UI/CWindowViewServices.h"

namespace qor {

class CBrush;
class CBrushSet;
class CColor;
class CImage;
class CImageLayer;
class CImageSet;
class CWindowRenderer;
class CWindowSharedData;

namespace sys {
class CPointerService;
}

// Set by a program-made pointer move that asks the window to ignore the next "mouse-move".
extern bool skipNextMouseMove;

// The pointer service the views use: the one put in place, else the platform's X11 service.
sys::CPointerService& pointerService();
// Null puts the X11 service back. Not owned.
void setPointerService(sys::CPointerService* service);

// The first and last copy of an image tiled along one axis with the given step, one copy at `point`,
// for the sector span start .. start + size - 1 (see CView::drawImage); untiled: the point alone.
void tileSpan(bool isTiled, int64_t point, int64_t step, int64_t start, int64_t size, int64_t& from, int64_t& to);
// The points of a one-point-per-column curve (first point's x `firstX`) that can reach the sector
// part (sector pixels) with a brush of that width: the index of the first and the count (0: none).
void clippedColumnPoints(double firstX, int64_t count, const CIntRect& part, int32_t sectorX, double brushWidth,
                         int64_t& first, int64_t& remaining);

class CView : public CViewBase, public CWindowView {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CView();
    ~CView() override;

    // ---- Object stages.
    CError* init() override;
    CError* postInit() override;
    CError* initChilds() override;
    // Releases an own colour table and leaves the window's sectors; a half-initialised view (no root,
    // sector map or area) skips what it lacks.
    void removeFromParent() override;

    // The layout update of the view's window, then the hover refresh when the pointer rests on it.
    CError* updateLayout() override;

    // ---- View attributes and events.
    virtual CError* attrBrushSet(CAttrValue* value);
    virtual CError* attrColor(CAttrValue* value);
    virtual CError* attrImageSet(CAttrValue* value);
    virtual CError* attrImageSetRange(CAttrValue* value);
    virtual CError* attrIsGradientAnimated(CAttrValue* value);
    virtual CError* attrPalette(CAttrValue* value);
    virtual CError* onCloseWindow();
    virtual CError* onDynamicPaletteUpdated();
    virtual CError* onGradientTimer();
    virtual CError* onPreCloseWindow(CAttrMap* params);
    virtual CError* onPopupClosed();
    virtual CError* onPopupCreated(CAttrMap* params);
    virtual CError* onPopupToggle(CAttrMap* params);
    virtual CError* onPopupResult(CAttrMap* params);
    virtual CError* onRequestViewAreaUpdates();
    // Answers a "pre-close-window" request of a window closer (true: consent).
    CError* answerCloseWindow(CAttrMap* params, bool consent);
    // Shows the error's text in an error popup below the view ("win-error-message-tag"); false when
    // the error had no text. Consumes the error; reports nothing.
    bool showErrorMessage(CError* error, const CString& title, bool allowCopy);
    // Draws the view into the current sector (nothing here).
    virtual void draw();
    // Whether the view draws in the frame; prepares its images (true here).
    virtual bool prepareDraw(int32_t frame);

    // ---- Area notification.
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;
    void updateScroller();
    CError* forwardMouseWheel(CAttrMap* params);

    // ---- Palette and brushes.
    CError* updatePalette();
    void selectBrush();

    // ---- Rendering.
    void renderSector(CLinearBitmap& bitmap, int32_t column, int32_t row, const CIntRect& rect);
    bool prepareDrawOnce(int32_t frame);

    // ---- Clip areas and drawing.
    int32_t addClipArea();
    CClipArea* appendClipArea();
    void setClipArea(int32_t index, const CRealRect& rect);
    void clearClipArea(int32_t index);
    void fillClipArea(int32_t clipArea, CColor* color, int32_t colorIndex);
    void drawImage(int32_t imageIndex, bool isRangeRelative, int32_t x, int32_t y, int32_t clipArea, double opacity,
                   bool isTiledH, bool isTiledV, bool isOpaque);
    void drawBitmap(const CImageLayer& layer, int32_t x, int32_t y, int32_t clipArea, CColor* color, double opacity,
                    bool isText, bool isOpaque);
    void drawPolyline(const CArray<CDoublePoint>& points, double opacity, CColor* color, int32_t colorIndex,
                      bool isClippedX);
    void drawDebugArea(int32_t clipArea);
    void getAlignedImageCoords(int32_t imageIndex, bool isRangeRelative, int32_t alignH, int32_t alignV,
                               int32_t clipArea, int32_t& x, int32_t& y);
    CColor* getImageColor(int32_t imageIndex, bool isRangeRelative, int32_t& colorIndex);
    void getImageSize(int32_t imageIndex, bool isRangeRelative, double& width, double& height);
    // The window pixels drawImage covers with the image placed at (x, y), unclipped (every layer's
    // pixel block); empty without the image.
    CIntRect imageBounds(int32_t imageIndex, bool isRangeRelative, int32_t x, int32_t y);
    // The part of the clip area in the current sector's redraw rectangle; false when there is none (an
    // index naming no area is refused with a debug line).
    bool sectorPart(int32_t clipArea, CIntRect& part) const;

    // ---- Pointer.
    uint64_t getWindowHandle();
    bool getPointerPos(double& x, double& y, bool isClipRelative);
    // The window's input state; an empty one (a static) when the view has no window shared data.
    CHIDInfo& getInputState();
    void setPointerPos(double x, double y, bool skipNextMove);
    void setPointerPosInView(double x, double y, bool skipNextMove);
    void showPointer(bool show);
    // The window object named by the root view's "window", or null.
    CObject* findWindowObject();

    // ---- Class registry.
    static void registerHandlers(CClassDescriptor* descriptor);
    static const CCreatorEntry* creatorTable();

    // ---- CSectorView / CWindowView.
    CRealRect sectorClipRect() const override;
    bool sectorVisible() const override;
    int32_t sectorZKey() const override { return zIndex; }
    bool sectorIsDynamic() const override { return isDynamic; }
    bool sectorIsDecorative() const override { return isDecorative; }
    bool sectorHasHint() const override { return !hint.isEmpty(); }
    CSectorView* sectorParent() const override { return parentCView; }
    int32_t sectorChildCount() const override { return children.count(); }
    CSectorView* sectorChild(int32_t index) const override;
    CSectorView* sectorRedirect() const override;
    CObject* viewObject() override { return this; }
    CWindowView* viewParentView() const override { return parentCView; }
    CWindowView* viewRootView() const override { return rootCView; }
    CSectorMap* viewSectorMap() override { return sectorMap; }
    CRealRect viewTotalRect() const override;
    CRealRect viewLayoutRect() const override;
    CViewInsets viewInnerBorder() const override;
    CError* viewUpdateLayout() override;
    void viewTakeRedrawList(CArray<CWindowView*>& views) override;
    CViewRedrawRequest& viewRedrawRequest() override;
    void viewInvalidate() override { invalidate(); }
    bool viewIsDisabledInChain() const override { return isDisabledInChain(this); }
    bool viewIsFocusable() const override { return isFocusable; }
    CString viewHint() const override { return hint; }
    bool viewPrepareDrawOnce(uint32_t frame) override;
    void viewRenderSector(CLinearBitmap& sector, int32_t column, int32_t row, const CIntRect& rect) override {
        renderSector(sector, column, row, rect);
    }
    bool viewShowErrorMessage(CError* error) override;

    // ---- Members of the view layer, in order.
    bool isDebugArea = false;
    int32_t totalClipArea = 0;
    CTarget<CWindowSharedData> windowSharedData;
    CBrushSet* brushSet = nullptr; // not owned
    CLinearBitmap* targetBitmap = nullptr;
    CPtrArray<CClipArea> clipAreas;
    CViewColors* colors = nullptr; // owned unless isSharedColors
    int32_t sectorColumn = 0;
    int32_t sectorRow = 0;
    int32_t sectorX = 0;
    int32_t sectorY = 0;
    int32_t sectorWidth = 0;
    int32_t sectorHeight = 0;
    CIntRect sectorRect;
    CBrush* brush = nullptr; // not owned
    double brushWidth = 1.0;
    double gradientStartTime = 0.0;
    CImageSet* imageSet = nullptr; // not owned
    CString drawImageSetRange;
    CString imageSetRange;
    bool isAutoRatio = false;
    bool isSharedColors = false;
    bool isDrawnDisabled = false;
    bool isGradientAnimated = false;
    bool isPopupWindow = false;
    bool isPrepared = false;
    bool raisesViewAreaUpdate = false;
    bool isWindowDraggable = false;
    CRealRect lastClipRect;
    CRealRect lastTotalRect;
    CView* parentCView = nullptr; // not owned
    CString popupWindowName;
    CTarget<CView> redirectView;
    CView* rootCView = nullptr; // not owned
    CTarget<CView> scrollerH;
    CTarget<CView> scrollerV;
    CLinearBitmap* opacityBitmap = nullptr;   // not owned
    CLinearBitmap* morphFromBitmap = nullptr; // not owned
    CLinearBitmap* morphToBitmap = nullptr;   // not owned

private:
    // The resolved image of an index, or null.
    CImage* resolveImage(int32_t imageIndex, bool isRangeRelative);
    // The colour of a layer's slot (the disabled colour while drawn disabled).
    CColor* layerColor(const CImageLayer& layer);
    // A disabled view's colour in place of `color`.
    CColor* drawColor(CColor* color, bool isText);
    // The pointer service's native window of the view's window (0 when none).
    uint64_t nativeWindowOfView();

    CViewRedrawRequest redrawRequest;
};

} // namespace qor

// The control surface's drawing: the preparation before a render pass (stale positions, the current
// graph point, the group's selection, a pending selected point, the dB-delta read-out) and the drawing
// of slider tracks, crosshair, segments, points and knobs, highlights and the selection rectangle.
#include <algorithm>

#include "Core/CError.h"
#include "Other/CBrush.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"

namespace qor {

namespace {

// Colour slots of the surface's colour table.
constexpr int32_t kSlotSelectBackground = 0;
constexpr int32_t kSlotSegment = 2;
constexpr int32_t kSlotSegmentUnderlay = 3;
constexpr int32_t kSlotCrosshair = 4;
constexpr int32_t kSlotAnchorLine = 5;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Drawing operations.

void CControlSurfaceVisual::drawSurfaceImage(int32_t image, int32_t x, int32_t y, int32_t clipArea, double opacity,
                                             bool isTiledH, bool isTiledV) {
    drawImage(image, true, x, y, clipArea, opacity, isTiledH, isTiledV, false);
}

void CControlSurfaceVisual::fillSurfaceArea(int32_t clipArea, int32_t colorSlot) {
    fillClipArea(clipArea, colors ? colors->getColor(colorSlot) : nullptr, 255);
}

void CControlSurfaceVisual::drawSurfacePolyline(const CArray<CDoublePoint>& points, int32_t colorSlot) {
    // A line whose brush cannot reach the sector being drawn changes no pixel of it: passed by, since
    // every line costs a coverage pass of the whole sector otherwise.
    CIntRect part;
    if (brush && targetBitmap && !points.isEmpty() && sectorPart(totalClipArea, part)) {
        const double reach = std::max(double(brush->size), brush->width) + 2.0;
        double left = points[0].x, right = left, top = points[0].y, bottom = top;
        for (const CDoublePoint& p : points) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        const double sx = double(sectorX) + part.x, sy = double(sectorY) + part.y;
        if (right + reach < sx || left - reach > sx + part.width || bottom + reach < sy || top - reach > sy + part.height)
            return;
    }
    drawPolyline(points, 1.0, colors ? colors->getColor(colorSlot) : nullptr, 255, false);
}

void CControlSurfaceVisual::switchColorBase(const CString& name) {
    if (!colors || colors->baseName == name) return;
    colors->baseName = name;
    colors->needsRebuild = true;
}

// ---------------------------------------------------------------------------------------------------
// Preparation.

bool CControlSurfaceVisual::prepareDraw(int32_t frame) {
    CView::prepareDraw(frame);
    if (needsSort) {
        needsSort = false;
        logAndFree(updatePointPositions());
    }
    if (isFilterPopupOpening) {
        isFilterPopupOpening = false;
        isDirty = false;
    } else if (isDirty) {
        isDirty = false;
        logAndFree(updateCurrentGraphPoint(false));
    }
    switchSelectionKey();
    if (pendingSelectedPoint.layer != -1 && pendingSelectedPoint.point != -1) {
        logAndFree(setCurrentPoint(pendingSelectedPoint));
        logAndFree(updateCursorReadouts());
        logAndFree(updateCurrentGraphPoint(false));
        pendingSelectedPoint = CControlSurfaceSelectionEntry{};
    }
    logAndFree(updateDbDeltaReadout());
    if (isSliderMode || isAreaSelectActive || !segments.isEmpty() || isSimpleXyParamMode || !screenPoints.isEmpty())
        return true;
    return isCrosshairShown;
}

// ---------------------------------------------------------------------------------------------------
// Drawing.

void CControlSurfaceVisual::draw() {
    if (isSimpleXyParamMode && sweep.tempPointElements.count() > 0) return;
    const CString remembered = colors ? colors->baseName : CString();
    const CRealRect view = area ? area->totalRect : CRealRect{};
    const int32_t main = totalClipArea;

    if (isSliderMode) {
        switchColorBase(CString("CSSliderBarPit"));
        const int32_t count = sliderCount < kSliderBars ? sliderCount : kSliderBars;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t* s = sliderDrawing[k]; // knob image base, track end x, y, track clip area, start x, y
            drawSurfaceImage(s[0] + 2, s[4], s[5], main, 1.0, false, false);
            drawSurfaceImage(s[0] + 3, s[4], s[5], s[3], 1.0, false, false);
            drawSurfaceImage(s[0] + 4, s[1], s[2], main, 1.0, false, false);
        }
    } else {
        if (isCrosshairShown && !isPanActive) {
            fillSurfaceArea(drawingAreas[1], kSlotCrosshair);
            fillSurfaceArea(drawingAreas[2], kSlotCrosshair);
        }
        if (isDrawSegments) {
            CArray<CDoublePoint> line;
            for (int32_t i = 0; i < segments.count(); ++i) {
                const CControlSurfaceSegment& segment = *segments[i];
                brushWidth = (i == hoverSegment && !isGrabbedSegmentBroken) ? 4.5 : 3.0;
                selectBrush();
                if (!brush) continue;
                line.setCount(0);
                line.append(CDoublePoint{segment.x0, segment.y0});
                line.append(CDoublePoint{segment.x1, segment.y1});
                const CControlSurfaceLayerData* layer = layerAt(segment.from.layer);
                drawSurfacePolyline(line, layer && layer->isEditable ? kSlotSegment : kSlotSegmentUnderlay);
            }
            const CControlSurfaceLayerData* current = layerAt(currentLayer);
            if (isSimpleXyParamMode && segments.isEmpty() && current && current->uiParamXy &&
                current->uiParamXy->getBridge()) {
                line.setCount(0);
                const double y = view.y + graphRect.y + graphRect.height / 2.0;
                line.append(CDoublePoint{view.x + graphRect.x, y});
                line.append(CDoublePoint{view.x + graphRect.x + graphRect.width, y});
                drawSurfacePolyline(line, kSlotSegment);
            }
        }
    }

    // Points and knobs.
    CString name;
    for (int32_t i = 0; i < screenPoints.count() && i < drawPoints.count(); ++i) {
        const CControlSurfaceScreenPoint& shown = *screenPoints[i];
        const CControlSurfaceDrawPoint& drawn = drawPoints[i];
        const CControlSurfaceSelectionEntry entry{shown.layer, shown.point};
        const CControlSurfaceLayerData* layer = layerAt(shown.layer);
        if (!layer || entry == sweep.tempPoint || layer->isFreeformDrawing || layer->isPointsHidden) continue;
        if (drawn.isAnchor) {
            setClipArea(drawingAreas[3], CRealRect{shown.x, 0.0, 1.0, view.height});
            fillSurfaceArea(drawingAreas[3], kSlotAnchorLine);
        }
        const bool isHot =
            (isFreeformActive && layer->isEditable && !layer->isInactive && !layer->isPointsHidden) ||
            surfaceinput::contains(hoveredPoints, entry);
        name = shown.colorName;
        if (isHot) name.appendText("_Hover");
        switchColorBase(name);
        int32_t image = drawn.imageIndex;
        if (isSliderMode) {
            if (surfaceinput::contains(selection, entry))
                image += 1;
            else if (!isShadowHidden)
                drawSurfaceImage(image + 5, drawn.screenX, drawn.screenY, main, 0.33, false, false);
        }
        double opacity = layer->isInactive ? 0.25 : 1.0;
        if (!drawn.isInRange) opacity *= 0.5;
        drawSurfaceImage(image, drawn.screenX, drawn.screenY, main, opacity, false, false);
    }

    if (!isSliderMode) {
        // Highlights of selected points, of points inside the selection rectangle and of the current point.
        switchColorBase(CString("CSSelectLine"));
        for (int32_t i = 0; i < screenPoints.count() && i < drawPoints.count(); ++i) {
            const CControlSurfaceScreenPoint& shown = *screenPoints[i];
            const CControlSurfaceDrawPoint& drawn = drawPoints[i];
            const CControlSurfaceSelectionEntry entry{shown.layer, shown.point};
            const CControlSurfaceLayerData* layer = layerAt(shown.layer);
            if (!layer || entry == sweep.tempPoint || layer->isFreeformDrawing) continue;
            const bool isSelected = surfaceinput::contains(selection, entry);
            bool isMarked = isSelected;
            if (isAreaSelectActive && !isZoomAreaActive && isInSelectionArea(shown.x, shown.y))
                isMarked = (isSelected || layer->isEditable) && !layer->isInactive && !layer->isPointsHidden;
            const bool isCurrent = entry == currentPoint;
            if (!isMarked && !isCurrent) continue;
            const int32_t t = drawn.imageIndex;
            int32_t image = t + 10;
            double opacity = 0.5;
            if (isCurrent) {
                opacity = 1.0;
                if (t + 10 <= 19)
                    image = t + 20;
                else if (t + 10 >= 40 && t + 10 <= 49)
                    image = t + 40;
            }
            drawSurfaceImage(image, drawn.screenX, drawn.screenY, main, opacity, false, false);
        }
        if (isAreaSelectActive) {
            const int32_t box = drawingAreas[0];
            fillSurfaceArea(box, kSlotSelectBackground);
            const int32_t(&edge)[4][2] = selectionEdgePositions; // top, left, bottom, right
            drawSurfaceImage(50, edge[0][0], edge[0][1], box, 1.0, true, false);
            drawSurfaceImage(50, edge[2][0], edge[2][1], box, 1.0, true, false);
            drawSurfaceImage(60, edge[1][0], edge[1][1], box, 1.0, false, true);
            drawSurfaceImage(60, edge[3][0], edge[3][1], box, 1.0, false, true);
        }
    }
    switchColorBase(remembered);
}

} // namespace qor

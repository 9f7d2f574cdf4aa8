// The control surface's drawing: the preparation before a render pass (stale positions, the current
// graph point, the group's selection, a pending selected point, the dB-delta read-out) and the drawing
// of slider tracks, crosshair, segments, points and knobs, highlights and the selection rectangle.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Other/CBrush.h"
#include "Other/UIScale.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CControlSurfaceInput.h"

namespace qor {

namespace {

// Colour slots of the surface's colour table.
constexpr int32_t kSlotSelectBackground = 0;
// Segments of editable layers use this slot; all other segments use the underlay slot.
constexpr int32_t kSlotSegment = 2;
constexpr int32_t kSlotSegmentUnderlay = 3;
constexpr int32_t kSlotCrosshair = 4;
// Fills the one-pixel column drawn at an anchor point.
constexpr int32_t kSlotAnchorLine = 5;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Drawing operations.

void CControlSurfaceVisual::drawSurfaceImage(int32_t image, int32_t x, int32_t y, int32_t clipArea, double opacity,
                                             bool isTiledH, bool isTiledV) {
    drawImage(image, true, x, y, clipArea, opacity, isTiledH, isTiledV, false);
}

void CControlSurfaceVisual::fillSurfaceArea(int32_t clipArea, int32_t colorSlot) {
    // With no colour table, a null colour is passed.
    fillClipArea(clipArea, colors ? colors->getColor(colorSlot) : nullptr, 255);
}

void CControlSurfaceVisual::drawSurfacePolyline(const CArray<CDoublePoint>& points, int32_t colorSlot) {
    // A line whose brush cannot reach the sector being drawn changes no pixel of it: passed by, since
    // every line costs a coverage pass of the whole sector otherwise.
    CIntRect part;
    // The test runs only when there is a brush, a target bitmap, at least one point and a visible
    // part of the current sector; otherwise the line is always drawn.
    if (brush && targetBitmap && !points.isEmpty() && sectorPart(totalClipArea, part)) {
        // Example: brush size 1 and width 3 give a reach of 5 pixels around the points' bounding
        // box.
        const double reach = std::max(double(brush->size), brush->width) + 2.0;
        double left = points[0].x, right = left, top = points[0].y, bottom = top;
        for (const CDoublePoint& p : points) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        // The part's origin in the same coordinates as the points: the sector origin plus the
        // part's offset.
        const double sx = double(sectorX) + part.x, sy = double(sectorY) + part.y;
        if (right + reach < sx || left - reach > sx + part.width || bottom + reach < sy || top - reach > sy + part.height)
            return;
    }
    drawPolyline(points, 1.0, colors ? colors->getColor(colorSlot) : nullptr, 255, false);
}

void CControlSurfaceVisual::switchColorBase(const CString& name) {
    // Only a real change marks the table for rebuild, so repeated switches to one name cost
    // nothing.
    if (!colors || colors->baseName == name) return;
    colors->baseName = name;
    colors->needsRebuild = true;
}

// ---------------------------------------------------------------------------------------------------
// What the drawing puts where.

bool CControlSurfaceMark::operator==(const CControlSurfaceMark& o) const {
    // Compares every field exactly. Any difference makes invalidateChangedMarks repaint both the
    // mark's old and new rectangles.
    return rect.x == o.rect.x && rect.y == o.rect.y && rect.width == o.rect.width && rect.height == o.rect.height &&
           image == o.image && x == o.x && y == o.y && opacity == o.opacity && line[0] == o.line[0] &&
           line[1] == o.line[1] && line[2] == o.line[2] && line[3] == o.line[3] && color == o.color;
}

// Builds the list in the same order and with the same filters as draw(), so marks at one index
// describe the same item across two calls.
void CControlSurfaceVisual::collectMarks(std::vector<CControlSurfaceMark>& out) {
    out.clear();
    // Empty during a simple-xy sweep, as draw() draws nothing then.
    if (isSimpleXyParamMode && sweep.tempPointElements.count() > 0) return;
    const CRealRect view = area ? area->totalRect : CRealRect{};
    auto image = [&](int32_t index, int32_t x, int32_t y, double opacity, const CString& color) {
        CControlSurfaceMark m;
        m.rect = imageBounds(index, true, x, y);
        m.image = index;
        m.x = x;
        m.y = y;
        m.opacity = opacity;
        m.color = color;
        out.push_back(m);
    };
    // A line with its brush's reach (the wider brush of a hovered segment, at any scale).
    const double reach = 4.5 * std::max(1.0, uiScaleFactor()) + 4.0;
    auto line = [&](double x0, double y0, double x1, double y1, double width, int32_t slot) {
        CControlSurfaceMark m;
        // The bounding box is grown by the reach and widened to whole pixels.
        const double left = std::floor(std::min(x0, x1) - reach), top = std::floor(std::min(y0, y1) - reach);
        const double right = std::ceil(std::max(x0, x1) + reach), bottom = std::ceil(std::max(y0, y1) + reach);
        // A NaN or huge extent fails these tests and falls back to the whole view plus one pixel.
        if (!(right - left < 1e9) || !(bottom - top < 1e9)) {
            m.rect = CIntRect{int32_t(std::floor(view.x)), int32_t(std::floor(view.y)), int32_t(std::ceil(view.width)) + 1,
                              int32_t(std::ceil(view.height)) + 1};
        } else {
            m.rect = CIntRect{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
        }
        // Line marks keep the colour slot in x and the width in opacity, so a hover change alone
        // makes the mark differ.
        m.x = slot;
        m.opacity = width;
        m.line[0] = x0;
        m.line[1] = y0;
        m.line[2] = x1;
        m.line[3] = y1;
        out.push_back(m);
    };

    if (isSliderMode) {
        const CString pit("CSSliderBarPit");
        // At most kSliderBars sliders are shown.
        const int32_t count = sliderCount < kSliderBars ? sliderCount : kSliderBars;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t* s = sliderDrawing[k];
            // Three images per slider, at the same positions as in draw(). The colour base name is
            // recorded as the colour.
            image(s[0] + 2, s[4], s[5], 1.0, pit);
            image(s[0] + 3, s[4], s[5], 1.0, pit);
            image(s[0] + 4, s[1], s[2], 1.0, pit);
        }
    } else if (isDrawSegments) {
        for (int32_t i = 0; i < segments.count(); ++i) {
            const CControlSurfaceSegment& segment = *segments[i];
            const CControlSurfaceLayerData* layer = layerAt(segment.from.layer);
            // The wider stroke marks the hovered segment unless the grabbed segment is broken.
            line(segment.x0, segment.y0, segment.x1, segment.y1,
                 (i == hoverSegment && !isGrabbedSegmentBroken) ? 4.5 : 3.0,
                 layer && layer->isEditable ? kSlotSegment : kSlotSegmentUnderlay);
        }
        const CControlSurfaceLayerData* current = layerAt(currentLayer);
        // When the current layer is bridged and there are no segments, one line runs across the
        // middle of the graph.
        if (isSimpleXyParamMode && segments.isEmpty() && current && current->uiParamXy &&
            current->uiParamXy->getBridge()) {
            const double y = view.y + graphRect.y + graphRect.height / 2.0;
            line(view.x + graphRect.x, y, view.x + graphRect.x + graphRect.width, y, 3.0, kSlotSegment);
        }
    }

    CString name;
    // screenPoints and drawPoints are paired by index; the shorter one bounds the loop.
    for (int32_t i = 0; i < screenPoints.count() && i < drawPoints.count(); ++i) {
        const CControlSurfaceScreenPoint& shown = *screenPoints[i];
        const CControlSurfaceDrawPoint& drawn = drawPoints[i];
        const CControlSurfaceSelectionEntry entry{shown.layer, shown.point};
        const CControlSurfaceLayerData* layer = layerAt(shown.layer);
        if (!layer || entry == sweep.tempPoint || layer->isFreeformDrawing || layer->isPointsHidden) continue;
        if (drawn.isAnchor) {
            CControlSurfaceMark m;
            const double x = std::floor(view.x + shown.x);
            // A 4-pixel column around the anchor x, covering the whole view height plus one pixel
            // on each side.
            m.rect = CIntRect{int32_t(x) - 1, int32_t(std::floor(view.y)) - 1, 4, int32_t(std::ceil(view.height)) + 2};
            m.line[0] = shown.x;
            m.line[3] = view.height;
            m.color = CString("anchor");
            out.push_back(m);
        }
        // During a freeform stroke every point the stroke can change shows as hovered; otherwise
        // only hovered points do.
        const bool isHot =
            (isFreeformActive && layer->isEditable && !layer->isInactive && !layer->isPointsHidden) ||
            surfaceinput::contains(hoveredPoints, entry);
        name = shown.colorName;
        if (isHot) name.appendText("_Hover");
        int32_t index = drawn.imageIndex;
        // In slider mode a selected knob uses the next image. Unselected knobs get a shadow image
        // five above, at opacity 0.33, unless shadows are hidden.
        if (isSliderMode) {
            if (surfaceinput::contains(selection, entry))
                index += 1;
            else if (!isShadowHidden)
                image(index + 5, drawn.screenX, drawn.screenY, 0.33, name);
        }
        // Inactive layers draw at 0.25, halved again when out of range to 0.125.
        double opacity = layer->isInactive ? 0.25 : 1.0;
        if (!drawn.isInRange) opacity *= 0.5;
        image(index, drawn.screenX, drawn.screenY, opacity, name);
    }

    if (!isSliderMode) {
        const CString select("CSSelectLine");
        for (int32_t i = 0; i < screenPoints.count() && i < drawPoints.count(); ++i) {
            const CControlSurfaceScreenPoint& shown = *screenPoints[i];
            const CControlSurfaceDrawPoint& drawn = drawPoints[i];
            const CControlSurfaceSelectionEntry entry{shown.layer, shown.point};
            const CControlSurfaceLayerData* layer = layerAt(shown.layer);
            if (!layer || entry == sweep.tempPoint || layer->isFreeformDrawing) continue;
            const bool isSelected = surfaceinput::contains(selection, entry);
            bool isMarked = isSelected;
            // Inside the selection rectangle a point is marked only if it is selected or editable,
            // and its layer is active with points shown. So a selected point of an inactive layer
            // loses its mark there.
            if (isAreaSelectActive && !isZoomAreaActive && isInSelectionArea(shown.x, shown.y))
                isMarked = (isSelected || layer->isEditable) && !layer->isInactive && !layer->isPointsHidden;
            const bool isCurrent = entry == currentPoint;
            if (!isMarked && !isCurrent) continue;
            const int32_t t = drawn.imageIndex;
            // Marks use image t + 10 at half opacity. The current point switches to full opacity
            // with image t + 20 for t up to 9, or t + 40 for t in 30..39. Example: t 3 gives 23, t
            // 35 gives 75, and t 15 stays 25.
            int32_t index = t + 10;
            double opacity = 0.5;
            if (isCurrent) {
                opacity = 1.0;
                if (t + 10 <= 19)
                    index = t + 20;
                else if (t + 10 >= 40 && t + 10 <= 49)
                    index = t + 40;
            }
            image(index, drawn.screenX, drawn.screenY, opacity, select);
        }
    }
}

void CControlSurfaceVisual::invalidateChangedMarks(const std::vector<CControlSurfaceMark>& before,
                                                   const std::vector<CControlSurfaceMark>& after) {
    if (!area) return;
    const CRealRect clip = area->clipRect, total = area->totalRect;
    // Each rectangle is cut to the clip rectangle and shifted by the total rectangle's origin
    // before invalidation; an empty cut is dropped.
    auto put = [&](const CIntRect& r) {
        if (r.width <= 0 || r.height <= 0) return;
        const double left = std::max(double(r.x), clip.x), top = std::max(double(r.y), clip.y);
        const double right = std::min(double(r.x) + r.width, clip.x + clip.width);
        const double bottom = std::min(double(r.y) + r.height, clip.y + clip.height);
        if (right <= left || bottom <= top) return;
        invalidateRect(CRealRect{left - total.x, top - total.y, right - left, bottom - top});
    };
    // Marks are compared by index. Equal pairs are skipped; otherwise both the old and new
    // rectangles are repainted, and surplus marks on either side are repainted alone.
    const size_t n = std::max(before.size(), after.size());
    for (size_t i = 0; i < n; ++i) {
        if (i < before.size() && i < after.size() && before[i] == after[i]) continue;
        if (i < before.size()) put(before[i].rect);
        if (i < after.size()) put(after[i].rect);
    }
}

// ---------------------------------------------------------------------------------------------------
// Preparation.

bool CControlSurfaceVisual::prepareDraw(int32_t frame) {
    CView::prepareDraw(frame);
    // The flag is cleared whatever the update returns; errors are only logged.
    if (needsSort) {
        needsSort = false;
        logAndFree(updatePointPositions());
    }
    // While the filter popup opens, a pending dirty flag is dropped without updating the current
    // graph point.
    if (isFilterPopupOpening) {
        isFilterPopupOpening = false;
        isDirty = false;
    } else if (isDirty) {
        isDirty = false;
        logAndFree(updateCurrentGraphPoint(false));
    }
    switchSelectionKey();
    // A pending selection is applied once: first the current point, then the read-outs and the
    // graph point, and then the pending entry is cleared.
    if (pendingSelectedPoint.layer != -1 && pendingSelectedPoint.point != -1) {
        logAndFree(setCurrentPoint(pendingSelectedPoint));
        logAndFree(updateCursorReadouts());
        logAndFree(updateCurrentGraphPoint(false));
        pendingSelectedPoint = CControlSurfaceSelectionEntry{};
    }
    logAndFree(updateDbDeltaReadout());
    // True whenever there is something to draw; otherwise the crosshair alone decides.
    if (isSliderMode || isAreaSelectActive || !segments.isEmpty() || isSimpleXyParamMode || !screenPoints.isEmpty())
        return true;
    return isCrosshairShown;
}

// ---------------------------------------------------------------------------------------------------
// Drawing.

void CControlSurfaceVisual::draw() {
    // Nothing is drawn during a simple-xy sweep, matching collectMarks.
    if (isSimpleXyParamMode && sweep.tempPointElements.count() > 0) return;
    // Restored at the end, so the colour switches made while drawing do not outlast this call.
    const CString remembered = colors ? colors->baseName : CString();
    const CRealRect view = area ? area->totalRect : CRealRect{};
    const int32_t main = totalClipArea;

    if (isSliderMode) {
        switchColorBase(CString("CSSliderBarPit"));
        const int32_t count = sliderCount < kSliderBars ? sliderCount : kSliderBars;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t* s = sliderDrawing[k]; // knob image base, track end x, y, track clip area, start x, y
            drawSurfaceImage(s[0] + 2, s[4], s[5], main, 1.0, false, false);
            // The track image is clipped to the slider's own clip area; the other two images use
            // the main one.
            drawSurfaceImage(s[0] + 3, s[4], s[5], s[3], 1.0, false, false);
            drawSurfaceImage(s[0] + 4, s[1], s[2], main, 1.0, false, false);
        }
    } else {
        // The crosshair fills drawing areas 1 and 2, and is hidden while panning.
        if (isCrosshairShown && !isPanActive) {
            fillSurfaceArea(drawingAreas[1], kSlotCrosshair);
            fillSurfaceArea(drawingAreas[2], kSlotCrosshair);
        }
        if (isDrawSegments) {
            CArray<CDoublePoint> line;
            for (int32_t i = 0; i < segments.count(); ++i) {
                const CControlSurfaceSegment& segment = *segments[i];
                // The width is set before selectBrush for each segment; a segment is skipped when
                // no brush results.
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
            // Drawing area 3 is reset to a one-pixel column at the anchor's x over the view
            // height, then filled.
            setClipArea(drawingAreas[3], CRealRect{shown.x, 0.0, 1.0, view.height});
            fillSurfaceArea(drawingAreas[3], kSlotAnchorLine);
        }
        const bool isHot =
            (isFreeformActive && layer->isEditable && !layer->isInactive && !layer->isPointsHidden) ||
            surfaceinput::contains(hoveredPoints, entry);
        name = shown.colorName;
        if (isHot) name.appendText("_Hover");
        // Switched for each point; the table is rebuilt only when the name changes.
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
            // Drawing area 0 holds the selection rectangle. It is filled, then image 50 is tiled
            // horizontally along the top and bottom and image 60 vertically along the left and
            // right.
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

// The control surface's geometry: the plot rectangle inside the view, the on-screen record of every
// drawn point (its window pixel, image variant and hit rectangle), the curve segments, the slider tables
// of slider mode, the rulers' pixel spans, the hairlines children of the sliders and the point-number
// labels.
#include <algorithm>
#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CRuler.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

constexpr double kRangeSlack = 0.00001;

// Half away from zero, as every rounding of the geometry.
int32_t roundPixel(double v) {
    // Saturates at the int32 limits. NaN fails both comparisons and gives INT32_MIN.
    const double r = std::round(v);
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return int32_t(r);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The plot rectangle.

CError* CControlSurfaceVisual::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    // A content update (the view stays where it was): only what changed is redrawn.
    const bool isContentUpdate = area && area->isContentUpdate;
    // Mark lists are gathered only for content updates, so a change that keeps the same geometry
    // can redraw just the marks that differ.
    std::vector<CControlSurfaceMark> before;
    const int32_t slidersBefore = sliderCount;
    if (isContentUpdate) collectMarks(before);
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    double h = 0.0, v = 0.0;
    if (isSliderMode) {
        bool keepH = false, keepV = false;
        for (const CControlSurfaceLayerData* layer : layers) {
            if (layer->pointCount < 1) continue;
            // A layer with several points spreads knobs across the plot. Vertical knobs line up
            // along x and need the horizontal margin, and horizontal knobs need the vertical one.
            if (layer->pointCount > 1) (layer->isVertical ? keepH : keepV) = true;
            // Every point of a layer has the same knob.
            double w = 0.0, hgt = 0.0;
            // Image 100 is the vertical knob and 200 the horizontal one. The margin is half the
            // largest knob.
            getImageSize(layer->isVertical ? 100 : 200, true, w, hgt);
            if (w / 2.0 > h) {
                h = w / 2.0;
                // A margin is also kept when the layer that set it lies along that axis, even with
                // one point.
                if (!layer->isVertical) keepH = true;
            }
            if (hgt / 2.0 > v) {
                v = hgt / 2.0;
                if (layer->isVertical) keepV = true;
            }
        }
        if (!keepH) h = 0.0;
        if (!keepV) v = 0.0;
    }
    const CRealRect now = area ? area->totalRect : total;
    // The plot never collapses below 0.001, which keeps later divisions by its size finite.
    const CControlSurfaceRect plot{h, v, std::max(0.001, now.width - 2.0 * h), std::max(0.001, now.height - 2.0 * v)};
    const bool moved = std::fabs(plot.x - graphRect.x) > kEpsilon || std::fabs(plot.y - graphRect.y) > kEpsilon ||
                       std::fabs(plot.width - graphRect.width) > kEpsilon ||
                       std::fabs(plot.height - graphRect.height) > kEpsilon;
    graphRect = plot;
    // Rulers are re-ranged only when the plot moved by more than kEpsilon.
    if (moved) applyRulerRanges();
    if (CError* error = updatePointPositions()) return passError(error, fullName);
    if (CError* error = setupRulers()) return passError(error, fullName);
    if (isContentUpdate) {
        if (moved || sliderCount != slidersBefore) {
            // A changed plot or slider count moves everything, so the whole view is redrawn.
            invalidate();
        } else {
            std::vector<CControlSurfaceMark> after;
            collectMarks(after);
            invalidateChangedMarks(before, after);
        }
    }
    return nullptr;
}

// Rulers that cannot be resolved, or are not CRuler, are skipped. Each ruler spans from the plot's
// first pixel to its last (size minus one).
void CControlSurfaceVisual::applyRulerRanges() {
    for (CTarget<CObject>* target : rulers) {
        CRuler* ruler = target ? dynamic_cast<CRuler*>(target->resolve()) : nullptr;
        if (!ruler) continue;
        if (ruler->isVertical)
            ruler->setEndPositions(graphRect.y, graphRect.y + graphRect.height - 1.0);
        else
            ruler->setEndPositions(graphRect.x, graphRect.x + graphRect.width - 1.0);
    }
}

// ---------------------------------------------------------------------------------------------------
// On-screen points, segments and sliders.

CError* CControlSurfaceVisual::updatePointPositions() {
    const int32_t previousSliders = sliderCount;
    // All per-point tables are rebuilt from scratch on each call. placeSlider fills slots again
    // from 0.
    sliderCount = 0;
    double left = 0.0, top = 0.0;
    viewOrigin(left, top);
    screenPoints.deleteElements();
    segments.deleteElements();
    drawPoints.setCount(0);
    const double scale = uiScaleFactor();
    const CControlSurfaceRect& plot = graphRect;
    // Layers are visited from last to first, so screenPoints lists later layers first.
    for (int32_t l = layers.count() - 1; l >= 0; --l) {
        CControlSurfaceLayerData* layer = layers[l];
        CColorSwatch* swatch = layer->colorSwatch.resolve();
        if (!swatch) swatch = colorSwatch.resolve();
        // A missing swatch is an error even for hidden or empty layers, since the check comes
        // before the visibility test.
        if (!swatch) return raiseError(fullName, "Unable to locate color swatch");
        if (!layer->isVisible || layer->pointOrder.isEmpty()) continue;
        const int32_t knob = layer->isVertical ? 100 : 200;
        lastLayerVertical = layer->isVertical ? 1 : 0;
        for (int32_t i = 0; i < layer->pointOrder.count(); ++i) {
            const int32_t n = layer->pointOrder[i];
            if (n < 0) continue;
            const CControlSurfacePoint point = layer->getPoint(n);
            // Outside slider mode, the image base is ten times the point kind. The subpixel step
            // below adds 0..3 to it.
            int32_t image = isSliderMode ? knob : 10 * point.kind;
            double w = 0.0, h = 0.0;
            getImageSize(image, true, w, h);
            if (isSliderMode) {
                (layer->isVertical ? w : h) *= 0.65;
            } else {
                w *= 0.85;
                h *= 0.85;
            }

            CControlSurfaceScreenPoint* shown = screenPoints.appendNew();
            CControlSurfaceDrawPoint& drawn = drawPoints.append(CControlSurfaceDrawPoint{});
            drawn.isInRange = point.x > -kRangeSlack && point.y > -kRangeSlack && point.x < 1.0 + kRangeSlack &&
                              point.y < 1.0 + kRangeSlack;
            // x is spread over width minus one and y over the full height. Both are clamped, so
            // off-range points are drawn at the edge.
            double viewX = clamp01(point.x) * (plot.width - 1.0) + plot.x;
            double viewY = (1.0 - clamp01(point.y)) * plot.height + plot.y;
            if (point.kind == 3) {
                drawn.isAnchor = true;
                // Only anchors with a fixed y are pinned 15 scaled pixels above the plot's bottom.
                if (point.isFixedY) viewY = plot.y + plot.height - 15.0 * scale;
            }
            shown->x = viewX;
            shown->y = viewY;
            int32_t colorIndex = point.color;
            // A filter-mode value of about zero draws the point in colour 0.
            if (layer->uiParamFilterMode && std::fabs(layer->uiParamFilterMode->getValue(n, -1).v[0]) <= kEpsilon)
                colorIndex = 0;
            shown->colorName = swatch->colorName(colorIndex);

            // Positions are first rounded to a tenth of a pixel. dx and dy are reused for the hit
            // rectangle and the sliders.
            const double dx = std::round(10.0 * viewX) / 10.0, dy = std::round(10.0 * viewY) / 10.0;
            int32_t screenX = roundPixel(left + dx), screenY = roundPixel(top + dy);
            if (!isSliderMode) {
                const double ex = double(screenX) - (left + dx);
                // Picks a half-pixel image variant. Exact 10.3 rounds to 10 (ex = -0.3) and exact
                // 10.7 rounds to 11 then steps back (ex = 0.3). Both draw at pixel 10 with
                // image+1, while 10.2 stays at 10 with the plain image.
                if (ex > 0.25) {
                    --screenX;
                    image += 1;
                } else if (ex < -0.25) {
                    image += 1;
                }
                const double ey = double(screenY) - (top + dy);
                if (ey > 0.25) {
                    --screenY;
                    // Vertical offsets add 2, so the four variants cover every mix of x and y
                    // half-pixel shifts.
                    image += 2;
                } else if (ey < -0.25) {
                    image += 2;
                }
            }
            drawn.screenX = screenX;
            drawn.screenY = screenY;
            // Only editable layers get a slider slot.
            if (isSliderMode && layer->isEditable)
                if (CError* error = placeSlider(l, n, layer->isVertical, dx, dy, screenX, screenY))
                    return passError(error, fullName);
            drawn.imageIndex = image;
            shown->layer = l;
            shown->point = n;
            // The sort key is the whole-pixel screen x.
            shown->sortKey = screenX;
            shown->hitRect = CControlSurfaceRect{dx - w / 2.0, dy - h / 2.0, w, h};

            // Segments join each point to the next one in pointOrder. Both ends must be valid
            // point indices.
            if (layer->isDragSegments && i + 1 < layer->pointOrder.count()) {
                const int32_t q = layer->pointOrder[i + 1];
                if (n < layer->pointCount && q >= 0 && q < layer->pointCount) {
                    const CControlSurfacePoint next = layer->getPoint(q);
                    CControlSurfaceSegment* segment = segments.appendNew();
                    segment->from = CControlSurfaceSelectionEntry{l, n};
                    segment->to = CControlSurfaceSelectionEntry{l, q};
                    // Segment ends are in window coordinates (the view origin is added) and are
                    // not clamped, unlike the drawn points.
                    segment->x0 = point.x * (plot.width - 1.0) + left + plot.x;
                    segment->y0 = (1.0 - point.y) * plot.height + top + plot.y;
                    segment->x1 = next.x * (plot.width - 1.0) + left + plot.x;
                    segment->y1 = (1.0 - next.y) * plot.height + top + plot.y;
                }
            }
        }
    }

    if (maxPointNumberShown > 0)
        if (CError* error = updatePointNumbers()) return passError(error, fullName);
    // Listeners hear about sliders only when their number changed since the last rebuild.
    if (sliderCount != previousSliders)
        if (CError* error = notify(CString("slider-count-changed"), false)) return passError(error, fullName);
    if (CError* error = updateCursorReadouts()) return passError(error, fullName);
    return nullptr;
}

CError* CControlSurfaceVisual::placeSlider(int32_t layer, int32_t point, bool isVertical, double dx, double dy,
                                           int32_t screenX, int32_t screenY) {
    // The tables hold kSliderBars sliders; further points of slider mode get none.
    const int32_t k = sliderCount;
    // Once kSliderBars slots are used, further points get no slider and sliderCount stops growing.
    if (k >= kSliderBars) return nullptr;
    double left = 0.0, top = 0.0;
    viewOrigin(left, top);
    const CRealRect view = area ? area->totalRect : CRealRect{};
    const CControlSurfaceRect& plot = graphRect;
    const int32_t b = isVertical ? 100 : 200;
    double w4 = 0.0, h4 = 0.0, w2 = 0.0, h2 = 0.0;
    // The b+4 and b+2 images give the sizes of the track's two ends. The b+2 size sets the
    // slider's thickness.
    getImageSize(b + 4, true, w4, h4);
    getImageSize(b + 2, true, w2, h2);
    sliderPoints[k] = CControlSurfaceSelectionEntry{layer, point};
    sliderPositions[k][0] = screenX;
    sliderPositions[k][1] = screenY;
    int32_t* s = sliderDrawing[k]; // knob image base, track end x, y, track clip area, track start x, y
    s[0] = b;
    CRealRect trackClip;
    if (isVertical) {
        // A vertical slider spans the plot's full height, centred on the point's x.
        sliderRects[k] = CControlSurfaceRect{dx - w2 / 2.0, plot.y, w2, plot.height};
        s[1] = screenX;
        s[2] = roundPixel(top + plot.y + plot.height);
        s[4] = screenX;
        s[5] = roundPixel(top + plot.y);
        // The track clip starts half a b+2 image below the plot top and is shortened by half of
        // each end image.
        trackClip = CRealRect{0.0, plot.y + h2 / 2.0, view.width, plot.height - (h4 + h2) / 2.0};
    } else {
        sliderRects[k] = CControlSurfaceRect{plot.x, dy - h2 / 2.0, plot.width, h2};
        s[1] = roundPixel(left + plot.x + plot.width);
        s[2] = screenY;
        s[4] = roundPixel(left + plot.x);
        s[5] = screenY;
        trackClip = CRealRect{plot.x + w2 / 2.0, 0.0, plot.width - (w4 + w2) / 2.0, view.height};
    }
    // A slot's clip area is allocated once, while its entry is still 0, and is reused on every
    // later rebuild.
    if (s[3] == 0) s[3] = addClipArea();
    setClipArea(s[3], trackClip);
    ++sliderCount;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Point numbers.

CError* CControlSurfaceVisual::updatePointNumbers() {
    // Creates or hides point-number labels so that there is one label per drawn point, and places
    // each label next to its point.
    const CString tag = getAttrString(CString("point-num-tag"));
    // Without a label template there is nothing to make; the labels that exist are still kept up.
    while (!tag.isEmpty() && pointNumberLabels.count() < screenPoints.count()) {
        CView* label = nullptr;
        if (CError* error = createChild(label, tag, CString("point-num"), true, nullptr, nullptr))
            return passError(error, fullName);
        CTarget<CView>* target = pointNumberLabels.appendNew();
        target->bind(this, label->fullName, CString(), nullptr, CString());
        target->isRequired = true;
    }
    const double scale = uiScaleFactor();
    CString text;
    for (int32_t i = 0; i < pointNumberLabels.count(); ++i) {
        // A slot whose label cannot be found now is left alone; the next rebuild looks again.
        CView* label = pointNumberLabels[i] ? pointNumberLabels[i]->resolve() : nullptr;
        if (!label) continue;
        // Labels left over from a larger point set are hidden, not deleted, so they can be reused.
        if (i >= screenPoints.count()) {
            if (CError* error = label->setAttrInt(CString("is-hidden"), 1, true))
                return passError(error, fullName);
            continue;
        }
        const CControlSurfaceScreenPoint& shown = *screenPoints[i];
        getPointLabel(text, CControlSurfaceSelectionEntry{shown.layer, shown.point});
        // A point without label text is hidden.
        if (text.isEmpty()) {
            if (CError* error = label->setAttrInt(CString("is-hidden"), 1, true))
                return passError(error, fullName);
            continue;
        }
        // The number is shown as it stands, never read as an expression.
        if (CError* error = label->setAttributeLiterally(CString("title"), text))
            return passError(error, fullName);
        if (CError* error = label->setAttrInt(CString("is-hidden"), 0, true))
            return passError(error, fullName);
        if (label->area) {
            // The label's corner sits 10 scaled pixels up and left of the point's view position.
            label->area->setOuterBorderLeft(shown.x - 10.0 * scale);
            label->area->setOuterBorderTop(shown.y - 10.0 * scale);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Hairlines of the sliders.

CError* CControlSurfaceVisual::setupRulers() {
    // Hairlines exist only in slider mode. Other modes leave sliderViews and rulers as they are.
    if (!isSliderMode) return nullptr;
    const int32_t n = sliderCount;
    const int32_t m = sliderViews.count();
    const double scale = uiScaleFactor();
    const CString tag = getAttrString(CString("hairlines-tag"));
    // Without a hairlines template the sliders have no strips to make.
    if (n > m && !tag.isEmpty()) {
        for (int32_t k = m; k < n; ++k) {
            CAttrMap attributes;
            attributes.findOrInsertText("min-max").setString(getAttrString(CString("min-max")));
            // The width is given in unscaled units, so the child scales it back itself.
            attributes.findOrInsertText("width").setReal(sliderRects[k].width / scale);
            CView* hairlines = nullptr;
            if (CError* error = createChild(hairlines, tag, CString("hairlines"), true, nullptr, &attributes))
                return passError(error, fullName);
            CTarget<CView>* target = sliderViews.appendNew();
            target->bind(this, hairlines->fullName, CString(), nullptr, CString());
            target->isRequired = true;
            // Each hairlines child brings two rulers, found by path under the child.
            for (const char* suffix : {".ruler1", ".ruler2"}) {
                CString path = hairlines->fullName;
                path.appendText(suffix);
                rulers.appendNew()->bind(this, path, CString(), nullptr, CString());
            }
        }
        applyRulerRanges();
    } else if (n < m) {
        // Removes the sliders beyond the current count, newest first. Rulers from the "ruler"
        // attribute stay, because only targets whose path equals a removed child's ruler path are
        // deleted.
        for (int32_t k = n; k < m; ++k) {
            CTarget<CView>* target = sliderViews[k];
            // The rulers go by the path the hairlines were bound to, found or not.
            const CString base = target->fixedPath;
            for (const char* suffix : {".ruler1", ".ruler2"}) {
                CString path = base;
                path.appendText(suffix);
                for (int32_t r = rulers.count() - 1; r >= 0; --r) {
                    CTarget<CObject>* ruler = rulers[r];
                    if (ruler && ruler->owner == this && ruler->attrName.isEmpty() && ruler->fixedPath == path) {
                        rulers.removeAt(r);
                        delete ruler;
                    }
                }
            }
            // The child is released only if it can still be found. Its target is deleted in either
            // case.
            if (CView* hairlines = target->resolve()) hairlines->releaseBridged();
        }
        while (sliderViews.count() > n) {
            CTarget<CView>* last = sliderViews[sliderViews.count() - 1];
            sliderViews.removeAt(sliderViews.count() - 1);
            delete last;
        }
        applyRulerRanges();
    }
    double left = 0.0, top = 0.0;
    viewOrigin(left, top);
    // With a missing template, fewer views than sliders may exist, so the loop is bounded by both
    // counts.
    for (int32_t k = 0; k < n && k < sliderViews.count(); ++k) {
        CView* hairlines = sliderViews[k]->resolve();
        if (!hairlines || !hairlines->area) continue;
        // Centres the hairlines on the slider's screen x, taking off half a pixel and the view
        // origin.
        hairlines->area->setOuterBorderLeft(double(sliderPositions[k][0]) - 0.5 - left - sliderRects[k].width / 2.0);
    }
    return nullptr;
}

} // namespace qor

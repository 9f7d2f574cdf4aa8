// What lies under the pointer: on-screen points, curve segments, slider bars and selected points; the
// hover state, the slider stripes to redraw, and the point-number labels.
#include <cmath>

#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/UINumbers.h"
#include "UI/Controls/CControlSurfaceInput.h"

namespace qor {

namespace {

// Within this distance of either end of a segment, hitTestSegment skips that segment, leaving the
// end point to point hit-testing.
constexpr double kSegmentEndRadius = 12.0;
// The farthest a pointer may be from a segment and still hit it; it is also the starting best
// distance, so nothing farther is ever found.
constexpr double kSegmentReach = 6.0;

// Half-open: the left and top edges are inside, the right and bottom edges are not; for x=10 and
// width=5, px from 10 up to just under 15 is inside.
bool contains(const CControlSurfaceRect& r, double px, double py) {
    return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

} // namespace

// False when layerAt gives no record, so a bad index is never eligible; otherwise the layer must
// be editable, not inactive and not have its points hidden.
bool CControlSurfaceBase::isLayerEligible(int32_t layer) const {
    const CControlSurfaceLayerData* data = layerAt(layer);
    return data && data->isEditable && !data->isInactive && !data->isPointsHidden;
}

// hitTestSegment adds this origin to the pointer and projectOnSegment subtracts it from the
// segment, so segment ends are held offset by it while pointers are not.
void CControlSurfaceBase::viewOrigin(double& x, double& y) const {
    x = area ? area->totalRect.x : 0.0;
    y = area ? area->totalRect.y : 0.0;
}

// Returns an index into screenPoints, or -1. With byXOnly the hit rectangles and y are ignored and
// every candidate is ranked by horizontal distance alone; otherwise only points whose hitRect
// holds the pointer compete, ranked by straight-line distance.
int32_t CControlSurfaceBase::hitTestPoint(double px, double py, bool eligibleOnly, bool byXOnly) const {
    double best = 1e10;
    int32_t found = -1;
    // Walking backwards with a strict < keeps the first one met, so on equal distance the higher
    // index wins.
    for (int32_t i = screenPoints.count() - 1; i >= 0; --i) {
        const CControlSurfaceScreenPoint& e = *screenPoints[i];
        if (eligibleOnly && !isLayerEligible(e.layer)) continue;
        double distance = 0.0;
        if (byXOnly) {
            distance = std::fabs(e.x - px);
        } else {
            if (!contains(e.hitRect, px, py)) continue;
            distance = std::hypot(e.x - px, e.y - py);
        }
        if (distance < best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

// Returns the index of the nearest segment closer than kSegmentReach, or -1; on equal distance the
// lower index wins.
int32_t CControlSurfaceBase::hitTestSegment(double px, double py, bool eligibleOnly) const {
    double ox = 0.0, oy = 0.0;
    viewOrigin(ox, oy);
    const double x = px + ox, y = py + oy;
    double best = kSegmentReach;
    int32_t found = -1;
    for (int32_t i = 0; i < segments.count(); ++i) {
        const CControlSurfaceSegment& s = *segments[i];
        if (eligibleOnly && !isLayerEligible(s.from.layer)) continue;
        // A pointer near an end belongs to the point there: 5 units from the start skips the
        // segment even when it lies on the line.
        if (std::hypot(x - s.x0, y - s.y0) < kSegmentEndRadius || std::hypot(x - s.x1, y - s.y1) < kSegmentEndRadius)
            continue;
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        const double length2 = dx * dx + dy * dy;
        // v is the dot product of the pointer's offset with the segment direction; v/length2
        // places the perpendicular foot, before the start when v <= 0 and past the end when v >=
        // length2.
        const double v = (x - s.x0) * dx + (y - s.y0) * dy;
        double distance = 0.0;
        if (v <= 0.0) {
            distance = std::hypot(x - s.x0, y - s.y0);
        } else if (v >= length2) {
            distance = std::hypot(x - s.x1, y - s.y1);
        } else if (length2 <= kEpsilon) {
            continue;
        } else {
            // Example: segment (0,0)-(100,0), pointer (50,4): v=5000, length2=10000, t=0.5, foot
            // (50,0), distance 4, under 6, so a hit.
            const double t = v / length2;
            distance = std::hypot(x - s.x0 - dx * t, y - s.y0 - dy * t);
        }
        if (distance < best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

// Returns how far along the segment the foot lies, 0 at the start and 1 at the end, in pointer
// coordinates. footX and footY are written only when the foot falls strictly inside the segment;
// otherwise they keep the caller's values and the fraction is measured from those.
double CControlSurfaceBase::projectOnSegment(double px, double py, const CControlSurfaceSegment& s, double& footX,
                                             double& footY) const {
    double ox = 0.0, oy = 0.0;
    viewOrigin(ox, oy);
    const double ax = s.x0 - ox, ay = s.y0 - oy;
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double length2 = dx * dx + dy * dy;
    const double v = (px - ax) * dx + (py - ay) * dy;
    if (v > 0.0 && v < length2 && length2 > kEpsilon) {
        footX = ax + dx * (v / length2);
        footY = ay + dy * (v / length2);
    }
    // Example: segment (0,0)-(10,0), origin 0, pointer (3,2): v=30, length2=100, foot (3,0),
    // result 0.3. Below 0.001 of length the result is 0.
    const double length = std::sqrt(length2);
    if (length < 0.001) return 0.0;
    return std::hypot(footX - ax, footY - ay) / length;
}

// Unlike hitTestPoint, ignores layer eligibility and distance: any selected point whose hit
// rectangle holds the pointer counts.
bool CControlSurfaceBase::isOverSelectedPoint(double px, double py) const {
    for (const CControlSurfaceScreenPoint* e : screenPoints)
        if (contains(e->hitRect, px, py) &&
            surfaceinput::contains(selection, CControlSurfaceSelectionEntry{e->layer, e->point}))
            return true;
    return false;
}

// Order: the point is found first, among eligible layers only; a segment is searched only when no
// point is hovered; the slider bar is chosen on its own.
void CControlSurfaceBase::updateHover(double px, double py) {
    hoverSegment = -1;
    const int32_t hit = hitTestPoint(px, py, true, false);
    // Here hoveredPoints holds at most the one point found.
    hoveredPoints.setCount(0);
    hoverPoint = CControlSurfaceSelectionEntry{};
    if (hit >= 0) {
        hoverPoint = CControlSurfaceSelectionEntry{screenPoints[hit]->layer, screenPoints[hit]->point};
        hoveredPoints.append(hoverPoint);
    }
    // A redraw is requested on every call, even when nothing under the pointer changed.
    isDirty = true;
    invalidate();
    if (hoveredPoints.isEmpty()) hoverSegment = hitTestSegment(px, py, true);
    hoverSlider = CControlSurfaceSelectionEntry{};
    // Only the first min(sliderCount, kSliderBars) bars are checked; the first bar holding the
    // pointer wins.
    const int32_t bars = sliderCount < kSliderBars ? sliderCount : kSliderBars;
    for (int32_t k = 0; k < bars; ++k) {
        if (contains(sliderRects[k], px, py)) {
            hoverSlider = sliderPoints[k];
            break;
        }
    }
}

// Outside slider mode only a relayout is queued. When the cache has one entry per screen point,
// entries are updated in place and only what changed is redrawn; otherwise the cache is rebuilt
// from screenPoints.
void CControlSurfaceBase::refreshSliders() {
    if (!isSliderMode) {
        queueRelayout();
        return;
    }
    // The count is the only test that the cache still mirrors screenPoints; each entry is then
    // matched by the layer and point it carries.
    if (sliderCache.count() == screenPoints.count()) {
        for (CControlSurfaceSliderState* r : sliderCache) {
            const CControlSurfaceSelectionEntry p{r->layer, r->point};
            if (!isValidPoint(p)) continue;
            CControlSurfaceLayerData* data = layers[p.layer];
            const CControlSurfacePoint& point = data->getPoint(p.point);
            const bool hovered = surfaceinput::contains(hoveredPoints, p);
            const bool selected = surfaceinput::contains(selection, p);
            // moved compares the cached position with the point's, within kEpsilon; looks compares
            // the cached hover and selection flags.
            const bool moved = std::fabs(point.x - r->x) > kEpsilon || std::fabs(point.y - r->y) > kEpsilon;
            const bool looks = hovered != (r->isHovered != 0) || selected != (r->isSelected != 0);
            if (!moved && !looks) continue;
            r->isHovered = hovered;
            r->isSelected = selected;
            r->x = point.x;
            r->y = point.y;
            // Only point numbers below both sliderCount and kSliderBars have a bar in sliderRects;
            // a change to one sets needsSort.
            const bool isSlider = p.point < sliderCount && p.point < kSliderBars;
            if (isSlider) needsSort = true;
            if (!looks) {
                // Only moved: the next layout pass places it and redraws its old and new place.
                queueContentUpdate();
            } else if (isSlider) {
                const CControlSurfaceRect& bar = sliderRects[p.point];
                CRealRect stripe{bar.x, bar.y, bar.width, bar.height};
                const CRealRect view = area ? area->totalRect : CRealRect{};
                // The redrawn stripe runs through the bar across the whole view: for a vertical
                // layer the bar's x-range at full height, otherwise its y-range at full width.
                if (data->isVertical) {
                    stripe.y = 0.0;
                    stripe.height = view.height;
                } else {
                    stripe.x = 0.0;
                    stripe.width = view.width;
                }
                invalidateRect(stripe);
            }
        }
        return;
    }
    // clearOwned frees the old entries; a new entry copies its position only when getPointByEntry
    // finds the point.
    sliderCache.clearOwned();
    for (const CControlSurfaceScreenPoint* e : screenPoints) {
        CControlSurfaceSliderState* r = sliderCache.appendNew();
        const CControlSurfaceSelectionEntry p{e->layer, e->point};
        r->layer = p.layer;
        r->point = p.point;
        r->isHovered = surfaceinput::contains(hoveredPoints, p);
        r->isSelected = surfaceinput::contains(selection, p);
        if (CControlSurfacePoint* point = getPointByEntry(p)) {
            r->x = point->x;
            r->y = point->y;
        }
    }
    // The points take their places at the next layout pass; what moved is redrawn.
    queueContentUpdate();
}

// Returns an empty label for points in the sweep's temporary list, invalid points, layers with
// none of the x, y or xy parameters (taken in that order), groups outside 0 to
// maxPointNumberShownGroups-1, or point numbers at or past maxPointNumberShown.
CString& CControlSurfaceBase::getPointLabel(CString& out, const CControlSurfaceSelectionEntry& p) {
    out = CString();
    for (const auto& node : sweep.tempPointElements)
        if (node.value == p) return out;
    if (!isValidPoint(p)) return out;
    CControlSurfaceLayerData* data = layers[p.layer];
    CUIParam* param = data->uiParamX ? data->uiParamX : data->uiParamY ? data->uiParamY : data->uiParamXy;
    if (!param) return out;
    const int32_t group = param->groupIndex;
    if (group < 0 || group >= maxPointNumberShownGroups || p.point >= maxPointNumberShown) return out;
    // One character whose code is numberBase plus the point number, cut to 8 bits: numberBase 65
    // and point 2 give code 67.
    const char text[2] = {char(uint8_t(data->getPoint(p.point).numberBase + p.point)), 0};
    out = CString(text);
    return out;
}

} // namespace qor

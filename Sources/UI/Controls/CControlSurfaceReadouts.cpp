// The cursor read-outs: what lies under the pointer or the point being edited, published as the
// surface's "curpos-" attributes, and the two crosshair lines.
#include <cmath>

#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CControlSurfaceBase.h"
#include "UI/UINumbers.h"
#include "UI/Controls/CControlSurfaceInput.h"

namespace qor {

namespace {

// Turns the pointer position, or the point being hovered, dragged or swept, into text read-outs
// and publishes them as the surface's "curpos-" attributes, then places the two one-pixel
// crosshair lines. updateCursorReadouts does all the publishing. It first settles a pixel
// position: the raw pointer, the drag position from getDragPosition, or the pointer projected onto
// a hovered segment. It then picks the active point and its layer, and maps normalised x and y
// through the layer's UI parameters or min-max ranges. noteOfFrequency adds a note name and cent
// offset for the x value. Multiplying the natural log of a frequency ratio by this constant gives
// semitones; for example 880/440 gives ln 2 × 17.3123 ≈ 12.
constexpr double kSemitonesPerLn = 17.312340490667562;
// Distance in pixels from the clip edge at which the y label's alignment flips.
constexpr double kAlignmentBand = 30.0;

} // namespace

// Gives the nearest equal-tempered note with its octave, such as "A#3", and the cents off that
// note, measured from 440 Hz as A4.
void CControlSurfaceBase::noteOfFrequency(double f, CString& note, CString& detune) {
    note = CString();
    detune = CString();
    // Zero, negative, NaN and infinite input leave both strings empty. The negated comparison also
    // catches NaN.
    if (!(f > 0.0) || !std::isfinite(f)) return;
    const double s = std::log(f / 440.0) * kSemitonesPerLn;
    const int32_t e = roundToInt32(s);
    // Wraps negative semitone counts into 0..11, so index 0 is A. For example e = -1 gives k = 11,
    // which is G#.
    const int32_t k = ((e % 12) + 12) % 12;
    const char* const letters = "AABCCDDEFFGG";
    const char* const sharps = " #  # #  # #";
    char name[3] = {letters[k], char(sharps[k] == '#' ? '#' : 0), 0};
    // The octave number changes at C, not at A. e = 0 (A) gives floor(9/12)+4 = 4, e = 3 (C) gives
    // floor(12/12)+4 = 5, and e = -9 (C below) gives 4.
    const int64_t octave = int64_t(std::floor((double(e) + 9.0) / 12.0)) + 4;
    note = CString(name);
    note.append(CString::fromInt(int(octave)));
    // The remainder after rounding lies in about ±0.5 semitone, so detune runs about -50..50
    // cents. For example 450 Hz gives s ≈ 0.389, so the note is A4 at +39.
    detune = CString::fromInt(roundToInt32((s - double(e)) * 100.0));
}

bool CControlSurfaceBase::readPointer(double& x, double& y, bool clipRelative) {
    return getPointerPos(x, y, clipRelative);
}

bool CControlSurfaceBase::isCtrlDown() {
    return getInputState().isCtrl;
}

// The cursor counts as away when flagged outside, while the right button is held, or when no
// pointer position inside the clip can be read.
bool CControlSurfaceBase::isCursorAway() {
    if (isPointerOutside || isRightButtonHeld) return true;
    double x = 0.0, y = 0.0;
    return !readPointer(x, y, true);
}

// Writes the pixel position of what is being dragged and returns whether a point was found. When
// nothing is found, x and y still get the plot's bottom-left corner.
bool CControlSurfaceBase::getDragPosition(double& x, double& y) {
    double nx = 0.0, ny = 0.0;
    bool found = false;
    // A whole-point drag is used unless a segment is grabbed and both of its end entries are
    // known.
    if (grabbedSegment < 0 || dragSegmentEnds.count() != 2) {
        if (const CControlSurfacePoint* p = getPointByEntry(dragPoint)) {
            nx = p->x;
            ny = p->y;
            found = true;
        }
    } else {
        const CControlSurfacePoint* q = getPointByEntry(dragSegmentEnds[0]);
        const CControlSurfacePoint* s = getPointByEntry(dragSegmentEnds[1]);
        if (q && s) {
            double t = dragSegmentPosition;
            if (grabbedSegment < segments.count()) {
                const CControlSurfaceSegment& seg = *segments[grabbedSegment];
                // t is measured from the segment's own start. When neither end lines up with the
                // stored order, the segment is reversed relative to it, so t is mirrored.
                if (seg.from != dragSegmentEnds[0] && seg.to != dragSegmentEnds[1]) t = 1.0 - t;
            }
            // Linear interpolation. For example ends (0.2,0.4) and (0.6,0.8) at t = 0.25 give
            // (0.3,0.5).
            nx = q->x + (s->x - q->x) * t;
            ny = q->y + (s->y - q->y) * t;
            found = true;
        }
    }
    x = clamp01(nx) * graphRect.width + graphRect.x;
    // Normalised y grows upward, while pixel y grows downward.
    y = (1.0 - clamp01(ny)) * graphRect.height + graphRect.y;
    return found;
}

CError* CControlSurfaceBase::updateCursorReadouts() {
    const int32_t hLine = drawingAreas[1];
    const int32_t vLine = drawingAreas[2];
    // With nothing exported, or no layers, both crosshair lines are cleared and no attribute is
    // touched.
    if ((!isExportX && !isExportY && !isExportBw) || layers.isEmpty()) {
        clearClipArea(hLine);
        clearClipArea(vLine);
        return nullptr;
    }
    double px = 0.0, py = 0.0;
    readPointer(px, py, false);
    const bool away = isCursorAway();
    // The usable span is the plot size less one pixel, but never below 0.1, so the divisions below
    // cannot hit zero.
    const double w = (graphRect.width > 1.1 ? graphRect.width : 1.1) - 1.0;
    double h = (graphRect.height > 1.1 ? graphRect.height : 1.1) - 1.0;
    if (grabbedSegment >= 0) {
        double dx = 0.0, dy = 0.0;
        if (getDragPosition(dx, dy)) {
            px = dx;
            py = dy;
            // While a segment is dragged, the full height is used, matching how getDragPosition
            // mapped y.
            h = graphRect.height > 1.1 ? graphRect.height : 1.1;
        }
    } else if (hoverSegment >= 0 && hoverSegment < segments.count()) {
        double fx = px, fy = py;
        projectOnSegment(px, py, *segments[hoverSegment], fx, fy);
        px = fx;
        py = fy;
    }

    // Priority: a sweep's temporary point, then the hovered point, then the current point, but the
    // current point only while a drag is active.
    CControlSurfaceSelectionEntry active;
    if (!sweep.tempPointElements.isEmpty())
        active = sweep.tempPoint;
    else if (surfaceinput::isSet(hoverPoint))
        active = hoverPoint;
    else if (surfaceinput::isSet(currentPoint) && dragInfo.isActive)
        active = currentPoint;
    CControlSurfacePoint* a = surfaceinput::isSet(active) ? getPointByEntry(active) : nullptr;
    const int32_t b = a ? active.layer : currentLayer;
    CControlSurfaceLayerData* layer = layerAt(b);

    // -1 keeps a line off the view when its axis is not exported or the cursor is away.
    double crossX = -1.0, crossY = -1.0;
    auto wrap = [this](CError* error, CSourcePlace where = CSourcePlace::current()) {
        return passError(error, fullName, where);
    };

    if (isExportX && !away && layer) {
        // A real point's stored value wins over the pointer, and it is clamped after mapping,
        // because points stay inside the axis range.
        const double nx = a ? a->x : (px - graphRect.x) / w;
        crossX = w * nx + graphRect.x;
        double v = mapAxisValue(b, 0, nx, true);
        if (a) v = clamp01(v);
        CString text;
        double f = 0.0;
        // The combined xy parameter is preferred over the x-only one, and each is used only if it
        // has a bridge. Otherwise the min-max range is shown as a frequency.
        CUIParam* p = layer->uiParamXy && layer->uiParamXy->getBridge() ? layer->uiParamXy
                      : layer->uiParamX && layer->uiParamX->getBridge() ? layer->uiParamX
                                                                        : nullptr;
        if (p) {
            p->getBridge()->normalisedToText(text, v, 0, 0);
            f = p->normalisedToDisplayValue(v, 0);
        } else if (CMinMax* m = layer->minMaxX.resolve()) {
            f = m->normalisedToValue(v);
            text = CAudioParamConverterFreq::formatFrequency(f, 0);
        }
        CString note, detune;
        // With neither a parameter nor a range, f stays 0 and the note and detune attributes are
        // set empty.
        noteOfFrequency(f, note, detune);
        if (CError* e = setAttribute(CString("curpos-x"), text, true)) return wrap(e);
        if (CError* e = setAttribute(CString("curpos-note"), note, true)) return wrap(e);
        if (CError* e = setAttribute(CString("curpos-detone"), detune, true)) return wrap(e);
    }

    bool hasNy = false;
    double nyKept = 0.0;
    if (isExportY && !away && layer) {
        const double ny = a ? a->y : 1.0 - (py - graphRect.y) / h;
        hasNy = true;
        nyKept = ny;
        // Points of kind 3 sit at a fixed spot 15 scaled pixels above the plot's bottom, so the
        // horizontal line follows them there.
        crossY = (a && a->kind == 3) ? graphRect.y + h - 15.0 * uiScaleFactor() : (1.0 - ny) * h + graphRect.y;
        double v = mapAxisValue(b, 1, ny, true);
        if (a) v = clamp01(v);
        CString ty;
        if (layer->uiParamXy && layer->uiParamXy->getBridge())
            layer->uiParamXy->getBridge()->normalisedToText(ty, v, 1, 0);
        else if (layer->uiParamY && layer->uiParamY->getBridge())
            layer->uiParamY->getBridge()->normalisedToText(ty, v, 0, 0);
        else if (CMinMax* m = layer->minMaxY.resolve())
            ty = CString::fromReal(m->normalisedToValue(v), 1);
        CString ta;
        CMinMax* alt = layer->minMaxYAlt.resolve();
        CView* altView = scrollerBaseViewYAlt.resolve();
        if (alt && altView && altView->area && area) {
            double q = 0.0;
            if (a) {
                // Converts the point's plot y into the alt view's coordinates by shifting between
                // the two views' total rectangles.
                q = h * (1.0 - a->y) + graphRect.y + area->totalRect.y - altView->area->totalRect.y;
            } else {
                double ax = 0.0;
                altView->getPointerPos(ax, q, false);
            }
            const double hh = altView->area->totalRect.height - 1.0;
            // A near-zero alt height yields 0 rather than dividing by it.
            const double u = std::fabs(hh) <= kEpsilon ? 0.0 : clamp01(1.0 - q / hh);
            ta = CString::fromReal(alt->normalisedToValue(u), 1);
        }
        // The y value is published only when gain is shown or Ctrl is held. Its opacity is 1 only
        // when the text is also non-empty.
        const bool showY = isGainShown || isCtrlDown();
        if (CError* e = setAttribute(CString("curpos-y"), showY ? ty : CString(), true)) return wrap(e);
        if (CError* e = setAttrReal(CString("curpos-y-opacity"), showY && !ty.isEmpty() ? 1.0 : 0.0, true))
            return wrap(e);
        if (CError* e = setAttribute(CString("curpos-y-alt"), ta, true)) return wrap(e);
    }

    if (isExportBw && !away) {
        CString tb;
        // Bandwidth text needs an active point, so hovering empty space publishes an empty string
        // and opacity 0.
        if (a && layer && layer->uiParamBw && layer->uiParamBw->getBridge())
            layer->uiParamBw->getBridge()->normalisedToText(tb, a->bw, 0, 0);
        if (CError* e = setAttribute(CString("curpos-bw"), tb, true)) return wrap(e);
        if (CError* e = setAttrReal(CString("curpos-bw-opacity"), tb.isEmpty() ? 0.0 : 1.0, true))
            return wrap(e);
    }

    // Alignment has hysteresis. It flips to top only when a bottom-aligned label comes within 30
    // pixels of the clip's bottom, and back only near the top. For example, with a clip at 0 and
    // height 200, a position of 180 flips it to top.
    if (hasNy && area) {
        const bool bottom = getAttrString(CString("curpos-alignment")).equalsText("bottom");
        const double position = (1.0 - nyKept) * area->totalRect.height + area->totalRect.y;
        const double top = area->clipRect.y, height = area->clipRect.height;
        if (bottom && position > top + height - kAlignmentBand) {
            if (CError* e = setAttribute(CString("curpos-alignment"), CString("top"), true)) return wrap(e);
        } else if (!bottom && position < top + kAlignmentBand) {
            if (CError* e = setAttribute(CString("curpos-alignment"), CString("bottom"), true))
                return wrap(e);
        }
    }

    if (CError* e = setAttrInt(CString("curpos-hide-labels"), away ? 1 : 0, true)) return wrap(e);
    if (CError* e = setAttrInt(CString("curpos-hide-spectrum"), away ? 1 : 0, true)) return wrap(e);

    bool main = false, other = false;
    // The current point's values are shown only if it still exists. "main" covers the current
    // layer and "other" covers any other layer, so at most one is set.
    if (currentPoint.layer >= 0 && currentPoint.point >= 0 && currentPoint.layer < layers.count()) {
        int32_t count = 0, maxCount = 0;
        if (CError* e = getPointCount(currentPoint.layer, count, maxCount, -1)) return wrap(e);
        if (currentPoint.point < count) {
            main = currentPoint.layer == currentLayer;
            other = !main;
        }
    }
    if (CError* e = setAttrInt(CString("curpos-hide-values"), main ? 0 : 1, true)) return wrap(e);
    if (CError* e = setAttrInt(CString("curpos-hide-td-values"), other ? 0 : 1, true)) return wrap(e);
    if (main || other) {
        // Copies the drawn colour of the current point from the on-screen records so the labels
        // match it.
        for (const CControlSurfaceScreenPoint* e : screenPoints) {
            if (e->layer == currentPoint.layer && e->point == currentPoint.point) {
                if (CError* error = setAttribute(CString("curpos-active-color"), e->colorName, true))
                    return wrap(error);
                break;
            }
        }
    }
    const double viewWidth = area ? area->totalRect.width : 0.0;
    const double viewHeight = area ? area->totalRect.height : 0.0;
    // Each line spans the whole view and is one pixel thick at the crosshair coordinate.
    setClipArea(hLine, CRealRect{0.0, crossY, viewWidth, 1.0});
    setClipArea(vLine, CRealRect{crossX, 0.0, 1.0, viewHeight});
    return nullptr;
}

} // namespace qor

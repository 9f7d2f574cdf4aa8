/*
 * A scroll bar view that shows and edits one axis of another view's scroll state: an offset and a
 * ratio (the visible fraction), both in 0..1. The thumb is drawn from five image pieces in five
 * clip areas (body, end cap, start cap, end handle, start handle), and three hit parts (grab 0,
 * end handle 1, start handle 2) drive drags. Pointer, wheel, timer and event handlers all go
 * through setOffset and setRatio, which write the scrolled view's "offset-x/y" and "ratio-x/y"
 * attributes and two declared UI parameters. Changes coming back from the view or the parameters
 * enter through syncFromScrolledView with propagation off, so nothing echoes.
 */
#include "UI/Controls/CScrollerBar.h"

#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// The thumb is never laid out shorter than this many pixels, or than the whole bar when the bar is
// shorter; for example, a 400 px bar gives a minimum thumb of 0.1. The thumb can then be longer
// than the ratio it shows.
constexpr double kMinThumbPixels = 40.0;

// Adapts a member handler to the registry's plain function signature. `Line` is the line where the
// handler is registered, so an error passed on names that registration as its source place.
template <CError* (CScrollerBar::*Op)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<CScrollerBar*>(object)->*Op)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CScrollerBar::*Op)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<CScrollerBar*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// A missing map or a missing key gives 0.0; a value that is present is read with getReal and the
// same 0.0 default.
double realParam(CAttrMap* params, const char* name) {
    if (!params) return 0.0;
    auto found = params->find(CString(name));
    return found ? found->value.getReal(0.0) : 0.0;
}

bool boolParam(CAttrMap* params, const char* name) {
    if (!params) return false;
    auto found = params->find(CString(name));
    return found ? found->value.getBool(false) : false;
}

int32_t intParam(CAttrMap* params, const char* name) {
    if (!params) return 0;
    auto found = params->find(CString(name));
    return found ? found->value.getInt(0) : 0;
}

// Half-open test: a point on the right or bottom edge is outside. Adjacent hit rects, such as a
// handle and the grab, therefore never both claim a point on their shared edge.
bool inside(const CRealRect& r, double x, double y) {
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// Rounded half away from zero to a tenth of a pixel.
double roundTenth(double v) {
    // For example, 12.25 gives 122.5, which rounds to 123, so the result is 12.3; -12.25 gives
    // -12.3.
    return roundHalfAway(v * 10.0) / 10.0;
}

// Values below low give low; other values are capped at high. When high < low, any v >= low gives
// high, so clampRange(0.5, 0.0, -0.1) is -0.1.
double clampRange(double v, double low, double high) {
    return v < low ? low : std::min(v, high);
}

} // namespace

CScrollerBar::~CScrollerBar() = default;

// The base handlers are registered first. The param handlers receive the event's attribute map,
// and the plain event handlers take none.
void CScrollerBar::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setParamEventHandler(CString("change-ratio-by"), &paramThunk<&CScrollerBar::onChangeRatioBy, __LINE__>);
    d->setParamEventHandler(CString("scroll"), &paramThunk<&CScrollerBar::onScroll, __LINE__>);
    d->setParamEventHandler(CString("scroll-by"), &paramThunk<&CScrollerBar::onScrollBy, __LINE__>);
    d->setParamEventHandler(CString("scroll-start"), &paramThunk<&CScrollerBar::onScrollStart, __LINE__>);
    d->setEventHandler(CString("scroll-stop"), &eventThunk<&CScrollerBar::onScrollStop, __LINE__>);
    d->setEventHandler(CString("scroll-timer"), &eventThunk<&CScrollerBar::onScrollTimer, __LINE__>);
    d->setEventHandler(CString("scrolled-view-changed"),
                       &eventThunk<&CScrollerBar::onScrolledViewChanged, __LINE__>);
    d->setEventHandler(CString("switch-snapshot"), &eventThunk<&CScrollerBar::onSwitchSnapshot, __LINE__>);
    d->setEventHandler(CString("update-scroller"), &eventThunk<&CScrollerBar::onUpdateScroller, __LINE__>);
}

// ---------------------------------------------------------------------------------------------------
// Stages.

CError* CScrollerBar::init() {
    // Order matters here: the UI parameters and the timer must exist before the scrolled view is
    // bound, since binding can run "scrolled-view-changed", which reads both parameters.
    if (CError* error = CView::init()) return passError(error, fullName);
    // A bar without UI parameters stays enabled; a bound one that is inactive still disables it.
    isDisableOnMissing = false;
    // declareUIParam returns indices. writeParam, updateRegisteredUIParam and
    // onScrolledViewChanged look these up again through declaredUIParam.
    offsetParam = declareUIParam(CString(".ui-param-offset"), true);
    ratioParam = declareUIParam(CString(".ui-param-ratio"), true);
    snapshotIndex = 0;
    isResizeable = getAttrBool(CString("is-resizeable"));
    isShowRealRange = getAttrBool(CString("is-show-real-range"));
    isSnapshotsEnabled = getAttrBool(CString("is-snapshots-enabled"));
    isVertical = getAttrBool(CString("is-vertical"));
    // setRatio compares against this time: during the first second after init, the parent's
    // "shown" state is changed with the immediate flag.
    createdTime = uiClock();
    // One clip area per thumb piece, indexed as layoutThumb and draw use them: 0 body, 1 end cap,
    // 2 start cap, 3 end handle, 4 start handle.
    for (int32_t& piece : pieceAreas)
        piece = addClipArea();
    // Only created when the real range is shown. layoutThumb and draw also require the index to be
    // >= 0.
    if (isShowRealRange) realRangeArea = addClipArea();
    CAttrMap timerMap;
    // The timer child gets its rate from "scroll-fps" and its tag from "timer-tag". Failing to
    // create it fails init.
    timerMap.findOrInsertText("fps").setReal(getAttrReal(CString("scroll-fps")));
    CObject* timer = nullptr;
    if (CError* error = createChild(timer, getAttrString(CString("timer-tag")), CString("scroll-timer"), true,
                                    &timerMap, nullptr))
        return passError(error, fullName);
    scrollTimer = timer;
    if (colors) {
        colors->setSlotName(0, CString());
        colors->setSlotName(1, CString("Edge"));
    }
    // A resizeable bar keeps its parent shown from the start. For other bars, setRatio drives the
    // parent's "shown" state.
    if (isResizeable && parentCView) {
        if (CError* error = parentCView->setState(CString("shown"), true)) return passError(error, fullName);
    }
    if (parent) {
        // The binding follows the parent's "scrolled-view" attribute and runs
        // "scrolled-view-changed" on this bar when it changes. The update-scroller listener below
        // uses the name resolved now, at init.
        scrolledView.bind(parent, CString(), CString("scrolled-view-changed"), this, CString("scrolled-view"));
        const CString name = parent->resolvePath(parent->getAttrString(CString("scrolled-view")));
        if (!name.isEmpty()) listenObject(name, CString("update-scroller"), CString("update-scroller"));
    }
    return nullptr;
}

void CScrollerBar::onRemoveChild(CObject* child) {
    // Clearing the pointer makes onScrollStart and onScrollStop skip listening to a timer that is
    // gone.
    if (child == scrollTimer) scrollTimer = nullptr;
    CView::onRemoveChild(child);
}

// ---------------------------------------------------------------------------------------------------
// Geometry.

double CScrollerBar::barLength() const {
    // Without an area the length is 0. layoutThumb, setRatio and onMouseMove then return early
    // through their < 0.1 checks.
    if (!area) return 0.0;
    return isVertical ? area->totalRect.height : area->totalRect.width;
}

double CScrollerBar::barThickness() const {
    if (!area) return 0.0;
    return isVertical ? area->totalRect.width : area->totalRect.height;
}

CRealRect CScrollerBar::axisRect(double position, double size) const {
    // Spans the bar's whole thickness across the axis. The cross-axis coordinate keeps CRealRect's
    // default.
    CRealRect r;
    if (isVertical) {
        r.y = position;
        r.height = size;
        r.width = barThickness();
    } else {
        r.x = position;
        r.width = size;
        r.height = barThickness();
    }
    return r;
}

const CRealRect& CScrollerBar::partRect(int32_t part) const {
    // Numbering matches dragPart and hoverPart: 1 is the end handle, 2 the start handle, and
    // anything else the grab.
    return part == 1 ? endHandleRect : part == 2 ? startHandleRect : grabRect;
}

double CScrollerBar::minRatio() {
    CView* view = scrolledView.resolve();
    // The lower limit setRatio clamps to, taken from the scrolled view's area on this axis; 1e-4
    // when the view or its area is missing.
    if (!view || !view->area) return 1e-4;
    return isVertical ? view->area->minRatioY : view->area->minRatioX;
}

// Converts thumbOffset and thumbLength (fractions of the bar) to pixels and places the pieces. For
// example, a 200 px bar with thumbOffset 0.25 and thumbLength 0.5 gives s = 50 and n = 100; with 6
// px caps, the body spans 56..144 and the end cap starts at 144.
void CScrollerBar::layoutThumb() {
    const double length = barLength();
    if (length < 0.1) return;
    auto extent = [this](int32_t image) {
        double w = 0.0, h = 0.0;
        getImageSize(image, true, w, h);
        return isVertical ? h : w;
    };
    const double startCap = extent(2);
    const double endCap = extent(1);
    // Handles take up room only on a resizeable bar. Otherwise their rects have zero size, so
    // inside() never hits them and the grab covers the whole thumb.
    const double endHandle = isResizeable ? extent(3) : 0.0;
    const double startHandle = isResizeable ? extent(4) : 0.0;
    const double s = thumbOffset * length;
    const double n = thumbLength * length;
    if (isShowRealRange && realRangeArea >= 0) {
        // Marks the actual offset and ratio, which differ from the thumb whenever the thumb is
        // held at its minimum length. The mark is a strip from 40% to 60% of the thickness.
        CRealRect mark = axisRect(offset * length, ratio * length);
        const double thickness = barThickness();
        if (isVertical) {
            mark.x = 0.4 * thickness;
            mark.width = 0.2 * thickness;
        } else {
            mark.y = 0.4 * thickness;
            mark.height = 0.2 * thickness;
        }
        setClipArea(realRangeArea, mark);
    }
    // Only the drawn caps and body are rounded to a tenth of a pixel; the handle areas and the hit
    // rects keep exact positions.
    setClipArea(pieceAreas[2], axisRect(roundTenth(s), startCap));
    setClipArea(pieceAreas[0], axisRect(roundTenth(s + startCap), n - startCap - endCap));
    setClipArea(pieceAreas[1], axisRect(roundTenth(s + n - endCap), endCap));
    setClipArea(pieceAreas[4], axisRect(s, startHandle));
    setClipArea(pieceAreas[3], axisRect(s + n - endHandle, endHandle));
    startHandleRect = axisRect(s, startHandle);
    grabRect = axisRect(s + startHandle, n - startHandle - endHandle);
    endHandleRect = axisRect(s + n - endHandle, endHandle);
    // Computes each piece's image position within its clip area and stores it in piecePositions
    // for draw.
    for (int32_t i = 0; i < 5; ++i)
        getAlignedImageCoords(i, true, isVertical ? 0 : -1, isVertical ? -1 : 0, pieceAreas[i], piecePositions[i][0],
                              piecePositions[i][1]);
}

CError* CScrollerBar::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    // The pixel length may have changed, so the fractional thumb is laid out again.
    layoutThumb();
    return nullptr;
}

void CScrollerBar::draw() {
    const bool vertical = isVertical;
    auto piece = [this, vertical](int32_t i, bool tiled) {
        drawImage(i, true, piecePositions[i][0], piecePositions[i][1], pieceAreas[i], 1.0, tiled && !vertical,
                  tiled && vertical, false);
    };
    // The state is selected before each piece, so "Hilite" applies to the body and caps while the
    // grab is hovered, and "Hover" applies to the handle that is hovered.
    if (colors) colors->selectState(CString(hoverPart == 0 ? "Hilite" : ""));
    // Only the body tiles, along the axis: horizontally on a horizontal bar and vertically on a
    // vertical one.
    piece(0, true);
    piece(1, false);
    piece(2, false);
    if (isResizeable) {
        if (colors) colors->selectState(CString(hoverPart == 1 ? "Hover" : ""));
        piece(3, false);
        if (colors) colors->selectState(CString(hoverPart == 2 ? "Hover" : ""));
        piece(4, false);
    }
    if (isShowRealRange && realRangeArea >= 0) drawDebugArea(realRangeArea);
}

// ---------------------------------------------------------------------------------------------------
// The stretch.

void CScrollerBar::writeParam(int32_t index, double value) {
    // Writes only when the bar runs in declared mode with every parameter active; the value goes
    // to element 0 as a normalised value.
    if (!isDeclaredMode || !isAllActive) return;
    CUIParam* p = declaredUIParam(index);
    if (!p) return;
    CUIParamValue record;
    record.v[0] = value;
    p->setNormalisedValue(0, record, -1);
}

CError* CScrollerBar::setOffset(double value, bool propagate, bool moveThumb) {
    CView* view = scrolledView.resolve();
    if (!view) return nullptr;
    // Clamped to [0, 1 - ratio]. A change of kEpsilon or less is ignored, and so is NaN, because
    // the test is negated.
    const double e = value < 0.0 ? 0.0 : std::min(value, 1.0 - ratio);
    const double d = e - offset;
    if (!(std::fabs(d) > kEpsilon)) return nullptr;
    offset = e;
    if (moveThumb) {
        // Normally the thumb moves by the same delta. A thumb longer than the range moves only
        // half of it, but it must still cover the range. Example: ratio 0.05, thumbLength 0.1,
        // thumbOffset 0.2, offset 0.22, new value 0.3. Then d = 0.08 and g = 0.28 - 0.04 = 0.24;
        // the range end 0.35 exceeds the thumb end 0.34, so g becomes 0.25.
        double g = thumbOffset + d;
        if (thumbLength > ratio) {
            g -= d / 2.0;
            if (d < 0.0 && g > e) {
                g = e;
            } else if (d > 0.0 && ratio + e > thumbLength + g) {
                g = ratio + e - thumbLength;
            }
        }
        thumbOffset = g < 0.0 ? 0.0 : std::min(g, 1.0 - thumbLength);
    }
    // Propagation is off when syncing from the view, so values read from the view are not written
    // back.
    if (propagate) {
        if (CError* error = view->setAttrReal(CString(isVertical ? "offset-y" : "offset-x"), offset, true))
            return passError(error, fullName);
        writeParam(offsetParam, offset);
    }
    layoutThumb();
    invalidate();
    view->invalidate();
    return nullptr;
}

CError* CScrollerBar::setRatio(double value, int32_t anchor, bool propagate) {
    CView* view = scrolledView.resolve();
    const double length = barLength();
    if (!view || length < 0.1) return nullptr;
    // For example, a 400 px bar gives 0.1 and a 30 px bar gives 1.0.
    const double minThumb = std::min(length, kMinThumbPixels) / length;
    const double m = minRatio();
    const double r = value < m ? m : std::min(value, 1.0);
    const double oldRatio = ratio;
    const double d = r - oldRatio;
    if (!(std::fabs(d) > kEpsilon)) return nullptr;
    const double o = offset;
    const double oldThumbOffset = thumbOffset;
    const double oldThumbLength = thumbLength;
    // A negative anchor keeps the start fixed (end-handle drag). The ratio is cut so the range
    // ends by 1: with offset 0.7 and a request of 0.5, the ratio becomes 0.3.
    if (anchor < 0) {
        ratio = o > 1.0 - r ? 1.0 - o : r;
        const double n = ratio;
        if (n > minThumb) {
            thumbOffset = o;
            thumbLength = n;
        } else {
            thumbLength = minThumb;
            // A thumb at its minimum length moves forward only when the range grows past the
            // thumb's end; it is then shifted so both ends meet.
            if (n > oldRatio && o + n - minThumb > thumbOffset) thumbOffset = o + n - minThumb;
        }
    } else if (anchor > 0) {
        // A positive anchor keeps the end fixed (start-handle drag): the offset drops by as much
        // as the ratio grows. If the start cannot move back far enough, the growth is limited to
        // the offset. Example: offset 0.1, ratio 0.3, request 0.5. Then o - d = -0.1, so e = 0.1,
        // and the result is ratio 0.4 at offset 0.
        const double e = o - d < 0.0 ? o : d;
        ratio = oldRatio + e;
        const double n = ratio;
        if (n > minThumb) {
            thumbLength = n;
            thumbOffset = clampRange(o - e, 0.0, 1.0 - n);
        } else {
            thumbLength = minThumb;
            // With a thumb at its minimum length, the thumb's end is kept in place, except when
            // the range grows while the thumb starts and ends after it; then the thumb starts at
            // the previous offset.
            if (n > oldRatio && oldThumbOffset > o && oldThumbOffset + oldThumbLength > n + o) {
                thumbOffset = o;
            } else {
                thumbOffset = oldThumbOffset + oldThumbLength - minThumb;
            }
        }
        // Called after the ratio is updated so setOffset clamps against the new ratio. The thumb
        // is not moved because it was placed above.
        if (CError* error = setOffset(o - e, propagate, false)) return passError(error, fullName);
    } else {
        ratio = r;
        // Zero anchor keeps the centre by moving the offset back half the change; near the end it
        // pins to the end. Example: offset 0.2, ratio 0.3, request 0.5 gives offset 0.1; offset
        // 0.6 with request 0.5 is past 0.51, so the offset becomes 0.5.
        if (CError* error = setOffset(o > 1.01 - r ? 1.0 - r : o - d / 2.0, propagate, false))
            return passError(error, fullName);
        if (ratio < minThumb) {
            thumbLength = minThumb;
            // A thumb at its minimum length is centred on the range and kept inside the bar.
            thumbOffset = clampRange(offset + (ratio - minThumb) / 2.0, 0.0, 1.0 - minThumb);
        } else {
            thumbOffset = offset;
            thumbLength = ratio;
        }
    }
    if (propagate) {
        if (CError* error = view->setAttrReal(CString(isVertical ? "ratio-y" : "ratio-x"), ratio, true))
            return passError(error, fullName);
        writeParam(ratioParam, ratio);
    }
    // A non-resizeable bar hides its parent when everything is visible (ratio 1) and shows it
    // otherwise.
    if (!isResizeable && parentCView) {
        const bool immediate = uiClock() - createdTime < 1.0;
        CError* error = std::fabs(ratio - 1.0) <= kEpsilon
                            ? parentCView->unsetState(CString("shown"), immediate)
                            : parentCView->setState(CString("shown"), immediate);
        if (error) return passError(error, fullName);
    }
    layoutThumb();
    invalidate();
    view->invalidate();
    return nullptr;
}

CError* CScrollerBar::syncFromScrolledView() {
    CView* view = scrolledView.resolve();
    if (!view) return nullptr;
    // A view that is not scrollable reads as fully visible: offset 0, ratio 1.
    double o = 0.0, q = 1.0;
    if (view->area && view->area->isScrollable) {
        o = view->area->value(isVertical ? CViewArea::offsetY : CViewArea::offsetX);
        q = view->area->value(isVertical ? CViewArea::ratioY : CViewArea::ratioX);
    }
    // The offset is set first so the ratio change starts from the view's offset. The centred ratio
    // change shifts the offset by half the difference, so the second setOffset restores the view's
    // exact value. The final layout covers the case where nothing changed, because both setters
    // return before laying out.
    if (CError* error = setOffset(o, false, true)) return passError(error, fullName);
    if (CError* error = setRatio(q, 0, false)) return passError(error, fullName);
    if (CError* error = setOffset(o, false, true)) return passError(error, fullName);
    layoutThumb();
    return nullptr;
}

CError* CScrollerBar::onUpdateScroller() {
    // While a part is being dragged, the view's echo of the drag is ignored so it cannot fight the
    // pointer.
    if (dragPart != -1) return nullptr;
    if (CError* error = syncFromScrolledView()) return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::updateRegisteredUIParam(const CUIParamUpdate& update) {
    // Only whole-parameter updates (elementCount 0) are applied. The values are written into the
    // view, and the bar then follows the view.
    if (update.elementCount != 0) return nullptr;
    CView* view = scrolledView.resolve();
    CUIParam* offsetP = declaredUIParam(offsetParam);
    CUIParam* ratioP = declaredUIParam(ratioParam);
    if (!view || !offsetP || !ratioP) return nullptr;
    const double o = offsetP->getNormalisedValue(0, -1).v[0];
    const double r = ratioP->getNormalisedValue(0, -1).v[0];
    if (CError* error = view->setAttrReal(CString(isVertical ? "ratio-y" : "ratio-x"), r, true))
        return passError(error, fullName);
    if (CError* error = view->setAttrReal(CString(isVertical ? "offset-y" : "offset-x"), o, true))
        return passError(error, fullName);
    if (CError* error = syncFromScrolledView()) return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::onScrolledViewChanged() {
    // A newly bound view takes the current parameter values when both parameters exist and are
    // active. The area is then queued for relayout.
    if (scrolledView.resolve() && isDeclaredMode && isAllActive && declaredUIParam(offsetParam) &&
        declaredUIParam(ratioParam)) {
        CUIParamUpdate whole;
        if (CError* error = updateRegisteredUIParam(whole)) return passError(error, fullName);
    }
    if (area && area->network) queueAreaRelayout(area->network, area);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Pointer.

CError* CScrollerBar::startPartDrag(bool rightButton) {
    // The pointer is hidden for right-button drags, handle drags, and when the thumb is longer
    // than the range. It is never hidden for a popup-window move drag.
    bool hide = rightButton || dragPart == 1 || dragPart == 2 || thumbLength > ratio;
    if (moveStarted) hide = false;
    pointerHidden = hide;
    if (CError* error = drag.start(this, nullptr, isVertical, hide, false)) return passError(error, fullName);
    if (!isResizeable) {
        const double length = barLength();
        // Limits the drag to pixels that keep the offset within [0, 1 - ratio]. For example, a 200
        // px bar at offset 0.25 with ratio 0.5 gives -50..50.
        drag.setRange(-offset * length, (1.0 - ratio - offset) * length);
    }
    return nullptr;
}

CError* CScrollerBar::beginDrag(double x, double y, bool rightButton, bool pan, bool trackScroll) {
    // A pan always drags the grab. Otherwise each part under the point starts a drag, unless that
    // part is already being dragged.
    if (pan) {
        if (dragPart != 0) {
            dragPart = 0;
            if (CError* error = startPartDrag(rightButton)) return passError(error, fullName);
        }
    } else {
        for (int32_t i = 0; i < 3; ++i) {
            if (inside(partRect(i), x, y) && i != dragPart) {
                dragPart = i;
                if (CError* error = startPartDrag(rightButton)) return passError(error, fullName);
            }
        }
    }
    // A left click that hits no part pages towards the click: the delta of 10 × ratio becomes a
    // step of one ratio per tick in onScrollStart.
    if (trackScroll && dragPart == -1 && !rightButton) {
        const bool before = isVertical ? y < grabRect.y : x < grabRect.x;
        CAttrMap params;
        params.findOrInsertText("delta").setReal((before ? -1.0 : 1.0) * 10.0 * ratio);
        if (CError* error = runEvent(CString("scroll-start"), &params)) return passError(error, fullName);
    }
    return nullptr;
}

CError* CScrollerBar::onMousePress(CAttrMap* params) {
    if (CError* error = runCommand(CString("mouse-press"), params)) return passError(error, fullName);
    // A leftover popup-window move drag is ended before the new press is handled.
    if (moveStarted) {
        drag.stop();
        dragPart = -1;
        if (CView* view = scrolledView.resolve()) view->invalidate();
        moveStarted = false;
    }
    pressed = true;
    if (!scrolledView.resolve()) return nullptr;
    const bool pan = boolParam(params, "is-pan");
    // A double click toggles the snapshot instead of dragging, but only when it is not a pan and
    // snapshots are enabled.
    if (boolParam(params, "is-double-click") && !pan && isSnapshotsEnabled) {
        if (CError* error = switchSnapshot()) return passError(error, fullName);
        return nullptr;
    }
    if (CError* error = beginDrag(realParam(params, "x"), realParam(params, "y"), false, pan, true))
        return passError(error, fullName);
    // A pan shows the grab highlighted while it lasts.
    if (pan) {
        hoverPart = 0;
        invalidate();
    }
    return nullptr;
}

// Unlike a left press, a right press neither sets `pressed` nor switches snapshots, and beginDrag
// starts no paging for it.
CError* CScrollerBar::onMousePressR(CAttrMap* params) {
    if (CError* error = runCommand(CString("mouse-press-r"), params)) return passError(error, fullName);
    const bool pan = boolParam(params, "is-pan");
    if (CError* error = beginDrag(realParam(params, "x"), realParam(params, "y"), true, pan, true))
        return passError(error, fullName);
    if (pan) {
        hoverPart = 0;
        invalidate();
    }
    return nullptr;
}

CError* CScrollerBar::onMouseMove(CAttrMap* params) {
    if (CError* error = runCommand(CString("mouse-move"), params)) return passError(error, fullName);
    const double length = barLength();
    if (length < 0.1) return nullptr;
    const double x = realParam(params, "x");
    const double y = realParam(params, "y");
    const bool pan = boolParam(params, "is-pan");
    const int32_t button = intParam(params, "button");
    // In a popup window, a left-button move without a press on this bar starts a move drag. That
    // drag does no paging and is ended on exit or on the next press.
    if (button == 'L' && !pressed && rootCView && rootCView->getAttrBool(CString("is-popup-window"))) {
        moveStarted = true;
        if (CError* error = beginDrag(x, y, false, pan, false)) return passError(error, fullName);
    }
    bool over = false;
    bool redraw = false;
    // With no drag, the loop tracks hover. During a drag, only the dragged part's pass updates the
    // drag and applies the delta.
    for (int32_t i = 0; i < 3; ++i) {
        if (dragPart == -1) {
            if (inside(partRect(i), x, y) && !pan) {
                over = true;
                if (hoverPart != i) {
                    hoverPart = i;
                    redraw = true;
                }
            }
        } else if (dragPart == i) {
            drag.update(boolParam(params, "is-shift"));
            // A hidden pointer is wrapped back: on every 10th pan move, or when the pointer leaves
            // the bar along the axis.
            if (pointerHidden) {
                if (pan) {
                    if (++panMoveCount % 10 == 0) drag.wrapPointer(true);
                } else {
                    const double along = isVertical ? y : x;
                    if (along < 0.0 || along > length) drag.wrapPointer(true);
                }
            }
            const double d = (isVertical ? drag.deltaY : drag.deltaX) / length;
            CError* error = nullptr;
            if (i == 0) {
                // On a resizeable bar, right-dragging the grab zooms instead of scrolling, with
                // the sign reversed on a vertical bar.
                if (isResizeable && button == 'R') {
                    error = setRatio(isVertical ? ratio - d : ratio + d, 0, true);
                } else {
                    error = setOffset(offset + d, true, true);
                }
            } else if (i == 1) {
                // Dragging the end handle moves the end with the start fixed. Dragging the start
                // handle forward (d > 0) shrinks the ratio with the end fixed.
                error = setRatio(ratio + d, -1, true);
            } else {
                error = setRatio(ratio - d, 1, true);
            }
            if (error) return passError(error, fullName);
        }
    }
    // A pointer over no part clears the hover, but only while no drag is running.
    if (!over && dragPart == -1 && hoverPart != -1) {
        hoverPart = -1;
        redraw = true;
    }
    if (redraw) invalidate();
    return nullptr;
}

CError* CScrollerBar::endLeftPress(bool isPan) {
    pressed = false;
    // A hidden pointer is put back over the dragged part; this must happen before dragPart is
    // cleared, since partRect reads it.
    if (!getInputState().isPointerShown && dragPart != -1) drag.centerPointer(partRect(dragPart));
    dragPart = -1;
    if (isPan) {
        hoverPart = -1;
        invalidate();
    }
    drag.stop();
    // Always runs "scroll-stop", which removes the timer listener that paging may have added.
    if (CError* error = runEvent(CString("scroll-stop"))) return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::endRightPress(bool isPan) {
    // Runs no "scroll-stop", because a right press never starts paging.
    if (dragPart != -1) {
        if (!isPan) {
            drag.centerPointer(partRect(dragPart));
        } else {
            hoverPart = -1;
            invalidate();
        }
        dragPart = -1;
    }
    drag.stop();
    return nullptr;
}

CError* CScrollerBar::onMouseRelease(CAttrMap* params) {
    if (CError* error = runCommand(CString("mouse-release"), params)) return passError(error, fullName);
    if (CError* error = endLeftPress(boolParam(params, "is-pan"))) return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::onMouseReleaseR(CAttrMap* params) {
    if (CError* error = runCommand(CString("mouse-release-r"), params)) return passError(error, fullName);
    if (CError* error = endRightPress(boolParam(params, "is-pan"))) return passError(error, fullName);
    return nullptr;
}

// A button released over another view ends the press here as a release would.
CError* CScrollerBar::onMouseCancel() {
    // Runs the base handler first, then ends the press as a left release would.
    if (CError* error = CView::onMouseCancel()) return passError(error, fullName);
    if (CError* error = endLeftPress(false)) return passError(error, fullName);
    return nullptr;
}

// Runs the base handler first, then ends the press as a right release would.
CError* CScrollerBar::onMouseCancelR() {
    if (CError* error = CView::onMouseCancelR()) return passError(error, fullName);
    if (CError* error = endRightPress(false)) return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::onMouseExit() {
    if (hoverPart >= 0) {
        hoverPart = -1;
        invalidate();
    }
    // A popup-window move drag ends when the pointer leaves the bar.
    if (moveStarted) {
        drag.stop();
        dragPart = -1;
        if (CView* view = scrolledView.resolve()) view->invalidate();
        moveStarted = false;
    }
    return nullptr;
}

CError* CScrollerBar::onMouseWheel(CAttrMap* params) {
    // Wheel input is ignored during a drag.
    if (dragPart != -1) return nullptr;
    if (hoverPart >= 0) {
        hoverPart = -1;
        invalidate();
    }
    const double delta = realParam(params, "delta");
    // On a resizeable bar the wheel zooms; on other bars it scrolls against the sign of the delta,
    // by a tenth of it.
    CError* error = isResizeable ? setRatio(ratio + 0.1 * delta, 0, true) : setOffset(offset - 0.1 * delta, true, true);
    if (error) return passError(error, fullName);
    // Re-runs the move handling so the hover matches the thumb at its new place.
    if (CError* moved = onMouseMove(params)) return passError(moved, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Events.

CError* CScrollerBar::onScrollStart(CAttrMap* params) {
    scrollStep = 0.1 * realParam(params, "delta");
    // The first step happens at once because scrollWait is 0 after a stop. The next four ticks
    // then only count down before repeating.
    if (CError* error = onScrollTimer()) return passError(error, fullName);
    scrollWait = 4;
    // One registration however often the step buttons start.
    if (scrollTimer) listenObject(scrollTimer->fullName, CString("tick"), CString("scroll-timer"));
    return nullptr;
}

CError* CScrollerBar::onScrollTimer() {
    if (scrollWait > 0) {
        --scrollWait;
        return nullptr;
    }
    // Each tick after the wait moves by scrollStep. setOffset clamps the result, so paging stops
    // at either end.
    if (CError* error = setOffset(offset + scrollStep, true, true)) return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::onScrollStop() {
    if (scrollTimer) unlistenObject(scrollTimer->fullName, CString("tick"));
    scrollWait = 0;
    return nullptr;
}

CError* CScrollerBar::onScroll(CAttrMap* params) {
    // An absolute offset; "scroll-by" below adds a delta and "change-ratio-by" changes the ratio,
    // the last only on a resizeable bar.
    if (CError* error = setOffset(realParam(params, "offset"), true, true)) return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::onScrollBy(CAttrMap* params) {
    if (CError* error = setOffset(offset + realParam(params, "delta"), true, true))
        return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::onChangeRatioBy(CAttrMap* params) {
    if (!isResizeable) return nullptr;
    if (CError* error = setRatio(ratio + realParam(params, "delta"), 0, true))
        return passError(error, fullName);
    return nullptr;
}

CError* CScrollerBar::onSwitchSnapshot() {
    if (CError* error = switchSnapshot()) return passError(error, fullName);
    return nullptr;
}

// Swaps between two stored offset and ratio pairs: the view's current pair is saved into the
// active slot, then the other slot is applied to the view and the parameters. The hover is cleared
// because the thumb moves under the pointer.
CError* CScrollerBar::switchSnapshot() {
    CView* view = scrolledView.resolve();
    if (!isSnapshotsEnabled || !view) return nullptr;
    double current[2] = {0.0, 1.0};
    if (view->area && view->area->isScrollable) {
        current[0] = view->area->value(isVertical ? CViewArea::offsetY : CViewArea::offsetX);
        current[1] = view->area->value(isVertical ? CViewArea::ratioY : CViewArea::ratioX);
    }
    snapshots[snapshotIndex][0] = current[0];
    snapshots[snapshotIndex][1] = current[1];
    snapshotIndex = 1 - snapshotIndex;
    const double o = snapshots[snapshotIndex][0];
    const double r = snapshots[snapshotIndex][1];
    if (CError* error = view->setAttrReal(CString(isVertical ? "offset-y" : "offset-x"), o, true))
        return passError(error, fullName);
    if (CError* error = view->setAttrReal(CString(isVertical ? "ratio-y" : "ratio-x"), r, true))
        return passError(error, fullName);
    // Lets the view notify its scroller after both attributes are set.
    view->updateScroller();
    writeParam(offsetParam, o);
    writeParam(ratioParam, r);
    hoverPart = -1;
    invalidate();
    return nullptr;
}

} // namespace qor

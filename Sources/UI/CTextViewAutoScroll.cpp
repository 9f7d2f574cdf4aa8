/*
 * Slides a text that is wider than its view sideways while the pointer is over the view.
 * Mouse-enter creates a timer child, listens to its "tick" as "auto-scroll-timer" and runs one
 * step at once. Mouse-move sets targetPosition to the pointer's x as a fraction of the width. Each
 * tick's scrollStep eases scrollPosition toward the target, turns it into textOffsetX and updates
 * the arrows and the text clip. Mouse-exit aims the target at 0 and requests a stop, and the timer
 * is released once the position has decayed below kRest. Area and compact-size updates recompute
 * the overflow through updateOverflow, which resets the state when the text fits.
 */
#include "UI/CTextViewAutoScroll.h"

#include <algorithm>
#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"

namespace qor {

void CTextViewAutoScroll::registerHandlers(CClassDescriptor* d) {
    CTextView::registerHandlers(d);
    // Ticks reach this handler only through the listenObject call that mouse-enter makes on the
    // timer child.
    d->setEventHandler(CString("auto-scroll-timer"), &CTextViewAutoScroll::thunkAutoScrollTimer);
}

CError* CTextViewAutoScroll::thunkAutoScrollTimer(CObject* object) {
    return passOnError(static_cast<CTextViewAutoScroll*>(object)->onAutoScrollTimer());
}

// ---------------------------------------------------------------------------------------------------
// Pointer and timer.

CError* CTextViewAutoScroll::onMouseEnter() {
    CViewRunGuardScope scope(this);
    const CString name = fullName; // what the handler runs may destroy the view
    if (CError* error = CTextView::onMouseEnter()) return passError(error, name);
    // Only one timer is kept: a re-enter while the text is still gliding back reuses the running
    // timer.
    if (!scope.guard.isViewAlive || timerChild) return nullptr;

    CAttrMap attributes;
    // Asks the timer template for kTimerFps (50) ticks per second.
    attributes.findOrInsertText("fps").setInt(kTimerFps);
    CObject* timer = nullptr;
    CError* error = createChild(timer, getAttrString(CString("timer-tag")), CString("auto-scroll-timer"), true,
                                nullptr, &attributes);
    if (error) {
        // A child whose initialisation failed is released, so that a later mouse-enter tries again
        // instead of waiting for ticks that never come.
        if (timer) timer->releaseBridged();
        // The timer pointer stays null, so the next mouse-enter tries again.
        return passError(error, name);
    }
    timerChild = timer;
    listenObject(timerChild->fullName, CString("tick"), CString("auto-scroll-timer"));
    // A first step right away, so the offset and arrows respond before the first tick.
    if (CError* stepError = scrollStep()) return passError(stepError, name);
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseMove(CAttrMap* params) {
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = CTextView::onMouseMove(params)) return passError(error, name);
    if (!scope.guard.isViewAlive || !area) return nullptr;
    // The guard against widths of 1 or less avoids dividing by zero. A missing "x" gives 0, which
    // aims at the text's start.
    const double width = area->totalRect.width;
    if (width > 1.0) {
        double x = 0.0;
        if (params) {
            if (auto it = params->find(CString("x"))) x = it->value.getReal(0.0);
        }
        // Example: x = 150 in a 200-wide view gives a target of 0.75. Values outside 0..1 are
        // possible and are clamped later in scrollStep.
        targetPosition = x / width;
    }
    return nullptr;
}

CError* CTextViewAutoScroll::onMouseExit() {
    CViewRunGuardScope scope(this);
    const CString name = fullName;
    if (CError* error = CTextView::onMouseExit()) return passError(error, name);
    if (!scope.guard.isViewAlive) return nullptr;
    // The timer keeps running so that the text can glide back to its start.
    isStopRequested = true;
    targetPosition = 0.0;
    return nullptr;
}

CError* CTextViewAutoScroll::onAutoScrollTimer() {
    if (CError* error = scrollStep()) return passError(error, fullName);
    // Starting from 1.0 the position decays as 0.9^n, so it falls below 0.001 after 66 steps,
    // about 1.3 seconds at 50 ticks per second.
    if (isStopRequested && scrollPosition < kRest) {
        isStopRequested = false;
        releaseTimer();
    }
    return nullptr;
}

void CTextViewAutoScroll::releaseTimer() {
    if (!timerChild) return;
    // Stops listening first, so no further tick reaches this view.
    unlistenObject(timerChild->fullName, CString("tick"));
    // Destroyed by this view later, not inside the tick that is running.
    timerChild->releaseBridged();
    // Cleared so that the next mouse-enter creates a fresh timer.
    timerChild = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Steps.

CError* CTextViewAutoScroll::scrollStep() {
    // Each step covers 10% of the remaining distance to the target.
    scrollPosition = scrollPosition * kKeep + targetPosition * kFollow;
    // Positions up to 0.1875 give 0 and those from 0.8125 give 1, so the text rests fully at
    // either end near the edges. Example: a position of 0.5 gives 1.6 x 0.5 - 0.3 = 0.5, which
    // slides the text by half the overflow.
    const double f = std::clamp(kSlope * scrollPosition - kShift, 0.0, 1.0);
    const double offset = -f * overflow;
    // The offset is always stored, but a redraw is requested only when it moved by more than 0.1.
    const bool moved = std::fabs(offset - textOffsetX) > kRedrawDistance;
    textOffsetX = offset;
    if (moved) invalidate();

    bool changed = false;
    // Both arrows morph (not immediate). `changed` collects the result of both calls.
    if (CError* error = markArrow(leftArrow, isLeftArrowShown,
                                  scrollPosition > kLeftArrowAbove && overflow > kArrowOverflow, false, changed))
        return passError(error, fullName);
    if (CError* error = markArrow(rightArrow, isRightArrowShown,
                                  scrollPosition < kRightArrowBelow && overflow > kArrowOverflow, false, changed))
        return passError(error, fullName);
    if (changed) {
        // A change in the shown arrows changes the room the text may use.
        setTextClip();
        invalidate();
    }
    return nullptr;
}

CError* CTextViewAutoScroll::markArrow(CView* arrow, bool& marked, bool show, bool immediate, bool& changed) {
    if (show == marked) return nullptr;
    marked = show;
    changed = true;
    // The mark changes even without an arrow child, so the clip still makes room for it.
    if (!arrow) return nullptr;
    return show ? arrow->setState(CString("show"), immediate) : arrow->unsetState(CString("show"), immediate);
}

void CTextViewAutoScroll::setTextClip() {
    // The view starts out with the total clip area, so the first call allocates its own area.
    // After that, narrowing it leaves the whole view's area untouched.
    if (textClipArea == totalClipArea) textClipArea = addClipArea();
    CRealRect rect;
    if (area) rect = CRealRect{0.0, 0.0, area->totalRect.width, area->totalRect.height};
    if (isLeftArrowShown) {
        rect.x = kLeftArrowInset;
        rect.width -= kLeftArrowInset;
    }
    // Example: a 200-wide view with both arrows shown clips the text to x = 11 with a width of 200
    // - 11 - 12 = 177.
    if (isRightArrowShown) rect.width -= kRightArrowInset;
    setClipArea(textClipArea, rect);
}

CError* CTextViewAutoScroll::updateOverflow() {
    if (!wrapper || !area) return nullptr;
    double w = 0.0, h = 0.0;
    wrapper->getTextSize(w, h);
    const double width = area->totalRect.width;
    // The negated comparisons also reject NaN sizes. The previous overflow then stays.
    if (!(w >= 1.0) || !(width >= 1.0)) return nullptr;
    if (w > width) {
        // Example: 300 of text in a 200-wide view gives an overflow of 100. A full slide sets the
        // offset to -100 and shows the last 200.
        overflow = w - width;
        if (CError* error = scrollStep()) return passError(error, fullName);
        return nullptr;
    }
    overflow = scrollPosition = targetPosition = 0.0;
    // An offset within 0.4 is left as it is, with no redraw.
    if (std::fabs(textOffsetX) > kResetDistance) {
        textOffsetX = 0.0;
        invalidate();
    }
    // A text that fits hides the arrows at once, without morphing.
    bool changed = false;
    if (CError* error = markArrow(leftArrow, isLeftArrowShown, false, true, changed))
        return passError(error, fullName);
    if (CError* error = markArrow(rightArrow, isRightArrowShown, false, true, changed))
        return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Area and ready stage.

CError* CTextViewAutoScroll::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    // The base handler runs first so that the wrapper already has the new size when the overflow
    // is measured.
    if (CError* error = CTextView::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    if (CError* error = updateOverflow()) return passError(error, fullName);
    setTextClip();
    invalidate();
    return nullptr;
}

CError* CTextViewAutoScroll::updateCompactSize() {
    if (CError* error = CTextView::updateCompactSize()) return passError(error, fullName);
    // A text change alters the compact size and the text width, so the overflow is measured again.
    if (CError* error = updateOverflow()) return passError(error, fullName);
    return nullptr;
}

CError* CTextViewAutoScroll::initChilds() {
    if (CError* error = CTextView::initChilds()) return passError(error, fullName);
    // The arrows are looked up only after the base ready stage. Until then markArrow updates only
    // the marks.
    if (CError* error = findObjectChecked(leftArrow, CString(".auto-scroll-arrow-left")))
        return passError(error, fullName);
    if (CError* error = findObjectChecked(rightArrow, CString(".auto-scroll-arrow-right")))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor

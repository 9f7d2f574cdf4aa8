// The auto-scrolling text layer: a text that is not wrapped and wider than its view slides sideways
// while the pointer is over the view, so that the part under the pointer comes into view, and glides
// back to its start when the pointer leaves. Two child arrows (".auto-scroll-arrow-left" and
// ".auto-scroll-arrow-right") turn their state "show" on while text is hidden on their side.
//
// The layer has no creation tag: a label class derives from it, registers its handlers through
// registerHandlers (which adds "auto-scroll-timer") and calls its initChilds. The steps run on the
// ticks of a timer child "auto-scroll-timer" made from the template named by "timer-tag".
//
// User-interface thread only.
#pragma once

#include "UI/CTextView.h"

namespace qor {

class CTextViewAutoScroll : public CTextView {
public:
    CTextViewAutoScroll() = default;

    // Control events: the text view's handling first.
    CError* onMouseEnter() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMouseExit() override;
    // One step on a tick of the timer child; the timer is released once the text has come to rest
    // after the pointer left.
    virtual CError* onAutoScrollTimer();

    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;
    CError* updateCompactSize() override;
    // The text view's ready stage, then the two arrow children.
    CError* initChilds() override;

    // One animation step toward the target position.
    CError* scrollStep();
    // The overflow of the laid-out text over the view's width.
    CError* updateOverflow();

    // The text view's handlers and "auto-scroll-timer".
    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkAutoScrollTimer(CObject* object);

    // Smoothing of the scroll position per step (old position and target).
    static constexpr double kKeep = 0.9;
    static constexpr double kFollow = 0.1;
    // Scroll position to slide fraction: slope x position - shift, clamped to 0..1.
    static constexpr double kSlope = 1.6;
    static constexpr double kShift = 0.3;
    // Arrows: left above, right below these scroll positions, with more than kArrowOverflow hidden.
    static constexpr double kLeftArrowAbove = 0.3;
    static constexpr double kRightArrowBelow = 0.7;
    static constexpr double kArrowOverflow = 1.0;
    // The text is clipped behind the arrows by these widths.
    static constexpr double kLeftArrowInset = 11.0;
    static constexpr double kRightArrowInset = 12.0;
    static constexpr double kRedrawDistance = 0.1;
    static constexpr double kRest = 0.001;
    static constexpr double kResetDistance = 0.4;
    static constexpr int32_t kTimerFps = 50;

    // Fields, in this order.
    CView* leftArrow = nullptr;  // not owned
    CView* rightArrow = nullptr; // not owned
    bool isLeftArrowShown = false;
    bool isRightArrowShown = false;
    bool isStopRequested = false;
    double overflow = 0.0;
    double scrollPosition = 0.0;
    double targetPosition = 0.0;
    CObject* timerChild = nullptr; // a child while it exists

private:
    // The text clip area: the view's rectangle less the room of the arrows shown.
    void setTextClip();
    void releaseTimer();
    // Marks an arrow shown or hidden and turns its state "show" to match (`changed` set when the mark
    // changed); nothing when the mark is already right.
    CError* markArrow(CView* arrow, bool& marked, bool show, bool immediate, bool& changed);
};

} // namespace qor

// "ui:ui-param-controller": a view without drawing of its own that offsets or scales the elements of
// one UI parameter while the user drags, and steps them on the mouse wheel.
//
// For now only the operations that other controls drive (the read-out's drag and wheel) are declared;
// the class with its attributes, events and update timer comes with the controller itself.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "UI/CView.h"

namespace qor {

class CControlSurfaceBase;

class CUIParamController : public CView {
public:
    // Starts a drag over `count` elements from `firstElement`: records their start values and the scale
    // factor. Mode 1 adds the scaled pointer motion to the start values. `source`: the surface that
    // leads the drag, or null.
    virtual CError* beginDrag(int32_t mode, int32_t firstElement, int32_t count,
                              CControlSurfaceBase* source) = 0;
    // One drag step from the pointer motion since the start; `fine` scales it down, `invert` reverses
    // it, `stopAtEnds` keeps the values at the ends of the range.
    virtual CError* applyScale(bool fine, bool invert, bool stopAtEnds) = 0;
    // Ends the drag: delivers a pending update and closes the drag's value change (one undo step).
    virtual CError* endDrag() = 0;
    // One wheel step over `count` elements from `firstElement`, inside one value change.
    virtual CError* applyWheel(double delta, int32_t firstElement, int32_t count, bool fine) = 0;
};

} // namespace qor

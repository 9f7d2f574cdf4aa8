// "ui:window-drag": a frame view that moves its whole window while the user drags it with the left
// button, and keeps the window on its monitor when the button goes up ("constrain-window"). It drags
// only when its root view has "is-window-draggable"; the window object is the one the root view's
// "window" names (its "actual-x"/"actual-y" give the start, its "x"/"y" place it). A press that ends
// over another view ("mouse-cancel") ends the drag like a release.
//
// User-interface thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/Controls/CFrame.h"

namespace qor {

class CWinDrag : public CFrame {
public:
    CWinDrag();
    ~CWinDrag() override;

    CError* init() override;
    CError* onMouseMove(CAttrMap* params) override;
    CError* onMousePress(CAttrMap* params) override;
    CError* onMouseRelease(CAttrMap* params) override;
    CError* onMouseCancel() override;

    // ---- Members, in order.
    CDragInfo dragInfo;
    bool isDragEnabled = false;
    bool isDragging = false;
    double startX = 0.0;
    double startY = 0.0;
    CTarget<CObject> window;

private:
    // The end of a gesture over an enabled drag view: the drag stops and the window is constrained.
    CError* endDrag();
};

} // namespace qor

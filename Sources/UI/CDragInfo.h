// The drag tracker a dragged control embeds: from the pointer's movement in screen pixels it computes a
// delta and an accumulated position per axis (precision factor, limits in two modes, axis locks, or
// copied from a leader tracker), and manages the pointer itself (hide while dragging, restore at the
// end, wrap around the view's edges, centre over a rectangle). While it runs it is told of every pointer
// move the program makes. With the global setting "tablet-mode" it never moves, hides or shows the
// pointer. Without "ui.global-settings" tablet mode counts as off and the precision factor as 1.
// User-interface thread only.
#pragma once

#include "Core/CTarget.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CSectorMap.h"

namespace qor {

class CError;
class CView;

class CDragInfo : public CHIDInfoUpdateHandler {
public:
    CDragInfo() = default;
    // Stops a running drag (the pointer is restored and shown as at stop).
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    CError* start(CView* view, CDragInfo* leader, bool isVertical, bool hidesPointer, bool restoresPointer);
    void update(bool isPrecise);
    void stop();
    void wrapPointer(bool toStart);
    void centerPointer(const CRealRect& rect);
    double getDistanceFromStart();
    void setRange(double min, double max);
    void setRangeFromPosition();
    void setRangeFromRects(const CRealRect& outer, const CRealRect& inner);
    void onHIDInfoUpdate() override;

    // Fields, in order.
    bool hasMinX = false, hasMinY = false, hasMaxX = false, hasMaxY = false;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    CTarget<CGlobalSettings> globalSettings;
    bool isBounded = false;
    bool isLockedX = false, isLockedY = false;
    bool hidesPointer = false;
    bool restoresPointer = false;
    bool isActive = false;
    bool isVertical = false;
    double lastX = 0.0, lastY = 0.0;
    double deltaX = 0.0, deltaY = 0.0;
    CDragInfo* leader = nullptr; // not owned
    double startX = 0.0, startY = 0.0;
    CView* view = nullptr; // not owned
    double posX = 0.0, posY = 0.0;
    double totalX = 0.0, totalY = 0.0;
    double lockValueX = 0.0, lockValueY = 0.0;

private:
    bool isTabletMode();
    double precisionFactor();
    void removeListener();
};

} // namespace qor

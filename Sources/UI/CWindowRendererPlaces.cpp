// Where a window goes that opens without a stored place while others of ours are open. It never covers
// the title row of another open window of ours (the window manager's title bar above a window and the
// window's own first row), whichever window that one was opened from, while the work area has a place
// where it covers none. A window opened from a secondary window (settings, routing) opens beside that
// window, on the right when it fits in the work area, else on the left, where it lies on no window opened
// from the same one, else beside those, outwards in a row; when no side serves, or it is opened from the
// editor, it is cascaded from its place; when the cascade runs out of the work area, the work area is
// searched for the free place nearest to where it would have gone. When no place is free it keeps its
// aligned place. A stored place, read afterwards, still wins.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// A screen rectangle with room for sums.
struct CScreenBox {
    int64_t x = 0, y = 0, width = 0, height = 0;
    int64_t right() const { return x + width; }
    int64_t bottom() const { return y + height; }
};

CScreenBox boxOf(const CIntRect& r) {
    return CScreenBox{r.x, r.y, r.width, r.height};
}

bool overlaps(const CScreenBox& a, const CScreenBox& b) {
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

bool isInside(const CScreenBox& a, const CScreenBox& area) {
    return a.x >= area.x && a.y >= area.y && a.right() <= area.right() && a.bottom() <= area.bottom();
}

// The box moved the least into the area (its top-left corner first when it is larger).
CScreenBox movedInto(CScreenBox b, const CScreenBox& area) {
    b.x = std::max(area.x, std::min(b.x, area.right() - b.width));
    b.y = std::max(area.y, std::min(b.y, area.bottom() - b.height));
    return b;
}

// What a window takes of the screen with a window manager's title bar of `frame` pixels above it.
CScreenBox framed(const CScreenBox& b, int64_t frame) {
    return CScreenBox{b.x, b.y - frame, b.width, b.height + frame};
}

// A window's title rows: the window manager's bar above it and the window's own first row.
CScreenBox titleRows(const CScreenBox& b, int64_t frame, int64_t row) {
    return CScreenBox{b.x, b.y - frame, b.width, frame + row};
}

} // namespace

CError* CWindowRenderer::placeApartFromOthers() {
    // Popups, helper windows (keyboards) and modal questions keep the place their alignment gives.
    if (isMainWindow || isPopupWindow || isHelperWindow || !rootView) return nullptr;
    CObject* root = rootObject();
    if (!root || root->getAttrBool(CString("is-modal-window")) ||
        !root->getAttrString(CString("window-alignment")).equalsText("center"))
        return nullptr;
    CWindowRenderer* owner = getOwnerWindow();
    CWindowSharedData* shared = sharedData();
    if (!owner || !shared) return nullptr;
    const CRealRect clip = rootView->sectorClipRect();
    if (!(clip.width >= 1.0) || !(clip.height >= 1.0)) return nullptr;

    const double scale = uiScaleFactor();
    const int64_t frame = nearest(16.0 * scale); // room for a window manager's title bar
    const int64_t row = nearest(24.0 * scale);   // a window's own title row
    const int64_t gap = nearest(4.0 * scale);    // between a window and the one it opens beside
    const int64_t step = frame + row;            // a cascade's offset, right and down
    const CScreenBox aligned{nearest(x), nearest(y), nearest(clip.width), nearest(clip.height)};

    // The opener's window when it is a secondary one (not the editor); the other windows of ours open now
    // (the opener's among them), and of those the ones opened from the same window.
    CIntRect r;
    const bool hasOpener = !owner->isMainWindow && owner->isWindowCreated && owner->parentWindowHandle != 0 &&
                           windowSystem().windowRect(owner->parentWindowHandle, r);
    const CScreenBox opener = hasOpener ? boxOf(r) : CScreenBox{};
    std::vector<CScreenBox> others, siblings;
    if (hasOpener) others.push_back(opener);
    for (CString* name : shared->windows) {
        auto* w = name ? dynamic_cast<CWindowRenderer*>(findObject(*name)) : nullptr;
        if (!w || w == this || w == owner || !w->isWindowCreated || w->isMainWindow || w->isPopupWindow ||
            w->isHelperWindow || w->parentWindowHandle == 0 || !windowSystem().windowRect(w->parentWindowHandle, r))
            continue;
        others.push_back(boxOf(r));
        if (w->getOwnerWindow() == owner) siblings.push_back(boxOf(r));
    }
    if (others.empty()) return nullptr;

    // The work area of the monitor the opener's window (else the aligned place) is on; the desktop
    // without monitors.
    CArray<CMonitorArea> monitors;
    CIntRect area;
    const CScreenBox& near = hasOpener ? opener : aligned;
    const CIntRect nearRect{int32_t(near.x), int32_t(near.y), int32_t(near.width), int32_t(near.height)};
    bool hasWork = windowSystem().monitors(monitors) && workAreaNearest(monitors, nearRect, area);
    if (!hasWork) hasWork = windowSystem().desktopRect(area);
    const CScreenBox work = hasWork ? boxOf(area) : CScreenBox{};

    // Whether a place hides a title row of another window of ours.
    auto hidesTitles = [&](const CScreenBox& b) {
        for (const CScreenBox& s : others)
            if (overlaps(framed(b, frame), titleRows(s, frame, row))) return true;
        return false;
    };
    // From `start`, steps of (dx, step) until a place hides no title row (and, with `besideOpener`, does
    // not lie on the opener's window); with `isHeldInside` each place is moved into the work area (a
    // place held at its edge ends the search), else one that leaves it ends the search.
    auto cascade = [&](const CScreenBox& start, int64_t dx, bool besideOpener, bool isHeldInside,
                       CScreenBox& found) {
        constexpr int kMaxSteps = 16;
        CScreenBox previous = start;
        for (int k = 0; k < kMaxSteps; ++k) {
            CScreenBox b = start;
            b.x += k * dx;
            b.y += k * step;
            if (hasWork && isHeldInside) {
                b = movedInto(b, work);
                if (k > 0 && b.x == previous.x && b.y == previous.y) return false;
            } else if (hasWork && !isInside(b, work)) {
                return false;
            }
            previous = b;
            if (besideOpener && overlaps(framed(b, frame), framed(opener, frame))) continue;
            if (!hidesTitles(b)) {
                found = b;
                return true;
            }
        }
        return false;
    };

    CScreenBox chosen = aligned;
    bool isPlaced = false;
    CScreenBox sides[2];
    if (hasOpener) {
        // Beside the opener's window, on the right, else on the left, at the opener's top (raised as far
        // as the work area asks): first where it lies on none of the windows opened from it, then
        // cascaded outwards from there.
        bool hasSide[2] = {false, false};
        for (int i = 0; i < 2; ++i) {
            CScreenBox b = aligned;
            b.x = i == 0 ? opener.right() + gap : opener.x - gap - b.width;
            b.y = opener.y;
            if (hasWork) b.y = std::max(work.y, std::min(b.y, work.bottom() - b.height));
            sides[i] = b;
            hasSide[i] = !hasWork || isInside(b, work);
        }
        for (int i = 0; i < 2 && !isPlaced; ++i) {
            if (!hasSide[i]) continue;
            bool isClear = !hidesTitles(sides[i]);
            for (const CScreenBox& s : siblings)
                isClear = isClear && !overlaps(framed(sides[i], frame), framed(s, frame));
            if (isClear) {
                chosen = sides[i];
                isPlaced = true;
            }
        }
        // Both sides taken by windows opened from it: beside those, outwards, in a row at the opener's
        // top, while the row stays in the work area.
        for (int i = 0; i < 2 && !isPlaced; ++i) {
            CScreenBox b = sides[i];
            for (size_t k = 0; k <= siblings.size() && !isPlaced; ++k) {
                if (hasWork && !isInside(b, work)) break;
                const CScreenBox* under = nullptr;
                for (const CScreenBox& s : siblings)
                    if (overlaps(framed(b, frame), framed(s, frame))) under = &s;
                if (!under) {
                    if (hidesTitles(b)) break;
                    chosen = b;
                    isPlaced = true;
                } else {
                    b.x = i == 0 ? under->right() + gap : under->x - gap - b.width;
                }
            }
        }
        for (int i = 0; i < 2 && !isPlaced; ++i)
            if (hasSide[i]) isPlaced = cascade(sides[i], i == 0 ? step : -step, true, false, chosen);
        // No room beside it: over it, below its title row, cascaded from there.
        if (!isPlaced) {
            CScreenBox start = aligned;
            start.x = opener.x;
            start.y = opener.y + step;
            isPlaced = cascade(start, step, false, true, chosen);
        }
    } else {
        // Opened from the editor: cascaded from the aligned place.
        isPlaced = cascade(aligned, step, false, true, chosen);
    }
    // The cascade ran out: of the places inside the work area where the window lies flush with an edge of
    // the work area or of another window, or clear of its title row, the free one nearest to where the
    // window would have gone (beside its opener's window, else its aligned place).
    if (!isPlaced && hasWork) {
        const CScreenBox wanted = hasOpener ? (isInside(sides[0], work) ? sides[0] : sides[1]) : aligned;
        const int64_t boxWidth = aligned.width, boxHeight = aligned.height;
        std::vector<int64_t> xs{wanted.x, work.x, work.right() - boxWidth};
        std::vector<int64_t> ys{wanted.y, work.y, work.y + frame, work.bottom() - boxHeight};
        for (const CScreenBox& s : others) {
            xs.insert(xs.end(), {s.x, s.right() + gap, s.x - gap - boxWidth, s.right() - boxWidth});
            // Below its title rows, below the whole window, above its title bar.
            ys.insert(ys.end(), {s.y + step, s.bottom() + gap + frame, s.y - frame - gap - boxHeight});
        }
        int64_t best = -1;
        for (int64_t cy : ys)
            for (int64_t cx : xs) {
                const CScreenBox b{cx, cy, boxWidth, boxHeight};
                if (!isInside(b, work) || hidesTitles(b)) continue;
                const int64_t dx = cx - wanted.x, dy = cy - wanted.y;
                const int64_t distance = dx * dx + dy * dy;
                // The nearest; of equally near ones the highest, then the leftmost.
                if (best < 0 || distance < best ||
                    (distance == best && (cy < chosen.y || (cy == chosen.y && cx < chosen.x)))) {
                    best = distance;
                    chosen = b;
                }
            }
        isPlaced = best >= 0;
    }
    if (!isPlaced) return nullptr;
    // Stored like an alignment's values: the attribute (its handler deferred) and the position.
    x = double(chosen.x);
    y = double(chosen.y);
    if (CError* error = setAttrReal(CString("x"), x, false)) return passError(error, fullName);
    if (CError* error = setAttrReal(CString("y"), y, false)) return passError(error, fullName);
    return nullptr;
}

} // namespace qor

/*
 * Draws a frame around the view's area. Init reads the flags and, with borders, creates one clip
 * area per cell of a 3×3 grid. An area change marks the frame dirty. prepareDraw then lays out the
 * cells and computes the image position of each, and reports whether drawing can happen. draw
 * fills the centre with the colour of image 5 and draws the eight border images. Without borders,
 * the whole area is filled with that colour.
 */
#include "UI/Controls/CFrame.h"

#include <algorithm>

#include "Core/CError.h"

namespace qor {

namespace {

// The image of each cell, relative to the range ([column][row]; -1: the centre).
constexpr int32_t kCellImage[3][3] = {{6, 1, 4}, {3, -1, 0}, {7, 2, 5}};

} // namespace

CError* CFrame::init() {
    if (CError* error = CView::init()) return passError(error, fullName);
    hasBorders = getAttrBool(CString("has-borders"));
    isFixedFrame = getAttrBool(CString("is-fixed-frame"));
    ignoreColorOpacity = getAttrBool(CString("is-ignore-color-opacity"));
    // Clip areas exist only with borders. Without them partAreas stays zero, and draw never reads
    // it.
    if (hasBorders) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                partAreas[c][r] = addClipArea();
    }
    return nullptr;
}

CError* CFrame::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    isFrameDirty = true;
    return nullptr;
}

bool CFrame::prepareDraw(int32_t) {
    int32_t alpha = 0;
    CColor* fill = getImageColor(5, true, alpha);
    // Without borders the view draws only when image 5 has a colour.
    if (!hasBorders) return fill != nullptr;
    if (isFrameDirty) {
        isFrameDirty = false;
        layoutFrame();
        updateFrameImages();
    }
    return isFrameLaidOut;
}

void CFrame::layoutFrame() {
    isFrameLaidOut = false;
    if (!area) return;
    const CRealRect& total = area->totalRect;
    const CRealRect& visible = area->clipRect;
    // A fixed frame takes the visible size and is shifted onto the visible part, so it stays
    // around what is shown.
    const double W = isFixedFrame ? visible.width : total.width;
    const double H = isFixedFrame ? visible.height : total.height;
    // A width or height below 0.1, or NaN, leaves the frame not laid out.
    if (!(W >= 0.1) || !(H >= 0.1)) return;
    double w[8] = {}, h[8] = {};
    for (int i : {4, 5, 6, 7})
        getImageSize(i, true, w[i], h[i]);
    // Border widths come from the corner images: left from images 4 and 6, right from 7 and 5. Too
    // narrow an area trims both sides evenly. Example: left 10 and right 6 in a width of 12 trim 2
    // each, giving 8 and 4.
    double left = std::max(w[4], w[6]), right = std::max(w[7], w[5]);
    if (W < left + right) {
        const double r = (left + right - W) / 2.0;
        left -= r;
        right -= r;
    }
    double top = std::max(h[7], h[6]), bottom = std::max(h[4], h[5]);
    if (H < top + bottom) {
        const double r = (top + bottom - H) / 2.0;
        top -= r;
        bottom -= r;
    }
    const double shiftX = isFixedFrame ? visible.x - total.x : 0.0;
    const double shiftY = isFixedFrame ? visible.y - total.y : 0.0;
    const double widths[3] = {left, W - left - right, right};
    const double heights[3] = {top, H - top - bottom, bottom};
    const double xs[3] = {0.0, left, W - right};
    const double ys[3] = {0.0, top, H - bottom};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            CRealRect cell;
            // A cell thinner than 0.1 gets an empty rectangle. The frame counts as laid out only
            // once the top-left corner cell has a size.
            if (widths[c] > 0.1 && heights[r] > 0.1) {
                cell = CRealRect{xs[c], ys[r], widths[c], heights[r]};
                if (c == 0 && r == 0) isFrameLaidOut = true;
            }
            cell.x += shiftX;
            cell.y += shiftY;
            setClipArea(partAreas[c][r], cell);
        }
    }
}

void CFrame::updateFrameImages() {
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (c == 1 && r == 1) continue;
            // The right column and bottom row align their images with alignment 1, the other cells
            // with -1; the centre has no image.
            getAlignedImageCoords(kCellImage[c][r], true, c == 2 ? 1 : -1, r == 2 ? 1 : -1, partAreas[c][r],
                                  partImagePos[c][r][0], partImagePos[c][r][1]);
        }
    }
}

void CFrame::draw() {
    int32_t alpha = 0;
    CColor* fill = getImageColor(5, true, alpha);
    if (!hasBorders) {
        // Without borders only the colour fill is drawn, over the whole clip area.
        if (fill) fillClipArea(totalClipArea, fill, alpha);
        return;
    }
    if (!isFrameLaidOut) return;
    if (fill) fillClipArea(partAreas[1][1], fill, alpha);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (c == 1 && r == 1) continue;
            // The last flags are c == 1 and r == 1, which select tiling for the edge cells: the
            // middle column tiles across and the middle row tiles down.
            drawImage(kCellImage[c][r], true, partImagePos[c][r][0], partImagePos[c][r][1], partAreas[c][r], 1.0,
                      c == 1, r == 1, ignoreColorOpacity);
        }
    }
}

} // namespace qor

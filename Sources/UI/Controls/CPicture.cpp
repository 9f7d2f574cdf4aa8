/*
 * Draws image 0 of the view, aligned, optionally cropped and tiled. init reads alignment, crop and
 * tiling, and picks the clip area the image uses: the view's own total area, or a new one when
 * cropped. handleViewAreaUpdate resizes that area to the view minus the insets and recomputes the
 * aligned position, which draw then uses.
 */
#include "UI/Controls/CPicture.h"

#include "Core/CError.h"
#include "Other/UIScale.h"

namespace qor {

namespace {} // namespace

CError* CPicture::init() {
    if (CError* error = CView::init()) return passError(error, fullName);
    const CString& alignH = getAttrString(CString("pic-alignment-h"));
    // -1 is left/top and is also used for any unknown text, 0 is centre, 1 is right/bottom.
    picAlignH = alignH.equalsText("center") ? 0 : alignH.equalsText("right") ? 1 : -1;
    const CString& alignV = getAttrString(CString("pic-alignment-v"));
    picAlignV = alignV.equalsText("center") ? 0 : alignV.equalsText("bottom") ? 1 : -1;
    const CString crop = getAttrString(CString("crop"));
    // Cropping is on unless "crop" is exactly "0", so a missing attribute also crops.
    isCropped = !crop.equalsText("0");
    isTilingX = getAttrBool(CString("is-tiling-x"));
    isTilingY = getAttrBool(CString("is-tiling-y"));
    if (!isCropped) {
        imageArea = totalClipArea;
        return nullptr;
    }
    parseBorder(this, crop, cropLeft, cropTop, cropRight, cropBottom, false, true);
    imageArea = addClipArea();
    return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    // A view 100 wide with left inset 4 and right inset 6 gets an image area 90 wide that starts
    // at 4.
    if (isCropped)
        setClipArea(imageArea, CRealRect{cropLeft, cropTop, total.width - cropLeft - cropRight,
                                         total.height - cropTop - cropBottom});
    getAlignedImageCoords(0, true, picAlignH, picAlignV, imageArea, picturePos[0], picturePos[1]);
    return nullptr;
}

void CPicture::draw() {
    drawImage(0, true, picturePos[0], picturePos[1], imageArea, 1.0, isTilingX, isTilingY, false);
}

CError* CPicture::updateCompactSize() {
    double w = 0.0, h = 0.0;
    getImageSize(0, true, w, h);
    // A non-positive scale counts as 1, so there is no division by zero; an image 200 wide at
    // scale 2 reports a compact width of 100.
    const double scale = uiScaleFactor() > 0.0 ? uiScaleFactor() : 1.0;
    if (CError* error = setAttrReal(CString("compact-width"), w / scale, true))
        return passError(error, fullName);
    if (CError* error = setAttrReal(CString("compact-height"), h / scale, true))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor

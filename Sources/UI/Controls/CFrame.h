// "ui:frame" and "ui:shadow": a nine-part frame (four corners, four tiled edges, a filled centre) drawn
// from the first eight images of the view's current image-set range around the view's area; without
// borders, the area filled with one colour. The fill colour is the colour slot of image 5.
#pragma once

#include <cstdint>

#include "UI/CView.h"

namespace qor {

class CFrame : public CView {
public:
    // The view's initialisation, then "has-borders", "is-fixed-frame" and "is-ignore-color-opacity";
    // with borders one clip area per cell.
    CError* init() override;
    void draw() override;
    bool prepareDraw(int32_t frame) override;
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;

    // Cell rectangles from the corner images (called by prepareDraw when the area changed).
    virtual void layoutFrame();
    // The window position of each cell's image.
    virtual void updateFrameImages();

    int32_t partAreas[3][3] = {};       // [column][row] clip area of each cell
    int32_t partImagePos[3][3][2] = {}; // [column][row] x, y
    bool hasBorders = false;
    bool isFixedFrame = false;
    bool isFrameLaidOut = false;
    bool ignoreColorOpacity = false;
    bool isFrameDirty = true;
};

} // namespace qor

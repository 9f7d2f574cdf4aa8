// "ui:picture": image 0 of the view's current image-set range, aligned inside the view's area or an
// inset ("crop") part of it, optionally tiled; its size is the view's compact size. The base of the
// light and gradient overlays.
#pragma once

#include <cstdint>

#include "UI/CView.h"

namespace qor {

class CPicture : public CView {
public:
    // The view's initialisation, then the alignment, "crop" and tiling attributes.
    CError* init() override;
    void draw() override;
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;
    // "compact-width" and "compact-height": the image's size divided by the UI scale.
    CError* updateCompactSize() override;

    int32_t picturePos[2] = {0, 0};
    int32_t picAlignH = -1;
    int32_t picAlignV = -1;
    double cropBottom = 0.0;
    double cropLeft = 0.0;
    double cropRight = 0.0;
    double cropTop = 0.0;
    bool isCropped = false;
    bool isTilingX = false;
    bool isTilingY = false;
    int32_t imageArea = 0;
};

} // namespace qor

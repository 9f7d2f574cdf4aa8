// "ui:overlay-global-light": a picture whose image centre sits at a fraction ("pos-x", "pos-y") of the
// root view's size, shifted by a quarter of the panel's own position.
#pragma once

#include "UI/Controls/CPicture.h"

namespace qor {

class CGlobalTexture : public CPicture {
public:
    CError* init() override;
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;

    double posX = 0.0;
    double posY = 0.0;
};

// "ui:overlay-gradient": a generated 32-pixel-wide white column whose alpha rises from the top edge to
// the middle and falls to the bottom edge (at most 512 rows), tiled across the panel.
class CGradient : public CPicture {
public:
    ~CGradient() override;

    CError* init() override;
    // The private image set stays the view's: "image-set" is ignored.
    CError* attrImageSet(CAttrValue* value) override;
    CError* handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) override;

    static constexpr int32_t kColumnWidth = 32;
    static constexpr int32_t kMaxRows = 512;

    CImageLayer* gradientLayer = nullptr;   // owned through gradientImageSet
    CImageSet* gradientImageSet = nullptr; // owned
    int32_t gradientHeight = 0;
};

// The rows of a gradient column for a panel height: rounded, at most kMaxRows; 0 for a height that is
// negative or not a number.
int32_t gradientRows(double height);
// The alpha of each row of an n-row column.
void gradientAlphas(int32_t rows, uint8_t* alphas);

} // namespace qor

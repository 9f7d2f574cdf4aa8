/*
 * Positions a picture relative to the root view, and builds the gradient overlay's image.
 * CGlobalTexture reads its fractions at init and recomputes its picture position after each area
 * update. CGradient makes its own image set with one layer at init. On each area update it
 * regenerates the white column's pixels when the row count has changed enough.
 */
#include "UI/Controls/CGlobalTexture.h"

#include <cmath>
#include <vector>

#include "Core/CError.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"

namespace qor {

namespace {

// Rounds half away from zero and saturates to the int32 range; NaN gives INT32_MIN.
int32_t roundedSaturated(double v) {
    const double r = roundHalfAway(v);
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return int32_t(r);
}
} // namespace

CError* CGlobalTexture::init() {
    if (CError* error = CPicture::init()) return passError(error, fullName);
    posX = getAttrReal(CString("pos-x"));
    posY = getAttrReal(CString("pos-y"));
    return nullptr;
}

CError* CGlobalTexture::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (CError* error = CPicture::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    // The panel's place in its root view, and the root view's size.
    const CRealRect root = rootCView && rootCView->area ? rootCView->area->totalRect : CRealRect();
    CRealRect place = total;
    place.x -= root.x;
    place.y -= root.y;
    double w = 0.0, h = 0.0;
    getImageSize(0, true, w, h);
    // The adjustment starts from the position the picture's own update set. It subtracts the
    // panel's offset and adds the target. Example: root width 1000, posX 0.5, image width 100 and
    // offset 200 give 500 − 50 + 50 − 200, so the position grows by 300.
    picturePos[0] = roundedSaturated(double(picturePos[0]) - double(roundedSaturated(place.x)) +
                                     double(roundedSaturated(root.width * posX - w * 0.5 + place.x * 0.25)));
    picturePos[1] = roundedSaturated(double(picturePos[1]) - double(roundedSaturated(place.y)) +
                                     double(roundedSaturated(root.height * posY - h * 0.5 + place.y * 0.25)));
    return nullptr;
}

int32_t gradientRows(double height) {
    if (!(height > 0.0)) return 0;
    const double n = roundHalfAway(height);
    return n > CGradient::kMaxRows ? CGradient::kMaxRows : int32_t(n);
}

void gradientAlphas(int32_t rows, uint8_t* alphas) {
    // half is rows divided by two, rounded up, and step spreads the 32-bit range over half. The
    // top byte of the accumulator gives alpha, rising for rows up to half − 1 and falling after
    // that. Example: 4 rows give 0, 127, 255, 127. Zero rows write nothing.
    const uint32_t half = uint32_t((rows + 1) / 2);
    const uint32_t step = half ? 4294967295u / half : 0u;
    uint32_t accumulator = 0;
    for (int32_t r = 0; r < rows; ++r) {
        alphas[r] = uint8_t(accumulator >> 24);
        if (uint32_t(r) <= half - 1 && half > 0)
            accumulator += step;
        else
            accumulator -= step;
    }
}

CGradient::~CGradient() {
    // Deleting the image set also releases the layer it owns.
    delete gradientImageSet;
    gradientImageSet = nullptr;
    gradientLayer = nullptr;
}

CError* CGradient::init() {
    if (CError* error = CPicture::init()) return passError(error, fullName);
    gradientHeight = 0;
    auto* image = new CImage();
    gradientLayer = new CImageLayer();
    image->layers.append(gradientLayer);
    delete gradientImageSet;
    gradientImageSet = new CImageSet();
    gradientImageSet->setImage(0, image);
    imageSet = gradientImageSet;
    invalidate();
    return nullptr;
}

CError* CGradient::attrImageSet(CAttrValue*) {
    return nullptr;
}

CError* CGradient::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (CError* error = CPicture::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    const int32_t n = gradientRows(total.height);
    // The column is rebuilt only when the row count changes by 2 or more.
    if (std::abs(n - gradientHeight) < 2 || !gradientLayer) return nullptr;
    std::vector<uint8_t> alphas(size_t(n) + 1);
    gradientAlphas(n, alphas.data());
    std::vector<uint8_t> pixels(size_t(n) * kColumnWidth * 4);
    for (int32_t r = 0; r < n; ++r) {
        uint8_t* row = pixels.data() + size_t(r) * kColumnWidth * 4;
        for (int32_t x = 0; x < kColumnWidth; ++x) {
            // Every pixel is white; only alpha varies by row.
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
            row[x * 4 + 3] = alphas[size_t(r)];
        }
    }
    CImage::setLayerPixels(gradientLayer, 1.0, 0, pixels.data(), kColumnWidth, n, 32, 0, 0, 0, 0, 0.0, 2, false);
    gradientHeight = n;
    invalidate();
    return nullptr;
}

} // namespace qor

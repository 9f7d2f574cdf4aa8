// A framed panel with the light and gradient overlays and a picture, rendered headless sector by sector
// at UI scales 1.0 and 1.25 and compared with the committed reference pictures. A mismatch (or a missing
// reference) writes the picture drawn to the build tree for review.
#include "ViewsPictureSupport.h"

#include <sys/stat.h>

#include <cmath>

#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGlobalTexture.h"
#include "UI/Controls/CPicture.h"

using namespace qor;
using namespace viewstest;

namespace {

class ViewsGolden : public ViewsTest {
protected:
    void TearDown() override {
        setUIScaleFactor(1.0);
        ViewsTest::TearDown();
    }
    // An image of two layers: the body in the fill's slot (1), then the rim in the frame's slot (0).
    static CImage* bodyAndRim(int w, int h, const std::function<int(int, int)>& depth) {
        CImage* image = makeImage(w, h, 1, [&](int x, int y) { return uint8_t(depth(x, y) >= 2 ? 255 : 0); });
        CImage* rim = makeImage(w, h, 0, [&](int x, int y) {
            const int d = depth(x, y);
            return uint8_t(d >= 0 && d < 2 ? 255 : 0);
        });
        // The rim's only layer is appended to the body image, and rim's layer list is then
        // emptied, so deleting rim no longer lists the layer that image now holds.
        image->layers.append(rim->layers[0]);
        rim->layers.setCount(0);
        delete rim;
        return image;
    }
    // Frame images: rounded corners of radius `c`, edges `c` thick; the depth is the distance from the
    // outer edge (negative outside).
    static void panelImages(CImageSet& set, int c) {
        // In the bottom edge the depth is c - 1 - y, so with c 8 rows 7 and 6 form the rim and the
        // rows above them form the body.
        set.setImage(0, bodyAndRim(8, c, [=](int, int y) { return c - 1 - y; }));
        set.setImage(1, bodyAndRim(c, 8, [=](int x, int) { return x; }));
        set.setImage(2, bodyAndRim(c, 8, [=](int x, int) { return c - 1 - x; }));
        set.setImage(3, bodyAndRim(8, c, [=](int, int y) { return y; }));
        auto corner = [c](bool right, bool bottom) {
            return [=](int x, int y) {
                // The distance is measured from the pixel's centre to the corner's inner point.
                // With c 8, pixel (0, 0) of the top-left corner gives 7.5 and 7.5, a distance of
                // about 10.6 and a depth of -3, so it is outside; pixel (7, 7) gives a depth of 7,
                // so it is body.
                const double dx = right ? x + 0.5 : c - x - 0.5, dy = bottom ? y + 0.5 : c - y - 0.5;
                return int(std::floor(c - std::sqrt(dx * dx + dy * dy)));
            };
        };
        set.setImage(4, bodyAndRim(c, c, corner(false, true)));
        set.setImage(5, bodyAndRim(c, c, corner(true, true)));
        set.setImage(6, bodyAndRim(c, c, corner(false, false)));
        set.setImage(7, bodyAndRim(c, c, corner(true, false)));
    }
    void renderPanel(double scale, CLinearBitmap& out) {
        setUIScaleFactor(scale);
        addColor("Panel", 30, 34, 40);
        addColor("Frame", 120, 160, 200);
        addColor("FrameFill", 52, 60, 72);
        addColor("Grad", 255, 255, 255);
        addColor("Light", 255, 230, 150);
        addColor("Pic", 240, 140, 40);
        CImageSet frameSet, lightSet, picSet;
        panelImages(frameSet, 8);
        // The light's alpha falls off as the square of (1 - d) from the centre and is 0 from
        // radius 32 outwards.
        lightSet.setImage(0, makeImage(64, 64, 0, [](int x, int y) {
            const double d = std::hypot(x - 31.5, y - 31.5) / 32.0;
            return uint8_t(d >= 1.0 ? 0 : std::lround(255.0 * (1.0 - d) * (1.0 - d)));
        }));
        // A diamond shape: a pixel is opaque when the sum of its distances from the centre along x
        // and y is at most 11.5.
        picSet.setImage(0, makeImage(24, 24, 0, [](int x, int y) {
            return uint8_t(std::abs(x - 11.5) + std::abs(y - 11.5) <= 11.5 ? 255 : 0);
        }));
        auto px = [scale](double v) { return v * scale; };
        CView* r = root({}, "ui:view", "panel-root");
        // The layout is given in units of 200 by 120 and multiplied by the scale, so 1.25 gives a
        // 250 by 150 picture.
        const int w = int(std::lround(px(200))), h = int(std::lround(px(120)));
        place(r, {0, 0, double(w), double(h)});
        auto* frame = make<CFrame>(r, "ui:frame", "panel",
                                   {{"has-borders", "true"}, {"color", "Frame"}, {"color-slots", ".|Fill"}});
        ASSERT_EQ(lastError, "");
        frame->imageSet = &frameSet;
        frame->colors->setColorName(1, S("Fill"));
        const CRealRect panel{px(10), px(10), px(180), px(100)};
        place(frame, panel);
        auto* gradient = make<CGradient>(r, "ui:overlay-gradient", "gradient",
                                         {{"crop", "0"}, {"color", "Grad"}, {"draw-opacity", "0.25"},
                                          {"is-tiling-x", "true"}, {"is-tiling-y", "true"}});
        ASSERT_EQ(lastError, "");
        place(gradient, panel);
        auto* light = make<CGlobalTexture>(r, "ui:overlay-global-light", "light",
                                           {{"crop", "0"}, {"color", "Light"}, {"draw-opacity", "0.6"},
                                            {"pos-x", "0.3"}, {"pos-y", "0.2"}});
        ASSERT_EQ(lastError, "");
        light->imageSet = &lightSet;
        place(light, panel);
        auto* picture = make<CPicture>(r, "ui:picture", "picture",
                                       {{"crop", "LR2 TB2"}, {"color", "Pic"}, {"pic-alignment-h", "right"},
                                        {"pic-alignment-v", "center"}});
        ASSERT_EQ(lastError, "");
        picture->imageSet = &picSet;
        place(picture, {px(130), px(40), px(48), px(40)});
        renderViews({r, frame, gradient, light, picture}, w, h, out, 1, 0);
        // The image sets are locals of this function, so the views' pointers are cleared before
        // they are destroyed.
        frame->imageSet = light->imageSet = picture->imageSet = nullptr;
    }
    void compare(double scale, const char* name) {
        CLinearBitmap drawn;
        renderPanel(scale, drawn);
        // An ASSERT that fails inside renderPanel only returns from that helper, so this check
        // stops the comparison against the reference picture.
        if (HasFatalFailure()) return;
        expectGolden(drawn, QOR_VIEWS_GOLDEN_DIR, QOR_VIEWS_ACTUAL_DIR, name);
    }
};

TEST_F(ViewsGolden, FramedPanelAtScaleOne) {
    compare(1.0, "views-panel-1.00.png");
}

TEST_F(ViewsGolden, FramedPanelAtScaleOneAndAQuarter) {
    compare(1.25, "views-panel-1.25.png");
}

} // namespace

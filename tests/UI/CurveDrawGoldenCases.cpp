// The curve editor drawn headless, sector by sector, and compared with its committed reference picture:
// points in their sub-pixel variants, a segment curve, a selected, a current and a hovered point, an
// anchor with its line, and the crosshair. A mismatch (or a missing reference) writes the picture drawn
// to the build tree for review.
#include "CurveDrawSupport.h"
#include "ViewsPictureSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>

#include "UI/CViewColors.h"

using namespace curvetest;

namespace {

// A soft disc of radius r centred (cx, cy) pixels from the top left corner of a w x h picture, or the
// ring of that disc `thickness` wide.
std::vector<uint8_t> disc(int w, int h, double cx, double cy, double r, double thickness = 0.0) {
    std::vector<uint8_t> alpha(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double a = std::clamp(r + 0.5 - d, 0.0, 1.0);
            if (thickness > 0.0) a *= std::clamp(d - (r - thickness) + 0.5, 0.0, 1.0);
            alpha[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::lround(255.0 * a));
        }
    return alpha;
}

class CurveGolden : public CurveDrawTree {
protected:
    void TearDown() override {
        if (spy) spy->brushSet = nullptr;
        CurveDrawTree::TearDown();
    }
    void color(const char* name, uint8_t r, uint8_t g, uint8_t b) {
        kept.push_back(viewstest::solid(r, g, b));
        auto* palette = dynamic_cast<qor::CDynamicPalette*>(ui->findObject(CString(".palette")));
        ASSERT_NE(palette, nullptr);
        auto* definition = make<qor::CDynamicColor>(palette, "test:curve-color", name, {});
        ASSERT_NE(definition, nullptr);
        definition->fixedColor = kept.back().get();
        palette->dynamicColors[CString(name)] = definition;
    }
    // The images of the scene: variants v of points (k = 0) and anchors (k = 3) shifted half a pixel
    // right (+1) and down (+2); rings for the highlights.
    void sceneImages() {
        for (int v = 0; v < 4; ++v) {
            const double sx = (v & 1) ? 0.5 : 0.0, sy = (v & 2) ? 0.5 : 0.0;
            const std::vector<uint8_t> point = disc(11, 11, 5.5 + sx, 5.5 + sy, 3.5);
            images.setImage(v, sizedImage(11, 11, -5, -5, &point));
            std::vector<uint8_t> diamond(121, 0);
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 11; ++x)
                    diamond[size_t(y * 11 + x)] = std::fabs(x + 0.5 - 5.5 - sx) + std::fabs(y + 0.5 - 5.5 - sy) <= 4.5 ? 255 : 0;
            images.setImage(30 + v, sizedImage(11, 11, -5, -5, &diamond));
            const std::vector<uint8_t> ring = disc(17, 17, 8.5 + sx, 8.5 + sy, 7.0, 1.5);
            const std::vector<uint8_t> wide = disc(17, 17, 8.5 + sx, 8.5 + sy, 7.5, 2.5);
            images.setImage(10 + v, sizedImage(17, 17, -8, -8, &ring));
            images.setImage(40 + v, sizedImage(17, 17, -8, -8, &ring));
            images.setImage(20 + v, sizedImage(17, 17, -8, -8, &wide));
            images.setImage(70 + v, sizedImage(17, 17, -8, -8, &wide));
        }
    }
    // A round brush 3 pixels wide: 4 x 4 sub-pixel stamps of 6 x 6.
    void roundBrush() {
        auto* b = new qor::CBrush();
        b->subpixelBits = 2;
        b->size = 6;
        b->width = 3.0;
        b->centre = 3.0;
        uint8_t* data = b->stampBuffer.setSize(16 * 36);
        for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
                const std::vector<uint8_t> stamp = disc(6, 6, 3.0 + sx / 4.0, 3.0 + sy / 4.0, 1.5);
                std::copy(stamp.begin(), stamp.end(), data + (sy * 4 + sx) * 36);
            }
        brushes.brushes.append(b);
        spy->brushSet = &brushes;
    }
    void renderScene(qor::CLinearBitmap& out) {
        openSpy({{"is-crosshair-shown", "true"}, {"is-draw-segments", "true"}});
        ASSERT_EQ(errorText(qor::buildClassRegistry({curveColorTable()})), "");
        color("Custom1", 240, 150, 40);
        color("Custom1_Hover", 255, 220, 90);
        color("CSSelectLine", 235, 240, 255);
        color("CSSegment", 90, 160, 230);
        color("CrosshairLine", 90, 90, 110);
        color("GraphCurrentLines", 150, 110, 200);
        color("CSSelectBG", 40, 60, 90);
        sceneImages();
        roundBrush();
        spy->colors->setSlotName(0, CString(""));
        const int32_t curve =
            rawLayer("curve", {{0.05, 0.3}, {0.3, 0.72}, {0.52, 0.45}, {0.77, 0.81}, {0.95, 0.2}}, true, true);
        layer(curve).isDragSegments = true;
        const int32_t anchor = rawLayer("anchor", {{0.64, 0.0}});
        layer(anchor).points[0].kind = 3;
        layer(anchor).points[0].isFixedY = true;
        placeAt({0, 0, 240, 140});
        s->selection.append(ref(curve, 1));
        s->currentPoint = ref(curve, 2);
        s->hoveredPoints.append(ref(curve, 3));
        s->setClipArea(s->drawingAreas[1], {0, 96, 240, 1});
        s->setClipArea(s->drawingAreas[2], {60, 0, 1, 140});
        viewstest::renderViews({spy}, 240, 140, out, 1, 20);
    }
    static const qor::CCreatorEntry* curveColorTable() {
        static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:curve-color", qor::CDynamicColor), QOR_CREATOR_END};
        return table;
    }
    std::vector<std::unique_ptr<qor::CColor>> kept;
    qor::CBrushSet brushes;
};

TEST_F(CurveGolden, PointsSegmentsSelectionAndCrosshair) {
    qor::CLinearBitmap drawn;
    renderScene(drawn);
    if (HasFatalFailure()) return;
    const char* name = "curve-surface.png";
    viewstest::expectGolden(drawn, QOR_CURVE_GOLDEN_DIR, QOR_CURVE_ACTUAL_DIR, name);
}

} // namespace

// Clip areas, rendering into a 128 x 128 sector byte by byte, the drawing operations and the image
// queries.
#include "ViewsSupport.h"

#include <cmath>
#include <limits>

#include "Other/CBrush.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"

using namespace qor;
using namespace viewstest;

namespace {

// ---------------------------------------------------------------------------------------------------
// Clip areas on their own.

struct ClipCase {
    CRealRect rect;
    bool hasParent;
    CRealRect parentRect;
    int columnCount; // 0: empty
    // The first sector column and row the area touches, and how many rows it spans.
    int firstColumn, firstRow, rowCount;
    // One rectangle per sector, row by row, each in that sector's own coordinates.
    std::vector<CIntRect> pieces;
};

// {100, 0, 100, 10} spans x 100 to 200, so sector 0 gets 100 to 128 (width 28) and sector 1 gets 0
// to 72. {0, 0, 256, 128} ends exactly on sector edges, giving a third column of width 0 and a
// second row of height 0, six pieces in all. {-50, 0, 100, 10} is cut at 0, and {10.2, 0, 0.2, 10}
// rounds both edges to 10.
TEST(ViewsClipArea, Table) {
    const std::vector<ClipCase> cases = {
        {{10, 10, 100, 50}, false, {}, 1, 0, 0, 1, {{10, 10, 100, 50}}},
        {{100, 0, 100, 10}, false, {}, 2, 0, 0, 1, {{100, 0, 28, 10}, {0, 0, 72, 10}}},
        {{0, 0, 256, 128}, false, {}, 3, 0, 0, 2,
         {{0, 0, 128, 128}, {0, 0, 128, 128}, {0, 0, 0, 128}, {0, 0, 128, 0}, {0, 0, 128, 0}, {0, 0, 0, 0}}},
        {{0, 0, 0.000001, 10}, false, {}, 0, 0, 0, 0, {}},
        {{300, 300, 50, 50}, true, {0, 0, 200, 200}, 0, 0, 0, 0, {}},
        {{-50, 0, 100, 10}, false, {}, 1, 0, 0, 1, {{0, 0, 50, 10}}},
        {{10.2, 0, 0.2, 10}, false, {}, 1, 0, 0, 1, {{10, 0, 0, 10}}},
        // Edges round to tenths first: 2.46 -> 2.5 -> 3.
        {{2.46, 0, 10, 10}, false, {}, 1, 0, 0, 1, {{3, 0, 10, 10}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const ClipCase& c = cases[i];
        CClipArea parent;
        parent.rect = c.parentRect;
        // The parent is updated first; the child reads it only when hasParent is set.
        parent.update();
        CClipArea area;
        area.parent = c.hasParent ? &parent : nullptr;
        area.rect = c.rect;
        area.update();
        EXPECT_EQ(area.columnCount, c.columnCount) << i;
        // An empty area is checked only for its column count.
        if (c.columnCount == 0) continue;
        EXPECT_EQ(area.firstColumn, c.firstColumn) << i;
        EXPECT_EQ(area.firstRow, c.firstRow) << i;
        EXPECT_EQ(area.rowCount, c.rowCount) << i;
        ASSERT_EQ(area.sectorRects.count(), int(c.pieces.size())) << i;
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            const CIntRect& p = area.sectorRects[int(k)];
            EXPECT_EQ(std::vector<int>({p.x, p.y, p.width, p.height}),
                      std::vector<int>({c.pieces[k].x, c.pieces[k].y, c.pieces[k].width, c.pieces[k].height}))
                << i << " piece " << k;
        }
    }
    // The child collapsed onto its parent's corner.
    CClipArea parent;
    parent.rect = {0, 0, 200, 200};
    parent.update();
    CClipArea child;
    child.parent = &parent;
    child.rect = {300, 300, 50, 50};
    child.update();
    // The clipped rectangle sits on the parent's corner at 200, with no width.
    EXPECT_EQ(child.clippedRect.x, 200.0);
    EXPECT_EQ(child.clippedRect.width, 0.0);
}

TEST(ViewsClipArea, NonFiniteAndHugeRectanglesStaySmall) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const CRealRect& r : std::vector<CRealRect>{{nan, nan, nan, nan}, {-inf, 0, inf, inf}, {0, 0, 1e300, 1e300},
                                                     {-1e12, -1e12, 2e12, 2e12}}) {
        CClipArea area;
        area.rect = r;
        area.update();
        // Whatever the input, the sector grid stays within 300 x 300.
        EXPECT_LE(area.columnCount * area.rowCount, 300 * 300);
    }
}

// ---------------------------------------------------------------------------------------------------
// Rendering and drawing in one sector.

class ViewsDraw : public ViewsTest {
protected:
    // The root is 512 x 512 with v as a 128 x 128 view at its corner, and the sector starts all
    // white. "PanelFill" is black.
    void SetUp() override {
        ViewsTest::SetUp();
        black = addColor("PanelFill", 0, 0, 0);
        r = root();
        ASSERT_EQ(lastError, "");
        v = make<DrawView>(r, "test:draw-view", "v", {});
        ASSERT_EQ(lastError, "");
        place(r, {0, 0, 512, 512});
        place(v, {0, 0, 128, 128});
        fillBitmap(sector, 128, 128, 255);
    }
    // Renders v into the sector placed at 0, 0, limited to the redraw rectangle.
    void render(const CIntRect& rect = {0, 0, 128, 128}) { v->renderSector(sector, 0, 0, rect); }

    CColor* black = nullptr;
    CView* r = nullptr;
    DrawView* v = nullptr;
    CLinearBitmap sector;
};

TEST_F(ViewsDraw, FillAtDrawOpacityHalf) {
    v->drawOpacity = 0.5;
    // Pixels read blue, green, red, alpha, so solid(0, 100, 200) reads back as 200, 100, 0.
    auto color = solid(0, 100, 200);
    v->onDraw = [&](DrawView* self) { self->fillClipArea(0, color.get(), 7); };
    render();
    // a = 128: (128 x colour + 128 x 255) >> 8.
    EXPECT_EQ(pixel(sector, 5, 5), (std::vector<int>{(128 * 200 + 128 * 255) >> 8, (128 * 100 + 128 * 255) >> 8,
                                                     (128 * 0 + 128 * 255) >> 8, 255}));
    v->drawOpacity = 1.0;
    render();
    EXPECT_EQ(pixel(sector, 5, 5), (std::vector<int>{200, 100, 0, 255}));
}

TEST_F(ViewsDraw, OpacityHalfBlendsOnlyTheRedrawRectangle) {
    v->opacity = 0.5;
    v->onDraw = [&](DrawView* self) { self->fillClipArea(0, black, 0); };
    render({10, 20, 30, 40});
    // Half-opacity black over white reads 128 inside the rectangle {10, 20, 30, 40}, which covers
    // x 10 to 39 and y 20 to 59. The pixels just past it stay white.
    EXPECT_EQ(pixel(sector, 10, 20), (std::vector<int>{128, 128, 128, 255}));
    EXPECT_EQ(pixel(sector, 39, 59), (std::vector<int>{128, 128, 128, 255}));
    EXPECT_EQ(pixel(sector, 40, 20), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(sector, 10, 60), (std::vector<int>{255, 255, 255, 255}));
    // The view drew into its opacity bitmap, which was then blended into the sector.
    EXPECT_EQ(v->draws.back().target, v->opacityBitmap);
}

TEST_F(ViewsDraw, OpacityAt0999DrawsDirectly) {
    v->opacity = 0.999;
    v->onDraw = [&](DrawView* self) { self->fillClipArea(0, black, 0); };
    render();
    // 0.999 counts as opaque: the view draws into the sector itself, and the first scratch bitmap
    // is never filled.
    EXPECT_EQ(v->draws.back().target, &sector);
    EXPECT_TRUE(shared->scratchBitmaps[0].isEmpty());
    EXPECT_EQ(pixel(sector, 0, 0), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(ViewsDraw, WithoutWindowSharedDataDrawsStraightIntoTheSector) {
    // Without the shared window data there is no opacity bitmap. Even at opacity 0.5 during a look
    // morph, the view draws once, directly and fully black.
    CObject::destroyObject(shared);
    shared = nullptr;
    CView* lone = root({}, "ui:view", "lone");
    DrawView* w = make<DrawView>(lone, "test:draw-view", "w", {});
    ASSERT_EQ(lastError, "");
    EXPECT_EQ(w->opacityBitmap, nullptr);
    place(w, {0, 0, 128, 128});
    w->opacity = 0.5;
    w->isLookMorphRunning = true;
    w->blend = 0.5;
    w->onDraw = [&](DrawView* self) { self->fillClipArea(0, black, 0); };
    w->renderSector(sector, 0, 0, {0, 0, 128, 128});
    ASSERT_EQ(w->draws.size(), 1u);
    EXPECT_EQ(w->draws[0].target, &sector);
    EXPECT_EQ(pixel(sector, 4, 4), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(ViewsDraw, NothingDrawnForThinOrInvisibleViews) {
    // An opacity of 0.0009 draws nothing. So does a clip width of 0.1, which also leaves
    // targetBitmap unset.
    v->opacity = 0.0009;
    render();
    EXPECT_TRUE(v->draws.empty());
    v->opacity = 1.0;
    v->area->clipRect.width = 0.1;
    v->targetBitmap = nullptr;
    render();
    EXPECT_TRUE(v->draws.empty());
    EXPECT_EQ(v->targetBitmap, nullptr);
}

TEST_F(ViewsDraw, MorphPhasesDrawOnlyTheWeightyPicture) {
    v->isLookMorphRunning = true;
    v->currentLook.imageSetRange = S("from");
    v->nextLook.imageSetRange = S("to");
    v->currentLook.colorState = S("");
    v->nextLook.colorState = S("Hover");
    v->onDraw = [&](DrawView* self) { self->fillClipArea(0, black, 0); };
    struct Case {
        double phase;
        std::string drawnRange;
        int drawnState;
    };
    // At phase 0.005 only the first picture is drawn; at 0.995 only the second.
    for (const Case& c : std::vector<Case>{{0.005, "from", 0}, {0.995, "to", 1}}) {
        v->draws.clear();
        fillBitmap(sector, 128, 128, 255);
        v->blend = c.phase;
        render();
        ASSERT_EQ(v->draws.size(), 1u) << c.phase;
        EXPECT_EQ(v->draws[0].range, c.drawnRange);
        EXPECT_EQ(v->draws[0].state, c.drawnState);
        // The second picture's range is in force afterwards, drawn or not.
        EXPECT_EQ(v->drawImageSetRange.toNarrow(), "to");
        // Black blended with the weight of the drawn picture over white.
        const double w = c.phase < 0.5 ? 1.0 - c.phase : c.phase;
        // For weight 0.995, 0.995 × 65536 rounds to 65208, and (16711680 − 65208 × 255 + 32768) >>
        // 16 = 1, so the red byte is nearly black.
        const int expected = int((255 * 65536 + int(roundHalfAway(w * 65536)) * (0 - 255) + 32768) >> 16);
        EXPECT_EQ(pixel(sector, 3, 3)[0], expected) << c.phase;
    }
}

TEST_F(ViewsDraw, DebugOverlayIsAnXor) {
    v->isDebugArea = true;
    sector.pixelRow(1)[4 * 1 + 0] = 0; // one black pixel at (1, 1)
    sector.pixelRow(1)[4 * 1 + 1] = 0;
    sector.pixelRow(1)[4 * 1 + 2] = 0;
    sector.pixelRow(1)[4 * 1 + 3] = 0;
    render();
    // The overlay XORs each pixel with {64, 255, 255, 255}. White gives 255 ^ 64 = 191 and three
    // zeros; the black pixel gives 64 and three 255s.
    EXPECT_EQ(pixel(sector, 0, 0), (std::vector<int>{191, 0, 0, 0}));
    EXPECT_EQ(pixel(sector, 1, 1), (std::vector<int>{64, 255, 255, 255}));
}

TEST_F(ViewsDraw, PrepareDrawOncePerFrame) {
    for (int f : {5, 5, 4, 6})
        v->prepareDrawOnce(f);
    // The repeated frame 5 and the older frame 4 are skipped; only a newer frame prepares again.
    EXPECT_EQ(v->prepared, (std::vector<int32_t>{5, 6}));
    v->prepared.clear();
    v->lastPrepareFrame = 0;
    v->prepareDrawOnce(5);
    // invalidate() lets the same frame prepare a second time.
    v->invalidate();
    v->prepareDrawOnce(5);
    EXPECT_EQ(v->prepared, (std::vector<int32_t>{5, 5}));
}

TEST_F(ViewsDraw, ClipAreaIndexGuards) {
    // Clip areas 0 and 1 already exist, so the new one gets index 2.
    EXPECT_EQ(v->addClipArea(), 2);
    place(v, {100, 50, 60, 60});
    v->setClipArea(1, {0, 0, 5, 5});
    v->setClipArea(0, {0, 0, 5, 5});
    // Area 1 keeps the view's x of 100 after setClipArea(1, …).
    EXPECT_NEAR(v->clipAreas[1]->rect.x, 100.0, 0);
    v->setClipArea(2, {5, 6, 7, 8});
    // A set area is offset by the view's position: 100 + 5 = 105 and 50 + 6 = 56.
    EXPECT_EQ(v->clipAreas[2]->rect.x, 105.0);
    EXPECT_EQ(v->clipAreas[2]->rect.y, 56.0);
    v->clearClipArea(2);
    EXPECT_EQ(v->clipAreas[2]->columnCount, 0);
    DebugLines debug;
    // Index 9 is past the three areas and is logged.
    v->setClipArea(9, {0, 0, 5, 5});
    v->onDraw = [&](DrawView* self) {
        self->fillClipArea(2, black, 0);  // cleared: nothing
        self->fillClipArea(7, black, 0);  // no such area: refused
        self->fillClipArea(-1, black, 0); // refused
    };
    render();
    // The pixel lies inside area 2's old rectangle, which was cleared, so nothing was filled.
    EXPECT_EQ(pixel(sector, 110, 60), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_TRUE(debug.contains("WRONG CLIP AREA 7"));
    EXPECT_TRUE(debug.contains("WRONG CLIP AREA -1"));
    EXPECT_TRUE(debug.contains("WRONG CLIP AREA 9"));
}

TEST_F(ViewsDraw, PieceOutsideTheRedrawRectangleDrawsNothing) {
    v->onDraw = [&](DrawView* self) { self->fillClipArea(0, black, 0); };
    place(v, {0, 0, 10, 10});
    // The view's only piece, 0 to 10, lies outside the redraw rectangle 50 to 70, so no pixel
    // changes.
    render({50, 50, 20, 20});
    EXPECT_EQ(pixel(sector, 5, 5), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(sector, 55, 55), (std::vector<int>{255, 255, 255, 255}));
}

TEST_F(ViewsDraw, DisabledParentUsesTheDisabledColour) {
    CColor* disabled = addColor("Disabled", 10, 20, 30);
    r->isDisabled = true;
    v->onDraw = [&](DrawView* self) { self->fillClipArea(0, black, 0); };
    // The rebuild makes the table pick up "Disabled". The fill then uses it in place of black,
    // reading back as 30, 20, 10.
    v->colors->needsRebuild = true;
    render();
    EXPECT_TRUE(v->isDrawnDisabled);
    EXPECT_EQ(v->colors->disabledColor, disabled);
    EXPECT_EQ(pixel(sector, 2, 2), (std::vector<int>{30, 20, 10, 255}));
}

TEST(ViewsTiles, CopiesCoverTheSector) {
    struct Case {
        bool tiled;
        int64_t point, from, to;
    };
    // Copies repeat every 30 from the point. The first kept copy begins at 100 for point 10 (10 +
    // 3 × 30) and at 110 for point −1000 (−1000 + 37 × 30). An untiled image gives its point for
    // both ends.
    for (const Case& c : std::vector<Case>{{true, 10, 100, 250}, {true, 300, 120, 300}, {false, 300, 300, 300},
                                           {true, 128, 128, 248}, {true, -1000, 110, 230}}) {
        int64_t from = 0, to = 0;
        tileSpan(c.tiled, c.point, 30, 128, 128, from, to);
        EXPECT_EQ(from, c.from) << c.point;
        EXPECT_EQ(to, c.to) << c.point;
    }
}

TEST(ViewsPolylineColumns, SkipAndCap) {
    int64_t first = 0, count = 0;
    // Brush width 3 (half 2), part at x 0, 128 wide, sectorX 256, points from x 200.
    clippedColumnPoints(200.0, 1000, CIntRect{0, 0, 128, 128}, 256, 3.0, first, count);
    EXPECT_EQ(first, 53);
    EXPECT_EQ(count, 135);
    // With 60 points, 7 remain after the 53 skipped; with 50 points none remain. Starting at x 388
    // also leaves none.
    clippedColumnPoints(200.0, 60, CIntRect{0, 0, 128, 128}, 256, 3.0, first, count);
    EXPECT_EQ(count, 7);
    clippedColumnPoints(200.0, 50, CIntRect{0, 0, 128, 128}, 256, 3.0, first, count);
    EXPECT_EQ(count, 0);
    clippedColumnPoints(388.0, 50, CIntRect{0, 0, 128, 128}, 256, 3.0, first, count);
    EXPECT_EQ(count, 0);
    // NaN inputs keep every point.
    clippedColumnPoints(std::nan(""), 50, CIntRect{0, 0, 128, 128}, 0, std::nan(""), first, count);
    EXPECT_EQ(count, 50);
}

// ---------------------------------------------------------------------------------------------------
// Images.

class ViewsImages : public ViewsDraw {
protected:
    void SetUp() override {
        ViewsDraw::SetUp();
        // Each image has one layer with colour slot 1 and representative alpha 77; only the
        // nominal size differs.
        auto addImage = [&](int index, int width, int height) {
            auto* image = new CImage();
            auto* layer = new CImageLayer();
            layer->current.nominalWidth = width;
            layer->current.nominalHeight = height;
            layer->colorSlot = 1;
            layer->representativeAlpha = 77;
            image->layers.append(layer);
            images.setImage(index, image);
        };
        addImage(0, 50, 20);
        addImage(1, 0, 10);
        addImage(2, 30, 30);
        // Range "r" maps index 0 onto image 2.
        images.ranges[S("r")] = CImageRange{2, 2};
        v->imageSet = &images;
    }
    void TearDown() override {
        // The set is destroyed with the fixture, so the view lets go of it first.
        v->imageSet = nullptr;
        ViewsDraw::TearDown();
    }
    CImageSet images;
};

TEST_F(ViewsImages, RangePrecedenceAndIndexBounds) {
    double w = 0, h = 0;
    v->imageSetRange = S("r");
    // The range sends index 0 to image 2, which is 30 wide.
    v->getImageSize(0, true, w, h);
    EXPECT_EQ(w, 30.0);
    DebugLines debug;
    // drawImageSetRange takes precedence. An unknown range is logged, and index 0 is then used as
    // is: image 0, 50 wide.
    v->drawImageSetRange = S("missing");
    v->getImageSize(0, true, w, h);
    EXPECT_EQ(w, 50.0);
    EXPECT_TRUE(debug.contains("Range not found <missing>"));
    debug.lines.clear();
    // Index 3 is past the three images: size 0 and no log line.
    v->getImageSize(3, false, w, h);
    EXPECT_EQ(w, 0.0);
    EXPECT_TRUE(debug.lines.empty());
}

TEST_F(ViewsImages, AlignedPointRoundsHalfAway) {
    DebugLines debug;
    v->addClipArea();
    place(v, {0, 0, 200, 128});
    v->setClipArea(2, {10, 0, 101, 40});
    int32_t x = -5, y = -5;
    // Area 2 is 101 wide and image 0 is 50 wide, so x = 10 + 51 / 2 = 35.5, rounded half away to
    // 36; y = 40 − 20 = 20.
    v->getAlignedImageCoords(0, false, 0, 1, 2, x, y);
    EXPECT_EQ(x, 36);
    EXPECT_EQ(y, 20);
    // Clip area 0 is refused with a debug line.
    v->getAlignedImageCoords(0, false, -1, -1, 0, x, y);
    EXPECT_TRUE(debug.contains("getAlignedImageCoords CLIP 0"));
    v->imageSet = nullptr;
    x = y = -5;
    // Without an image set, the coordinates are left untouched.
    v->getAlignedImageCoords(0, false, 0, 0, 2, x, y);
    EXPECT_EQ(x, -5);
}

TEST_F(ViewsImages, ImageColourUsesTheColourTable) {
    CColor* second = addColor("PanelSecond", 1, 2, 3);
    // The layer's slot 1 selects colour 1, named "Second", which the table finds as "PanelSecond".
    // index receives the layer's alpha 77.
    v->colors->setColorName(1, S("Second"));
    int32_t index = 0;
    EXPECT_EQ(v->getImageColor(0, false, index), second);
    EXPECT_EQ(index, 77);
}

} // namespace

namespace {

// A 4 x 4 layer of opaque pixels of one colour index (4 bytes a pixel: the ramp entry at index 0 and the
// alpha), its nominal width as given.
CImage* solidNominalImage(int nominalWidth) {
    // Four bytes per pixel, all zero except the opaque alpha.
    std::vector<uint8_t> px(4 * 4 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = px[i + 1] = px[i + 2] = 0;
        px[i + 3] = 255;
    }
    auto* image = new CImage();
    auto* layer = new CImageLayer();
    CImage::setLayerPixels(layer, 1.0, 0, px.data(), 4, 4, 32, 0, 0, 0, 0, 0.0, 4, false);
    // The nominal width is overwritten after the pixels are set.
    layer->current.nominalWidth = nominalWidth;
    image->layers.append(layer);
    return image;
}

class ViewsPixels : public ViewsDraw {};

TEST_F(ViewsPixels, ImageOfWidthZeroDrawsOnlyUntiled) {
    CImageSet set;
    set.setImage(0, solidNominalImage(0));
    v->imageSet = &set;
    struct Case {
        bool tiled;
        bool drawn;
    };
    // A tiled image of nominal width 0 draws nothing, while the untiled one draws. Alpha stays 255
    // either way.
    for (const Case& c : std::vector<Case>{{true, false}, {false, true}}) {
        fillBitmap(sector, 128, 128, 255);
        v->onDraw = [&](DrawView* self) { self->drawImage(0, false, 10, 10, 0, 1.0, c.tiled, false, false); };
        render();
        EXPECT_EQ(pixel(sector, 11, 11)[3], 255);
        EXPECT_EQ(pixel(sector, 11, 11)[0] != 255, c.drawn) << c.tiled;
    }
    v->imageSet = nullptr;
}

TEST_F(ViewsPixels, PolylinesKeepTheirColourWhenDisabled) {
    addColor("Disabled", 10, 20, 30);
    CBrush brush;
    brush.subpixelBits = 0;
    brush.size = 3;
    brush.width = 3.0;
    brush.centre = 1.0;
    // A 3 x 3 stamp, all 255.
    uint8_t* stamps = brush.stampBuffer.setSize(9);
    std::memset(stamps, 255, 9);
    v->brush = &brush;
    r->isDisabled = true;
    auto red = solid(200, 0, 0);
    CArray<CDoublePoint> points;
    points.append(CDoublePoint{10, 40});
    points.append(CDoublePoint{100, 40});
    v->onDraw = [&](DrawView* self) { self->drawPolyline(points, 1.0, red.get(), 0, false); };
    render();
    EXPECT_TRUE(v->isDrawnDisabled);
    // The line keeps its red (read back as 0, 0, 200) although the view draws disabled.
    EXPECT_EQ(pixel(sector, 50, 40), (std::vector<int>{0, 0, 200, 255}));
    v->brush = nullptr;
}

} // namespace

namespace {

class ViewsWindow : public ViewsTest {};

// The window's render pass draws views through the window view interface: layout, redraw list, the
// sectors a view covers, prepareDrawOnce and renderSector.
TEST_F(ViewsWindow, RenderPassDrawsTheViewsSectors) {
    addColor("Panel", 255, 255, 255);
    // A main-window root of 300 x 200. initChilds on the renderer comes only after its render
    // timer exists.
    CView* r = make(ui, "ui:view", "root", {{"is-root-view", "true"}, {"width", "300"}, {"height", "200"}, {"window-alignment", "bottom"}},
                   false);
    ASSERT_EQ(lastError, "");
    auto* renderer = make<CWindowRenderer>(r, "ui:window-renderer", "window-renderer",
                                           {{"is-main-window", "true"}}, false);
    ASSERT_EQ(lastError, "");
    make(renderer, "core:timer", "render-timer", {{"fps", "30"}});
    ASSERT_EQ(errorText(renderer->initChilds()), "");
    // At 150 wide, the view spans two sector columns of the first row.
    DrawView* v = make<DrawView>(r, "test:draw-view", "v", {{"width", "150"}, {"height", "40"}});
    ASSERT_EQ(lastError, "");
    auto green = solid(0, 200, 0);
    v->onDraw = [&](DrawView* self) { self->fillClipArea(0, green.get(), 0); };
    ASSERT_EQ(errorText(r->initChilds()), "");
    ASSERT_NE(r->sectorMap, nullptr);
    ASSERT_GT(r->sectorMap->columns, 1);
    // The first pass ran when the content was ready.
    EXPECT_EQ(v->draws.size(), 2u);
    v->draws.clear();
    v->prepared.clear();
    // Invalidating makes the next pass redraw the view.
    v->invalidate();
    ASSERT_EQ(errorText(renderer->render()), "");
    // The view covers two sectors of the first row: each drawn once, prepared once per pass.
    EXPECT_EQ(v->draws.size(), 2u);
    EXPECT_EQ(v->prepared.size(), 1u);
    const CRealRect clip = v->area->clipRect;
    const CSector* first = r->sectorMap->sector(0, 0);
    ASSERT_NE(first, nullptr);
    // A point inside the view's clip in sector (0, 0); the alpha byte is not compared.
    const int x = int(clip.x) + 1, y = int(clip.y) + 1;
    EXPECT_EQ(pixel(*first, x, y), (std::vector<int>{0, 200, 0, pixel(*first, x, y)[3]}));
}

} // namespace

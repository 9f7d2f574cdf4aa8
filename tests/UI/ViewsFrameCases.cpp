// The nine-part frame, the picture and the light and gradient overlays: cell layout, image places,
// drawing in sectors, compact sizes and the generated gradient column.
#include "ViewsPictureSupport.h"

#include <cmath>
#include <limits>

#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGlobalTexture.h"
#include "UI/Controls/CPicture.h"

using namespace qor;
using namespace viewstest;

namespace {

class ViewsFrames : public ViewsTest {
protected:
    // Colours are registered before root() is created, and lastError must still be empty
    // afterwards; the root is then given an 800 by 600 area that the frames are placed inside.
    void SetUp() override {
        ViewsTest::SetUp();
        frameColor = addColor("Frame", 200, 0, 0);
        fillColor = addColor("FrameFill", 0, 0, 200);
        r = root();
        ASSERT_EQ(lastError, "");
        place(r, {0, 0, 800, 600});
    }
    // Some tests switch to UI scale 1.25, so the scale is put back to 1.0 before the base fixture
    // tears down and the next test starts.
    void TearDown() override {
        setUIScaleFactor(1.0);
        ViewsTest::TearDown();
    }
    // Images 0..7 of a frame: corners (4 to 7) of the given sizes, edges `edge` thick; image 5 in slot 1.
    void frameImages(CImageSet& set, int leftW, int rightW, int topH, int bottomH, int edge = 2) {
        set.setImage(0, solidImage(4, edge));     // bottom
        set.setImage(1, solidImage(edge, 4));     // left
        set.setImage(2, solidImage(edge, 4));     // right
        set.setImage(3, solidImage(4, edge));     // top
        set.setImage(4, solidImage(leftW, bottomH));
        set.setImage(5, solidImage(rightW, bottomH, 1));
        set.setImage(6, solidImage(leftW, topH));
        set.setImage(7, solidImage(rightW, topH));
    }
    // The extra attributes are appended after the defaults; WithoutBordersOneFillOrNothing passes
    // has-borders=false this way and expects no cells, so the later entry is the one that counts.
    // imageSet is a plain pointer to a set owned by the calling test, so every test sets it back
    // to nullptr before that set goes out of scope.
    CFrame* frame(const char* name, const Attrs& more, CImageSet* set) {
        Attrs attrs{{"has-borders", "true"}, {"color", "Frame"}, {"color-slots", ".|Fill"}};
        attrs.insert(attrs.end(), more.begin(), more.end());
        CFrame* f = make<CFrame>(r, "ui:frame", name, attrs);
        EXPECT_EQ(lastError, "");
        f->imageSet = set;
        f->colors->setColorName(1, S("Fill"));
        return f;
    }
    // The view-local rectangle of a cell (its clip area, moved back by the view's origin).
    static std::vector<double> cell(CFrame* f, int c, int row) {
        const CRealRect& a = f->clipAreas[f->partAreas[c][row]]->rect;
        const CRealRect& t = f->area->totalRect;
        return {a.x - t.x, a.y - t.y, a.width, a.height};
    }
    // pixel() returns channels in the order blue, green, red, so index 2 is compared with red and
    // index 0 with blue; green must be 0, which rules out a blend with the white background.
    static bool isColor(const CLinearBitmap& b, int x, int y, int red, int blue) {
        const std::vector<int> p = pixel(b, x, y);
        return p[2] == red && p[0] == blue && p[1] == 0;
    }

    CColor* frameColor = nullptr;
    CColor* fillColor = nullptr;
    CView* r = nullptr;
};

TEST_F(ViewsFrames, LayoutTable) {
    struct Case {
        double w, h;
        int leftW, rightW, topH, bottomH;
        bool laidOut;
        std::vector<double> left, middle, right; // widths of the columns of the top row (x, width)
    };
    // With left 4 and right 6 in a width of 40, the middle column is 40 - 4 - 6 = 30 wide at x 4.
    // With 10 + 6 = 16 in a width of 12, the excess of 4 is shared 2 and 2, which gives 8 and 4
    // and an empty middle.
    const std::vector<Case> cases{
        {40, 30, 4, 6, 3, 5, true, {0, 4}, {4, 30}, {34, 6}},
        {12, 30, 10, 6, 3, 5, true, {0, 8}, {0, 0}, {8, 4}}, // overlap 4 shared: 8 and 4, empty middle
        {0.09, 30, 4, 6, 3, 5, false, {}, {}, {}},          // under 0.1
        {40, 30, 0, 6, 3, 5, false, {}, {}, {}},            // left corners without width
    };
    int n = 0;
    for (const Case& c : cases) {
        CImageSet set;
        frameImages(set, c.leftW, c.rightW, c.topH, c.bottomH);
        CFrame* f = frame(("f" + std::to_string(n++)).c_str(), {}, &set);
        place(f, {100, 50, c.w, c.h});
        // prepareDrawOnce reports whether the cells were laid out, and isFrameLaidOut must agree
        // with it; n has already been incremented, so failure messages name the cases starting
        // from 1.
        EXPECT_EQ(f->prepareDrawOnce(1), c.laidOut) << n;
        EXPECT_EQ(f->isFrameLaidOut, c.laidOut) << n;
        if (c.laidOut) {
            EXPECT_EQ(cell(f, 0, 0), (std::vector<double>{c.left[0], 0, c.left[1], double(c.topH)})) << n;
            // An empty middle column is expected as an all-zero rectangle rather than a zero-width
            // cell at x 8.
            if (c.middle[1] > 0)
                EXPECT_EQ(cell(f, 1, 0), (std::vector<double>{c.middle[0], 0, c.middle[1], double(c.topH)})) << n;
            else
                EXPECT_EQ(cell(f, 1, 0), (std::vector<double>{0, 0, 0, 0})) << n;
            EXPECT_EQ(cell(f, 2, 0), (std::vector<double>{c.right[0], 0, c.right[1], double(c.topH)})) << n;
            // The bottom row starts at the height minus the bottom corners, for example 30 - 5 =
            // 25.
            EXPECT_EQ(cell(f, 2, 2)[1], c.h - c.bottomH) << n;
        }
        f->imageSet = nullptr;
    }
}

TEST_F(ViewsFrames, ImagesTouchTheOuterEdgesAndTheFixedFrameFollowsTheVisiblePart) {
    CImageSet set;
    frameImages(set, 4, 6, 3, 5);
    // A narrower bottom-left corner than the top-left: it sits at the left edge of its cell.
    set.setImage(4, solidImage(2, 5));
    set.setImage(5, solidImage(3, 2, 1)); // lower than the bottom row: at the row's bottom edge
    CFrame* f = frame("f", {}, &set);
    place(f, {100, 50, 40, 30});
    ASSERT_TRUE(f->prepareDrawOnce(1));
    // The 2-wide bottom-left corner stays at the left edge x 100 and sits at 50 + 30 - 5 = 75. The
    // bottom-right image, 3 by 2, is pushed to the right and bottom edges: x 140 - 3 = 137, y 80 -
    // 2 = 78.
    EXPECT_EQ(std::vector<int>({f->partImagePos[0][2][0], f->partImagePos[0][2][1]}), (std::vector<int>{100, 75}));
    EXPECT_EQ(std::vector<int>({f->partImagePos[2][2][0], f->partImagePos[2][2][1]}), (std::vector<int>{137, 78}));
    // The top-right corner, 6 by 3, is right-aligned at 140 - 6 = 134 and touches the top edge at
    // y 50.
    EXPECT_EQ(std::vector<int>({f->partImagePos[2][0][0], f->partImagePos[2][0][1]}), (std::vector<int>{134, 50}));

    CFrame* fixed = frame("fixed", {{"is-fixed-frame", "true"}}, &set);
    // The view spans 100 pixels but only the 30 starting at y 70 are visible, so a fixed frame
    // lays its cells over that visible strip, which is 20 pixels down in view coordinates.
    place(fixed, {100, 50, 40, 100}, {100, 70, 40, 30}); // the top 20 pixels scrolled away
    ASSERT_TRUE(fixed->prepareDrawOnce(1));
    EXPECT_EQ(cell(fixed, 0, 0), (std::vector<double>{0, 20, 4, 3}));
    // The middle row starts under the 3-pixel top row at 20 + 3 = 23 and is 30 - 3 - 5 = 22 high.
    EXPECT_EQ(cell(fixed, 1, 1), (std::vector<double>{4, 23, 30, 22}));
    EXPECT_EQ(cell(fixed, 2, 2)[1], 20 + 30 - 5);
    f->imageSet = fixed->imageSet = nullptr;
}

TEST_F(ViewsFrames, DrawingFillsTheCentreAndDrawsTheImages) {
    CImageSet set;
    frameImages(set, 4, 6, 3, 5);
    CFrame* f = frame("f", {}, &set);
    place(f, {10, 10, 40, 30});
    CLinearBitmap out;
    renderViews({f}, 64, 64, out, 1);
    // The frame sits at (10, 10), so (11, 11) falls inside the 4 by 3 top-left corner, which is
    // drawn in the frame's red.
    EXPECT_TRUE(isColor(out, 11, 11, 200, 0)) << "top-left corner";
    EXPECT_TRUE(isColor(out, 30, 11, 200, 0)) << "top edge, tiled";
    EXPECT_TRUE(isColor(out, 30, 15, 0, 200)) << "below the 2-pixel edge: the centre's fill shows through";
    EXPECT_TRUE(isColor(out, 30, 25, 0, 200)) << "centre";
    // The bottom-right corner covers x 44 to 49 and y 35 to 39; image 5 was put in colour slot 1,
    // so it comes out in the fill's blue.
    EXPECT_TRUE(isColor(out, 48, 38, 0, 200)) << "bottom-right corner in the fill's slot";
    EXPECT_EQ(pixel(out, 9, 9), (std::vector<int>{255, 255, 255, 255})) << "outside";
    // Corners without width: not laid out, nothing drawn, not even the fill.
    set.setImage(4, solidImage(0, 5));
    set.setImage(6, solidImage(0, 3));
    CFrame* thin = frame("thin", {}, &set);
    place(thin, {10, 10, 40, 30});
    renderViews({thin}, 64, 64, out, 2);
    EXPECT_EQ(pixel(out, 30, 25), (std::vector<int>{255, 255, 255, 255}));
    f->imageSet = thin->imageSet = nullptr;
}

TEST_F(ViewsFrames, WithoutBordersOneFillOrNothing) {
    CImageSet set;
    frameImages(set, 4, 6, 3, 5);
    CFrame* f = frame("f", {{"has-borders", "false"}}, &set);
    place(f, {10, 10, 40, 30});
    // Only two clip areas exist, because the nine cells are not created when the frame has no
    // borders.
    EXPECT_EQ(f->clipAreas.count(), 2) << "no cells";
    CLinearBitmap out;
    renderViews({f}, 64, 64, out, 1);
    EXPECT_TRUE(isColor(out, 12, 12, 0, 0 + 200));
    // Without an image set, a borderless frame has nothing to prepare, and prepareDrawOnce returns
    // false.
    CFrame* empty = frame("empty", {{"has-borders", "false"}}, nullptr);
    place(empty, {10, 10, 40, 30});
    EXPECT_FALSE(empty->prepareDrawOnce(1));
    f->imageSet = nullptr;
}

TEST_F(ViewsFrames, IgnoreColorOpacityDrawsImagesOpaque) {
    CImageSet set;
    frameImages(set, 4, 6, 3, 5);
    for (const bool ignore : {false, true}) {
        // At draw-opacity 0.5 the plain frame blends its corner with the white background, while
        // the frame that ignores colour opacity keeps the pure red 200 with no blue.
        CFrame* f = frame(ignore ? "opaque" : "plain", {{"is-ignore-color-opacity", ignore ? "true" : "false"},
                                                        {"draw-opacity", "0.5"}}, &set);
        place(f, {10, 10, 40, 30});
        CLinearBitmap out;
        renderViews({f}, 64, 64, out, 1);
        const std::vector<int> corner = pixel(out, 11, 11);
        EXPECT_EQ(corner[2] == 200 && corner[0] == 0, ignore) << ignore << " " << corner[0];
        // Attributes are read at init only.
        ASSERT_EQ(errorText(f->setAttribute(S("is-ignore-color-opacity"), S(ignore ? "false" : "true"), true)), "");
        // The field still holds the value given at creation, even though setAttribute reported no
        // error.
        EXPECT_EQ(f->ignoreColorOpacity, ignore);
        f->imageSet = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------
// Pictures.

class ViewsPictures : public ViewsFrames {
protected:
    CPicture* picture(const char* name, const Attrs& attrs, CImageSet* set, const CRealRect& rect) {
        CPicture* p = make<CPicture>(r, "ui:picture", name, attrs);
        EXPECT_EQ(lastError, "");
        p->imageSet = set;
        place(p, rect);
        return p;
    }
    // Unlike cell(), this returns the clip area in absolute coordinates, without subtracting the
    // view's origin.
    static std::vector<double> areaOf(CView* v, int index) {
        const CRealRect& a = v->clipAreas[index]->rect;
        return {a.x, a.y, a.width, a.height};
    }
};

TEST_F(ViewsPictures, CropTexts) {
    CImageSet set;
    set.setImage(0, solidImage(10, 10));
    // At scale 1.25, a crop of 2 becomes an inset of 2.5: "TB2" moves the top to 32.5 and trims
    // the height to 50 - 5 = 45.
    setUIScaleFactor(1.25);
    struct Case {
        const char* crop; // null: absent
        bool cropped;
        std::vector<double> area;
    };
    int n = 0;
    // Only "0" turns cropping off. An absent, empty or "0.0" crop still crops, with a zero inset,
    // so the image area matches the view's rectangle but is a separate clip area.
    for (const Case& c : std::vector<Case>{{"0", false, {20, 30, 100, 50}},
                                           {nullptr, true, {20, 30, 100, 50}},
                                           {"", true, {20, 30, 100, 50}},
                                           {"0.0", true, {20, 30, 100, 50}},
                                           {"TB2", true, {20, 32.5, 100, 45}},
                                           {"l4 *L2", true, {27.5, 30, 92.5, 50}}}) {
        Attrs attrs;
        if (c.crop) attrs.push_back({"crop", c.crop});
        CPicture* p = picture(("p" + std::to_string(n++)).c_str(), attrs, &set, {20, 30, 100, 50});
        EXPECT_EQ(p->isCropped, c.cropped) << n;
        EXPECT_EQ(p->imageArea == p->totalClipArea, !c.cropped) << n;
        EXPECT_EQ(areaOf(p, p->imageArea), c.area) << n;
        // The picture's position is the image area's corner rounded to whole pixels, for example y
        // 32.5 becomes 33.
        EXPECT_EQ(std::vector<int>({p->picturePos[0], p->picturePos[1]}),
                  (std::vector<int>{int(std::lround(c.area[0] + 1e-9)), int(std::lround(c.area[1]))}))
            << n;
        p->imageSet = nullptr;
    }
}

TEST_F(ViewsPictures, Alignments) {
    CImageSet set;
    set.setImage(0, solidImage(10, 6));
    set.setImage(1, solidImage(31, 6));
    struct Case {
        const char* h;
        const char* v;
        int x, y;
    };
    int n = 0;
    // In a 40 by 40 area at (20, 30), a 10 by 6 image centres at 20 + 15 = 35 and 30 + 17 = 47,
    // and aligns right and bottom at 50 and 64. Capitalised words, "middle" and an empty value are
    // not recognised, so they give the left-top position.
    for (const Case& c : std::vector<Case>{{"left", "top", 20, 30},
                                           {"center", "center", 35, 47},
                                           {"right", "bottom", 50, 64},
                                           {"Center", "Bottom", 20, 30},
                                           {"middle", "", 20, 30}}) {
        CPicture* p = picture(("p" + std::to_string(n++)).c_str(),
                              {{"crop", "0"}, {"pic-alignment-h", c.h}, {"pic-alignment-v", c.v}}, &set, {20, 30, 40, 40});
        EXPECT_EQ(std::vector<int>({p->picturePos[0], p->picturePos[1]}), (std::vector<int>{c.x, c.y})) << c.h;
        p->imageSet = nullptr;
    }
    // Wider than its area, centred: half the excess to the left, rounded half away from zero.
    CImageSet wide;
    wide.setImage(0, solidImage(31, 6));
    CPicture* p = picture("wide", {{"crop", "0"}, {"pic-alignment-h", "center"}}, &wide, {20, 30, 20, 40});
    EXPECT_EQ(p->picturePos[0], 15); // 20 - 5.5 = 14.5 -> 15
    p->imageSet = nullptr;
}

TEST_F(ViewsPictures, TilesPassThroughTheAlignedImage) {
    CImageSet set;
    // 20 pixels wide, only its first 4 columns drawn.
    set.setImage(0, makeImage(20, 4, 0, [](int x, int) { return uint8_t(x < 4 ? 255 : 0); }));
    addColor("Pic", 0, 200, 0);
    for (const bool centred : {false, true}) {
        CPicture* p = picture(centred ? "centred" : "left",
                              {{"crop", "0"}, {"color", "Pic"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"},
                               {"pic-alignment-h", centred ? "center" : "left"}},
                              &set, {0, 0, 50, 8});
        CLinearBitmap out;
        renderViews({p}, 64, 16, out, 1);
        // The picture's colour is green 200, so a drawn pixel has green 200 and no blue.
        auto drawn = [&](int x) { return pixel(out, x, 5)[1] == 200 && pixel(out, x, 5)[0] == 0; };
        if (centred) {
            // Image at 15: tiles at -5, 15 and 35.
            EXPECT_TRUE(drawn(15) && drawn(18) && drawn(35) && drawn(38));
            EXPECT_FALSE(drawn(0) || drawn(12) || drawn(20) || drawn(39));
        } else {
            // Left-aligned tiles start at 0, 20 and 40, so columns 4 and 15 fall in the
            // transparent part of the first tile and 35 in that of the second.
            EXPECT_TRUE(drawn(0) && drawn(3) && drawn(20) && drawn(40));
            EXPECT_FALSE(drawn(4) || drawn(15) || drawn(35));
        }
        // The view is 50 wide, so x 52 stays white even though a tile starting at 40 would reach
        // past it.
        EXPECT_EQ(pixel(out, 52, 5), (std::vector<int>{255, 255, 255, 255})) << "clipped to the view";
        p->imageSet = nullptr;
    }
}

TEST_F(ViewsPictures, CompactSizeIsTheImageSizeUnscaled) {
    CImageSet set;
    set.setImage(0, solidImage(30, 20));
    setUIScaleFactor(1.25);
    CPicture* p = picture("p", {{"crop", "0"}}, &set, {0, 0, 50, 50});
    ASSERT_EQ(errorText(p->updateCompactSize()), "");
    // The 30 by 20 image is divided by the UI scale of 1.25, which gives 24 by 16.
    EXPECT_DOUBLE_EQ(p->getAttrReal(S("compact-width")), 24.0);
    EXPECT_DOUBLE_EQ(p->getAttrReal(S("compact-height")), 16.0);
    p->imageSet = nullptr;
    ASSERT_EQ(errorText(p->updateCompactSize()), "");
    EXPECT_EQ(p->getAttrReal(S("compact-width")), 0.0) << "no image: 0 x 0";
}

TEST_F(ViewsPictures, ARangeSetFromOutsideChoosesTheImage) {
    CImageSet set;
    set.setImage(0, solidImage(30, 20));
    set.setImage(1, solidImage(10, 8));
    // Range A selects image 0 (30 by 20) and range B selects image 1 (10 by 8).
    set.ranges.findOrInsert(S("A"))->value = CImageRange{0, 0};
    set.ranges.findOrInsert(S("B"))->value = CImageRange{1, 1};
    CPicture* p = make<CPicture>(r, "ui:picture", "p", {{"crop", "0"}, {"image-set-range", "A"}});
    p->imageSet = &set;
    // Unlike is-ignore-color-opacity, changing the range after creation takes effect: the compact
    // width becomes that of image 1, with the scale back at 1.0 after TearDown.
    ASSERT_EQ(errorText(p->setAttribute(S("image-set-range"), S("B"), true)), "");
    EXPECT_EQ(p->getAttrReal(S("compact-width")), 10.0);
    EXPECT_EQ(p->currentLook.imageSetRange.toNarrow(), "B");
    p->imageSet = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Overlays.

TEST_F(ViewsPictures, GlobalLightCentresOnAFractionOfTheWindow) {
    CImageSet set;
    set.setImage(0, solidImage(200, 200));
    auto* light = make<CGlobalTexture>(r, "ui:overlay-global-light", "light",
                                       {{"crop", "0"}, {"pos-x", "0.3"}, {"pos-y", "0.2"}});
    ASSERT_EQ(lastError, "");
    light->imageSet = &set;
    place(light, {100, 40, 300, 200});
    // Moving the same light from (100, 40) to the origin changes its position, so the result
    // depends on where the view is placed as well as on the fractions of the window.
    EXPECT_EQ(std::vector<int>({light->picturePos[0], light->picturePos[1]}), (std::vector<int>{165, 30}));
    place(light, {0, 0, 300, 200});
    EXPECT_EQ(std::vector<int>({light->picturePos[0], light->picturePos[1]}), (std::vector<int>{140, 20}));
    light->imageSet = nullptr;
}

TEST_F(ViewsPictures, GradientColumn) {
    std::vector<uint8_t> alphas(300);
    // The column fades in from alpha 0 at the top to 255 in the middle and back down to 1 at the
    // last row; a quarter of the way down it is at 127.
    gradientAlphas(300, alphas.data());
    EXPECT_EQ(alphas[0], 0);
    EXPECT_EQ(alphas[150], 255);
    EXPECT_EQ(alphas[299], 1);
    EXPECT_EQ(alphas[75], 127);
    struct Rows {
        double height;
        int rows;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The number of rows rounds the height, so 1.4 gives 1 and 2.5 gives 3, and caps it at 512.
    // Negative heights and NaN give 0, while infinity gives the cap.
    for (const Rows& c : std::vector<Rows>{{300, 300}, {700, 512}, {1.4, 1}, {2.5, 3}, {-5, 0}, {nan, 0}, {inf, 512}, {-inf, 0}})
        EXPECT_EQ(gradientRows(c.height), c.rows) << c.height;

    auto* g = make<CGradient>(r, "ui:overlay-gradient", "g",
                              {{"crop", "0"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"}, {"image-set", "nowhere"}});
    ASSERT_EQ(lastError, "");
    // The gradient always draws its own generated set, whether "image-set" is given at creation or
    // changed later.
    EXPECT_EQ(g->imageSet, g->gradientImageSet) << "\"image-set\" is ignored";
    ASSERT_EQ(errorText(g->setAttribute(S("image-set"), S("shared::is.other"), true)), "");
    EXPECT_EQ(g->imageSet, g->gradientImageSet);
    struct Step {
        double height;
        int remembered;
    };
    // The remembered height follows the table: a height of 1 keeps no column, 301 keeps the
    // 300-row column, 302 makes a new one, 700 is capped at 512 and a negative height clears it.
    for (const Step& s : std::vector<Step>{{1, 0}, {300, 300}, {301, 300}, {302, 302}, {700, 512}, {-3, 0}}) {
        place(g, {0, 0, 64, s.height});
        EXPECT_EQ(g->gradientHeight, s.remembered) << s.height;
        EXPECT_EQ(g->gradientLayer->current.pixelHeight, s.remembered > 0 ? s.remembered : 0) << s.height;
    }
}

TEST_F(ViewsPictures, GradientDrawsTheColumnTiled) {
    addColor("Grad", 0, 0, 0);
    auto* g = make<CGradient>(r, "ui:overlay-gradient", "g",
                              {{"crop", "0"}, {"color", "Grad"}, {"is-tiling-x", "true"}, {"is-tiling-y", "true"}});
    place(g, {0, 0, 100, 100});
    CLinearBitmap out;
    renderViews({g}, 128, 128, out, 1);
    // The Grad colour is black, so alpha 0 at the top leaves the white background and full alpha
    // in the middle is almost black.
    EXPECT_EQ(pixel(out, 5, 0)[0], 255) << "alpha 0 at the top";
    EXPECT_LT(pixel(out, 5, 50)[0], 8) << "full at the middle";
    // The pixels at x 5 and x 37 lie 32 apart and must match, which shows the generated column is
    // 32 pixels wide and repeats across the view.
    EXPECT_EQ(pixel(out, 5, 50), pixel(out, 37, 50)) << "the 32-pixel column repeats";
    EXPECT_EQ(pixel(out, 100, 50)[0], 255) << "clipped to the view";
}

} // namespace

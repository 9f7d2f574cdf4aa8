// Drawing of text views, probed pixel by pixel on rendered sectors (headless): the selected and hovered
// rows, the glyph colours ([C1], [C2], the selected paragraph), disabled paragraphs and views, the
// caret and selection overlay, sub-list arrows and kind-coloured icons, and centred text taller than a
// sector. Expected pixels follow from the fixture font (advance 7, ascent 14, descent 3, leading 3),
// whose glyphs here are solid blocks 5 wide and 14 high, one pixel in from the glyph cell and ending on
// the baseline: a glyph at pen x and line top y covers x + 1 .. x + 5 and y .. y + 13.
#include "TextViewFixture.h"
#include "ViewsPictureSupport.h"

#include <cmath>
#include <cstdlib>

#include "Core/CObject.h"
#include "Other/CImageSet.h"
#include "UI/CViewArea.h"
#include "UI/Resources/CImageSetObject.h"

using namespace viewstest;
using qor::CTextView;
using qor::CTextWrapper;

namespace {

constexpr int kAdvance = 7, kAscent = 14, kDescent = 3, kLine = kAscent + kDescent;

// A glyph as described above; the blank has no pixels.
qor::CImage* blockGlyph(bool blank) {
    if (blank) return texttest::makeImage(kAdvance, kLine, kAdvance);
    std::vector<uint8_t> px(size_t(5 * kAscent) * 4, 255);
    auto* image = new qor::CImage();
    auto* layer = new qor::CImageLayer();
    qor::CImage::setLayerPixels(layer, 1.0, 0, px.data(), 5, kAscent, 32, 1, -kAscent, 2, kDescent, kAdvance, 2,
                                false);
    image->layers.append(layer);
    return image;
}

qor::CFont* blockFont() {
    auto* font = new qor::CFont();
    for (int c = 32; c < 127; ++c) font->setImage(c, blockGlyph(c == 32));
    font->ascent = kAscent;
    font->descent = kDescent;
    font->bodyInset = 3;
    return font;
}

// A list whose paragraph 1 opens a sub-list.
class SubListSource : public texttest::ScriptedList {
public:
    int32_t getChildListId(int32_t listId, int32_t item) override {
        if (listId == -1) return 0;
        return listId == 0 && item == 1 ? 5 : -1;
    }
};

const qor::CCreatorEntry* drawCreators() {
    static const qor::CCreatorEntry table[] = {
        QOR_CREATOR("test:sublist-source", SubListSource),
        QOR_CREATOR_END,
    };
    return table;
}

using Px = std::vector<int>;

// Pixel as blue, green, red (the fourth byte left out).
Px bgr(const qor::CLinearBitmap& b, int x, int y) {
    Px p = pixel(b, x, y);
    p.pop_back();
    return p;
}
Px bgrOf(int r, int g, int b) { return {b, g, r}; }
// The colour over a white background at an opacity, as the drawing mixes it (within one step).
Px over(int r, int g, int b, double opacity) {
    auto mix = [opacity](int s) { return int(std::floor(255 + (s - 255) * opacity)); };
    return {mix(b), mix(g), mix(r)};
}
bool near(const Px& a, const Px& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1) return false;
    return true;
}
// The white overlay over a pixel (red and green inverted, blue XOR 64).
Px overlay(const Px& p) { return {p[0] ^ 64, p[1] ^ 255, p[2] ^ 255}; }

const Px kWhite{255, 255, 255};

class TextDraw : public texttest::TextView {
protected:
    void SetUp() override {
        TextView::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({drawCreators()})), "");
        auto* blocks = make<qor::CFontObject>(tree, "font", "blocks", {});
        ASSERT_NE(blocks, nullptr);
        blocks->styles.setCount(qor::CFontObject::kStyleCount);
        for (int i = 0; i < qor::CFontObject::kStyleCount; ++i) blocks->styles[i] = nullptr;
        blocks->styles[qor::CFontObject::kRegular] = blockFont();
        addColor("Txt", 10, 20, 30);
        addColor("Txt1", 200, 0, 0);
        addColor("Txt2", 0, 0, 200);
        addColor("Hov", 0, 150, 0);
        addColor("Sel", 150, 150, 0);
        addColor("SelTxt", 0, 150, 150);
        addColor("DisabledText", 99, 99, 99);
        addColor("Icon", 250, 100, 0);
        addColor("Icon[2]", 0, 100, 250);
        place(top, {0, 0, 512, 512});
    }
    // A text view in the block font with the test colours, placed at (x, y, w, h).
    CTextView* view(const Attrs& attrs, const qor::CRealRect& rect, const char* name = "text") {
        Attrs all{{"font-name", "blocks"},
                  {"text-alignment", "left"},
                  {"text-alignment-v", "top"},
                  {"text-color", "/Txt"},
                  {"text-color1", "/Txt1"},
                  {"text-color2", "/Txt2"},
                  {"paragraph-hover-color", "/Hov"},
                  {"paragraph-select-color", "/Sel"},
                  {"paragraph-select-text-color", "/SelTxt"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        CTextView* v = text(all, name);
        if (v) place(v, rect);
        return v;
    }
    static void setParagraphs(CTextView* v, std::initializer_list<const char*> texts) {
        v->wrapper->clearParagraphs();
        for (const char* t : texts) v->wrapper->addParagraph(S(t));
        v->updateHighlightAreas();
    }
    void render(const std::vector<qor::CView*>& views, int w = 256, int h = 256) {
        renderViews(views, w, h, picture, ++frame);
    }
    qor::CLinearBitmap picture;
    int32_t frame = 0;
};

// Rows and glyph colours: paragraph 0 plain, [C1] and [C2]; paragraph 1 selected; paragraph 2 hovered.
TEST_F(TextDraw, RowsAndGlyphColours) {
    const int X = 10, Y = 20;
    CTextView* v = view({}, {X, Y, 200, 80});
    ASSERT_NE(v, nullptr);
    setParagraphs(v, {"A[C1]B[/C1][C2]C[/C2]D", "EF", "G"});
    v->wrapper->isSelectable = true;
    ASSERT_TRUE(v->wrapper->setSelectedParagraph(1));
    v->wrapper->hoveredParagraph = 2;
    v->updateHighlightAreas();
    render({top, v});
    // Glyph k of paragraph p: pen x = X + 7k, line top Y + 17p; probe the middle of the block.
    auto glyph = [&](int k, int p) { return bgr(picture, X + kAdvance * k + 3, Y + kLine * p + 7); };
    auto gap = [&](int k, int p) { return bgr(picture, X + kAdvance * k, Y + kLine * p + 7); };
    auto rowEnd = [&](int p) { return bgr(picture, X + 190, Y + kLine * p + 8); };
    EXPECT_EQ(glyph(0, 0), bgrOf(10, 20, 30));
    EXPECT_EQ(glyph(1, 0), bgrOf(200, 0, 0));
    EXPECT_EQ(glyph(2, 0), bgrOf(0, 0, 200));
    EXPECT_EQ(glyph(3, 0), bgrOf(10, 20, 30));
    EXPECT_EQ(gap(1, 0), kWhite);
    EXPECT_EQ(rowEnd(0), kWhite);
    // The selected paragraph: its row and its glyphs in the selection colours.
    EXPECT_EQ(glyph(0, 1), bgrOf(0, 150, 150));
    EXPECT_EQ(gap(1, 1), bgrOf(150, 150, 0));
    EXPECT_EQ(rowEnd(1), bgrOf(150, 150, 0));
    // The hovered paragraph: its row, glyphs in the text colour.
    EXPECT_EQ(glyph(0, 2), bgrOf(10, 20, 30));
    EXPECT_EQ(rowEnd(2), bgrOf(0, 150, 0));
    // Below the glyph block (descent) and left of the view: nothing of the text.
    EXPECT_EQ(bgr(picture, X + 3, Y + 15), kWhite);
    EXPECT_EQ(bgr(picture, X - 1, Y + kLine + 8), kWhite);

    // Hovering the selected paragraph shows the selected row only.
    v->wrapper->hoveredParagraph = 1;
    v->updateHighlightAreas();
    render({top, v});
    EXPECT_EQ(rowEnd(1), bgrOf(150, 150, 0));
    EXPECT_EQ(rowEnd(2), kWhite);
    // No selection: no selected row; a hovered paragraph past the end is dropped.
    v->wrapper->selectedParagraph = -1;
    v->wrapper->hoveredParagraph = 7;
    v->updateHighlightAreas();
    EXPECT_EQ(v->wrapper->hoveredParagraph, -1);
    render({top, v});
    for (int p = 0; p < 3; ++p) EXPECT_EQ(rowEnd(p), kWhite) << p;
    EXPECT_EQ(glyph(0, 1), bgrOf(10, 20, 30));
}

TEST_F(TextDraw, DisabledParagraphsAndViews) {
    const int X = 30, Y = 40;
    CTextView* v = view({{"disabled-paragraph-opacity", "0.5"}}, {X, Y, 150, 60});
    ASSERT_NE(v, nullptr);
    setParagraphs(v, {"[N/A]AB", "CD"});
    v->wrapper->isSelectable = true;
    v->wrapper->selectedParagraph = 1;
    v->updateHighlightAreas();
    render({top, v});
    EXPECT_TRUE(near(bgr(picture, X + 3, Y + 7), over(10, 20, 30, 0.5))) << ::testing::PrintToString(bgr(picture, X + 3, Y + 7));
    EXPECT_EQ(bgr(picture, X + 10, Y + 7), bgr(picture, X + 3, Y + 7));
    // The other paragraph at full opacity; its row is not made lighter.
    EXPECT_EQ(bgr(picture, X + 3, Y + kLine + 7), bgrOf(0, 150, 150));
    EXPECT_EQ(bgr(picture, X + 140, Y + kLine + 7), bgrOf(150, 150, 0));

    // A disabled view: no selected row; glyphs in the disabled text colour.
    ASSERT_EQ(errorText(v->setAttribute(S("is-disabled"), S("1"), true)), "");
    render({top, v});
    EXPECT_EQ(bgr(picture, X + 140, Y + kLine + 7), kWhite);
    EXPECT_EQ(bgr(picture, X + 3, Y + kLine + 7), bgrOf(99, 99, 99));
}

TEST_F(TextDraw, CaretAndSelectionOverlay) {
    const int X = 20, Y = 30;
    CTextView* v = view({}, {X, Y, 150, 60});
    ASSERT_NE(v, nullptr);
    setParagraphs(v, {"ABCD", "EF"});
    // Never a caret or a selection: no overlay.
    render({top, v});
    EXPECT_FALSE(v->highlightsShown);
    EXPECT_EQ(bgr(picture, X + 14, Y + 5), kWhite);

    CTextWrapper& w = *v->wrapper;
    w.setPositionAtIndex(0, 2, w.caret, false, true, false);
    w.isCaretShown = true;
    v->updateHighlightAreas();
    EXPECT_TRUE(v->highlightsShown);
    const qor::CRealRect& caret = v->clipAreas[v->caretClipArea]->rect;
    EXPECT_EQ(std::vector<double>({caret.x, caret.y, caret.width, caret.height}),
              std::vector<double>({X + 2.0 * kAdvance, double(Y), 2.0, double(kLine)}));
    render({top, v});
    // The 2-pixel bar: over the blank column before "C" and over the first column of "C".
    EXPECT_EQ(bgr(picture, X + 14, Y + 5), overlay(kWhite));
    EXPECT_EQ(bgr(picture, X + 15, Y + 5), overlay(bgrOf(10, 20, 30)));
    EXPECT_EQ(bgr(picture, X + 15, Y + 16), overlay(kWhite));
    EXPECT_EQ(bgr(picture, X + 16, Y + 5), bgrOf(10, 20, 30));
    EXPECT_EQ(bgr(picture, X + 14, Y + kLine + 2), kWhite);

    // A hidden caret leaves the glyphs as they are; a selection of everything lays the box over both
    // lines.
    w.isCaretShown = false;
    w.selectAll(false);
    v->updateHighlightAreas();
    render({top, v});
    EXPECT_EQ(bgr(picture, X + 3, Y + 5), overlay(bgrOf(10, 20, 30)));
    EXPECT_EQ(bgr(picture, X + 3, Y + kLine + 5), overlay(bgrOf(10, 20, 30)));
    EXPECT_EQ(bgr(picture, X + 140, Y + 50), kWhite);
}

TEST_F(TextDraw, SubListArrowAndKindColouredIcons) {
    auto* is = make<qor::CObject>(tree, "core:object", "is", {});
    auto* button = make<qor::CImageSetObject>(is, "imageset", "button", {});
    ASSERT_NE(button, nullptr);
    button->imageSet = new qor::CImageSet();
    qor::CImage* arrow = solidImage(6, 8);
    // A two-layer icon, 10 x 10: the left half in slot 0, the right half in slot 2.
    qor::CImage* icon = makeImage(10, 10, 0, [](int x, int) { return uint8_t(x < 5 ? 255 : 0); });
    qor::CImage* second = makeImage(10, 10, 2, [](int x, int) { return uint8_t(x < 5 ? 0 : 255); });
    icon->layers.append(second->layers[0]);
    second->layers.removeAt(0);
    delete second;
    button->imageSet->setImage(0, arrow);
    button->imageSet->setImage(1, icon);
    button->imageSet->ranges[S("DynListArrow")] = {0, 0};
    button->imageSet->ranges[S("Icon")] = {1, 1};
    auto* source = make<SubListSource>(tree, "test:sublist-source", "subs", {});
    ASSERT_NE(source, nullptr);
    source->names = {"[IMG=is.button#Icon:Icon]x", "two", "three"};

    const int X = 40, Y = 10, W = 120;
    CTextView* v = view({{"text-source", "subs"}, {"dynamic-list-parent-id", "-1"}}, {X, Y, W, 60});
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->subListArrow, arrow);
    v->updateHighlightAreas();
    render({top, v});
    // The arrow: flush right, centred on the line of paragraph 1 (top 17, height 17): from row
    // 17 + (17 - 8) / 2 = 21.5, rounded 22, below the view's top, in the hover colour.
    const int ax = X + W - 6, ay = Y + 22;
    EXPECT_EQ(bgr(picture, ax, ay), bgrOf(0, 150, 0));
    EXPECT_EQ(bgr(picture, ax + 5, ay + 7), bgrOf(0, 150, 0));
    EXPECT_EQ(bgr(picture, ax - 1, ay), kWhite);
    EXPECT_EQ(bgr(picture, ax, ay - 1), kWhite);
    // No arrow on the lines of paragraphs 0 and 2.
    EXPECT_EQ(bgr(picture, ax + 2, Y + 8), kWhite);
    EXPECT_EQ(bgr(picture, ax + 2, Y + 2 * kLine + 8), kWhite);
    // The icon's layers in "Icon" and "Icon[2]": a 10-pixel image on a line of height 17 sits with its
    // top at ascent - (cap height + 10) / 2 = 14 - 10.5 = 3.5, rounded 4.
    EXPECT_EQ(bgr(picture, X + 2, Y + 4), bgrOf(250, 100, 0));
    EXPECT_EQ(bgr(picture, X + 7, Y + 13), bgrOf(0, 100, 250));
    EXPECT_EQ(bgr(picture, X + 2, Y + 3), kWhite);
    EXPECT_EQ(CTextView::getImageColorSuffix(*icon->layers[1]).toUtf8(), "[2]");
    EXPECT_EQ(CTextView::getImageColorSuffix(*icon->layers[0]).toUtf8(), "");
    // The glyph after the icon, in the text colour.
    EXPECT_EQ(bgr(picture, X + 10 + 3, Y + 7), bgrOf(10, 20, 30));
    // Selected, the paragraph's glyphs take the selection text colour; the icon keeps its colours.
    v->wrapper->isSelectable = true;
    ASSERT_TRUE(v->wrapper->setSelectedParagraph(0));
    render({top, v});
    EXPECT_EQ(bgr(picture, X + 10 + 3, Y + 7), bgrOf(0, 150, 150));
    EXPECT_EQ(bgr(picture, X + 2, Y + 4), bgrOf(250, 100, 0));
    EXPECT_EQ(bgr(picture, X + 7, Y + 13), bgrOf(0, 100, 250));
    EXPECT_EQ(bgr(picture, X + 2, Y + 3), bgrOf(150, 150, 0));
}

// Blank runs take the line's extra space; the paragraph open in the edit box is left to the edit box.
TEST_F(TextDraw, SpaceExtraAndTheEditedParagraph) {
    const int X = 10, Y = 10;
    CTextView* v = view({}, {X, Y, 150, 40});
    ASSERT_NE(v, nullptr);
    setParagraphs(v, {"A B", "C"});
    v->wrapper->paragraphs[0]->lines[0]->spaceExtra = 10;
    render({top, v});
    EXPECT_EQ(bgr(picture, X + 2 * kAdvance + 3, Y + 7), kWhite);
    EXPECT_EQ(bgr(picture, X + 2 * kAdvance + 10 + 3, Y + 7), bgrOf(10, 20, 30));
    v->editedParagraph = 0;
    render({top, v});
    EXPECT_EQ(bgr(picture, X + 3, Y + 7), kWhite);
    EXPECT_EQ(bgr(picture, X + 3, Y + kLine + 7), bgrOf(10, 20, 30));
}

// A text centred in a tall view lies lower than its index keys: every sector finds its lines.
TEST_F(TextDraw, CentredTextTallerThanASector) {
    const int H = 400, n = 10;
    CTextView* v = view({{"text-alignment-v", "center"}}, {0, 0, 100, H});
    ASSERT_NE(v, nullptr);
    setParagraphs(v, {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
    render({top, v}, 128, 512);
    const double offset = (H - n * kLine) * 0.5; // 115
    for (int p = 0; p < n; ++p) {
        const int lineTop = int(std::lround(p * kLine + offset));
        SCOPED_TRACE(p);
        EXPECT_EQ(bgr(picture, 3, lineTop + 1), bgrOf(10, 20, 30));
        EXPECT_EQ(bgr(picture, 3, lineTop + 12), bgrOf(10, 20, 30));
        EXPECT_EQ(bgr(picture, 3, lineTop + 15), kWhite);
    }
    EXPECT_EQ(bgr(picture, 3, int(offset) - 2), kWhite);
}

// The picture of a few views, for looking at: rows, colours, a disabled paragraph, the caret and
// selection overlay, justified and centred text, a text shifted by the auto-scroll offset.
TEST_F(TextDraw, ScreenshotOfAFewViews) {
    CTextView* a = view({{"disabled-paragraph-opacity", "0.4"}}, {8, 8, 240, 70}, "a");
    setParagraphs(a, {"Plain [C1]one[/C1] [C2]two[/C2]", "Selected row", "[N/A]Disabled", "Hovered"});
    a->wrapper->isSelectable = true;
    a->wrapper->setSelectedParagraph(1);
    a->wrapper->hoveredParagraph = 3;
    a->updateHighlightAreas();
    CTextView* b = view({{"is-text-wrapped", "true"}, {"text-alignment", "justify"}}, {8, 90, 120, 90}, "b");
    setParagraphs(b, {"wrapped and justified text in a narrow view"});
    b->wrapper->setPositionAtIndex(0, 4, b->wrapper->caret, false, true, false);
    b->wrapper->isCaretShown = true;
    b->updateHighlightAreas();
    CTextView* c = view({{"text-alignment", "center"}, {"text-alignment-v", "center"}}, {136, 90, 112, 90}, "c");
    setParagraphs(c, {"centred", "both ways"});
    c->wrapper->selectAll(false);
    c->updateHighlightAreas();
    CTextView* d = view({}, {8, 190, 120, 20}, "d");
    setParagraphs(d, {"shifted by the offset"});
    d->textOffsetX = -30;
    render({top, a, b, c, d}, 256, 224);
    const char* dir = std::getenv("QOR_TEXT_PICTURE_DIR");
    const std::string path = std::string(dir ? dir : ::testing::TempDir().c_str()) + "/text-views.png";
    ASSERT_TRUE(savePng(path, picture)) << path;
    // The wrapped view: a justified first line runs to the view's right edge.
    EXPECT_EQ(bgr(picture, 8 + 3, 90 + 7), bgrOf(10, 20, 30));
    // The shifted text is drawn from 30 pixels left of its view, inside the view only.
    EXPECT_EQ(bgr(picture, 7, 197), kWhite);
    // Pen x of "t", the fifth glyph: 8 - 30 + 4 x 7 = 6; its block covers 7 .. 11.
    EXPECT_EQ(bgr(picture, 8, 197), bgrOf(10, 20, 30));
}

} // namespace

// The mark-up layout of one paragraph with the fixture font (advance 7, ascent 14, descent 3, body
// inset 3): tags, masking, glyph styles and colours, line breaks, wrapping, alignment, inline images.
#include "TextSupport.h"

#include "Core/CClassRegistry.h"
#include "Core/CObject.h"
#include "Core/ObjectTestSupport.h"
#include "Other/CImageSet.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/UIResourceCreators.h"

#include <vector>

using namespace texttest;
using qor::CTextLine;
using qor::CTextWrapper;

namespace {

struct Layout {
    // setFontObject answers null when it succeeds.
    Layout() { EXPECT_EQ(w.setFontObject(&fonts.family), nullptr); }
    // Lays out one paragraph and answers it.
    const qor::CTextParagraph& lay(const char* text) {
        // Every call clears the wrapper first, so a case reads each returned paragraph before the
        // next lay.
        w.clearParagraphs();
        w.addParagraph(S(text));
        return w.getParagraph(0);
    }
    std::vector<std::string> lines(const char* text) {
        const qor::CTextParagraph& p = lay(text);
        std::vector<std::string> out;
        // Renders each laid-out line as text through lineText.
        for (const CTextLine* line : p.lines) out.push_back(lineText(w, 0, *line));
        return out;
    }
    Fonts fonts;
    CTextWrapper w;
};

using Lines = std::vector<std::string>;

} // namespace

TEST(TextLayout, MarkupTable) {
    const struct {
        const char* text;
        Lines lines;
        double width; // of the first line
    } rows[] = {
        {"[b]x", {"[b]x"}, 28},
        {"[B]x", {"x"}, 7},
        {"[B][B]x[/B]y", {"xy"}, 14},
        {"a[BR]", {"a", ""}, 7},
        {"a[BR]b", {"a", "b"}, 7},
        {"a\nb", {"a", "b"}, 7},
        {"[]", {"[]"}, 14},
        {"[", {"["}, 7},
        {"x[", {"x["}, 14},
        {"[B", {"[B"}, 14},
        {"[[B]x", {"[x"}, 14},
        {"[B x]y", {"[B x]y"}, 42},
        {"[IMG=nosuch#x]", {"[IMG=nosuch#x]"}, 98},
        {"[IMG=is.button]", {"[IMG=is.button]"}, 105},
        {"a\tb", {"ab"}, 14},
        {"[/I]z", {"z"}, 7},
    };
    // Each row builds a fresh wrapper, left-aligned and 300 wide. Only upper-case tags are read,
    // so "[b]x" stays four glyphs, 4 × 7 = 28. Text that does not form a tag stays literal, as in
    // "[", "[B" and "[B x]y" at 6 × 7 = 42. An image tag with no image set found also stays
    // literal: "[IMG=nosuch#x]" has 14 characters, 98. A tab is dropped, and a stray "[/I]" is
    // consumed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        Layout l;
        l.w.setAlignment(CTextWrapper::kLeft);
        l.w.setWidth(300);
        EXPECT_EQ(l.lines(row.text), row.lines);
        // Only the first line's width is checked; a row with two lines still measures only its
        // first.
        EXPECT_EQ(l.w.getParagraph(0).lines[0]->width, row.width);
    }
}

TEST(TextLayout, StylesPickFontsAndColours) {
    Layout l;
    l.w.setWidth(300);
    const qor::CTextParagraph& p = l.lay("[B]bold[/B] plain");
    ASSERT_EQ(p.lines.count(), 1);
    const CTextLine& line = *p.lines[0];
    // Ten runs: four bold glyphs, the blank and five glyphs of "plain".
    ASSERT_EQ(line.runs.count(), 10);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(line.runs[i].image, l.fonts.bold()->glyph("bold"[i]));
    EXPECT_EQ(line.runs[4].image, l.fonts.regular()->glyph(' '));
    EXPECT_TRUE(line.runs[4].isSpace);
    EXPECT_EQ(line.runs[5].image, l.fonts.regular()->glyph('p'));
    // Text indexes count the raw markup. 'b' is at 3, after "[B]", and the blank at 11 = 3 + 4 +
    // 4, after "bold[/B]".
    EXPECT_EQ(line.runs[0].textIndex, 3);
    EXPECT_EQ(line.runs[4].textIndex, 11);

    const qor::CTextParagraph& c = l.lay("[C1][C2]x[/C2]y[/C1]z");
    ASSERT_EQ(c.lines[0]->runs.count(), 3);
    // Colours nest. Closing C2 returns to C1, and closing C1 returns to code 0.
    EXPECT_EQ(c.lines[0]->runs[0].colorCode, 2);
    EXPECT_EQ(c.lines[0]->runs[1].colorCode, 1);
    EXPECT_EQ(c.lines[0]->runs[2].colorCode, 0);

    // Superscript sits half a capital height higher.
    const qor::CTextParagraph& s = l.lay("a[SUP]b");
    EXPECT_EQ(s.lines[0]->runs[0].offsetY, 14);
    // The plain run sits on the ascent 14. The raised 'b' at 8.5 is 5.5 higher.
    EXPECT_EQ(s.lines[0]->runs[1].offsetY, 8.5);
    EXPECT_EQ(s.lines[0]->runs[1].image, l.fonts.regular()->glyph('b')); // regular stands in
}

TEST(TextLayout, PasswordMasksTheMarkup) {
    Layout l;
    l.w.isPassword = true;
    l.w.setWidth(300);
    const qor::CTextParagraph& p = l.lay("[B]x");
    // Masking covers all four characters of "[B]x", tags included, while the stored text keeps the
    // markup.
    ASSERT_EQ(p.lines[0]->runs.count(), 4);
    for (const qor::CTextRun& run : p.lines[0]->runs) EXPECT_EQ(run.image, l.fonts.regular()->glyph('*'));
    EXPECT_EQ(p.text.toUtf8(), "[B]x");
}

TEST(TextLayout, WrappingTable) {
    const struct {
        const char* text;
        double available;
        int32_t alignment;
        Lines lines;
        std::vector<double> widths;
        std::vector<double> spaceExtra;
    } rows[] = {
        {"aaa bbb", 40, CTextWrapper::kLeft, {"aaa", "bbb"}, {22, 21}, {0, 0}},
        {"aaa bbb", 40, CTextWrapper::kJustify, {"aaa", "bbb"}, {22, 21}, {0, 0}},
        {"abcdefghij", 20, CTextWrapper::kLeft, {"abcdefghij"}, {70}, {0}},
        {"a b cc dd", 40, CTextWrapper::kJustify, {"a b", "cc dd"}, {22, 35}, {18, 0}},
        {"aaaaa b", 40, CTextWrapper::kLeft, {"aaaaa", "b"}, {36, 7}, {0, 0}},
        {"aa  bbbb", 40, CTextWrapper::kLeft, {"aa ", "bbbb"}, {22, 28}, {0, 0}},
        {"aa[BR]bb cc", 40, CTextWrapper::kJustify, {"aa", "bb cc"}, {14, 35}, {0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.text << " / " << row.available << " / " << row.alignment);
        Layout l;
        l.w.setTextWrapped(true);
        l.w.setAlignment(row.alignment);
        l.w.insetLeft = 3;
        l.w.insetRight = 2;
        // With insets 3 and 2, a width of available + 5 leaves exactly the row's available width
        // for text. Every line then starts at x 3.
        l.w.setWidth(row.available + 5);
        // A word longer than the width is not broken ("abcdefghij" stays one 70-wide line). Under
        // justify the first line of "a b cc dd" gets 40 − 22 = 18 extra on its blank. The last
        // line gets no extra, and neither does a line ended by [BR].
        EXPECT_EQ(l.lines(row.text), row.lines);
        const qor::CTextParagraph& p = l.w.getParagraph(0);
        ASSERT_EQ(p.lines.count(), int(row.widths.size()));
        for (int i = 0; i < p.lines.count(); ++i) {
            EXPECT_EQ(p.lines[i]->width, row.widths[i]) << i;
            EXPECT_EQ(p.lines[i]->spaceExtra, row.spaceExtra[i]) << i;
            EXPECT_EQ(p.lines[i]->x, 3) << i;
        }
    }
}

TEST(TextLayout, WrapRestartKeepsTheStyleOfTheBlank) {
    Layout l;
    l.w.setTextWrapped(true);
    l.w.setAlignment(CTextWrapper::kLeft);
    l.w.setWidth(40);
    // The bold tag is read before the overflow, but the line restarts behind the blank.
    const qor::CTextParagraph& p = l.lay("aaa b[B]bb");
    ASSERT_EQ(p.lines.count(), 2);
    ASSERT_EQ(p.lines[1]->runs.count(), 3);
    EXPECT_EQ(p.lines[1]->runs[0].image, l.fonts.regular()->glyph('b'));
    EXPECT_EQ(p.lines[1]->runs[1].image, l.fonts.bold()->glyph('b'));
}

TEST(TextLayout, NarrowWrappedAreaHasNoLines) {
    Layout l;
    l.w.setTextWrapped(true);
    l.w.insetLeft = 10;
    // An inset of 10 in a width of 10.5 leaves 0.5, too narrow for any glyph. The paragraph gets
    // no lines, yet the text size still reports one line height, 14 + 3 = 17.
    l.w.setWidth(10.5);
    EXPECT_EQ(l.lay("abc").lines.count(), 0);
    double width = 0, height = 0;
    l.w.getTextSize(width, height);
    EXPECT_EQ(height, 17);
}

TEST(TextLayout, AlignmentTable) {
    const struct {
        int32_t alignment;
        const char* text;
        double x;
    } rows[] = {
        {CTextWrapper::kLeft, "abc", 4},       {CTextWrapper::kCentred, "abc", 39.5},
        {CTextWrapper::kRight, "abc", 72},     {CTextWrapper::kJustify, "abc", 4},
        {CTextWrapper::kLeft, "", 4},          {CTextWrapper::kCentred, "", 50},
        {CTextWrapper::kRight, "", 93},        {CTextWrapper::kJustify, "", 4},
    };
    // Insets 4 and 5 in a width of 100 for every alignment; justify places a single line as left
    // does. An empty paragraph still gets one line of height 17.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.alignment << " '" << row.text << "'");
        Layout l;
        l.w.setAlignment(row.alignment);
        l.w.insetLeft = 4;
        l.w.insetRight = 5;
        l.w.setWidth(100);
        const qor::CTextParagraph& p = l.lay(row.text);
        ASSERT_EQ(p.lines.count(), 1);
        EXPECT_EQ(p.lines[0]->x, row.x);
        EXPECT_EQ(p.lines[0]->height, 17);
    }
}

// Inline images come from image-set objects below the shared root.
class TextLayoutImages : public ::testing::Test {
protected:
    // The class registry and shared root are reset before the core and UI-resource creators are
    // registered. A new root is created and the tree "is" > "button" (an image set) is loaded
    // under it. The set is then given three images and four named ranges; "Empty" points at slots
    // 40 and 41, which hold no image.
    void SetUp() override {
        using objtest::Entry;
        using objtest::compile;
        using objtest::errorText;
        using objtest::registerDescription;
        qor::clearClassRegistry();
        qor::CObject::setSharedRoot(nullptr);
        ASSERT_EQ(qor::buildClassRegistry({qor::coreCreatorTable(), qor::uiResourceCreatorTable()}), nullptr);
        shared_ = qor::CObject::create(&qor::baseDescriptor());
        shared_->initAsRoot();
        qor::CObject::setSharedRoot(shared_);
        Entry root("core:object", "");
        Entry is("core:object", "is");
        is.child(Entry("imageset", "button"));
        root.child(is);
        registerDescription("texttest/tree", compile(root));
        ASSERT_EQ(errorText(shared_->loadFromResource(S("texttest/tree"), false)), "");
        auto* object = dynamic_cast<qor::CImageSetObject*>(shared_->findObject(S("is.button")));
        ASSERT_NE(object, nullptr);
        object->imageSet = new qor::CImageSet();
        object->imageSet->setImage(1, makeImage(12, 10, 0));  // "IconRMB": small, centred
        object->imageSet->setImage(2, makeImage(20, 30, 0));  // "Tall": taller than the line
        object->imageSet->setImage(3, makeImage(90, 2, 0));   // "HR": the rule
        object->imageSet->ranges[S("IconRMB")] = {1, 1};
        object->imageSet->ranges[S("Tall")] = {2, 2};
        object->imageSet->ranges[S("HR")] = {3, 3};
        object->imageSet->ranges[S("Empty")] = {40, 41};
    }
    // Destroys the root and empties the registry, so other cases do not see these classes.
    void TearDown() override {
        qor::CObject::destroyObject(shared_);
        qor::CObject::setSharedRoot(nullptr);
        qor::clearClassRegistry();
    }
    qor::CObject* shared_ = nullptr;
};

TEST_F(TextLayoutImages, ImageRunsKindsAndCentring) {
    Layout l;
    l.w.setAlignment(CTextWrapper::kLeft);
    l.w.setWidth(300);
    // The name after ':' becomes an image kind of the paragraph, and the run's kindIndex points at
    // it.
    const qor::CTextParagraph& p = l.lay("[IMG=is.button#IconRMB:HIDIcon] x");
    ASSERT_EQ(p.lines.count(), 1);
    const CTextLine& line = *p.lines[0];
    ASSERT_EQ(line.runs.count(), 3);
    EXPECT_FALSE(line.runs[0].isGlyph);
    EXPECT_EQ(line.runs[0].kindIndex, 0);
    EXPECT_EQ(line.runs[0].advance, 12);
    EXPECT_EQ(line.runs[0].textIndex, 0);
    // Centres the 10-high image on 11, half of which is 5.5: 14 − (11 + 10)/2 = 3.5.
    EXPECT_EQ(line.runs[0].offsetY, 14 - (11 + 10) * 0.5);
    ASSERT_EQ(p.imageKinds.count(), 1);
    EXPECT_EQ(p.imageKinds[0]->toUtf8(), "HIDIcon");
    // The blank follows the whole 31-character tag.
    EXPECT_EQ(line.runs[1].textIndex, 31);
    EXPECT_EQ(line.height, 17);
    EXPECT_EQ(line.topExtra, 0);
    // 12 for the image plus 7 + 7 for the blank and 'x' gives 26.
    EXPECT_EQ(line.width, 26);

    // A tall image makes the line as tall as the image and shifts the runs down.
    l.w.setLineHeightModifier(2);
    const qor::CTextParagraph& t = l.lay("a[IMG=is.button#Tall]");
    // 32 is the image's 30 plus the modifier 2. topExtra is (11 + 30)/2 − 14 = 6.5.
    EXPECT_EQ(t.lines[0]->height, 32);
    EXPECT_EQ(t.lines[0]->topExtra, (11 + 30) * 0.5 - 14);
    // Without a ":kind" part the run has kindIndex −1, and the paragraph has no kinds.
    EXPECT_EQ(t.lines[0]->runs[1].kindIndex, -1);
    EXPECT_EQ(t.imageKinds.count(), 0);
}

TEST_F(TextLayoutImages, MissingImagesStayText) {
    objtest::DebugLines log;
    Layout l;
    l.w.setAlignment(CTextWrapper::kLeft);
    l.w.setWidth(400);
    // A missing range logs one line and leaves the tag as text.
    EXPECT_EQ(l.lines("[IMG=is.button#Nope]"), Lines{"[IMG=is.button#Nope]"});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "Range not found <Nope>");
    // A path that is not an image set, an empty path and a tag without '#' all stay literal.
    EXPECT_EQ(l.lines("[IMG=is#IconRMB]"), Lines{"[IMG=is#IconRMB]"});
    EXPECT_EQ(l.lines("[IMG=#IconRMB]"), Lines{"[IMG=#IconRMB]"});
    EXPECT_EQ(l.lines("[IMG=:x]"), Lines{"[IMG=:x]"});
    // A range without images is consumed as a tag but adds no run.
    EXPECT_EQ(l.lines("a[IMG=is.button#Empty:K]b"), (Lines{"ab"}));
}

TEST_F(TextLayoutImages, HorizontalRule) {
    // In every alignment the rule's line starts at x 0 and has no width, and its run advances 0.
    // The height 5 is the rule's 2 plus the modifier 3.
    for (int32_t alignment : {CTextWrapper::kCentred, CTextWrapper::kRight, CTextWrapper::kLeft}) {
        Layout l;
        l.w.setAlignment(alignment);
        l.w.setLineHeightModifier(3);
        l.w.setWidth(200);
        const qor::CTextParagraph& p = l.lay("[IMG=is.button#HR:Action]");
        ASSERT_EQ(p.lines.count(), 1);
        EXPECT_EQ(p.lines[0]->height, 5);
        EXPECT_EQ(p.lines[0]->x, 0);
        EXPECT_EQ(p.lines[0]->width, 0);
        ASSERT_EQ(p.lines[0]->runs.count(), 1);
        EXPECT_EQ(p.lines[0]->runs[0].advance, 0);
    }
}

// The text view object on the views' fixture (headless): creation and initialisation, the attribute
// handlers, the compact size and the scroll offsets and ratios.
#include "TextViewFixture.h"

#include "UI/CValueList.h"
#include "UI/CViewArea.h"

using namespace viewstest;
using qor::CTextView;
using qor::CTextWrapper;
using texttest::TextView;


// All three click flags are given as true, yet only the double-click one stays set. The clip
// indices below are checked as offsets from totalClipArea.
TEST_F(TextView, InitReadsItsAttributesAndMakesTheWrapper) {
    CTextView* view = text({{"is-password", "true"},
                            {"is-read-only", "true"},
                            {"is-editbox-on-dblclick", "true"},
                            {"is-editbox-on-click", "true"},
                            {"is-editbox-on-singleclick", "true"},
                            {"max-paragraph-length", "4"},
                            {"allow-no-paragraphs", "true"},
                            {"disabled-paragraph-opacity", "0.33"},
                            {"title", "abcdefg"}});
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->wrapper, nullptr);
    EXPECT_TRUE(view->viewIsTextView());
    EXPECT_TRUE(view->wrapper->isPassword);
    EXPECT_TRUE(view->wrapper->isReadOnly);
    EXPECT_TRUE(view->isEditboxOnDblclick);
    EXPECT_FALSE(view->isEditboxOnClick);
    EXPECT_FALSE(view->isEditboxOnSingleclick);
    EXPECT_EQ(view->wrapper->maxParagraphLength, 4);
    // The length limit of 4 cuts the title "abcdefg" to "abcd" in the stored paragraph.
    EXPECT_EQ(view->wrapper->getParagraph(0).text.toUtf8(), "abcd");
    EXPECT_EQ(view->disabledParagraphOpacity, 0.33);
    EXPECT_EQ(view->textClipArea, view->totalClipArea);
    // Six clip areas of its own after the view's.
    EXPECT_EQ(view->caretClipArea, view->totalClipArea + 1);
    EXPECT_EQ(view->selectionClipAreas[2], view->totalClipArea + 6);
    // The count shows that the selection slot at +6 is the last one, making seven slots from
    // totalClipArea on.
    EXPECT_EQ(view->clipAreas.count(), view->totalClipArea + 7);
}

TEST_F(TextView, AlignmentAttributes) {
    const struct {
        const char* value;
        int32_t code;
    } rows[] = {{"left", 1}, {"right", 2}, {"justify", 3}, {"center", 0}, {"", 0}, {"Left", 0}};
    CTextView* view = text({});
    ASSERT_NE(view, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        ASSERT_EQ(errorText(view->setAttribute(S("text-alignment"), S(row.value), true)), "");
        EXPECT_EQ(view->wrapper->alignment, row.code);
    }
    // Top is the vertical alignment before any value is set.
    EXPECT_EQ(view->wrapper->verticalAlignment, CTextWrapper::kVerticalTop);
    // Every value other than exactly "top", including empty text and "Top", centres the text
    // vertically.
    for (const char* value : {"center", "", "Top"}) {
        ASSERT_EQ(errorText(view->setAttribute(S("text-alignment-v"), S(value), true)), "");
        EXPECT_EQ(view->wrapper->verticalAlignment, CTextWrapper::kVerticalCentred) << value;
    }
    ASSERT_EQ(errorText(view->setAttribute(S("text-alignment-v"), S("top"), true)), "");
    EXPECT_EQ(view->wrapper->verticalAlignment, CTextWrapper::kVerticalTop);
}

TEST_F(TextView, FontNameErrors) {
    CTextView* view = text({});
    ASSERT_NE(view, nullptr);
    // An empty name is an error and leaves fontName at "fonts".
    std::string error = errorText(view->setAttribute(S("font-name"), S(""), true));
    EXPECT_NE(error.find("Attribute 'font-name' is empty"), std::string::npos) << error;
    EXPECT_EQ(view->fontName.toUtf8(), "fonts");
    error = errorText(view->setAttribute(S("font-name"), S("no.such.font"), true));
    // The error names the view's source file.
    EXPECT_NE(error.find("Font 'no.such.font' not found."), std::string::npos) << error;
    EXPECT_NE(error.find("Sources/UI/CTextView"), std::string::npos) << error;
    // A second set of the same unknown name returns no error.
    EXPECT_EQ(errorText(view->setAttribute(S("font-name"), S("no.such.font"), true)), "");
    // The wrapper keeps the font it had.
    EXPECT_EQ(view->wrapper->fonts[qor::CFontObject::kRegular], fonts->styles[qor::CFontObject::kRegular]);
}

TEST_F(TextView, TitleReplacesTheTextAndIsIgnoredWhileFocused) {
    CTextView* view = text({{"title", "one"}});
    ASSERT_NE(view, nullptr);
    // An extra paragraph is added so the next set can show the title collapsing the text.
    view->wrapper->addParagraph(S("two"));
    ASSERT_EQ(errorText(view->setAttribute(S("title"), S("one"), true)), "");
    // Setting the same title again still replaces the paragraphs, so two become one.
    EXPECT_EQ(view->wrapper->paragraphCount(), 1);
    view->wrapper->update();
    ASSERT_EQ(errorText(view->setAttribute(S("title"), S("one"), true)), "");
    // Once laid out, the same title marks nothing dirty, so no layout runs again.
    EXPECT_TRUE(view->wrapper->dirtyParagraphs.isEmpty());
    EXPECT_FALSE(view->wrapper->layoutDirty);
    view->hasFocus = true;
    // While the view has focus, the title is not applied and the current text stays.
    ASSERT_EQ(errorText(view->setAttribute(S("title"), S("typed"), true)), "");
    EXPECT_EQ(view->wrapper->getParagraph(0).text.toUtf8(), "one");
    view->hasFocus = false;
    // The wrapper strips the "[N/A]" marker and disables the paragraph. The view's title keeps the
    // raw text.
    ASSERT_EQ(errorText(view->setAttribute(S("title"), S("[N/A]two"), true)), "");
    EXPECT_EQ(view->wrapper->getParagraph(0).text.toUtf8(), "two");
    EXPECT_TRUE(view->wrapper->getParagraph(0).isDisabled);
    EXPECT_EQ(view->title.toUtf8(), "[N/A]two");
}

TEST_F(TextView, SpacingAttributesScale) {
    // Spacing attributes are multiplied by the UI scale: 2 × 1.25 = 2.5. The unparsable "x" gives
    // 0.
    qor::setUIScaleFactor(1.25);
    CTextView* view = text({{"line-height-modifier", "2"}, {"paragraph-spacing", "x"}});
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->wrapper->lineHeightModifier, 2.5);
    EXPECT_EQ(view->wrapper->paragraphSpacing, 0);
}

TEST_F(TextView, CompactSize) {
    const struct {
        bool readOnly;
        bool wrapped;
        double width; // expected "compact-width"; -1: not written
    } rows[] = {{true, false, 21 / 1.5}, {false, false, 23 / 1.5}, {true, true, -1}};
    qor::setUIScaleFactor(1.5);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(n);
        const std::string name = "t" + std::to_string(n++);
        CTextView* view = text({{"title", "abc"},
                                {"is-read-only", row.readOnly ? "true" : "false"},
                                {"is-text-wrapped", row.wrapped ? "true" : "false"}},
                               name.c_str());
        ASSERT_NE(view, nullptr);
        // Ascent 14 and descent 3 at 1.5: 21 + 5 pixels high.
        EXPECT_EQ(view->wrapper->ascent, 21);
        EXPECT_EQ(view->wrapper->descent, 5);
        if (row.wrapped) {
            EXPECT_TRUE(view->getAttrString(S("compact-width")).isEmpty());
        } else {
            EXPECT_DOUBLE_EQ(real(view, "compact-width"), row.width);
        }
        // A wrapped text without a width has no lines: the height of an empty text.
        EXPECT_DOUBLE_EQ(real(view, "compact-height"), 26 / 1.5);
    }
}

TEST_F(TextView, ScrollRatiosAndOffsets) {
    // 20 lines of 20 pixels: content 400 high.
    std::string lines = "a";
    for (int i = 1; i < 20; ++i) lines += "[BR]a";
    const struct {
        const char* offset;
        double ratio;
        double expected;
    } rows[] = {{"0.9", 0.25, 0.75}, {"0.5", 0.25, 0.5}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        const std::string name = "s" + std::to_string(n++);
        // The modifier of 3 on the fixture line height of 17 gives 20 pixels per line.
        CTextView* view = text({{"title", lines}, {"line-height-modifier", "3"}, {"is-scrollable", "true"},
                                {"is-read-only", "true"}},
                               name.c_str());
        ASSERT_NE(view, nullptr);
        // ratio-y comes out as 100 / 400 from the two heights given here.
        place(view, {0, 0, 50, 400}, {0, 0, 50, 100});
        ASSERT_EQ(errorText(view->setAttribute(S("offset-y"), S(row.offset), true)), "");
        // The ratios and the clamped offset are written by this update, so they are read only
        // after it.
        ASSERT_EQ(errorText(view->updateCompactSize()), "");
        EXPECT_DOUBLE_EQ(real(view, "ratio-y"), row.ratio);
        EXPECT_DOUBLE_EQ(real(view, "offset-y"), row.expected);
        EXPECT_DOUBLE_EQ(real(view, "ratio-x"), 1.0); // 50 visible of 7
    }

    // Visible 199 of 200: the ratio becomes 1 and any offset 0.
    CTextView* nearly = text({{"title", "a[BR]a[BR]a[BR]a[BR]a[BR]a[BR]a[BR]a[BR]a[BR]a"},
                              {"is-scrollable", "true"},
                              {"line-height-modifier", "3"},
                              {"is-read-only", "true"}},
                             "nearly");
    ASSERT_NE(nearly, nullptr);
    place(nearly, {0, 0, 50, 200}, {0, 0, 50, 199});
    ASSERT_EQ(errorText(nearly->setAttribute(S("offset-y"), S("0.3"), true)), "");
    ASSERT_EQ(errorText(nearly->updateCompactSize()), "");
    EXPECT_EQ(real(nearly, "ratio-y"), 1.0);
    EXPECT_EQ(real(nearly, "offset-y"), 0.0);

    // Not scrollable: no writes.
    CTextView* fixed = text({{"title", lines}}, "fixed");
    ASSERT_NE(fixed, nullptr);
    place(fixed, {0, 0, 50, 100});
    ASSERT_EQ(errorText(fixed->updateCompactSize()), "");
    EXPECT_TRUE(fixed->getAttrString(S("ratio-y")).isEmpty());
    EXPECT_TRUE(fixed->getAttrString(S("offset-y")).isEmpty());
}

// 20 paragraphs of 20 pixels with 100 visible give a ratio of 0.25, as in the previous test. The
// offset written when scrolling stays within 0 to 0.75.
TEST_F(TextView, ScrollToSelectedParagraph) {
    CTextView* view = text({{"is-scrollable", "true"}, {"is-read-only", "true"}, {"line-height-modifier", "3"}});
    ASSERT_NE(view, nullptr);
    view->wrapper->clearParagraphs();
    for (int i = 0; i < 20; ++i) view->wrapper->addParagraph(S("p"));
    place(view, {0, 0, 50, 400}, {0, 0, 50, 100});
    ASSERT_EQ(errorText(view->updateCompactSize()), "");
    ASSERT_EQ(real(view, "ratio-y"), 0.25);

    const struct {
        int selected;
        double expected; // -1: unchanged
    } rows[] = {{-1, -1}, {0, -1}, {10, (200 + 220 - 100) * 0.5 / 400}, {19, 0.75}, {25, 0.75}, {1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selected);
        // The offset is reset before each row, so an unchanged offset reads back as 0.123.
        ASSERT_EQ(errorText(view->setAttribute(S("offset-y"), S("0.123"), true)), "");
        view->wrapper->selectedParagraph = row.selected;
        ASSERT_EQ(errorText(view->scrollToSelectedParagraph()), "");
        EXPECT_DOUBLE_EQ(real(view, "offset-y"), row.expected < 0 ? 0.123 : row.expected);
    }
}

// The list is made beforehand under top, with the path "x.y.z" written into its name with each dot
// as "--". Each member view appends its full name to the list's items and titles in creation
// order.
TEST_F(TextView, TabGroupMembersJoinTheRootViewsList) {
    auto* list = make<qor::CValueList>(top, "ui:value-list-manual", "tab-group-value-list-x--y--z", {});
    ASSERT_NE(list, nullptr);
    CTextView* first = text({{"tab-group", "x.y.z"}}, "first");
    CTextView* second = text({{"tab-group", "x.y.z"}}, "second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The stored path is the list's name with a leading dot.
    EXPECT_EQ(first->tabGroupPath.toUtf8(), ".tab-group-value-list-x--y--z");
    ASSERT_EQ(list->items.count(), 2);
    EXPECT_EQ(*list->items[0], first->fullName);
    EXPECT_EQ(*list->items[1], second->fullName);
    EXPECT_EQ(*list->titles[1], second->fullName);

    // Without the list and without a template to make it from, the initialisation fails.
    make<CTextView>(top, "ui:textview", "lonely", {{"tab-group", "other"}});
    EXPECT_NE(lastError.find("Sources/UI/CTextView"), std::string::npos) << lastError;
}

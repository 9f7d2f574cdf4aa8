// The text view's wrapper: paragraphs, the "[N/A]" marker, dirty tracking, the positions pass and the
// text size, with the fixture font (advance 7, ascent 14, descent 3, body inset 3).
#include "TextSupport.h"

#include "Core/CError.h"
#include "TestErrors.h"

using namespace texttest;
using qor::CTextWrapper;

namespace {

// A wrapper with the fixture fonts, left-aligned, 200 pixels wide.
struct Wrapper {
    Wrapper() {
        EXPECT_EQ(w.setFontObject(&fonts.family), nullptr);
        w.setAlignment(CTextWrapper::kLeft);
        w.setWidth(200);
    }
    Fonts fonts;
    CTextWrapper w;
};

} // namespace

TEST(TextWrapper, StoresTheNotAvailableMarkerAndTheLengthLimit) {
    const struct {
        const char* text;
        int limit;
        const char* stored;
        bool disabled;
    } rows[] = {
        {"[N/A]Preset", 0, "Preset", true}, {"[N/A]", 0, "", true},       {"[N/A", 0, "[N/A", false},
        {"x[N/A]", 0, "x[N/A]", false},     {"[n/a]x", 0, "[n/a]x", false}, {"abcdef", 3, "abc", false},
        {"[N/A]abcdef", 3, "abc", true},    {"ab", 3, "ab", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        CTextWrapper w;
        w.maxParagraphLength = row.limit;
        EXPECT_EQ(w.addParagraph(S("first")), 0);
        EXPECT_EQ(w.addParagraph(S(row.text)), 1);
        EXPECT_EQ(w.getParagraph(1).text.toUtf8(), row.stored);
        EXPECT_EQ(w.getParagraph(1).isDisabled, row.disabled);
        EXPECT_FALSE(w.getParagraph(0).isDisabled);
    }
}

TEST(TextWrapper, FontObjectGivesMetricsAndFallsBackToRegular) {
    CTextWrapper w;
    const std::string error = qortest::errorText(w.setFontObject(nullptr));
    EXPECT_NE(error.find("Font object is empty."), std::string::npos) << error;
    EXPECT_NE(error.find("UI/CTextWrapper"), std::string::npos) << error;
    EXPECT_EQ(w.fonts[3], nullptr);

    Fonts fonts(false);
    ASSERT_EQ(w.setFontObject(&fonts.family), nullptr);
    for (const qor::CFont* font : w.fonts) EXPECT_EQ(font, fonts.regular());
    EXPECT_EQ(w.ascent, 14);
    EXPECT_EQ(w.descent, 3);
    EXPECT_EQ(w.capHeight, 11);
    EXPECT_TRUE(w.layoutDirty);
}

TEST(TextWrapper, NoParagraphsAndOutOfRangeIndices) {
    Wrapper a;
    double width = -1, height = -1;
    a.w.getTextSize(width, height);
    EXPECT_EQ(a.w.paragraphCount(), 1);
    EXPECT_EQ(height, 17);

    Wrapper b;
    b.w.allowNoParagraphs = true;
    b.w.getTextSize(width, height);
    EXPECT_EQ(b.w.paragraphCount(), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 17);

    for (int index : {-1, 0, 1}) {
        const qor::CTextParagraph& p = b.w.getParagraph(index);
        EXPECT_EQ(&p, &b.w.emptyParagraph);
        EXPECT_EQ(p.lines.count(), 0);
        EXPECT_EQ(p.y, 0);
        EXPECT_EQ(p.height, 0);
    }
    EXPECT_FALSE(b.w.updateParagraphText(0, S("x")));
}

TEST(TextWrapper, PositionsPassStacksParagraphsWithSpacing) {
    Wrapper a;
    a.w.addParagraph(S("one"));
    a.w.addParagraph(S("two"));
    a.w.setParagraphSpacing(4);
    const qor::CTextParagraph& first = a.w.getParagraph(0);
    const qor::CTextParagraph& second = a.w.getParagraph(1);
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(first.height, 17);
    EXPECT_EQ(second.y, 17);
    EXPECT_EQ(second.height, 17);
    ASSERT_EQ(second.lines.count(), 1);
    EXPECT_EQ(second.lines[0]->y, 21);
    EXPECT_EQ(a.w.textHeight, 38);
    EXPECT_EQ(a.w.textWidth, 21); // lines ended by the paragraph end: the pen position
    // Links and the line index.
    EXPECT_EQ(first.lines[0]->next, second.lines[0]);
    EXPECT_EQ(second.lines[0]->prev, first.lines[0]);
    EXPECT_EQ(first.lines[0]->prev, nullptr);
    EXPECT_EQ(second.lines[0]->next, nullptr);
    EXPECT_EQ(a.w.indexedLineAt(21), second.lines[0]);
    EXPECT_EQ(a.w.indexedLineAt(20.5), first.lines[0]);
    EXPECT_EQ(a.w.indexedLineAt(-5), first.lines[0]);
    EXPECT_EQ(a.w.indexedLineAt(1000), second.lines[0]);
    EXPECT_EQ(a.w.lineAt(21), second.lines[0]);
    EXPECT_EQ(a.w.lineAt(20.5), nullptr); // in the spacing between the paragraphs
    EXPECT_EQ(a.w.lineAt(-5), nullptr);
    EXPECT_EQ(a.w.lineAt(1000), nullptr);
}

TEST(TextWrapper, VerticalCentringMovesTopsNotKeys) {
    Wrapper a;
    a.w.addParagraph(S("x"));
    a.w.setVerticalAlignment(CTextWrapper::kVerticalCentred);
    a.w.setHeight(100);
    const qor::CTextParagraph& p = a.w.getParagraph(0);
    EXPECT_EQ(p.y, 41.5);
    EXPECT_EQ(p.lines[0]->y, 42);
    EXPECT_EQ(a.w.lineAt(-100), p.lines[0]); // a single line answers for any y
    // Taller than the area: a negative offset.
    a.w.setHeight(10);
    EXPECT_EQ(a.w.getParagraph(0).lines[0]->y, -4); // (10 - 17) / 2 = -3.5, away from zero
}

TEST(TextWrapper, DirtyTrackingLaysOutOnlyWhatChanged) {
    Wrapper a;
    a.w.addParagraph(S("one"));
    a.w.addParagraph(S("two"));
    a.w.update();
    // A sentinel width on each line tells whether the layout ran again.
    auto mark = [&] {
        for (int p = 0; p < 2; ++p) a.w.getParagraph(p).lines[0]->width = -1;
    };
    auto relaid = [&](int p) { return a.w.getParagraph(p).lines[0]->width != -1; };
    mark();

    // Equal sizes and equal texts lay nothing out again.
    a.w.setWidth(200);
    a.w.setWidth(200 + 1e-17);
    EXPECT_FALSE(a.w.layoutDirty);
    EXPECT_FALSE(a.w.updateParagraphText(1, S("two")));
    EXPECT_TRUE(a.w.dirtyParagraphs.isEmpty());
    EXPECT_FALSE(relaid(0));
    EXPECT_FALSE(relaid(1));

    // A changed text relays out its paragraph only.
    EXPECT_TRUE(a.w.updateParagraphText(1, S("three")));
    EXPECT_FALSE(relaid(0));
    EXPECT_EQ(a.w.getParagraph(1).lines[0]->width, 35);
    mark();

    // A new width relays out every paragraph.
    a.w.setWidth(120);
    EXPECT_TRUE(a.w.layoutDirty);
    EXPECT_TRUE(relaid(0));
    EXPECT_TRUE(relaid(1));
    EXPECT_FALSE(a.w.layoutDirty);
}

TEST(TextWrapper, LineHeightModifierRelaysOut) {
    Wrapper a;
    a.w.addParagraph(S("x"));
    a.w.update();
    a.w.setLineHeightModifier(3);
    EXPECT_EQ(a.w.getParagraph(0).lines[0]->height, 20);
    EXPECT_EQ(a.w.textHeight, 20);
}

TEST(TextWrapper, QueuedParagraphsFollowInsertAndRemove) {
    Wrapper a;
    a.w.addParagraph(S("a"));
    a.w.addParagraph(S("b"));
    a.w.update();
    // Queue paragraph 1 ("b"), then insert in front of it: the queued index follows to 2.
    a.w.setParagraphText(1, S("bb"));
    a.w.insertParagraph(0, S("new"));
    EXPECT_EQ(a.w.getParagraph(2).text.toUtf8(), "bb");
    EXPECT_EQ(a.w.getParagraph(2).lines[0]->width, 14);
    EXPECT_EQ(a.w.getParagraph(2).lines[0]->paragraphIndex, 2);
    EXPECT_EQ(a.w.getParagraph(1).lines[0]->paragraphIndex, 1);

    // Queue paragraph 2 and remove paragraph 0: it is laid out as paragraph 1; a queued removed
    // paragraph leaves the queue.
    a.w.setParagraphText(2, S("ccc"));
    a.w.setParagraphText(0, S("gone"));
    a.w.removeParagraph(0);
    ASSERT_EQ(a.w.dirtyParagraphs.count(), 1);
    EXPECT_EQ(a.w.dirtyParagraphs[0], 1);
    EXPECT_EQ(a.w.getParagraph(1).lines[0]->width, 21);
    EXPECT_EQ(a.w.getParagraph(0).lines[0]->paragraphIndex, 0);
    EXPECT_EQ(a.w.paragraphCount(), 2);
}

TEST(TextWrapper, ActiveParagraphQueuesOldAndNew) {
    Wrapper a;
    a.w.activePrefix = S(">");
    a.w.addParagraph(S("a"));
    a.w.addParagraph(S("b"));
    a.w.update();
    a.w.setActiveParagraph(a.w.activeParagraph);
    EXPECT_TRUE(a.w.dirtyParagraphs.isEmpty());
    a.w.setActiveParagraph(1);
    EXPECT_EQ(a.w.getParagraph(1).lines[0]->width, 14);
    a.w.setActiveParagraph(0);
    ASSERT_EQ(a.w.dirtyParagraphs.count(), 2);
    EXPECT_EQ(a.w.getParagraph(1).lines[0]->width, 7);
    EXPECT_EQ(a.w.getParagraph(0).lines[0]->width, 14);
    // Indices count the prefix.
    EXPECT_EQ(a.w.getParagraph(0).lines[0]->runs[1].textIndex, 1);
}

TEST(TextWrapper, ActiveParagraphFollowsInsertAndRemove) {
    Wrapper a;
    a.w.activePrefix = S(">");
    a.w.addParagraph(S("a"));
    a.w.addParagraph(S("b"));
    a.w.setActiveParagraph(0);
    a.w.update();
    // The prefixed paragraph moves to 1 and keeps its prefix; the new one has none.
    a.w.insertParagraph(0, S("c"));
    EXPECT_EQ(a.w.activeParagraph, 1);
    EXPECT_EQ(a.w.getParagraph(0).lines[0]->width, 7);
    EXPECT_EQ(a.w.getParagraph(1).lines[0]->width, 14);
    a.w.removeParagraph(1);
    EXPECT_EQ(a.w.activeParagraph, -1);
}

TEST(TextWrapper, ClearParagraphs) {
    Wrapper a;
    a.w.addParagraph(S("a"));
    a.w.addParagraph(S("b"));
    a.w.clearParagraphs();
    EXPECT_TRUE(a.w.dirtyParagraphs.isEmpty());
    EXPECT_EQ(a.w.paragraphCount(), 0);
    double width = 0, height = 0;
    a.w.getTextSize(width, height);
    EXPECT_EQ(a.w.paragraphCount(), 1);
    EXPECT_EQ(height, 17);
}

// The wrapper's editing state with the fixture font: normalisation, places by index and by x, the
// selection rectangles, select-all, inserting, splitting, deleting, undo snapshots, the caret and the
// accepted characters.
#include "TextSupport.h"

#include <vector>

using namespace texttest;
using qor::CTextPosition;
using qor::CTextWrapper;

namespace {

struct Editor {
    explicit Editor(std::vector<const char*> texts, double width = 200) {
        EXPECT_EQ(w.setFontObject(&fonts.family), nullptr);
        w.setAlignment(CTextWrapper::kLeft);
        w.setWidth(width);
        for (const char* text : texts) w.addParagraph(S(text));
        w.update();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (int i = 0; i < w.paragraphCount(); ++i) out.push_back(w.getParagraph(i).text.toUtf8());
        return out;
    }
    // Puts the caret at (paragraph, index).
    void caretAt(int p, int i) { w.setPositionAtIndex(p, i, w.caret, false, true, false); }
    Fonts fonts;
    CTextWrapper w;
};

using Texts = std::vector<std::string>;

} // namespace

TEST(TextEdit, NormalisesAcrossParagraphBoundaries) {
    Editor e({"ab", "cd"});
    const struct {
        int p, i, p2, i2;
    } rows[] = {{0, 3, 1, 0}, {1, -1, 0, 2}, {1, 9, 1, 2}, {0, -4, 0, 0}, {0, 2, 0, 2}, {1, -3, 0, 0}};
    for (const auto& row : rows) {
        int p = row.p, i = row.i;
        e.w.normalise(p, i);
        EXPECT_EQ(p, row.p2) << row.p << "," << row.i;
        EXPECT_EQ(i, row.i2) << row.p << "," << row.i;
    }
}

TEST(TextEdit, PlacesByXAndByIndex) {
    Editor e({"abc"});
    const qor::CTextLine* line = e.w.getParagraph(0).lines[0];
    const struct {
        double x;
        int index;
        double placeX;
    } byX[] = {{3, 0, 0}, {4, 1, 7}, {100, 3, 21}, {-5, 0, 0}};
    for (const auto& row : byX) {
        CTextPosition p;
        e.w.setPositionAtX(row.x, line, p, false, true);
        EXPECT_EQ(p.index, row.index) << row.x;
        EXPECT_EQ(p.x, row.placeX) << row.x;
        EXPECT_EQ(p.goalX, row.placeX) << row.x;
    }

    // Tags have no run: places step over them.
    Editor tags({"x[B]y"});
    const struct {
        int index;
        bool snapBack;
        int place;
    } byIndex[] = {{2, false, 4}, {3, true, 0}, {4, true, 4}, {5, false, 5}, {0, false, 0}};
    for (const auto& row : byIndex) {
        CTextPosition p;
        tags.w.setPositionAtIndex(0, row.index, p, false, false, row.snapBack);
        EXPECT_EQ(p.index, row.place) << row.index << (row.snapBack ? " back" : "");
    }
}

TEST(TextEdit, LineAtSingleLineAndRules) {
    Editor e({"[IMG=is.button#HR:Action]"});
    // One line answers for any y, a rule too.
    EXPECT_NE(e.w.lineAt(-1, false), nullptr);
    // (Without the image set the rule text is literal and its line only as high as the modifier.)
    Editor two({"[IMG=is.button#HR:Action]", "x"});
    two.w.setLineHeightModifier(5);
    EXPECT_EQ(two.w.lineAt(1, false), nullptr);
    EXPECT_NE(two.w.lineAt(1, true), nullptr);
}

// Line tops with fractions: a place carries its line's rounded, centred top, and that top finds the
// line again (the key search alone would land on the line above, which ends a fraction below it).
TEST(TextEdit, RoundedTopsFindTheirLines) {
    const struct {
        int32_t vertical;
        double modifier, height;
    } rows[] = {{CTextWrapper::kVerticalCentred, 23.25, 174},
                {CTextWrapper::kVerticalTop, 23.25, 0},
                {CTextWrapper::kVerticalCentred, 0.5, 301},
                {CTextWrapper::kVerticalTop, -0.75, 0}};
    for (const auto& row : rows) {
        Editor e({"]", "x", "y", "(]]"});
        e.w.setVerticalAlignment(row.vertical);
        e.w.setHeight(row.height);
        e.w.setLineHeightModifier(row.modifier);
        e.caretAt(3, 3);
        // A paste that splits the last paragraph shifts the centred lines by a fraction.
        e.w.pasteText(S("z\n(]"));
        EXPECT_EQ(e.texts(), (Texts{"]", "x", "y", "(]]z", "(]"})) << row.modifier;
        EXPECT_EQ(e.w.paragraphAt(e.w.caret), 4) << row.modifier;
        EXPECT_EQ(e.w.caret.index, 2) << row.modifier;
        for (int p = 0; p < e.w.paragraphCount(); ++p) {
            for (const qor::CTextLine* line : e.w.getParagraph(p).lines) {
                if (line->y >= 0) {
                    EXPECT_EQ(e.w.lineAt(line->y), line) << row.modifier << " paragraph " << p;
                }
            }
        }
    }
}

// A negative line-height modifier leaves every line at least one pixel high, so that the places of two
// paragraphs never share a top.
TEST(TextEdit, NegativeModifierKeepsLinesApart) {
    for (int32_t vertical : {CTextWrapper::kVerticalTop, CTextWrapper::kVerticalCentred}) {
        Editor e({"ab", "", "c"});
        e.w.setVerticalAlignment(vertical);
        e.w.setHeight(172);
        e.w.setLineHeightModifier(-21);
        for (int p = 0; p < 3; ++p) {
            const qor::CTextLine* line = e.w.getParagraph(p).lines[0];
            EXPECT_EQ(line->height, 1) << p;
            EXPECT_EQ(e.w.lineAt(line->y), line) << p;
        }
        e.caretAt(2, 1);
        e.w.setPositionAtX(255, e.w.getParagraph(0).lines[0], e.w.caret, false, true);
        EXPECT_EQ(e.w.paragraphAt(e.w.caret), 0);
        EXPECT_EQ(e.w.caret.index, 2);
    }
    // A small negative modifier only lowers the line.
    Editor small({"ab"});
    small.w.setLineHeightModifier(-2.5);
    EXPECT_EQ(small.w.getParagraph(0).lines[0]->height, 14.5);
}

TEST(TextEdit, LengthLimitOnInsert) {
    Editor full({"abc"});
    full.w.maxParagraphLength = 3;
    full.caretAt(0, 3);
    full.w.insertCharacter('x', true);
    full.w.insertText(S("xyz"), true);
    EXPECT_EQ(full.texts(), Texts{"abc"});

    Editor room({"ab"});
    room.w.maxParagraphLength = 3;
    room.caretAt(0, 2);
    room.w.insertText(S("xyz"), true);
    EXPECT_EQ(room.texts(), Texts{"abx"});
    EXPECT_EQ(room.w.caret.index, 3);
    EXPECT_EQ(room.w.caret.x, 21);

    // A character of 256 or above widens the text; without advance the caret stays.
    Editor wide({"ab"});
    wide.caretAt(0, 1);
    wide.w.insertCharacter(0x20AC, false);
    EXPECT_EQ(wide.w.getParagraph(0).text.toUtf16(), std::u16string(u"a\u20acb"));
    // The fixture font has no glyph for it: the caret steps over it to the next run.
    EXPECT_EQ(wide.w.caret.index, 2);
}

TEST(TextEdit, SplitAndDeleteRange) {
    Editor split({"abc"});
    split.caretAt(0, 1);
    split.w.splitParagraph();
    EXPECT_EQ(split.texts(), (Texts{"a", "bc"}));
    EXPECT_EQ(split.w.paragraphAt(split.w.caret), 1);
    EXPECT_EQ(split.w.caret.index, 0);

    Editor del({"ab", "cd", "ef"});
    int p = -1, i = -1;
    del.w.deleteRange(2, 1, 0, 1, p, i);
    EXPECT_EQ(del.texts(), Texts{"af"});
    EXPECT_EQ(p, 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(del.w.getParagraph(0).lines[0]->width, 14);
}

TEST(TextEdit, SelectionRectangles) {
    Editor one({"abcdef"});
    one.w.selectionAnchor = {0, 1, 10, 10};
    one.w.selectionEnd = {0, 4, 30, 30};
    one.w.updateSelectionRects();
    EXPECT_EQ(one.w.selectionRects[0].x, 10);
    EXPECT_EQ(one.w.selectionRects[0].width, 21);
    EXPECT_EQ(one.w.selectionRects[0].height, 17);
    EXPECT_EQ(one.w.selectionRects[1].width, 0);

    // Three lines; either order gives the same rectangles and deletes the same text.
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        Editor three({"abcdef", "ghijkl", "mnopqr"});
        CTextPosition a{0, 1, 10, 0}, b{34, 4, 30, 0};
        three.w.selectionAnchor = reversed ? b : a;
        three.w.selectionEnd = reversed ? a : b;
        three.w.updateSelectionRects();
        const qor::CRealRect* r = three.w.selectionRects;
        EXPECT_EQ(std::vector<double>({r[0].x, r[0].y, r[0].width, r[0].height}), std::vector<double>({10, 0, 190, 17}));
        EXPECT_EQ(std::vector<double>({r[1].x, r[1].y, r[1].width, r[1].height}), std::vector<double>({0, 17, 200, 17}));
        EXPECT_EQ(std::vector<double>({r[2].x, r[2].y, r[2].width, r[2].height}), std::vector<double>({0, 34, 31, 17}));
        three.w.deleteSelection(false);
        EXPECT_EQ(three.texts(), Texts{"aqr"});
        EXPECT_EQ(three.w.caret.index, 1);
        EXPECT_TRUE(three.w.isSelectionEmpty());
    }

    // Read-only text shows no selection.
    Editor ro({"abc"});
    ro.w.isReadOnly = true;
    ro.w.selectionAnchor = {0, 0, 0, 0};
    ro.w.selectionEnd = {0, 2, 14, 0};
    ro.w.updateSelectionRects();
    EXPECT_EQ(ro.w.selectionRects[0].width, 0);
}

TEST(TextEdit, SelectAllPutsTheCaretAtTheEndOfTheFirstLine) {
    Editor e({"ab", "cd"});
    e.w.selectAll(true);
    EXPECT_EQ(e.w.selectionAnchor.index, 0);
    EXPECT_EQ(e.w.paragraphAt(e.w.selectionEnd), 1);
    EXPECT_EQ(e.w.selectionEnd.index, 2);
    EXPECT_EQ(e.w.caret.index, 2);
    EXPECT_EQ(e.w.caret.y, 0);
    EXPECT_EQ(e.w.caret.x, 14);
}

TEST(TextEdit, UndoSnapshotsTruncateAndAreBounded) {
    Editor e({"a"});
    e.caretAt(0, 1);
    e.w.saveUndoSnapshot();
    e.w.insertCharacter('b', true);
    e.w.saveUndoSnapshot();
    EXPECT_EQ(e.w.undoIndex, 1);
    e.w.undoIndex = 0;
    e.w.restoreUndoSnapshot();
    EXPECT_EQ(e.texts(), Texts{"a"});
    EXPECT_EQ(e.w.caret.index, 1);
    EXPECT_EQ(e.w.caret.y, 0);
    e.w.insertCharacter('c', true);
    e.w.saveUndoSnapshot();
    EXPECT_EQ(e.w.undoIndex, 1);
    ASSERT_EQ(e.w.undoSnapshots.count(), 2);
    EXPECT_EQ(e.w.undoSnapshots[1]->texts[0]->toUtf8(), "ac");

    for (int n = 0; n < 150; ++n) e.w.saveUndoSnapshot();
    EXPECT_EQ(e.w.undoSnapshots.count(), CTextWrapper::kMaxUndoSnapshots);
    EXPECT_EQ(e.w.undoIndex, CTextWrapper::kMaxUndoSnapshots - 1);

    // Restored paragraphs are never disabled; a snapshot without a caret line restores none.
    Editor d({"[N/A]x"});
    d.w.saveUndoSnapshot();
    d.w.restoreUndoSnapshot();
    EXPECT_FALSE(d.w.getParagraph(0).isDisabled);
    EXPECT_EQ(d.w.caret.y, 0); // line ordinal -1: the first line
}

TEST(TextEdit, CaretShowHideBlink) {
    Editor ro({"abc"});
    ro.w.isReadOnly = true;
    ro.w.showCaret(true, true);
    EXPECT_TRUE(ro.w.isCaretShown);
    EXPECT_TRUE(ro.w.isSelectionEmpty());
    EXPECT_FALSE(ro.w.selectAllPending);

    Editor e({"abc"});
    e.w.isCancelled = true;
    e.w.showCaret(true, true);
    EXPECT_FALSE(e.w.isCancelled);
    EXPECT_TRUE(e.w.selectAllPending);
    EXPECT_FALSE(e.w.isSelectionEmpty());
    e.w.blinkCaret();
    EXPECT_TRUE(e.w.isCaretShown); // held once
    e.w.blinkCaret();
    EXPECT_FALSE(e.w.isCaretShown);
    // A press keeps everything selected while select-all is pending; the release clears it.
    e.w.placeCaretAt(3, 5, false);
    EXPECT_FALSE(e.w.isSelectionEmpty());
    e.w.trackPointer(3, 5, true);
    EXPECT_EQ(e.w.selectionEnd.index, 3);
    e.w.selectParagraphAt(3, 5);
    EXPECT_FALSE(e.w.selectAllPending);
    e.w.placeCaretAt(3, 5, false);
    EXPECT_TRUE(e.w.isSelectionEmpty());
    EXPECT_EQ(e.w.caret.index, 0);
    e.w.hideCaret();
    EXPECT_EQ(e.w.caret.y, -1);
    EXPECT_FALSE(e.w.isCaretShown);
}

TEST(TextEdit, HoverAndSelectionSkipDisabledParagraphs) {
    Editor e({"a", "[N/A]b", "c"});
    e.w.isHoverable = true;
    e.w.isSelectable = true;
    e.w.trackPointer(3, 20, false);
    EXPECT_EQ(e.w.hoveredParagraph, -1);
    e.w.trackPointer(3, 40, false);
    EXPECT_EQ(e.w.hoveredParagraph, 2);
    e.w.trackPointer(-1, -1, false);
    EXPECT_EQ(e.w.hoveredParagraph, -1);
    EXPECT_TRUE(e.w.isDisabledAt(0, 20));
    e.w.selectParagraphAt(0, 20);
    EXPECT_EQ(e.w.selectedParagraph, -1);
    EXPECT_TRUE(e.w.setSelectedParagraph(2));
    EXPECT_FALSE(e.w.setSelectedParagraph(1));
    EXPECT_EQ(e.w.selectedParagraph, 2);
}

TEST(TextEdit, AcceptedCharacters) {
    CTextWrapper w;
    w.setAcceptedChars(S("0123456789"));
    EXPECT_EQ(w.acceptedChars.count(), 58);
    EXPECT_TRUE(w.isAccepted('5'));
    EXPECT_FALSE(w.isAccepted('-'));
    EXPECT_FALSE(w.isAccepted('a'));
    w.setAcceptedChars(S(""));
    EXPECT_TRUE(w.isAccepted('a'));
}

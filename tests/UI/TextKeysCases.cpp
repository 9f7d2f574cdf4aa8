// Key commands and the clipboard format on the wrapper (fixture font, advance 7), and the text view's
// "key-press", "copy" and "paste".
#include "TextViewFixture.h"

#include "Platform/Clipboard.h"

using namespace texttest;
using qor::CTextWrapper;

namespace {

using Texts = std::vector<std::string>;

// Builds a wrapper with the fixture font, left alignment and width 300, adds one paragraph per
// text and lays them out before placing the caret. It then collapses the selection, so each case
// starts with an empty selection at the caret. setFontObject answers null when it succeeds.
struct Keys {
    explicit Keys(std::vector<const char*> texts, int caretParagraph = 0, int caretIndex = 0) {
        EXPECT_EQ(w.setFontObject(&fonts.family), nullptr);
        w.setAlignment(CTextWrapper::kLeft);
        w.setWidth(300);
        for (const char* text : texts) w.addParagraph(qor::CString(text));
        w.update();
        w.setPositionAtIndex(caretParagraph, caretIndex, w.caret, false, true, false);
        w.collapseSelection(false);
    }
    // Sends one key command with its modifiers. The wrapper reports through its last argument, and
    // that value is kept in dropped so a case can check it after Escape.
    void key(int32_t code, bool ctrl = false, bool shift = false) {
        bool drop = false;
        w.handleKeyCommand(code, ctrl, shift, drop);
        dropped = drop;
    }
    // Each byte of the text goes in as its own key code, so "ab cd" is five separate key commands.
    void type(const char* text) {
        for (const char* c = text; *c; ++c) key(*c);
    }
    Texts texts() {
        Texts out;
        // Reads every paragraph's plain text as UTF-8, in paragraph order.
        for (int i = 0; i < w.paragraphCount(); ++i) out.push_back(w.getParagraph(i).text.toUtf8());
        return out;
    }
    int paragraph() { return w.paragraphAt(w.caret); }
    Fonts fonts;
    CTextWrapper w;
    bool dropped = false;
};

// Reads the system clipboard as UTF-16. Cases either read it straight after their own copy or set
// it just before their paste.
std::u16string clipboard() {
    std::u16string text;
    qor::sys::clipboardGetText(text);
    return text;
}

void setClipboard(const std::u16string& text) {
    qor::sys::clipboardSetText(text);
}

} // namespace

TEST(TextKeys, TypingUndoAndRedo) {
    Keys k({""});
    k.type("ab cd");
    EXPECT_EQ(k.texts(), Texts{"ab cd"});
    // The five typed keys leave a single snapshot. The undo below shows it holds "ab", the text
    // before the blank was typed.
    EXPECT_EQ(k.w.undoSnapshots.count(), 1);
    k.key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(k.texts(), Texts{"ab"});
    EXPECT_EQ(k.w.caret.index, 2);
    // No older snapshot is left, so a second undo leaves the text alone.
    k.key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(k.texts(), Texts{"ab"});
    // The state left by the first undo comes back with redo, once.
    k.key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(k.texts(), Texts{"ab cd"});
    // Only one state was undone, so a second redo changes nothing.
    k.key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(k.texts(), Texts{"ab cd"});
    k.key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(k.texts(), Texts{"ab"});
}

// The paragraph marked active (its places count the prefix) comes back with the texts of a snapshot:
// after a split moved the mark to the second paragraph, undo leaves one paragraph, marked again, with
// the caret inside it.
TEST(TextKeys, UndoRestoresTheActiveParagraph) {
    Keys k({""});
    k.w.activePrefix = qor::CString("[B]>[/B]");
    k.w.setActiveParagraph(0);
    k.w.setPositionAtIndex(0, 0, k.w.caret, false, true, false);
    // Ctrl+Tab types four blanks, which is where the leading "    " of the first paragraph comes
    // from.
    k.key(CTextWrapper::kKeyTab, true);
    k.w.pasteText(qor::CString("x\ny"));
    EXPECT_EQ(k.texts(), (Texts{"    x", "y"}));
    EXPECT_EQ(k.w.activeParagraph, 1);
    k.key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(k.texts(), Texts{""});
    EXPECT_EQ(k.w.activeParagraph, 0);
    EXPECT_EQ(k.paragraph(), 0);
    // The active paragraph's places count the prefix, so the caret is checked against the
    // displayed text and not the plain text.
    EXPECT_LE(k.w.caret.index, k.w.displayedText(0).length());
    k.key(CTextWrapper::kKeyRedo);
    EXPECT_EQ(k.texts(), (Texts{"    x", "y"}));
    EXPECT_EQ(k.w.activeParagraph, 1);
}

TEST(TextKeys, ReadOnlyRefusedAndNegativeCodes) {
    Keys ro({"abc"});
    ro.w.isReadOnly = true;
    // Typing, deleting and select-all are all refused; the selection staying empty shows that
    // select-all did nothing.
    for (int32_t code : {int32_t('x'), int32_t(CTextWrapper::kKeyBackspace), int32_t(CTextWrapper::kKeySelectAll)}) {
        ro.key(code);
        EXPECT_EQ(ro.texts(), Texts{"abc"});
        EXPECT_TRUE(ro.w.isSelectionEmpty());
    }
    Keys digits({""});
    digits.w.setAcceptedChars(qor::CString("0123456789"));
    // 'a' is not among the accepted characters and is dropped, while '1' goes in.
    digits.type("a1");
    EXPECT_EQ(digits.texts(), Texts{"1"});
    // A negative key code is ignored.
    digits.key(-1);
    EXPECT_EQ(digits.texts(), Texts{"1"});
}

TEST(TextKeys, BackspaceAndDeleteJoinParagraphs) {
    Keys back({"ab", "cd"}, 1, 0);
    // Backspace at the start of the second paragraph joins it to the first. The caret lands at the
    // join, index 2, the length of "ab".
    back.key(CTextWrapper::kKeyBackspace);
    EXPECT_EQ(back.texts(), Texts{"abcd"});
    EXPECT_EQ(back.w.caret.index, 2);

    Keys del({"ab", "cd"}, 0, 2);
    del.key(CTextWrapper::kKeyDelete);
    EXPECT_EQ(del.texts(), Texts{"abcd"});
    EXPECT_EQ(del.w.caret.index, 2);

    Keys start({"ab"}, 0, 0);
    // At the very start of the first paragraph there is nothing to join, so the text stays as it
    // was.
    start.key(CTextWrapper::kKeyBackspace);
    EXPECT_EQ(start.texts(), Texts{"ab"});
    EXPECT_EQ(start.w.undoSnapshots.count(), 1);
}

TEST(TextKeys, WordSteps) {
    Keys back({"abc def"}, 0, 7);
    // Ctrl+Backspace from the end removes the word "def" but keeps the blank before it;
    // Ctrl+Delete from the start removes "abc" and keeps the blank after it.
    back.key(CTextWrapper::kKeyBackspace, true);
    EXPECT_EQ(back.texts(), Texts{"abc "});
    Keys del({"abc def"}, 0, 0);
    del.key(CTextWrapper::kKeyDelete, true);
    EXPECT_EQ(del.texts(), Texts{" def"});

    Keys move({"abc def"}, 0, 0);
    // Ctrl+Right stops at word ends (3, then the text end 7). Ctrl+Left stops at word starts (4,
    // then 0).
    move.key(CTextWrapper::kKeyRight, true);
    EXPECT_EQ(move.w.caret.index, 3);
    move.key(CTextWrapper::kKeyRight, true);
    EXPECT_EQ(move.w.caret.index, 7);
    move.key(CTextWrapper::kKeyLeft, true);
    EXPECT_EQ(move.w.caret.index, 4);
    move.key(CTextWrapper::kKeyLeft, true);
    EXPECT_EQ(move.w.caret.index, 0);
}

TEST(TextKeys, ShiftExtendsAndMovesCollapse) {
    Keys k({"abcdef"}, 0, 1);
    k.key(CTextWrapper::kKeyRight, false, true);
    k.key(CTextWrapper::kKeyRight, false, true);
    EXPECT_EQ(k.w.selectionAnchor.index, 1);
    EXPECT_EQ(k.w.selectionEnd.index, 3);
    // A plain Left with a selection steps from the caret at 3 to 2; it does not jump to the anchor
    // at 1.
    k.key(CTextWrapper::kKeyLeft);
    EXPECT_EQ(k.w.caret.index, 2);
    EXPECT_TRUE(k.w.isSelectionEmpty());
    k.key(CTextWrapper::kKeyEnd);
    EXPECT_EQ(k.w.caret.index, 6);
    // Shift+Home leaves the anchor at 6 and moves the end to 0, so the selection may run
    // backwards.
    k.key(CTextWrapper::kKeyHome, false, true);
    EXPECT_EQ(k.w.selectionAnchor.index, 6);
    EXPECT_EQ(k.w.selectionEnd.index, 0);
}

TEST(TextKeys, VerticalMovesKeepTheGoal) {
    Keys k({"abcdefghij", "ab", "abcdefghij", "d", "e"}, 0, 7);
    // Index 7 times advance 7 gives x 49. This x is kept as the goal for the vertical moves below.
    EXPECT_EQ(k.w.caret.x, 49);
    k.key(CTextWrapper::kKeyDown);
    EXPECT_EQ(k.paragraph(), 1);
    // "ab" is only 14 wide, short of the goal 49, so the caret goes to its end.
    EXPECT_EQ(k.w.caret.index, 2);
    k.key(CTextWrapper::kKeyDown);
    EXPECT_EQ(k.paragraph(), 2);
    // The kept goal brings the caret back to index 7 on the next long paragraph.
    EXPECT_EQ(k.w.caret.index, 7);
    k.key(CTextWrapper::kKeyPageDown);
    EXPECT_EQ(k.paragraph(), 4);
    k.key(CTextWrapper::kKeyDown);
    EXPECT_EQ(k.w.caret.index, 1); // the end of the last line
    Keys top({"abc", "def"}, 0, 2);
    // Up on the first line goes to index 0 and resets the goal to 0.
    top.key(CTextWrapper::kKeyUp);
    EXPECT_EQ(top.w.caret.index, 0);
    EXPECT_EQ(top.w.caret.goalX, 0);
    // Ctrl+End jumps to the end of the last paragraph.
    top.key(CTextWrapper::kKeyEnd, true);
    EXPECT_EQ(top.paragraph(), 1);
    EXPECT_EQ(top.w.caret.index, 3);
}

TEST(TextKeys, EnterTabEscape) {
    Keys k({"abc"}, 0, 1);
    k.key(CTextWrapper::kKeyEnter);
    EXPECT_EQ(k.texts(), (Texts{"a", "bc"}));
    // Ctrl+Enter puts a line break into the paragraph instead of splitting it.
    k.key(CTextWrapper::kKeyEnter, true);
    EXPECT_EQ(k.texts(), (Texts{"a", "\nbc"}));
    k.key(CTextWrapper::kKeySelectAll);
    // The selection spans both paragraphs, and the four blanks replace all of it as a single
    // paragraph.
    k.key(CTextWrapper::kKeyTab, true);
    EXPECT_EQ(k.texts(), Texts{"    "});
    k.key(CTextWrapper::kKeyEscape);
    EXPECT_TRUE(k.dropped);
    EXPECT_TRUE(k.w.isCancelled);
}

TEST(TextKeys, CopyFormat) {
    Keys all({"ab", "cd"});
    all.key(CTextWrapper::kKeySelectAll);
    all.key(CTextWrapper::kKeyCopy);
    // Paragraphs are joined with "\r\n".
    EXPECT_EQ(clipboard(), u"ab\r\ncd");

    Keys one({"c\nd"});
    one.key(CTextWrapper::kKeySelectAll);
    one.key(CTextWrapper::kKeyCopy);
    // A break inside the only copied paragraph goes out as a bare "\n".
    EXPECT_EQ(clipboard(), u"c\nd");

    Keys across({"ab", "c\nd"});
    across.key(CTextWrapper::kKeySelectAll);
    across.key(CTextWrapper::kKeyCut);
    // Once the copy spans paragraphs, a break inside a paragraph is written as "[BR]" so it can be
    // told apart from the paragraph separator.
    EXPECT_EQ(clipboard(), u"ab\r\nc[BR]d");
    EXPECT_EQ(across.texts(), Texts{""});
    across.key(CTextWrapper::kKeyUndo);
    EXPECT_EQ(across.texts(), (Texts{"ab", "c\nd"}));
}

TEST(TextKeys, PasteFormat) {
    const struct {
        std::u16string clip;
        Texts expected;
    } rows[] = {
        {u"one\r\n\r\ntwo", {"one", "", "two"}},
        {u"one\n\ntwo", {"one", "two"}},
        {u"x\n", {"x"}},
        {u"a[BR]b", {"a\nb"}},
        {u"", {""}},
    };
    for (const auto& row : rows) {
        // Labels failures with the clipboard text converted to UTF-8.
        SCOPED_TRACE(qor::CString::fromUtf16(row.clip.c_str()).toUtf8());
        setClipboard(row.clip);
        Keys k({""});
        k.key(CTextWrapper::kKeyPaste);
        EXPECT_EQ(k.texts(), row.expected);
    }
    setClipboard(u"12\n3");
    Keys digits({""});
    digits.w.setAcceptedChars(qor::CString("0123456789"));
    digits.key(CTextWrapper::kKeyPaste);
    // The "\n" is not among the accepted characters, so it is filtered out and the paste gives a
    // single paragraph.
    EXPECT_EQ(digits.texts(), Texts{"123"});

    // A paste is read up to its limit.
    Keys big({""});
    big.w.pasteText(qor::CString(std::string(CTextWrapper::kMaxPasteLength + 100, 'x').c_str()));
    EXPECT_EQ(big.w.getParagraph(0).text.length(), CTextWrapper::kMaxPasteLength);

    setClipboard(u"abcdef\nghijkl");
    Keys limited({"xy"}, 0, 2);
    limited.w.maxParagraphLength = 4;
    limited.key(CTextWrapper::kKeyPaste);
    // Each pasted paragraph is cut to the 4-character limit. "xy" plus "abcdef" keeps "xyab", and
    // "ghijkl" keeps "ghij".
    EXPECT_EQ(limited.texts(), (Texts{"xyab", "ghij"}));
}

TEST_F(TextView, KeyPressCopyAndPasteEvents) {
    qor::CTextView* view = text({{"title", "abc"}});
    ASSERT_NE(view, nullptr);
    place(view, {0, 0, 200, 40});
    qor::CAttrMap params;
    params.findOrInsertText("keycode").setInt(CTextWrapper::kKeyEnd);
    // Starting the caret at 0 makes the End key the thing that moves it behind "abc" before 'd' is
    // typed.
    view->wrapper->setPositionAtIndex(0, 0, view->wrapper->caret, false, true, false);
    ASSERT_EQ(errorText(view->runEvent(S("key-press"), &params)), "");
    params.findOrInsertText("keycode").setInt('d');
    ASSERT_EQ(errorText(view->runEvent(S("key-press"), &params)), "");
    EXPECT_EQ(view->wrapper->getParagraph(0).text.toUtf8(), "abcd");
    EXPECT_DOUBLE_EQ(view->getAttrReal(S("compact-width")), 30);

    // The selection is empty, yet the copy event puts the whole text on the clipboard and leaves
    // the selection empty.
    ASSERT_EQ(errorText(view->runEvent(S("copy"))), "");
    EXPECT_EQ(clipboard(), u"abcd");
    EXPECT_TRUE(view->wrapper->isSelectionEmpty());

    // A read-only view still pastes through the event.
    view->wrapper->isReadOnly = true;
    // A key paste on a read-only wrapper is refused (see the read-only case); the event paste
    // below still splits "x\ny" into two paragraphs.
    setClipboard(u"x\ny");
    ASSERT_EQ(errorText(view->runEvent(S("paste"))), "");
    EXPECT_EQ(view->wrapper->paragraphCount(), 2);
    EXPECT_EQ(view->wrapper->getParagraph(0).text.toUtf8(), "x");
    EXPECT_EQ(view->wrapper->getParagraph(1).text.toUtf8(), "y");
}

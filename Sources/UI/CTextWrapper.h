// The text of one text view: a list of paragraphs, each laid out into lines of glyph and image runs
// (mark-up, wrapping, alignment), the lines stacked vertically, and the size of the whole text.
//
// Nothing is recomputed when the text or a setting changes: the change only marks what has become
// stale (a queued paragraph, the whole layout, or the positions), and update() brings the layout up to
// date. getParagraph and getTextSize run update first.
//
// Text coordinates have their origin at the top-left corner of the owning view's area; x grows to the
// right and y downwards, in pixels.
//
// Mark-up: [B] [/B] bold, [I] [/I] italic, [C1] [/C1] and [C2] [/C2] extra colours (the second wins),
// [SUP] [/SUP] superscript, [BR] a line break, [IMG=set#image:kind] an inline image of an image set,
// drawn in the palette colour named by the optional kind. Tags are switches compared with exact case;
// anything else (an unknown name, an image that is not found, a "[" without a later "]") is text.
// A paragraph text that begins with "[N/A]" is stored without it and marked disabled.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "UI/CSectorMap.h"

namespace qor {

// The paragraph text that stands for a horizontal rule.
inline constexpr char kRuleText[] = "[IMG=is.button#HR:Action]";

class CError;
class CFont;
class CFontObject;
class CImage;
class CView;

// One glyph or inline image of a line. A run has no x of its own: its x is the line's x plus the
// advances of the runs before it plus the line's spaceExtra for every blank run before it.
struct CTextRun {
    int32_t colorCode = 0;          // 0 text colour, 1 first extra colour, 2 second extra colour
    const CImage* image = nullptr;  // the glyph, or the first image of the tag's range; not owned
    int32_t kindIndex = -1;         // index into the paragraph's imageKinds, -1 for none
    double advance = 0.0;           // horizontal advance
    bool isGlyph = true;            // a character (true) or an inline image (false)
    bool isSpace = false;           // the character is a blank (code 32)
    int32_t textIndex = 0;          // index in the displayed text of the character or the tag's "["
    double offsetY = 0.0;           // drawing point below the line's top, before topExtra
};

struct CTextLine {
    CArray<CTextRun, sizeof(CTextRun)> runs; // in drawing order; the first run inside the line
    double height = 0.0;
    CTextLine* next = nullptr; // following line in text order, across paragraphs (positions pass)
    int32_t firstIndex = 0;    // index in the displayed text at which the line begins
    int32_t paragraphIndex = 0;
    CTextLine* prev = nullptr; // preceding line in text order (positions pass)
    double x = 0.0;            // position of the first run (alignment)
    double y = 0.0;            // top of the line: rounded, after vertical alignment (positions pass)
    double topExtra = 0.0;     // downward shift of every run, so that a tall image begins at the top
    double width = 0.0;
    double spaceExtra = 0.0;   // extra advance after every blank run (justification)
};

// A place in the text: the rounded top of its line (-1: no place), the character index in the
// paragraph's stored text, its x, and the x that vertical moves aim at.
struct CTextPosition {
    double y = -1.0;
    int32_t index = 0;
    double x = 0.0;
    double goalX = 0.0;
};

// One saved state of the text for undo and redo.
struct CTextUndoSnapshot {
    CTextPosition caret;
    int32_t lineOrdinal = -1; // lines before the caret's line in text order; -1 none
    CStringArray texts;
    int32_t activeParagraph = -1; // places in it count its prefix, so it comes back with the texts
};

struct CTextParagraph {
    CStringArray imageKinds;   // kind names of the inline images, in layout order
    double height = 0.0;       // sum of the line heights (positions pass)
    bool isDisabled = false;   // the text was given with the "[N/A]" prefix
    CPtrArray<CTextLine> lines;
    double y = 0.0;            // top in text coordinates (positions pass)
    CString text;              // without the "[N/A]" prefix
};

class CTextWrapper {
public:
    // Alignment codes.
    enum : int32_t { kCentred = 0, kLeft = 1, kRight = 2, kJustify = 3 };
    enum : int32_t { kVerticalCentred = 0, kVerticalTop = 1 };
    // Font slots, in the order of the font object's styles.
    static constexpr int kFontSlots = 5;

    explicit CTextWrapper(CView* owner = nullptr) : view(owner) {}
    ~CTextWrapper() = default;
    CTextWrapper(const CTextWrapper&) = delete;
    CTextWrapper& operator=(const CTextWrapper&) = delete;

    // Paragraph list.
    int addParagraph(const CString& text);
    // index 0 to the count.
    void insertParagraph(int index, const CString& text);
    // The texts as new paragraphs from index on (0 to the count), in one step.
    void insertParagraphs(int index, const CStringArray& texts);
    // index must be valid.
    void setParagraphText(int index, const CString& text);
    // False for an index out of range; else sets the text when it differs and answers whether it did.
    bool updateParagraphText(int index, const CString& text);
    void clearParagraphs();
    // index must be valid.
    void removeParagraph(int index);
    // Runs update; an index out of range answers emptyParagraph.
    const CTextParagraph& getParagraph(int index);
    int paragraphCount() const { return paragraphs.count(); }
    void setActiveParagraph(int index);

    // Layout.
    void update();
    void getTextSize(double& outWidth, double& outHeight);
    void invalidate() { layoutDirty = true; }
    // A null font object: "Font object is empty."; otherwise the five style fonts (regular standing in
    // for a missing style) and the scaled metrics.
    CError* setFontObject(const CFontObject* fontObject);
    void setTextWrapped(bool wrapped);
    void setAlignment(int32_t value);
    void setVerticalAlignment(int32_t value);
    void setLineHeightModifier(double value);
    void setParagraphSpacing(double value);
    void setWidth(double value);
    void setHeight(double value);

    // The line at a vertical position (runs update): a single line answers for any y; else the line
    // under y (by its rounded top and height), null above the text, below a line's end or, unless
    // includeRules, on a rule paragraph.
    CTextLine* lineAt(double y, bool includeRules = false);
    // The entry of lineIndex with an equal key, else the largest smaller key, else the first; null
    // without lines.
    CTextLine* indexedLineAt(double y) const;
    // The text that the layout shows for a paragraph (masked, with the active prefix).
    CString displayedText(int index) const;

    // Editing and selection (CTextWrapperEdit.cpp).
    // Marks the paragraph's row (x -4, its y, width + 8, its height + 1) of the owning view for redraw.
    void invalidateRow(int index);
    // Marks the 2-pixel caret strip of a position on its line for redraw.
    void invalidateCaret(const CTextPosition& position);
    void invalidateSelection();
    // A disabled paragraph keeps the selection (none when that is disabled too); false when selection is
    // off or nothing changed, else the rows are redrawn and true.
    bool setSelectedParagraph(int index);

    // Fields, in this order.
    double insetLeft = 0.0, insetRight = 0.0, insetTop = 0.0, insetBottom = 0.0;
    CMap<double, CTextLine*> lineIndex; // lines keyed by their unrounded top; not owned
    int32_t maxParagraphLength = 0;     // 0: no limit
    CView* view = nullptr;              // the owning text view
    int32_t activeParagraph = -1;
    CString activePrefix;
    double height = 0.0;
    CTextParagraph emptyParagraph;
    const CFont* fonts[kFontSlots] = {}; // bold, bold-italic, italic, regular, superscript; not owned
    bool positionsDirty = false;
    bool allowNoParagraphs = false;
    bool isPassword = false;
    bool isWrapped = false;
    double lineHeightModifier = 0.0;
    double ascent = 0.0, descent = 0.0, capHeight = 0.0;
    bool layoutDirty = false;
    double paragraphSpacing = 0.0;
    CPtrArray<CTextParagraph> paragraphs;
    int32_t alignment = kCentred;
    int32_t verticalAlignment = kVerticalTop;
    double textHeight = 0.0;
    double textWidth = 0.0;
    CArray<int32_t> dirtyParagraphs; // queued paragraph indices, in order of arrival
    double width = 0.0;

    // Editing state, in this order.
    static constexpr int kMaxUndoSnapshots = 100;
    CTextPosition caret;
    bool isCaretShown = false;
    bool blinkHold = false;
    CPtrArray<CTextUndoSnapshot> undoSnapshots; // at most kMaxUndoSnapshots
    int32_t undoIndex = -1;
    int32_t hoveredParagraph = -1;
    bool isCancelled = false;
    CArray<bool> acceptedChars; // entry c: code c may be typed; empty accepts everything
    bool selectAllPending = false;
    bool isHoverable = false;
    bool isSelectable = false;
    bool isReadOnly = false;
    CRealRect selectionRects[3];
    int32_t selectedParagraph = -1;
    CTextPosition selectionAnchor;
    CTextPosition selectionEnd;

    // Places.
    // Normalises (paragraph, index): a paragraph boundary counts as one position.
    void normalise(int& paragraph, int& index);
    void setPositionAtIndex(int paragraph, int index, CTextPosition& position, bool invalidateCaret, bool setGoal,
                            bool snapBack);
    void setPositionAtX(double x, const CTextLine* line, CTextPosition& position, bool invalidateCaret,
                        bool setGoal);
    // The paragraph of the line at the position, or -1.
    int paragraphAt(const CTextPosition& position);
    static bool samePosition(const CTextPosition& a, const CTextPosition& b);
    bool isSelectionEmpty() const { return samePosition(selectionAnchor, selectionEnd); }

    // Selection.
    void updateSelectionRects();
    void collapseSelection(bool invalidateOld);
    void selectAll(bool moveCaret);

    // Text changes.
    void insertCharacter(int32_t code, bool advance);
    void insertText(const CString& text, bool advance);
    void splitParagraph();
    void deleteRange(int p1, int i1, int p2, int i2, int& outParagraph, int& outIndex);
    void deleteSelection(bool saveUndo);
    // Saves the text and caret as the snapshot after undoIndex (dropping those behind it, and the oldest
    // beyond kMaxUndoSnapshots).
    void saveUndoSnapshot();
    void restoreUndoSnapshot();

    // Caret and pointer.
    void showCaret(bool selectAllText, bool keepSelectAll);
    void hideCaret();
    void blinkCaret();
    void refreshCaret();
    void trackPointer(double x, double y, bool isDragging);
    void placeCaretAt(double x, double y, bool selectAllText);
    void selectParagraphAt(double x, double y);
    bool isDisabledAt(double x, double y);
    void setAcceptedChars(const CString& text);

    // Key commands and the clipboard (CTextWrapperKeys.cpp).
    // Key codes: below 0x7F00 a typed UTF-16 code unit; from 0x7F00 up the editing commands.
    enum : int32_t {
        kKeyEscape = 0x7F01, kKeyInsert, kKeyDelete, kKeyBackspace, kKeyTab, kKeyEnter, kKeyHome, kKeyEnd,
        kKeyPageUp, kKeyPageDown, kKeyLeft, kKeyRight, kKeyUp, kKeyDown,
        kKeyAlt = 0x7F11, kKeyCtrl, kKeyShift, kKeySelectAll, kKeyCut, kKeyCopy, kKeyPaste, kKeyUndo, kKeyRedo,
    };
    // One key command; dropFocus is set when the view shall give up the key focus.
    void handleKeyCommand(int32_t code, bool isCtrl, bool isShift, bool& dropFocus);
    // The distance of a word step from the caret (d +1 or -1) in the caret's paragraph.
    int wordStep(int paragraph, int direction);
    // The selected text in the clipboard format (across paragraphs CR LF and "[BR]"); empty without a
    // selection.
    CString selectionText();
    void copySelection();
    // Inserts clipboard-format text at the caret: pieces at line feeds become paragraphs, carriage
    // returns are dropped, "[BR]" becomes a line feed; only accepted characters pass.
    // At most kMaxPasteLength characters of a paste are read.
    static constexpr int kMaxPasteLength = 256 * 1024;
    void pasteText(const CString& text);
    void pasteClipboard();
    void undo();
    void redo();
    bool isAccepted(uint32_t code) const {
        return acceptedChars.isEmpty() || (code < uint32_t(acceptedChars.count()) && acceptedChars[int(code)]);
    }

private:
    // The runs of the line being laid out, kept from layout to layout (each line takes a copy), so that
    // a long line does not grow a new array step by step every time.
    CArray<CTextRun, sizeof(CTextRun)> layoutRuns;

    void layoutParagraph(int index);
    void positionsPass();
    void queueDirty(int index, bool unique);
};

} // namespace qor

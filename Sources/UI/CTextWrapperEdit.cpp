// The editing state of the text wrapper: places, the selection, text changes, undo snapshots, the caret
// and the pointer. Nothing here reports an error: an operation whose precondition fails (no caret line,
// a disabled paragraph, a full paragraph, a read-only text) changes nothing.
#include "UI/CTextWrapper.h"
#include "UI/CView.h"

#include <utility>
#include "UI/UINumbers.h"

namespace qor {

namespace {

// True when a and b differ by at most kEpsilon either way.
bool near(double a, double b) {
    const double d = a - b;
    return d <= kEpsilon && d >= -kEpsilon;
}

CString concat(const CString& a, const CString& b) {
    CString out(a);
    out.append(b);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Invalidation.

void CTextWrapper::invalidateRow(int index) {
    if (!view) return;
    // getParagraph runs update; for -1 or an index out of range, emptyParagraph gives a
    // 1-pixel-high strip at y 0.
    const CTextParagraph& paragraph = getParagraph(index);
    view->invalidateRect(CRealRect{-4.0, paragraph.y, width + 8.0, paragraph.height + 1.0});
}

void CTextWrapper::invalidateCaret(const CTextPosition& position) {
    if (!view) return;
    // The strip is 2 pixels wide from position.x and spans the caret's line from its top to its
    // full height.
    const CTextLine* line = lineAt(position.y, false);
    if (!line) return;
    view->invalidateRect(CRealRect{position.x, line->y, 2.0, line->height});
}

void CTextWrapper::invalidateSelection() {
    if (!view) return;
    // All three rectangles are invalidated, including empty ones.
    for (const CRealRect& rect : selectionRects) view->invalidateRect(rect);
}

// ---------------------------------------------------------------------------------------------------
// Places.

CTextLine* CTextWrapper::lineAt(double y, bool includeRules) {
    update();
    // A single line answers every y, even a negative one, before the range checks.
    if (lineIndex.count() == 1) return lineIndex.begin()->value;
    if (y < 0.0) return nullptr;
    auto first = lineIndex.begin();
    if (!first) return nullptr;
    // Places carry the rounded tops of their lines after vertical centring, while the index keys are the
    // unrounded tops before it: a key search with y alone may land on the line above (a top of 147.375
    // is the place 147, inside the line above that ends at 147.125). Search with y moved back by the
    // centring offset (known to half a pixel from the first entry), then step to the last line whose own
    // top is not below y.
    CTextLine* line = indexedLineAt(y - (first->value->y - first->key));
    while (line->next && line->next->y <= y) line = line->next;
    while (line->prev && line->y > y) line = line->prev;
    // The range is half-open: a y equal to a line's bottom belongs to the next line.
    if (!(line->y <= y && y < line->y + line->height)) return nullptr;
    // Rule paragraphs are recognised by comparing their stored text with kRuleText.
    if (!includeRules && line->paragraphIndex >= 0 && line->paragraphIndex < paragraphs.count() &&
        paragraphs[line->paragraphIndex]->text.equalsText(kRuleText))
        return nullptr;
    return line;
}

bool CTextWrapper::samePosition(const CTextPosition& a, const CTextPosition& b) {
    // goalX is ignored; y and x match within kEpsilon and the index must be equal.
    return near(a.y, b.y) && a.index == b.index && near(a.x, b.x);
}

int CTextWrapper::paragraphAt(const CTextPosition& position) {
    const CTextLine* line = lineAt(position.y, false);
    return line ? line->paragraphIndex : -1;
}

void CTextWrapper::normalise(int& p, int& i) {
    if (paragraphs.isEmpty()) {
        p = i = 0;
        return;
    }
    if (p < 0) p = 0;
    if (p >= paragraphs.count()) p = paragraphs.count() - 1;
    // A negative index moves back across paragraphs, with each boundary counting one; with "ab"
    // and "cde", (1, -1) becomes (0, 2), the end of "ab".
    while (i < 0) {
        if (p < 1) {
            p = i = 0;
            return;
        }
        --p;
        i += paragraphs[p]->text.length() + 1;
    }
    update();
    // An index past the end moves forward the same way: (0, 4) becomes (1, 1); past the last
    // paragraph it clamps to that paragraph's length.
    while (i > paragraphs[p]->text.length()) {
        const int length = paragraphs[p]->text.length();
        if (p == paragraphs.count() - 1) {
            i = length;
            return;
        }
        i -= length + 1;
        ++p;
    }
}

void CTextWrapper::setPositionAtIndex(int p, int i, CTextPosition& position, bool invalidate, bool setGoal,
                                      bool snapBack) {
    if (invalidate) invalidateCaret(position);
    update();
    normalise(p, i);
    double x = 0.0;
    double y = -1.0;
    if (p >= 0 && p < paragraphs.count()) {
        bool stopped = false;
        // Lines are walked while their firstIndex is at most i; x grows by each run's advance plus
        // spaceExtra after blanks. E.g. line x 10, runs of advance 5 with textIndex 0, 1, 2 and i
        // 2 give x 20.
        for (const CTextLine* line : paragraphs[p]->lines) {
            if (line->firstIndex > i) break;
            y = line->y;
            x = line->x;
            const int count = line->runs.count();
            for (int r = 0; r < count; ++r) {
                const CTextRun& run = line->runs[r];
                // Without snapBack the walk stops at the first run at or after i, so i moves
                // forward to it; with snapBack it stops at the run holding i, or at the last run,
                // and x is that run's left edge.
                const bool stop = snapBack ? (r == count - 1 || i < line->runs[r + 1].textIndex) : run.textIndex >= i;
                if (stop) {
                    i = run.textIndex;
                    stopped = true;
                    break;
                }
                x += run.advance;
                if (run.isSpace) x += line->spaceExtra;
            }
            if (stopped) break;
        }
        // A paragraph without lines keeps y -1 and puts x at 0.
        if (paragraphs[p]->lines.isEmpty()) x = 0.0;
    }
    position.y = y;
    position.index = i;
    position.x = x;
    if (setGoal) position.goalX = x;
    if (invalidate) invalidateCaret(position);
}

void CTextWrapper::setPositionAtX(double x, const CTextLine* line, CTextPosition& position, bool invalidate,
                                  bool setGoal) {
    if (invalidate) invalidateCaret(position);
    if (!line) {
        position.y = -1.0;
    } else {
        position.y = line->y;
        double c = line->x;
        int k = 0;
        const int count = line->runs.count();
        for (; k < count; ++k) {
            const CTextRun& run = line->runs[k];
            // The nearest run boundary wins; with line x 0 and runs of advance 10, x 12 stops
            // before run 1 (index of run 1, x 10) and x 17 passes it, giving the index after run 1
            // and x 20.
            if (x < c + run.advance * 0.5) break;
            c += run.advance;
            if (x < c) {
                ++k;
                break;
            }
            if (run.isSpace) c += line->spaceExtra;
        }
        if (count == 0) position.index = line->firstIndex;
        else if (k < count) position.index = line->runs[k].textIndex;
        else position.index = line->runs[count - 1].textIndex + 1;
        position.x = c < 0.0 ? 0.0 : c;
    }
    if (setGoal) position.goalX = position.x;
    if (invalidate) invalidateCaret(position);
}

// ---------------------------------------------------------------------------------------------------
// Selection.

void CTextWrapper::updateSelectionRects() {
    // Cleared first, so an empty selection or a read-only text leaves no rectangles.
    for (CRealRect& rect : selectionRects) rect = CRealRect{};
    if (isReadOnly || isSelectionEmpty()) return;
    const CTextLine* a = lineAt(selectionAnchor.y, false);
    const CTextLine* e = lineAt(selectionEnd.y, false);
    if (!a || !e) return;
    const CTextLine* l1 = a;
    const CTextLine* l2 = e;
    double x1 = selectionAnchor.x, x2 = selectionEnd.x;
    // Ends are ordered by paragraph, then by index within one paragraph, so that l1 and x1 belong
    // to the earlier end.
    if (e->paragraphIndex < a->paragraphIndex ||
        (e->paragraphIndex == a->paragraphIndex && selectionEnd.index < selectionAnchor.index)) {
        l1 = e;
        l2 = a;
        x1 = selectionEnd.x;
        x2 = selectionAnchor.x;
    }
    if (l1 == l2) {
        // On one line the rectangle runs from x1 to x2 and is 1 pixel wider.
        selectionRects[0] = CRealRect{x1, l1->y, x2 - x1 + 1.0, l1->height};
        return;
    }
    // Across lines, the first runs from x1 to the text width and the last from 0 to x2 + 1.
    selectionRects[0] = CRealRect{x1, l1->y, width - x1, l1->height};
    selectionRects[2] = CRealRect{0.0, l2->y, x2 + 1.0, l2->height};
    const double between = l2->y - l1->y - l1->height;
    // The middle band fills the gap between them; e.g. l1 at 0 with height 20 and l2 at 60 give a
    // band from 20 that is 40 high. Adjacent lines give a zero-high band.
    if (between >= 0.0) selectionRects[1] = CRealRect{0.0, l1->y + l1->height, width, between};
}

void CTextWrapper::collapseSelection(bool invalidateOld) {
    if (invalidateOld) invalidateSelection();
    // Old rectangles are invalidated before the collapse and the new ones after it.
    selectionAnchor = selectionEnd = caret;
    updateSelectionRects();
    invalidateSelection();
}

void CTextWrapper::selectAll(bool moveCaret) {
    if (moveCaret) {
        CTextPosition place;
        place.y = -1.0;
        // The caret goes past the runs of the line at y 0, or to index 0 when no line is there
        // (e.g. after vertical centring).
        if (const CTextLine* line = lineAt(0.0, false)) {
            setPositionAtX(9999.0, line, place, false, false);
        } else {
            place.index = 0;
            place.x = 0.0;
        }
        if (!samePosition(place, caret)) {
            invalidateCaret(caret);
            caret = place;
            caret.goalX = caret.x;
            invalidateCaret(caret);
            collapseSelection(true);
        }
    }
    invalidateSelection();
    // The anchor is the start of the first paragraph and the end is the end of the last; with no
    // paragraphs both become (0, 0).
    setPositionAtIndex(0, 0, selectionAnchor, false, false, false);
    const int last = paragraphs.count() - 1;
    setPositionAtIndex(last < 0 ? 0 : last, last < 0 ? 0 : paragraphs[last]->text.length(), selectionEnd, false,
                       false, false);
    updateSelectionRects();
    invalidateSelection();
}

// ---------------------------------------------------------------------------------------------------
// Text changes.

void CTextWrapper::insertCharacter(int32_t code, bool advance) {
    // Inserting a one-character text does the same checks and moves.
    CString one;
    // Codes from 256 become one UTF-16 unit; lower codes are written as one byte.
    if (code >= 256) {
        const char16_t unit = char16_t(code);
        one = CString::fromUtf16(&unit, 1);
    } else {
        one.resize(1, false);
        one.data8()[0] = char(code);
    }
    insertText(one, advance);
}

void CTextWrapper::insertText(const CString& text, bool advance) {
    const int p = paragraphAt(caret);
    if (p < 0) return;
    const CString& stored = paragraphs[p]->text;
    // Without a limit, 999999999 stands for the room; the text is cut to fit, e.g. a limit of 10,
    // 8 characters stored and "abcd" insert "ab".
    const int room = (maxParagraphLength > 0 ? maxParagraphLength : 999999999) - stored.length();
    if (room <= 0) return;
    const int n = text.length() < room ? text.length() : room;
    const int at = caret.index < stored.length() ? caret.index : stored.length();
    CString next = stored.mid(0, at);
    next.append(text.mid(0, n));
    next.append(stored.mid(at));
    // The row is invalidated before and after the change, since the paragraph's height may change.
    invalidateRow(p);
    updateParagraphText(p, next);
    invalidateRow(p);
    // With advance, the caret moves past the n inserted characters; otherwise it stays on its
    // index.
    setPositionAtIndex(p, caret.index + (advance ? n : 0), caret, true, true, false);
}

void CTextWrapper::splitParagraph() {
    const int p = paragraphAt(caret);
    if (p < 0) return;
    // A copy is taken because the paragraph's text is replaced below.
    const CString stored = paragraphs[p]->text;
    const int at = caret.index < stored.length() ? caret.index : stored.length();
    invalidateRow(p);
    // The empty paragraph goes in at p and pushes the original to p + 1; then p gets the head and
    // p + 1 the tail.
    insertParagraph(p, CString());
    updateParagraphText(p, stored.mid(0, at));
    updateParagraphText(p + 1, stored.mid(at));
    invalidateRow(p);
    invalidateRow(p + 1);
    setPositionAtIndex(p + 1, 0, caret, true, true, false);
}

void CTextWrapper::deleteRange(int p1, int i1, int p2, int i2, int& outParagraph, int& outIndex) {
    update();
    // Both ends are normalised and ordered, so the arguments may come in either order.
    normalise(p1, i1);
    normalise(p2, i2);
    if (p2 < p1 || (p2 == p1 && i2 < i1)) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    }
    outParagraph = p1;
    outIndex = i1;
    if (paragraphs.isEmpty()) return;
    const CString head = paragraphs[p1]->text.mid(0, i1);
    const CString tail = paragraphs[p2]->text.mid(i2);
    invalidateCaret(caret);
    invalidateRow(p1);
    // Paragraphs are removed from the last down, so the lower indices stay valid; the head of p1
    // and the tail of p2 are then joined into p1.
    for (int p = p2; p > p1; --p) {
        invalidateRow(p);
        removeParagraph(p);
    }
    updateParagraphText(p1, concat(head, tail));
    invalidateRow(p1);
}

void CTextWrapper::deleteSelection(bool saveUndo) {
    // The snapshot is saved before the text changes, so undo returns to the text with the
    // selection still in it.
    if (saveUndo) saveUndoSnapshot();
    invalidateSelection();
    const int pa = paragraphAt(selectionAnchor);
    const int pe = paragraphAt(selectionEnd);
    if (pa >= 0 && pe >= 0 && !isSelectionEmpty()) {
        int p = 0, i = 0;
        deleteRange(pa, selectionAnchor.index, pe, selectionEnd.index, p, i);
        // The caret goes to the start of the deleted range; the selection is collapsed onto it in
        // every case.
        setPositionAtIndex(p, i, caret, true, true, false);
    }
    selectionAnchor = selectionEnd = caret;
    updateSelectionRects();
    invalidateSelection();
}

// ---------------------------------------------------------------------------------------------------
// Undo snapshots.

void CTextWrapper::saveUndoSnapshot() {
    update();
    auto* snapshot = new CTextUndoSnapshot();
    snapshot->caret = caret;
    if (const CTextLine* line = lineAt(caret.y, false)) {
        // The caret's line is stored as the count of lines before it, since its y may differ once
        // the text is laid out again.
        snapshot->lineOrdinal = 0;
        for (const CTextLine* l = line->prev; l; l = l->prev) ++snapshot->lineOrdinal;
    }
    for (const CTextParagraph* paragraph : paragraphs) snapshot->texts.append(paragraph->text);
    snapshot->activeParagraph = activeParagraph;
    // Drop the snapshots behind the current one, then the oldest beyond the limit.
    while (undoSnapshots.count() > undoIndex + 1) {
        delete undoSnapshots[undoSnapshots.count() - 1];
        undoSnapshots.removeAt(undoSnapshots.count() - 1);
    }
    undoSnapshots.append(snapshot);
    while (undoSnapshots.count() > kMaxUndoSnapshots) {
        delete undoSnapshots[0];
        undoSnapshots.removeAt(0);
    }
    undoIndex = undoSnapshots.count() - 1;
}

void CTextWrapper::restoreUndoSnapshot() {
    if (undoIndex < 0 || undoIndex >= undoSnapshots.count()) return;
    const CTextUndoSnapshot& snapshot = *undoSnapshots[undoIndex];
    // The paragraphs are rebuilt from the saved texts, and the active paragraph is restored before
    // update so that the layout includes its prefix.
    clearParagraphs();
    for (const CString* text : snapshot.texts) addParagraph(text ? *text : CString());
    setActiveParagraph(snapshot.activeParagraph);
    update();
    caret = snapshot.caret;
    caret.y = -1.0;
    auto first = lineIndex.begin();
    const CTextLine* line = first ? first->value : nullptr;
    // From the line with the smallest key, the caret's line is found by walking lineOrdinal next
    // links; if there are too few lines, y stays -1.
    for (int n = 0; line && n < snapshot.lineOrdinal; ++n) line = line->next;
    if (line) caret.y = line->y;
    selectionAnchor = selectionEnd = caret;
    updateSelectionRects();
    invalidateSelection();
    if (view) view->invalidate();
}

// ---------------------------------------------------------------------------------------------------
// Caret and pointer.

void CTextWrapper::showCaret(bool selectAllText, bool keepSelectAll) {
    isCaretShown = true;
    // blinkHold makes the next blinkCaret do nothing, so the caret stays visible for a full
    // period.
    blinkHold = true;
    isCancelled = false;
    invalidateCaret(caret);
    if (selectAllText && !isReadOnly) {
        // keepSelectAll leaves a pending select-all, which the next click renews and which stops
        // drag selection.
        selectAllPending = keepSelectAll;
        selectAll(true);
    }
}

void CTextWrapper::hideCaret() {
    isCaretShown = false;
    blinkHold = false;
    invalidateCaret(caret);
    // The caret is reset to no place (y -1), and the selection collapses onto it.
    caret = CTextPosition();
    collapseSelection(true);
}

void CTextWrapper::blinkCaret() {
    if (blinkHold) {
        blinkHold = false;
        return;
    }
    isCaretShown = !isCaretShown;
    invalidateCaret(caret);
}

void CTextWrapper::refreshCaret() {
    const CTextLine* line = lineAt(caret.y, false);
    if (!line) return;
    // x and y are recomputed from the caret's paragraph and index after the layout has changed.
    setPositionAtIndex(line->paragraphIndex, caret.index, caret, true, true, false);
    invalidateCaret(caret);
}

void CTextWrapper::trackPointer(double x, double y, bool isDragging) {
    // A pointer outside 0 to width has no hovered line; disabled paragraphs are not hovered
    // either.
    const CTextLine* line = (x < 0.0 || x > width) ? nullptr : lineAt(y, false);
    if (isHoverable) {
        int h = line ? line->paragraphIndex : -1;
        if (h >= 0 && getParagraph(h).isDisabled) h = -1;
        if (h != hoveredParagraph) {
            invalidateRow(hoveredParagraph);
            hoveredParagraph = h;
            invalidateRow(h);
        }
    }
    if (isDragging && !selectAllPending) {
        // The drag uses the line under y whatever x is, and moves only the selection's end.
        if (const CTextLine* under = lineAt(y, false)) {
            CTextPosition place;
            setPositionAtX(x, under, place, false, false);
            invalidateSelection();
            selectionEnd = place;
            selectionEnd.goalX = 0.0;
            updateSelectionRects();
            invalidateSelection();
        }
    }
}

void CTextWrapper::placeCaretAt(double x, double y, bool selectAllText) {
    const CTextLine* line = lineAt(y, false);
    // Clicks on no line or on a disabled paragraph are ignored; a read-only text keeps its caret.
    if (!line || getParagraph(line->paragraphIndex).isDisabled) return;
    if (!isReadOnly) {
        if (selectAllText) {
            selectAll(true);
        } else {
            setPositionAtX(x, line, caret, true, true);
            collapseSelection(true);
        }
    }
    // A pending select-all wins over the click and selects everything again.
    if (selectAllPending) selectAll(true);
}

void CTextWrapper::selectParagraphAt(double, double y) {
    const CTextLine* line = lineAt(y, false);
    if (!line || getParagraph(line->paragraphIndex).isDisabled) return;
    if (isSelectable && line->paragraphIndex != selectedParagraph) {
        invalidateRow(selectedParagraph);
        selectedParagraph = line->paragraphIndex;
        invalidateRow(selectedParagraph);
    }
    if (selectAllPending) {
        // The pending select-all is used up here.
        selectAllPending = false;
        selectAll(true);
    }
}

bool CTextWrapper::isDisabledAt(double, double y) {
    const CTextLine* line = lineAt(y, false);
    // A place without a line counts as disabled.
    return !line || getParagraph(line->paragraphIndex).isDisabled;
}

bool CTextWrapper::setSelectedParagraph(int index) {
    if (getParagraph(index).isDisabled) {
        // A disabled index falls back to the current selection, or to -1 when that is disabled
        // too; -1 gives emptyParagraph, which is not disabled.
        index = getParagraph(selectedParagraph).isDisabled ? -1 : selectedParagraph;
    }
    if (!isSelectable || index == selectedParagraph) return false;
    invalidateRow(selectedParagraph);
    selectedParagraph = index;
    invalidateRow(selectedParagraph);
    return true;
}

void CTextWrapper::setAcceptedChars(const CString& text) {
    acceptedChars.setCount(0);
    if (text.isEmpty()) return;
    uint32_t highest = 0;
    for (int i = 0; i < text.length(); ++i) highest = text.charAt(i) > highest ? text.charAt(i) : highest;
    // The table has one entry per code up to the highest; "09" gives 58 entries with only 48 and
    // 57 true. An empty text leaves the table empty, which accepts every code.
    acceptedChars.setCount(int(highest) + 1);
    for (bool& entry : acceptedChars) entry = false;
    for (int i = 0; i < text.length(); ++i) acceptedChars[int(text.charAt(i))] = true;
}

} // namespace qor

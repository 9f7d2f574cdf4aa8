// Key commands and the clipboard format of the text wrapper.
#include "UI/CTextWrapper.h"
#include "UI/CView.h"

#include <utility>

namespace qor {

namespace {

// Replaces every occurrence of `from` by `to`.
CString replaceAll(const CString& text, const CString& from, const CString& to) {
    // Scans left to right and resumes after each match, so matches never overlap; an empty `from`
    // never matches and the text comes back unchanged. Example: "a[BR]b" with from "[BR]" matches
    // at 1, appends "a" and `to`, jumps to 5, then appends "b" after the loop.
    CString out;
    const int n = from.length();
    int i = 0;
    int copied = 0;
    while (i + n <= text.length()) {
        bool match = n > 0;
        for (int j = 0; match && j < n; ++j) match = text.charAt(i + j) == from.charAt(j);
        if (match) {
            out.append(text.mid(copied, i - copied));
            out.append(to);
            i += n;
            copied = i;
        } else {
            ++i;
        }
    }
    // Appends the part after the last match, or the whole text when nothing matched.
    out.append(text.mid(copied));
    return out;
}

// Builds a one-character string of code 10. selectionText uses it to write line breaks inside a
// paragraph as "[BR]", and pasteText uses it to turn "[BR]" back into line breaks.
CString lineFeed() {
    CString lf;
    lf.resize(1, false);
    lf.data8()[0] = 10;
    return lf;
}

} // namespace

// Returns the signed number of positions from the caret to the next word boundary in `direction`.
// Ctrl with Delete, Backspace, Left or Right adds it to caret.index. A step right stops just
// before a blank and a step left stops just after one. Example: in "ab cd", from index 0 the walk
// meets the blank at 2 and returns 2; from index 5 it returns -2, which puts the caret at 3.
int CTextWrapper::wordStep(int paragraph, int direction) {
    int p = paragraph;
    int j = direction < 0 ? caret.index - 1 : caret.index;
    int n = 0;
    // Each turn moves one position; the walk ends at a paragraph's edge or next to a blank.
    for (int guard = 0; guard < (1 << 30); ++guard) {
        j += direction;
        n += direction;
        normalise(p, j);
        const CString& text = paragraphs[p]->text;
        // At the paragraph's start the extra -1 lets the caret reach index 0. Example: from index
        // 2, j reaches 0 with n -1, and n becomes -2.
        if (direction < 0 && j < 1) {
            n -= 1;
            break;
        }
        // At the paragraph's end the extra +1 lets the caret reach the length. Example: length 3,
        // index 1: j reaches 2 with n 1, and n becomes 2, which is index 3.
        if (direction > 0 && j >= text.length() - 1) {
            n += 1;
            break;
        }
        if (j < text.length() && text.charAt(j) == 32) break;
    }
    return n;
}

void CTextWrapper::undo() {
    // A negative undoIndex means no snapshot is left to restore.
    if (undoIndex < 0) return;
    // The first undo keeps the state it leaves, so that redo can come back to it.
    if (undoIndex == undoSnapshots.count() - 1) {
        saveUndoSnapshot();
        --undoIndex;
    }
    // Restores the snapshot at undoIndex, then lowers the index so the next undo takes the older
    // one.
    restoreUndoSnapshot();
    --undoIndex;
}

void CTextWrapper::redo() {
    // Needs at least two snapshots above undoIndex. The two raises and one lowering restore the
    // snapshot two above and leave the index one higher than before. Example: 3 snapshots,
    // undoIndex 0: snapshot 2 is restored and undoIndex ends at 1.
    if (undoIndex >= undoSnapshots.count() - 2) return;
    ++undoIndex;
    ++undoIndex;
    restoreUndoSnapshot();
    --undoIndex;
}

// Codes below 0x7F00 are characters to type; codes from 0x7F00 up are key commands. The caret is
// made visible and its blink is held for every key, even one that is then ignored. A character
// outside the accepted set is dropped. The caret must be on a laid-out line, whose paragraph index
// serves the word steps.
void CTextWrapper::handleKeyCommand(int32_t code, bool isCtrl, bool isShift, bool& dropFocus) {
    isCaretShown = true;
    blinkHold = true;
    dropFocus = false;
    if (isReadOnly || code < 0) return;
    if (code < 0x7F00 && !isAccepted(uint32_t(code))) return;
    const CTextLine* line = lineAt(caret.y, false);
    if (!line) return;
    const int p = line->paragraphIndex;
    if (code == kKeyRedo) {
        redo();
        return;
    }
    if (code == kKeyUndo) {
        undo();
        return;
    }
    auto collapse = [&] { collapseSelection(true); };
    // Without Shift the selection collapses. With Shift the selection end follows the caret, and
    // the area is invalidated both before and after its rectangles change, so the old and the new
    // area are redrawn.
    auto extendOrCollapse = [&] {
        if (!isShift) {
            collapse();
            return;
        }
        invalidateSelection();
        selectionEnd = caret;
        updateSelectionRects();
        invalidateSelection();
    };
    if (isSelectionEmpty()) collapse();
    if (code < 0x7F00) {
        // Only a typed blank saves a snapshot, so the letters typed between two blanks fall into
        // one undo step.
        if (code == 32) saveUndoSnapshot();
        deleteSelection(false);
        insertCharacter(code, true);
        collapse();
        return;
    }
    switch (code) {
    case kKeyEscape:
        isCancelled = true;
        dropFocus = true;
        collapse();
        break;
    case kKeyDelete:
    case kKeyBackspace: {
        // The snapshot is taken before either branch, so one undo restores what was deleted.
        saveUndoSnapshot();
        if (!isSelectionEmpty()) {
            deleteSelection(false);
            break;
        }
        const int direction = code == kKeyDelete ? 1 : -1;
        // Backspace gives a negative n, so the range runs from the caret back to caret.index + n.
        // deleteRange hands back in rp and ri the position where the caret belongs.
        const int n = isCtrl ? wordStep(p, direction) : direction;
        if (n == 0) break;
        int rp = 0, ri = 0;
        deleteRange(p, caret.index, p, caret.index + n, rp, ri);
        setPositionAtIndex(rp, ri, caret, true, true, false);
        collapse();
        break;
    }
    case kKeyTab:
        deleteSelection(true);
        // Tab inserts four blanks in place of the selection.
        insertText(CString("    "), true);
        collapse();
        break;
    case kKeyEnter:
        deleteSelection(true);
        // Ctrl+Enter keeps one paragraph and inserts a line feed, which copying writes as "[BR]".
        // Plain Enter splits the paragraph.
        if (isCtrl) insertCharacter(10, true);
        else splitParagraph();
        collapse();
        break;
    case kKeyHome:
    case kKeyEnd: {
        const CTextLine* target = line;
        // Ctrl moves to the paragraph chain's first or last line through the prev and next links.
        // An x of 0 or `width` puts the caret at that line's start or end.
        if (isCtrl) {
            if (code == kKeyHome) {
                while (target->prev) target = target->prev;
            } else {
                while (target->next) target = target->next;
            }
        }
        setPositionAtX(code == kKeyHome ? 0.0 : width, target, caret, true, true);
        extendOrCollapse();
        break;
    }
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyUp:
    case kKeyDown: {
        // Page keys step 10 lines and arrows step 1. At the first line, an upward move goes to the
        // line's start; at the last line, a downward move goes to its end.
        const int n = code == kKeyPageUp ? -10 : code == kKeyPageDown ? 10 : code == kKeyUp ? -1 : 1;
        if (n < 0 && !line->prev) {
            setPositionAtX(0.0, line, caret, true, true);
        } else if (n > 0 && !line->next) {
            setPositionAtX(width, line, caret, true, true);
        } else {
            update();
            const CTextLine* target = lineAt(caret.y, false);
            // Stops early at the first or last line, so a page step near an edge moves as far as
            // there are lines. goalX keeps the caret's column across the steps.
            for (int k = 0; target && k < (n < 0 ? -n : n); ++k) {
                const CTextLine* step = n < 0 ? target->prev : target->next;
                if (!step) break;
                target = step;
            }
            if (target) setPositionAtX(caret.goalX, target, caret, true, false);
        }
        extendOrCollapse();
        break;
    }
    case kKeyLeft:
    case kKeyRight: {
        const int direction = code == kKeyLeft ? -1 : 1;
        const int n = isCtrl ? wordStep(p, direction) : direction;
        setPositionAtIndex(p, caret.index + n, caret, true, true, n < 0);
        isCaretShown = true;
        extendOrCollapse();
        break;
    }
    case kKeySelectAll:
        selectAll(true);
        break;
    case kKeyCut:
    case kKeyCopy:
        // Cut copies first and then deletes the selection.
        copySelection();
        if (code == kKeyCut) deleteSelection(true);
        break;
    case kKeyPaste:
        deleteSelection(true);
        pasteClipboard();
        if (view) view->invalidate();
        break;
    default:
        break;
    }
}

// Puts anchor and end in text order, whichever of them comes first. A selection within one
// paragraph is returned as it is, line feeds included. Across paragraphs, the parts are joined by
// CR LF, and line feeds inside a paragraph become "[BR]". Example: paragraphs "ab" and "c<LF>d",
// selected from (0,1) to (1,3), give "b", CR LF, "c[BR]d".
CString CTextWrapper::selectionText() {
    const CTextLine* a = lineAt(selectionAnchor.y, false);
    const CTextLine* e = lineAt(selectionEnd.y, false);
    if (!a || !e || isSelectionEmpty()) return CString();
    int p1 = a->paragraphIndex, i1 = selectionAnchor.index;
    int p2 = e->paragraphIndex, i2 = selectionEnd.index;
    normalise(p1, i1);
    normalise(p2, i2);
    if (p2 < p1 || (p2 == p1 && i2 < i1)) {
        std::swap(p1, p2);
        std::swap(i1, i2);
    }
    if (p1 == p2) return paragraphs[p1]->text.mid(i1, i2 - i1);
    CString out;
    CString crlf;
    crlf.resize(2, false);
    crlf.data8()[0] = 13;
    crlf.data8()[1] = 10;
    for (int p = p1; p <= p2; ++p) {
        const CString& text = paragraphs[p]->text;
        const int from = p == p1 ? i1 : 0;
        // Clips the end index to the last paragraph's length.
        const int to = p == p2 ? (i2 < text.length() ? i2 : text.length()) : text.length();
        const CString part = from < to ? text.mid(from, to - from) : CString();
        out.append(replaceAll(part, lineFeed(), CString("[BR]")));
        if (p != p2) out.append(crlf);
    }
    return out;
}

void CTextWrapper::copySelection() {
    const CTextLine* a = lineAt(selectionAnchor.y, false);
    const CTextLine* e = lineAt(selectionEnd.y, false);
    if (!a || !e || isSelectionEmpty()) return;
    selectionText().copyToClipboard();
}

void CTextWrapper::pasteText(const CString& pasted) {
    // Cuts the paste to kMaxPasteLength characters. When an accepted set exists, characters
    // outside it are dropped.
    const CString source = pasted.length() > kMaxPasteLength ? pasted.mid(0, kMaxPasteLength) : pasted;
    CString text;
    if (acceptedChars.isEmpty()) {
        text = source;
    } else {
        for (int i = 0; i < source.length(); ++i) {
            if (isAccepted(source.charAt(i))) text.append(source.mid(i, 1));
        }
    }
    // Pieces between line feeds; empty ones are left out.
    CStringArray pieces;
    text.split(pieces, 10, true);
    CString cr;
    cr.resize(1, false);
    cr.data8()[0] = 13;
    // Reverses selectionText's format: carriage returns are removed, and "[BR]" becomes a line
    // feed inside the paragraph. An empty paste yields no pieces and inserts nothing.
    for (CString* piece : pieces) {
        *piece = replaceAll(*piece, cr, CString());
        *piece = replaceAll(*piece, CString("[BR]"), lineFeed());
    }
    const int count = pieces.count();
    const int p = count > 1 ? paragraphAt(caret) : -1;
    if (count == 1) {
        insertText(*pieces[0], true);
    } else if (p >= 0) {
        // As typing the pieces with a paragraph split between them would leave it, in one step: the
        // first piece ends the caret's paragraph, the last one begins the rest of it, and a length
        // limit cuts each piece to the room of the paragraph it goes into.
        const CString stored = paragraphs[p]->text;
        const int at = caret.index < stored.length() ? caret.index : stored.length();
        const CString tail = stored.mid(at);
        // The first piece may add only as much as the stored paragraph's whole length leaves under
        // the limit. Every later piece is measured against the tail's length.
        const int limit = maxParagraphLength > 0 ? maxParagraphLength : 999999999;
        auto cut = [limit](const CString& piece, int used) {
            const int room = limit - used;
            return room <= 0 ? CString() : piece.mid(0, piece.length() < room ? piece.length() : room);
        };
        // Example: paragraph "hello" with the caret at 2 and pieces "A", "B", "C". `before`
        // becomes "heA" and "B", `rest` becomes "Cllo", and the caret ends in paragraph p + 2 at
        // index 1.
        CStringArray before;
        CString first = stored.mid(0, at);
        first.append(cut(*pieces[0], stored.length()));
        before.append(first);
        for (int k = 1; k + 1 < count; ++k) before.append(cut(*pieces[k], tail.length()));
        const CString last = cut(*pieces[count - 1], tail.length());
        CString rest(last);
        rest.append(tail);
        if (view) view->invalidate();
        // The paragraph itself keeps the rest, so that a mark on it stays with its end.
        updateParagraphText(p, rest);
        insertParagraphs(p, before);
        setPositionAtIndex(p + count - 1, last.length(), caret, true, true, false);
    }
    collapseSelection(true);
}

void CTextWrapper::pasteClipboard() {
    CString text;
    text.getFromClipboard();
    pasteText(text);
}

} // namespace qor

/*
 * Keeps the paragraph list of a text view and brings its layout up to date only when asked. Text
 * edits queue the paragraph's index in dirtyParagraphs, setters that change every line set
 * layoutDirty, and changes that only move lines set positionsDirty. update() lays out either all
 * paragraphs or just the queued ones, then positionsPass stacks the lines, links them prev/next
 * across paragraphs, rebuilds lineIndex and sums the text size. Insertions and removals shift the
 * queued indices, activeParagraph and each line's paragraphIndex, so all three keep naming the
 * same paragraphs.
 */
#include "UI/CTextWrapper.h"

#include "Core/CError.h"
#include "Other/CFont.h"
#include "Other/UIScale.h"
#include "UI/CDynList.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/Resources/CFontObject.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Real-valued settings ignore changes this small, so that repeated equal sizes cause no layout.

bool changed(double a, double b) {
    const double d = a - b;
    return d > kEpsilon || d < -kEpsilon;
}

} // namespace

int CTextWrapper::addParagraph(const CString& text) {
    // The paragraph is appended empty and then filled through setParagraphText, so the new index
    // is queued and the prefix and length rules apply as for any text.
    paragraphs.append(new CTextParagraph());
    const int index = paragraphs.count() - 1;
    setParagraphText(index, text);
    return index;
}

void CTextWrapper::insertParagraph(int index, const CString& text) {
    CStringArray texts;
    texts.append(text);
    insertParagraphs(index, texts);
}

void CTextWrapper::insertParagraphs(int index, const CStringArray& texts) {
    const int n = texts.count();
    if (n == 0) return;
    // All n empty paragraphs exist before any text is set, so indices index to index+n-1 are valid
    // while the shifts below run.
    for (int k = 0; k < n; ++k) paragraphs.insertAt(index + k, new CTextParagraph());
    // Queued indices and the active paragraph (whose lines carry the prefix) follow their paragraphs.
    for (int32_t& queued : dirtyParagraphs) {
        if (queued >= index) queued += n;
    }
    if (activeParagraph >= index) activeParagraph += n;
    // Lines of the shifted paragraphs are renumbered; e.g. inserting 2 at index 1 moves old
    // paragraph 1 to 3, and its lines get paragraphIndex 3.
    for (int p = index + n; p < paragraphs.count(); ++p) {
        for (CTextLine* line : paragraphs[p]->lines) line->paragraphIndex = p;
    }
    // The new indices are queued after the shift above, so they are not shifted again; a null
    // entry becomes an empty paragraph.
    for (int k = 0; k < n; ++k) setParagraphText(index + k, texts[k] ? *texts[k] : CString());
    positionsDirty = true;
}

void CTextWrapper::setParagraphText(int index, const CString& text) {
    CTextParagraph* paragraph = paragraphs[index];
    // Cleared first so that setting a text without the prefix enables a paragraph that was
    // disabled.
    paragraph->isDisabled = false;
    if (hasTitleNA(text)) {
        paragraph->isDisabled = true;
        paragraph->text = markTitleNA(text, true);
    } else {
        paragraph->text = text;
    }
    // The limit counts the stored text without the prefix; e.g. a limit of 5 keeps "Hello" of
    // "Hello world". 0 means no limit.
    if (maxParagraphLength > 0 && paragraph->text.length() > maxParagraphLength) {
        paragraph->text = paragraph->text.mid(0, maxParagraphLength);
    }
    // Queued without a uniqueness check, so one index may be laid out more than once in one
    // update.
    dirtyParagraphs.append(index);
}

bool CTextWrapper::updateParagraphText(int index, const CString& text) {
    if (index < 0 || index >= paragraphs.count()) return false;
    const CString& stored = paragraphs[index]->text;
    // Lengths are compared first; only when they match are the characters compared, and only a
    // differing text is set and queued.
    bool differs = stored.length() != text.length();
    for (int i = 0; !differs && i < text.length(); ++i) differs = stored.charAt(i) != text.charAt(i);
    if (differs) setParagraphText(index, text);
    return differs;
}

void CTextWrapper::clearParagraphs() {
    // lineIndex points into lines of the deleted paragraphs, so it is emptied too; the next update
    // then relays everything.
    paragraphs.deleteElements();
    dirtyParagraphs.setCount(0);
    lineIndex.clear();
    layoutDirty = true;
    positionsDirty = true;
}

void CTextWrapper::removeParagraph(int index) {
    // The lines of the paragraph go with it: drop them from the index first.
    lineIndex.clear();
    delete paragraphs[index];
    paragraphs.removeAt(index);
    // Queued indices follow their paragraphs; the removed one leaves the queue.
    int kept = 0;
    // The queue is compacted in place; e.g. removing 3 from the queue [3, 1, 5] leaves [1, 4].
    for (int i = 0; i < dirtyParagraphs.count(); ++i) {
        int32_t queued = dirtyParagraphs[i];
        if (queued == index) continue;
        if (queued > index) --queued;
        dirtyParagraphs[kept++] = queued;
    }
    dirtyParagraphs.setCount(kept);
    if (activeParagraph == index) activeParagraph = -1;
    else if (activeParagraph > index) --activeParagraph;
    // Lines of the paragraphs that moved up take their new index.
    for (int p = index; p < paragraphs.count(); ++p) {
        for (CTextLine* line : paragraphs[p]->lines) line->paragraphIndex = p;
    }
    positionsDirty = true;
}

const CTextParagraph& CTextWrapper::getParagraph(int index) {
    // Runs update first so that y, height and lines are current; callers may pass -1 and get
    // emptyParagraph.
    update();
    if (index < 0 || index >= paragraphs.count()) return emptyParagraph;
    return *paragraphs[index];
}

void CTextWrapper::queueDirty(int index, bool unique) {
    // With unique set, an index already in the queue is not added a second time.
    if (unique) {
        for (int32_t queued : dirtyParagraphs) {
            if (queued == index) return;
        }
    }
    dirtyParagraphs.append(index);
}

void CTextWrapper::setActiveParagraph(int index) {
    if (index == activeParagraph) return;
    // Both the old and the new active paragraph are laid out again, because only the active one's
    // lines carry the prefix.
    queueDirty(activeParagraph, true);
    activeParagraph = index;
    queueDirty(index, true);
    // The prefix changes the size of the text.
    if (view && view->area && view->area->network) queueAreaRelayout(view->area->network, view->area);
}

void CTextWrapper::update() {
    // Guarantees at least one, empty, paragraph unless allowNoParagraphs is set.
    if (paragraphs.isEmpty() && !allowNoParagraphs) addParagraph(CString::empty());
    if (layoutDirty) {
        layoutDirty = false;
        // A full layout covers every queued paragraph, so the queue is dropped unprocessed.
        dirtyParagraphs.setCount(0);
        // Even without paragraphs the text size must be measured again.
        positionsDirty = true;
        for (int p = 0; p < paragraphs.count(); ++p) layoutParagraph(p);
    } else if (!dirtyParagraphs.isEmpty()) {
        // Laying out never queues, but take the list first all the same.
        CArray<int32_t> queued(dirtyParagraphs);
        dirtyParagraphs.setCount(0);
        for (int32_t index : queued) layoutParagraph(index);
    }
    // Line positions are only recomputed when something has marked them stale.
    if (!positionsDirty) return;
    positionsDirty = false;
    positionsPass();
}

void CTextWrapper::positionsPass() {
    lineIndex.clear();
    textWidth = 0.0;
    double top = 0.0;
    bool anyLine = false;
    CTextLine* previous = nullptr;
    for (int p = 0; p < paragraphs.count(); ++p) {
        CTextParagraph* paragraph = paragraphs[p];
        // The paragraph's y is taken before the spacing is added; with spacing 6 and a first
        // paragraph 20 high, paragraph 1 has y 20 and its first line y 26.
        paragraph->y = roundHalfAway(top);
        paragraph->height = 0.0;
        if (p > 0) top += paragraphSpacing;
        for (CTextLine* line : paragraph->lines) {
            anyLine = true;
            line->prev = previous;
            if (previous) previous->next = line;
            line->next = nullptr;
            line->y = roundHalfAway(top);
            // Keys are unrounded tops; two lines with the same top share one key, and the later
            // line replaces the earlier.
            lineIndex.findOrInsert(top)->value = line;
            paragraph->height += line->height;
            if (line->width > textWidth) textWidth = line->width;
            top += line->height;
            previous = line;
        }
    }
    // Without lines, the text is as high as one empty line from the font metrics.
    textHeight = anyLine ? top : ascent + descent;
    if (verticalAlignment == kVerticalCentred) {
        // E.g. height 100 and textHeight 40 give offset 30. The lineIndex keys keep the tops from
        // before the shift; lineAt corrects for this.
        const double offset = (height - textHeight) * 0.5;
        for (CTextParagraph* paragraph : paragraphs) {
            paragraph->y += offset;
            for (CTextLine* line : paragraph->lines) line->y = roundHalfAway(line->y + offset);
        }
    }
}

void CTextWrapper::getTextSize(double& outWidth, double& outHeight) {
    update();
    outWidth = textWidth;
    outHeight = textHeight;
}

CTextLine* CTextWrapper::indexedLineAt(double y) const {
    CTextLine* found = nullptr;
    // The tree is walked from its root with the header node as the end marker, keeping the last
    // entry whose key is below y; e.g. keys 0, 20, 40 and y 25 give the line at 20, and y -5 falls
    // back to the first line.
    const CMapNodeBase* nil = lineIndex.header();
    const CMapNodeBase* node = lineIndex.rootNode();
    using Node = CMapNode<double, CTextLine*>;
    while (node && node != nil) {
        const Node* entry = static_cast<const Node*>(node);
        if (entry->key == y) return entry->value;
        if (entry->key < y) {
            found = entry->value;
            node = node->right;
        } else {
            node = node->left;
        }
    }
    if (found) return found;
    auto first = lineIndex.begin();
    return first ? first->value : nullptr;
}

CError* CTextWrapper::setFontObject(const CFontObject* fontObject) {
    if (!fontObject) {
        return raiseError(CString::empty(),
                          "@qorstr_CTextWrapper_setFontObject_NoFontObject Font object is empty.");
    }
    // Metrics are always recomputed from all slots, while layoutDirty is set only when a slot's
    // font actually changed.
    ascent = descent = capHeight = 0.0;
    const CFont* regular = fontObject->style(CFontObject::kRegular);
    for (int slot = 0; slot < kFontSlots; ++slot) {
        const CFont* font = fontObject->style(slot);
        if (!font) font = regular;
        if (font != fonts[slot]) {
            fonts[slot] = font;
            layoutDirty = true;
        }
    }
    const double scale = uiScaleFactor();
    for (const CFont* font : fonts) {
        if (!font) continue;
        const double a = CFont::scaleMetric(font->ascent, scale);
        const double d = CFont::scaleMetric(font->descent, scale);
        const double l = CFont::scaleMetric(font->bodyInset, scale);
        if (a > ascent) ascent = a;
        if (d > descent) descent = d;
        // capHeight is the largest scaled ascent minus bodyInset over all slot fonts.
        if (a - l > capHeight) capHeight = a - l;
    }
    return nullptr;
}

void CTextWrapper::setTextWrapped(bool wrapped) {
    if (wrapped == isWrapped) return;
    isWrapped = wrapped;
    layoutDirty = true;
}

void CTextWrapper::setAlignment(int32_t value) {
    if (value == alignment) return;
    alignment = value;
    layoutDirty = true;
}

void CTextWrapper::setVerticalAlignment(int32_t value) {
    if (value == verticalAlignment) return;
    verticalAlignment = value;
    layoutDirty = true;
}

void CTextWrapper::setLineHeightModifier(double value) {
    if (!changed(value, lineHeightModifier)) return;
    lineHeightModifier = value;
    // The modifier enters the line heights, which only a new layout computes.
    layoutDirty = true;
    positionsDirty = true;
}

void CTextWrapper::setParagraphSpacing(double value) {
    if (!changed(value, paragraphSpacing)) return;
    paragraphSpacing = value;
    // Spacing only moves lines, so the lines are kept and only their positions are recomputed.
    positionsDirty = true;
}

void CTextWrapper::setWidth(double value) {
    if (!changed(value, width)) return;
    width = value;
    // Wrapping and alignment depend on the width, so every paragraph is laid out again.
    layoutDirty = true;
}

void CTextWrapper::setHeight(double value) {
    if (!changed(value, height)) return;
    height = value;
    // A full layout also marks positions stale, and positionsPass uses the height for vertical
    // centring.
    layoutDirty = true;
}

} // namespace qor

// Drawing a text view into the sector being rendered, and the highlight clip areas that the drawing
// fills (hovered and selected row, selection, caret).
#include <cmath>

#include "Core/CMap.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/CPalette.h"
#include "UI/CDynList.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"

namespace qor {

namespace {

using LineNode = CMapNode<double, CTextLine*>;

// The entry of the line index with the key, else the one with the largest smaller key, else the first;
// null without lines.
const LineNode* lineNodeAt(const CMap<double, CTextLine*>& index, double key) {
    // Walks the map's tree from the root, keeping the last entry whose key is below the search
    // key. The header node ends each branch. Example: with keys 0, 20 and 40, a key of 25 gives
    // 20, and -5 finds nothing smaller, so it gives 0.
    const LineNode* found = nullptr;
    const CMapNodeBase* nil = index.header();
    const CMapNodeBase* node = index.rootNode();
    while (node && node != nil) {
        const LineNode* entry = static_cast<const LineNode*>(node);
        if (entry->key == key) return entry;
        if (entry->key < key) {
            found = entry;
            node = node->right;
        } else {
            node = node->left;
        }
    }
    return found ? found : static_cast<const LineNode*>(index.firstNode());
}

int32_t rounded(double value) {
    // Halves round away from zero (2.5 to 3, -2.5 to -3), then the result is clamped into the
    // int32 range.
    return clampToInt32(roundHalfAway(value));
}

bool isVisibleRect(const CRealRect& rect) {
    return rect.width >= CClipArea::kEmpty && rect.height >= CClipArea::kEmpty;
}

} // namespace

CString CTextView::getImageColorSuffix(const CImageLayer& layer) {
    if (layer.colorSlot == 0) return CString();
    CString suffix("[");
    suffix.append(CString::fromInt(layer.colorSlot));
    suffix.appendText("]");
    return suffix;
}

bool CTextView::prepareDraw(int32_t frame) {
    // The base's answer is passed on unchanged, but the highlight areas are refreshed on every
    // call either way.
    const bool draws = CView::prepareDraw(frame);
    updateHighlightAreas();
    return draws;
}

void CTextView::updateHighlightAreas() {
    if (!wrapper) return;
    CTextWrapper& w = *wrapper;
    w.update();
    // Drops a hover index left over from before the paragraph count shrank.
    if (w.hoveredParagraph >= w.paragraphCount()) w.hoveredParagraph = -1;
    const double width = area ? area->totalRect.width : 0.0;

    CRealRect hover;
    // The selected row gets no hover rectangle, so the two fills never stack. Otherwise the hover
    // area is empty.
    if (w.hoveredParagraph != w.selectedParagraph) {
        const CTextParagraph& p = w.getParagraph(w.hoveredParagraph);
        hover = CRealRect{0.0, p.y, width, p.height};
    }
    setClipArea(hoverClipArea, hover);
    const CTextParagraph& selected = w.getParagraph(w.selectedParagraph);
    setClipArea(selectedClipArea, CRealRect{0.0, selected.y, width, selected.height});
    for (int i = 0; i < 3; ++i) setClipArea(selectionClipAreas[i], w.selectionRects[i]);

    CRealRect caret;
    if (w.isCaretShown) {
        // The caret is 2 wide and spans the full height of the line that holds caret.y. It stays
        // empty when no line is found there.
        if (const CTextLine* line = w.lineAt(w.caret.y)) caret = CRealRect{w.caret.x, line->y, 2.0, line->height};
    }
    setClipArea(caretClipArea, caret);

    // The flag latches: once a caret or selection rectangle is visible, draw paints those areas on
    // every later pass.
    if (!highlightsShown) {
        highlightsShown = isVisibleRect(caret);
        for (const CRealRect& rect : w.selectionRects) highlightsShown = highlightsShown || isVisibleRect(rect);
    }
}

void CTextView::draw() {
    if (!wrapper || !area) return;
    CTextWrapper& w = *wrapper;
    // Normally a no-op: the highlight update before the pass has laid the text out.
    w.update();

    // A colour index is set when the palette gives it a colour other than its default colour.
    CColor* defaultColor = nullptr;
    if (colors) {
        colors->update();
        defaultColor = colors->getDefaultColor();
    }
    auto colorAt = [this](int32_t index) -> CColor* { return colors ? colors->getColor(index) : nullptr; };
    // Without a palette isSet is false, so neither row is filled.
    auto isSet = [&](int32_t index) { return defaultColor && colorAt(index) != defaultColor; };

    // The selected row is not filled when this view or any view above it is disabled.
    if (w.selectedParagraph != -1 && isSet(1) && !isDisabledInChain(this))
        fillClipArea(selectedClipArea, colorAt(1), 255);
    if (isSet(0)) fillClipArea(hoverClipArea, colorAt(0), 255);

    const CRealRect& A = area->totalRect;
    // Centred text lies lower than its index keys by the centring offset: the search for the lines that
    // reach the sector takes the keys at their centred tops.
    double centring = 0.0;
    // Example: a height of 100 with 60 of text gives a centring offset of 20.
    if (w.verticalAlignment == CTextWrapper::kVerticalCentred) centring = (w.height - w.textHeight) * 0.5;
    if (!std::isfinite(centring)) centring = 0.0;
    // Sector bounds in text coordinates. Example: sectorY 300 and a view top at 250 give top 50. A
    // sector height of 64 gives bottom 114. With centring 20 the search starts at key 30, and
    // lines run while key + 20 < 114.
    const double top = double(sectorY) - A.y;
    const double bottom = top + sectorHeight;
    const double sectorLeft = sectorX, sectorRight = double(sectorX) + sectorWidth;
    const double rowTop = roundHalfAway(A.y);

    CDynList* list = subListArrow ? textSourceList.resolve() : nullptr;
    const CImageLayer* arrowLayer = subListArrow ? subListArrow->layer(0) : nullptr;
    CPalette* staticPalette = colors ? colors->palette : nullptr;
    CDynamicPalette* dynamicPalette = colors ? colors->dynamicPalette : nullptr;

    // Starting at the line at or before the top also draws a line that begins above the sector and
    // reaches into it.
    for (const LineNode* node = lineNodeAt(w.lineIndex, top - centring); node && node->key + centring < bottom;
         node = static_cast<const LineNode*>(w.lineIndex.successor(node))) {
        const CTextLine* line = node->value;
        if (!line || line->paragraphIndex < 0 || line->paragraphIndex >= w.paragraphCount()) continue;
        const CTextParagraph& paragraph = *w.paragraphs[line->paragraphIndex];
        const double opacity = paragraph.isDisabled ? disabledParagraphOpacity : 1.0;
        // The paragraph under the edit box is not drawn, so its text does not show beneath the
        // box.
        if (line->paragraphIndex == editedParagraph) continue;
        const bool isSelectedLine = line->paragraphIndex == w.selectedParagraph;

        // textOffsetX carries the sideways slide of an auto-scrolling view.
        double x = textOffsetX + line->x + A.x;
        for (const CTextRun& run : line->runs) {
            // Runs that end left of the sector are not drawn but still advance x.
            if (run.image && x + run.advance >= sectorLeft) {
                const int32_t px = rounded(x);
                const int32_t py = rounded(line->topExtra + rowTop + line->y + run.offsetY);
                const CString* kind = nullptr;
                // A kind index of -1 means no kind. An index out of range, or a null entry, uses
                // an empty kind name.
                if (run.kindIndex != -1) {
                    static const CString none;
                    kind = run.kindIndex >= 0 && run.kindIndex < paragraph.imageKinds.count()
                               ? paragraph.imageKinds[run.kindIndex]
                               : &none;
                    if (!kind) kind = &none;
                }
                for (int i = 0; i < run.image->layerCount(); ++i) {
                    const CImageLayer* layer = run.image->layer(i);
                    if (!layer) continue;
                    CColor* color = nullptr;
                    // Glyphs of the selected line take slot 2. Images with a kind take the palette
                    // colour named by the kind plus the layer's suffix (the static palette first).
                    // Everything else takes slot 3 + colorCode, so code 1 gives slot 4.
                    if (isSelectedLine && run.isGlyph) {
                        color = colorAt(2);
                    } else if (kind) {
                        CString name(*kind);
                        name.append(getImageColorSuffix(*layer));
                        if (staticPalette) color = staticPalette->findColor(name, 0.0);
                        else if (dynamicPalette) color = findPaletteColor(dynamicPalette, name, 0.0);
                    } else {
                        color = colorAt(3 + run.colorCode);
                    }
                    drawBitmap(*layer, px, py, textClipArea, color, opacity, run.isGlyph, false);
                }
            }
            x += run.advance;
            if (run.isSpace) x += line->spaceExtra;
            // Once x passes the sector's right edge, the rest of the line cannot reach it.
            if (x > sectorRight) break;
        }

        // An arrow is drawn only for paragraphs whose item has a child list in the text source.
        if (list && arrowLayer && list->getChildListId(listId, line->paragraphIndex) != -1) {
            const double aw = arrowLayer->current.nominalWidth, ah = arrowLayer->current.nominalHeight;
            const int32_t ax = rounded(A.x + A.width - aw);
            const int32_t ay = rounded(line->y + line->topExtra + (line->height - ah) * 0.5 + A.y);
            CColor* arrowColor = colorAt(0);
            for (int i = 0; i < subListArrow->layerCount(); ++i) {
                if (const CImageLayer* layer = subListArrow->layer(i))
                    drawBitmap(*layer, ax, ay, textClipArea, arrowColor, 1.0, false, false);
            }
        }
    }

    if (highlightsShown) {
        // The three selection areas and the caret area are drawn last, on top of the text.
        for (int32_t index : selectionClipAreas) drawDebugArea(index);
        drawDebugArea(caretClipArea);
    }
}

} // namespace qor

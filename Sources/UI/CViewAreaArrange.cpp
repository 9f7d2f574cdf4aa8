// The arrangement of a container's children: the free box, docked children, inline rows, overlays and
// scroller parts, and the automatic compact size. Each step only writes expressions; the network keeps
// the values current afterwards.
//
// Formulas in the comments are written infix; the words are their postfix form, sums grouped from the
// left.
#include "UI/CViewArea.h"

#include <initializer_list>

#include "Other/UIScale.h"

namespace qor {

namespace {

// Docked placements are the run of values from placementFull through placementRight, so this test
// relies on that order of the constants.
bool isDocked(int32_t placement) {
    return placement >= placementFull && placement <= placementRight;
}

// c.<first border> + c.<size> + ... : the outer extent of a child as one group: size, first border,
// add, second border, add.
void appendOuter(CLayoutExpression& e, const CViewArea* c, CViewArea::Var size, CViewArea::Var first,
                 CViewArea::Var second) {
    // The size is pushed first, so the group evaluates as (size + first border) + second border
    // and leaves one value; callers follow it with their own operator.
    e.var(c->node(size));
    e.var(c->node(first));
    e.op(opAdd);
    e.var(c->node(second));
    e.op(opAdd);
}

void appendOuterWidth(CLayoutExpression& e, const CViewArea* c) {
    appendOuter(e, c, CViewArea::width, CViewArea::outerBorderLeft, CViewArea::outerBorderRight);
}

void appendOuterHeight(CLayoutExpression& e, const CViewArea* c) {
    appendOuter(e, c, CViewArea::height, CViewArea::outerBorderTop, CViewArea::outerBorderBottom);
}

// Postfix words written as a list: V(node) reads a node, O(op) applies an operation.
struct Word {
    // opVar marks a node read; any other value is an operation code, cast back to CLayoutOp when
    // emitted, and then node is ignored.
    uint16_t op;
    uint32_t node;
};
Word V(uint32_t node) {
    return Word{opVar, node};
}
Word O(CLayoutOp op) {
    return Word{op, 0};
}

// Appends the words in order to the end of e, so several calls can extend one expression; nothing
// checks that the stack stays balanced.
void appendWords(CLayoutExpression& e, std::initializer_list<Word> words) {
    for (const Word& w : words) {
        if (w.op == opVar) {
            e.var(w.node);
        } else {
            e.op(CLayoutOp(w.op));
        }
    }
}

void setWords(CLayoutNetwork* net, uint32_t target, std::initializer_list<Word> words) {
    CLayoutExpression e;
    appendWords(e, words);
    net->setExpression(target, e);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Free box.

void CViewArea::buildFreeBox(bool withInnerBorders) {
    // The four free-box expressions are members reused by every arrangement step, so they are
    // emptied first; otherwise the new words would follow the old box.
    freeX.clear();
    freeY.clear();
    freeWidth.clear();
    freeHeight.clear();
    auto n = [this](Var v) { return V(nodes[v]); };
    // A container that doesn't scroll offers its own box unchanged; only a scrollable one
    // subtracts the scroller strips and maps through offset and ratio.
    if (!isScrollable) {
        appendWords(freeX, {n(x)});
        appendWords(freeY, {n(y)});
        appendWords(freeWidth, {n(width)});
        appendWords(freeHeight, {n(height)});
    } else {
        // x - (offsetX x (width - scrollerWidth)) / ratioX; the width (width - scrollerWidth) / ratioX.
        appendWords(freeX, {n(x), n(offsetX), n(width), n(scrollerWidth), O(opSub), O(opMul), n(ratioX),
                            O(opDiv), O(opSub)});
        appendWords(freeY, {n(y), n(offsetY), n(height), n(scrollerHeight), O(opSub), O(opMul), n(ratioY),
                            O(opDiv), O(opSub)});
        // Worked: width 220, scrollerWidth 20 and ratioX 0.5 give a free width of 200 / 0.5 = 400;
        // with x 100 and offsetX 0.5, freeX = 100 − (0.5 × 200) / 0.5 = −100, so the content's far
        // edge lands at 300.
        appendWords(freeWidth, {n(width), n(scrollerWidth), O(opSub), n(ratioX), O(opDiv)});
        appendWords(freeHeight, {n(height), n(scrollerHeight), O(opSub), n(ratioY), O(opDiv)});
    }
    // relayout builds the box with inner borders for docked and inline children, then again
    // without them for overlays and scroller parts.
    if (withInnerBorders) {
        appendWords(freeX, {n(innerBorderLeft), O(opAdd)});
        appendWords(freeY, {n(innerBorderTop), O(opAdd)});
        // The extent loses both borders while the position moves by the first only: width 400 with
        // borders 4 and 6 leaves 390, starting 4 in.
        appendWords(freeWidth, {n(innerBorderLeft), O(opSub), n(innerBorderRight), O(opSub)});
        appendWords(freeHeight, {n(innerBorderTop), O(opSub), n(innerBorderBottom), O(opSub)});
    }
    // Only the positions are rounded, and only at a scale outside 0.9 to 1.1; the extents stay
    // unrounded.
    const double scale = uiScaleFactor();
    if (scale < 0.9 || scale > 1.1) {
        freeX.op(opRound);
        freeY.op(opRound);
    }
}

// The free box as the child's offered box, with the reference extents given.
void CViewArea::offerFreeBox(CViewArea* c, const CLayoutExpression& fw, const CLayoutExpression& fh) {
    // The free-box members are read as they are at the call, so a child offered after docked
    // slices or earlier inline rows sees the narrowed box.
    network->setExpression(c->nodes[availX], freeX);
    network->setExpression(c->nodes[availY], freeY);
    network->setExpression(c->nodes[availWidth], freeWidth);
    network->setExpression(c->nodes[availHeight], freeHeight);
    network->setExpression(c->nodes[fullWidth], fw);
    network->setExpression(c->nodes[fullHeight], fh);
}

// ---------------------------------------------------------------------------------------------------
// Clearing.

void CViewArea::clearChildPlacement() {
    // The child variables this container writes; all are dropped first so each step sets fresh
    // expressions, and a child that no step places is left with none.
    static const Var placed[] = {x, y, availX, availY, availWidth, availHeight, fullWidth, fullHeight};
    for (CViewArea* child : children) {
        for (Var v : placed)
            network->dropExpression(child->nodes[v]);
        // Every child is queued, placed again or not, so phase 2 of the pass notifies each one.
        network->queue(CLayoutNetwork::kChangedList, child);
    }
}

// ---------------------------------------------------------------------------------------------------
// Docked children.

void CViewArea::arrangeDockedChildren() {
    // The free extents before any slice; they are the reference extents of the first group.
    CLayoutExpression fw(freeWidth);
    CLayoutExpression fh(freeHeight);
    bool haveGroup = false;
    int32_t groupVertical = 0, groupWidthMode = 0, groupHeightMode = 0;
    CLayoutExpression e;
    for (CViewArea* c : children) {
        if (!c->isEffectivelyShown || !isDocked(c->placement)) continue;
        const int32_t p = c->placement;
        // Reference extents: consecutive docked children of one orientation and size modes share those
        // of the space before the first of them.
        if (p == placementFull) {
            // A full child takes the current free extents as reference but leaves the group state
            // alone, so a following child matching the earlier group keeps these newer extents.
            fw.assign(freeWidth);
            fh.assign(freeHeight);
        } else {
            const int32_t vertical = (p == placementTop || p == placementBottom) ? 1 : 0;
            // Worked: Left, Left, Top with equal size modes: both left children reference the free
            // width before the first of them; Top changes orientation and starts a new group.
            if (!haveGroup || vertical != groupVertical || c->widthSizeMode != groupWidthMode ||
                c->heightSizeMode != groupHeightMode) {
                haveGroup = true;
                groupVertical = vertical;
                groupWidthMode = c->widthSizeMode;
                groupHeightMode = c->heightSizeMode;
                fw.assign(freeWidth);
                fh.assign(freeHeight);
            }
        }
        // The offer comes before the free box is narrowed, so the child's available box is the
        // whole remaining space.
        offerFreeBox(c, fw, fh);
        // The slice taken: the new free box reads the child's offered-box nodes.
        CLayoutExpression* const box[] = {&freeX, &freeY, &freeWidth, &freeHeight};
        const Var offered[] = {availX, availY, availWidth, availHeight};
        for (int32_t i = 0; i < 4; ++i) {
            box[i]->clear();
            box[i]->var(c->nodes[offered[i]]);
        }
        // A top child moves the free top below itself; a bottom child only shrinks the height.
        // Worked: availY 0, height 30, borders 2 and 3 give freeY 35 and freeHeight availHeight −
        // 35.
        if (p == placementTop) {
            appendOuterHeight(freeY, c); // availY + OH
            freeY.op(opAdd);
        }
        if (p == placementTop || p == placementBottom) {
            appendOuterHeight(freeHeight, c); // availHeight - OH
            freeHeight.op(opSub);
        }
        if (p == placementLeft) {
            appendOuterWidth(freeX, c); // availX + OW
            freeX.op(opAdd);
        }
        if (p == placementLeft || p == placementRight) {
            appendOuterWidth(freeWidth, c); // availWidth - OW
            freeWidth.op(opSub);
        }
        // x = round(availX + outerBorderLeft + T), y likewise: T moves the child to the far edge (right
        // and bottom children, by their rounded outer extent), or by the alignment within the slice.
        const int32_t alignment[2] = {c->alignmentH, c->alignmentV};
        for (int32_t axis = 0; axis < 2; ++axis) {
            const bool h = axis == 0;
            const int32_t farPlacement = h ? placementRight : placementBottom;
            // Alignment applies only across the docking direction: both axes for a full child,
            // horizontally for top and bottom, vertically for left and right.
            const bool aligned = p == placementFull || (h ? (p == placementTop || p == placementBottom)
                                                          : (p == placementLeft || p == placementRight));
            e.clear();
            appendWords(e, {V(c->nodes[h ? availX : availY]),
                            V(c->nodes[h ? outerBorderLeft : outerBorderTop]), O(opAdd)});
            // Alignment 0 takes half the slack, a positive value all of it, a negative value none,
            // leaving the child at the near edge.
            if (p == farPlacement || (aligned && alignment[axis] >= 0)) {
                e.var(c->nodes[h ? availWidth : availHeight]);
                h ? appendOuterWidth(e, c) : appendOuterHeight(e, c);
                // The far placement rounds the outer extent before subtracting it. Worked: availX
                // 0, availWidth 100, width 30.4, borders 1 and 1: 32.4 rounds to 32, T = 68, x =
                // round(0 + 1 + 68) = 69.
                if (p == farPlacement) e.op(opRound);
                e.op(opSub);
                // A far-placed child goes the whole way even with alignment 0.
                if (p != farPlacement && alignment[axis] == 0) e.op(opHalf);
                e.op(opAdd);
            }
            e.op(opRound);
            network->setExpression(c->nodes[h ? x : y], e);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Inline rows.

void CViewArea::freeInlineRows() {
    // Each row owns two network nodes, freed before the list is emptied; relayout calls this
    // before building rows, so no row nodes carry over.
    for (const CInlineRow& row : inlineRows) {
        network->freeNode(row.rowLength);
        network->freeNode(row.rowThickness);
    }
    inlineRows.setCount(0);
}

void CViewArea::buildInlineRows() {
    bool pendingRow = true;
    int32_t first = -1, last = -1;
    for (int32_t i = 0; i < children.count(); ++i) {
        const CViewArea* c = children[i];
        if (c->placement != placementInline) continue;
        // The flag is read before the visibility check, so a hidden child carrying it still breaks
        // the row before the next shown child.
        if (c->isNewInlineRow) pendingRow = true;
        if (!c->isEffectivelyShown) continue;
        if (pendingRow) {
            pendingRow = false;
            // Opening a row closes the previous one; first and last always name shown inline
            // children, though children between them may be neither and are skipped by
            // buildInlineRow.
            if (first >= 0) buildInlineRow(first, last);
            first = last = i;
        } else {
            last = i;
        }
    }
    // Closes the final row; with no shown inline child no row is built.
    if (first >= 0) buildInlineRow(first, last);
}

void CViewArea::buildInlineRow(int32_t first, int32_t last) {
    const bool columns = isInlineVertical;
    const Var along = columns ? height : width;
    const Var alongFirst = columns ? outerBorderTop : outerBorderLeft;
    const Var alongSecond = columns ? outerBorderBottom : outerBorderRight;
    const Var across = columns ? width : height;
    const Var acrossFirst = columns ? outerBorderLeft : outerBorderTop;
    const Var acrossSecond = columns ? outerBorderRight : outerBorderBottom;
    CLayoutExpression length, thickness;
    int32_t n = 0;
    for (int32_t i = first; i <= last && i < children.count(); ++i) {
        const CViewArea* c = children[i];
        if (!c->isEffectivelyShown || c->placement != placementInline) continue;
        length.var(c->nodes[along]);
        // The add waits for a second child, so the length is a left-grouped sum of outer extents,
        // e.g. 52 + 40 + 18 = 110.
        if (n > 0) length.op(opAdd);
        length.var(c->nodes[alongFirst]);
        length.op(opAdd);
        length.var(c->nodes[alongSecond]);
        length.op(opAdd);
        appendOuter(thickness, c, across, acrossFirst, acrossSecond);
        ++n;
    }
    // The thickness is the max over the n outer extents, n pushed as the count for opMaxN: 20, 24,
    // 18 with n 3 give 24. n is at least 1, since a row starts at a shown inline child.
    thickness.constant(network->constantIndex(float(n)));
    thickness.op(opMaxN);
    CInlineRow row;
    row.firstChild = first;
    row.lastChild = last;
    const float* ignored = nullptr;
    row.rowLength = network->allocNode(this, ignored);
    row.rowThickness = network->allocNode(this, ignored);
    inlineRows.append(row);
    network->setExpression(row.rowLength, length);
    network->setExpression(row.rowThickness, thickness);
}

void CViewArea::alignInlineBlock() {
    const bool columns = isInlineVertical;
    // The block aligns across the flow, horizontally for columns and vertically for rows; −1
    // leaves it at the near edge.
    const int32_t code = columns ? inlineAlignmentH : inlineAlignmentV;
    if (code == -1) return;
    // The free space across: free extent minus every row's thickness.
    CLayoutExpression t(columns ? freeWidth : freeHeight);
    for (const CInlineRow& row : inlineRows) {
        t.var(row.rowThickness);
        t.op(opSub);
    }
    if (code == 0) {
        t.op(opHalf);
        t.op(opRound);
    }
    // Only the position moves; arrangeInlineRows consumes the extent row by row.
    CLayoutExpression& moved = columns ? freeX : freeY;
    moved.appendExpression(t);
    moved.op(opAdd);
}

void CViewArea::arrangeInlineRows() {
    alignInlineBlock();
    const bool columns = isInlineVertical;
    // Every inline child gets these reference extents: the free extents after docked children,
    // before any row takes its share.
    const CLayoutExpression fw(freeWidth);
    const CLayoutExpression fh(freeHeight);
    const int32_t along = columns ? inlineAlignmentV : inlineAlignmentH;
    CLayoutExpression pos, e;
    for (const CInlineRow& row : inlineRows) {
        // The running position along the flow, aligned along it.
        pos.assign(columns ? freeY : freeX);
        // Alignment 0 takes half the row's slack, 1 all of it, others none. Worked: freeWidth 200,
        // rowLength 150, alignment 0 give pos = freeX + 25.
        if (along == 0 || along == 1) {
            pos.appendExpression(columns ? freeHeight : freeWidth);
            pos.var(row.rowLength);
            pos.op(opSub);
            if (along == 0) pos.op(opHalf);
            pos.op(opAdd);
        }
        const CViewArea* placed = nullptr;
        for (int32_t i = row.firstChild; i <= row.lastChild && i < children.count(); ++i) {
            CViewArea* c = children[i];
            if (!c->isEffectivelyShown || c->placement != placementInline) continue;
            offerFreeBox(c, fw, fh);
            // Along: round(P + first border); across: round(free + first border + A).
            const Var alongPos = columns ? y : x;
            const Var acrossPos = columns ? x : y;
            const Var alongBorder = columns ? outerBorderTop : outerBorderLeft;
            const Var acrossBorder = columns ? outerBorderLeft : outerBorderTop;
            const int32_t acrossAlignment = columns ? c->alignmentH : c->alignmentV;
            e.assign(pos);
            e.var(c->nodes[alongBorder]);
            e.op(opAdd);
            e.op(opRound);
            network->setExpression(c->nodes[alongPos], e);
            e.assign(columns ? freeX : freeY);
            e.var(c->nodes[acrossBorder]);
            e.op(opAdd);
            // Across, the child aligns within the row's thickness: thickness 24, outer height 20,
            // alignment 0 add 2.
            if (acrossAlignment == 0 || acrossAlignment == 1) {
                e.var(row.rowThickness);
                if (columns) {
                    appendOuterWidth(e, c);
                } else {
                    appendOuterHeight(e, c);
                }
                e.op(opSub);
                if (acrossAlignment == 0) e.op(opHalf);
                e.op(opAdd);
            }
            e.op(opRound);
            network->setExpression(c->nodes[acrossPos], e);
            // Advance: P = position + size + second border.
            pos.clear();
            pos.var(c->nodes[alongPos]);
            pos.var(c->nodes[columns ? height : width]);
            pos.op(opAdd);
            pos.var(c->nodes[columns ? outerBorderBottom : outerBorderRight]);
            pos.op(opAdd);
            placed = c;
        }
        if (!placed) continue;
        // Past the row: the free box reads the last child's offered box.
        CLayoutExpression& start = columns ? freeX : freeY;
        CLayoutExpression& extent = columns ? freeWidth : freeHeight;
        start.clear();
        appendWords(start, {V(placed->nodes[columns ? availX : availY]), V(row.rowThickness), O(opAdd)});
        extent.clear();
        appendWords(extent,
                    {V(placed->nodes[columns ? availWidth : availHeight]), V(row.rowThickness), O(opSub)});
    }
}

// ---------------------------------------------------------------------------------------------------
// Overlays, window overlays, matches and scroller parts.

void CViewArea::arrangeOverlayChildren() {
    // Covers placementOverlay through placementScrollerP by their order, with values from
    // placementScrollerH up being scroller parts; relayout has just rebuilt the free box without
    // inner borders.
    for (CViewArea* c : children) {
        if (!c->isEffectivelyShown) continue;
        const int32_t p = c->placement;
        if (p < placementOverlay || p > placementScrollerP) continue;
        const bool scroller = p >= placementScrollerH;
        if (scroller && !isScrollable) continue; // setPlacement never lets this happen
        const auto k = [c](Var v) { return V(c->nodes[v]); };
        const auto self = [this](Var v) { return V(nodes[v]); };
        const auto top = [this](Var v) { return V(root->nodes[v]); };
        if (p == placementOverlay) {
            // Overlays get the free box, so in a scrollable container they move with the content.
            offerFreeBox(c, freeWidth, freeHeight);
        } else if (p == placementWindowOverlay || p == placementMatch) {
            // Window overlays and matches take the root's box as both available box and reference
            // extents.
            setWords(network, c->nodes[availX], {top(x)});
            setWords(network, c->nodes[availY], {top(y)});
            setWords(network, c->nodes[availWidth], {top(width)});
            setWords(network, c->nodes[fullWidth], {top(width)});
            setWords(network, c->nodes[availHeight], {top(height)});
            setWords(network, c->nodes[fullHeight], {top(height)});
        } else {
            // Scroller parts: the container's own box, not scrolled, borders ignored.
            setWords(network, c->nodes[availX], {self(x)});
            setWords(network, c->nodes[availY], {self(y)});
            if (p != placementScrollerH) {
                setWords(network, c->nodes[availWidth], {self(width)});
                setWords(network, c->nodes[fullWidth], {self(width)});
            }
            if (p != placementScrollerV) {
                setWords(network, c->nodes[availHeight], {self(height)});
                setWords(network, c->nodes[fullHeight], {self(height)});
            }
        }
        switch (p) {
        case placementOverlay:
        case placementWindowOverlay:
            setWords(network, c->nodes[x], {k(availX), k(outerBorderLeft), O(opAdd)});
            setWords(network, c->nodes[y], {k(availY), k(outerBorderTop), O(opAdd)});
            break;
        case placementMatch:
            // A match copies its matchArea's four box variables; without one, its x and y stay
            // without an expression, having been dropped by clearChildPlacement.
            if (CViewArea* m = c->matchArea) {
                for (Var v : {x, y, width, height})
                    setWords(network, c->nodes[v], {V(m->nodes[v])});
            }
            break;
        case placementScrollerH: // the strip along the bottom, as wide as the content
            setWords(network, c->nodes[x], {k(availX)});
            // Puts the strip on the bottom edge: container y 0, height 300 and strip height 15
            // give y 285.
            setWords(network, c->nodes[y], {k(availY), k(availHeight), O(opAdd), k(height), O(opSub)});
            // The width stops scrollerWidth short, leaving the right-hand column to the vertical
            // strip and the corner piece.
            setWords(network, c->nodes[availWidth], {self(width), self(scrollerWidth), O(opSub)});
            setWords(network, c->nodes[fullWidth], {self(width), self(scrollerWidth), O(opSub)});
            break;
        case placementScrollerV: // the strip along the right, as high as the content
            setWords(network, c->nodes[x], {k(availX), k(availWidth), O(opAdd), k(width), O(opSub)});
            setWords(network, c->nodes[y], {k(availY)});
            setWords(network, c->nodes[availHeight], {self(height), self(scrollerHeight), O(opSub)});
            setWords(network, c->nodes[fullHeight], {self(height), self(scrollerHeight), O(opSub)});
            break;
        default: // the corner piece
            setWords(network, c->nodes[x], {k(availX), k(availWidth), O(opAdd), k(width), O(opSub)});
            setWords(network, c->nodes[y], {k(availY), k(availHeight), O(opAdd), k(height), O(opSub)});
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Automatic compact size.

bool CViewArea::appendLongestRow(CLayoutExpression& e) {
    // Without rows a 0 is pushed so the caller still has one value to add to; false makes
    // buildCompact use the last docked child.
    if (inlineRows.isEmpty()) {
        e.constant(network->constantIndex(0.0f));
        return false;
    }
    for (const CInlineRow& row : inlineRows)
        e.var(row.rowLength);
    e.constant(network->constantIndex(float(inlineRows.count())));
    e.op(opMaxN);
    return true;
}

bool CViewArea::appendRowThicknessSum(CLayoutExpression& e) {
    if (inlineRows.isEmpty()) {
        e.constant(network->constantIndex(0.0f));
        return false;
    }
    bool first = true;
    for (const CInlineRow& row : inlineRows) {
        e.var(row.rowThickness);
        if (!first) e.op(opAdd);
        first = false;
    }
    return true;
}

void CViewArea::buildCompactWidth() {
    buildCompact(true);
}

void CViewArea::buildCompactHeight() {
    buildCompact(false);
}

void CViewArea::buildCompact(bool h) {
    const Var target = h ? compactWidth : compactHeight;
    // Without children the compact size is a fixed 0, not an expression.
    if (children.isEmpty()) {
        network->setConstant(nodes[target], 0.0);
        return;
    }
    // Rows: side by side (their thicknesses add up) or stacked (the longest counts).
    CLayoutExpression e;
    // Measuring across the flow, rows lie side by side and their thicknesses add; measuring along
    // it, the longest row counts.
    const bool sumOfThickness = h == isInlineVertical;
    const bool hasRows = sumOfThickness ? appendRowThicknessSum(e) : appendLongestRow(e);
    const CViewArea* last = nullptr;
    // With no rows, the last shown docked child also joins the side-by-side sum, even when docked
    // across the measured axis.
    if (!hasRows) {
        for (const CViewArea* c : children) {
            if (c->isEffectivelyShown && isDocked(c->placement)) last = c;
        }
    }
    const int32_t beside1 = h ? placementLeft : placementTop;
    const int32_t beside2 = h ? placementRight : placementBottom;
    const int32_t stacked1 = h ? placementTop : placementLeft;
    const int32_t stacked2 = h ? placementBottom : placementRight;
    const Var size = h ? width : height;
    const Var compact = h ? compactWidth : compactHeight;
    const Var innerFirst = h ? innerBorderLeft : innerBorderTop;
    const Var innerSecond = h ? innerBorderRight : innerBorderBottom;
    const Var outerFirst = h ? outerBorderLeft : outerBorderTop;
    const Var outerSecond = h ? outerBorderRight : outerBorderBottom;
    // A full-compact child contributes its own compact size plus inner borders; any other mode its
    // current size.
    auto appendTerm = [&](const CViewArea* c) {
        const int32_t mode = h ? c->widthSizeMode : c->heightSizeMode;
        if (mode == sizeModeFullCompact) {
            e.var(c->nodes[compact]);
            e.var(c->nodes[innerFirst]);
            e.op(opAdd);
            e.var(c->nodes[innerSecond]);
            e.op(opAdd);
        } else {
            e.var(c->nodes[size]);
        }
    };
    // Side by side: the sum.
    for (const CViewArea* c : children) {
        if (!c->isEffectivelyShown) continue;
        const int32_t p = c->placement;
        if (p != placementFull && p != beside1 && p != beside2 && c != last) continue;
        appendTerm(c);
        e.op(opAdd);
        e.var(c->nodes[outerFirst]);
        e.op(opAdd);
        e.var(c->nodes[outerSecond]);
        e.op(opAdd);
    }
    // Stacked: each extent only needs to fit.
    int32_t k = 0;
    // Stacked children only need to fit, so each pushes its own outer extent; balanced and
    // relative modes contribute nothing.
    for (const CViewArea* c : children) {
        if (!c->isEffectivelyShown) continue;
        const int32_t p = c->placement;
        const int32_t mode = h ? c->widthSizeMode : c->heightSizeMode;
        if ((p != stacked1 && p != stacked2) || mode == sizeModeBalanced || mode == sizeModeRelative)
            continue;
        appendTerm(c);
        e.var(c->nodes[outerFirst]);
        e.op(opAdd);
        e.var(c->nodes[outerSecond]);
        e.op(opAdd);
        ++k;
    }
    // The max runs over the sum and the k stacked extents: a sum of 164 and one top child 180 wide
    // give 180.
    e.constant(network->constantIndex(float(1 + k)));
    e.op(opMaxN);
    network->setExpression(nodes[target], e);
}

} // namespace qor

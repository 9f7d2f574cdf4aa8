// View areas: construction and destruction, the placement setters, borders, spread and scrolling, and
// the size rules.
#include "UI/CViewArea.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"

namespace qor {

namespace {

// Two values count as equal when they differ by at most the double epsilon; this is an absolute
// tolerance, so for coordinates of magnitude 2 or more, where neighbouring doubles lie further
// apart than that, it amounts to exact equality.
bool sameReal(double a, double b) {
    return std::fabs(a - b) <= 2.220446049250313e-16;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The handler interface.

CViewAreaUpdateHandler::~CViewAreaUpdateHandler() = default;

// Returns no error and changes nothing; views that measure their content override it.
CError* CViewAreaUpdateHandler::updateCompactSize() {
    return nullptr;
}

// Writes nothing unless isDebug is set; otherwise one line of the shape: handleViewAreaUpdate
// "name" Total=(x y; w x h) Clip=(x y; w x h), with each number formatted by CString::fromReal
// with the argument 2.
CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    if (!isDebug) return nullptr;
    // Built piece by piece: names of any length go into the line whole.
    auto appendRect = [](CString& line, const CRealRect& r) {
        line.appendText("(");
        line.append(CString::fromReal(r.x, 2));
        line.appendText(" ");
        line.append(CString::fromReal(r.y, 2));
        line.appendText("; ");
        line.append(CString::fromReal(r.width, 2));
        line.appendText(" x ");
        line.append(CString::fromReal(r.height, 2));
        line.appendText(")");
    };
    // narrow is applied to a local CString built from debugName, so the member itself keeps its
    // text.
    CString name = debugName;
    name.narrow();
    CString line("handleViewAreaUpdate \"");
    line.append(name);
    line.appendText("\" Total=");
    appendRect(line, total);
    line.appendText(" Clip=");
    // When all four clip components equal the total ones, nothing of the area is cut off, and the
    // line shows "no" instead of a second rectangle.
    if (sameReal(clip.x, total.x) && sameReal(clip.y, total.y) && sameReal(clip.width, total.width) &&
        sameReal(clip.height, total.height)) {
        line.appendText("no");
    } else {
        appendRect(line, clip);
    }
    debugLog(line);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Construction and destruction.

CViewArea::CViewArea(CViewAreaUpdateHandler* handler_, CViewArea* parent_, bool isScrollable_)
    : isScrollable(isScrollable_), handler(handler_), parent(parent_) {
    // A child shares its parent's root and network, so every area of a window lives in one
    // network. It appends itself to the parent's children and queues the parent, so the next pass
    // gives it a place. It inherits isScrollerPart and isEffectivelyShown, so a child added under
    // a hidden parent starts hidden.
    if (parent) {
        root = parent->root;
        network = parent->network;
        parent->children.append(this);
        network->queue(CLayoutNetwork::kRelayoutList, parent);
        isScrollerPart = parent->isScrollerPart;
        isEffectivelyShown = parent->isEffectivelyShown;
    } else {
        placement = placementFull;
        root = this;
        network = new CLayoutNetwork();
    }
    // All 31 slots are reset first, so a plain area's scrolling slots hold kNoNode rather than
    // stale values.
    for (int32_t v = 0; v < kScrollVars; ++v) {
        nodes[v] = CLayoutNetwork::kNoNode;
        values[v] = nullptr;
    }
    // Only the first varCount() variables get nodes: 25 for a plain area, 31 for a scrollable one.
    const int32_t count = varCount();
    for (int32_t v = 0; v < count; ++v)
        nodes[v] = network->allocNode(this, values[v]);
    // A plain area's scrolling variables have no nodes and read as 0.
    static const float kZero = 0.0f;
    // The static zero is shared by all plain areas and outlives each of them, so value() can read
    // any Var without checking isScrollable.
    for (int32_t v = count; v < kScrollVars; ++v)
        values[v] = &kZero;
    // The maximum bounds start far above any window size, so the opClamp in the size rules has no
    // effect until a maximum is set.
    network->setConstant(nodes[maxWidth], 999999.0);
    network->setConstant(nodes[maxHeight], 999999.0);
    // setMinRatioX keeps minRatioX at 1 or below, so the max yields 1.0 here; with the default
    // 1e-4 both ratios start at exactly 1.0.
    if (isScrollable) {
        network->setConstant(nodes[ratioX], std::max(minRatioX, 1.0));
        network->setConstant(nodes[ratioY], std::max(minRatioY, 1.0));
    }
}

CViewArea::~CViewArea() {
    CLayoutNetwork* net = network;
    // 1. Out of the lists, the taken ones included.
    net->forgetArea(this);
    // The match links both ways.
    if (matchArea) {
        CArray<CViewArea*>& list = matchArea->matchedBy;
        // Removes this area from the matched area's matchedBy, so that list holds no pointer to a
        // destroyed area.
        for (int32_t i = 0; i < list.count(); ++i) {
            if (list[i] == this) {
                list.removeAt(i);
                break;
            }
        }
        matchArea = nullptr;
    }
    // Each area that took its box from this one loses its match, and its parent is queued, because
    // that parent's arrangement used this area's box.
    for (CViewArea* matching : matchedBy) {
        matching->matchArea = nullptr;
        if (matching->parent) net->queue(CLayoutNetwork::kRelayoutList, matching->parent);
    }
    matchedBy.setCount(0);
    // 2. Out of the parent.
    if (parent) {
        // Removes the area from its siblings, then queues the parent so its arrangement is rebuilt
        // without it.
        CArray<CViewArea*>& siblings = parent->children;
        for (int32_t i = 0; i < siblings.count(); ++i) {
            if (siblings[i] == this) {
                siblings.removeAt(i);
                break;
            }
        }
        net->queue(CLayoutNetwork::kRelayoutList, parent);
    }
    // 3-4. Rows, then the variables in index order.
    freeInlineRows();
    // varCount() still reads isScrollable, so exactly the nodes allocated in the constructor are
    // freed.
    for (int32_t v = 0; v < varCount(); ++v)
        net->freeNode(nodes[v]);
    // 5. The root's network goes with it; a pass still running on it deletes it when it ends.
    if (!parent) {
        // When holdCount is above zero, a running pass still uses the network; isDetached tells
        // that pass to delete it once it ends.
        if (net->holdCount > 0) {
            net->isDetached = true;
        } else {
            delete net;
        }
    }
    network = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Placement.

void CViewArea::queueParentRelayout() {
    // A root area has no parent, so its placement-related changes queue nothing.
    if (parent) network->queue(CLayoutNetwork::kRelayoutList, parent);
}

void CViewArea::queueSelfRelayout() {
    network->queue(CLayoutNetwork::kRelayoutList, this);
}

// An unchanged code returns early and queues no work. Alignment is read when the parent arranges
// this child, so it is the parent that is queued.
void CViewArea::setAlignmentH(int32_t code) {
    if (code == alignmentH) return;
    alignmentH = code;
    queueParentRelayout();
}

void CViewArea::setAlignmentV(int32_t code) {
    if (code == alignmentV) return;
    alignmentV = code;
    queueParentRelayout();
}

// Inline alignment governs how this area arranges its own inline children, so the area queues
// itself; no equality check is made, so every call queues.
void CViewArea::setInlineAlignmentH(int32_t code) {
    inlineAlignmentH = code;
    queueSelfRelayout();
}

void CViewArea::setInlineAlignmentV(int32_t code) {
    inlineAlignmentV = code;
    queueSelfRelayout();
}

void CViewArea::setInlineVertical(bool vertical) {
    isInlineVertical = vertical;
    queueSelfRelayout();
}

// Whether a child starts a new row is decided when the parent builds its inline rows, so the
// parent is queued.
void CViewArea::setNewInlineRow(bool newRow) {
    isNewInlineRow = newRow;
    queueParentRelayout();
}

// A root area keeps placementFull. isScrollerPart is set before the parent is checked; a parent
// that is not scrollable turns the code into placementInline with a debug line.
void CViewArea::setPlacement(int32_t code) {
    if (!parent) return;
    placement = code;
    if (code == placementScrollerH || code == placementScrollerV || code == placementScrollerP) {
        isScrollerPart = true;
        if (!parent->isScrollable) {
            debugPrint("Invalid placement %i, parent view does not support scrolling", code);
            placement = placementInline;
        }
    }
    queueParentRelayout();
}

// isShown is stored even when the effective state does not change. For example, with a hidden
// parent, setShown(true) leaves the area effectively hidden and queues nothing. When the parent is
// shown later, updateEffectivelyShown picks the stored flag up.
void CViewArea::setShown(bool shown) {
    if (!parent) return;
    isShown = shown;
    const bool effective = parent->isEffectivelyShown && shown;
    if (effective == isEffectivelyShown) return;
    isEffectivelyShown = effective;
    for (CViewArea* child : children)
        child->updateEffectivelyShown();
    queueParentRelayout();
}

// A root area counts as having a shown parent. The recursion stops at any area whose effective
// state is unchanged, and each area that does change queues its own parent.
void CViewArea::updateEffectivelyShown() {
    const bool effective = (!parent || parent->isEffectivelyShown) && isShown;
    if (effective == isEffectivelyShown) return;
    isEffectivelyShown = effective;
    for (CViewArea* child : children)
        child->updateEffectivelyShown();
    queueParentRelayout();
}

// Keeps matchArea and matchedBy consistent in both directions; a second call with the same area
// returns early, so matchedBy gets no duplicate. No relayout is queued here.
void CViewArea::setMatchArea(CViewArea* matched) {
    if (matched == matchArea) return;
    if (matchArea) {
        CArray<CViewArea*>& list = matchArea->matchedBy;
        for (int32_t i = 0; i < list.count(); ++i) {
            if (list[i] == this) {
                list.removeAt(i);
                break;
            }
        }
    }
    matchArea = matched;
    if (matched) matched->matchedBy.append(this);
}

// Clipping changes what is notified, not how children are arranged, so the area goes on the
// changed list with the next notification forced.
void CViewArea::setUnclipLevel(int32_t level) {
    unclipLevel = level;
    isUpdateForced = true;
    network->queue(CLayoutNetwork::kChangedList, this);
}

// ---------------------------------------------------------------------------------------------------
// Borders, spread, scrolling.

void CViewArea::setVariable(Var v, double value) {
    // Makes the variable's node hold a fixed value in the network.
    network->setConstant(nodes[v], value);
}

// A plain area has no node for the scrolling variables, so on it these setters do nothing.
void CViewArea::setOffsetX(double v) {
    if (isScrollable) setVariable(offsetX, v);
}

void CViewArea::setOffsetY(double v) {
    if (isScrollable) setVariable(offsetY, v);
}

void CViewArea::setScrollerWidth(double v) {
    if (isScrollable) setVariable(scrollerWidth, v);
}

void CViewArea::setScrollerHeight(double v) {
    if (isScrollable) setVariable(scrollerHeight, v);
}

// The stored ratio never falls below the minimum: with minRatioX 0.25, setRatioX(0.1) stores 0.25.
void CViewArea::setRatioX(double v) {
    if (isScrollable) setVariable(ratioX, std::max(minRatioX, v));
}

void CViewArea::setRatioY(double v) {
    if (isScrollable) setVariable(ratioY, std::max(minRatioY, v));
}

// Negative values become 0, and the result is clamped to 1e-4 .. 1: 0 gives 1e-4, 2 gives 1, and
// NaN gives 1 because std::min returns its first operand. The current ratio node is not updated.
double CViewArea::setMinRatioX(double v) {
    minRatioX = std::max(1e-4, std::min(1.0, v < 0.0 ? 0.0 : v));
    return minRatioX;
}

double CViewArea::setMinRatioY(double v) {
    minRatioY = std::max(1e-4, std::min(1.0, v < 0.0 ? 0.0 : v));
    return minRatioY;
}

// Spreads are plain fields outside the network; the area is queued on the changed list so the next
// pass notifies it.
void CViewArea::setSpreadLeft(double v) {
    spreadLeft = float(v);
    network->queue(CLayoutNetwork::kChangedList, this);
}

void CViewArea::setSpreadTop(double v) {
    spreadTop = float(v);
    network->queue(CLayoutNetwork::kChangedList, this);
}

void CViewArea::setSpreadRight(double v) {
    spreadRight = float(v);
    network->queue(CLayoutNetwork::kChangedList, this);
}

void CViewArea::setSpreadBottom(double v) {
    spreadBottom = float(v);
    network->queue(CLayoutNetwork::kChangedList, this);
}

// ---------------------------------------------------------------------------------------------------
// Size rules. `h` picks the axis: the horizontal variables, or their vertical twins.

namespace {

// Maps one axis to its ten variables, so the rule builders serve width and height with one code
// path.
struct Axis {
    CViewArea::Var size, minSize, maxSize, compact, full, scroller, outerFirst, outerSecond, innerFirst,
        innerSecond;
};

const Axis& axisOf(bool h) {
    static const Axis horizontal{CViewArea::width,           CViewArea::minWidth,
                                 CViewArea::maxWidth,        CViewArea::compactWidth,
                                 CViewArea::fullWidth,       CViewArea::scrollerWidth,
                                 CViewArea::outerBorderLeft, CViewArea::outerBorderRight,
                                 CViewArea::innerBorderLeft, CViewArea::innerBorderRight};
    static const Axis vertical{CViewArea::height,         CViewArea::minHeight,
                               CViewArea::maxHeight,      CViewArea::compactHeight,
                               CViewArea::fullHeight,     CViewArea::scrollerHeight,
                               CViewArea::outerBorderTop, CViewArea::outerBorderBottom,
                               CViewArea::innerBorderTop, CViewArea::innerBorderBottom};
    return h ? horizontal : vertical;
}

// For example, 1.5 gives 1 and -0.2 gives 0; NaN fails the first test and gives 0.
double clampFraction(double f) {
    if (!(f >= 0.0)) return 0.0; // NaN too
    return f > 1.0 ? 1.0 : f;
}

} // namespace

void CViewArea::appendConstant(CLayoutExpression& e, double value) {
    // The network keeps constants by index, and the value is narrowed to float first.
    e.constant(network->constantIndex(float(value)));
}

void CViewArea::appendRelative(CLayoutExpression& e, bool h, double f) {
    const Axis& a = axisOf(h);
    e.var(nodes[a.full]);
    appendConstant(e, clampFraction(f));
    e.op(opMul);
    e.var(nodes[a.outerFirst]);
    e.op(opSub);
    e.var(nodes[a.outerSecond]);
    e.op(opSub);
}

// Applies opDivOr to the area's full size, the parent's flowChildCount and the full size once
// more, then subtracts both outer borders. Callers make sure parent is set.
void CViewArea::appendBalanced(CLayoutExpression& e, bool h) {
    const Axis& a = axisOf(h);
    e.var(nodes[a.full]);
    e.var(parent->nodes[flowChildCount]);
    e.var(nodes[a.full]);
    e.op(opDivOr);
    e.var(nodes[a.outerFirst]);
    e.op(opSub);
    e.var(nodes[a.outerSecond]);
    e.op(opSub);
}

// compact + innerFirst + innerSecond, plus the scroller size when the area scrolls. With a compact
// width of 100, inner borders of 4 and 4 and a scroller of 12, the result is 120.
void CViewArea::appendCompact(CLayoutExpression& e, bool h) {
    const Axis& a = axisOf(h);
    e.var(nodes[a.compact]);
    e.var(nodes[a.innerFirst]);
    e.op(opAdd);
    e.var(nodes[a.innerSecond]);
    e.op(opAdd);
    if (isScrollable) {
        e.var(nodes[a.scroller]);
        e.op(opAdd);
    }
}

// max(parent compact, full - outerFirst - outerSecond), plus the scroller size when the area
// scrolls. With a parent compact of 150, full 300 and outer borders of 10 and 10, the result is
// 280.
void CViewArea::appendFullCompact(CLayoutExpression& e, bool h) {
    const Axis& a = axisOf(h);
    // Without a parent area there is no parent compact size: it counts as 0.
    if (parent) {
        e.var(parent->nodes[a.compact]);
    } else {
        appendConstant(e, 0.0);
    }
    e.var(nodes[a.full]);
    e.var(nodes[a.outerFirst]);
    e.op(opSub);
    e.var(nodes[a.outerSecond]);
    e.op(opSub);
    e.op(opMax);
    if (isScrollable) {
        e.var(nodes[a.scroller]);
        e.op(opAdd);
    }
}

// The mode's value is clamped to the min and max nodes, then rounded. A fixed 10.6 becomes 11, and
// a negative fixed size becomes 0. A relative size stays fractional.
void CViewArea::installSizeRule(bool h, int32_t mode, double argument) {
    const Axis& a = axisOf(h);
    CLayoutExpression e;
    switch (mode) {
    case sizeModeFixed:
        appendConstant(e, std::max(0.0, argument));
        break;
    case sizeModeRelative:
        appendRelative(e, h, argument);
        break;
    case sizeModeBalanced:
        if (parent) {
            appendBalanced(e, h);
        } else {
            appendConstant(e, 0.0); // no parent area: no share
        }
        break;
    case sizeModeCompact:
        appendCompact(e, h);
        break;
    default:
        appendFullCompact(e, h);
        break;
    }
    // Clamped to the bounds; rounded unless relative. The mode is written once the rule is in.
    e.var(nodes[a.minSize]);
    e.var(nodes[a.maxSize]);
    e.op(opClamp);
    if (mode != sizeModeRelative) e.op(opRound);
    network->setExpression(nodes[a.size], e);
    (h ? widthSizeMode : heightSizeMode) = mode;
}

// A bound rule is neither clamped nor rounded, and it changes only the bound node; the size mode
// is left untouched.
void CViewArea::installBound(Var v, bool h, int32_t kind, double fraction) {
    CLayoutExpression e;
    if (kind == sizeModeRelative) {
        appendRelative(e, h, fraction);
    } else if (kind == sizeModeCompact) {
        appendCompact(e, h);
    } else if (parent) {
        appendBalanced(e, h);
    } // a balanced bound without a parent area: the empty expression, which evaluates to 0
    network->setExpression(nodes[v], e);
}

// Clears isCompactWidthAuto and stores the width as a constant, with negatives raised to 0.
void CViewArea::setCompactWidth(double w) {
    isCompactWidthAuto = false;
    setVariable(compactWidth, std::max(0.0, w));
}

void CViewArea::setCompactHeight(double h) {
    isCompactHeightAuto = false;
    setVariable(compactHeight, std::max(0.0, h));
}

// Negative bounds become 0; bounds are not checked against each other.
void CViewArea::setMinWidth(double w) {
    setVariable(minWidth, std::max(0.0, w));
}

void CViewArea::setMinHeight(double h) {
    setVariable(minHeight, std::max(0.0, h));
}

void CViewArea::setMaxWidth(double w) {
    setVariable(maxWidth, std::max(0.0, w));
}

void CViewArea::setMaxHeight(double h) {
    setVariable(maxHeight, std::max(0.0, h));
}

// clang-format off
void CViewArea::setMinWidthRelative(double f) { installBound(minWidth, true, sizeModeRelative, f); }
// Fractions outside 0 .. 1 are clamped in appendRelative.
void CViewArea::setMinHeightRelative(double f) { installBound(minHeight, false, sizeModeRelative, f); }
void CViewArea::setMaxWidthRelative(double f) { installBound(maxWidth, true, sizeModeRelative, f); }
void CViewArea::setMaxHeightRelative(double f) { installBound(maxHeight, false, sizeModeRelative, f); }
// Without a parent area, a balanced bound gets the empty expression.
void CViewArea::setMinWidthBalanced() { installBound(minWidth, true, sizeModeBalanced, 0.0); }
void CViewArea::setMinHeightBalanced() { installBound(minHeight, false, sizeModeBalanced, 0.0); }
void CViewArea::setMinWidthCompact() { installBound(minWidth, true, sizeModeCompact, 0.0); }
void CViewArea::setMinHeightCompact() { installBound(minHeight, false, sizeModeCompact, 0.0); }
// A fixed size goes through installSizeRule, so it is clamped to the bounds and rounded.
void CViewArea::setWidth(double w) { installSizeRule(true, sizeModeFixed, w); }
void CViewArea::setHeight(double h) { installSizeRule(false, sizeModeFixed, h); }
void CViewArea::setWidthRelative(double f) { installSizeRule(true, sizeModeRelative, f); }
void CViewArea::setHeightRelative(double f) { installSizeRule(false, sizeModeRelative, f); }
void CViewArea::setWidthBalanced() { installSizeRule(true, sizeModeBalanced, 0.0); }
void CViewArea::setHeightBalanced() { installSizeRule(false, sizeModeBalanced, 0.0); }
void CViewArea::setWidthCompact() { installSizeRule(true, sizeModeCompact, 0.0); }
void CViewArea::setHeightCompact() { installSizeRule(false, sizeModeCompact, 0.0); }
// Full-compact size is the default branch of installSizeRule; any mode code it does not know
// builds the same rule.
void CViewArea::setWidthFullCompact() { installSizeRule(true, sizeModeFullCompact, 0.0); }
void CViewArea::setHeightFullCompact() { installSizeRule(false, sizeModeFullCompact, 0.0); }
// clang-format on

} // namespace qor

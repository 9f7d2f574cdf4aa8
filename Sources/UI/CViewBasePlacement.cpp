// The placement layer of views: initialisation, the placement, border, size, redraw, disabled-state
// and opacity handlers, and the number and border readers they share.
#include "UI/CViewBasePlacement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Exact, case-sensitive, and the whole text (an embedded NUL does not end it).
bool isKeyword(const CString& text, const char* keyword) {
    // The length test makes "lefty" (5 characters) fail against "left" (4), whatever equalsText
    // does with the extra character.
    return text.length() == int(std::strlen(keyword)) && text.equalsText(keyword);
}

bool isDigit(uint32_t c) {
    return c >= '0' && c <= '9';
}

// A percentage ("*%"): the number before the '%' divided by 100 (0 when it is malformed).
bool readPercentage(const CString& text, double& fraction) {
    // Only text whose last character is '%' counts. For example, "12.5%" gives 0.125, and "abc%"
    // gives 0 but still returns true, so callers treat it as a percentage.
    if (!text.matchWildcard(CString("*%"), 0, 0)) return false;
    fraction = parseSizeNumber(text.mid(0, text.length() - 1)) / 100.0;
    return true;
}

int32_t clampToInt(int64_t value) {
    // Saturates instead of wrapping: 3000000000 becomes 2147483647 and -3000000000 becomes
    // -2147483648.
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Adapts a CViewBasePlacement attribute member to the descriptor's handler signature. Line goes
// into the source place passed to passOnError, so each table entry gets its own instantiation.
template <CError* (CViewBasePlacement::*Handler)(CAttrValue*), int Line>
CError* placementThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CViewBasePlacement*>(object)->*Handler)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Number and border readers.

double clampAttrNumber(double value) {
    // NaN becomes 0 rather than reaching std::clamp, whose false comparisons would return it
    // unchanged. Every other value, infinities included, is bounded to plus or minus
    // kMaxAttrNumber.
    if (std::isnan(value)) return 0.0;
    return std::clamp(value, -kMaxAttrNumber, kMaxAttrNumber);
}

double parseSizeNumber(const CString& text, bool* ok) {
    // The grammar of CString::toReal; a value beyond a double's range is refused like malformed text.
    bool valid = false;
    const double value = text.toReal(&valid);
    // ok is optional; when given, it reports validity, and malformed text always yields 0 rather
    // than a partial value.
    if (ok) *ok = valid;
    return valid ? clampAttrNumber(value) : 0.0;
}

// Reads space-separated tokens, each an optional prefix of '*' and the side letters L, T, R, B in
// either case, followed by a number. A token without side letters sets all four sides, and '*'
// adds to a side's current value instead of replacing it. For example, "10 *L5 T2" sets all sides
// to 10, then left to 15 and top to 2, leaving right and bottom at 10.
void parseBorder(const CObject* view, const CString& text, double& left, double& top, double& right,
                 double& bottom, bool roundToInteger, bool applyUiScale) {
    // All four outputs start at 0, so empty text, or text of spaces only, gives a zero border.
    left = top = right = bottom = 0.0;
    const int n = text.length();
    int i = 0;
    // Runs of spaces are skipped; only ' ' separates tokens, not tabs or other white space.
    while (i < n) {
        if (text.charAt(i) == ' ') {
            ++i;
            continue;
        }
        const int start = i;
        int end = start;
        while (end < n && text.charAt(end) != ' ')
            ++end;
        i = end;
        // The prefix: '*' and side letters.
        bool additive = false, l = false, t = false, r = false, b = false;
        int j = start;
        for (; j < end; ++j) {
            const uint32_t c = text.charAt(j);
            if (c == '*') {
                additive = true;
            } else if (c == 'L' || c == 'l') {
                l = true;
            } else if (c == 'T' || c == 't') {
                t = true;
            } else if (c == 'R' || c == 'r') {
                r = true;
            } else if (c == 'B' || c == 'b') {
                b = true;
            } else {
                break;
            }
        }
        // A token made only of prefix characters, such as "LT" or "*", is dropped without a
        // message.
        if (j == end) continue; // a prefix alone is ignored
        // One '+' is allowed between the prefix and the number.
        if (text.charAt(j) == '+') ++j;
        for (int k = j; k < end; ++k) {
            const uint32_t c = text.charAt(k);
            // Any other character stops the whole parse at once: sides stored by earlier tokens
            // keep their values, and later tokens are not read. A null view gives the message an
            // empty context.
            if (c != '-' && c != '.' && !isDigit(c)) {
                const CString context = view ? view->fullName : CString::empty();
                debugPrintCtx(context, "Invalid border syntax: '%s' (2)", text.toNarrow().c_str());
                return;
            }
        }
        // Only '-', '.' and digits are left: the size grammar without ',' (other arrangements read as 0).
        double value = parseSizeNumber(text.mid(j, end - j));
        // Scaling comes before rounding, so rounding applies to the scaled size.
        if (applyUiScale) value *= uiScaleFactor();
        if (roundToInteger) value = roundHalfAway(value);
        if (!l && !t && !r && !b) l = t = r = b = true;
        auto store = [&](double& side) { side = additive ? side + value : value; };
        if (l) store(left);
        if (t) store(top);
        if (r) store(right);
        if (b) store(bottom);
    }
}

// ---------------------------------------------------------------------------------------------------
// Life.

CViewBasePlacement::~CViewBasePlacement() {
    // The destructor frees the area, the sector map (created here only for root views) and the
    // dirty rectangles, whose entries dirtyRects owns.
    delete area;
    area = nullptr;
    dirtyRects.clearOwned();
    delete sectorMap;
    sectorMap = nullptr;
}

CError* CViewBasePlacement::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    // The own and effective opacities all start at 1; the effective values are recomputed from the
    // chain at the end of init.
    ownDrawOpacity = drawOpacity = ownOpacity = opacity = 1.0;
    isDebug = getAttrBool(CString("debug"));
    debugName = fullName;
    // A root view gets an area with no parent area, refers to itself as root and has no parent
    // view. Its z-index is 0, it is never dynamic, and it makes its own sector map. Any area or
    // sector map already held is deleted before the new one is made.
    if (getAttrBool(CString("is-root-view"))) {
        delete area;
        area = nullptr;
        area = new CViewArea(this, nullptr, false);
        rootView = this;
        parentView = nullptr;
        isDecorative = getAttrBool(CString("is-decorative"));
        isDynamic = false;
        zIndex = 0;
        delete sectorMap;
        sectorMap = new CSectorMap();
    } else {
        // Other views need a parent that is a CViewBasePlacement whose root and area are set, so a
        // parent must be initialised before its children. Otherwise init fails with an error
        // naming this view.
        parentView = dynamic_cast<CViewBasePlacement*>(parent);
        if (!parentView)
            return raiseError(fullName,
                              "@qorstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.",
                              CString::empty());
        rootView = parentView->rootView;
        if (!rootView || !parentView->area)
            return raiseError(fullName,
                              "@qorstr_CViewBasePlacement_init_NoRootView Unable to locate root view.",
                              CString::empty());
        isScrollable = getAttrBool(CString("is-scrollable"));
        delete area;
        area = nullptr;
        area = new CViewArea(this, parentView->area, isScrollable);
        // An explicit non-zero unclip-level wins. Otherwise a positive parent level is inherited
        // plus one (2 becomes 3, and INT32_MAX stays INT32_MAX through clampToInt). A negative
        // parent level is copied as is, and zero leaves setUnclipLevel uncalled.
        const int32_t level = getAttrInt(CString("unclip-level"));
        if (level != 0) {
            area->setUnclipLevel(level);
        } else {
            const int32_t inherited = parentView->area->unclipLevel;
            if (inherited > 0) area->setUnclipLevel(clampToInt(int64_t(inherited) + 1));
            if (inherited < 0) area->setUnclipLevel(inherited);
        }
        isDecorative = getAttrBool(CString("is-decorative"));
        // A view is dynamic if its parent is; otherwise is-dynamic decides. is-force-non-dynamic
        // overrides both.
        isDynamic = parentView->isDynamic;
        if (!isDynamic) isDynamic = getAttrBool(CString("is-dynamic"));
        if (getAttrBool(CString("is-force-non-dynamic"))) isDynamic = false;
        // The z-index is computed only after isDynamic is settled, because the default index
        // depends on it.
        computeZIndex();
    }
    // These need parentView set above, since they multiply along the parent chain.
    updateEffectiveOpacity();
    updateEffectiveDrawOpacity();
    return nullptr;
}

// parentView must be set. The base is the parent's z-index-dynamic-childs or z-index-static-childs
// attribute, or the parent's own zIndex when that is 0. To it are added the parent's child count
// and 1500 for dynamic or 1000 for static views; direct children of the root also get the count
// times 100000. Example: a root parent with zIndex 0, no attribute and 3 children, for a static
// view, gives 0 + 3 + 1000 + 300000 = 301003.
int32_t CViewBasePlacement::defaultZIndex() const {
    int64_t base =
        parentView->getAttrInt(CString(isDynamic ? "z-index-dynamic-childs" : "z-index-static-childs"));
    if (base == 0) base = parentView->zIndex;
    const int64_t n = parent->children.count();
    int64_t z = base + n + (isDynamic ? 1500 : 1000);
    if (parentView == rootView) z += n * 100000;
    return clampToInt(z);
}

// "z-index" holds either an integer offset added to the default index, or an offset, a space and
// an object path, which gives the target's index plus the offset. For example, "5 panel" with the
// target at 2000 gives 2005. A missing target prints a debug line and falls back to the default
// index with no offset.
void CViewBasePlacement::computeZIndex() {
    const CString z = getAttrString(CString("z-index"));
    const int blank = z.find(' ');
    if (blank >= 0) {
        const CString path = z.mid(blank + 1);
        auto* target = dynamic_cast<CViewBasePlacement*>(findObject(path));
        if (target) {
            const int64_t sum = int64_t(target->zIndex) + z.mid(0, blank).toInt(0);
            // A sum of exactly -1 is not stored; control falls through to the default index with
            // no offset.
            if (sum != -1) {
                zIndex = clampToInt(sum);
                return;
            }
        } else {
            debugPrintCtx(fullName, "Z-index target not found: %s", path.toNarrow().c_str());
        }
    }
    bool whole = false;
    // A plain offset counts only when toInt sets whole; "20" adds 20 and "abc" adds nothing.
    const int32_t offset = blank >= 0 ? 0 : z.toInt(0, &whole);
    zIndex = clampToInt(int64_t(defaultZIndex()) + (whole ? offset : 0));
}

// ---------------------------------------------------------------------------------------------------
// Placement.

CError* CViewBasePlacement::setAlignment(CAttrValue* value, bool inlineAlignment, bool horizontal) {
    // Keyword position k becomes code k - 1, so "left" or "top" gives -1, "center" gives 0, and
    // "right" or "bottom" gives 1. Matching is exact and case-sensitive.
    const CString text = textOf(value);
    const char* const* keywords = nullptr;
    static const char* const kHorizontal[] = {"left", "center", "right"};
    static const char* const kVertical[] = {"top", "center", "bottom"};
    keywords = horizontal ? kHorizontal : kVertical;
    for (int32_t k = 0; k < 3; ++k) {
        if (!isKeyword(text, keywords[k])) continue;
        // A valid keyword on a view without an area is accepted and dropped, while an invalid one
        // raises an error even without an area.
        if (!area) return nullptr;
        const int32_t code = k - 1;
        if (inlineAlignment) {
            horizontal ? area->setInlineAlignmentH(code) : area->setInlineAlignmentV(code);
        } else {
            horizontal ? area->setAlignmentH(code) : area->setAlignmentV(code);
        }
        return nullptr;
    }
    // Each of the four attributes raises its own message, with the rejected text as the argument.
    if (inlineAlignment) {
        return horizontal
                   ? raiseError(
                         fullName,
                         CString(("@qorstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid "
                                  "inline-alignment-h '%1'.")),
                         text)
                   : raiseError(
                         fullName,
                         CString(("@qorstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid "
                                  "inline-alignment-v '%1'.")),
                         text);
    }
    return horizontal
               ? raiseError(
                     fullName,
                     "@qorstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.",
                     text)
               : raiseError(
                     fullName,
                     "@qorstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.",
                     text);
}

CError* CViewBasePlacement::attrAlignmentH(CAttrValue* value) {
    return setAlignment(value, false, true);
}

CError* CViewBasePlacement::attrAlignmentV(CAttrValue* value) {
    return setAlignment(value, false, false);
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttrValue* value) {
    return setAlignment(value, true, true);
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttrValue* value) {
    return setAlignment(value, true, false);
}

CError* CViewBasePlacement::attrHint(CAttrValue* value) {
    // The hint is kept even when the view has no area.
    hint = textOf(value);
    return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttrValue* value) {
    // A null value means false.
    if (area) area->setInlineVertical(value && value->getBool(false));
    return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttrValue* value) {
    if (area) area->setNewInlineRow(value && value->getBool(false));
    return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttrValue* value) {
    // Views without a parent view, root views included, ignore placement without an error.
    if (!parentView || !area) return nullptr;
    const CString text = textOf(value);
    static const char* const kPlacements[] = {"inline", "full",       "top",        "bottom",
                                              "left",   "right",      "overlay",    "window-overlay",
                                              "match",  "scroller-h", "scroller-v", "scroller-p"};
    for (int32_t k = 0; k < 12; ++k) {
        if (!isKeyword(text, kPlacements[k])) continue;
        // Position k gives code k + 1, so "inline" is 1 and "scroller-p" is 12.
        const int32_t code = k + 1;
        // For a match placement, the path is read from "placement-match" at this moment, so that
        // attribute must already be set. The matched area is set before the placement code.
        if (code == placementMatch) {
            const CString path = getAttrString(CString("placement-match"));
            CViewBasePlacement* matched =
                path.isEmpty() ? nullptr : dynamic_cast<CViewBasePlacement*>(findObject(path));
            // The matched view must have an area in this window's network.
            if (!matched || !matched->area || matched->area->network != area->network)
                return raiseError(fullName,
                                  "@qorstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.",
                                  path);
            area->setMatchArea(matched->area);
        }
        area->setPlacement(code);
        return nullptr;
    }
    return raiseError(
        fullName, "@qorstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.", text);
}

CError* CViewBasePlacement::attrIsHidden(CAttrValue* value) {
    if (!area) return nullptr;
    const bool hidden = value && value->getBool(false);
    // An unchanged state returns early, without a layout update.
    if (hidden == !area->isShown) return nullptr;
    // When a non-dynamic view is hidden, its total rect is marked in the root's sector map before
    // setShown and updateLayout run.
    if (hidden && !isDynamic && rootView && rootView->sectorMap)
        rootView->sectorMap->invalidateRect(area->totalRect);
    area->setShown(!hidden);
    if (CError* error = updateLayout()) return passError(error, fullName);
    return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttrValue* value) {
    const bool visible = value && value->getBool(false);
    // is-visible writes its inverse into is-hidden: 1 when not visible and 0 when visible; a null
    // value counts as not visible.
    if (CError* error = setAttrInt(CString("is-hidden"), visible ? 0 : 1, true))
        return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Borders, spread, scrolling.

CError* CViewBasePlacement::attrInnerBorder(CAttrValue* value) {
    if (!area) return nullptr;
    double l, t, r, b;
    // Inner borders are UI-scaled and rounded to whole numbers.
    parseBorder(this, textOf(value), l, t, r, b, true, true);
    // The pair is set in the order that never lets the two borders pass each other's old values.
    const double oldRight = area->value(CViewArea::innerBorderRight);
    // Example: with an old right of 10, a new right of 20 sets left first, while a new right of 5
    // sets right first. Values equal within kEpsilon count as growing.
    if (r > oldRight || std::fabs(r - oldRight) <= kEpsilon) {
        area->setInnerBorderLeft(l);
        area->setInnerBorderRight(r);
    } else {
        area->setInnerBorderRight(r);
        area->setInnerBorderLeft(l);
    }
    const double oldBottom = area->value(CViewArea::innerBorderBottom);
    if (b > oldBottom || std::fabs(b - oldBottom) <= kEpsilon) {
        area->setInnerBorderTop(t);
        area->setInnerBorderBottom(b);
    } else {
        area->setInnerBorderBottom(b);
        area->setInnerBorderTop(t);
    }
    return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttrValue* value) {
    if (!area) return nullptr;
    double l, t, r, b;
    parseBorder(this, textOf(value), l, t, r, b, true, true);
    area->setOuterBorderRight(r);
    area->setOuterBorderBottom(b);
    area->setOuterBorderLeft(l);
    area->setOuterBorderTop(t);
    return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttrValue* value) {
    if (!area) return nullptr;
    double l, t, r, b;
    // Spread is UI-scaled but, unlike the borders, not rounded.
    parseBorder(this, textOf(value), l, t, r, b, false, true);
    area->setSpreadLeft(l);
    area->setSpreadRight(r);
    area->setSpreadTop(t);
    area->setSpreadBottom(b);
    return nullptr;
}

namespace {

double realOf(CAttrValue* value, double def) {
    // A null value gives the default, unclamped. Otherwise getReal's result, with the same default
    // as its fallback, is clamped by clampAttrNumber.
    return value ? clampAttrNumber(value->getReal(def)) : def;
}

// "ratio-x" and "ratio-y": the size-number grammar; malformed text counts as 1.
double ratioOf(CAttrValue* value) {
    bool ok = false;
    const double ratio = parseSizeNumber(textOf(value), &ok);
    return ok ? ratio : 1.0;
}

} // namespace

CError* CViewBasePlacement::attrOffsetX(CAttrValue* value) {
    if (area) area->setOffsetX(realOf(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetY(CAttrValue* value) {
    if (area) area->setOffsetY(realOf(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioX(CAttrValue* value) {
    if (area) area->setRatioX(ratioOf(value));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioY(CAttrValue* value) {
    if (area) area->setRatioY(ratioOf(value));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioX(CAttrValue* value) {
    // Minimum ratios fall back to 1e-4; offsets and scroller sizes fall back to 0.
    if (area) area->setMinRatioX(realOf(value, 1e-4));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioY(CAttrValue* value) {
    if (area) area->setMinRatioY(realOf(value, 1e-4));
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerWidth(CAttrValue* value) {
    // Scroller sizes are multiplied by the UI scale; offsets and ratios are not.
    if (area) area->setScrollerWidth(realOf(value, 0.0) * uiScaleFactor());
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerHeight(CAttrValue* value) {
    if (area) area->setScrollerHeight(realOf(value, 0.0) * uiScaleFactor());
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Size rules.

CError* CViewBasePlacement::attrCompactWidth(CAttrValue* value) {
    const CString text = textOf(value);
    // "auto" leaves the compact width untouched; malformed text sets it to 0.
    if (area && !isKeyword(text, "auto")) area->setCompactWidth(parseSizeNumber(text) * uiScaleFactor());
    return nullptr;
}

CError* CViewBasePlacement::attrCompactHeight(CAttrValue* value) {
    const CString text = textOf(value);
    if (area && !isKeyword(text, "auto")) area->setCompactHeight(parseSizeNumber(text) * uiScaleFactor());
    return nullptr;
}

CError* CViewBasePlacement::setBound(CAttrValue* value, bool h, bool minimum) {
    if (!area) return nullptr;
    const CString text = textOf(value);
    double fraction = 0.0;
    if (minimum && isKeyword(text, "balanced")) {
        h ? area->setMinWidthBalanced() : area->setMinHeightBalanced();
    } else if (minimum && isKeyword(text, "compact")) {
        h ? area->setMinWidthCompact() : area->setMinHeightCompact();
    } else if (readPercentage(text, fraction)) {
        if (minimum) {
            h ? area->setMinWidthRelative(fraction) : area->setMinHeightRelative(fraction);
        } else {
            h ? area->setMaxWidthRelative(fraction) : area->setMaxHeightRelative(fraction);
        }
    } else {
        const double size = parseSizeNumber(text) * uiScaleFactor();
        if (minimum) {
            h ? area->setMinWidth(size) : area->setMinHeight(size);
        } else {
            h ? area->setMaxWidth(size) : area->setMaxHeight(size);
        }
    }
    return nullptr;
}

CError* CViewBasePlacement::attrMaxWidth(CAttrValue* value) {
    return setBound(value, true, false);
}

CError* CViewBasePlacement::attrMaxHeight(CAttrValue* value) {
    return setBound(value, false, false);
}

CError* CViewBasePlacement::attrMinWidth(CAttrValue* value) {
    return setBound(value, true, true);
}

CError* CViewBasePlacement::attrMinHeight(CAttrValue* value) {
    return setBound(value, false, true);
}

CError* CViewBasePlacement::setSize(CAttrValue* value, bool h) {
    // Size attributes are ignored while the placement is match, and on views without an area.
    if (!area || area->placement == placementMatch) return nullptr;
    const CString text = textOf(value);
    double fraction = 0.0;
    // "full" is the same as "100%": a relative size of 1.0.
    if (isKeyword(text, "full")) {
        h ? area->setWidthRelative(1.0) : area->setHeightRelative(1.0);
    } else if (isKeyword(text, "balanced")) {
        h ? area->setWidthBalanced() : area->setHeightBalanced();
    } else if (isKeyword(text, "compact")) {
        h ? area->setWidthCompact() : area->setHeightCompact();
    } else if (isKeyword(text, "full-compact")) {
        // An inline view becomes a docked one: at the top for the width, at the left for the height.
        if (isKeyword(getAttrString(CString("placement")), "inline")) {
            // A failure while rewriting the placement returns before the full-compact rule is
            // applied.
            if (CError* error = setAttribute(CString("placement"), CString(h ? "top" : "left"), true))
                return passError(error, fullName);
        }
        // The handler of "placement" may have replaced the area's rules but never the area itself.
        if (!area) return nullptr;
        h ? area->setWidthFullCompact() : area->setHeightFullCompact();
    } else if (readPercentage(text, fraction)) {
        h ? area->setWidthRelative(fraction) : area->setHeightRelative(fraction);
    } else {
        // Malformed text gives a size of 0.
        const double size = parseSizeNumber(text) * uiScaleFactor();
        h ? area->setWidth(size) : area->setHeight(size);
    }
    return nullptr;
}

CError* CViewBasePlacement::attrWidth(CAttrValue* value) {
    return setSize(value, true);
}

CError* CViewBasePlacement::attrHeight(CAttrValue* value) {
    return setSize(value, false);
}

// ---------------------------------------------------------------------------------------------------
// Redraw requests, disabled state, opacity.

void CViewBasePlacement::invalidate() {
    // Resetting lastPrepareFrame and setting isRedrawPending mark the whole view for redraw; the
    // area is queued on its network's redraw list only when an area exists.
    lastPrepareFrame = 0;
    isRedrawPending = true;
    if (area) area->network->queue(CLayoutNetwork::kRedrawList, area);
}

void CViewBasePlacement::invalidateRect(const CRealRect& rect) {
    // Empty rects are ignored, and so is any rect that arrives while rects are already listed and
    // a full redraw is pending.
    if (CViewArea::isEmptyRect(rect)) return;
    if (!dirtyRects.isEmpty() && isRedrawPending) return;
    if (!area) return;
    lastPrepareFrame = 0;
    // The rect is shifted from view coordinates by the area's total-rect origin, so (5, 5) in a
    // view at (100, 40) becomes (105, 45). The copy is heap-allocated and owned by dirtyRects.
    CRealRect* moved = new CRealRect(rect);
    moved->x += area->totalRect.x;
    moved->y += area->totalRect.y;
    dirtyRects.append(moved);
    area->network->queue(CLayoutNetwork::kRedrawList, area);
}

// True when the view or any ancestor along parentView is disabled; a null view gives false.
bool isDisabledInChain(const CViewBasePlacement* view) {
    for (; view; view = view->parentView) {
        if (view->isDisabled) return true;
    }
    return false;
}

CError* CViewBasePlacement::setDisabled(bool disabled) {
    // Setting the same value again does nothing: no mouse-exit and no redraw.
    if (disabled == isDisabled) return nullptr;
    isDisabled = disabled;
    // The "mouse-exit" event runs on this view first. If it fails, isDisabled has already changed
    // but nothing is invalidated.
    if (CError* error = runEvent(CString("mouse-exit"))) return passError(error, fullName);
    invalidate();
    // Every descendant view is invalidated as well, depth first.
    for (CObject* child : children) {
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child)) {
            view->invalidate();
            view->invalidateChildViews();
        }
    }
    return nullptr;
}

void CViewBasePlacement::invalidateChildViews() {
    for (CObject* child : children) {
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child)) {
            view->invalidate();
            view->invalidateChildViews();
        }
    }
}

CError* CViewBasePlacement::attrIsDisabled(CAttrValue* value) {
    if (CError* error = setDisabled(value && value->getBool(false))) return passError(error, fullName);
    return nullptr;
}

namespace {

// The product of the own opacities (or draw opacities) of the view and its ancestors.
double chainProduct(const CViewBasePlacement* view, bool draw) {
    // Example: an own opacity of 0.5 under a parent of 0.8 under a root of 1 gives 0.4.
    double product = 1.0;
    for (; view; view = view->parentView)
        product *= draw ? view->ownDrawOpacity : view->ownOpacity;
    return product;
}

// A malformed number gives `malformed`; the result is clamped to 0..1.
double opacityOf(const CString& text, bool percentAllowed, double malformed) {
    // opacity accepts percentages and falls back to 0 on malformed text; draw-opacity takes plain
    // numbers only and falls back to 1. Results are clamped, so "1.5" gives 1 and "-0.2" gives 0.
    double number = 0.0;
    if (percentAllowed && readPercentage(text, number)) {
        // readPercentage reads a malformed number as 0
    } else {
        bool ok = false;
        number = parseSizeNumber(text, &ok);
        if (!ok) number = malformed;
    }
    return std::clamp(number, 0.0, 1.0);
}

} // namespace

CError* CViewBasePlacement::setOwnOpacity(double value, bool draw) {
    double& own = draw ? ownDrawOpacity : ownOpacity;
    double& effective = draw ? drawOpacity : opacity;
    // A change within kEpsilon is ignored entirely, with no redraw.
    if (std::fabs(value - own) <= kEpsilon) return nullptr;
    own = value;
    const double previous = effective;
    effective = chainProduct(this, draw);
    // Descendants are refreshed only when the effective value moved. Each recomputes its own chain
    // product and stops recursing where its value does not change.
    if (std::fabs(effective - previous) > kEpsilon) {
        for (CObject* child : children) {
            if (auto* view = dynamic_cast<CViewBasePlacement*>(child))
                draw ? view->updateEffectiveDrawOpacity() : view->updateEffectiveOpacity();
        }
    }
    // The view is redrawn whenever its own value changed, even if the effective value did not.
    invalidate();
    return nullptr;
}

CError* CViewBasePlacement::attrOpacity(CAttrValue* value) {
    return setOwnOpacity(opacityOf(textOf(value), true, 0.0), false);
}

CError* CViewBasePlacement::attrDrawOpacity(CAttrValue* value) {
    return setOwnOpacity(opacityOf(textOf(value), false, 1.0), true);
}

void CViewBasePlacement::setOpacity(double value) {
    // setOwnOpacity returns nullptr on both of its paths, so dropping the result loses nothing.
    setOwnOpacity(value, false);
}

// Recomputes from the whole chain rather than from the parent's value, and recurses into children
// only when the result changed by more than kEpsilon.
void CViewBasePlacement::updateEffectiveOpacity() {
    const double previous = opacity;
    opacity = chainProduct(this, false);
    if (std::fabs(opacity - previous) <= kEpsilon) return;
    for (CObject* child : children) {
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child)) view->updateEffectiveOpacity();
    }
}

void CViewBasePlacement::updateEffectiveDrawOpacity() {
    const double previous = drawOpacity;
    drawOpacity = chainProduct(this, true);
    if (std::fabs(drawOpacity - previous) <= kEpsilon) return;
    for (CObject* child : children) {
        if (auto* view = dynamic_cast<CViewBasePlacement*>(child)) view->updateEffectiveDrawOpacity();
    }
}

// ---------------------------------------------------------------------------------------------------
// Registration.

void CViewBasePlacement::registerHandlers(CClassDescriptor* descriptor) {
    // The CObject handlers are registered before this layer's table.
    CObject::registerHandlers(descriptor);
    using V = CViewBasePlacement;
    struct Entry {
        const char* name;
        CAttrHandlerThunk thunk;
    };
    // Position k reaches the k-th handler; its thunk adds line 447 + k.
    static const Entry kAttributes[] = {
        {"alignment-h", &placementThunk<&V::attrAlignmentH, __LINE__>},
        {"alignment-v", &placementThunk<&V::attrAlignmentV, __LINE__>},
        {"compact-width", &placementThunk<&V::attrCompactWidth, __LINE__>},
        {"compact-height", &placementThunk<&V::attrCompactHeight, __LINE__>},
        {"draw-opacity", &placementThunk<&V::attrDrawOpacity, __LINE__>},
        {"hint", &placementThunk<&V::attrHint, __LINE__>},
        {"inline-alignment-h", &placementThunk<&V::attrInlineAlignmentH, __LINE__>},
        {"inline-alignment-v", &placementThunk<&V::attrInlineAlignmentV, __LINE__>},
        {"inner-border", &placementThunk<&V::attrInnerBorder, __LINE__>},
        {"is-disabled", &placementThunk<&V::attrIsDisabled, __LINE__>},
        {"is-hidden", &placementThunk<&V::attrIsHidden, __LINE__>},
        {"is-inline-vertical", &placementThunk<&V::attrIsInlineVertical, __LINE__>},
        {"is-new-inline-row", &placementThunk<&V::attrIsNewInlineRow, __LINE__>},
        {"is-visible", &placementThunk<&V::attrIsVisible, __LINE__>},
        {"max-width", &placementThunk<&V::attrMaxWidth, __LINE__>},
        {"max-height", &placementThunk<&V::attrMaxHeight, __LINE__>},
        {"min-ratio-x", &placementThunk<&V::attrMinRatioX, __LINE__>},
        {"min-ratio-y", &placementThunk<&V::attrMinRatioY, __LINE__>},
        {"min-width", &placementThunk<&V::attrMinWidth, __LINE__>},
        {"min-height", &placementThunk<&V::attrMinHeight, __LINE__>},
        {"offset-x", &placementThunk<&V::attrOffsetX, __LINE__>},
        {"offset-y", &placementThunk<&V::attrOffsetY, __LINE__>},
        {"opacity", &placementThunk<&V::attrOpacity, __LINE__>},
        {"outer-border", &placementThunk<&V::attrOuterBorder, __LINE__>},
        {"placement", &placementThunk<&V::attrPlacement, __LINE__>},
        {"ratio-x", &placementThunk<&V::attrRatioX, __LINE__>},
        {"ratio-y", &placementThunk<&V::attrRatioY, __LINE__>},
        {"scroller-width", &placementThunk<&V::attrScrollerWidth, __LINE__>},
        {"scroller-height", &placementThunk<&V::attrScrollerHeight, __LINE__>},
        {"spread", &placementThunk<&V::attrSpread, __LINE__>},
        {"width", &placementThunk<&V::attrWidth, __LINE__>},
        {"height", &placementThunk<&V::attrHeight, __LINE__>},
    };
    // Each table entry is registered under its name, in table order.
    for (const Entry& entry : kAttributes)
        descriptor->setAttributeHandler(CString(entry.name), entry.thunk);
}

} // namespace qor

// The update pass and the notification of changed areas.
#include "UI/CViewArea.h"

#include <cmath>

#include "Core/CError.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

bool sameRect(const CRealRect& a, const CRealRect& b) {
    return std::fabs(a.x - b.x) <= kEpsilon && std::fabs(a.y - b.y) <= kEpsilon &&
           std::fabs(a.width - b.width) <= kEpsilon && std::fabs(a.height - b.height) <= kEpsilon;
}

// A slot that becomes null when the area it holds is destroyed.
class AreaWatch {
public:
    AreaWatch(CLayoutNetwork* network, CViewArea* area) : m_network(network), area(area) {
        m_network->addWatch(&this->area);
    }
    ~AreaWatch() { m_network->removeWatch(&area); }
    AreaWatch(const AreaWatch&) = delete;
    AreaWatch& operator=(const AreaWatch&) = delete;

private:
    CLayoutNetwork* m_network;

public:
    CViewArea* area;
};

// Holds the network while a pass or a notification runs: a root area destroyed meanwhile only detaches
// it, and the last holder deletes it.
class NetworkHold {
public:
    NetworkHold(CLayoutNetwork* network, bool isPass) : m_network(network), m_isPass(isPass) {
        ++m_network->holdCount;
        if (isPass) ++m_network->passDepth;
    }
    ~NetworkHold() {
        if (m_isPass) --m_network->passDepth;
        if (--m_network->holdCount == 0 && m_network->isDetached) delete m_network;
    }
    NetworkHold(const NetworkHold&) = delete;
    NetworkHold& operator=(const NetworkHold&) = delete;

private:
    CLayoutNetwork* m_network;
    bool m_isPass;
};

} // namespace

CRealRect CViewArea::clipToBound(const CRealRect& r, const CRealRect& b) {
    const double right = b.x + b.width;
    const double bottom = b.y + b.height;
    const double x0 = std::min(right, std::max(b.x, r.x));
    const double x1 = std::min(right, std::max(b.x, r.x + r.width));
    const double y0 = std::min(bottom, std::max(b.y, r.y));
    const double y1 = std::min(bottom, std::max(b.y, r.y + r.height));
    return CRealRect{x0, y0, x1 - x0, y1 - y0};
}

// ---------------------------------------------------------------------------------------------------
// Clipping.

void CViewArea::clipStep(const CViewArea* k, const CViewArea* p, CRealRect& r) {
    CRealRect b = p->totalRect;
    if (k->placement != placementOverlay) {
        const double left = p->value(innerBorderLeft), top = p->value(innerBorderTop);
        b.x += left;
        b.y += top;
        b.width -= left + double(p->value(innerBorderRight));
        b.height -= top + double(p->value(innerBorderBottom));
    }
    CRealRect v = p->clipRect;
    if (k->isScrollerPart && p->isScrollable) {
        v.width += p->value(scrollerWidth);
        v.height += p->value(scrollerHeight);
    } else if (!isEmptyRect(r)) {
        r = isEmptyRect(b) ? CRealRect{} : clipToBound(r, b);
    }
    if (!isEmptyRect(r)) r = isEmptyRect(v) ? CRealRect{} : clipToBound(r, v);
}

// An ancestor still waiting in the taken changed list is notified before its descendant clips against
// it; the descendant's round then repeats with the new rectangles.
CError* CViewArea::notifyFirst(CViewArea* ancestor, bool& repeat) {
    if (!ancestor->isNotifyPending) return nullptr;
    if (CError* error = ancestor->notifyAreaChange()) return error;
    repeat = true;
    return nullptr;
}

// The window-overlay rule of both walks (and unclip level -2): only the window clips. A root area still
// waiting in the taken changed list is notified first, as the walks do with every pending ancestor: on
// a resize the root is queued after the areas that read its size.
CError* CViewArea::clipToWindow(CViewArea* area, CRealRect& r, bool& repeat, CViewArea*& watched) {
    CViewArea* window = area->root;
    if (window != area) {
        if (CError* error = notifyFirst(window, repeat)) return error;
        if (!watched) return nullptr;
    }
    if (isEmptyRect(r)) return nullptr;
    r = isEmptyRect(window->clipRect) ? CRealRect{} : clipToBound(r, window->clipRect);
    return nullptr;
}

CError* CViewArea::clipByAncestors(CViewArea* k, CRealRect& r, int32_t level, bool& repeat,
                                   CViewArea*& watched) {
    if (k->placement == placementWindowOverlay) {
        if (CError* error = clipToWindow(k, r, repeat, watched)) return passError(error);
        return nullptr;
    }
    CViewArea* p = k->parent;
    if (!p) return nullptr;
    if (CError* error = notifyFirst(p, repeat)) return passError(error);
    if (!watched) return nullptr; // the area being notified went with the ancestor's handler
    if (!p->isEffectivelyShown) {
        if (level <= 0) r = CRealRect{};
        return nullptr;
    }
    if (level < 1) clipStep(k, p, r);
    if (CError* error = clipByAncestors(p, r, level - 1, repeat, watched)) return passError(error);
    return nullptr;
}

CError* CViewArea::clipByScrollableAncestors(CViewArea* k, CRealRect& r, bool& repeat, CViewArea*& watched) {
    if (k->placement == placementWindowOverlay) {
        if (CError* error = clipToWindow(k, r, repeat, watched)) return passError(error);
        return nullptr;
    }
    CViewArea* p = k->parent;
    if (!p) return nullptr;
    if (CError* error = notifyFirst(p, repeat)) return passError(error);
    if (!watched) return nullptr;
    if (!p->isEffectivelyShown) return nullptr;
    if (p->isScrollable) clipStep(k, p, r);
    if (CError* error = clipByScrollableAncestors(p, r, repeat, watched)) return passError(error);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Notification.

CError* CViewArea::notifyAreaChange() {
    CLayoutNetwork* net = network;
    NetworkHold hold(net, false);
    AreaWatch watch(net, this);
    // 1. Hidden: empty rectangles, nothing compared or queued.
    if (!isEffectivelyShown) {
        totalRect = CRealRect{};
        // Done with this area in the running pass (a walk that notified it must not do so again).
        isNotifyPending = false;
        isContentUpdatePending = false;
        if (CError* error = handler->handleViewAreaUpdate(CRealRect{}, CRealRect{})) return passError(error);
        return nullptr;
    }
    CRealRect r, t;
    // Each notified ancestor makes one more round; ancestors are finite, the bound only guards against
    // handlers that keep re-queueing them.
    for (int32_t round = 0;; ++round) {
        // 2. The box from the variables.
        const double bx = value(x), by = value(y);
        double w = value(width), h = value(height);
        if (isScrollable) {
            w -= value(scrollerWidth);
            h -= value(scrollerHeight);
        }
        r = CRealRect{bx, by, w, h};
        if (isScrollable) {
            const double rx = value(ratioX), ry = value(ratioY);
            t = CRealRect{bx - (value(offsetX) * w) / rx, by - (value(offsetY) * h) / ry, w / rx, h / ry};
        } else {
            t = r;
        }
        // 3. Spread.
        const float spreadW = spreadLeft + spreadRight;
        const float spreadH = spreadTop + spreadBottom;
        if (!isEmptyRect(r))
            r = CRealRect{r.x - spreadLeft, r.y - spreadTop, r.width + spreadW, r.height + spreadH};
        if (!isEmptyRect(t))
            t = CRealRect{t.x - spreadLeft, t.y - spreadTop, t.width + spreadW, t.height + spreadH};
        // 4. The ancestors.
        bool repeat = false;
        if (unclipLevel == -2) {
            if (CError* error = clipToWindow(this, r, repeat, watch.area)) return passError(error);
        } else if (unclipLevel == -1) {
            if (CError* error = clipByScrollableAncestors(this, r, repeat, watch.area))
                return passError(error);
        } else {
            if (CError* error = clipByAncestors(this, r, unclipLevel, repeat, watch.area))
                return passError(error);
        }
        if (!watch.area) return nullptr;
        if (!repeat || round >= 255) break;
    }
    // 5. Unchanged.
    const bool same = sameRect(r, clipRect) && sameRect(t, totalRect);
    if (same && !isUpdateForced && !isContentUpdatePending) {
        isNotifyPending = false;
        return nullptr;
    }
    // A content update of an area that stays where it was: the view redraws what it changes itself.
    const bool contentOnly = same && !isUpdateForced;
    // 6. Stored and told.
    clipRect = r;
    totalRect = t;
    isUpdateForced = false;
    isContentUpdatePending = false;
    isContentUpdate = contentOnly;
    CError* failure = handler->handleViewAreaUpdate(t, r);
    if (watch.area) isContentUpdate = false;
    if (failure) return passError(failure);
    if (!watch.area) return nullptr; // the handler destroyed the view
    // 7. Redrawn.
    if (!contentOnly) net->queue(CLayoutNetwork::kRedrawList, this);
    isNotifyPending = false;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Relayout of one container (phase 1).

void CViewArea::relayout() {
    freeInlineRows();
    buildInlineRows();
    if (isCompactWidthAuto) buildCompactWidth();
    if (isCompactHeightAuto) buildCompactHeight();
    int32_t flow = 0;
    for (const CViewArea* c : children) {
        if (c->isEffectivelyShown && c->placement >= placementInline && c->placement <= placementRight)
            ++flow;
    }
    network->setConstant(nodes[flowChildCount], flow);
    buildFreeBox(true);
    clearChildPlacement();
    arrangeDockedChildren();
    arrangeInlineRows();
    buildFreeBox(false);
    arrangeOverlayChildren();
}

// ---------------------------------------------------------------------------------------------------
// The pass.

CError* CViewArea::updateLayout() {
    if (CError* error = runUpdatePass()) return passError(error);
    return nullptr;
}

CError* CViewArea::runUpdatePass() {
    CLayoutNetwork* net = network;
    // A pass started by a handler inside a pass only adds to the work of the pass around it; past a
    // few levels it leaves its work to that pass.
    if (net->passDepth >= kMaxNestedPasses) {
        debugLog(CString("layout did not settle"));
        return nullptr;
    }
    NetworkHold hold(net, true);
    // Where each run after the first was started (after new changes, after compact sizes). An error of
    // a later run carries one location per run before it, innermost first.
    CSourcePlace reasons[kMaxPassRuns] = {};
    auto fail = [&](CError* error, int32_t run) {
        for (int32_t i = run - 1; i >= 0; --i)
            error = passError(error, CString::empty(), reasons[i]);
        return error;
    };
    for (int32_t run = 0;; ++run) {
        if (net->isDetached) return nullptr;
        if (run == kMaxPassRuns) {
            debugLog(CString("layout did not settle"));
            return nullptr;
        }
        net->lastPassRuns = run + 1;
        // Phase 1: rebuild the arrangement of every queued container.
        if (CLayoutAreaList* list = net->takeList(CLayoutNetwork::kRelayoutList)) {
            for (int32_t i = 0; i < list->count(); ++i) {
                if (CViewArea* area = (*list)[i]) area->relayout();
            }
            net->releaseList(list);
        }
        // Phase 2: notify every changed area.
        if (CLayoutAreaList* list = net->takeList(CLayoutNetwork::kChangedList)) {
            for (CViewArea* area : *list) {
                if (area) area->isNotifyPending = true;
            }
            for (int32_t i = 0; i < list->count(); ++i) {
                CViewArea* area = (*list)[i];
                if (!area || !area->isNotifyPending) continue;
                if (CError* error = area->notifyAreaChange()) {
                    // The rest of the list is dropped: those areas wait for being queued again.
                    for (int32_t j = i + 1; j < list->count(); ++j) {
                        if (CViewArea* rest = (*list)[j]) rest->isNotifyPending = false;
                    }
                    net->releaseList(list);
                    return fail(passError(error), run);
                }
                if (net->isDetached) break;
            }
            net->releaseList(list);
            if (net->isDetached) return nullptr;
            const CLayoutAreaList* fresh = net->list(CLayoutNetwork::kChangedList);
            if (fresh && !fresh->isEmpty()) {
                reasons[run] = CSourcePlace::current();
                continue;
            }
        }
        // Phase 3: compact sizes, then everything once more.
        if (CLayoutAreaList* list = net->takeList(CLayoutNetwork::kCompactSizeList)) {
            for (int32_t i = 0; i < list->count(); ++i) {
                CViewArea* area = (*list)[i];
                if (!area) continue;
                if (CError* error = area->handler->updateCompactSize()) {
                    net->releaseList(list);
                    return fail(passError(error), run);
                }
                if (net->isDetached) break;
            }
            net->releaseList(list);
            reasons[run] = CSourcePlace::current();
            continue;
        }
        return nullptr;
    }
}

} // namespace qor

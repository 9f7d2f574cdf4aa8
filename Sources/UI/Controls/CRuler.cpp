/*
 * Builds and draws the "ui:ruler" view. At init it binds its range, ruled-view, titles and
 * routing-label targets, and it turns each relevant change into a queued relayout or content
 * update of its own area. At the next layout pass, handleViewAreaUpdate calls rebuild. rebuild
 * reads the range and the ruled view's total and clip rectangles, lets the scale compute mark and
 * label positions, turns the marks into hairline points at the ruled view's edge, and then places
 * or hides the label child views. draw paints one image per hairline point, so it shows whatever
 * the last rebuild left in the hairline map.
 */
#include "UI/Controls/CRuler.h"

#include <cmath>

#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Other/UIScale.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CMinMax.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/Controls/ChannelHint.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Adapts a member attribute handler to the registry's free-function form. An error that the member
// returns is passed on with this file and the given line as its source place, so each registration
// gets its own instantiation.
template <CError* (CRuler::*Op)(CAttrValue*), int Line>
CError* attrThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CRuler*>(object)->*Op)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// The same adapter for event handlers, which take no value.
template <CError* (CRuler::*Op)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<CRuler*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// Rounded half away from zero to a tenth of a pixel, then to a whole pixel.
double roundViaTenth(double v) {
    // Two steps can differ from one direct rounding: 0.46 gives 4.6, then 5, then 0.5, then 1,
    // while rounding 0.46 once gives 0.
    return roundHalfAway(roundHalfAway(v * 10.0) / 10.0);
}

// The order matters: draw uses the enumerator value (0 to 3) as part of the hairline image index,
// and it draws kOther like kTop.
enum Side { kTop, kBottom, kLeft, kRight, kOther };

// Any other text, the empty one included, gives kOther.
Side sideOf(const CString& placement) {
    if (placement.equalsText("top")) return kTop;
    if (placement.equalsText("bottom")) return kBottom;
    if (placement.equalsText("left")) return kLeft;
    if (placement.equalsText("right")) return kRight;
    return kOther;
}

} // namespace

CRuler::~CRuler() = default;

// Five of the seven attribute handlers compare the new value with the stored one and queue a
// rebuild only on a change; "min-max" and "ruler-stepping" always queue one.
void CRuler::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("label-format"), &attrThunk<&CRuler::attrLabelFormat, __LINE__>);
    d->setAttributeHandler(CString("label-shift"), &attrThunk<&CRuler::attrLabelShift, __LINE__>);
    d->setAttributeHandler(CString("label-size"), &attrThunk<&CRuler::attrLabelSize, __LINE__>);
    d->setAttributeHandler(CString("min-max"), &attrThunk<&CRuler::attrMinMax, __LINE__>);
    d->setAttributeHandler(CString("ruler-stepping"), &attrThunk<&CRuler::attrRulerStepping, __LINE__>);
    d->setAttributeHandler(CString("step-major"), &attrThunk<&CRuler::attrStepMajor, __LINE__>);
    d->setAttributeHandler(CString("step-minor"), &attrThunk<&CRuler::attrStepMinor, __LINE__>);
    d->setEventHandler(CString("titles-update"), &eventThunk<&CRuler::onTitlesUpdate, __LINE__>);
    d->setEventHandler(CString("update-hint"), &eventThunk<&CRuler::onUpdateHint, __LINE__>);
    d->setEventHandler(CString("update-ruler"), &eventThunk<&CRuler::onUpdateRuler, __LINE__>);
}

// Maps the template tag "ui:ruler" to this class; the end entry closes the table.
const CCreatorEntry* CRuler::creatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("ui:ruler", CRuler),
        QOR_CREATOR_END,
    };
    return table;
}

// ---------------------------------------------------------------------------------------------------
// Stages.

CError* CRuler::init() {
    if (CError* error = CView::init()) return passError(error, fullName);
    // Both targets turn their objects' update events into this ruler's "update-ruler", whose
    // handler only queues a relayout of the ruler's area.
    minMax.bind(this, CString(), CString("update-ruler"), nullptr, CString("min-max"));
    minMax.listen(CString("min-max-update"), CString("update-ruler"));
    ruledView.bind(this, CString(), CString("update-ruler"), nullptr, CString("ruled-view"));
    ruledView.listen(CString("view-area-update"), CString("update-ruler"));
    // When the ruled view cannot be found yet, its "view-ready" event is routed to "update-ruler"
    // through its resolved path. An empty "ruled-view" path listens to nothing, and rebuild then
    // returns early because there is no ruled view.
    if (!ruledView.resolve()) {
        // The ruled view comes later: its "view-ready" starts the first rebuild.
        const CString name = resolvePath(getAttrString(CString("ruled-view")));
        if (!name.isEmpty()) listenObject(name, CString("view-ready"), CString("update-ruler"));
    }
    // This is reset at each init: only setEndPositions fixes the ends, and without it rebuild
    // takes them from the ruled view's size.
    isPositionFixed = false;
    isExportChannelsToHint = getAttrBool(CString("is-export-channels-to-hint"));
    isHairlineInward = getAttrBool(CString("is-hairline-inward"));
    isShowHairlines = getAttrBool(CString("is-show-hairlines"));
    isShowLabels = getAttrBool(CString("is-show-labels"));
    // This value is provisional: rebuild sets isVertical from "placement" on every pass.
    isVertical = true;
    labelFontHeight = getAttrReal(CString("label-font-height"));
    labelShift = getAttrReal(CString("label-shift"));
    labelTag = getAttrString(CString("label-tag"));
    rulerSize = getAttrReal(CString("ruler-size"));
    scale.isLabelsLinear = getAttrBool(CString("is-labels-linear"));
    scale.isWaveform = getAttrBool(CString("is-waveform"));
    // The label size is in scaled pixels, rounded to a whole pixel. minLabelStep is 1.2 times it
    // and is the least pixel distance between zero and a stepping entry's minor step. For example,
    // "label-size" 20 at a scale factor of 1.5 gives 30 and 36.
    scale.labelSize = roundHalfAway(getAttrReal(CString("label-size")) * uiScaleFactor());
    scale.lineCount = getAttrInt(CString("line-count"));
    scale.minLabelStep = 1.2 * scale.labelSize;
    return nullptr;
}

CError* CRuler::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    // Titles are bound without an event of their own. Unless "is-ignore-titles-update" is set,
    // their "values-changed" becomes "titles-update", which asks only for a content update.
    scale.titles.bind(this, CString(), CString(), nullptr, CString("titles"));
    if (!getAttrBool(CString("is-ignore-titles-update")))
        scale.titles.listen(CString("values-changed"), CString("titles-update"));
    // Routing labels are required only in this mode. The hint is computed once here and again
    // whenever the label list changes.
    if (isExportChannelsToHint) {
        hintTemplate = getAttrString(CString("hint"));
        routingLabels.bind(this, CString(), CString(), nullptr, CString("audio-routing-labels"));
        routingLabels.isRequired = true;
        routingLabels.listen(CString("values-changed"), CString("update-hint"));
        if (CError* error = onUpdateHint()) return passError(error, fullName);
    }
    // "ruler-ready" is raised once all targets are bound, whether or not the ruled view has been
    // found yet.
    if (CError* error = notify(CString("ruler-ready"), false)) return passError(error, fullName);
    return nullptr;
}

// Without an area or a layout network nothing is queued, so the change shows only at a later
// rebuild caused by something else.
void CRuler::queueRebuild() {
    if (area && area->network) queueAreaRelayout(area->network, area);
}

void CRuler::queueContentRebuild() {
    if (area && area->network) queueAreaContentUpdate(area->network, area);
}

// The ends stay fixed until the next init, and rebuild keeps these values instead of deriving them
// from the ruled view's size.
void CRuler::setEndPositions(double maxPosition, double minPosition) {
    scale.maxPosition = maxPosition;
    scale.minPosition = minPosition;
    isPositionFixed = true;
    queueRebuild();
}

// ---------------------------------------------------------------------------------------------------
// Attributes and events.

CError* CRuler::attrLabelFormat(CAttrValue* value) {
    // A missing value counts as empty text.
    const CString& text = value ? value->getString() : CString::empty();
    if (text == scale.labelFormat) return nullptr;
    scale.labelFormat = text;
    queueRebuild();
    return nullptr;
}

CError* CRuler::attrLabelShift(CAttrValue* value) {
    const double shift = realOf(value);
    if (std::fabs(shift - labelShift) <= kEpsilon) return nullptr;
    labelShift = shift;
    queueRebuild();
    return nullptr;
}

CError* CRuler::attrLabelSize(CAttrValue* value) {
    // The new value is scaled and rounded as at init before it is compared, so a value that rounds
    // to the current size queues nothing.
    const double size = roundHalfAway(realOf(value) * uiScaleFactor());
    if (std::fabs(size - scale.labelSize) <= kEpsilon) return nullptr;
    scale.labelSize = size;
    queueRebuild();
    return nullptr;
}

// The value itself is not used, because rebuild reads the range from the min-max target.
CError* CRuler::attrMinMax(CAttrValue*) {
    queueRebuild();
    return nullptr;
}

CError* CRuler::attrStepMajor(CAttrValue* value) {
    const double step = realOf(value);
    if (std::fabs(step - scale.stepMajor) <= kEpsilon) return nullptr;
    scale.stepMajor = step;
    queueRebuild();
    return nullptr;
}

CError* CRuler::attrStepMinor(CAttrValue* value) {
    const double step = realOf(value);
    if (std::fabs(step - scale.stepMinor) <= kEpsilon) return nullptr;
    scale.stepMinor = step;
    queueRebuild();
    return nullptr;
}

CError* CRuler::attrRulerStepping(CAttrValue* value) {
    // The old stepping is cleared before parsing, so a bad entry leaves the entries before it in
    // place and queues no rebuild. For example, "1/5 10/50" gives two entries, minor 1 with major
    // 5 and minor 10 with major 50, while "1/5/7" raises the format error.
    scale.stepping.clearOwned();
    const CString& text = value ? value->getString() : CString::empty();
    CStringArray entries;
    text.split(entries, ' ', true);
    for (const CString* entry : entries) {
        CStringArray parts;
        entry->split(parts, '/', true);
        if (parts.count() != 2) {
            return raiseError(fullName,
                              "@qorstr_CRuler_init_BadRulerStepping Invalid ruler-stepping format.");
        }
        double numbers[2] = {0.0, 0.0};
        for (int i = 0; i < 2; ++i) {
            // A part that is not a number in full counts as 0.
            bool ok = false;
            numbers[i] = parts[i]->toReal(&ok);
            if (!ok) numbers[i] = 0.0;
        }
        CRulerStep* step = scale.stepping.appendNew();
        step->minor = numbers[0];
        step->major = numbers[1];
    }
    queueRebuild();
    return nullptr;
}

CError* CRuler::onTitlesUpdate() {
    // Titles change only texts, so only the content is updated; handleViewAreaUpdate then
    // invalidates the ruler only if the hairlines moved.
    queueContentRebuild();
    return nullptr;
}

CError* CRuler::onUpdateRuler() {
    queueRebuild();
    return nullptr;
}

CError* CRuler::onUpdateHint() {
    CValueList* list = routingLabels.resolve();
    // Without the label list, the current hint stays as it is.
    if (!list) return nullptr;
    const CString hintText = channelHintText(hintTemplate, *list);
    // Channel labels are data: the hint takes them as they stand.
    if (CError* error = setAttributePlain(CString("hint"), hintText, true)) return passError(error, fullName);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The rebuild.

namespace {

// Compares entry by entry in iteration order: the same keys, the same point counts and the same
// coordinates in the same order. A reordering counts as a change.
bool sameRulerHairlines(const CMap<int32_t, CArray<CRulerPoint>>& a, const CMap<int32_t, CArray<CRulerPoint>>& b) {
    if (a.count() != b.count()) return false;
    auto i = a.begin();
    auto j = b.begin();
    for (; i && j; ++i, ++j) {
        if (i->key != j->key || i->value.count() != j->value.count()) return false;
        for (int32_t k = 0; k < i->value.count(); ++k)
            if (i->value[k].x != j->value[k].x || i->value[k].y != j->value[k].y) return false;
    }
    return true;
}

} // namespace

CError* CRuler::handleViewAreaUpdate(const CRealRect& total, const CRealRect& clip) {
    // The old hairlines are copied only for a content update, the one case in which invalidation
    // may be skipped.
    const bool isContentUpdate = area && area->isContentUpdate;
    CMap<int32_t, CArray<CRulerPoint>> before;
    if (isContentUpdate) before = hairlines;
    if (CError* error = CView::handleViewAreaUpdate(total, clip)) return passError(error, fullName);
    if (CError* error = rebuild(total)) return error;
    // A content rebuild in place: the ruler itself draws only its hairlines.
    if (isContentUpdate && !sameRulerHairlines(before, hairlines)) invalidate();
    return nullptr;
}

CError* CRuler::rebuild(const CRealRect& total) {
    CView* ruled = ruledView.resolve();
    // Without a ruled view that has an area, the previous hairlines and labels stay as they are.
    if (!ruled || !ruled->area) return nullptr;
    // Without a min-max object, the range from the last build is kept.
    if (CMinMax* range = minMax.resolve()) {
        scale.isLog = range->isLog;
        scale.scalePower = range->effectivePower();
        scale.minimum = range->minValue;
        scale.maximum = range->maxValue;
    }
    const double s = uiScaleFactor();
    const CString placement = getAttrString(CString("placement"));
    const Side side = sideOf(placement);
    isVertical = side == kLeft || side == kRight;
    const double thickness = rulerSize * s;
    // appliedThickness starts at -1, so the first rebuild always sizes the area; after that the
    // area is touched only when the scaled thickness changes.
    if (area && thickness != appliedThickness) {
        appliedThickness = thickness;
        if (isVertical) {
            area->setWidth(thickness);
        } else {
            area->setHeight(thickness);
        }
    }
    const CRealRect ruledTotal = ruled->area->totalRect;
    const CRealRect ruledClip = ruled->area->clipRect;
    // A vertical ruler puts the maximum at the top and a horizontal one puts it at the right. For
    // a ruled view 200 pixels high this gives maxPosition 0 and minPosition 199.
    if (!isPositionFixed) {
        if (isVertical) {
            scale.maxPosition = 0.0;
            scale.minPosition = ruledTotal.height - 1.0;
        } else {
            scale.maxPosition = ruledTotal.width - 1.0;
            scale.minPosition = 0.0;
        }
    }
    // The visible part is expressed as offsets from the ruled view's total origin: a clip that
    // starts 30 pixels below the total top and is 100 high gives 30 to 130.
    if (isVertical) {
        scale.visibleStart = ruledClip.y - ruledTotal.y;
        scale.visibleEnd = scale.visibleStart + ruledClip.height;
    } else {
        scale.visibleStart = ruledClip.x - ruledTotal.x;
        scale.visibleEnd = scale.visibleStart + ruledClip.width;
    }
    // Looked up at every rebuild: a UI parameter that went away is never used.
    const CString& lineCountPath = getAttrString(CString("line-count-ui-param"));
    scale.lineCountParam =
        lineCountPath.isEmpty() ? nullptr : dynamic_cast<CUIParam*>(findObject(lineCountPath));
    scale.build(isVertical);

    // Hairline points: the kept ones lie on the ruled view's visible edge.
    hairlines.clear();
    // The anchor is the coordinate of the clip edge on the ruler's side and is shared by all
    // points; each mark supplies the other coordinate.
    const double cx = ruledClip.x, cy = ruledClip.y, cw = ruledClip.width, ch = ruledClip.height;
    int32_t anchor = 0;
    if (side == kTop) anchor = int32_t(roundViaTenth(cy));
    if (side == kBottom) anchor = int32_t(roundViaTenth(cy + ch));
    if (side == kLeft) anchor = int32_t(roundViaTenth(cx));
    if (side == kRight) anchor = int32_t(roundViaTenth(cx + cw));
    for (auto it = scale.marks.begin(); it; ++it) {
        for (double p : it->value) {
            CRulerPoint point;
            bool used = true;
            if (side == kTop || side == kBottom) {
                const double x = roundViaTenth(ruledTotal.x + p);
                // A mark is kept when its rounded coordinate lies in the clip span, last pixel
                // included: cx 10 and cw 100 allow 10 to 109.
                used = x >= roundViaTenth(cx) && x <= roundViaTenth(cx + cw) - 1.0;
                point.x = used ? int32_t(x) : 0;
                point.y = anchor;
            } else if (side == kLeft || side == kRight) {
                const double y = roundViaTenth(ruledTotal.y + p);
                used = y >= roundViaTenth(cy) && y <= roundViaTenth(cy + ch) - 1.0;
                point.x = anchor;
                point.y = used ? int32_t(y) : 0;
            }
            // Points are grouped by mark kind, which draw uses to choose the image.
            if (used) hairlines[it->key].append(point);
        }
    }

    // With labels switched off the label list is emptied, so placeLabels hides every label view.
    if (!isShowLabels) scale.labels.clearOwned();
    if (CError* error = placeLabels(total, placement, ruledTotal, ruledClip)) return error;
    // This event is raised after each completed rebuild, also when the hairlines did not change.
    if (CError* error = notify(CString("hairlines-update"), false)) return passError(error, fullName);
    return nullptr;
}

CError* CRuler::createLabel(int32_t index) {
    // A new label starts invisible, with the placeholder title "?" and its index as "element";
    // placeLabels later sets its real title, place and opacity.
    CAttrMap pending;
    pending.findOrInsertText("element").setInt(index);
    pending.findOrInsertText("opacity").setInt(0);
    pending.findOrInsertText("title").setString(CString("?"));
    pending.findOrInsertText("tab-group").setString(getAttrString(CString("tab-group")));
    if (isVertical) pending.findOrInsertText("text-alignment-v").setString(CString("center"));
    CObject* made = nullptr;
    if (CError* error = createChild(made, labelTag, CString("label"), true, &pending, nullptr))
        return passError(error, fullName);
    auto* view = dynamic_cast<CView*>(made);
    // A template that does not yield a view is destroyed at once and the slot stays null, so the
    // next rebuild tries again.
    if (!view) {
        destroyObject(made);
        return raiseError(fullName, "@qorstr_CRuler_update_FailLabel Unable to create a label.");
    }
    labelViews[index] = view;
    return nullptr;
}

CError* CRuler::placeLabels(const CRealRect& total, const CString& placement, const CRealRect& ruledTotal,
                            const CRealRect& ruledClip) {
    const int32_t n = scale.labels.count();
    const int32_t m = labelViews.count();
    // Views beyond the current label count are hidden but never destroyed, so they are reused when
    // more labels are needed again.
    for (int32_t i = n; i < m; ++i) {
        if (labelViews[i]) labelViews[i]->setOpacity(0.0);
    }
    // labelTitles grows in step with labelViews. A new title starts empty, so the first non-empty
    // text is always applied to a new view.
    if (n > m) {
        labelViews.setCount(n);
        for (int32_t i = m; i < n; ++i) {
            labelViews[i] = nullptr;
            labelTitles.appendNew();
        }
    }
    // A slot whose label could not be made is tried again.
    for (int32_t i = 0; i < n; ++i) {
        if (!labelViews[i]) {
            if (CError* error = createLabel(i)) return error;
        }
    }
    const double s = uiScaleFactor();
    const Side side = sideOf(placement);
    // Labels are centred on their hairline: a label size of 30 gives half 15, so a hairline at x
    // 110 puts the label's left edge at 95.
    const double half = roundHalfAway(scale.labelSize / 2.0);
    // With hairlines shown, a label on the clip's last pixel is hidden as well, which matches the
    // span that hairlines use.
    const double edgeCut = isShowHairlines ? 1.0 : 0.0;
    const double cx = ruledClip.x, cy = ruledClip.y, cw = ruledClip.width, ch = ruledClip.height;
    for (int32_t i = 0; i < n; ++i) {
        const CRulerLabel* record = scale.labels[i];
        CView* label = labelViews[i];
        // The nearest hairline position (the first found wins a tie).
        double h = record->position;
        // With no marks at all, the label keeps its own position.
        double best = 999999.0;
        for (auto it = scale.marks.begin(); it; ++it) {
            for (double p : it->value) {
                const double d = std::fabs(p - record->position);
                if (d < best) {
                    best = d;
                    h = p;
                }
            }
        }
        double left = 0.0, top = 0.0;
        bool hidden = false;
        // On the top side the label sits above the clip by the font height plus the shift; on the
        // bottom side it sits below the clip by the shift. Both amounts are scaled.
        if (side == kTop || side == kBottom) {
            const double x = roundViaTenth(ruledTotal.x + h);
            hidden = x < roundViaTenth(cx) || x > roundViaTenth(cx + cw) - edgeCut;
            left = x - half;
            top = side == kTop ? roundViaTenth(cy) - roundHalfAway((labelFontHeight + labelShift) * s)
                               : roundViaTenth(cy) + roundHalfAway(labelShift * s + ch);
        } else if (side == kLeft || side == kRight) {
            const double y = roundViaTenth(ruledTotal.y + h);
            hidden = y < roundViaTenth(cy) || y > roundViaTenth(cy + ch) - edgeCut;
            top = y - half + 1.0;
            left = side == kRight ? roundViaTenth(cx) + roundHalfAway(labelShift * s + cw)
                                  : roundViaTenth(cx) - roundHalfAway((rulerSize + labelShift) * s);
        } else {
            left = roundViaTenth(ruledTotal.x);
            top = roundViaTenth(cy);
        }
        // A hidden label keeps its old title and place.
        if (hidden) {
            label->setOpacity(0.0);
            continue;
        }
        // labelTitles caches the last title given to each view, so an unchanged text causes no
        // attribute change on that label.
        CString* title = labelTitles[i];
        if (*title != record->text) {
            *title = record->text;
            // Label texts may come from value lists: they are shown as they stand.
            if (CError* error = label->setAttributePlain(CString("title"), record->text, true))
                return passError(error, fullName);
        }
        if (label->area) {
            if (isVertical) {
                label->area->setWidth(rulerSize * s);
                label->area->setHeight(scale.labelSize);
            } else {
                label->area->setWidth(scale.labelSize);
                label->area->setHeight(rulerSize * s);
            }
            // The computed left and top become offsets from the ruler's own total origin.
            label->area->setOuterBorderLeft(left - total.x);
            label->area->setOuterBorderTop(top - total.y);
        }
        label->setOpacity(1.0);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Drawing.

bool CRuler::prepareDraw(int32_t) {
    // Drawing happens only when hairlines are shown and the map has at least one entry; the frame
    // number is not used.
    return isShowHairlines && hairlines.begin();
}

void CRuler::draw() {
    const Side side = sideOf(getAttrString(CString("placement")));
    // The image index is kind × 8 + side × 2 + variant: kind 1 on the left side (2), drawn outward
    // (1), gives 8 + 4 + 1 = 13.
    const int32_t sideIndex = side == kOther ? 0 : int32_t(side);
    const int32_t variant = isHairlineInward ? 0 : 1;
    for (auto it = hairlines.begin(); it; ++it) {
        for (const CRulerPoint& point : it->value)
            drawImage(it->key * 8 + sideIndex * 2 + variant, true, point.x, point.y, totalClipArea, 1.0,
                      false, false, false);
    }
}

} // namespace qor

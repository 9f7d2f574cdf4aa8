/*
 * Changes the normalised values of a UI parameter's elements through drags, wheel nudges and
 * one-shot "scale" events. It does this both for its own event handlers and for the control
 * surface's calls. A drag runs startDrag, then applyScaleStep on each move, then finishDrag.
 * startDrag snapshots the values and the axis, and each step recomputes the values from that
 * snapshot and the drag's vertical position. The first write opens a change on the parameter, and
 * finishDrag closes it. When "update-fps" is 1 or more, a child timer defers writes: steps collect
 * values in pendingValues and each tick writes them. bindTargets re-resolves the targets at the
 * start of each operation.
 */
#include "UI/Controls/CUIParamController.h"

#include <cmath>

#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CAttrValue.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CControlSurfaceBase.h"

namespace qor {

namespace {

// Line is fixed at registration, so an error passed on here is placed at the handler's
// registration line.
template <CError* (CUIParamController::*Op)(CAttrMap*), int Line>
CError* paramThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<CUIParamController*>(object)->*Op)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CUIParamController::*Op)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<CUIParamController*>(object)->*Op)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

CError* thunkUpdateFps(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CUIParamController*>(object)->attrUpdateFps(value));
}

// Limits a value to the range 0 to 1.
double clampUnit(double v) {
    return v < 0.0 ? 0.0 : std::min(v, 1.0);
}

// An integer event parameter; false when it is absent or no integer.
bool intParam(CAttrMap* params, const char* name, int32_t& out) {
    if (!params) return false;
    auto found = params->find(CString(name));
    if (!found) return false;
    // An integer is taken as it is and a real is rounded. Text must read as an integer, and empty
    // text counts as absent.
    if (found->value.type == CAttrValue::kTypeInt) {
        out = found->value.getInt(0);
        return true;
    }
    if (found->value.type == CAttrValue::kTypeReal) {
        out = roundToInt32(found->value.getReal(0.0));
        return true;
    }
    const CString text = found->value.getString();
    if (text.isEmpty()) return false;
    bool ok = false;
    out = text.toInt(0, &ok);
    return ok;
}

// The elements an event names: "element" and "element-count" when both are present and neither is
// -1, else the whole parameter. The range is clamped to the parameter's elements; false when nothing
// is left (a count below 1 changes nothing).
bool eventRange(CAttrMap* params, int32_t total, int32_t& first, int32_t& count) {
    int32_t element = 0, elements = 0;
    if (intParam(params, "element", element) && intParam(params, "element-count", elements) && element != -1 &&
        elements != -1) {
        // Both parameters are needed, and a -1 in either means the whole parameter.
        first = element;
        count = elements;
    } else {
        first = 0;
        count = total;
    }
    if (count < 1) return false;
    // Bounds are computed in 64 bits so first + count cannot overflow. Element 2 with count 5 over
    // 4 elements gives first 2 and count 2. Element -3 with count 5 over 10 elements gives first 0
    // and count 2.
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(int64_t(first) + count, total);
    if (to <= from) return false;
    first = int32_t(from);
    count = int32_t(to - from);
    return true;
}

} // namespace

CUIParamController::~CUIParamController() = default;

void CUIParamController::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("update-fps"), &thunkUpdateFps);
    d->setParamEventHandler(CString("advance-scale"), &paramThunk<&CUIParamController::onAdvanceScale, __LINE__>);
    d->setEventHandler(CString("finish-scale"), &eventThunk<&CUIParamController::onFinishScale, __LINE__>);
    d->setParamEventHandler(CString("scale"), &paramThunk<&CUIParamController::onScale, __LINE__>);
    d->setParamEventHandler(CString("start-scale"), &paramThunk<&CUIParamController::onStartScale, __LINE__>);
    d->setEventHandler(CString("update-timer"), &eventThunk<&CUIParamController::onUpdateTimer, __LINE__>);
}

CError* CUIParamController::init() {
    if (CError* error = CView::init()) return passError(error, fullName);
    // These attributes are read once here and no handler re-reads them.
    isAxisZero = getAttrBool(CString("is-axis-zero"));
    sensitivity = getAttrReal(CString("sensitivity"));
    // The global settings are bound by path, and the other three are bound through the attribute
    // that names them.
    globalSettings.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
    uiParamRef.bind(this, CString(), CString(), nullptr, CString("ui-param"));
    uiParamCountRef.bind(this, CString(), CString(), nullptr, CString("ui-param-count"));
    controlSurfaceRef.bind(this, CString(), CString(), nullptr, CString("control-surface"));
    return nullptr;
}

CError* CUIParamController::deinit() {
    // Finishing the drag writes any timer values and closes an open change before the view goes.
    finishDrag();
    return CView::deinit();
}

void CUIParamController::onRemoveChild(CObject* child) {
    // The timer pointer is dropped when the timer leaves the child list, so later code never
    // touches it.
    if (child == updateTimer) updateTimer = nullptr;
    CView::onRemoveChild(child);
}

// ---------------------------------------------------------------------------------------------------
// Targets and values.

void CUIParamController::bindTargets() {
    controlSurface = controlSurfaceRef.resolve();
    CUIParam* before = uiParam;
    uiParam = uiParamRef.resolve();
    // When a named "ui-param" does not resolve, the typed lookup is repeated only so that its
    // error is logged and freed.
    if (!uiParam && !getAttrString(CString("ui-param")).isEmpty()) {
        CUIParam* found = nullptr;
        logAndFree(findObjectByAttr(found, CString("ui-param"), false));
    }
    // The component is chosen again only when the parameter object changes. Two-component
    // parameters edit component 1, and others edit component 0.
    if (uiParam && uiParam != before) useSecondComponent = uiParam->getComponentCount() == 2;
    uiParamCount = uiParamCountRef.resolve();
    if (!uiParamCount && !getAttrString(CString("ui-param-count")).isEmpty()) {
        CUIParam* found = nullptr;
        logAndFree(findObjectByAttr(found, CString("ui-param-count"), false));
    }
}

int32_t CUIParamController::elementCount() {
    // The count parameter's first value is rounded, and a negative count becomes 0.
    if (uiParamCount) return std::max(0, roundToInt32(uiParamCount->getValue(0, -1).v[0]));
    if (uiParam) return std::max(0, uiParam->getElementCount(-1));
    return 0;
}

double CUIParamController::normalisedOf(int32_t element) {
    // uiParam must be non-null here. Every caller checks it after bindTargets.
    return uiParam->getNormalisedValue(element, -1).v[useSecondComponent ? 1 : 0];
}

double CUIParamController::computeAxis() {
    // Otherwise the axis is the midpoint of the lowest and highest values: 0.2, 0.6 and 0.9 give
    // 0.55. With no elements the start values 1 and 0 also give 0.5.
    if (isAxisZero) return 0.5;
    double lowest = 1.0, highest = 0.0;
    const int32_t n = elementCount();
    for (int32_t e = 0; e < n; ++e) {
        const double v = normalisedOf(e);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    return (lowest + highest) / 2.0;
}

bool CUIParamController::isDiscrete() {
    // A parameter that is missing or fails refreshActivity counts as continuous. The converter's
    // flag takes precedence over the bridge info's own.
    if (!uiParam || !uiParam->refreshActivity()) return false;
    CParamBridge* bridge = uiParam->getBridge();
    if (!bridge) return false;
    CAudioParamConverter* converter = bridge->info.converter(0);
    return converter ? converter->isDiscrete : bridge->info.isDiscrete;
}

void CUIParamController::writeElement(int32_t element, double value, bool snap) {
    // The first write of a drag opens the change and remembers which parameter it was opened on,
    // so finishDrag can close it on the same one.
    if (!isChangeOpen) {
        uiParam->beginChange(false, -1, nullptr);
        isChangeOpen = true;
        changeParam = uiParam;
    }
    const int32_t component = useSecondComponent ? 1 : 0;
    // The value goes to plain, is rounded half away from zero and comes back, so a discrete
    // parameter lands on whole steps. Timer writes pass snap false and skip this.
    if (snap && isDiscrete()) {
        CParamBridge* bridge = uiParam->getBridge();
        value = bridge->plainToNormalised(roundHalfAway(bridge->normalisedToPlain(value, component)), component);
    }
    // The whole record is read and only the edited component is replaced, so the other component
    // keeps its value.
    CUIParamValue record = uiParam->getNormalisedValue(element, -1);
    record.v[component] = value;
    uiParam->setNormalisedValue(element, record, -1);
}

// ---------------------------------------------------------------------------------------------------
// Drags.

void CUIParamController::startDrag(int32_t mode, int32_t first, int32_t count) {
    // A drag whose release never arrived is finished first: its change closes as its own undo step.
    if (isDragActive || isChangeOpen) finishDrag();
    bindTargets();
    if (!uiParam) return;
    CGlobalSettings* settings = globalSettings.resolve();
    // Without settings, the factor for 0.0 is used. sensitivity scales the factor either way.
    dragRate = (settings ? settings->dragFactor : CGlobalSettings::dragFactorOf(0.0)) * sensitivity;
    dragMode = mode;
    const int32_t total = elementCount();
    int32_t n = 0;
    if (first == -1 || count == -1) {
        firstElement = 0;
        n = total;
    } else {
        // The range is clamped to the parameter's elements; a count below 1 drags nothing.
        const int64_t from = std::max<int64_t>(first, 0);
        // First 2 with count 5 over 4 elements gives 2 elements. First 6 over 4 elements gives
        // firstElement 4 and no elements.
        const int64_t to = count < 1 ? from : std::min<int64_t>(int64_t(first) + count, total);
        firstElement = int32_t(std::min<int64_t>(from, total));
        n = to > from ? int32_t(to - from) : 0;
    }
    // Steps always compute from these start values, so moves do not compound.
    snapshot.setCount(n);
    for (int32_t i = 0; i < n; ++i)
        snapshot[i] = normalisedOf(firstElement + i);
    // The axis covers all elements, not just the dragged range.
    axis = computeAxis();
    // The drag is tracked on the parent view when there is one.
    CView* tracked = parentCView ? parentCView : this;
    logAndFree(drag.start(tracked, nullptr, true, true, true));
    // No change is open until the first write.
    isChangeOpen = false;
    changeParam = nullptr;
    isDragActive = true;
}

void CUIParamController::applyScaleStep(bool isShift, bool limitAtRange, bool invert) {
    if (!isDragActive) return;
    bindTargets();
    if (!uiParam) return;
    drag.update(isShift);
    drag.wrapPointer(false);
    const double f = invert ? -drag.posY : drag.posY;
    for (int32_t i = 0; i < snapshot.count(); ++i) {
        const int32_t e = firstElement + i;
        double v = 0.0;
        // Mode 1 shifts each value: 0.8 - 0.5 gives 0.3. The other mode scales each value's
        // distance from the axis: with axis 0.5, 0.8 with rate times f = 0.5 gives 0.65.
        if (dragMode == 1) {
            v = snapshot[i] - dragRate * f;
        } else {
            // Only here do points the control surface has not selected stay unchanged.
            if (controlSurface && !controlSurface->isPointSelected(uiParam, e)) continue;
            v = (snapshot[i] - axis) * (1.0 - dragRate * f) + axis;
        }
        // The 0.0001 margin keeps values that land exactly on 0 or 1 from triggering this.
        if (limitAtRange && (v < -0.0001 || v > 1.0001)) drag.setRangeFromPosition();
        v = clampUnit(v);
        // With a timer, only the latest value of each element is kept until the next tick.
        if (updateTimer) {
            pendingValues.findOrInsert(e)->value = v;
        } else {
            writeElement(e, v, true);
        }
    }
}

void CUIParamController::finishDrag() {
    // Pending values are written first, so they fall inside the change that closes below.
    if (updateTimer) logAndFree(onUpdateTimer());
    if (isChangeOpen) {
        // The change closes on the parameter it was opened on, while that still exists.
        if (changeParam && uiParamRef.resolve() == changeParam) changeParam->endChange();
        isChangeOpen = false;
        changeParam = nullptr;
    }
    if (isDragActive) drag.stop();
    snapshot.setCount(0);
    isDragActive = false;
}

void CUIParamController::nudgeValues(double amount, int32_t first, int32_t count, bool isShift) {
    // No nudges are applied while a drag holds an open change.
    if (isChangeOpen) return;
    bindTargets();
    if (!uiParam) return;
    const int32_t total = elementCount();
    if (count < 1 || first < 0 || first >= total) return;
    // The count is cut to the elements left after first, computed in 64 bits.
    count = int32_t(std::min<int64_t>(count, int64_t(total) - first));
    const int32_t component = useSecondComponent ? 1 : 0;
    double d = 0.0;
    if (isDiscrete()) {
        // d is the normalised form of plain +1 when amount exceeds 0.01, and of plain -1
        // otherwise.
        d = uiParam->getBridge()->plainToNormalised(amount > 0.01 ? 1.0 : -1.0, component);
    } else {
        CGlobalSettings* settings = globalSettings.resolve();
        const double wheel = settings ? settings->wheelFactor : CGlobalSettings::wheelFactorOf(0.0);
        const double fine = settings ? settings->shiftFactor : CGlobalSettings::shiftFactorOf(0.0);
        // amount is scaled by the wheel factor, and by the fine factor as well when fine is
        // requested.
        d = amount * wheel * (isShift ? fine : 1.0);
    }
    // A single element passes its index, and a range passes -1. The nudge is one change around all
    // the writes.
    uiParam->beginChange(true, count == 1 ? first : -1, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t e = first + i;
        CUIParamValue record = uiParam->getNormalisedValue(e, -1);
        record.v[component] = clampUnit(record.v[component] + d);
        uiParam->setNormalisedValue(e, record, -1);
    }
    uiParam->endChange();
    // A running drag's snapshot moves by the same d, so its next step keeps the nudge.
    for (int32_t i = 0; i < snapshot.count(); ++i) {
        const int32_t e = firstElement + i;
        if (e >= first && e < first + count) snapshot[i] += d;
    }
}

// ---------------------------------------------------------------------------------------------------
// The read-out's operations.

CError* CUIParamController::beginDrag(int32_t mode, int32_t first, int32_t count, CControlSurfaceBase*) {
    startDrag(mode, first, count);
    return nullptr;
}

CError* CUIParamController::applyScale(bool fine, bool invert, bool stopAtEnds) {
    // The arguments are passed in applyScaleStep's order: fine is the shift flag and stopAtEnds is
    // the range limit.
    applyScaleStep(fine, stopAtEnds, invert);
    return nullptr;
}

CError* CUIParamController::endDrag() {
    finishDrag();
    return nullptr;
}

CError* CUIParamController::applyWheel(double delta, int32_t first, int32_t count, bool fine) {
    nudgeValues(delta, first, count, fine);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Handlers.

CError* CUIParamController::onStartScale(CAttrMap* params) {
    // The same rule as eventRange applies: a -1 in either parameter drags all elements.
    int32_t element = 0, count = 0;
    if (intParam(params, "element", element) && intParam(params, "element-count", count) && element != -1 &&
        count != -1) {
        startDrag(0, element, count);
    } else {
        startDrag(0, -1, -1);
    }
    return nullptr;
}

CError* CUIParamController::onAdvanceScale(CAttrMap* params) {
    bool shift = false;
    if (params) {
        if (auto found = params->find(CString("is-shift"))) shift = found->value.getBool(false);
    }
    // Event-driven steps never stop at the range or invert.
    applyScaleStep(shift, false, false);
    return nullptr;
}

CError* CUIParamController::onFinishScale() {
    finishDrag();
    return nullptr;
}

CError* CUIParamController::onScale(CAttrMap* params) {
    // A missing "scale" makes k 0, which pulls every element onto the axis.
    double k = 0.0;
    if (params) {
        if (auto found = params->find(CString("scale"))) k = found->value.getReal(0.0);
    }
    bindTargets();
    if (!uiParam) return nullptr;
    // The centre covers all elements and is taken before any write. With centre 0.5, a value of
    // 0.8 and k = 2 give 1.1, which is clamped to 1.
    const double center = computeAxis();
    int32_t first = 0, count = 0;
    if (!eventRange(params, elementCount(), first, count)) return nullptr;
    const int32_t component = useSecondComponent ? 1 : 0;
    uiParam->beginChange(false, -1, nullptr);
    for (int32_t e = first; e < first + count; ++e) {
        CUIParamValue record = uiParam->getNormalisedValue(e, -1);
        record.v[component] = clampUnit((record.v[component] - center) * k + center);
        uiParam->setNormalisedValue(e, record, -1);
    }
    uiParam->endChange();
    return nullptr;
}

CError* CUIParamController::onUpdateTimer() {
    if (!pendingValues.isEmpty()) {
        bindTargets();
        if (uiParam) {
            // Deferred values are written without snapping.
            for (auto& node : pendingValues)
                writeElement(node.key, node.value, false);
        }
    }
    // The map is cleared even when no parameter resolved, so stale values are not written later.
    pendingValues.clear();
    return nullptr;
}

CError* CUIParamController::attrUpdateFps(CAttrValue* value) {
    const int32_t fps = value ? value->getInt(0) : 0;
    if (fps < 1) {
        if (updateTimer) {
            // The listener is removed and the pointer cleared before the timer is released.
            unlistenObject(updateTimer->fullName, CString("tick"));
            CObject* timer = updateTimer;
            updateTimer = nullptr;
            timer->releaseBridged();
        }
        return nullptr;
    }
    if (updateTimer) {
        // An existing timer only gets the new rate.
        if (CError* error = updateTimer->setAttrInt(CString("fps"), fps, true))
            return passError(error, fullName);
        return nullptr;
    }
    CAttrMap map;
    map.findOrInsertText("fps").setInt(fps);
    CObject* timer = nullptr;
    // The child is created with the rate in its attribute map.
    if (CError* error = createChild(timer, getAttrString(CString("timer-tag")), CString("update-timer"), true, &map,
                                    nullptr))
        return passError(error, fullName);
    updateTimer = timer;
    // Ticks are routed to "update-timer", which is onUpdateTimer.
    listenObject(timer->fullName, CString("tick"), CString("update-timer"));
    return nullptr;
}

} // namespace qor

// "ui:ui-param-controller": a view without drawing of its own that changes several elements of one UI
// parameter ("ui-param") together while the user drags: in scale mode it stretches or flattens them
// around an axis (0.5 with "is-axis-zero", else the middle of the lowest and highest value), in offset
// mode it moves them by the same amount. It also scales them by a fixed factor in one step ("scale")
// and nudges them by a wheel amount. Descriptions drive it with "start-scale", "advance-scale", "scale"
// and "finish-scale"; the read-out drives it through beginDrag, applyScale, endDrag and applyWheel.
//
// A drag is one undo step (one change opened by its first write and closed at its end); consecutive
// wheel steps on one element merge into one. A drag whose release never arrived is closed by the next
// start. With "update-fps" of 1 or more drag steps only record their values and a timer child writes
// them. Values are normalised (0..1) values of component 0 (component 1 for a parameter with two
// components per element), in the parameter's own group.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"

namespace qor {

class CControlSurfaceBase;
class CUIParam;

class CUIParamController : public CView {
public:
    CUIParamController() = default;
    ~CUIParamController() override;

    CError* init() override;
    // A drag still running ends here as at its release: its change closes (one undo step) and the
    // pointer comes back.
    CError* deinit() override;

    // ---- Own operations (handlers).
    virtual CError* attrUpdateFps(CAttrValue* value);
    virtual CError* onAdvanceScale(CAttrMap* params);
    virtual CError* onFinishScale();
    virtual CError* onScale(CAttrMap* params);
    virtual CError* onStartScale(CAttrMap* params);
    virtual CError* onUpdateTimer();

    // ---- What the read-out drives (each reports success; problems go to the debug log).
    // Starts a drag over `count` elements from `firstElement` (-1 in either: all elements); mode 0
    // scales, 1 offsets. `source` is not used.
    virtual CError* beginDrag(int32_t mode, int32_t firstElement, int32_t count, CControlSurfaceBase* source);
    // One drag step; `fine`: the shift key's precision; `invert`: the pointer's motion counts reversed;
    // `stopAtEnds`: the drag stops accumulating once a value passes an end of the range.
    virtual CError* applyScale(bool fine, bool invert, bool stopAtEnds);
    // Ends the drag (one undo step).
    virtual CError* endDrag();
    // One wheel step over `count` elements from `firstElement`, as one mergeable change.
    virtual CError* applyWheel(double delta, int32_t firstElement, int32_t count, bool fine);

    // ---- The operations themselves.
    void bindTargets();
    void startDrag(int32_t mode, int32_t firstElement, int32_t elementCount);
    void applyScaleStep(bool isShift, bool limitAtRange, bool invert);
    void finishDrag();
    void nudgeValues(double amount, int32_t firstElement, int32_t elementCount, bool isShift);

    // The number of elements (the count parameter's value, else the parameter's own); 0 without either.
    int32_t elementCount();
    // The axis of a scale over the whole parameter.
    double computeAxis();
    // The chosen component of an element, normalised.
    double normalisedOf(int32_t element);
    // Writes one element (opening the drag's change first); `snap`: whole plain values for a discrete
    // parameter.
    void writeElement(int32_t element, double value, bool snap);
    // Whether the first component's converter is discrete (the parameter active and bridged).
    bool isDiscrete();

    static void registerHandlers(CClassDescriptor* descriptor);

    // ---- Members, in order.
    double dragRate = 0.0;
    double axis = 0.5;
    int32_t dragMode = 0;
    CControlSurfaceBase* controlSurface = nullptr; // not owned
    CMap<int32_t, double> pendingValues;
    CDragInfo drag;
    CArray<double> snapshot;
    int32_t firstElement = 0;
    CTarget<CGlobalSettings> globalSettings;
    bool isAxisZero = false;
    bool isChangeOpen = false;
    bool isDragActive = false;
    bool useSecondComponent = false;
    double sensitivity = 1.0;
    CUIParam* uiParam = nullptr;      // not owned; refreshed by bindTargets
    CUIParam* uiParamCount = nullptr; // not owned; refreshed by bindTargets
    CObject* updateTimer = nullptr;   // a child, owned by the tree

    // The references behind the pointers above: looked up afresh at every bindTargets, so that an
    // object that went away is never used.
    CTarget<CUIParam> uiParamRef;
    CTarget<CUIParam> uiParamCountRef;
    CTarget<CControlSurfaceBase> controlSurfaceRef;
    CUIParam* changeParam = nullptr; // the parameter the open change belongs to; not owned

    // The update timer going away is forgotten.
    void onRemoveChild(CObject* child) override;
};

} // namespace qor

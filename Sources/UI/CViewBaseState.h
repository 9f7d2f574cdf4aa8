// The state and control-event layers of every view, between the placement layer and the view class.
// They hold the view's commands, named states, colour state and image-set range with the members of a
// running state morph, and the control-event flags. The behaviour of states, commands and control
// events builds on these members; until it is there the handlers succeed doing nothing and the
// initialisation only reads the layers' attributes.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CViewBasePlacement.h"

namespace qor {

// A numeric attribute a state morph animates ("opacity", "width", "height").
struct CViewMorphRecord {
    CString value;
    bool isIdle = true;
};

class CViewBaseState : public CViewBasePlacement {
public:
    // The placement layer's initialisation, then "color-state" and "image-set-range"; the values in
    // force and those of a morph start equal to them.
    CError* init() override;
    // The children's initialisation; the view's states are then applied once without morphing.
    CError* initChilds() override;

    virtual CError* onSetState(CAttrMap* params);
    virtual CError* onTimer();
    virtual CError* onUnsetState(CAttrMap* params);

    // Runs the commands bound to the event with its parameters.
    CError* runCommand(const CString& event, CAttrMap* params);

    // ---- Members, in order.
    CMap<CString, CArray<CObject*>> commands; // event -> its command children (not owned)
    CMap<CString, int32_t> stateSet;          // the names of the states in force
    CMap<CString, CObject*> states;           // registered states (children, not owned)
    CAttrMap stateAttributes;                 // "duration", "morph-duration" ...
    CString colorState;
    CString baseImageSetRange;
    CString baseLook;
    bool isMorphing = false;
    double morphPhase = 0.0;
    CString currentColorState;
    CString currentImageSetRange;
    CString currentLook;
    CString morphColorState;
    CString morphImageSetRange;
    CString morphLook;
    CString appliedColorState;
    CString appliedImageSetRange;
    CString appliedLook;
    double morphStartTime = 0.0;
    double morphDuration = 0.0;
    CViewMorphRecord morphOpacity;
    CViewMorphRecord morphWidth;
    CViewMorphRecord morphHeight;
};

class CViewBaseCtlEvents : public CViewBaseState {
public:
    // The state layer's initialisation, then the four control-event flags.
    CError* initCtlEvents();

    virtual CError* attrIsClickThrough(CAttrValue* value);
    virtual CError* onBlur();
    virtual CError* onFocus(CAttrMap* params);
    virtual CError* onKeyPress(CAttrMap* params);
    virtual CError* onKeyRelease(CAttrMap* params);
    virtual CError* onMouseCancel();
    virtual CError* onMouseCancelR();
    virtual CError* onMouseEnter();
    virtual CError* onMouseExit();
    virtual CError* onMouseTopExit();
    virtual CError* onMouseMove(CAttrMap* params);
    virtual CError* onMousePress(CAttrMap* params);
    virtual CError* onMousePressR(CAttrMap* params);
    virtual CError* onMouseRelease(CAttrMap* params);
    virtual CError* onMouseReleaseR(CAttrMap* params);
    virtual CError* onMouseWheel(CAttrMap* params);
    virtual CError* onMouseXbuttonPress(CAttrMap* params);
    virtual CError* onMouseXbuttonRelease(CAttrMap* params);

    // The placement names, then the state and control-event names.
    static void registerHandlers(CClassDescriptor* descriptor);

    bool isClickThrough = true;
    bool isFocusable = false;
    bool isIntercepting = false;
    bool isInterceptingAllowChilds = false;
};

// The layer between the control events and the view class; it adds nothing of its own.
class CViewBase : public CViewBaseCtlEvents {};

} // namespace qor

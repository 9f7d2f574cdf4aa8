// The state and control-event layers of every view, between the placement layer and the view class.
//
// Commands ("ui:view-command" children) bind events of the view to actions; runCommand runs the ones of
// an event. Named states ("ui:view-state" children) overlay the view's own attribute values while they
// are on; "opacity", "width" and "height" then morph to their new values and the look (colour state and
// image-set range) cross-fades, stepped on the "render" of the view's window, and the commands of
// "state-ready" run once nothing moves any more (CViewBaseStateMorph.cpp). The control-event layer holds
// the routing flags and the default mouse handlers.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMap.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "UI/CViewBasePlacement.h"

namespace qor {

class CViewCommand;
class CViewState;

// What a view shows for its states.
struct CViewStateLook {
    CString stateNames;    // the active states in name order, joined by blanks
    CString colorState;    // the colour state the colour table resolves with
    CString imageSetRange; // the range the image indexes count from
};

// One morphing attribute ("opacity", "width", "height").
struct CViewAttrMorph {
    CString name;
    double value = 0.0; // the value written last
    bool isFinished = true;
    bool isStartPercent = false;
    bool isTargetPercent = false;
    double startValue = 0.0;
    double targetValue = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
};

// A frame on the stack of a call that runs commands: the view's destructor (or the removal of the
// command being run) clears its flags, so the call stops before touching what has gone.
struct CViewRunGuard {
    CViewRunGuard* next = nullptr;
    CViewCommand* command = nullptr; // the command being run, or null
    bool isViewAlive = true;
    bool isCommandAlive = true;
};

class CViewBaseState;

// Puts a run guard on the view's list for the lifetime of the scope; the guard stays off the list once
// the view has gone. `guard.isViewAlive` tells whether the view may still be touched.
class CViewRunGuardScope {
public:
    explicit CViewRunGuardScope(CViewBaseState* view);
    ~CViewRunGuardScope();
    CViewRunGuardScope(const CViewRunGuardScope&) = delete;
    CViewRunGuardScope& operator=(const CViewRunGuardScope&) = delete;

    CViewRunGuard guard;

private:
    CViewBaseState* m_view;
};

// The UI clock the morphs read: seconds since the first render pass. A null source puts the render
// time back (tests script their own).
double uiClock();
void setUIClockSource(double (*source)());

// Eased progress of a morph: 0 at p <= 0, 1 at p >= 1, slow at both ends.
double morphEase(double p);

// The number of a morph text: a trailing "%" is dropped; the rest reads as an optional "-", digits and
// one optional "." or "," with digits; anything else, and the empty text, gives 0.
double morphNumber(const CString& text, bool& isPercent);

class CViewBaseState : public CViewBasePlacement {
public:
    ~CViewBaseState() override;

    // The placement layer's initialisation, then the initial look from "color-state" and
    // "image-set-range" (current, next and pending alike).
    CError* init() override;
    // The children's initialisation, then the states applied once (morphing).
    CError* initChilds() override;

    virtual CError* onSetState(CAttrMap* params);
    virtual CError* onTimer();
    virtual CError* onUnsetState(CAttrMap* params);

    // ---- Commands.
    void addCommand(const CString& event, CViewCommand* command);
    void removeCommand(const CString& event, CViewCommand* command);
    // Runs the commands bound to the event, in registration order; the first error ends the call.
    // Stops at once when the view or the command being run goes away meanwhile.
    CError* runCommand(const CString& event, CAttrMap* params);

    // ---- States.
    CError* setState(const CString& names, bool immediate);
    CError* unsetState(const CString& names, bool immediate);
    CError* toggleState(const CString& name, bool immediate);
    CError* applyStates(bool immediate);
    CError* registerViewState(const CString& name, CViewState* state);
    void removeViewState(const CString& name);
    CError* addViewState(CViewState* state, CAttrMap& map);
    bool isStateActive(const CString& name) const { return activeStates.contains(name); }

    // ---- Morphing (CViewBaseStateMorph.cpp).
    CError* startMorph(CViewAttrMorph& record, const CString& name, const CString& target, double duration);
    CError* stepMorphs();
    CError* stepMorph(CViewAttrMorph& record);
    CError* startLookMorph(const CViewStateLook& look, double duration);
    // Runs the "state-ready" commands; one raised while they run waits for the next tick.
    CError* runStateReady();
    // The window object named by the root view's "window", or null.
    CObject* stateWindow();

    // ---- Members, in order.
    CMap<CString, CArray<CViewCommand*>> commands; // event -> commands (not owned)
    CMap<CString, CViewState*> states;             // registered states (children, not owned)
    CMap<CString, int32_t> activeStates;           // a set: the value is always 1
    CAttrMap baseValues;
    CViewStateLook currentLook;
    CViewStateLook nextLook;
    CViewStateLook pendingLook;
    double blend = 0.0; // weight of the next look while the look morph runs
    double lookDuration = 0.0;
    double lookStartTime = 0.0;
    double lookEndTime = 0.0;
    bool isLookMorphRunning = false;
    bool isAttrMorphRunning = false;
    bool isStateReadyRunning = false;
    bool isStateReadyPending = false;
    bool isListeningRender = false;
    CViewAttrMorph morphOpacity;
    CViewAttrMorph morphWidth;
    CViewAttrMorph morphHeight;
    CViewRunGuard* runGuards = nullptr; // innermost first

private:
    CError* changeStates(const CString& names, bool add, bool immediate);
    void listenRender();
    void stopListeningRender();
    // The morphs end at once (no window to step them): targets written, looks swapped.
    CError* finishAttrMorphsNow();
    // Writes the record's value to its attribute (a percentage as text with four decimals).
    CError* writeMorph(CViewAttrMorph& record);
    // The blend of the running fade; past 0.95 the next look becomes the current one.
    void updateBlend();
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

    // Gives up the key focus: "focus-lost" on the window named by the root view's "window".
    CError* releaseFocus();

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

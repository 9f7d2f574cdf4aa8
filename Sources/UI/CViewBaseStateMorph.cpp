// State morphing: the attribute morphs of "opacity", "width" and "height" and the look cross-fade,
// stepped on the "render" of the view's window, and "state-ready" once nothing moves any more.
#include <cmath>

#include "Core/CError.h"
#include "UI/CViewBaseState.h"
#include "UI/CWindowRenderer.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// Null until setUIClockSource installs a source; while null, uiClock reads renderTime().
double (*clockSource)() = nullptr;

} // namespace

double uiClock() {
    return clockSource ? clockSource() : renderTime();
}

void setUIClockSource(double (*source)()) {
    clockSource = source;
}

// The eased value is half a sine wave lifted into 0..1. At p = 0.5 the sine's argument is zero and
// the result is 0.5. At p = 0.25 it is about 0.146, which makes the start and end slow.
double morphEase(double p) {
    // The negated comparison sends NaN to 0 as well as negative values.
    if (!(p > 0.0)) p = 0.0;
    if (p > 1.0) p = 1.0;
    return (std::sin(p * kPi - kPi / 2.0) + 1.0) / 2.0;
}

// For "50%", isPercent becomes true and "50" is parsed. A failed parse or a non-finite result
// gives 0, with isPercent still set by the trailing sign.
double morphNumber(const CString& text, bool& isPercent) {
    isPercent = text.length() > 0 && text.charAt(text.length() - 1) == '%';
    const CString number = isPercent ? text.mid(0, text.length() - 1) : text;
    bool ok = true;
    const double value = parseSizeNumber(number, &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// With no root view, or an empty "window" on it, there is no lookup and the result is null.
CObject* CViewBaseState::stateWindow() {
    CObject* root = rootView;
    if (!root) return nullptr;
    const CString window = root->getAttrString(CString("window"));
    if (window.isEmpty()) return nullptr;
    return findObject(window);
}

// Routes the window's "render" to this view's "timer". The flag is set only when a window was
// found.
void CViewBaseState::listenRender() {
    if (CObject* window = stateWindow()) {
        listenObject(window->fullName, CString("render"), CString("timer"));
        isListeningRender = true;
    }
}

// The flag is cleared even when no window is found to unlisten from.
void CViewBaseState::stopListeningRender() {
    if (CObject* window = stateWindow()) unlistenObject(window->fullName, CString("render"));
    isListeningRender = false;
}

CError* CViewBaseState::runStateReady() {
    if (isStateReadyRunning) {
        // Raised by a "state-ready" command of this very view: the next tick runs it, never this call.
        isStateReadyPending = true;
        listenRender();
        return nullptr;
    }
    isStateReadyRunning = true;
    isStateReadyPending = false;
    // The commands may destroy the view: the flag is cleared only while the guard finds it alive.
    CViewRunGuardScope scope(this);
    // Copied before the commands run, so the error can still name a view that they destroyed.
    const CString name = fullName;
    CError* error = runCommand(CString("state-ready"), nullptr);
    if (scope.guard.isViewAlive) isStateReadyRunning = false;
    return error ? passError(error, name) : nullptr;
}

// Each unfinished record jumps to its target and is written. The first write error stops the loop
// and leaves the later records unfinished.
CError* CViewBaseState::finishAttrMorphsNow() {
    isAttrMorphRunning = false;
    for (CViewAttrMorph* record : {&morphOpacity, &morphWidth, &morphHeight}) {
        if (record->isFinished) continue;
        record->value = record->targetValue;
        record->isFinished = true;
        if (CError* error = writeMorph(*record)) return error;
    }
    return nullptr;
}

CError* CViewBaseState::startMorph(CViewAttrMorph& record, const CString& name, const CString& target,
                                   double duration) {
    const double now = uiClock();
    // A non-finite duration counts as 0.
    if (!std::isfinite(duration)) duration = 0.0;
    record.name = name;
    record.isFinished = false;
    record.startTime = now;
    record.endTime = now + duration;
    const CString startText = getAttrString(name);
    record.startValue = morphNumber(startText, record.isStartPercent);
    record.targetValue = morphNumber(target, record.isTargetPercent);
    if (record.isStartPercent != record.isTargetPercent) {
        // Percent and pixels do not mix: the target is written at once.
        record.startValue = record.targetValue;
        record.isStartPercent = record.isTargetPercent;
        record.value = record.targetValue;
        record.isFinished = true;
        if (CError* error = writeMorph(record)) return passError(error, fullName);
    }
    // stepMorphs clears this flag and sets it again only while some record still moves. Afterwards
    // it covers all three records, not just this one.
    isAttrMorphRunning = true;
    if (CError* error = stepMorphs()) return passError(error, fullName);
    if (isAttrMorphRunning) {
        if (stateWindow()) {
            listenRender();
            return nullptr;
        }
        // Without a window nothing would step the morph: it completes at once.
        if (CError* error = finishAttrMorphsNow()) return passError(error, fullName);
    }
    // Copied because the "state-ready" commands may destroy the view.
    const CString viewName = fullName; // the commands may destroy the view
    if (CError* error = runStateReady()) return passError(error, viewName);
    return nullptr;
}

// The flag is cleared first, and each record that is still short of its end sets it again.
CError* CViewBaseState::stepMorphs() {
    isAttrMorphRunning = false;
    for (CViewAttrMorph* record : {&morphOpacity, &morphWidth, &morphHeight}) {
        if (CError* error = stepMorph(*record)) return passError(error, fullName);
    }
    return nullptr;
}

// A span of zero or less gives the target directly. For start 0, target 100 and a 1 s span, a step
// at 0.5 s writes 50. Only a step strictly past endTime finishes the record, so a step at exactly
// endTime still leaves it running.
CError* CViewBaseState::stepMorph(CViewAttrMorph& record) {
    if (record.isFinished) return nullptr;
    const double now = uiClock();
    const double span = record.endTime - record.startTime;
    double eased = record.targetValue;
    if (span > 0.0) {
        const double p = (now - record.startTime) / span;
        eased = record.startValue + (record.targetValue - record.startValue) * morphEase(p);
    }
    if (now > record.endTime) {
        record.value = record.targetValue;
        record.isFinished = true;
    } else {
        record.value = std::isfinite(eased) ? eased : record.targetValue;
        isAttrMorphRunning = true;
    }
    if (CError* error = writeMorph(record)) return passError(error, fullName);
    return nullptr;
}

// The percent form follows the start flag. startMorph has made that flag equal to the target's, so
// both ends share one unit.
CError* CViewBaseState::writeMorph(CViewAttrMorph& record) {
    if (record.isStartPercent) {
        CString text = CString::fromReal(record.value, 4);
        text.appendText("%");
        return setAttribute(record.name, text, true);
    }
    return setAttrReal(record.name, record.value, true);
}

// A span of zero gives blend 1, so the look swaps at once. After a swap, pendingLook moves into
// next. When pending already equals next, the names of current and next match, and onTimer ends
// the fade.
void CViewBaseState::updateBlend() {
    const double now = uiClock();
    const double span = lookEndTime - lookStartTime;
    blend = span > 0.0 ? morphEase((now - lookStartTime) / span) : 1.0;
    if (blend > 0.95) {
        currentLook = nextLook;
        nextLook = pendingLook;
        lookStartTime = now;
        blend = 0.0;
        lookEndTime = now + lookDuration;
    }
}

// A new fade starts only when none is running (current and next have the same names). Otherwise
// the look waits in pendingLook and follows once the running fade swaps.
CError* CViewBaseState::startLookMorph(const CViewStateLook& look, double duration) {
    const double now = uiClock();
    if (!std::isfinite(duration)) duration = 0.0;
    if (currentLook.stateNames == nextLook.stateNames) {
        nextLook = look;
        lookStartTime = now;
        lookEndTime = now + duration;
    }
    pendingLook = look;
    lookDuration = duration;
    isLookMorphRunning = true;
    // When the names are equal, there is nothing to fade.
    if (currentLook.stateNames != nextLook.stateNames)
        updateBlend();
    else
        isLookMorphRunning = false;
    if (isLookMorphRunning && !stateWindow()) {
        // Without a window nothing would step the fade: the newest look is shown at once.
        currentLook = nextLook = pendingLook;
        blend = 0.0;
        isLookMorphRunning = false;
    }
    // Redraws so the new blend, or the swapped look, is shown.
    invalidate();
    if (isLookMorphRunning) {
        listenRender();
        return nullptr;
    }
    const CString name = fullName; // the commands may destroy the view
    if (CError* error = runStateReady()) return passError(error, name);
    return nullptr;
}

// Runs on each "render" tick of the window while listening. The name is copied because the
// state-ready commands may destroy the view.
CError* CViewBaseState::onTimer() {
    const CString name = fullName;
    if (isLookMorphRunning) {
        if (currentLook.stateNames != nextLook.stateNames)
            updateBlend();
        else
            isLookMorphRunning = false;
        invalidate();
    }
    // Steps the attribute morphs after the look fade on each tick.
    if (isAttrMorphRunning) {
        if (CError* error = stepMorphs()) return passError(error, name);
    }
    // State-ready runs only once both the fade and the morphs have stopped. The guard tells
    // whether the view survived its commands.
    if (!isLookMorphRunning && !isAttrMorphRunning) {
        CViewRunGuardScope scope(this);
        CError* error = runStateReady();
        if (error) return passError(error, name);
        if (!scope.guard.isViewAlive) return nullptr;
        // A "state-ready" raised by its own commands keeps the view listening for one more tick.
        if (!isStateReadyPending && !isLookMorphRunning && !isAttrMorphRunning) stopListeningRender();
    }
    return nullptr;
}

} // namespace qor

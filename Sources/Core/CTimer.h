// The timer service: hidden timer windows that deliver periodic ticks through the thread's message
// pump, the timer window class, and the period rules of the "fps" and "interval" settings.
//
// Everything here happens on the thread that created the timer window (normally the user-interface
// thread): ticks are delivered by that thread's pump, and arming and killing are done there too.
#pragma once

#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CCheckedObject.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Platform/MessagePump.h"

namespace qor {

// The library's window-class prefix: maker, product and "vst", each followed by a blank (8-bit).
CString windowClassPrefix();

// Period rules, in seconds.
// Ticks per second: a rate at or below 0.0001 (or not a number) counts as 30; the rates 60, 40 and 30
// give 0.010, 0.015 and 0.020 s (matched within 2^-52); any other rate gives |1 / rate|.
double timerPeriodFromFps(double fps);
// Seconds between ticks: a value at or below 0.0001 (or not a number) counts as 1/30 s.
double timerPeriodFromInterval(double interval);
// Two periods are the same when they differ by at most 2^-52.
bool timerPeriodsEqual(double a, double b);
// The platform elapse for a period: period x 1000 rounded to whole milliseconds, halves up; limited
// to 0 .. 2^31 - 1 (the pump raises short elapses to its minimum period).
uint32_t timerElapseMs(double period);

// Holder of the timer window class: "<prefix>Timer" (16-bit), bound to timerWindowProc.
class CTimerClass {
public:
    CTimerClass() = default;
    // Unregisters the class when this holder registered it.
    ~CTimerClass();
    CTimerClass(const CTimerClass&) = delete;
    CTimerClass& operator=(const CTimerClass&) = delete;

    // Names and registers the class. A class of that name that already exists (another copy of the
    // library registered it) counts as success; isRegistered then stays false, so it is not
    // unregistered by this holder.
    CError* init(const CString& prefix);

    // The library's holder, whose class the timer windows use. It is unregistered when the library is
    // unloaded (at exit).
    static CTimerClass& library();

    sys::WindowProc windowProc = nullptr;
    bool isRegistered = false;
    CString className;
};

// The window procedure of the timer window class: a timer message to a window that carries a
// CTimerCore delivers one tick to its handler, with the framework's floating-point mode; other
// messages go to the default procedure.
intptr_t timerWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam);

// The receiver of a timer's ticks (the timer object raises its "tick" event).
class CTimerTickHandler {
public:
    virtual ~CTimerTickHandler();
    // One tick. An error is logged (with a location line of the timer service) and freed; the timer
    // keeps running.
    virtual CError* timerTick() = 0;
    // The context of the error locations of this timer (the timer object's full name).
    virtual CString timerContext() const;
};

// One timer: its hidden window of the library's timer class and the platform timer armed on it.
// `period` 0 means no timer.
class CTimerCore : public CCheckedObject {
public:
    explicit CTimerCore(CTimerTickHandler* handler = nullptr) : handler(handler) {}
    // Kills the timer and destroys the window.
    ~CTimerCore();
    CTimerCore(const CTimerCore&) = delete;
    CTimerCore& operator=(const CTimerCore&) = delete;

    // Creates the hidden window on the calling thread (once) and sets `period` to 0. Error: "Timer
    // window creation error N." (the library's timer class must have been registered).
    CError* createWindow();
    // Kills a running timer, then arms one for `period` when it is above 0. Error: "Timer creation
    // error N."; isRunning is false then and `period` keeps its value.
    CError* initTimer();
    // A new period: nothing when it equals the current one (the running timer is left untouched),
    // else stores it and runs initTimer (its error is returned as it is).
    CError* setPeriod(double newPeriod);
    // Kills the platform timer when one is armed.
    void stop();
    // stop(), then destroys the window.
    void destroy();

    CTimerTickHandler* handler;
    int32_t timerId = 0;
    sys::WindowHandle window = 0;
    double period = 0;
    bool isRunning = false;

private:
    CString errorContext() const;
};

// The timer object ("core:timer"): raises "tick" on itself, through its tree's notification server,
// at the rate of its attribute "fps" (ticks per second) or "interval" (seconds between ticks); a
// change of either re-arms the running timer when the period changes and does nothing otherwise. A
// timer with neither never ticks. It lives on the thread that ran its init: the window is made there,
// and attribute changes must be made there too.
class CTimer : public CObject, public CTimerTickHandler {
public:
    // The base initialisation, then the hidden window (period 0).
    CError* init() override;
    // The base post-initialisation (which runs the deferred "fps" and "interval" handlers and so arms
    // the timer), then stops it when no period was set.
    CError* postInit() override;
    // Stops the timer and destroys the window, then the base deinit.
    CError* deinit() override;

    // A new rate in ticks per second / a new period in seconds (see timerPeriodFromFps and
    // timerPeriodFromInterval); re-arms when the period changes.
    virtual CError* attrFps(CAttrValue* value);
    virtual CError* attrInterval(CAttrValue* value);
    // (Re)arms the platform timer for the current period; none when the period is 0.
    CError* initTimer();

    // The base registration, then the attributes "fps" and "interval".
    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkFps(CObject* object, CAttrValue* value);
    static CError* thunkInterval(CObject* object, CAttrValue* value);

    // One tick of the window: raises "tick" without parameters.
    CError* timerTick() override;
    CString timerContext() const override;

    // The window, the platform timer's id, the period in seconds and whether a timer is armed.
    CTimerCore core{this};
};

// The creator row of "core:timer", closed by an empty row.
const CCreatorEntry* timerCreatorTable();

} // namespace qor

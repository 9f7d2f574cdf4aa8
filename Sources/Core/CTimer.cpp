/*
 * Turns the "fps" and "interval" settings into periods, registers one library-wide window class
 * whose procedure turns timer messages into ticks, and runs one hidden window with one platform
 * timer per CTimerCore. A CTimer makes its window in init; its attribute handlers store a new
 * period and re-arm through setPeriod and initTimer; postInit stops the timer when no period was
 * set. timerWindowProc finds the core through the window's user data, which createWindow sets, and
 * calls the handler's timerTick. The class is torn down by an exit handler, not by static
 * destruction.
 */
#include "Core/CTimer.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "Platform/FloatingPoint.h"
#include "Platform/SystemError.h"

namespace qor {

namespace {

const char* const kMakerName = "Brimsel";
const char* const kProductName = "Tessarin GEQ";
const double kPeriodTolerance = 0x1p-52;

// Run through atexit: the holder was built by placement new in raw static bytes, so its destructor
// runs only through this explicit call.
void tearDownLibraryTimerClass() {
    CTimerClass::library().~CTimerClass();
}

} // namespace

// The prefix ends in a blank so that CTimerClass::init can append "Timer" directly.
CString windowClassPrefix() {
    CString prefix(kMakerName);
    prefix.appendText(" ");
    prefix.appendText(kProductName);
    prefix.appendText(" vst ");
    return prefix;
}

// ---------------------------------------------------------------------------------------------------
// Period rules

bool timerPeriodsEqual(double a, double b) {
    // The tolerance is absolute: 60.0000001 differs from 60 by 1e-7, so it is not equal and gets
    // 1/fps instead of the fixed 0.010.
    return std::fabs(a - b) <= kPeriodTolerance;
}

double timerPeriodFromFps(double fps) {
    // For example, fps 0 or -5 becomes 30 and so gives 0.020.
    if (!(fps > 0.0001)) fps = 30; // also catches NaN
    // The usual user-interface rates have fixed periods of their own (60 gives 10 ms, not 16.7 ms).
    if (timerPeriodsEqual(fps, 60)) return 0.010;
    if (timerPeriodsEqual(fps, 40)) return 0.015;
    if (timerPeriodsEqual(fps, 30)) return 0.020;
    // Any other rate: fps 50 gives 0.02, fps 25 gives 0.04.
    return std::fabs(1 / fps);
}

double timerPeriodFromInterval(double interval) {
    // Unlike the fps path there is no table of fixed periods: 0.5 stays 0.5, and 0 gives about
    // 0.0333.
    if (!(interval > 0.0001)) return 1.0 / 30; // also catches NaN
    return interval;
}

uint32_t timerElapseMs(double period) {
    // Rounds half up: 1/60 s gives floor(16.67 + 0.5) = 17 ms, and 1/30 s gives floor(33.83) = 33
    // ms.
    const double ms = std::floor(period * 1000 + 0.5);
    // A NaN fails this comparison, so it gives 0, as any negative period does.
    if (!(ms >= 0)) return 0;
    // Keeps the cast in range: 3e6 s would be 3e9 ms and becomes 2147483647.
    if (ms >= 2147483647.0) return 2147483647u;
    return static_cast<uint32_t>(ms);
}

// ---------------------------------------------------------------------------------------------------
// Timer window class

CTimerClass::~CTimerClass() {
    if (isRegistered) {
        sys::unregisterWindowClass(className.toUtf16());
        isRegistered = false;
    }
}

CError* CTimerClass::init(const CString& prefix) {
    windowProc = &timerWindowProc;
    className.assign(prefix);
    // The name is widened before "Timer" is appended, so the whole class name is 16-bit text.
    if (!className.isWide()) className.widen();
    className.appendText("Timer");

    const int code = sys::registerWindowClass(className.toUtf16(), windowProc);
    if (code == 0) {
        isRegistered = true;
        // Only the library's holder gets the exit teardown; the static bool lets a repeated init
        // register it only once.
        if (this == &library()) {
            // Registered after the platform's window-class table exists, so the teardown runs first.
            static const bool teardownRegistered = std::atexit(&tearDownLibraryTimerClass) == 0;
            (void)teardownRegistered;
        }
        return nullptr;
    }
    if (code == sys::kErrorClassExists) return nullptr; // registered by another copy of the library
    return raiseError(
        CString::empty(),
        "@qorstr_CTimerClass_init_ClassRegError Unable to register timer window class '%1': error %2.",
        className, CString::fromInt(code));
}

CTimerClass& CTimerClass::library() {
    // Never destroyed by the run-time: the teardown registered by init unregisters the class and
    // frees the name.
    alignas(CTimerClass) static unsigned char storage[sizeof(CTimerClass)];
    static CTimerClass* holder = new (storage) CTimerClass();
    return *holder;
}

intptr_t timerWindowProc(sys::WindowHandle window, uint32_t msg, uint64_t wparam, int64_t lparam) {
    sys::FpGuard floatingPointMode;
    CTimerCore* timer = static_cast<CTimerCore*>(sys::windowUserData(window));
    // Messages that arrive before setWindowUserData, and every other message, go to the default
    // procedure.
    if (!timer || msg != sys::kTimerMessage) return sys::defaultWindowProc(window, msg, wparam, lparam);
    // Every timer message of the window is a tick; the timer id is not compared.
    if (timer->handler) {
        // A window procedure cannot return the error, so it gets the timer's context, is logged
        // and is freed here.
        if (CError* error = timer->handler->timerTick()) {
            error = passError(error, timer->handler->timerContext());
            logError(error);
            delete error;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Timer

CTimerTickHandler::~CTimerTickHandler() = default;

CString CTimerTickHandler::timerContext() const {
    return CString::empty();
}

CTimerCore::~CTimerCore() {
    // destroy clears its state, so running it after an explicit deinit does nothing.
    destroy();
}

CString CTimerCore::errorContext() const {
    return handler ? handler->timerContext() : CString::empty();
}

CError* CTimerCore::createWindow() {
    // A second call keeps the existing window and does not reset the period.
    if (window) return nullptr;
    window = sys::createWindow(CTimerClass::library().className.toUtf16());
    if (!window)
        return raiseError(errorContext(), "@qorstr_CTimer_init_CreateWindow Timer window creation error %1.",
                          CString::fromInt(sys::lastError()));
    sys::setWindowUserData(window, this);
    // With period 0, a following setPeriod(0) counts as no change and arms nothing.
    period = 0;
    return nullptr;
}

CError* CTimerCore::initTimer() {
    // Stopping first keeps at most one platform timer armed per core.
    stop();
    if (!(period > 0)) return nullptr;
    const uint32_t id = sys::setTimer(window, 0, timerElapseMs(period));
    // The id is stored before the check; 0 is the platform's sign of failure.
    timerId = static_cast<int32_t>(id);
    if (id == 0)
        return raiseError(errorContext(), "@qorstr_CTimer_initTimer_createTimer Timer creation error %1.",
                          CString::fromInt(sys::lastError()));
    isRunning = true;
    return nullptr;
}

CError* CTimerCore::setPeriod(double newPeriod) {
    // When the period is unchanged, the running timer is not killed, so its tick phase is kept.
    if (timerPeriodsEqual(newPeriod, period)) return nullptr;
    period = newPeriod;
    return initTimer();
}

void CTimerCore::stop() {
    if (!isRunning) return;
    sys::killTimer(window, static_cast<uint32_t>(timerId));
    isRunning = false;
}

void CTimerCore::destroy() {
    stop();
    if (window) {
        sys::destroyWindow(window);
        // Zeroing the handle makes a second destroy, such as the destructor's after deinit, a
        // no-op.
        window = 0;
    }
}

// ---------------------------------------------------------------------------------------------------
// The timer object

CError* CTimer::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    return core.createWindow();
}

CError* CTimer::postInit() {
    if (CError* error = CObject::postInit()) return passError(error, fullName);
    // A period of about zero means neither attribute set one; initTimer then only stops the timer.
    if (std::fabs(core.period) <= kPeriodTolerance) {
        if (CError* error = initTimer()) return passError(error, fullName);
    }
    return nullptr;
}

CError* CTimer::deinit() {
    // The window goes before the base deinit, so no tick reaches a half-torn-down object.
    core.destroy();
    return CObject::deinit();
}

CError* CTimer::attrFps(CAttrValue* value) {
    // A missing value reads as 0, which timerPeriodFromFps turns into 30 ticks per second.
    const double period = timerPeriodFromFps(value ? value->getReal(0) : 0);
    if (timerPeriodsEqual(period, core.period)) return nullptr;
    if (CError* error = core.setPeriod(period)) return passError(error, fullName);
    return nullptr;
}

CError* CTimer::attrInterval(CAttrValue* value) {
    const double period = timerPeriodFromInterval(value ? value->getReal(0) : 0);
    if (timerPeriodsEqual(period, core.period)) return nullptr;
    if (CError* error = core.setPeriod(period)) return passError(error, fullName);
    return nullptr;
}

CError* CTimer::initTimer() {
    return core.initTimer();
}

void CTimer::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("fps"), &CTimer::thunkFps);
    descriptor->setAttributeHandler(CString("interval"), &CTimer::thunkInterval);
}

CError* CTimer::thunkFps(CObject* object, CAttrValue* value) {
    // The cast relies on these thunks being bound only by CTimer::registerHandlers.
    return passOnError(static_cast<CTimer*>(object)->attrFps(value));
}

CError* CTimer::thunkInterval(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CTimer*>(object)->attrInterval(value));
}

CError* CTimer::timerTick() {
    return notify(CString("tick"), false);
}

CString CTimer::timerContext() const {
    return fullName;
}

const CCreatorEntry* timerCreatorTable() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("core:timer", CTimer),
        QOR_CREATOR_END,
    };
    return table;
}

} // namespace qor

// The application start, once per process, and its shutdown.
#include "plugin/Application.h"

#include <cpuid.h>

#include <mutex>

#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "Core/CTimer.h"
#include "Other/UIScale.h"
#include "Platform/FloatingPoint.h"
#include "UI/CErrorWindowPresenter.h"
#include "UI/CFileDialog.h"
#include "UI/CWindowClass.h"
#include "fft/PrimFft.h"

namespace qor {

namespace {

bool processorHasSse2() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (edx & (1u << 26)) != 0;
}

// The state of the one start of the process. Guarded by startMutex; the application object and the
// failure text are only touched under it.
enum class StartState { NotStarted, Running, Failed };

std::mutex& startMutex() {
    // Constructed on first use, never destroyed: a host thread may still ask after the statics of the
    // library went (it then finds the state as the last start left it).
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* mutex = new (storage) std::mutex();
    return *mutex;
}

StartState startState = StartState::NotStarted;
CApplication* application = nullptr;
CErrorPresenter* installedPresenter = nullptr; // the presenter the start put in place
const CApplicationSetup* setupForTesting = nullptr;

// The lines of the failed start's error, handed out as a new error to every caller.
CPtrArray<CString>& failureLines() {
    static CPtrArray<CString> lines;
    return lines;
}

CError* copyOfFailure() {
    CError* copy = new CError();
    for (int i = 0; i < failureLines().count(); ++i)
        copy->lines.append(new CString(*failureLines()[i]));
    return copy;
}

} // namespace

CError* startApplication() {
    CApplicationSetup setup;
    setup.creatorTable = applicationCreatorTable();
    setup.resourceDirectory = applicationResourceDirectory();
    setup.errorPresenter = &CErrorWindowPresenter::library();
    return startApplication(setup);
}

CError* startApplication(const CApplicationSetup& setup) {
    // 1. Nothing is done on a processor the framework cannot run on.
    const bool sse2 = setup.hasSse2 ? setup.hasSse2() : processorHasSse2();
    if (!sse2) {
        return raiseError(CString::empty(),
                          CString("@qorstr_AppInit_NoSSE2 SSE2 instruction set is required, but is not "
                                  "available on this computer."));
    }
    // 2. The framework's floating-point mode for the whole start; the caller's mode comes back on every
    //    exit with the guard.
    sys::FpGuard guard;
    // 3.-5. Module path, processor level of the FFT primitives, UI scale.
    CSystem::initModulePath();
    (void)fft::prim_cpu_select();
    double scale = 1.0;
    readUIScale(scale);
    setUIScaleFactor(scale);
    // 6. The timer window class.
    if (CError* error = CTimerClass::library().init(windowClassPrefix())) return passError(error);
    // 7. The window classes of the user interface and of the event bridges; the file dialogs need no
    //    window of their own, only their choosers, which are looked for here.
    if (CError* error = CWindowClass::library().init(windowClassPrefix())) return passError(error);
    if (CError* error = CFileDialog::instance().init()) return passError(error);
    // 8. The fatal-error notice in a window of its own, unless a presenter is in place already.
    if (setup.errorPresenter && !CSystem::errorPresenter()) {
        CSystem::setErrorPresenter(setup.errorPresenter);
        installedPresenter = setup.errorPresenter;
    }
    // 9. The application: class registry, resources, shared tree.
    application = new CApplication();
    const CCreatorEntry* table = setup.creatorTable;
    if (CError* error = CApplication::init(application, {table}, setup.resourceDirectory)) {
        CApplication::finalize(application);
        application = nullptr;
        // Nothing of the half-made start stays behind: a later start begins from an empty registry.
        CApplication::unload();
        return error;
    }
    return nullptr;
}

void setApplicationSetupForTesting(const CApplicationSetup* setup) {
    std::lock_guard<std::mutex> lock(startMutex());
    setupForTesting = setup;
}

CError* ensureApplicationStarted() {
    std::lock_guard<std::mutex> lock(startMutex());
    if (startState == StartState::Running) return nullptr;
    if (startState == StartState::Failed) return copyOfFailure();
    CError* error = setupForTesting ? startApplication(*setupForTesting) : startApplication();
    if (!error) {
        startState = StartState::Running;
        return nullptr;
    }
    startState = StartState::Failed;
    failureLines().clearOwned();
    for (int i = 0; i < error->lines.count(); ++i)
        failureLines().append(new CString(*error->lines[i]));
    // stderr and the debug log; consumes the error.
    CSystem::showErrorWindow(error);
    return copyOfFailure();
}

void shutdownApplication() {
    std::lock_guard<std::mutex> lock(startMutex());
    if (installedPresenter && CSystem::errorPresenter() == installedPresenter) CSystem::setErrorPresenter(nullptr);
    installedPresenter = nullptr;
    if (startState == StartState::Running) {
        sys::FpGuard guard;
        CApplication::finalize(application);
        application = nullptr;
        CApplication::unload();
    }
    failureLines().clearOwned();
    startState = StartState::NotStarted;
}

bool isApplicationRunning() {
    std::lock_guard<std::mutex> lock(startMutex());
    return startState == StartState::Running;
}

} // namespace qor

// The plug-in's application start: what happens once per process before the first plug-in instance
// exists, and the settings read at that time.
//
// The start runs lazily, from the first call of ensureApplicationStarted (the VST entry calls it), never
// from the library's loader. It runs at most once: every later caller, on any thread, gets the result of
// that one start. shutdownApplication undoes a successful start (no instance may be alive then); a later
// ensureApplicationStarted starts afresh.
#pragma once

#include "Core/CString.h"

namespace qor {

class CApplicationData;
class CError;
class CErrorPresenter;
struct CCreatorEntry;
struct CEmbeddedResourceEntry;

// Starts the application once and gives every caller the same outcome: null when the start succeeded,
// else a new error (owned by the caller) holding the text of the failed start. The text of a failed
// start goes to stderr and to the debug log once, when the start fails.
CError* ensureApplicationStarted();

// Finishes a started application ("Finalizing application..."), destroys the shared tree and empties the
// class registry and the resource map, under the floating-point guard. Nothing happens when no start ran
// or the start failed; either way the next ensureApplicationStarted starts again.
void shutdownApplication();

// True between a successful start and its shutdown.
bool isApplicationRunning();

// The start itself, in the fixed order: processor check (SSE2), floating-point guard, module path,
// processor level of the FFT primitives, UI scale, timer window class, the user-interface and bridge window
// classes, the fatal-error window (when no presenter is in place), then the application object with
// every subsystem's creator table and the library's resource directory. Null on success. Used by
// ensureApplicationStarted; call it directly only in tests, and follow it with shutdownApplication.
CError* startApplication();

// What a start is made of; tests replace parts of it.
struct CApplicationSetup {
    const CCreatorEntry* creatorTable = nullptr;               // closed by an empty row
    const CEmbeddedResourceEntry* resourceDirectory = nullptr; // closed by a null entry
    // Whether the processor offers SSE2; null asks the processor.
    bool (*hasSse2)() = nullptr;
    // The presenter of the fatal-error notice the start puts in place when none is (the library's own
    // start: the error window); null puts none in place. The shutdown takes it out again.
    CErrorPresenter* errorPresenter = nullptr;
};
CError* startApplication(const CApplicationSetup& setup);
// The start of ensureApplicationStarted; null restores the library's own (applicationCreatorTable,
// applicationResourceDirectory, the processor). Tests only; call it while no start has run.
void setApplicationSetupForTesting(const CApplicationSetup* setup);

// One creator table gathering every subsystem's rows in registration order (core, event bridge, timer,
// shared attribute, UI resources, audio parameters, converters, graph and processing context, filter
// generators, modules, parameter interface, host wrapper), closed by an empty row. Built on first use;
// never changes afterwards. A tag that two subsystems both register stays twice in it: the start then
// fails on it.
const CCreatorEntry* applicationCreatorTable();

// The library's resource directory: the graphics, the compiled descriptions and the bank data, closed by
// a null entry. Built on first use; never changes afterwards.
const CEmbeddedResourceEntry* applicationResourceDirectory();

// The UI scale factor stored as "ui-scale" in the local store, parsed by parseUIScale; fills `factor`.
void readUIScale(double& factor);

// The factor of a stored "ui-scale" text: an optional leading '-', digits, optionally one '.' or ','
// and more digits, nothing else. A malformed text, one that gives zero, a negative or a non-finite value
// (the empty text included) counts as 1.0; other values are clamped to kMinUIScale..kMaxUIScale.
double parseUIScale(const CString& text);
constexpr double kMinUIScale = 0.5;
constexpr double kMaxUIScale = 4.0;

// The text item `name` ('dstr') of the store: the stored text when the item exists (an empty stored text
// stays empty), else a copy of `defaultValue`. A damaged item is reported to the debug log and the text
// read before the damage is the result. Returns `result`.
CString& readSettingString(CApplicationData& store, CString& result, const CString& name,
                           const CString& defaultValue);

} // namespace qor

// What a parameter value object (CAudioParam) calls on its neighbours: the collector that created it,
// the undo entry of the action being recorded, and the registry whose enumerated presets it selects.
//
// The parameter knows them only through these interfaces, which CAudioParamCollector,
// CAudioParamUndoEntry and CAudioParamRegistry implement. They stay interfaces so that the value object
// depends on none of those classes (which all depend on it) and its tests can record each call.
#pragma once

#include <cstdint>

namespace qor {

class CAudioParam;
class CAudioParamStorage;
class CBridgeBase;
class CObject;
class CString;
struct CAudioParamSetContext;
struct CAudioParamValueChange;

// Records the rows of parameters before and after an action writes them.
class CAudioParamUndoRecorder {
public:
    virtual ~CAudioParamUndoRecorder() = default;

    // Before the storage is written: keeps the first state of the row seen during the action. With
    // `empty` set the row is recorded as not existing.
    virtual void recordBefore(const CString& name, int32_t row, const CAudioParamStorage& storage,
                              bool empty) = 0;
    // After the storage was written: the latest state of the row.
    virtual void recordAfter(const CString& name, int32_t row, const CAudioParamStorage& storage,
                             bool empty) = 0;
};

// The collector that created a parameter.
class CAudioParamCollectorLink {
public:
    virtual ~CAudioParamCollectorLink() = default;

    // Takes a change on its way to the audio thread: queued for the next audio block, or given to the
    // matching listeners at once when `immediate` is set. Called with the parameter's lock held; the
    // collector's own locks are taken inside.
    virtual void queueChange(CAudioParam* param, const CAudioParamValueChange& change, bool immediate,
                             double time) = 0;
    // The hub on which parameter changes are announced (the parameter's address is the event id), or
    // null.
    virtual CBridgeBase* changeHub() = 0;
    // The object from which the registry path of a parameter's info is resolved, or null.
    virtual CObject* pathOrigin() = 0;
    // A thread about to take the parameter's lock, holding no other (its first lock scope): waits a
    // bounded time while the audio side still prepares what earlier changes asked for.
    virtual void waitForPreparations() {}
};

// A registry whose enumerated presets are selected by the value of a parameter.
class CAudioParamPresetSelector {
public:
    virtual ~CAudioParamPresetSelector() = default;

    // Called for every change of the selecting parameter, with that parameter's lock held.
    virtual void selectEnumeratedPreset(const CAudioParamValueChange& change,
                                        const CAudioParamSetContext& context) = 0;
};

} // namespace qor

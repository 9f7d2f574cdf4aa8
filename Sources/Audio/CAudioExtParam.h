// External parameters: the host-visible, automatable parameters of a plug-in instance.
//
// Each CAudioExtParam (tag "audio:ext-param") stands for one element of one group of an audio parameter
// and shows it to the host as a number from 0 to 1 with a short name, a unit label and a display text.
// The list object (tag "audio:ext-param-list", "plugin.ext-param-list") keeps its external-parameter
// children in the order they were added; the host's parameter number is the position in that list.
//
// Host automation reaches the audio parameter through setNormalized; a change of the audio parameter
// from anywhere else (user interface, preset, undo) is observed on the collector's change hub and
// reaches the host through the wrapper's automateParam, after the parameter's lock has been released.
//
// Every conversion goes through the converter of the parameter's component 0 (with the range of the
// parameter's element 0). Every operation takes the parameter's lock; `normalised` and `extName` are
// read without it (`normalised` is atomic, so the host's audio thread may read it at any time).
//
// Which road setNormalized takes depends on the calling thread (CAudioParamThreadRole): inside the
// instance's process call, and on the thread of the last block, it hands over as below. A thread that never used the parameters'
// locks outside a process call (a host's processing thread between its blocks, the first set after
// resume, a new processing thread, worker threads taking turns) stores `normalised` and the value and
// puts the parameter on the collector's request list while processing runs, with no lock, allocation
// or free; the processing thread hands it over at the start of its next block. Other threads (the
// user interface, a host's main thread) take the parameter's lock.
//
// The host's audio thread (the collector's) never takes the lock: setNormalized there stores
// `normalised`, hands the change of the element to the collector's audio-thread road (it reaches the
// audio graph at the next block; the audio side fills missing elements from its default rows) and leaves the normalised value in the external parameter's
// own slot, queued on the collector's hand-over list. The next non-audio thread to use the parameters
// writes the slot's latest value into the parameter through the value setter, which raises the change
// events there (see CAudioParamHandOver). The converter and info of a bound parameter are read there
// without the lock: they change only while the audio graph is built.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Core/CArray.h"
#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CAudioExtParamHostBridge;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamConverter;
class CError;

class CAudioExtParam : public CObject, public CBridge, public CAudioParamHandOver, public CAudioParamRequest {
public:
    static constexpr int32_t kMaxExtNameLength = 7;

    CAudioExtParam() = default;
    ~CAudioExtParam() override;

    // CObject's initialisation; the collector ("param-collector", required), the host name ("ext-name",
    // 1 to 7 characters), "element-index", "group" and the parameter ("param-name"); then attaches to
    // the collector's change hub and takes the parameter's current value as `normalised` (nobody is told).
    CError* init() override;
    // Detaches from the hub, then CObject's step.
    CError* deinit() override;

    // A change of the parameter, announced on the collector's hub after the parameter's lock was left:
    // reads the value under the lock, updates `normalised` and, once a host bridge is set, leaves an
    // automation call for after the lock.
    void onBridgeEvent(const CBridgeEvent* event) override;

    // ---- Host operations.

    // The host sets the parameter. A value that is not finite is ignored; others are clamped to 0..1.
    // Nothing happens when the parameter is not bound or the value equals `normalised`. Elements missing
    // before elementIndex in the group get their default values in the same change.
    void setNormalized(double x);
    // The last normalised value exchanged with the host, or requested by it (no lock).
    double getNormalized() const { return normalised.load(std::memory_order_relaxed); }
    // The converter's unit label; empty when the parameter is not bound.
    CString getLabel();
    // The display text of `normalised`; empty when the parameter is not bound.
    CString getDisplay();
    // The display text of a normalised value; empty when the parameter is not bound.
    CString normalizedToText(double x);
    // The normalised value of a typed text: a text the converter rejects stands for the default value;
    // 0.5 when the parameter is not bound.
    double textToNormalized(const CString& text);

    // ---- Fields.

    int32_t group = 0;                              // "group": group (row) of the parameter
    int32_t elementIndex = 0;                       // "element-index": element within the group
    CString extName;                                // "ext-name": the name shown to the host
    CAudioParamCollector* paramCollector = nullptr; // "param-collector"
    CAudioParam* param = nullptr;                   // the collector's parameter named by "param-name"
    int32_t extIndex = 0;                           // position in the list, set by the wrapper
    CAudioExtParamHostBridge* hostBridge = nullptr; // the wrapper, set by the wrapper; null before
    std::atomic<double> normalised{0.0};            // last normalised value exchanged with the host
    std::atomic<double> requestedValue{0.0};        // the latest value requested (request road)

    // A value the audio thread handed over, applied on a non-audio thread (the collector's hand-over
    // list calls it).
    void applyHandOver() override;
    // A value requested by a thread outside the process call, applied by the processing thread at the
    // start of its block (the collector's request list calls it).
    void applyRequest() override;

private:
    // setNormalized on a thread outside the process call that uses no locks, while processing runs.
    void request(double x);
    // The change of the value to the audio side and the hand-over of the rest (the processing thread).
    void sendToAudioSide(double x);
    // setNormalized on the collector's audio thread (x already clamped).
    void handOver(double x);
    // The change of component 0 to the value of x through the value setter; under the parameter's lock.
    void writeLocked(double x, CAudioParamLockScope& scope, const CAudioParamSetContext& context);

    // The audio thread's latest hand-over: the normalised value and the parameter's graph serial when
    // the change went to the audio side (-1: it did not). Written by that thread only, between two
    // increments of the sequence (odd while it writes).
    CAudioParamHandOverSlot m_slot;
    uint32_t m_appliedSequence = 0; // the slot's sequence last written; hand-over rounds only

    // The converter of component 0 when the parameter is bound (info defined, converter known), else
    // null. Called under the parameter's lock.
    CAudioParamConverter* boundConverter() const;
    // The value this external parameter stands for (group, elementIndex); under the parameter's lock.
    double currentValue() const;
    // The parameter's default value of elementIndex; under the parameter's lock.
    double defaultValue() const;
};

class CAudioExtParamList : public CObject {
public:
    CAudioExtParamList() = default;
    ~CAudioExtParamList() override = default;

    // An external-parameter child is appended to `items`; others are ignored. Never fails.
    CError* onChildAdded(CObject* child) override;
    // An external-parameter child leaves `items`; the later ones move down by one.
    void onRemoveChild(CObject* child) override;

    int32_t count() const { return items.count(); }
    CAudioExtParam* item(int32_t index) const {
        return index >= 0 && index < items.count() ? items[index] : nullptr;
    }

    CArray<CAudioExtParam*> items; // not owned: the children are owned by the object tree
};

} // namespace qor

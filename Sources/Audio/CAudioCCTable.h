// The MIDI-controller table of a plug-in instance (tag "audio:cctable", object "plugin.cctable").
//
// For each of the 128 MIDI controller numbers the table holds the audio parameter the controller is
// mapped to, or null. The map is read once, when the table's children are initialised, from the raw
// data item "ccmap" (type 'adat') of the local application-data store:
//     count (u32; 0 or 2^31 and above mean none), then count times:
//     controller (u32, 0 to 127) and the object path of the parameter (stream string),
// integers little-endian. A path is resolved from the table; it names a parameter when the instance's
// parameter collector already holds a parameter of that full name. A later entry for a controller
// replaces an earlier one; a controller number of 128 or more is skipped. A damaged item is logged to the
// debug log and ignored from the damaged entry on; the entries read before it stay.
//
// The table observes the store item but does not read it again when it changes.
#pragma once

#include <cstdint>

#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Platform/CriticalSection.h"

namespace qor {

class CAudioParam;
class CAudioParamCollector;
class CByteBuffer;
class CError;

class CAudioCCTable : public CObject, public CApplicationDataBridge<CObject> {
public:
    static constexpr int32_t kControllerCount = 128;

    CAudioCCTable();
    ~CAudioCCTable() override;

    // CObject's step, then attaches to the local store's item "ccmap" and loads the entries. A damaged
    // item does not fail the step.
    CError* initChilds() override;
    // Detaches from the store, then CObject's step.
    CError* deinit() override;
    // A later change of the item is not read again.
    void onBridgeEvent(const CBridgeEvent* event) override { (void)event; }

    // The parameter mapped to a controller, or null (also for numbers outside 0 to 127).
    CAudioParam* entry(int32_t controller);

    // Loads the entries from an item's payload (every entry null first). A read error stops the
    // loading and is returned; the entries set before it stay.
    CError* loadMap(const CByteBuffer& payload);

private:
    // The parameter a path names from the table, or null.
    CAudioParam* resolveParam(const CString& path);
    // The nearest "param-collector" of the table's ancestors, or null.
    CAudioParamCollector* findCollector();

    sys::CriticalSection m_tableLock{4000};
    CAudioParam* m_entries[kControllerCount] = {};
};

} // namespace qor

// Presets and banks: the records in which a registry's parameter values leave the instance.
//
// A preset is a name ("<registry id>:<name>") and an ordered map from entry key (a parameter name
// relative to the registry's hierarchy) to the parameter's preset entry as opaque bytes. A bank is a
// name and an ordered list of presets. Both are plain values: copied, written and read back; they know
// nothing of parameters and have no locks (their owners serialise access).
//
// Preset record: name (stream string), entry count n (int32), then n times {key (stream string),
// length L (int32), L bytes}, keys ascending. Bank record: name, preset count m (int32), m preset
// records. Files, resources and application-data items wrap them in a compressed tagged block
// ('aprs', 'abnk').
//
// Reading is bounded by the bytes that remain: a count or length that cannot fit in what is left of
// the stream fails before anything is allocated for it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CByteBuffer.h"
#include "Core/CMap.h"
#include "Core/CString.h"

namespace qor {

class CError;
class CInputStream;
class COutputStream;

class CAudioPreset : public CCheckedObject {
public:
    static constexpr uint32_t kBlockId = 0x73727061; // "aprs"

    // Routing entry kinds of isRoutingEntryUsed.
    enum RoutingKind : int32_t { kMidSide = 0, kSidechain = 1, kSidechainMute = 2 };

    CAudioPreset() = default;
    ~CAudioPreset() = default;
    CAudioPreset(const CAudioPreset&) = delete;
    CAudioPreset& operator=(const CAudioPreset&) = delete;

    // Exact copy of the other's name and a deep copy of its entries.
    void assign(const CAudioPreset& other);
    // Removes every entry; the name stays.
    void clearEntries() { entries.clear(); }

    CError* save(COutputStream& stream) const;
    // Clears the entries, then reads the record; after a failure the name and the entries read so far
    // stay.
    CError* load(CInputStream& stream);
    // The same for a record from outside: a record of more than maxEntries entries is refused once its
    // count has been read, before any entry is.
    CError* load(CInputStream& stream, int32_t maxEntries);
    // A resource (or file) holding one compressed tagged block 'aprs'.
    CError* loadFromResource(const CString& name);

    // Whether the preset's routing entries ("ms-pairs", "sidechain", "sidechain-mute") need mid/side
    // or side-chain processing that the flags do not allow.
    bool isRoutingCompatible(bool midSideAllowed, bool sidechainAllowed) const;
    // Whether an entry of the kind uses its feature; an unreadable entry does not.
    static bool isRoutingEntryUsed(const CByteBuffer& entry, int32_t kind);

    CMap<CString, CByteBuffer> entries;
    CString name;
};

class CAudioPresetBank : public CCheckedObject {
public:
    static constexpr uint32_t kBlockId = 0x6b6e6261; // "abnk"

    CAudioPresetBank() = default;
    ~CAudioPresetBank() { presets.clearOwned(); }
    CAudioPresetBank(const CAudioPresetBank&) = delete;
    CAudioPresetBank& operator=(const CAudioPresetBank&) = delete;

    int32_t count() const { return presets.count(); }
    CAudioPreset* preset(int32_t i) const { return presets[i]; }

    // Copies the name and the presets (reusing the preset objects it holds).
    void assign(const CAudioPresetBank& other);
    CError* save(COutputStream& stream) const;
    // Reads the record: the list is made exactly m long (presets below m are reloaded in place); the
    // first failure ends the load with earlier presets holding their new contents.
    CError* load(CInputStream& stream);
    // The same for a record from outside, of which only the first `keep` presets are wanted: the list
    // is made at most `keep` long, the presets behind it are read (so the record is checked whole) one
    // at a time into scratch and dropped, and a preset of more than maxEntries entries is refused.
    CError* load(CInputStream& stream, int32_t keep, int32_t maxEntries);
    CError* loadFromResource(const CString& name);

    // Makes the list exactly n long: new empty presets at the end, or presets deleted from the end.
    void resize(int32_t n);

    CPtrArray<CAudioPreset> presets;
    CString name;
};

} // namespace qor

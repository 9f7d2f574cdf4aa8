/*
 * Saves and loads named presets, each a name plus a map from key to byte block, and banks of
 * presets, reading either one from a stream or from the compressed block of a resource. A bank
 * record is a name, a count and that many preset records; a preset record is a name, a count and
 * key/buffer pairs. Loading checks each count against a caller's limit and against the bytes the
 * stream still holds before anything is sized. isRoutingCompatible decodes three routing entries
 * to tell whether a preset needs mid/side or sidechain routing that the caller does not allow.
 */
#include "Audio/CAudioPreset.h"

#include "Audio/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CResourceReader.h"

namespace qor {

namespace {

// The smallest preset entry (empty key, zero length) and the smallest preset record (empty name, no
// entries) on a stream.
constexpr int64_t kMinEntryBytes = 8;
// These minimums turn a count into a lower bound of bytes. For example, 1000 entries need at least
// 8000 bytes.
constexpr int64_t kMinPresetBytes = 8;

// Reads the single compressed block of a resource.
CError* readResourceBlock(const CString& name, uint32_t id, CByteBuffer& payload) {
    CResourceReader reader;
    if (CError* error = reader.open(name)) return passError(error, name);
    if (CError* error = reader.readCompressedData(payload, id)) return passError(error, name);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Preset

void CAudioPreset::assign(const CAudioPreset& other) {
    // Guards self-assignment.
    if (&other == this) return;
    name = other.name;
    entries.assign(other.entries);
}

CError* CAudioPreset::save(COutputStream& stream) const {
    if (CError* error = stream.writeString(name)) return passError(error, name);
    if (CError* error = stream.writeInt(int32_t(entries.count()))) return passError(error, name);
    for (auto it = entries.begin(); it; ++it) {
        if (CError* error = stream.writeString(it->key)) return passError(error, name);
        if (CError* error = stream.writeBuffer(it->value)) return passError(error, name);
    }
    return nullptr;
}

CError* CAudioPreset::load(CInputStream& stream) {
    return load(stream, INT32_MAX);
}

// Entries are cleared first. A failed load therefore keeps only the entries read before the error.
CError* CAudioPreset::load(CInputStream& stream, int32_t maxEntries) {
    entries.clear();
    if (CError* error = stream.readString(name)) return passError(error);
    int32_t count = 0;
    if (CError* error = stream.readInt(count)) return passError(error, name);
    // A zero or negative count loads as a preset without entries and is not an error.
    if (count <= 0) return nullptr;
    if (count > maxEntries)
        return raiseError(name,
                          "@qorstr_CAudioPreset_load_EntryLimit The preset holds %1 entries; at most %2 are "
                          "allowed.",
                          CString::fromInt(count), CString::fromInt(maxEntries));
    int64_t left = 0;
    // When the stream cannot report the bytes left, only maxEntries limits the count.
    if (stream.bytesLeft(left) && int64_t(count) * kMinEntryBytes > left)
        return raiseError(name,
                          "@qorstr_CAudioPreset_load_CountBeyondEnd Entry count %1 exceeds the data left (%2 "
                          "bytes).",
                          CString::fromInt(count), CString::fromInt(int32_t(left)));
    CString key;
    for (int32_t i = 0; i < count; ++i) {
        if (CError* error = stream.readString(key)) return passError(error, name);
        // A repeated key reuses the same entry, so each key appears once in the map.
        CByteBuffer& block = entries.findOrInsert(key)->value;
        // The length is checked against the bytes left before the block is given its size.
        if (CError* error = stream.readBuffer(block)) {
            // After a failed read the key stays in the map with an empty block.
            block.clear();
            return passError(error, name);
        }
    }
    return nullptr;
}

CError* CAudioPreset::loadFromResource(const CString& resourceName) {
    CByteBuffer payload;
    if (CError* error = readResourceBlock(resourceName, kBlockId, payload)) return passError(error);
    CMemoryReader reader(payload.data(), payload.size());
    if (CError* error = load(reader)) return passError(error, resourceName);
    return nullptr;
}

// An entry is a string followed by a storage read with one number per element. Row 0 decides the
// result. For a sidechain, routing is used when any element rounds to something other than its own
// index; for example, values 0, 1, 3 are used because element 2 rounds to 3. For the other kinds,
// any non-zero value counts as used. An entry that fails to decode counts as unused.
bool CAudioPreset::isRoutingEntryUsed(const CByteBuffer& entry, int32_t kind) {
    CMemoryReader reader(entry.data(), entry.size());
    CString entryName;
    if (CError* error = reader.readString(entryName)) {
        delete error;
        return false;
    }
    CAudioParamStorage storage;
    CAudioParamFormat format;
    format.esize = 1;
    format.dtype = CAudioParamFormat::kNumbers;
    format.isSingleGroup = false;
    format.isSingleElement = false;
    format.infoSerial = 1;
    storage.resetFormat(format);
    if (CError* error = storage.load(reader)) {
        delete error;
        return false;
    }
    // A storage without rows counts as unused.
    if (storage.rowCount() < 1) return false;
    const double* values = storage.rowValues(0);
    const int32_t n = storage.rowLength(0);
    for (int32_t i = 0; values && i < n; ++i) {
        const double r = roundHalfAway(values[i]);
        if (kind == kSidechain) {
            if (r != double(i)) return true;
        } else if (r != 0.0) {
            return true;
        }
    }
    return false;
}

bool CAudioPreset::isRoutingCompatible(bool midSideAllowed, bool sidechainAllowed) const {
    auto used = [&](const char* key, int32_t kind) {
        auto it = entries.find(CString(key));
        return it && isRoutingEntryUsed(it->value, kind);
    };
    // A missing entry counts as unused.
    const bool midSide = used("ms-pairs", kMidSide);
    const bool sidechain = used("sidechain", kSidechain);
    const bool sidechainMute = used("sidechain-mute", kSidechainMute);
    if (midSide && !midSideAllowed) return false;
    if ((sidechain || sidechainMute) && !sidechainAllowed) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Bank

void CAudioPresetBank::resize(int32_t n) {
    // Shrinking deletes presets from the end and growing appends new empty ones, so presets below
    // n keep their objects.
    if (n < 0) n = 0;
    while (presets.count() > n) {
        delete presets[presets.count() - 1];
        presets.setCount(presets.count() - 1);
    }
    while (presets.count() < n)
        presets.appendNew();
}

void CAudioPresetBank::assign(const CAudioPresetBank& other) {
    if (&other == this) return;
    name = other.name;
    // Resizing first lets each kept preset be deep-copied in place.
    resize(other.count());
    for (int32_t i = 0; i < other.count(); ++i)
        presets[i]->assign(*other.presets[i]);
}

CError* CAudioPresetBank::save(COutputStream& stream) const {
    if (CError* error = stream.writeString(name)) return passError(error, name);
    if (CError* error = stream.writeInt(int32_t(presets.count()))) return passError(error, name);
    for (const CAudioPreset* preset : presets) {
        if (CError* error = preset->save(stream)) return passError(error, name);
    }
    return nullptr;
}

CError* CAudioPresetBank::load(CInputStream& stream) {
    return load(stream, INT32_MAX, INT32_MAX);
}

CError* CAudioPresetBank::load(CInputStream& stream, int32_t keep, int32_t maxEntries) {
    if (CError* error = stream.readString(name)) return passError(error);
    int32_t count = 0;
    // A count that cannot fit into the bytes left fails before any preset is made.
    if (CError* error = stream.readCount(count, int32_t(kMinPresetBytes))) return passError(error, name);
    if (keep < 0) keep = 0;
    // `keep` caps how many presets are stored. For example, with count 10 and keep 3, three
    // presets are kept and the other seven are read into `scratch` and dropped, so the stream
    // still ends up after the whole bank.
    resize(count < keep ? count : keep);
    CAudioPreset scratch;
    for (int32_t i = 0; i < count; ++i) {
        CAudioPreset& preset = i < presets.count() ? *presets[i] : scratch;
        if (CError* error = preset.load(stream, maxEntries)) return passError(error, name);
    }
    return nullptr;
}

// Uses the same block id scheme as the preset's loader, but reads the whole bank record from it.
CError* CAudioPresetBank::loadFromResource(const CString& resourceName) {
    CByteBuffer payload;
    if (CError* error = readResourceBlock(resourceName, kBlockId, payload)) return passError(error);
    CMemoryReader reader(payload.data(), payload.size());
    if (CError* error = load(reader)) return passError(error, resourceName);
    return nullptr;
}

} // namespace qor

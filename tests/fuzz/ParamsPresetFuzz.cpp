// Feeds bytes to the preset and bank records and, through them, to a registry that applies them: the
// entries' storage records, value-change records and routing tests. Nothing may crash, touch memory it
// should not, create parameters from record keys, or report success for a record it could not apply;
// a record the registry refuses leaves its state as it was; what a record reader accepted must be
// written and read back unchanged.
//
// The first byte chooses the target (its low two bits): 0 preset record, 1 bank record, 2 preset
// activation on a master registry, 3 bank activation and the default preset. With bit 2 clear the rest
// is the record as it is; with bit 2 set it is (position, value) pairs XORed into a valid record, which
// reaches the deeper fields quickly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Audio/AudioCreators.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/Converters/ConverterCreators.h"
#include "Core/CAttrValue.h"
#include "Core/CByteBuffer.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"

using namespace qor;

namespace {

using Bytes = std::vector<uint8_t>;

struct Instance {
    CObject* root = nullptr;
    CAudioParamCollector* collector = nullptr;
    CAudioParamRegistry* registry = nullptr;
    Bytes preset;
    Bytes bank;
};

void require(CError* error) {
    if (error) {
        logError(error);
        delete error;
        std::abort();
    }
}

template <class T>
T* make(CObject* parent, const char* tag, const char* name,
        std::vector<std::pair<const char*, const char*>> attrs) {
    CAttrMap pending;
    for (const auto& [k, v] : attrs)
        pending.findOrInsertText(k).setText(v);
    T* child = nullptr;
    require(parent->createChild(child, CString(tag), CString(name), false, &pending, nullptr));
    return child;
}

template <class F>
Bytes written(F&& write) {
    CMemoryWriteBuffer buffer(2048);
    require(write(buffer));
    CByteBuffer out;
    buffer.getData(out, false);
    return Bytes(out.data(), out.data() + out.size());
}

void quiet(CError* error) {
    delete error;
}

const Instance& instance() {
    static const Instance made = [] {
        Instance in;
        require(buildClassRegistry({coreCreatorTable(), converterCreatorTable(), audioCreatorTable()}));
        in.root = CObject::create(&baseDescriptor());
        in.root->initAsRoot();
        CObject::setSharedRoot(in.root);
        make<CObject>(in.root, "audio:cvt-real", "real", {{"decimals", "2"}});
        make<CObject>(in.root, "audio:cvt-text", "text", {});
        CObject* audio = make<CObject>(in.root, "core:object", "audio", {});
        CObject* mod = make<CObject>(audio, "core:object", "modMain", {});
        make<CObject>(mod, "audio:param", "gain",
                      {{"name", "audio.modMain.gain"},
                       {"element-size", "1"},
                       {"min-values", "0"},
                       {"max-values", "10"},
                       {"def-values", "1,2;3"},
                       {"converter", "real"},
                       {"is-storable", "true"}});
        make<CObject>(mod, "audio:param", "label",
                      {{"name", "audio.modMain.label"},
                       {"element-size", "1"},
                       {"data-type", "string"},
                       {"def-values", "a,b"},
                       {"converter", "text"},
                       {"is-persistent", "true"}});
        make<CObject>(in.root, "audio:audio-env", "audio-env", {});
        in.collector = make<CAudioParamCollector>(in.root, "audio:param-collector", "param-collector",
                                                  {{"env", "audio-env"}});
        in.registry = make<CAudioParamRegistry>(in.root, "audio:param-registry", "param-registry",
                                                {{"id", "QRTG"},
                                                 {"hierarchy", "plugin.modMain"},
                                                 {"is-master", "true"},
                                                 {"def-name-remap", "plugin=audio"},
                                                 {"param-collector", "param-collector"}});
        in.collector->getParam(CString("plugin.modMain.gain"));
        in.collector->getParam(CString("plugin.modMain.label"));
        in.collector->bindParams();

        CAudioPreset preset;
        CMemoryWriteBuffer live(2048);
        require(in.registry->acquirePreset(false, -1, -1, live));
        CByteBuffer liveBytes;
        live.getData(liveBytes, false);
        CMemoryReader reader(liveBytes.data(), liveBytes.size());
        require(preset.load(reader));
        in.preset = written([&](CMemoryWriteBuffer& w) { return preset.save(w); });
        CAudioPresetBank bank;
        bank.resize(2);
        bank.preset(0)->assign(preset);
        bank.preset(1)->assign(preset);
        bank.preset(1)->name = CString("QRTG:Second");
        in.bank = written([&](CMemoryWriteBuffer& w) { return bank.save(w); });
        return in;
    }();
    return made;
}

// Every entry through the readers that a registry and the routing test apply to it.
void readEntries(const CAudioPreset& preset) {
    for (auto it = preset.entries.begin(); it; ++it) {
        const CByteBuffer& bytes = it->value;
        for (int32_t kind = 0; kind < 3; ++kind)
            (void)CAudioPreset::isRoutingEntryUsed(bytes, kind);
        for (int32_t dtype = 0; dtype < 3; ++dtype) {
            CAudioParamStorage storage;
            CAudioParamFormat format;
            format.esize = 1;
            format.dtype = dtype;
            storage.resetFormat(format);
            CMemoryReader reader(bytes.data(), bytes.size());
            CString name;
            if (CError* error = reader.readString(name)) {
                delete error;
                continue;
            }
            quiet(storage.load(reader));
        }
        CAudioParamValueChangeHolder holder;
        CAudioParamValueChange change;
        CMemoryReader reader(bytes.data(), bytes.size());
        quiet(CAudioParamStorage::loadValueChange(holder, reader, change));
    }
}

// The session bank as the host would save it (the live values in the current program).
Bytes sessionBank(const Instance& in) {
    return written([&](CMemoryWriteBuffer& w) { return in.registry->acquireBank(false, w); });
}

Bytes mutated(const Bytes& seed, const uint8_t* data, size_t size) {
    Bytes out = seed;
    if (size >= 2 && !out.empty()) {
        // The first two bytes cut the record; the rest are (position, value) pairs.
        const size_t cut = (size_t(data[0]) << 8 | data[1]) % (out.size() + 1);
        for (size_t i = 2; i + 1 < size; i += 2)
            out[data[i] % out.size()] ^= data[i + 1];
        if (cut > out.size() / 2) out.resize(cut);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Instance& in = instance();
    const int target = data[0] & 3;
    const bool mutate = (data[0] & 4) != 0;
    const Bytes& seed = (target == 1 || target == 3) ? in.bank : in.preset;
    const Bytes input = mutate ? mutated(seed, data + 1, size - 1) : Bytes(data + 1, data + size);
    CMemoryReader reader(input.data(), int32_t(input.size()));
    const int32_t params = in.collector->paramCount();

    switch (target) {
    case 0: {
        CAudioPreset preset;
        if (CError* error = preset.load(reader)) {
            delete error;
            readEntries(preset);
            break;
        }
        readEntries(preset);
        const Bytes once = written([&](CMemoryWriteBuffer& w) { return preset.save(w); });
        CAudioPreset again;
        CMemoryReader back(once.data(), int32_t(once.size()));
        require(again.load(back));
        if (written([&](CMemoryWriteBuffer& w) { return again.save(w); }) != once) std::abort();
        break;
    }
    case 1: {
        CAudioPresetBank bank;
        if (CError* error = bank.load(reader)) {
            delete error;
            break;
        }
        const Bytes once = written([&](CMemoryWriteBuffer& w) { return bank.save(w); });
        CAudioPresetBank again;
        CMemoryReader back(once.data(), int32_t(once.size()));
        require(again.load(back));
        if (written([&](CMemoryWriteBuffer& w) { return again.save(w); }) != once) std::abort();
        break;
    }
    case 2: {
        const Bytes before = sessionBank(in);
        if (CError* error = in.registry->activatePreset(reader, true, (data[0] >> 3) % 3 - 1)) {
            delete error;
            if (sessionBank(in) != before) std::abort(); // a refused record changed the state
        }
        break;
    }
    default: {
        const Bytes before = sessionBank(in);
        if (CError* error = in.registry->activateBank(reader, true)) {
            delete error;
            if (sessionBank(in) != before) std::abort();
        }
        CMemoryReader second(input.data(), int32_t(input.size()));
        in.registry->setDefaultPreset(second);
        break;
    }
    }
    // Record keys never create parameters (the two definitions exist already).
    if (in.collector->paramCount() != params) std::abort();
    in.collector->flushUpdates(0.0);
    return 0;
}

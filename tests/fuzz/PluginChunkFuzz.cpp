// Drives one instance of the plug-in the way a careless host would: chunks from anywhere through
// setChunk (random bytes, and the instance's own chunks with bytes changed), parameter values of any
// double, any program number, then a block of audio. Nothing may crash, and what comes out is finite.
//
// Bit 0 of the first byte chooses between two kinds of input.
//
// Set (half the inputs): one record, wrapped by the harness in the 16-byte header and a valid
// compressed block, so that every change reaches the preset and bank readers instead of stopping at the
// block's checksum. The next byte: bit 0 preset (else bank); bit 1 set: the instance's own record with
// (2-byte position, byte) pairs XORed into it from the rest of the input, and with bit 2 also cut at
// the position the first pair gives; bit 1 clear: the rest of the input is the record. A chunk that
// the instance refuses must leave its state as it was: the chunk it hands out afterwards is the same.
//
// Clear: a list of operations; each starts with one byte:
//   0 chunk      a preset (bit 0 of the next byte) or bank chunk made of the rest of the input
//   1 own chunk  the instance's current preset or bank chunk with up to 8 bytes changed
//   2 parameter  2 bytes of index (also past the list), 8 bytes of a double (given as a float)
//   3 program    4 bytes of program number
//   4 block      one block of audio of 1 to 256 frames
// One block always ends the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

namespace {

using plugintest::CInProcessInstance;

class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    template <typename T>
    T take() {
        T value{};
        uint8_t bytes[sizeof(T)] = {};
        for (size_t i = 0; i < sizeof(T) && m_at < m_size; ++i)
            bytes[i] = m_data[m_at++];
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    // The rest of the input.
    const uint8_t* rest(size_t& size) {
        size = m_size - m_at;
        const uint8_t* at = m_data + m_at;
        m_at = m_size;
        return at;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

CInProcessInstance& instance() {
    static CInProcessInstance* made = [] {
        auto* plugin = new CInProcessInstance(&qor::pluginMain, 44100.0, 256);
        if (!plugin->valid()) std::abort();
        plugin->resume();
        return plugin;
    }();
    return *made;
}

void block(CInProcessInstance& plugin, int32_t frames) {
    uint32_t seed = uint32_t(frames) * 2654435761u;
    for (auto& channel : plugin.in())
        for (int32_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            channel[size_t(i)] = float(int32_t(seed)) * 0x1p-31f; // full scale
        }
    plugin.process(frames);
    for (int32_t c = 0; c < plugin.numOutputs(); ++c)
        for (int32_t i = 0; i < frames; ++i)
            if (!std::isfinite(plugin.out()[size_t(c)][size_t(i)])) std::abort();
}

constexpr size_t kHeaderBytes = 16;

uint32_t blockId(bool preset) {
    return preset ? qor::CAudioPreset::kBlockId : qor::CAudioPresetBank::kBlockId;
}

// The record inside one of the instance's chunks; empty when it cannot be read.
std::vector<uint8_t> recordOf(const std::vector<uint8_t>& chunk, bool preset) {
    if (chunk.size() <= kHeaderBytes) return {};
    qor::CMemoryReader reader(chunk.data() + kHeaderBytes, int32_t(chunk.size() - kHeaderBytes));
    qor::CByteBuffer record;
    if (qor::CError* error = reader.readCompressedData(record, blockId(preset))) {
        delete error;
        return {};
    }
    return std::vector<uint8_t>(record.data(), record.data() + record.size());
}

// A record wrapped as the host keeps it: the header and a valid compressed block.
std::vector<uint8_t> wrapped(const std::vector<uint8_t>& record, bool preset) {
    qor::CByteBuffer payload;
    payload.setSize(int32_t(record.size()));
    if (!record.empty()) std::memcpy(payload.data(), record.data(), record.size());
    qor::CMemoryWriteBuffer buffer(2048);
    for (size_t i = 0; i < kHeaderBytes / 4; ++i) {
        if (qor::CError* error = buffer.writeInt(uint32_t(0))) {
            delete error;
            std::abort();
        }
    }
    if (qor::CError* error = buffer.writeCompressedData(payload, blockId(preset))) {
        delete error;
        std::abort();
    }
    qor::CByteBuffer out;
    buffer.getData(out, true);
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

void wrappedRecord(CInProcessInstance& plugin, CReader& input) {
    const uint8_t how = input.take<uint8_t>();
    const bool preset = (how & 1) != 0;
    std::vector<uint8_t> record;
    if ((how & 2) != 0) {
        record = recordOf(plugin.chunk(preset), preset);
        if (record.empty()) std::abort(); // the instance's own chunk must read back
        bool first = true;
        while (!input.empty()) {
            const uint16_t at = input.take<uint16_t>();
            const uint8_t value = input.take<uint8_t>();
            if (first && (how & 4) != 0) record.resize(at % (record.size() + 1));
            first = false;
            if (!record.empty()) record[at % record.size()] ^= value;
        }
    } else {
        size_t length = 0;
        const uint8_t* bytes = input.rest(length);
        record.assign(bytes, bytes + length);
    }
    const std::vector<uint8_t> before = plugin.chunk(preset);
    const std::vector<uint8_t> chunk = wrapped(record, preset);
    if (plugin.setChunk(chunk.data(), chunk.size(), preset) == 0 && plugin.chunk(preset) != before)
        std::abort(); // a refused chunk changed the state
}

} // namespace

// The instance is made before the first input: its start is not an input's time (-timeout).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CInProcessInstance& plugin = instance();
    CReader input(data, size);
    if ((input.take<uint8_t>() & 1) != 0) {
        wrappedRecord(plugin, input);
        block(plugin, plugin.block());
        return 0;
    }
    int operations = 0;
    while (!input.empty() && operations++ < 64) {
        switch (input.take<uint8_t>() % 5) {
        case 0: {
            const bool preset = (input.take<uint8_t>() & 1) != 0;
            size_t length = 0;
            const uint8_t* bytes = input.rest(length);
            // A copy of exactly the given bytes, so that the sanitizer sees any read past them.
            std::vector<uint8_t> chunk(bytes, bytes + length);
            plugin.setChunk(chunk.empty() ? nullptr : chunk.data(), chunk.size(), preset);
            break;
        }
        case 1: {
            const uint8_t how = input.take<uint8_t>();
            std::vector<uint8_t> chunk = plugin.chunk((how & 1) != 0);
            const int changes = how >> 5;
            for (int k = 0; k < changes && !chunk.empty(); ++k) {
                const uint32_t at = input.take<uint32_t>();
                chunk[at % chunk.size()] ^= input.take<uint8_t>();
            }
            if ((how & 2) != 0 && !chunk.empty()) chunk.resize(input.take<uint32_t>() % chunk.size());
            plugin.setChunk(chunk.empty() ? nullptr : chunk.data(), chunk.size(), (how & 1) != 0);
            break;
        }
        case 2: {
            const int32_t index = int32_t(input.take<uint16_t>() % uint32_t(plugin.numParams() + 4));
            const double value = input.take<double>();
            // A host hands over a float: values beyond its range arrive as infinities.
            const float given = std::isfinite(value) && std::fabs(value) > 3.4028234663852886e38
                                    ? std::copysign(INFINITY, float(value > 0 ? 1 : -1))
                                    : float(value);
            plugin.setParameter(index, given);
            break;
        }
        case 3:
            plugin.setProgram(input.take<int32_t>());
            break;
        default:
            block(plugin, 1 + input.take<uint8_t>());
            break;
        }
    }
    block(plugin, plugin.block());
    return 0;
}

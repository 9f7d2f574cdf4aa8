// Drives one instance of the plug-in the way a careless host would: chunks from anywhere through
// setChunk (random bytes, and the instance's own chunks with bytes changed), parameter values of any
// double, any program number, then a block of audio. Nothing may crash, and what comes out is finite.
//
// The input is a list of operations; each starts with one byte:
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CInProcessInstance& plugin = instance();
    CReader input(data, size);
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

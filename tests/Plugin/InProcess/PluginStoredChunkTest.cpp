// Chunks that release 1.10 saved (data/chunk-1.10-*.bin: factory program 2 with two band gains moved,
// as a preset; factory program 3 with one band gain moved, as the whole bank) load into this build: the
// host's parameters read what was saved, and the state saved again gives the same bytes, so no entry was
// lost or changed on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Plugin/PluginInProcess.h"
#include "plugin/VstPlugin.h"

using plugintest::CInProcessInstance;

namespace {

std::vector<uint8_t> storedChunk(const char* name) {
    std::ifstream in(std::string(QOR_STORED_CHUNKS) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct StoredCase {
    const char* file;
    bool preset;
    int32_t param;
    double value;
};

TEST(PluginStoredChunk, ChunksOfRelease110LoadAndSaveAgainAsTheyWere) {
    const StoredCase cases[] = {
        {"chunk-1.10-preset.bin", true, 2, 0.8},
        {"chunk-1.10-preset.bin", true, 9, 0.25},
        {"chunk-1.10-bank.bin", false, 4, 0.7},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = storedChunk(c.file);
        ASSERT_GT(bytes.size(), 16u);
        CInProcessInstance plugin(&qor::pluginMain, 44100.0, 512);
        ASSERT_TRUE(plugin.valid());
        ASSERT_EQ(plugin.setChunk(bytes.data(), bytes.size(), c.preset), 1);
        plugin.process();
        EXPECT_EQ(plugin.chunk(c.preset), bytes);
        // The bank was saved while its program 3 was the current one.
        if (!c.preset) plugin.dispatch(qor::vst::kEffSetProgram, 0, 3);
        plugin.process();
        qor::vst::EffectRecord* r = plugin.effect();
        EXPECT_NEAR(r->getParameter(r, c.param), c.value, 1e-3);
    }
}

} // namespace

// The state chunk through the host's opcodes: its layout, preset and bank round trips, the refusals
// (wrong kind, another registry, damaged or truncated bytes, oversized declarations) and the chunks
// that hold no more than the header.
#include "WrapperFixture.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CMemoryWriteBuffer.h"

namespace {

using namespace wrappertest;
using Bytes = std::vector<uint8_t>;

class PluginChunk : public PluginFixture {
protected:
    // The chunk the instance hands out (preset or bank), copied.
    static Bytes getChunk(EffectRecord* r, bool preset) {
        void* data = nullptr;
        const intptr_t size = r->dispatcher(r, kEffGetChunk, preset ? 1 : 0, 0, &data, 0.0f);
        if (size <= 0 || !data) return Bytes();
        const auto* p = static_cast<const uint8_t*>(data);
        return Bytes(p, p + size);
    }
    static intptr_t setChunk(EffectRecord* r, Bytes bytes, bool preset) {
        return r->dispatcher(r, kEffSetChunk, preset ? 1 : 0, intptr_t(bytes.size()),
                             bytes.empty() ? nullptr : bytes.data(), 0.0f);
    }
    // A preset record of the given name wrapped as a preset chunk.
    static Bytes presetChunk(const char* name) {
        qor::CAudioPreset preset;
        preset.name = qor::CString(name);
        qor::CMemoryWriteBuffer record(256);
        EXPECT_EQ(preset.save(record), nullptr);
        qor::CByteBuffer payload;
        record.getData(payload, true);
        qor::CMemoryWriteBuffer block(256);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(block.writeInt(uint32_t(0)), nullptr);
        EXPECT_EQ(block.writeCompressedData(payload, qor::CAudioPreset::kBlockId), nullptr);
        qor::CByteBuffer out;
        block.getData(out, true);
        return Bytes(out.data(), out.data() + out.size());
    }
};

TEST_F(PluginChunk, LayoutOfAPresetChunk) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    const Bytes chunk = getChunk(r, true);
    ASSERT_GT(chunk.size(), 28u);
    EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 16), Bytes(16, 0));
    EXPECT_EQ(std::string(chunk.begin() + 16, chunk.begin() + 20), "aprs");
    const uint32_t adler = uint32_t(adler32(1, chunk.data() + 20, 4));
    EXPECT_EQ(chunk[24] | chunk[25] << 8 | chunk[26] << 16 | uint32_t(chunk[27]) << 24, adler);
    const Bytes bank = getChunk(r, false);
    ASSERT_GT(bank.size(), 28u);
    EXPECT_EQ(std::string(bank.begin() + 16, bank.begin() + 20), "abnk");
}

TEST_F(PluginChunk, PresetAndBankRoundTrips) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    for (bool preset : {true, false}) {
        SCOPED_TRACE(preset ? "preset" : "bank");
        r->setParameter(r, 0, 0.75f);
        r->setParameter(r, 1, 1.0f);
        const Bytes chunk = getChunk(r, preset);
        ASSERT_FALSE(chunk.empty());
        r->setParameter(r, 0, 0.125f);
        r->setParameter(r, 1, 0.0f);
        EXPECT_EQ(setChunk(r, chunk, preset), 1);
        EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.75f);
        EXPECT_FLOAT_EQ(r->getParameter(r, 1), 1.0f);
        EXPECT_EQ(getChunk(r, preset), chunk) << "the same state gives the same bytes";
    }
}

TEST_F(PluginChunk, AChunkMovesStateToAnotherInstance) {
    EffectRecord* a = open();
    EffectRecord* b = open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->setParameter(a, 0, 0.5f);
    EXPECT_EQ(setChunk(b, getChunk(a, false), false), 1);
    EXPECT_FLOAT_EQ(b->getParameter(b, 0), 0.5f);
}

TEST_F(PluginChunk, APresetOfferedAsABankIsRefused) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    r->setParameter(r, 0, 0.75f);
    const Bytes preset = getChunk(r, true);
    const Bytes bank = getChunk(r, false);
    r->setParameter(r, 0, 0.25f);
    EXPECT_EQ(setChunk(r, preset, false), 0);
    EXPECT_EQ(setChunk(r, bank, true), 0);
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.25f) << "nothing applied";
}

TEST_F(PluginChunk, APresetOfAnotherRegistryIsRefused) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    r->setParameter(r, 0, 0.25f);
    EXPECT_EQ(setChunk(r, presetChunk("OTHER:Warm"), true), 0);
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.25f);
    char name[32];
    r->dispatcher(r, kEffGetProgramName, 0, 0, name, 0.0f);
    EXPECT_EQ(std::string(name), "Default");
    EXPECT_EQ(setChunk(r, presetChunk("TGEQ:Warm"), true), 1) << "the same registry is accepted";
    r->dispatcher(r, kEffGetProgramName, 0, 0, name, 0.0f);
    EXPECT_EQ(std::string(name), "Warm");
}

TEST_F(PluginChunk, ChunksOf16And17Bytes) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    r->setParameter(r, 0, 0.25f);
    for (bool preset : {true, false}) {
        EXPECT_EQ(setChunk(r, Bytes(16, 0), preset), 1) << "accepted, nothing applied";
        EXPECT_EQ(setChunk(r, Bytes(3, 0), preset), 1);
        EXPECT_EQ(setChunk(r, Bytes(), preset), 1);
        EXPECT_EQ(setChunk(r, Bytes(17, 0), preset), 0) << "reaches the block reader";
    }
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.25f);
}

TEST_F(PluginChunk, DamagedChunksAreRefused) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    r->setParameter(r, 0, 0.75f);
    const Bytes good = getChunk(r, false);
    r->setParameter(r, 0, 0.25f);
    // Every truncation fails without reading past the bytes given.
    for (size_t n = 17; n < good.size(); ++n)
        ASSERT_EQ(setChunk(r, Bytes(good.begin(), good.begin() + long(n)), false), 0) << n;
    // A flipped byte in the id, the size, its checksum or the compressed stream.
    for (size_t at : {size_t(16), size_t(21), size_t(25), size_t(30), good.size() - 1}) {
        Bytes bad = good;
        bad[at] ^= 0x40;
        EXPECT_EQ(setChunk(r, bad, false), 0) << at;
    }
    // A declared size of 2 GiB with a matching checksum is refused before anything is reserved.
    Bytes huge = good;
    const uint8_t size[4] = {0x00, 0x00, 0x00, 0x80};
    std::copy(size, size + 4, huge.begin() + 20);
    const uint32_t adler = uint32_t(adler32(1, size, 4));
    for (int i = 0; i < 4; ++i)
        huge[size_t(24 + i)] = uint8_t(adler >> (8 * i));
    EXPECT_EQ(setChunk(r, huge, false), 0);
    // Bytes after a complete block belong to no chunk: the stream must end where the size says.
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.25f);
    EXPECT_EQ(setChunk(r, good, false), 1) << "the instance still takes a good chunk";
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.75f);
}

TEST_F(PluginChunk, NullDataAndNegativeSizes) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->dispatcher(r, kEffSetChunk, 1, 100, nullptr, 0.0f), 0);
    uint8_t byte = 0;
    EXPECT_EQ(r->dispatcher(r, kEffSetChunk, 1, -5, &byte, 0.0f), 0);
    EXPECT_EQ(r->dispatcher(r, kEffGetChunk, 1, 0, nullptr, 0.0f), 0);
    CAudioWrapperVST* w = wrapper(r);
    EXPECT_EQ(w->setChunk(nullptr, 40, true), 0);
    EXPECT_EQ(w->setChunk(&byte, -1, true), 0);
    qor::CError* e = w->qor::CAudioWrapper::setChunk(nullptr, 40, true, true);
    EXPECT_NE(e, nullptr);
    delete e;
}

TEST_F(PluginChunk, ChunksWithoutTheHeader) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    CAudioWrapperVST* w = wrapper(r);
    r->setParameter(r, 0, 0.75f);
    qor::CByteBuffer plain;
    ASSERT_EQ(w->qor::CAudioWrapper::getChunk(plain, true, false), nullptr);
    ASSERT_GE(plain.size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), 4), "aprs");
    r->setParameter(r, 0, 0.25f);
    EXPECT_EQ(w->qor::CAudioWrapper::setChunk(plain.data(), plain.size(), true, false), nullptr);
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.75f);
    qor::CError* e = w->qor::CAudioWrapper::setChunk(plain.data(), 10, true, false);
    EXPECT_NE(e, nullptr) << "without the header a short chunk is read, and fails";
    delete e;
}

} // namespace

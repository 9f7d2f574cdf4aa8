// The state chunk through the host's opcodes: its layout, preset and bank round trips, the refusals
// (wrong kind, another registry, damaged or truncated bytes, oversized declarations, entries beyond a
// parameter's groups or elements, unreadable entries) and the chunks that hold no more than the header.
#include "WrapperFixture.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Audio/CAudioPreset.h"
#include "Core/CMemoryReader.h"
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

    static uint32_t blockId(bool preset) {
        return preset ? qor::CAudioPreset::kBlockId : qor::CAudioPresetBank::kBlockId;
    }
    // The record inside a chunk of the instance.
    static qor::CByteBuffer recordOf(const Bytes& chunk, bool preset) {
        qor::CByteBuffer record;
        EXPECT_GT(chunk.size(), 16u);
        if (chunk.size() <= 16) return record;
        qor::CMemoryReader reader(chunk.data() + 16, int32_t(chunk.size() - 16));
        EXPECT_EQ(reader.readCompressedData(record, blockId(preset)), nullptr);
        return record;
    }
    // A record wrapped as a chunk: the header and the compressed block.
    static Bytes chunkOf(const qor::CByteBuffer& record, bool preset) {
        qor::CMemoryWriteBuffer block(2048);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(block.writeInt(uint32_t(0)), nullptr);
        EXPECT_EQ(block.writeCompressedData(record, blockId(preset)), nullptr);
        qor::CByteBuffer out;
        block.getData(out, true);
        return Bytes(out.data(), out.data() + out.size());
    }
    template <class T>
    static qor::CByteBuffer saved(const T& presetOrBank) {
        qor::CMemoryWriteBuffer buffer(2048);
        EXPECT_EQ(presetOrBank.save(buffer), nullptr);
        qor::CByteBuffer out;
        buffer.getData(out, true);
        return out;
    }
    // The instance's current program as a preset.
    static void currentPreset(EffectRecord* r, qor::CAudioPreset& preset) {
        const qor::CByteBuffer record = recordOf(getChunk(r, true), true);
        qor::CMemoryReader reader(record.data(), record.size());
        EXPECT_EQ(preset.load(reader), nullptr);
    }
    // An entry with the name of `like` and a numeric record of `rows` rows of `elements` elements.
    static qor::CByteBuffer wideEntry(const qor::CByteBuffer& like, int32_t rows, int32_t elements) {
        qor::CMemoryReader reader(like.data(), like.size());
        qor::CString name;
        EXPECT_EQ(reader.readString(name), nullptr);
        qor::CMemoryWriteBuffer buffer(1 << 16);
        EXPECT_EQ(buffer.writeString(name), nullptr);
        for (int32_t field : {1, 1, 0, rows})
            EXPECT_EQ(buffer.writeInt(field), nullptr);
        for (int32_t r = 0; r < rows; ++r) {
            EXPECT_EQ(buffer.writeInt(elements), nullptr);
            for (int32_t e = 0; e < elements; ++e)
                EXPECT_EQ(buffer.writeDouble(0.5), nullptr);
        }
        qor::CByteBuffer out;
        buffer.getData(out, true);
        return out;
    }
    // The error of the wrapper's own setChunk, as text (empty when applied).
    static std::string setChunkError(EffectRecord* r, const Bytes& bytes, bool preset) {
        qor::CError* error =
            wrapper(r)->qor::CAudioWrapper::setChunk(bytes.data(), int32_t(bytes.size()), preset, true);
        if (!error) return std::string();
        qor::CString text;
        qor::CError::takeText(error, text, true);
        return text.toUtf8();
    }
    static std::string programName(EffectRecord* r) {
        char name[32] = {};
        r->dispatcher(r, kEffGetProgramName, 0, 0, name, 0.0f);
        return name;
    }

    static constexpr const char* kGainKey = "modMain.modOutGain.gain";
    static constexpr const char* kBypassKey = "modMain.bypass-enable";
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

// A host that automates, processes and saves on one thread (a command-line renderer does): the
// automation it made on that, its audio thread, is in the chunk it asks for next.
TEST_F(PluginChunk, AChunkTakenOnTheAudioThreadHoldsItsAutomation) {
    EffectRecord* a = open();
    EffectRecord* b = open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    startProcessing(a);
    runFloat(a, std::vector<float>(512, 0.0f), a->numInputs, a->numOutputs);
    a->setParameter(a, 0, 0.25f);
    const Bytes chunks[2] = {getChunk(a, true), getChunk(a, false)};
    for (bool preset : {true, false}) {
        b->setParameter(b, 0, 0.75f);
        EXPECT_EQ(setChunk(b, chunks[preset ? 0 : 1], preset), 1);
        EXPECT_FLOAT_EQ(b->getParameter(b, 0), 0.25f) << (preset ? "preset" : "bank");
    }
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

// A host chunk whose entry carries more rows than the instance has channel groups, or more elements
// than a parameter holds, is refused as soon as the count is read, whatever it declares: setChunk
// answers 0 and the instance hands out the same chunks as before.
TEST_F(PluginChunk, EntriesBeyondTheGroupsOrElementsAreRefused) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    r->setParameter(r, 0, 0.75f);
    const Bytes presetBefore = getChunk(r, true);
    const Bytes bankBefore = getChunk(r, false);
    const std::string name = programName(r);
    struct Case {
        int32_t rows;
        int32_t elements;
        const char* message;
    } cases[] = {
        {9, 1, "The record holds 9 rows; at most 8 are allowed."},
        {1000, 1, "The record holds 1000 rows; at most 8 are allowed."},
        {10000, 1, "The record holds 10000 rows; at most 8 are allowed."},
        {100000, 1, "The record holds 100000 rows; at most 8 are allowed."},
        {1, 1025, "Row 0 holds 1025 elements; at most 1024 are allowed."},
        {2, 100000, "Row 0 holds 100000 elements; at most 1024 are allowed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.elements));
        qor::CAudioPreset preset;
        currentPreset(r, preset);
        auto gain = preset.entries.find(qor::CString(kGainKey));
        ASSERT_TRUE(gain);
        gain->value = wideEntry(gain->value, c.rows, c.elements);
        preset.name = qor::CString("TGEQ:Huge");
        const Bytes presetChunk = chunkOf(saved(preset), true);
        EXPECT_EQ(setChunk(r, presetChunk, true), 0);
        EXPECT_NE(setChunkError(r, presetChunk, true).find(c.message), std::string::npos);

        qor::CAudioPresetBank bank;
        const qor::CByteBuffer bankRecord = recordOf(bankBefore, false);
        qor::CMemoryReader reader(bankRecord.data(), bankRecord.size());
        ASSERT_EQ(bank.load(reader), nullptr);
        ASSERT_GE(bank.count(), 1);
        bank.preset(bank.count() - 1)->assign(preset);
        const Bytes bankChunk = chunkOf(saved(bank), false);
        EXPECT_EQ(setChunk(r, bankChunk, false), 0);
        EXPECT_NE(setChunkError(r, bankChunk, false).find(c.message), std::string::npos);

        EXPECT_EQ(getChunk(r, true), presetBefore) << "the same state";
        EXPECT_EQ(getChunk(r, false), bankBefore);
        EXPECT_EQ(programName(r), name);
        EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.75f);
    }
    // Within the limits the same kind of chunk is taken.
    qor::CAudioPreset preset;
    currentPreset(r, preset);
    auto gain = preset.entries.find(qor::CString(kGainKey));
    ASSERT_TRUE(gain);
    gain->value = wideEntry(gain->value, 8, 1024);
    preset.name = qor::CString("TGEQ:Wide");
    EXPECT_EQ(setChunk(r, chunkOf(saved(preset), true), true), 1);
    EXPECT_EQ(programName(r), "Wide");
}

// A preset whose entries cannot all be read is refused whole: setChunk answers 0, and the program keeps
// its name and every value, the readable entries' included.
TEST_F(PluginChunk, APresetWithOneUnreadableEntryChangesNothing) {
    EffectRecord* r = open();
    ASSERT_NE(r, nullptr);
    r->setParameter(r, 0, 0.75f);
    r->setParameter(r, 1, 1.0f);
    qor::CAudioPreset good;
    currentPreset(r, good);
    good.name = qor::CString("TGEQ:Bright");
    ASSERT_TRUE(good.entries.contains(qor::CString(kGainKey)));
    ASSERT_TRUE(good.entries.contains(qor::CString(kBypassKey)));
    r->setParameter(r, 0, 0.25f);
    r->setParameter(r, 1, 0.0f);
    const Bytes before = getChunk(r, true);
    const std::string name = programName(r);

    const qor::CByteBuffer& bypass = good.entries.find(qor::CString(kBypassKey))->value;
    qor::CMemoryReader nameReader(bypass.data(), bypass.size());
    qor::CString entryName;
    ASSERT_EQ(nameReader.readString(entryName), nullptr);
    int64_t position = 0;
    ASSERT_EQ(nameReader.getPosition(position), nullptr);
    const size_t recordAt = size_t(position);
    // The bypass entry made unreadable in several ways (a cut, or a byte of its storage record set);
    // the gain entry stays good.
    struct Variant {
        const char* what;
        size_t cut; // bytes cut off the end
        size_t at;  // position in the storage record set to `value`, when cut is 0
        uint8_t value;
    } variants[] = {
        {"the record ends inside its last number", 4, 0, 0},
        {"the name string cut", bypass.size() - recordAt + 1, 0, 0},
        {"record version 2", 0, 0, 2},
        {"three numbers an element", 0, 4, 3},
        {"a negative row count", 0, 15, 0xFF},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        std::vector<uint8_t> b(bypass.data(), bypass.data() + bypass.size());
        if (v.cut > 0)
            b.resize(b.size() - v.cut);
        else
            b[recordAt + v.at] = v.value;
        qor::CAudioPreset broken;
        broken.assign(good);
        broken.entries[qor::CString(kBypassKey)].assign(b.data(), int32_t(b.size()));
        const Bytes chunk = chunkOf(saved(broken), true);
        EXPECT_EQ(setChunk(r, chunk, true), 0);
        EXPECT_NE(setChunkError(r, chunk, true), "");
        EXPECT_EQ(programName(r), name) << "not renamed";
        EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.25f) << "the readable entry is not applied either";
        EXPECT_FLOAT_EQ(r->getParameter(r, 1), 0.0f);
        EXPECT_EQ(getChunk(r, true), before);
    }
    // The same preset with its entries whole is applied and renames the program.
    EXPECT_EQ(setChunk(r, chunkOf(saved(good), true), true), 1);
    EXPECT_EQ(programName(r), "Bright");
    EXPECT_FLOAT_EQ(r->getParameter(r, 0), 0.75f);
    EXPECT_FLOAT_EQ(r->getParameter(r, 1), 1.0f);
}

} // namespace

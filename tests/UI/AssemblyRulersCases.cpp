// The rulers around the curve editors follow the band count: a preset chunk of 5 or 10 bands gives each
// view 5 or 10 sliders, and as many frequency labels above and gain read-outs below, each over its
// slider, showing that band's frequency and gain.
#include "AssemblySupport.h"

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioWrapper.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "UI/Controls/CControlSurface.h"
#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

constexpr const char* kRulersPanels[] = {"ui.main-window.panels.eq-a", "ui.main-window.panels.eq-b"};

// A stored numeric entry as the instance writes it: the parameter's name, then its rows of values.
qor::CByteBuffer numericEntry(const qor::CString& storedName, const std::vector<std::vector<double>>& rows) {
    qor::CAudioParamStorage storage;
    qor::CAudioParamFormat format;
    format.esize = 1;
    format.dtype = 0;
    storage.resetFormat(format);
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<double> values = rows[r];
        qor::CAudioParamData items;
        qor::CAudioParamValueChange change;
        change.row = int32_t(r);
        change.elementCount = int32_t(values.size());
        change.truncate = true;
        change.format = storage.format();
        change.values = values.data();
        change.items = &items;
        storage.setValues(change);
    }
    qor::CMemoryWriteBuffer w(2048);
    EXPECT_EQ(w.writeString(storedName), nullptr);
    EXPECT_EQ(storage.save(w, -1), nullptr);
    qor::CByteBuffer out;
    w.getData(out, false);
    return out;
}

class AssemblyRulers : public AssemblyRunningTest {
protected:
    // The instance's preset chunk with the equaliser's band count, frequencies and gains (dB, both
    // groups alike) replaced, as a host would hand back a chunk saved with those bands. The stored
    // frequencies and gains may run past the band count: only the first `bands` are in use.
    std::vector<uint8_t> chunkWithBands(int32_t bands, const std::vector<double>& freqs,
                                        const std::vector<double>& gainsDb) {
        const std::vector<uint8_t> chunk = plugin->chunk(true);
        EXPECT_GT(chunk.size(), 16u);
        if (chunk.size() <= 16) return {};
        qor::CByteBuffer record;
        qor::CMemoryReader reader(chunk.data() + 16, int32_t(chunk.size() - 16));
        EXPECT_EQ(reader.readCompressedData(record, qor::CAudioPreset::kBlockId), nullptr);
        qor::CAudioPreset preset;
        qor::CMemoryReader recordReader(record.data(), int32_t(record.size()));
        EXPECT_EQ(preset.load(recordReader), nullptr);
        std::vector<double> factors;
        for (double db : gainsDb)
            factors.push_back(std::pow(10.0, db / 20.0));
        int replaced = 0;
        for (auto& node : preset.entries) {
            // Each entry begins with the parameter's stored name.
            qor::CMemoryReader names(node.value.data(), int32_t(node.value.size()));
            qor::CString stored;
            if (names.readString(stored) != nullptr) continue;
            const std::string key = node.key.toNarrow();
            auto ends = [&](const char* tail) {
                return key.size() >= std::strlen(tail) && key.compare(key.size() - std::strlen(tail), std::string::npos, tail) == 0;
            };
            if (ends("modTessarinGEQ.band-count")) {
                node.value = numericEntry(stored, {{double(bands)}, {double(bands)}});
                ++replaced;
            } else if (ends("modTessarinGEQ.geq-freqs")) {
                node.value = numericEntry(stored, {freqs, freqs});
                ++replaced;
            } else if (ends("modTessarinGEQ.geq-gains")) {
                node.value = numericEntry(stored, {factors, factors});
                ++replaced;
            }
        }
        EXPECT_EQ(replaced, 3);
        qor::CMemoryWriteBuffer body(4096);
        EXPECT_EQ(preset.save(body), nullptr);
        qor::CByteBuffer payload;
        body.getData(payload, true);
        qor::CMemoryWriteBuffer block(4096);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(block.writeInt(uint32_t(0)), nullptr);
        EXPECT_EQ(block.writeCompressedData(payload, qor::CAudioPreset::kBlockId), nullptr);
        qor::CByteBuffer out;
        block.getData(out, true);
        return std::vector<uint8_t>(out.data(), out.data() + out.size());
    }
    // The labels a ruler shows (its label views that are not faded out), in order.
    static std::vector<qor::CView*> shown(qor::CRuler* ruler) {
        std::vector<qor::CView*> out;
        if (!ruler) return out;
        for (qor::CView* label : ruler->labelViews)
            if (label && label->ownOpacity > 0.0) out.push_back(label);
        return out;
    }
    qor::CRuler* ruler(const char* panel, const char* name) {
        return dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve." + name));
    }
    qor::CControlSurface* surface(const char* panel) {
        return dynamic_cast<qor::CControlSurface*>(find(std::string(panel) + ".curve.graph.surface"));
    }
};

struct BandCase {
    int32_t bands;
    std::vector<double> freqs;
    std::vector<double> gainsDb;
    std::vector<const char*> freqTexts;
    std::vector<const char*> gainTexts;
};

TEST_F(AssemblyRulers, APresetChunkOf5Or10BandsGivesAsManyLabelsAndReadOutsEachOverItsSlider) {
    // Ten frequencies and gains stored with 5 bands in use, then all ten.
    const std::vector<double> freqs = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    const std::vector<double> gains = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<const char*> freqTexts = {"31.0", "62.0", "125", "250", "500",
                                                "1.00k", "2.00k", "4.00k", "8.00k", "16.0k"};
    const std::vector<const char*> gainTexts = {"1.0", "2.0", "3.0", "4.0", "5.0", "6.0", "7.0", "8.0", "9.0", "10.0"};
    const BandCase cases[] = {
        {5, freqs, gains, freqTexts, gainTexts},
        {10, freqs, gains, freqTexts, gainTexts},
        {5, {100, 400, 1600, 6400, 16000}, {-6, -3, 0, 3, 6}, {"100", "400", "1.60k", "6.40k", "16.0k"},
         {"-6.0", "-3.0", "0.0", "3.0", "6.0"}},
    };
    for (const BandCase& c : cases) {
        const int32_t n = c.bands;
        SCOPED_TRACE(n);
        const std::vector<uint8_t> chunk = chunkWithBands(n, c.freqs, c.gainsDb);
        ASSERT_FALSE(chunk.empty());
        ASSERT_EQ(plugin->setChunk(chunk.data(), chunk.size(), true), 1);
        run(4);
        ASSERT_EQ(param("plugin.modMain.modTessarinGEQ.band-count")->currentValues().elementValue(0, 0), double(n));
        for (const char* panel : kRulersPanels) {
            SCOPED_TRACE(panel);
            qor::CControlSurface* s = surface(panel);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(s->sliderCount, n);
            const std::vector<qor::CView*> freqs = shown(ruler(panel, "ruler-bands"));
            const std::vector<qor::CView*> gains = shown(ruler(panel, "ruler-readouts"));
            ASSERT_EQ(int32_t(freqs.size()), n);
            ASSERT_EQ(int32_t(gains.size()), n);
            for (int32_t k = 0; k < n; ++k) {
                const qor::CRealRect top = freqs[size_t(k)]->viewTotalRect();
                const qor::CRealRect bottom = gains[size_t(k)]->viewTotalRect();
                EXPECT_NEAR(top.x + top.width / 2, s->sliderPositions[k][0], 1.5) << k;
                EXPECT_NEAR(bottom.x + bottom.width / 2, s->sliderPositions[k][0], 1.5) << k;
                EXPECT_EQ(freqs[size_t(k)]->getAttrString(S("title")).toNarrow(), c.freqTexts[size_t(k)]) << k;
                EXPECT_EQ(gains[size_t(k)]->getAttrString(S("title")).toNarrow(), c.gainTexts[size_t(k)]) << k;
            }
        }
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{});
}

} // namespace
} // namespace asmtest

// The shared banks' item stored and read again as the preset manager does it (the banks written as the
// item's record and wrapped in a compressed block; the block inflated and the banks read back into new
// bank objects) for 10, 50 and 200 banks of 64 presets, against zlib's compress2 and uncompress of the
// same record bytes. Each manager run is listed next to its zlib run; the overhead is the ratio of the
// two times.
//
// The preset manager's list rebuild ("preset-update") of a bank of 1000 presets: the titles put into the
// preset list's value list, the text view's 1000 paragraphs rebuilt from it and its selection
// validated, the buttons' states set; against building the 1000 row texts alone (the display names the
// list shows). Read the ratio managerListRebuild / rowTexts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <zlib.h>

#include "Audio/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "Core/CClassRegistry.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CTimer.h"
#include "Core/CUIEventBridge.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/BindingCreators.h"
#include "UI/CGlobalSettings.h"
#include "UI/CPresetManager.h"
#include "UI/CPresetManagerCore.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/ManagerCreators.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/UIResourceCreators.h"

namespace {

using qor::CAudioPresetBank;
using qor::CPresetManagerCore;

// Banks of 64 presets, each with twelve entries of band values, as the equaliser's presets look.
void makeBanks(int banks, qor::CPtrArray<CAudioPresetBank>& out) {
    // Each bank is named "Bank " plus its index and gets 64 presets; each preset gets twelve keys,
    // modMain.band0 to modMain.band11, each holding 40 bytes computed from the bank, preset, entry
    // and byte index, so the bytes vary across the whole record. The values stay in 0 to 22: bank
    // 1, preset 2, entry 3, byte 4 gives (7 + 6 + 3 + 4) % 23 = 20.
    for (int b = 0; b < banks; ++b) {
        auto* bank = new CAudioPresetBank;
        bank->name = qor::CString("Bank ");
        bank->name.append(qor::CString::fromInt(b));
        bank->resize(64);
        for (int p = 0; p < 64; ++p) {
            qor::CAudioPreset* preset = bank->preset(p);
            preset->name = qor::CString("QRTG:Preset ");
            preset->name.append(qor::CString::fromInt(p));
            for (int e = 0; e < 12; ++e) {
                qor::CString key("modMain.band");
                key.append(qor::CString::fromInt(e));
                qor::CByteBuffer value;
                uint8_t* bytes = value.setSize(40);
                for (int i = 0; i < 40; ++i)
                    bytes[i] = uint8_t((b * 7 + p * 3 + e + i) % 23);
                // The twelve keys differ within a preset, so each findOrInsert adds a new entry
                // rather than overwriting an earlier one.
                preset->entries.findOrInsert(key)->value = value;
            }
        }
        out.append(bank);
    }
}

// The same id is passed to writeCompressedData and to readCompressedData, so the block is read
// back under the id it was written with.
constexpr uint32_t kListId = 0x74736c61; // "alst"

// Every iteration times the full round trip: the banks written as a record, the record compressed
// into a block, the block inflated, and the bytes parsed into a fresh set of banks.
void managerStoreAndRead(benchmark::State& state) {
    qor::CPtrArray<CAudioPresetBank> banks;
    makeBanks(int(state.range(0)), banks);
    qor::CByteBuffer record, block;
    int64_t bytes = 0;
    for (auto _ : state) {
        // Each later step runs only while no error has occurred, so the first error is the one
        // that reaches the skip check and is then deleted.
        qor::CError* e = CPresetManagerCore::writeBanksItem(banks, record);
        qor::CMemoryWriteBuffer out;
        if (!e) e = out.writeCompressedData(record, kListId);
        out.getData(block, true);
        qor::CMemoryReader in(block.data(), block.size());
        qor::CByteBuffer back;
        if (!e) e = in.readCompressedData(back, kListId);
        qor::CPtrArray<CAudioPresetBank> read;
        if (!e) e = CPresetManagerCore::readBanksItem(back, read);
        // Comparing the counts also catches a read that reports success but yields a different
        // number of banks than were written.
        if (e || read.count() != banks.count()) state.SkipWithError("store and read failed");
        delete e;
        // The counter reports the size of the uncompressed record, which is the same byte count
        // the zlib run compresses.
        bytes = record.size();
        benchmark::DoNotOptimize(read.count());
    }
    state.counters["record_bytes"] = double(bytes);
}

// The record is written once before the loop, so only compress2 and uncompress are timed here. The
// manager run also times writing and parsing the banks.
void zlibSameBytes(benchmark::State& state) {
    qor::CPtrArray<CAudioPresetBank> banks;
    makeBanks(int(state.range(0)), banks);
    qor::CByteBuffer record;
    delete CPresetManagerCore::writeBanksItem(banks, record);
    // compressBound gives zlib's worst-case output size, so compress2 always has enough room. The
    // output buffer is exactly the record's size, because that is what uncompress must restore.
    std::vector<uint8_t> packed(compressBound(uLong(record.size())));
    std::vector<uint8_t> back(size_t(record.size()));
    for (auto _ : state) {
        // Both sizes are reset on every iteration because zlib overwrites them with the lengths it
        // actually produced.
        uLongf packedSize = uLongf(packed.size());
        int r = compress2(packed.data(), &packedSize, record.data(), uLong(record.size()), Z_DEFAULT_COMPRESSION);
        uLongf backSize = uLongf(back.size());
        // uncompress is given packedSize, the compressed length just returned, not the capacity of
        // the buffer.
        if (r == Z_OK) r = uncompress(back.data(), &backSize, packed.data(), packedSize);
        if (r != Z_OK) state.SkipWithError("zlib failed");
        benchmark::DoNotOptimize(back.data());
    }
    state.counters["record_bytes"] = double(record.size());
}

// ---------------------------------------------------------------------------------------------------
// List rebuild

constexpr int kRows = 1000;

// A font of glyph boxes, 7 wide and 17 high.
void setFont(qor::CFontObject* object) {
    auto* font = new qor::CFont();
    // One glyph image is made for each character code from 32 to 126, each with a single 7 x 17
    // layer. An ascent of 14 plus a descent of 3 adds up to the glyph height of 17.
    for (int c = 32; c < 127; ++c) {
        auto* image = new qor::CImage();
        auto* layer = new qor::CImageLayer();
        layer->current.nominalWidth = 7;
        layer->current.nominalHeight = 17;
        layer->current.reserved = 7;
        image->layers.append(layer);
        font->setImage(c, image);
    }
    font->ascent = 14;
    font->descent = 3;
    font->bodyInset = 3;
    // Every style slot is set to null except the regular one, so only the regular style has a
    // font.
    object->styles.setCount(qor::CFontObject::kStyleCount);
    for (int i = 0; i < qor::CFontObject::kStyleCount; ++i) object->styles[i] = nullptr;
    object->styles[qor::CFontObject::kRegular] = font;
}

// Made as the description loader makes it; `finish` false leaves the ready stage to the caller.
qor::CObject* make(qor::CObject* parent, const char* tag, const char* name,
                   std::initializer_list<std::pair<const char*, const char*>> attrs, bool finish = true) {
    qor::CAttrMap map;
    for (const auto& [k, v] : attrs) map.findOrInsertText(k).setText(v);
    qor::CObject* child = nullptr;
    qor::CError* error = parent->addChild(child, qor::CString(tag), qor::CString(name), false);
    if (!error && child) {
        // The pointer refers to the local map only while init runs and is cleared afterwards, so
        // the child never holds the address of the map after this function returns.
        child->pendingAttributes = &map;
        error = child->init();
        child->pendingAttributes = nullptr;
        if (!error) error = child->postInit();
        if (!error && finish) error = child->initChilds();
    }
    // Any error from adding or starting the child prints the tag, the name and the error text,
    // then aborts the program.
    if (error) {
        qor::CString text;
        qor::CError::takeText(error, text, true);
        std::fprintf(stderr, "%s %s: %s\n", tag, name, text.toUtf8().c_str());
        std::abort();
    }
    return child;
}

const qor::CCreatorEntry* benchCreators() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("bench:dynamic-palette", qor::CDynamicPalette),
                                               QOR_CREATOR_END};
    return table;
}

// A manager without a bank list (its presets are shared bank 0's) holding 1000 presets, its list placed
// 300 x 400.
qor::CPresetManager* listManager() {
    // The lambda runs only on the first call. managerListRebuild and rowTexts therefore work on
    // the same manager and the same 1000 presets.
    static qor::CPresetManager* made = [] {
        using namespace qor;
        if (CError* error = buildClassRegistry({coreCreatorTable(), windowCreatorTable(), CView::creatorTable(),
                                                CTextView::creatorTable(), bindingCreatorTable(),
                                                uiSettingsCreatorTable(), timerCreatorTable(), managerCreatorTable(),
                                                uiResourceCreatorTable(), eventBridgeCreatorTable(), benchCreators()})) {
            logAndFree(error);
            std::abort();
        }
        CObject* root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        root->setNotifyServer(new CNotifyServer());
        CObject::setSharedRoot(root);
        // The font object is named "fonts", the name the list's font-name attribute refers to.
        setFont(static_cast<CFontObject*>(make(root, "font", "fonts", {})));
        CObject* ui = make(root, "ui:ui-event-bridge", "ui", {});
        make(ui, "ui:window-shared-data", "window-shared-data", {});
        make(ui, "bench:dynamic-palette", "palette", {});
        make(ui, "ui:global-settings", "global-settings", {});
        // finish is false, so the value list and the text view are added as children before
        // pm->initChilds runs. The preset-list-path "list" names that text view.
        auto* pm = static_cast<CPresetManager*>(
            make(ui, "ui:preset-manager", "pm", {{"is-root-view", "true"}, {"preset-list-path", "list"}}, false));
        make(pm, "ui:value-list-manual", "value-list", {});
        make(pm, "ui:textview", "list",
             {{"font-name", "fonts"},
              {"text-source", "^value-list"},
              {"text-source-single-value", "-1"},
              {"is-read-only", "true"},
              {"is-paragraph-selectable", "true"},
              {"allow-no-paragraphs", "true"},
              {"no-items-title", "<no items>"}});
        logAndFree(pm->initChilds());
        auto* bank = new CAudioPresetBank;
        bank->name = CString("Big");
        bank->resize(kRows);
        for (int p = 0; p < kRows; ++p) {
            bank->preset(p)->name = CString("QRTG:Preset ");
            bank->preset(p)->name.append(CString::fromInt(p));
        }
        pm->presetCore.sharedBanks.append(bank);
        // The list's total and clip rectangles are set to 300 x 400 and an area update is run, so
        // the list has a size before any rebuild is timed.
        CRealRect rect{0, 0, 300, 400};
        pm->presetList->area->totalRect = rect;
        pm->presetList->area->clipRect = rect;
        logAndFree(pm->presetList->handleViewAreaUpdate(rect, rect));
        return pm;
    }();
    return made;
}

void managerListRebuild(benchmark::State& state) {
    qor::CPresetManager* pm = listManager();
    // The selection is set once before the loop, to row 500 of 1000, so every rebuild has an
    // in-range selection to validate.
    pm->presetList->wrapper->selectedParagraph = kRows / 2;
    for (auto _ : state) {
        qor::CError* error = pm->rebuildLists();
        if (error) state.SkipWithError("rebuild failed");
        delete error;
        benchmark::DoNotOptimize(pm->presetList->wrapper->paragraphCount());
    }
    // After the loop, the check confirms that the rebuild produced one paragraph for each of the
    // 1000 presets.
    if (pm->presetList->wrapper->paragraphCount() != kRows) state.SkipWithError("rows missing");
    state.counters["rows"] = double(pm->presetList->wrapper->paragraphCount());
}

void rowTexts(benchmark::State& state) {
    qor::CPresetManager* pm = listManager();
    for (auto _ : state) {
        // The array is created anew on every iteration, so its allocation is timed together with
        // building the titles of bank 0.
        qor::CStringArray titles;
        pm->presetCore.getPresetTitles(0, titles);
        benchmark::DoNotOptimize(titles.count());
    }
}

} // namespace

// Each store-and-read run is registered directly before the zlib run with the same bank count, so
// the two appear side by side in the output.
BENCHMARK(managerListRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(rowTexts)->Unit(benchmark::kMicrosecond);
BENCHMARK(managerStoreAndRead)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibSameBytes)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(managerStoreAndRead)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibSameBytes)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(managerStoreAndRead)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibSameBytes)->Arg(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

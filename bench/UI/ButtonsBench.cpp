// A row of 20 framed buttons (60 x 24 each, two to a 128 x 128 sector, ten sectors), each row next to a
// named reference of the same run:
//   BM_ButtonsRowFull     every button prepared and drawn into the sectors it covers (a full repaint)
//   BM_ButtonsRowMemcpy   the reference: memcpy of the 20 buttons' pixels (20 x 60 x 24), there and back
//   BM_ButtonsHover       the pointer enters and leaves one button: its "hover" state on and off, the
//                         button drawn again after each change
//   BM_ButtonsHoverMemcpy the reference: memcpy of one button's pixels, twice there and back
// Read the ratios: full / memcpy, hover / hover memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ViewsBenchSupport.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CLinearBitmap.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/Controls/CButton.h"

using namespace qor;

namespace {

constexpr int kButtons = 20;
constexpr int kWidth = 60;
constexpr int kHeight = 24;
constexpr int kStep = 64; // two buttons to a sector
constexpr int kSector = 128;

const CCreatorEntry* benchCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("bench:dynamic-palette", CDynamicPalette),
        QOR_CREATOR("ui:button-base", CButton),
        QOR_CREATOR_END,
    };
    return table;
}

using viewsbench::tintedImage;

CImageSet& frameImages() {
    static CImageSet set;
    if (!set.image(0)) {
        for (int i = 0; i < 4; ++i)
            set.setImage(i, tintedImage(6, 6, 0));
        for (int i = 4; i < 8; ++i)
            set.setImage(i, tintedImage(8, 8, i == 5 ? 1 : 0));
    }
    return set;
}

// Every colour of the palette one grey, so that the frames draw.
void greyPalette() {
    auto* palette = dynamic_cast<CDynamicPalette*>(viewsbench::ui(benchCreators())->findChild(CString("palette")));
    if (!palette) std::abort();
    uint8_t* t = palette->defaultColor.makeOwnTable();
    for (int i = 0; i < 3 * 256; ++i)
        t[i] = 150;
    palette->defaultColor.opacity = 1.0;
}

struct Row {
    Row() {
        greyPalette();
        CAttrMap rootAttrs;
        rootAttrs.findOrInsertText("is-root-view").setString(CString("true"));
        logAndFree(viewsbench::ui(benchCreators())->createChild(root, CString("ui:view"), CString("buttons-row"), false,
                                                                nullptr, &rootAttrs));
        if (!root) std::abort();
        viewsbench::place(root, {0, 0, double(kButtons * kStep), double(kSector)});
        for (int i = 0; i < kButtons; ++i) {
            CAttrMap attrs;
            attrs.findOrInsertText("has-borders").setString(CString("true"));
            CButton* b = nullptr;
            logAndFree(root->createChild(b, CString("ui:button-base"), CString("button"), false, nullptr, &attrs));
            if (!b) std::abort();
            b->imageSet = &frameImages();
            viewsbench::place(b, {double(i * kStep + 2), 50.0, double(kWidth), double(kHeight)});
            buttons.push_back(b);
        }
        delete sector.resize(kSector, kSector);
        std::memset(sector.pixels, 40, size_t(kSector) * kSector * 4);
    }
    ~Row() {
        for (CButton* b : buttons)
            b->imageSet = nullptr;
        CObject::destroyObject(root);
    }
    // Draws button i into the sector it lies in.
    void draw(int i, int32_t frame) {
        CButton* b = buttons[size_t(i)];
        b->prepareDrawOnce(frame);
        const int column = (i * kStep) / kSector;
        b->renderSector(sector, column, 0, CIntRect{column * kSector, 0, kSector, kSector});
    }

    CView* root = nullptr;
    std::vector<CButton*> buttons;
    CLinearBitmap sector;
};

void BM_ButtonsRowFull(benchmark::State& state) {
    Row row;
    // A row that draws nothing would measure nothing.
    row.draw(0, 1);
    size_t changed = 0;
    for (size_t k = 0; k < size_t(kSector) * kSector * 4; ++k)
        changed += row.sector.pixels[k] != 40;
    if (changed == 0) {
        state.SkipWithError("the buttons drew nothing");
        return;
    }
    int32_t frame = 1;
    for (auto _ : state) {
        ++frame;
        for (int i = 0; i < kButtons; ++i) {
            row.buttons[size_t(i)]->isFrameDirty = true; // laid out again, as after a new area
            row.draw(i, frame);
        }
        benchmark::DoNotOptimize(row.sector.pixels);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kButtons);
}
BENCHMARK(BM_ButtonsRowFull);

void BM_ButtonsRowMemcpy(benchmark::State& state) {
    viewsbench::copyThereAndBack(state, size_t(kButtons) * kWidth * kHeight * 4);
    state.SetItemsProcessed(int64_t(state.iterations()) * kButtons);
}
BENCHMARK(BM_ButtonsRowMemcpy);

void BM_ButtonsHover(benchmark::State& state) {
    Row row;
    CButton* b = row.buttons[7];
    int32_t frame = 0;
    for (auto _ : state) {
        logAndFree(b->runEvent(CString("mouse-enter")));
        row.draw(7, ++frame);
        logAndFree(b->runEvent(CString("mouse-exit")));
        row.draw(7, ++frame);
        benchmark::DoNotOptimize(row.sector.pixels);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_ButtonsHover);

void BM_ButtonsHoverMemcpy(benchmark::State& state) {
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            std::memcpy(to.data(), from.data(), from.size());
            benchmark::ClobberMemory();
            std::memcpy(from.data(), to.data(), from.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_ButtonsHoverMemcpy);

} // namespace

BENCHMARK_MAIN();

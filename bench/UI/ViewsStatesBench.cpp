// The state layer, the frame with a picture and the gradient column, each row next to a named reference
// of the same run:
//   BM_ViewsApplyStates        one hover change of a view with 5 registered states of 5 attributes each
//                              (4 of them on): the composition and its 7 attribute writes
//   BM_ViewsApplyStatesPlain   the reference: a plain loop making the same 7 setAttribute calls
//   BM_ViewsFramedPicture      a framed panel (nine cells) with a picture inside, one 128 x 128 sector
//   BM_ViewsFramedMemcpy       the reference: memcpy of the two views' pixels (2 x 128 x 128)
//   BM_ViewsGradientColumn     a new 512-row gradient column (the panel's height changing)
//   BM_ViewsGradientFill       the reference: a plain loop filling 32 x 512 pixels with a row alpha
// Read the ratios: states / plain, framed / memcpy, column / fill.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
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
#include "UI/CViewCommand.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGlobalTexture.h"
#include "UI/Controls/CPicture.h"

using namespace qor;

namespace {

const CCreatorEntry* benchCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("bench:dynamic-palette", CDynamicPalette),
        QOR_CREATOR_END,
    };
    return table;
}

CObject* ui() {
    return viewsbench::ui(benchCreators());
}

template <class T>
T* makeChild(CObject* parent, const char* tag, const char* name,
             const std::vector<std::pair<const char*, const char*>>& attrs) {
    CAttrMap map;
    for (const auto& [k, v] : attrs)
        map.findOrInsertText(k).setString(CString(v));
    T* made = nullptr;
    logAndFree(parent->createChild(made, CString(tag), CString(name), false, nullptr, &map));
    if (!made) std::abort();
    return made;
}

using viewsbench::place;

using viewsbench::tintedImage;

const char* const kStateAttrs = "t1 t2 t3 t4 t5";

void BM_ViewsApplyStates(benchmark::State& state) {
    CView* root = makeChild<CView>(ui(), "ui:view", "states-root", {{"is-root-view", "true"}});
    CView* view = makeChild<CView>(root, "ui:view", "v", {});
    for (const char* name : {"active", "b-state", "focus", "hover", "pushed"})
        makeChild<CViewState>(view, "ui:view-state", name,
                              {{"state-name", name}, {"state-attrs", kStateAttrs}, {"t1", name}, {"t2", "2"},
                               {"t3", "x"}, {"t4", "true"}, {"t5", "0.5"}});
    logAndFree(view->setState(CString("active b-state focus pushed"), false));
    const CString hover("hover");
    for (auto _ : state) {
        logAndFree(view->setState(hover, false));
        logAndFree(view->unsetState(hover, false));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    CObject::destroyObject(root);
}
BENCHMARK(BM_ViewsApplyStates);

void BM_ViewsApplyStatesPlain(benchmark::State& state) {
    CView* root = makeChild<CView>(ui(), "ui:view", "plain-root", {{"is-root-view", "true"}});
    CView* view = makeChild<CView>(root, "ui:view", "v", {});
    const CString names[] = {CString("duration"), CString("morph-duration"), CString("t1"), CString("t2"),
                             CString("t3"), CString("t4"), CString("t5")};
    const CString values[] = {CString(""), CString(""), CString("pushed"), CString("2"), CString("x"),
                              CString("true"), CString("0.5")};
    for (auto _ : state) {
        for (int change = 0; change < 2; ++change)
            for (int i = 0; i < 7; ++i)
                logAndFree(view->setAttribute(names[i], values[i], true));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    CObject::destroyObject(root);
}
BENCHMARK(BM_ViewsApplyStatesPlain);

void BM_ViewsFramedPicture(benchmark::State& state) {
    static CImageSet frameSet, pictureSet;
    if (!frameSet.image(0)) {
        for (int i = 0; i < 4; ++i)
            frameSet.setImage(i, tintedImage(8, 8, 0));
        for (int i = 4; i < 8; ++i)
            frameSet.setImage(i, tintedImage(10, 10, i == 5 ? 1 : 0));
        pictureSet.setImage(0, tintedImage(40, 40, 0));
    }
    CView* root = makeChild<CView>(ui(), "ui:view", "framed-root", {{"is-root-view", "true"}});
    place(root, {0, 0, 256, 256});
    CFrame* frame = makeChild<CFrame>(root, "ui:frame", "frame", {{"has-borders", "true"}});
    frame->imageSet = &frameSet;
    place(frame, {0, 0, 128, 128});
    CPicture* picture = makeChild<CPicture>(root, "ui:picture", "picture",
                                            {{"crop", "0"}, {"pic-alignment-h", "center"}, {"pic-alignment-v", "center"}});
    picture->imageSet = &pictureSet;
    place(picture, {10, 10, 108, 108});
    CLinearBitmap sector;
    delete sector.resize(128, 128);
    std::memset(sector.pixels, 40, size_t(128) * 128 * 4);
    int32_t frameNumber = 0;
    for (auto _ : state) {
        ++frameNumber;
        frame->isFrameDirty = true; // laid out again each pass, as after an area change
        frame->prepareDrawOnce(frameNumber);
        picture->prepareDrawOnce(frameNumber);
        frame->renderSector(sector, 0, 0, CIntRect{0, 0, 128, 128});
        picture->renderSector(sector, 0, 0, CIntRect{0, 0, 128, 128});
        benchmark::DoNotOptimize(sector.pixels);
    }
    frame->imageSet = picture->imageSet = nullptr;
    CObject::destroyObject(root);
}
BENCHMARK(BM_ViewsFramedPicture);

void BM_ViewsFramedMemcpy(benchmark::State& state) {
    viewsbench::copyThereAndBack(state, size_t(128) * 128 * 4);
}
BENCHMARK(BM_ViewsFramedMemcpy);

void BM_ViewsGradientColumn(benchmark::State& state) {
    CView* root = makeChild<CView>(ui(), "ui:view", "gradient-root", {{"is-root-view", "true"}});
    place(root, {0, 0, 256, 1024});
    CGradient* gradient = makeChild<CGradient>(root, "ui:overlay-gradient", "g", {{"crop", "0"}});
    bool tall = false;
    for (auto _ : state) {
        tall = !tall;
        // 600 and 700 both give 512 rows: the remembered height is cleared to force a new column.
        gradient->gradientHeight = 0;
        place(gradient, {0, 0, 64, tall ? 600.0 : 700.0});
        benchmark::DoNotOptimize(gradient->gradientLayer);
    }
    CObject::destroyObject(root);
}
BENCHMARK(BM_ViewsGradientColumn);

void BM_ViewsGradientFill(benchmark::State& state) {
    std::vector<uint8_t> pixels(size_t(32) * 512 * 4);
    for (auto _ : state) {
        for (int r = 0; r < 512; ++r) {
            uint8_t* row = pixels.data() + size_t(r) * 32 * 4;
            const uint8_t alpha = uint8_t(r < 256 ? r : 511 - r);
            for (int x = 0; x < 32; ++x) {
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
                row[x * 4 + 3] = alpha;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ViewsGradientFill);

} // namespace

BENCHMARK_MAIN();

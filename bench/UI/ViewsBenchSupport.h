// The shared tree of the view benchmarks and the placing of a view as a layout pass places it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CImage.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"

namespace viewsbench {

// The object "ui" of a shared tree built once per program: the class registry with the view classes
// and `extra` (which must give "bench:dynamic-palette"), the window shared data and the palette.
inline qor::CObject* ui(const qor::CCreatorEntry* extra) {
    using namespace qor;
    static CObject* made = [extra] {
        if (CError* error = buildClassRegistry({coreCreatorTable(), windowCreatorTable(), CView::creatorTable(), extra})) {
            logAndFree(error);
            std::abort();
        }
        CObject* root = CObject::create(&baseDescriptor());
        root->initAsRoot();
        CObject::setSharedRoot(root);
        CObject* top = nullptr;
        logAndFree(root->createChild(top, CString("core:object"), CString("ui"), false, nullptr, nullptr));
        CObject* child = nullptr;
        logAndFree(top->createChild(child, CString("ui:window-shared-data"), CString("window-shared-data"), false,
                                    nullptr, nullptr));
        logAndFree(top->createChild(child, CString("bench:dynamic-palette"), CString("palette"), false, nullptr,
                                    nullptr));
        return top;
    }();
    return made;
}

// A one-layer image of w x h pixels, white, every seventh byte's alpha half, tinted by the colour slot.
inline qor::CImage* tintedImage(int w, int h, int slot) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 255);
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = uint8_t(i % 7 == 0 ? 128 : 255);
    auto* image = new qor::CImage();
    auto* layer = new qor::CImageLayer();
    qor::CImage::setLayerPixels(layer, 1.0, slot, px.data(), w, h, 32, 0, 0, 0, 0, 0.0, 2, false);
    image->layers.append(layer);
    return image;
}

// Gives the view both rectangles.
inline void place(qor::CView* view, const qor::CRealRect& r) {
    view->area->totalRect = r;
    view->area->clipRect = r;
    qor::logAndFree(view->handleViewAreaUpdate(r, r));
}

// The memcpy reference: the bytes copied there and back in each iteration.
inline void copyThereAndBack(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(from.data(), to.data(), bytes);
        benchmark::ClobberMemory();
    }
}

} // namespace viewsbench

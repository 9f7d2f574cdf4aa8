// The render pass and the paint of a window: the views' redraw requests become dirty sectors, each dirty
// sector is redrawn (in a sector whose static background is cached, only its dirty rectangle and only
// from the first dynamic view up), and painting puts the sector bitmaps on screen.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CError.h"
#include "Platform/MessagePump.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CWindowSystem.h"
#include "UI/UINumbers.h"

namespace qor {

namespace {

// The render time of the process: whole milliseconds of the pump clock counted since the first pass
// (user-interface threads only, like every pass). Only forward steps of the clock count: the time never
// goes back and goes on from where it stood should the clock ever start again lower (the manual clock of
// the tests does).
bool renderClockStarted = false;
uint64_t lastRenderClock = 0;
uint64_t renderElapsedMs = 0;
double currentRenderTime = 0.0;

void updateRenderTime() {
    const uint64_t now = sys::pumpClockMs();
    if (renderClockStarted && now > lastRenderClock) renderElapsedMs += now - lastRenderClock;
    renderClockStarted = true;
    lastRenderClock = now;
    currentRenderTime = double(renderElapsedMs) / 1000.0;
}

int32_t clampSector(double v) {
    if (!(v > 0.0)) return 0;
    return v > CSector::kSize ? CSector::kSize : int32_t(v);
}

} // namespace

double renderTime() {
    return currentRenderTime;
}

CError* CWindowRenderer::render() {
    ++frameCount;
    if (CError* error = notify(CString("render"), false)) return passError(error, fullName);
    updateRenderTime();
    if (CWindowSharedData* shared = sharedData()) {
        shared->hidInfo.previousX = shared->hidInfo.x;
        shared->hidInfo.previousY = shared->hidInfo.y;
    }
    if (!sectorMap || !rootView || sectorMap->busy) return nullptr;

    // The views' state: the layout, then the redraw requests as dirty sectors.
    if (CError* error = rootView->viewUpdateLayout()) {
        error = passError(error, fullName);
        return passError(error, fullName);
    }
    CArray<CWindowView*> redraw;
    rootView->viewTakeRedrawList(redraw);
    for (CWindowView* view : redraw) {
        CViewRedrawRequest& request = view->viewRedrawRequest();
        if (request.isWhole || request.rects.isEmpty()) {
            sectorMap->invalidateViewRect(view->sectorClipRect(), view);
        } else {
            for (const CRealRect& r : request.rects)
                sectorMap->invalidateViewRect(r, view);
        }
        request.clear();
    }

    // Collect the views each dirty sector draws in this pass.
    for (const CSectorIndex& index : sectorMap->dirtyList) {
        CSector* s = sectorMap->sector(index.column, index.row);
        if (!s) continue;
        s->drawList.setCount(0);
        for (auto it = s->views.begin(); it != s->views.end(); ++it) {
            for (CSectorView* v : it->value) {
                if (v->sectorVisible() && static_cast<CWindowView*>(v)->viewPrepareDrawOnce(frameCount))
                    s->drawList.append(v);
            }
        }
    }

    // Draw.
    for (const CSectorIndex& index : sectorMap->dirtyList) {
        CSector* s = sectorMap->sector(index.column, index.row);
        if (!s || s->drawList.isEmpty()) continue;
        s->waitForPut(); // the screen may still be reading the bitmap's last picture
        const int32_t left = index.column * CSector::kSize, top = index.row * CSector::kSize;
        CIntRect rect{0, 0, CSector::kSize, CSector::kSize};
        bool partial = false;
        if (!s->valid) {
            // A whole redraw starts from black, as the sector's first draw did: where no view paints
            // opaquely, what an earlier pass left (a view since hidden or moved, translucent edges drawn
            // over themselves again) must not show.
            for (int32_t y = 0; y < s->height; ++y)
                std::memset(s->pixelRow(y), 0, size_t(s->width) * 4);
        }
        if (s->valid) {
            const int32_t x0 = clampSector(std::floor(s->dirty.x) - left);
            const int32_t y0 = clampSector(std::floor(s->dirty.y) - top);
            const int32_t x1 = clampSector(std::floor(s->dirty.x) - left + std::floor(s->dirty.width) + 1.0);
            const int32_t y1 = clampSector(std::floor(s->dirty.y) - top + std::floor(s->dirty.height) + 1.0);
            rect = CIntRect{x0, y0, x1 - x0, y1 - y0};
            s->copyRect(s->cache, rect);
            partial = true;
        }
        for (CSectorView* v : s->drawList) {
            if (v->sectorIsDynamic()) {
                partial = false;
                if (!s->valid) {
                    s->cache.copyFrom(*s);
                    s->valid = true;
                }
            } else if (partial) {
                continue;
            }
            static_cast<CWindowView*>(v)->viewRenderSector(*s, index.column, index.row, rect);
        }
        if (!s->valid) {
            s->cache.copyFrom(*s);
            s->valid = true;
        }
        s->dirty = CRealRect();
        s->drawList.setCount(0);
        sectorMap->drawn.append(index);
    }

    // A move waiting for the new content.
    if (!isChildWindow && isBoundsPending && windowHandle) {
        isBoundsPending = false;
        double w = 0, h = 0;
        getRootSize(w, h);
        windowSystem().setWindowBounds(windowHandle, nearest(x), nearest(y), nearest(w), nearest(h));
        requestOrigin();
    }
    sectorMap->invalidateDrawn(sectorWindow);
    return nullptr;
}

void CWindowRenderer::renderIdle() {
    CGlobalSettings* settings = globalSettings.resolve();
    if (!isPluginVst || !isMainWindow || !settings || !settings->isBuiltinRefresh) return;
    if (CError* error = render()) {
        logError(error);
        delete error;
    }
}

CError* CWindowRenderer::onRenderTimer() {
    CGlobalSettings* settings = globalSettings.resolve();
    if (settings && settings->isBuiltinRefresh && isMainWindow && isPluginVst) return nullptr;
    if (CError* error = render()) return passError(error, fullName);
    return nullptr;
}

CError* CWindowRenderer::onPaint(CAttrMap* params) {
    if (!sectorMap || sectorMap->busy || !params) return nullptr;
    auto real = [params](const char* name) {
        auto it = params->find(CString(name));
        return it ? it->value.getReal(0.0) : 0.0;
    };
    const CRealRect rect{real("x"), real("y"), real("width"), real("height")};
    sectorMap->paint(paintTarget, rect);
    return nullptr;
}

void CWindowRenderer::getRootSize(double& width, double& height) const {
    width = height = 0.0;
    if (!rootView) return;
    const CRealRect clip = rootView->sectorClipRect();
    width = clip.width;
    height = clip.height;
}

void CWindowRenderer::CSectorWindowOf::invalidateArea(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (renderer.windowHandle) windowSystem().invalidate(renderer.windowHandle, left, top, right, bottom);
}

void CWindowRenderer::CPaintTarget::putBitmap(const CLinearBitmapDC& bitmap, int32_t x, int32_t y) {
    if (renderer.windowHandle) windowSystem().putBitmap(renderer.windowHandle, bitmap, x, y);
}

} // namespace qor

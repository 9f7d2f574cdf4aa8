// The fixture of the curve editor's drawing, geometry and file cases: the surface model's fixture with
// a surface that logs every drawing call it makes, an image set of known sizes, and layers whose points
// a case writes straight into the records.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "SurfaceSupport.h"

#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"

namespace curvetest {

using namespace surftest;

// A scripted surface that logs its drawing calls (with the colour table's base name at the time) and
// still draws them.
class SpySurface : public ScriptedSurface {
public:
    void drawSurfaceImage(int32_t image, int32_t x, int32_t y, int32_t clipArea, double opacity, bool isTiledH,
                          bool isTiledV) override {
        char line[160];
        std::snprintf(line, sizeof line, "image %d at %d,%d clip %d opacity %g%s%s [%s]", int(image), int(x), int(y),
                      int(clipArea), opacity, isTiledH ? " tiled-h" : "", isTiledV ? " tiled-v" : "", base().c_str());
        calls.push_back(line);
        ScriptedSurface::drawSurfaceImage(image, x, y, clipArea, opacity, isTiledH, isTiledV);
    }
    void fillSurfaceArea(int32_t clipArea, int32_t colorSlot) override {
        char line[96];
        std::snprintf(line, sizeof line, "fill clip %d slot %d", int(clipArea), int(colorSlot));
        calls.push_back(line);
        ScriptedSurface::fillSurfaceArea(clipArea, colorSlot);
    }
    void drawSurfacePolyline(const qor::CArray<qor::CDoublePoint>& points, int32_t colorSlot) override {
        char line[160];
        std::snprintf(line, sizeof line, "line %g,%g to %g,%g slot %d width %g", points[0].x, points[0].y, points[1].x,
                      points[1].y, int(colorSlot), brush ? brush->width : -1.0);
        calls.push_back(line);
        ScriptedSurface::drawSurfacePolyline(points, colorSlot);
    }
    std::string base() const { return colors ? colors->baseName.toUtf8() : std::string(); }
    // The calls logged since the last take.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    std::vector<std::string> calls;
};

// Counts the surface's "slider-count-changed" events it listens to.
class SliderCountListener : public qor::CObject {
public:
    static void registerHandlers(qor::CClassDescriptor* d) {
        qor::CObject::registerHandlers(d);
        d->setEventHandler(qor::CString("slider-count-changed"), [](qor::CObject* o) {
            ++static_cast<SliderCountListener*>(o)->count;
            return static_cast<qor::CError*>(nullptr);
        });
    }
    int count = 0;
};

inline const qor::CCreatorEntry* curveDrawCreatorTable() {
    static const qor::CCreatorEntry table[] = {QOR_CREATOR("test:spy-surface", SpySurface),
                                               QOR_CREATOR("test:slider-count-listener", SliderCountListener),
                                               QOR_CREATOR_END};
    return table;
}

// An image of one layer in colour slot 0, w x h, its hot spot at (-ox, -oy) from its top left corner.
inline qor::CImage* sizedImage(int w, int h, int ox = 0, int oy = 0, const std::vector<uint8_t>* alpha = nullptr) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 255);
    if (alpha)
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
            px[i * 4 + 3] = (*alpha)[i];
    auto* image = new qor::CImage();
    auto* layer = new qor::CImageLayer();
    qor::CImage::setLayerPixels(layer, 1.0, 0, px.data(), w, h, 32, ox, oy, 0, 0, 0.0, 2, false);
    image->layers.append(layer);
    return image;
}

// A layout variable of the view's area as the network holds it (a float).
inline double areaVariable(qor::CView* view, qor::CViewArea::Var v) {
    if (!view || !view->area || !view->area->network) return -12345.0;
    const qor::CLayoutNode* node = view->area->network->node(view->area->nodes[v]);
    return node ? double(node->value) : -12345.0;
}

class CurveDrawTree : public SurfaceEditTree {
protected:
    void SetUp() override {
        SurfaceEditTree::SetUp();
        ASSERT_EQ(errorText(qor::buildClassRegistry({qor::CView::creatorTable(), qor::CRuler::creatorTable(), curveDrawCreatorTable()})),
                  "");
    }
    void TearDown() override {
        if (spy) spy->imageSet = nullptr;
        SurfaceEditTree::TearDown();
    }
    // The logging surface with the given attributes, its bridges and the image set of known sizes.
    // `prepared`: the editor is open already (a case declared templates of its own).
    void openSpy(const Attrs& attrs = {}, bool prepared = false) {
        if (!prepared) prepareEditor();
        Attrs all{{"is-root-view", "true"},
                  {"timer-tag", "test:timer"},
                  {"interface-client", "ui.interface-client"},
                  {"color-swatch", "ui.color-swatch"}};
        all.insert(all.end(), attrs.begin(), attrs.end());
        surface = s = spy = make<SpySurface>(ui, "test:spy-surface", "surface", all);
        ASSERT_NE(spy, nullptr);
        for (const char* p : {"count", "x", "y", "bw", "dyn", "mode", "prev", "sel", "xy", "ff"})
            bridge((std::string(p) + "-bridge").c_str(), std::string("plugin.modMain.") + p);
        take();
        // Points 10 x 8 (anchors the same), knobs 20 x 10 (vertical 10 x 20), track caps 6 x 10 / 10 x 6.
        for (int v = 0; v < 4; ++v) {
            images.setImage(v, sizedImage(10, 8));
            images.setImage(30 + v, sizedImage(10, 8));
        }
        images.setImage(100, sizedImage(10, 20));
        images.setImage(102, sizedImage(10, 6));
        images.setImage(104, sizedImage(10, 6));
        images.setImage(200, sizedImage(20, 10));
        images.setImage(202, sizedImage(6, 10));
        images.setImage(204, sizedImage(6, 10));
        spy->imageSet = &images;
    }
    // A layer record with points at the given positions (sorted by x when `sorted`).
    int32_t rawLayer(const char* name, std::vector<std::pair<double, double>> points, bool editable = true,
                     bool sorted = false) {
        const int32_t l = spy->addLayer(CString(name));
        CControlSurfaceLayerData& r = layer(l);
        r.isEditable = editable;
        r.isSorted = sorted;
        for (const auto& [x, y] : points) {
            qor::CControlSurfacePoint p;
            p.x = x;
            p.y = y;
            r.points.append(p);
        }
        r.pointCount = int32_t(points.size());
        spy->sortLayerPoints(l);
        return l;
    }
    // The surface at `rect` (window pixels), as a layout pass would place it.
    void placeAt(const qor::CRealRect& rect) {
        spy->area->totalRect = rect;
        spy->area->clipRect = rect;
        ASSERT_EQ(errorText(spy->handleViewAreaUpdate(rect, rect)), "");
    }

    SpySurface* spy = nullptr;
    qor::CImageSet images;
};

} // namespace curvetest

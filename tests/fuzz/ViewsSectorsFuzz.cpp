// Random view descriptions and rectangles through the view class: a root view and three child views
// made with random "z-index", "color-slots", "shared-color", "color", "image-set-range" and
// "unclip-level" texts, then records that give views random rectangles (non-finite ones too) through
// handleViewAreaUpdate, set their opacities, add and set clip areas, change colour names and states,
// and render every sector of a 300 x 300 window with random redraw rectangles and drawing operations.
// Nothing may crash, hang or leak.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FuzzByteReader.h"
#include "FuzzViewsTree.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "UI/CLinearBitmap.h"
#include "UI/CView.h"
#include "UI/CViewColors.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

using namespace qor;

namespace {

using fuzzsupport::Reader;

// Built once on first call and shared by every view's drawing: a colour with its own table and an
// opacity of 0.75.
CColor& fuzzColor() {
    static CColor color = [] {
        CColor c;
        uint8_t* t = c.makeOwnTable();
        for (int i = 0; i < CColor::kTableBytes; ++i)
            t[i] = uint8_t(i * 7);
        c.opacity = 0.75;
        return c;
    }();
    return color;
}

// A view that draws what the record asks.
class FuzzView : public CView {
public:
    // Decodes ops bit by bit: the low byte read as signed and taken % 6 gives a clip area from -5
    // to 5 (0xFF gives -1), bits 8 to 16 minus 128 give a fill value from -128 to 383, bit 16 is
    // the polyline's flag, and bits 20 to 22 minus 2 give a colour index from -2 to 5.
    void draw() override {
        const int32_t area = int32_t(int8_t(ops & 0xFF)) % 6;
        fillClipArea(area, &fuzzColor(), int32_t(ops >> 8 & 0x1FF) - 128);
        drawDebugArea(area);
        CArray<CDoublePoint> points;
        for (int i = 0; i < 3; ++i)
            points.append(CDoublePoint{double(i * 40) + sectorX - 20.0, double(i * 30)});
        drawPolyline(points, 0.5, &fuzzColor(), 3, (ops & 0x10000) != 0);
        int32_t x = 0, y = 0, index = 0;
        getAlignedImageCoords(0, true, 0, 0, area, x, y);
        getImageColor(0, true, index);
        if (colors) colors->getColor(int32_t(ops >> 20 & 7) - 2);
    }
    // Set only by the drawing record in LLVMFuzzerTestOneInput; while it is 0, draw uses area 0
    // and fill value -128.
    uint32_t ops = 0;
};

const CCreatorEntry* fuzzCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("fuzz:view", FuzzView),
        QOR_CREATOR("fuzz:dynamic-palette", CDynamicPalette),
        QOR_CREATOR_END,
    };
    return table;
}

CObject* sharedRoot() {
    return fuzzsupport::viewsTree(fuzzCreators());
}

const char* const kWords[] = {"-2 ^.a", "3", "2 ^.none", "a||.|c", ".|Outer|Inner|Text", "^.a", "Button",
                              "/CSSelectBG", "-1", "0x7fffffff", "2147483647 ^.b", "", "|||", "r"};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

// A length byte of 0xF0 or more picks a fixed word: 240 % 14 = 2 gives "2 ^.none". Any smaller
// byte reads an input text of length % 24.
std::string word(Reader& in) {
    const uint8_t length = in.byte();
    return length >= 0xF0 ? std::string(kWords[length % kWordCount]) : in.text(length % 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, data + size};
    CObject* shared = sharedRoot();
    CObject* ui = shared->findObject(CString("ui"));
    static const char* const kNames[] = {"a", "b", "c"};
    static const char* const kAttributes[] = {"z-index", "color-slots", "shared-color", "color", "image-set-range",
                                              "unclip-level", "is-dynamic", "debug-area"};
    CAttrMap rootAttrs;
    rootAttrs.findOrInsertText("is-root-view").setString(CString("true"));
    rootAttrs.findOrInsertText("color-slots").setString(CString(word(in).c_str()));
    FuzzView* root = nullptr;
    // If the root can't be made, the run ends, because every record below needs at least one view.
    logAndFree(ui->createChild(root, CString("fuzz:view"), CString("root"), false, nullptr, &rootAttrs));
    if (!root) return 0;
    std::vector<FuzzView*> views{root};
    for (int i = 0; i < 3; ++i) {
        CAttrMap attrs;
        const int count = in.byte() % 4;
        for (int k = 0; k < count; ++k)
            attrs.findOrInsertText(kAttributes[in.byte() % 8]).setString(CString(word(in).c_str()));
        FuzzView* made = nullptr;
        // The parent is drawn from the views kept so far, so children can nest under each other as
        // well as under the root.
        CObject* parent = views[in.byte() % views.size()];
        logAndFree(parent->createChild(made, CString("fuzz:view"), CString(kNames[i]), false, nullptr, &attrs));
        // Records dereference area and colors without checking them, so only children that have
        // both are kept.
        if (made && made->area && made->colors) views.push_back(made);
    }
    // The sector map is sized to the 300 x 300 window before any view renders into it.
    if (root->sectorMap) logAndFree(root->sectorMap->resize(root, 300, 300));
    CLinearBitmap sector;
    int records = 0;
    // records is incremented before the test, so at most 63 records run on each input.
    while (in.more() && ++records < 64) {
        const uint8_t kind = in.byte();
        FuzzView* v = views[in.byte() % views.size()];
        switch (kind % 6) {
        case 0: {
            const CRealRect total{in.real(), in.real(), in.real(), in.real()};
            const CRealRect clip{in.real(), in.real(), in.real(), in.real()};
            v->area->totalRect = total;
            v->area->clipRect = clip;
            logAndFree(v->handleViewAreaUpdate(total, clip));
            break;
        }
        case 1:
            v->opacity = in.real();
            v->drawOpacity = in.real();
            break;
        case 2: {
            const int32_t index = v->addClipArea();
            // The selector runs from -1 to index: a byte of 5 with index 2 gives 5 % 4 - 1 = 0.
            v->setClipArea(int32_t(in.byte() % (index + 2)) - 1, CRealRect{in.real(), in.real(), in.real(), in.real()});
            break;
        }
        case 3:
            // Colour and slot indices run from -1 to 4.
            v->colors->setColorName(int32_t(in.byte() % 6) - 1, CString(word(in).c_str()));
            v->colors->setSlotName(int32_t(in.byte() % 6) - 1, CString(word(in).c_str()));
            v->currentLook.colorState = CString(word(in).c_str());
            break;
        case 4:
            v->isLookMorphRunning = (in.byte() & 1) != 0;
            v->blend = in.real();
            v->nextLook.colorState = CString(word(in).c_str());
            break;
        default: {
            v->ops = uint32_t(in.byte()) | uint32_t(in.byte()) << 8 | uint32_t(in.byte()) << 16;
            v->lastPrepareFrame = 0;
            v->prepareDrawOnce(int32_t(in.byte()));
            // x and y run from -128 to 127; width and height run from 0 to 255.
            const CIntRect rect{int32_t(int8_t(in.byte())), int32_t(int8_t(in.byte())), in.byte(), in.byte()};
            // 4 x 4 sectors of 128 pixels span 512, which covers the whole 300 x 300 window; every
            // kept view renders each sector in turn.
            for (int32_t row = 0; row < 4; ++row) {
                for (int32_t column = 0; column < 4; ++column) {
                    sector.resize(128, 128);
                    for (FuzzView* each : views)
                        each->renderSector(sector, column, row, rect);
                }
            }
            break;
        }
        }
    }
    // Only the root is destroyed here; the tree from sharedRoot is left in place.
    CObject::destroyObject(root);
    return 0;
}

// The gain scale left of each curve editor at the UI scales a user picks: every mark's text is drawn
// whole, inside the scale's own view (a view draws only inside its parent's area, so text running past
// the ruler is cut off).
#include "AssemblySupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/UIScale.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextView.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CRuler.h"

namespace asmtest {
namespace {

class AssemblyGainScale : public AssemblyTest {
protected:
    void TearDown() override {
        AssemblyTest::TearDown();
        qor::setUIScaleFactor(1.0);
    }
};

// The pixels of a glyph's bitmap that its drawing covers (drawn white on black), relative to the bitmap;
// false when it covers none.
bool inkOf(const qor::CImageLayer& layer, qor::CIntRect& cover) {
    const int32_t w = layer.current.pixelWidth, h = layer.current.pixelHeight;
    qor::CLinearBitmap canvas;
    if (w <= 0 || h <= 0 || errorText(canvas.resize(w, h)) != "") return false;
    for (int32_t y = 0; y < h; ++y)
        std::memset(canvas.pixelRow(y), 0, size_t(w) * 4);
    qor::CColor white;
    std::memset(white.makeOwnTable(), 255, qor::CColor::kTableBytes);
    canvas.drawImage(layer, -layer.current.xOffset, -layer.current.yOffset, qor::CIntRect{0, 0, w, h}, white, 1.0, false);
    int32_t left = w, top = h, right = -1, bottom = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = canvas.pixelRow(y) + size_t(x) * 4;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return false;
    cover = qor::CIntRect{left, top, right - left + 1, bottom - top + 1};
    return true;
}

// The window pixels that a text view's glyphs cover, as its drawing places them (the union of every
// glyph's bitmap); an empty rectangle when the text has no glyph.
qor::CRealRect inkRect(qor::CTextView* text) {
    if (!text || !text->wrapper || !text->area) return {};
    qor::CTextWrapper& w = *text->wrapper;
    w.update();
    const qor::CRealRect& a = text->area->totalRect;
    double left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (int p = 0; p < w.paragraphCount(); ++p) {
        for (const qor::CTextLine* line : w.paragraphs[p]->lines) {
            double x = text->textOffsetX + line->x + a.x;
            for (const qor::CTextRun& run : line->runs) {
                if (run.image && run.isGlyph) {
                    const double px = std::round(x);
                    const double py = std::round(line->topExtra + std::round(a.y) + line->y + run.offsetY);
                    for (int i = 0; i < run.image->layerCount(); ++i) {
                        const qor::CImageLayer* layer = run.image->layer(i);
                        if (!layer || layer->current.pixelWidth <= 0 || layer->current.pixelHeight <= 0) continue;
                        qor::CIntRect cover;
                        if (!inkOf(*layer, cover)) continue;
                        const double l = px + layer->current.xOffset + cover.x, t = py + layer->current.yOffset + cover.y;
                        const double r = l + cover.width, b = t + cover.height;
                        left = any ? std::min(left, l) : l;
                        top = any ? std::min(top, t) : t;
                        right = any ? std::max(right, r) : r;
                        bottom = any ? std::max(bottom, b) : b;
                        any = true;
                    }
                }
                x += run.advance;
                if (run.isSpace) x += line->spaceExtra;
            }
        }
    }
    return any ? qor::CRealRect{left, top, right - left, bottom - top} : qor::CRealRect{};
}

TEST_F(AssemblyGainScale, EveryMarkOfTheGainScaleIsDrawnInsideItsRulerAtEachUiScale) {
    for (double scale : {1.0, 1.25, 1.5}) {
        SCOPED_TRACE(scale);
        closeEditor();
        qor::setUIScaleFactor(scale);
        openEditor();
        for (const char* panel : {"ui.main-window.panels.eq-a", "ui.main-window.panels.eq-b"}) {
            SCOPED_TRACE(panel);
            auto* ruler = dynamic_cast<qor::CRuler*>(find(std::string(panel) + ".curve.ruler-gain"));
            ASSERT_NE(ruler, nullptr);
            ASSERT_NE(ruler->area, nullptr);
            const qor::CRealRect r = ruler->area->totalRect;
            std::vector<std::string> texts, outside;
            for (qor::CView* label : ruler->labelViews) {
                if (!label || label->ownOpacity <= 0.0) continue;
                const std::string title = attr(label, "title");
                texts.push_back(title);
                const qor::CRealRect ink = inkRect(dynamic_cast<qor::CTextView*>(label));
                EXPECT_GT(ink.width * ink.height, 0.0) << title;
                if (ink.x < r.x || ink.y < r.y || ink.x + ink.width > r.x + r.width || ink.y + ink.height > r.y + r.height) {
                    char line[200];
                    std::snprintf(line, sizeof line, "'%s' drawn at (%g %g %g %g), ruler (%g %g %g %g)", title.c_str(),
                                  ink.x, ink.y, ink.width, ink.height, r.x, r.y, r.width, r.height);
                    outside.push_back(line);
                }
            }
            // The scale runs from -12 to 12 dB with a mark every 3 dB.
            std::sort(texts.begin(), texts.end());
            EXPECT_EQ(texts, (std::vector<std::string>{"-12", "-3", "-6", "-9", "0", "12", "3", "6", "9"}));
            EXPECT_EQ(outside, std::vector<std::string>{});
        }
    }
}

} // namespace
} // namespace asmtest

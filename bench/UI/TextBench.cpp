// The text view's layout and drawing, each row next to a named reference of the same run:
//   BM_TextLayoutMarkup      10 kB of marked-up text (bold, italic, colours, superscript, breaks) in ten
//                            paragraphs, wrapped at 300 pixels and justified: a whole layout
//   BM_TextLayoutBrackets    10 kB of "[" in one paragraph, wrapped and justified: a whole layout
//   BM_TextAdvanceSum/0, /1  the references: a loop summing the advances of the characters of the same
//                            texts (0 the marked-up text, 1 the brackets)
//   BM_TextSector/100, /10000  one 128 x 128 sector of a text view of that many lines, scrolled to its
//                            middle (the counter tells the pixels drawn)
//   BM_TextSectorMemcpy      the reference: memcpy of 64 KiB (one sector's pixels)
//   BM_TextKeystroke         one key in a 1,000-character field (typed and erased in turn), compact size
//                            and highlight areas included
//   BM_TextPlainLayout       the reference: one layout of the same 1,000-character paragraph
// Read the ratios: markup / advance sum 0 and brackets / advance sum 1 (target 5x at most),
// sector / memcpy, keystroke / plain layout.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ViewsBenchSupport.h"
#include "Core/CClassRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CLinearBitmap.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CViewArea.h"
#include "UI/CViewColors.h"
#include "UI/Resources/CFontObject.h"

using namespace qor;

namespace {

// A font whose glyphs are blocks of 5 x 14 pixels (two bytes a pixel) with advances 6 to 9.
CFont* blockFont() {
    auto* font = new CFont();
    std::vector<uint8_t> px(size_t(5) * 14 * 4, 255);
    for (int c = 32; c < 127; ++c) {
        auto* image = new CImage();
        auto* layer = new CImageLayer();
        const double advance = 6 + c % 4;
        if (c == 32) {
            layer->current.nominalWidth = int32_t(advance);
            layer->current.nominalHeight = 17;
            layer->current.reserved = advance;
        } else {
            CImage::setLayerPixels(layer, 1.0, 0, px.data(), 5, 14, 32, 1, -14, int(advance) - 5, 3, advance, 2, false);
        }
        image->layers.append(layer);
        font->setImage(c, image);
    }
    font->ascent = 14;
    font->descent = 3;
    font->bodyInset = 3;
    return font;
}

CFontObject& fontObject() {
    static CFontObject* made = [] {
        auto* object = new CFontObject();
        object->styles.setCount(CFontObject::kStyleCount);
        for (int i = 0; i < CFontObject::kStyleCount; ++i) object->styles[i] = blockFont();
        return object;
    }();
    return *made;
}

std::string markupParagraph(size_t length) {
    static const char* const words[] = {"Band ", "[B]gain[/B] ", "of ", "the ", "[C1]low[/C1] ", "shelf, ",
                                        "[I]quality[/I] ", "0.71 ", "[C2]and[/C2] ", "x[SUP]2[/SUP] ",
                                        "frequency[BR]", "in ", "hertz. "};
    std::string text;
    for (size_t i = 0; text.size() < length; ++i) text += words[i % (sizeof words / sizeof *words)];
    text.resize(length);
    return text;
}

std::vector<std::string> markupText() {
    std::vector<std::string> paragraphs;
    for (int p = 0; p < 10; ++p) paragraphs.push_back(markupParagraph(1024));
    return paragraphs;
}

std::vector<std::string> bracketText() {
    return {std::string(10240, '[')};
}

void setUp(CTextWrapper& wrapper, const std::vector<std::string>& paragraphs) {
    logAndFree(wrapper.setFontObject(&fontObject()));
    wrapper.setTextWrapped(true);
    wrapper.setAlignment(CTextWrapper::kJustify);
    wrapper.setWidth(300);
    for (const std::string& p : paragraphs) wrapper.addParagraph(CString(p.c_str()));
}

void layoutRow(benchmark::State& state, const std::vector<std::string>& paragraphs) {
    CTextWrapper wrapper;
    setUp(wrapper, paragraphs);
    int64_t characters = 0;
    for (const std::string& p : paragraphs) characters += int64_t(p.size());
    for (auto _ : state) {
        wrapper.invalidate();
        wrapper.update();
        benchmark::DoNotOptimize(wrapper.textHeight);
    }
    state.SetItemsProcessed(state.iterations() * characters);
    state.counters["lines"] = double(wrapper.lineIndex.count());
}

void BM_TextLayoutMarkup(benchmark::State& state) {
    layoutRow(state, markupText());
}
BENCHMARK(BM_TextLayoutMarkup);

void BM_TextLayoutBrackets(benchmark::State& state) {
    layoutRow(state, bracketText());
}
BENCHMARK(BM_TextLayoutBrackets);

void BM_TextAdvanceSum(benchmark::State& state) {
    const std::vector<std::string> paragraphs = state.range(0) == 0 ? markupText() : bracketText();
    std::vector<CString> texts;
    int64_t characters = 0;
    for (const std::string& p : paragraphs) {
        texts.emplace_back(p.c_str());
        characters += int64_t(p.size());
    }
    const CFont* font = fontObject().style(CFontObject::kRegular);
    for (auto _ : state) {
        double sum = 0.0;
        for (const CString& text : texts) {
            const int n = text.length();
            for (int k = 0; k < n; ++k) sum += font->glyphAdvance(int32_t(text.charAt(k)));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * characters);
}
BENCHMARK(BM_TextAdvanceSum)->Arg(0)->Arg(1);

// ---------------------------------------------------------------------------------------------------
// A text view drawn into a sector.

const CCreatorEntry* benchCreators() {
    static const CCreatorEntry table[] = {
        QOR_CREATOR("bench:dynamic-palette", CDynamicPalette),
        QOR_CREATOR("bench:textview", CTextView),
        QOR_CREATOR("bench:dynamic-color", CDynamicColor),
        QOR_CREATOR_END,
    };
    return table;
}

CObject* ui() {
    return viewsbench::ui(benchCreators());
}

CColor& textColor() {
    static CColor* c = [] {
        auto* made = new CColor;
        uint8_t* t = made->makeOwnTable();
        for (int i = 0; i < 768; ++i) t[i] = uint8_t(i < 256 ? 20 : i < 512 ? 40 : 60);
        return made;
    }();
    return *c;
}

// A root text view of `lines` paragraphs of 40 characters, its colours on the shared palette.
CTextView* makeTextView(const char* name, int lines) {
    CObject* top = ui();
    auto* palette = dynamic_cast<CDynamicPalette*>(top->findObject(CString(".palette")));
    if (!palette) std::abort();
    if (!palette->dynamicColors.contains(CString("BenchText"))) {
        CDynamicColor* definition = nullptr;
        logAndFree(palette->createChild(definition, CString("bench:dynamic-color"), CString("BenchText"), false,
                                        nullptr, nullptr));
        if (!definition) std::abort();
        definition->fixedColor = &textColor();
        palette->dynamicColors.findOrInsert(CString("BenchText"))->value = definition;
    }
    CAttrMap attrs;
    attrs.findOrInsertText("is-root-view").setString(CString("true"));
    attrs.findOrInsertText("text-alignment").setString(CString("left"));
    attrs.findOrInsertText("is-read-only").setString(CString("true"));
    attrs.findOrInsertText("text-color").setString(CString("/BenchText"));
    attrs.findOrInsertText("text-color1").setString(CString("/BenchText"));
    attrs.findOrInsertText("text-color2").setString(CString("/BenchText"));
    CTextView* view = nullptr;
    logAndFree(top->createChild(view, CString("bench:textview"), CString(name), false, nullptr, &attrs));
    if (!view || !view->wrapper) std::abort();
    logAndFree(view->wrapper->setFontObject(&fontObject()));
    view->wrapper->clearParagraphs();
    const std::string line = markupParagraph(40);
    for (int i = 0; i < lines; ++i) view->wrapper->addParagraph(CString(line.c_str()));
    view->wrapper->update();
    // Scrolled so that the middle of the text shows in the window's top 256 pixels.
    const double height = view->wrapper->textHeight;
    const CRealRect total{0, -std::floor(height / 2), 400, height}, clip{0, 0, 400, 256};
    view->area->totalRect = total;
    view->area->clipRect = clip;
    logAndFree(view->handleViewAreaUpdate(total, clip));
    view->updateHighlightAreas();
    return view;
}

// Pixels of the sector that the text changed from white.
int64_t inked(const CLinearBitmap& sector) {
    int64_t count = 0;
    for (int y = 0; y < sector.height; ++y)
        for (int x = 0; x < sector.width; ++x) count += sector.pixelRow(y)[x * 4] != 255;
    return count;
}

void BM_TextSector(benchmark::State& state) {
    const int lines = int(state.range(0));
    CTextView* view = makeTextView(lines == 100 ? "sector-100" : "sector-many", lines);
    CLinearBitmap sector;
    delete sector.resize(128, 128);
    std::memset(sector.pixels, 255, size_t(128) * 128 * 4);
    view->renderSector(sector, 0, 0, CIntRect{0, 0, 128, 128});
    state.counters["inked"] = double(inked(sector));
    for (auto _ : state) {
        view->renderSector(sector, 0, 0, CIntRect{0, 0, 128, 128});
        benchmark::DoNotOptimize(sector.pixels);
    }
    CObject::destroyObject(view);
}
BENCHMARK(BM_TextSector)->Arg(100)->Arg(10000);

void BM_TextSectorMemcpy(benchmark::State& state) {
    const size_t bytes = 64 * 1024;
    std::vector<uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TextSectorMemcpy);

// ---------------------------------------------------------------------------------------------------
// A key in a long field.

std::string fieldText() {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += char('a' + (i * 7) % 26);
    for (int i = 9; i < 1000; i += 10) text[size_t(i)] = ' ';
    return text;
}

void BM_TextKeystroke(benchmark::State& state) {
    CObject* top = ui();
    CAttrMap attrs;
    attrs.findOrInsertText("is-root-view").setString(CString("true"));
    attrs.findOrInsertText("text-alignment").setString(CString("left"));
    CTextView* view = nullptr;
    logAndFree(top->createChild(view, CString("bench:textview"), CString("field"), false, nullptr, &attrs));
    if (!view || !view->wrapper) std::abort();
    logAndFree(view->wrapper->setFontObject(&fontObject()));
    view->wrapper->clearParagraphs();
    view->wrapper->addParagraph(CString(fieldText().c_str()));
    viewsbench::place(view, {0, 0, 8000, 20});
    view->wrapper->showCaret(false, false);
    view->wrapper->setPositionAtIndex(0, 500, view->wrapper->caret, false, true, false);
    CAttrMap typed, erased;
    typed.findOrInsertText("keycode").setInt('q');
    erased.findOrInsertText("keycode").setInt(CTextWrapper::kKeyBackspace);
    bool type = true;
    for (auto _ : state) {
        logAndFree(view->onKeyPress(type ? &typed : &erased));
        type = !type;
    }
    state.counters["length"] = view->wrapper->getParagraph(0).text.length();
    CObject::destroyObject(view);
}
BENCHMARK(BM_TextKeystroke);

void BM_TextPlainLayout(benchmark::State& state) {
    CTextWrapper wrapper;
    logAndFree(wrapper.setFontObject(&fontObject()));
    wrapper.setAlignment(CTextWrapper::kLeft);
    wrapper.setWidth(8000);
    wrapper.addParagraph(CString(fieldText().c_str()));
    for (auto _ : state) {
        wrapper.invalidate();
        wrapper.update();
        benchmark::DoNotOptimize(wrapper.textWidth);
    }
}
BENCHMARK(BM_TextPlainLayout);

} // namespace

BENCHMARK_MAIN();

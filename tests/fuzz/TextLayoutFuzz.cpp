// Lays out marked-up paragraphs with settings, key commands and pastes taken from the input, on a
// monospaced font (advance 7, ascent 14, descent 3). Nothing may crash or hang; run indices ascend
// inside the displayed text of their paragraph, line sizes and positions are finite, and a caret stands
// inside its paragraph (outside the active paragraph, whose places also count its prefix).
//
// Input: 8 setting bytes (width, left and right inset, flags, alignment, line-height modifier, active
// paragraph, length limit), then operations until the text part: 0xFF starts the text, any other byte
// pair (op, arg) is a key command (op < 0xF0) or a paste of the next arg bytes (op >= 0xF0). The text
// part is split into paragraphs at byte 0x01. Pastes stop after 1024 characters in all and at most 256
// operations run: every key lays out its whole paragraph again, so more would make slow inputs, not
// faults.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/CString.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"

using namespace qor;

namespace {

CImage* glyph(double advance) {
    auto* image = new CImage();
    auto* layer = new CImageLayer();
    layer->current.nominalWidth = int32_t(advance);
    layer->current.nominalHeight = 17;
    layer->current.reserved = advance;
    image->layers.append(layer);
    return image;
}

CFontObject& family() {
    static CFontObject* fonts = [] {
        auto* f = new CFontObject();
        f->styles.setCount(CFontObject::kStyleCount);
        for (int i = 0; i < CFontObject::kStyleCount; ++i) f->styles[i] = nullptr;
        auto* font = new CFont();
        for (int c = 32; c < 127; ++c) font->setImage(c, glyph(7));
        font->ascent = 14;
        font->descent = 3;
        font->bodyInset = 3;
        f->styles[CFontObject::kRegular] = font;
        return f;
    }();
    return *fonts;
}

void check(bool ok) {
    if (!ok) abort();
}

bool finite(double v) {
    return std::isfinite(v);
}

void checkLayout(CTextWrapper& w) {
    w.update();
    for (int p = 0; p < w.paragraphCount(); ++p) {
        const CTextParagraph& paragraph = w.getParagraph(p);
        const int length = w.displayedText(p).length();
        check(finite(paragraph.y) && finite(paragraph.height));
        int last = -1;
        for (const CTextLine* line : paragraph.lines) {
            check(finite(line->x) && finite(line->y) && finite(line->width) && finite(line->height));
            check(finite(line->spaceExtra) && finite(line->topExtra));
            check(line->paragraphIndex == p);
            for (const CTextRun& run : line->runs) {
                check(run.textIndex > last && run.textIndex < length);
                check(finite(run.advance) && finite(run.offsetY));
                last = run.textIndex;
            }
        }
    }
    check(finite(w.textWidth) && finite(w.textHeight));
    if (w.caret.y != -1.0) {
        const int p = w.paragraphAt(w.caret);
        // Places count displayed characters: in the active paragraph they include its prefix.
        if (p >= 0 && p != w.activeParagraph)
            check(w.caret.index >= 0 && w.caret.index <= w.getParagraph(p).text.length());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    CTextWrapper w;
    w.setFontObject(&family());
    w.insetLeft = data[1] % 32;
    w.insetRight = data[2] % 32;
    w.setWidth(double(data[0]) * 2.0);
    w.setTextWrapped(data[3] & 1);
    w.isPassword = (data[3] & 2) != 0;
    w.allowNoParagraphs = (data[3] & 4) != 0;
    w.setVerticalAlignment((data[3] & 8) ? 0 : 1);
    w.setHeight(double(data[3]));
    if (data[3] & 16) w.activePrefix = CString("[B]>[/B]");
    w.setAlignment(data[4] % 4);
    w.setLineHeightModifier(double(int8_t(data[5])) / 4.0);
    w.maxParagraphLength = data[7] % 8 == 0 ? 0 : data[7];
    w.setParagraphSpacing(double(data[6] % 16));

    // Find the text part.
    size_t ops = 8;
    size_t text = ops;
    while (text < size && data[text] != 0xFF) text += 2;
    if (text > size) text = size;
    const size_t textStart = text < size ? text + 1 : size;
    std::string current;
    for (size_t i = textStart; i < size; ++i) {
        if (data[i] == 0x01) {
            w.addParagraph(CString::fromUtf16(std::u16string(current.begin(), current.end()).c_str()));
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    CString last;
    last.resize(int(current.size()), false);
    for (size_t i = 0; i < current.size(); ++i) last.data8()[i] = current[i];
    w.addParagraph(last);
    w.setActiveParagraph(int(data[6] % 4) - 1);
    w.isSelectable = w.isHoverable = true;
    checkLayout(w);

    w.setPositionAtIndex(0, 0, w.caret, true, true, false);
    w.collapseSelection(false);
    size_t pasteBudget = 1024;
    // Every operation lays out its paragraph again, so the work grows with operations times text:
    // a bounded number of operations keeps slow inputs out of the way of real faults.
    int operations = 0;
    for (size_t i = ops; i + 1 < size && i < text && operations < 256; i += 2, ++operations) {
        const uint8_t op = data[i], arg = data[i + 1];
        if (op >= 0xF0) {
            // Paste the arg bytes that follow (as far as the operations go); the next operation
            // follows them.
            std::u16string clip;
            size_t j = i + 2;
            for (; j < text && j < i + 2 + arg && clip.size() < pasteBudget; ++j)
                clip += char16_t(data[j]);
            pasteBudget -= clip.size();
            w.pasteText(CString::fromUtf16(clip.c_str(), int(clip.size())));
            i = j - 2;
        } else if (op >= 0xE0) {
            w.placeCaretAt(double(arg), double(op - 0xE0) * 5.0, (arg & 1) != 0);
            w.trackPointer(double(arg), double(op - 0xE0) * 7.0, (arg & 2) != 0);
        } else {
            const int32_t code = op < 0x80 ? int32_t(op) : 0x7F00 + (op & 0x1F);
            bool drop = false;
            w.handleKeyCommand(code, (arg & 1) != 0, (arg & 2) != 0, drop);
        }
        checkLayout(w);
    }
    return 0;
}

// Helpers of the text cases: a monospaced fixture font (advance 7, ascent 14, descent 3, body inset 3),
// a font family holding it, and plain images.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/CString.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "UI/CTextWrapper.h"
#include "UI/Resources/CFontObject.h"
#include "TestStrings.h"

namespace texttest {

using qor::CString;

using qortest::S;

// A one-layer image of a nominal size; the reserved real is the glyph advance in fonts.
inline qor::CImage* makeImage(int width, int height, double advance) {
    auto* image = new qor::CImage();
    auto* layer = new qor::CImageLayer();
    layer->current.nominalWidth = width;
    layer->current.nominalHeight = height;
    layer->current.reserved = advance;
    image->layers.append(layer);
    return image;
}

// Glyphs for the codes 32 to 126, every one `advance` wide.
inline qor::CFont* makeFont(double advance = 7, int ascent = 14, int descent = 3, int inset = 3) {
    auto* font = new qor::CFont();
    for (int c = 32; c < 127; ++c) font->setImage(c, makeImage(int(advance), ascent + descent, advance));
    font->ascent = ascent;
    font->descent = descent;
    font->bodyInset = inset;
    return font;
}

// A font family of the fixture font in the regular slot and, optionally, a bold one that can be told
// apart by its glyph objects.
struct Fonts {
    explicit Fonts(bool withBold = true) {
        family.styles.setCount(qor::CFontObject::kStyleCount);
        for (int i = 0; i < qor::CFontObject::kStyleCount; ++i) family.styles[i] = nullptr;
        family.styles[qor::CFontObject::kRegular] = makeFont();
        if (withBold) family.styles[qor::CFontObject::kBold] = makeFont();
    }
    qor::CFont* regular() const { return family.styles[qor::CFontObject::kRegular]; }
    qor::CFont* bold() const { return family.styles[qor::CFontObject::kBold]; }
    qor::CFontObject family;
};

// The characters of the displayed text that the runs of a line show, images as '#'.
inline std::string lineText(const qor::CTextWrapper& w, int paragraph, const qor::CTextLine& line) {
    std::string out;
    const CString text = w.displayedText(paragraph);
    for (const qor::CTextRun& run : line.runs) out += run.isGlyph ? char(text.charAt(run.textIndex)) : '#';
    return out;
}

} // namespace texttest

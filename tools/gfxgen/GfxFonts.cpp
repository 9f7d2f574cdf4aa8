// The bitmap fonts: every glyph of the glyph set rendered by FreeType at each UI scale into a one-byte
// (coverage) image layer. The layer's reserved real holds the advance in whole pixels, its offsets
// place the glyph cell relative to the pen on the baseline.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "GfxGen.h"
#include "Other/CFont.h"
#include "Other/CImage.h"

namespace gfxgen {

namespace {

struct FontSpec {
    int line = 0;
    std::string file;
    std::string face;
    double size = 0.0;
    int ascent = 0, descent = 0, bodyInset = 0;
    std::map<int, std::string> signs; // character code -> sign drawn in place of the face's glyph
};

// A sign drawn in place of a glyph, as a symbol font carries them: its ink as a test of a point in
// pixels (x to the right of the pen, y up from the baseline) and its advance in whole pixels.
struct FontSign {
    std::function<bool(double, double)> ink;
    int advance = 0;
};

bool signInBox(double x, double y, double x0, double y0, double x1, double y1) {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// "delete": a waste bin standing on the baseline up to about the capital height: an outlined body with
// two ribs, and a lid over it with a grip. Its edges lie on whole pixels at every size, so that the
// strokes stay crisp.
FontSign deleteSign(double em) {
    auto px = [em](double v) { return double(std::lround(v * em)); };
    const double s = std::max(1.0, px(1.0 / 12.0)); // stroke
    const double left = 1.0, width = std::max(6.0, px(0.62));
    const double right = left + width;
    const double bodyTop = px(0.52);                 // the body's top edge, under the lid
    const double lidBottom = bodyTop + std::max(1.0, px(0.04));
    const double lidTop = lidBottom + s;
    const double gripLeft = left + std::floor(width / 3.0), gripRight = right - std::floor(width / 3.0);
    const double gripTop = lidTop + std::max(1.0, px(0.1));
    FontSign sign;
    sign.advance = int(right + 1.0 + s);
    sign.ink = [=](double x, double y) {
        if (signInBox(x, y, left - s, lidBottom, right + s, lidTop)) return true; // lid
        if (signInBox(x, y, gripLeft, lidTop, gripRight, gripTop) &&
            !signInBox(x, y, gripLeft + s, lidTop, gripRight - s, gripTop - s))
            return true; // grip
        if (y < 0.0 || y >= bodyTop) return false;
        if (x < left || x >= right) return false;
        if (x < left + s || x >= right - s || y < s) return true; // sides and bottom
        // Two ribs between the sides, clear of the bottom and the top.
        const double third = std::floor(width / 3.0);
        if (y >= s + 1.0 && y < bodyTop - 1.0) {
            for (double rib : {left + third, right - third - s})
                if (x >= rib && x < rib + s) return true;
        }
        return false;
    };
    return sign;
}

bool makeSign(const std::string& name, double em, FontSign& sign) {
    if (name == "delete") {
        sign = deleteSign(em);
        return true;
    }
    return false;
}

// Renders a sign into a coverage cell spanning cellTop..cellBottom (rows from the baseline, negative
// above it), 4 x 4 samples a pixel; gives its width and whole-pixel advance.
void renderSign(const FontSign& sign, int cellTop, int cellBottom, std::vector<uint8_t>& source, int& width,
                int& advance) {
    advance = std::max(1, sign.advance);
    width = advance;
    const int height = cellBottom - cellTop;
    source.assign(size_t(width) * size_t(height) * 4, 0);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double px = column + (sx + 0.5) / 4.0;
                    const double py = -(cellTop + row + (sy + 0.5) / 4.0); // up from the baseline
                    hits += sign.ink(px, py) ? 1 : 0;
                }
            }
            source[(size_t(row) * size_t(width) + size_t(column)) * 4 + 3] = uint8_t(std::lround(hits * 255.0 / 16.0));
        }
    }
}

bool parseCodes(const std::vector<std::string>& words, std::vector<int>& codes) {
    for (size_t i = 1; i < words.size(); ++i) {
        const size_t dash = words[i].find('-');
        int first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parseInt(words[i], first)) return false;
            last = first;
        } else if (!parseInt(words[i].substr(0, dash), first) || !parseInt(words[i].substr(dash + 1), last)) {
            return false;
        }
        if (first < 32 || last < first || last > qor::CImageSet::kMaxImageIndex) return false;
        for (int c = first; c <= last; ++c)
            codes.push_back(c);
    }
    return true;
}

// Renders one face at every scale into the font's glyph images.
bool renderFont(FT_Library library, const FontSpec& spec, const std::string& fontDir,
                const std::vector<int>& codes, const std::vector<double>& scales, qor::CFont& font,
                std::string& message) {
    FT_Face face = nullptr;
    const std::string path = fontDir + "/" + spec.face;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        message = "cannot open the font face '" + path + "'";
        return false;
    }
    std::vector<qor::CImageLayer*> layers;
    for (int code : codes) {
        auto* image = new qor::CImage();
        font.setImage(code, image);
        layers.push_back(image->layers.appendNew());
    }
    std::vector<uint8_t> source;
    bool ok = true;
    for (double scale : scales) {
        if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(spec.size * scale * 64.0)), 72, 72) != 0) {
            message = "cannot size '" + path + "'";
            ok = false;
            break;
        }
        for (size_t i = 0; i < codes.size() && ok; ++i) {
            const auto sign = spec.signs.find(codes[i]);
            if (sign != spec.signs.end()) {
                const double em = spec.size * scale;
                FontSign drawn;
                if (!makeSign(sign->second, em, drawn)) {
                    message = "unknown sign '" + sign->second + "'";
                    ok = false;
                    break;
                }
                const int cellTop = -qor::CFont::scaleMetric(spec.ascent, scale);
                const int cellBottom = qor::CFont::scaleMetric(spec.descent, scale);
                int width = 0, advance = 0;
                renderSign(drawn, cellTop, cellBottom, source, width, advance);
                qor::CImage::setLayerPixels(layers[i], scale, 0, source.data(), width, cellBottom - cellTop, 32, 0,
                                            cellTop, advance - width, 0, double(advance), 1, true);
                continue;
            }
            const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(codes[i]));
            if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT) != 0 ||
                FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0 ||
                face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
                message = "'" + path + "' has no usable glyph for code " + std::to_string(codes[i]);
                ok = false;
                break;
            }
            // The glyph cell spans the line, from the ascent line down to the descent line (further
            // when the glyph reaches beyond them), so its top lies above the baseline.
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            const int width = int(bitmap.width);
            const int glyphTop = -face->glyph->bitmap_top; // the bitmap's first row, from the baseline
            const int cellTop = std::min(-qor::CFont::scaleMetric(spec.ascent, scale), glyphTop);
            const int cellBottom =
                std::max(qor::CFont::scaleMetric(spec.descent, scale), glyphTop + int(bitmap.rows));
            const int height = cellBottom - cellTop;
            source.assign(size_t(width) * size_t(height) * 4, 0);
            for (int y = 0; y < int(bitmap.rows); ++y)
                for (int x = 0; x < width; ++x)
                    source[(size_t(y + glyphTop - cellTop) * size_t(width) + size_t(x)) * 4 + 3] =
                        bitmap.buffer[y * bitmap.pitch + x];
            const int advance = int((face->glyph->advance.x + 32) >> 6);
            qor::CImage::setLayerPixels(layers[i], scale, 0, source.empty() ? nullptr : source.data(), width,
                                        height, 32, face->glyph->bitmap_left, cellTop, advance - width, 0,
                                        double(advance), 1, true);
        }
        if (!ok) break;
    }
    FT_Done_Face(face);
    return ok;
}

} // namespace

bool generateFonts(const std::string& sourceDir, const std::string& outputDir, const std::string& fontDir,
                   std::string& message) {
    const std::string table = sourceDir + "/Fonts/fonts.txt";
    std::vector<TableLine> lines;
    if (!readTable(table, lines, message)) return false;
    std::vector<int> codes;
    std::vector<double> scales;
    std::vector<FontSpec> fonts;
    for (const TableLine& line : lines) {
        const auto& w = line.words;
        if (w[0] == "glyphs") {
            if (!parseCodes(w, codes)) {
                message = where(table, line.number, "bad glyph codes");
                return false;
            }
        } else if (w[0] == "scales") {
            for (size_t i = 1; i < w.size(); ++i) {
                double s = 0.0;
                if (!parseDouble(w[i], s) || s <= 0.0) {
                    message = where(table, line.number, "bad scale");
                    return false;
                }
                scales.push_back(s);
            }
        } else if (w[0] == "font" && w.size() == 7) {
            FontSpec spec;
            spec.line = line.number;
            spec.file = w[1];
            spec.face = w[2];
            if (!parseDouble(w[3], spec.size) || spec.size < 1.0 || !parseInt(w[4], spec.ascent) ||
                !parseInt(w[5], spec.descent) || !parseInt(w[6], spec.bodyInset)) {
                message = where(table, line.number, "bad font line");
                return false;
            }
            fonts.push_back(spec);
        } else if (w[0] == "sign" && w.size() == 4) {
            int code = 0;
            auto font = std::find_if(fonts.begin(), fonts.end(), [&](const FontSpec& f) { return f.file == w[1]; });
            FontSign probe;
            if (font == fonts.end() || !parseInt(w[2], code) ||
                std::find(codes.begin(), codes.end(), code) == codes.end() || !makeSign(w[3], 12.0, probe)) {
                message = where(table, line.number, "bad sign line (a font above, a code of the glyph set, a sign)");
                return false;
            }
            font->signs[code] = w[3];
        } else {
            message = where(table, line.number, "unknown line '" + w[0] + "'");
            return false;
        }
    }
    if (codes.empty() || scales.empty()) {
        message = table + ": needs glyphs and scales";
        return false;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        message = "FreeType does not start";
        return false;
    }
    bool ok = true;
    for (const FontSpec& spec : fonts) {
        qor::CFont font;
        font.ascent = spec.ascent;
        font.descent = spec.descent;
        font.bodyInset = spec.bodyInset;
        ok = renderFont(library, spec, fontDir, codes, scales, font, message) &&
             writeDataSet(font, outputDir + "/Fonts/" + spec.file, message);
        if (!ok) break;
    }
    FT_Done_FreeType(library);
    return ok;
}

} // namespace gfxgen

// The bitmap fonts: every glyph of the glyph set rendered by FreeType at each UI scale into a one-byte
// (coverage) image layer. The layer's reserved real holds the advance in whole pixels, its offsets
// place the glyph cell relative to the pen on the baseline.
#include <algorithm>
#include <cmath>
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
};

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

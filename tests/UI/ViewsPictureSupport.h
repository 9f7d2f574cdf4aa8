// Helpers of the frame, picture and overlay cases: images made in memory, a view's sectors rendered into
// one bitmap, and PNG files of 8-bit RGB pictures (written, and read back when written this way).
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Other/CImage.h"
#include "Other/CImageSet.h"
#include "ViewsSupport.h"

namespace viewstest {

// An image of one tinted layer (two bytes a pixel: the top shade and the alpha from `alpha`), w x h, in the
// colour slot given: it shows in the colour of its slot.
inline qor::CImage* makeImage(int w, int h, int slot, const std::function<uint8_t(int, int)>& alpha) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] = alpha(x, y);
    auto* image = new qor::CImage();
    auto* layer = new qor::CImageLayer();
    qor::CImage::setLayerPixels(layer, 1.0, slot, px.data(), w, h, 32, 0, 0, 0, 0, 0.0, 2, false);
    image->layers.append(layer);
    return image;
}

inline qor::CImage* solidImage(int w, int h, int slot = 0) {
    return makeImage(w, h, slot, [](int, int) { return uint8_t(255); });
}

// Renders the views, in the order given, into a w x h picture sector by sector, as the window's render
// pass does (prepared once per pass).
inline void renderViews(const std::vector<qor::CView*>& views, int w, int h, qor::CLinearBitmap& out,
                        int32_t frame, uint8_t background = 255) {
    out.resize(w, h);
    for (int y = 0; y < h; ++y)
        std::memset(out.pixelRow(y), background, size_t(w) * 4);
    for (qor::CView* view : views)
        view->prepareDrawOnce(frame);
    qor::CLinearBitmap sector;
    for (int row = 0; row * 128 < h; ++row) {
        for (int column = 0; column * 128 < w; ++column) {
            fillBitmap(sector, 128, 128, background);
            for (qor::CView* view : views) {
                if (view->prepareDrawOnce(frame)) view->renderSector(sector, column, row, {0, 0, 128, 128});
            }
            for (int y = 0; y < 128 && row * 128 + y < h; ++y) {
                const int n = std::min(128, w - column * 128);
                std::memcpy(out.pixelRow(row * 128 + y) + size_t(column) * 128 * 4, sector.pixelRow(y), size_t(n) * 4);
            }
        }
    }
}

// PNG of the picture's red, green and blue (the bitmap holds blue, green, red per pixel).
inline bool savePng(const std::string& path, const qor::CLinearBitmap& bitmap) {
    auto be32 = [](std::vector<uint8_t>& to, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            to.push_back(uint8_t(v >> shift));
    };
    std::vector<uint8_t> rows;
    for (int y = 0; y < bitmap.height; ++y) {
        rows.push_back(0);
        const uint8_t* p = bitmap.pixelRow(y);
        for (int x = 0; x < bitmap.width; ++x)
            rows.insert(rows.end(), {p[x * 4 + 2], p[x * 4 + 1], p[x * 4]});
    }
    uLongf size = compressBound(uLong(rows.size()));
    std::vector<uint8_t> deflated(size);
    if (compress2(deflated.data(), &size, rows.data(), uLong(rows.size()), 9) != Z_OK) return false;
    deflated.resize(size);
    std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto addChunk = [&](const char* type, const std::vector<uint8_t>& body) {
        be32(file, uint32_t(body.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        file.insert(file.end(), typed.begin(), typed.end());
        be32(file, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    std::vector<uint8_t> header;
    be32(header, uint32_t(bitmap.width));
    be32(header, uint32_t(bitmap.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    addChunk("IHDR", header);
    addChunk("IDAT", deflated);
    addChunk("IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && written;
}

// Reads a PNG as savePng writes it (8-bit RGB, filter 0 on every row) into w, h and RGB bytes; false for
// any other file.
inline bool loadPng(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgb) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> file;
    uint8_t buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);
    auto be32 = [&](size_t at) {
        return uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 | uint32_t(file[at + 2]) << 8 | file[at + 3];
    };
    if (file.size() < 8) return false;
    std::vector<uint8_t> deflated;
    w = h = 0;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(at);
        if (at + 12 + length > file.size()) return false;
        const std::string type(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
        if (type == "IHDR" && length >= 13) {
            w = int(be32(at + 8));
            h = int(be32(at + 12));
            if (file[at + 16] != 8 || file[at + 17] != 2) return false;
        } else if (type == "IDAT") {
            deflated.insert(deflated.end(), file.begin() + long(at) + 8, file.begin() + long(at) + 8 + length);
        }
        at += 12 + length;
    }
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    std::vector<uint8_t> rows(size_t(h) * (size_t(w) * 3 + 1));
    uLongf size = uLongf(rows.size());
    if (uncompress(rows.data(), &size, deflated.data(), uLong(deflated.size())) != Z_OK || size != rows.size())
        return false;
    rgb.clear();
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = rows.data() + size_t(y) * (size_t(w) * 3 + 1);
        if (row[0] != 0) return false;
        rgb.insert(rgb.end(), row + 1, row + 1 + size_t(w) * 3);
    }
    return true;
}

// How far a drawing may stray from its reference: a pixel whose channels each differ by at most
// `channel` counts as equal, and up to `pixels` pixels may differ by more. The default is exact.
struct GoldenTolerance {
    int channel = 0;
    int pixels = 0;
};

// Compares a drawn bitmap with the reviewed PNG `<goldenDir>/<name>`, pixel for pixel (alpha aside), within
// the tolerance given. On a difference, or without a reference, the drawing is written to
// `<actualDir>/<name>` and the test fails naming both (tools/update-goldens.sh copies such drawings over
// the references, for review).
inline void expectGolden(const qor::CLinearBitmap& drawn, const std::string& goldenDir, const std::string& actualDir,
                         const char* name, const GoldenTolerance& tolerance = {}) {
    const std::string reference = goldenDir + "/" + name;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const bool loaded = loadPng(reference, w, h, rgb);
    int differing = 0, largest = 0;
    if (loaded && w == drawn.width && h == drawn.height) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = drawn.pixelRow(y);
            for (int x = 0; x < w; ++x) {
                const uint8_t* ref = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
                int most = 0;
                for (int c = 0; c < 3; ++c)
                    most = std::max(most, std::abs(int(ref[c]) - int(row[x * 4 + 2 - c])));
                largest = std::max(largest, most);
                if (most > tolerance.channel) ++differing;
            }
        }
    }
    if (loaded && w == drawn.width && h == drawn.height && differing <= tolerance.pixels) return;
    ::mkdir(actualDir.c_str(), 0755);
    const std::string actual = actualDir + "/" + name;
    EXPECT_TRUE(savePng(actual, drawn));
    ADD_FAILURE() << (loaded ? "differs from " : "no reference ") << reference << " (" << differing
                  << " pixels, by up to " << largest << "); drawn: " << actual;
}

} // namespace viewstest

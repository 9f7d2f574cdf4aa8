// Software drawing and the sector grid: every primitive against pixels worked out here from the rules
// of the drawing (weighted products with flooring division, the opacity thresholds, the stamp placement
// of polylines), never from the drawing code; the sector grid's sizing, queueing, view registration
// and hit testing with stub views; the pixel-memory and window seams with recording stand-ins.
//
// With QOR_DRAWING_SHOTS set to a folder, the picture test also writes PNG files of drawn primitives
// there for a look by eye.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Other/CBrush.h"
#include "Other/CColor.h"
#include "Other/CImage.h"
#include "Other/RunLength.h"
#include "UI/CLinearBitmap.h"
#include "UI/CLinearBitmapDC.h"
#include "UI/CSectorMap.h"

using namespace qor;

namespace {

// ---------------------------------------------------------------------------------------------------
// Reference arithmetic, written from the rules.

// floor(a / b) for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
    // Rounds the quotient down rather than toward zero, so floorDiv(-3, 2) is -2 where C++ integer
    // division gives -1; the references need this once a channel moves toward a darker source and
    // the difference is negative.
    return int64_t(std::floor(double(a) / double(b)));
}

// The integer nearest to v, halves away from zero.
int64_t roundAway(double v) {
    // Rounds the magnitude and puts the sign back, so 2.5 gives 3 and -2.5 gives -3, and 0.51
    // gives 1 while 0.255 gives 0.
    return v < 0 ? -int64_t(std::floor(-v + 0.5)) : int64_t(std::floor(v + 0.5));
}

// NaN and negatives become 0 and anything above 1 becomes 1, so in every reference below an
// opacity of NaN draws nothing and 2.0 acts as full strength.
double clamp01(double v) {
    if (std::isnan(v) || v < 0) return 0;
    return v > 1 ? 1 : v;
}

// d moved toward s by w / 2^k, flooring.
int weighted(int d, int s, int64_t w, int k) {
    // Example: d 201, s 122, w 128, k 8 gives 201 + floor(-79 * 128 / 256) = 201 + floor(-39.5) =
    // 161, the same as (128 * 122 + 128 * 201) >> 8.
    return int(d + floorDiv(int64_t(s - d) * w, int64_t(1) << k));
}

// The field order is the byte order of one pixel in bitmap memory, blue first and the fourth byte
// last, so load and pixelOf can move four bytes at a time with memcpy.
struct Pixel {
    uint8_t b, g, r, x;
    bool operator==(const Pixel& o) const { return b == o.b && g == o.g && r == o.r && x == o.x; }
};

// Formats a pixel for failure messages only.
std::string show(const Pixel& p) {
    char text[64];
    std::snprintf(text, sizeof text, "(b %d g %d r %d x %d)", p.b, p.g, p.r, p.x);
    return text;
}

// A picture in plain memory: what a bitmap should hold.
struct Picture {
    int w = 0, h = 0;
    std::vector<Pixel> px;
    // Pixels are stored row by row, index y * w + x, with the size worked out in size_t.
    Picture(int width, int height) : w(width), h(height), px(size_t(width) * height) {}
    // No bounds check: callers keep x in [0, w) and y in [0, h).
    Pixel& at(int x, int y) { return px[size_t(y) * w + x]; }
};

// A varied background: every byte differs from its neighbours.
Picture background(int w, int h, uint32_t seed) {
    // The same seed always gives the same picture, so the test and its reference start from
    // identical bytes.
    Picture p(w, h);
    uint32_t state = seed;
    for (auto& q : p.px) {
        // The state advances once per pixel, and the four channels take the state shifted by 24,
        // 16, 8 and 3 bits, so neighbouring bytes of one pixel come from different bits.
        state = state * 1664525u + 1013904223u;
        q = Pixel{uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(state >> 8), uint8_t(state >> 3)};
    }
    return p;
}

// Sizes the bitmap to the picture, then copies one row at a time through pixelRow, so the copy
// does not depend on the bitmap's stride; a failed resize stops the calling test through ASSERT.
void load(CLinearBitmap& bitmap, const Picture& p) {
    ASSERT_EQ(bitmap.resize(p.w, p.h), nullptr);
    for (int y = 0; y < p.h; ++y)
        std::memcpy(bitmap.pixelRow(y), &p.px[size_t(y) * p.w], size_t(p.w) * 4);
}

// Reads the four bytes at x * 4 within row y.
Pixel pixelOf(const CLinearBitmap& bitmap, int x, int y) {
    Pixel p;
    std::memcpy(&p, bitmap.pixelRow(y) + size_t(x) * 4, 4);
    return p;
}

// Every pixel equal; the first difference reported.
void expectPicture(const CLinearBitmap& bitmap, const Picture& expected, const std::string& what) {
    // Sizes are asserted first, since every index below assumes the bitmap has the expected width
    // and height.
    ASSERT_EQ(bitmap.width, expected.w) << what;
    ASSERT_EQ(bitmap.height, expected.h) << what;
    int wrong = 0;
    for (int y = 0; y < expected.h; ++y) {
        for (int x = 0; x < expected.w; ++x) {
            const Pixel got = pixelOf(bitmap, x, y);
            const Pixel want = expected.px[size_t(y) * expected.w + x];
            if (!(got == want)) {
                // Only the first three wrong pixels get a message each; the total count is checked
                // once at the end so one bad rectangle does not flood the output.
                if (wrong++ < 3)
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << show(got) << ", want "
                                  << show(want);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

// A colour whose ramp differs in every entry and plane.
void makeRamp(CColor& color, double opacity) {
    // The table holds three planes of 256 bytes: red at 0, green at 256 and blue at 512, all
    // indexed by the same colour index.
    uint8_t* t = color.makeOwnTable();
    for (int i = 0; i < 256; ++i) {
        t[i] = uint8_t(i);                    // red
        t[256 + i] = uint8_t(255 - i);        // green
        // The uint8_t cast wraps, so blue is (37 i + 11) mod 256; for i = 77 that is 2860 mod 256
        // = 44.
        t[512 + i] = uint8_t((i * 37 + 11));  // blue
    }
    color.opacity = opacity;
}

// Entry i of the ramp above, as blue, green, red.
void rampEntry(int i, int bgr[3]) {
    // Mirrors makeRamp in blue, green, red order, so expected colours come from the formula rather
    // than from reading the table back; entry 77 is (b 44, g 178, r 77).
    bgr[0] = (i * 37 + 11) & 255;
    bgr[1] = 255 - i;
    bgr[2] = i;
}

// ---------------------------------------------------------------------------------------------------
// fillRect

struct FillCase {
    // Passed to fillRect; colorOpacity goes onto the colour and the two are multiplied.
    double opacity;
    double colorOpacity;
    const char* name;
};

TEST(UIHostDrawing, FillRectAtOpacitiesMatchesTheWeightedProduct) {
    const FillCase cases[] = {
        {1.0, 1.0, "opaque"},         {0.5, 1.0, "half"},         {1.0, 0.5, "colour half"},
        {0.0, 1.0, "transparent"},    {0.25, 0.8, "product 0.2"}, {2.0, 1.0, "above 1 clamps"},
        {NAN, 1.0, "NaN is 0"},       {1.0, -3.0, "negative 0"},  {0.002, 1.0, "rounds to 1"},
        {0.001, 1.0, "rounds to 0"},
    };
    // Ramp entry 77 is (b 44, g 178, r 77), a colour unlike the background in every channel.
    const int index = 77;
    int s[3];
    rampEntry(index, s);
    for (const FillCase& c : cases) {
        CColor color;
        makeRamp(color, c.colorOpacity);
        const Picture bg = background(20, 12, 7);
        CLinearBitmap bitmap;
        load(bitmap, bg);
        // Partly outside the bitmap on the left and the bottom: cut to it.
        const CIntRect rect{-3, 5, 10, 40};
        // Rectangle {-3, 5, 10, 40} covers x -3..6 and y 5..44; on the 20 x 12 bitmap only x 0..6
        // and y 5..11 remain.
        bitmap.fillRect(rect, color, index, c.opacity);
        // The effective weight a is 255 times the product of both clamped opacities, rounded: 0.25
        // * 0.8 gives 51, 0.5 gives 127.5 and so 128, 0.002 gives 0.51 and so 1, 0.001 gives 0.255
        // and so 0.
        const int a = int(roundAway(255.0 * clamp01(c.opacity) * clamp01(c.colorOpacity)));
        Picture want = bg;
        for (int y = 5; y < 12; ++y) {
            for (int x = 0; x < 7; ++x) {
                Pixel& p = want.at(x, y);
                // Weight 0 leaves the background as it was.
                if (a == 0) continue;
                // Weight 255 writes the ramp colour outright rather than blending by 255 / 256.
                if (a == 255) {
                    p.b = uint8_t(s[0]);
                    p.g = uint8_t(s[1]);
                    p.r = uint8_t(s[2]);
                } else {
                    // (a s + (256 - a) d) >> 8
                    p.b = uint8_t((a * s[0] + (256 - a) * p.b) / 256);
                    // The destination's share is 256 - a, so at a = 128 source and destination
                    // weigh the same; the division floors because both terms are non-negative, and
                    // the fourth byte is left as the background had it.
                    p.g = uint8_t((a * s[1] + (256 - a) * p.g) / 256);
                    p.r = uint8_t((a * s[2] + (256 - a) * p.r) / 256);
                }
            }
        }
        expectPicture(bitmap, want, c.name);
    }
}

TEST(UIHostDrawing, FillRectEveryWeightOverEveryByte) {
    // Every 8-bit weight, over destination bytes 0..255 in each channel, toward three ramp entries.
    for (int index : {0, 128, 255}) {
        int s[3];
        rampEntry(index, s);
        // Weights 0 and 255 take the special paths checked above, so only 1..254 go through the
        // blend formula here.
        for (int k = 1; k < 255; ++k) {
            CColor color;
            makeRamp(color, 1.0);
            CLinearBitmap bitmap;
            ASSERT_EQ(bitmap.resize(256, 1), nullptr);
            for (int x = 0; x < 256; ++x) {
                // Each column starts from its own byte in every channel, so one 256-pixel row
                // covers every destination value per channel.
                bitmap.pixels[x * 4 + 0] = uint8_t(x);
                bitmap.pixels[x * 4 + 1] = uint8_t(255 - x);
                bitmap.pixels[x * 4 + 2] = uint8_t(x * 3);
                bitmap.pixels[x * 4 + 3] = uint8_t(x ^ 0x5A);
            }
            // Opacity k / 255 times 255 rounds back to exactly k, so the weight under test is k.
            bitmap.fillRect(CIntRect{0, 0, 256, 1}, color, index, k / 255.0);
            for (int x = 0; x < 256; ++x) {
                // The red destination is (3x) mod 256, matching the uint8_t wrap when the row was
                // filled.
                const int d[3] = {x, 255 - x, (x * 3) & 255};
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(bitmap.pixels[x * 4 + c], (k * s[c] + (256 - k) * d[c]) / 256)
                        << "weight " << k << ", byte " << x << ", channel " << c;
                // The fourth byte, x XOR 0x5A, must come through unchanged.
                ASSERT_EQ(bitmap.pixels[x * 4 + 3], uint8_t(x ^ 0x5A));
            }
        }
    }
}

TEST(UIHostDrawing, FillRectHalfOpacityIsTheMeanRoundedDown) {
    CColor color;
    makeRamp(color, 1.0);
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(1, 1), nullptr);
    // Zeroing all four bytes lets the final check show the fourth byte stays 0.
    std::memset(bitmap.pixels, 0, 4);
    bitmap.pixels[0] = 201; // blue 201 toward (11 + 37 * 3) & 255 = 122
    bitmap.fillRect(CIntRect{0, 0, 1, 1}, color, 3, 0.5);
    // Opacity 0.5 gives weight 128: (128 * 122 + 128 * 201) >> 8 = 41344 / 256 = 161.5, floored to
    // 161.
    EXPECT_EQ(bitmap.pixels[0], (128 * 122 + 128 * 201) >> 8);
    EXPECT_EQ(bitmap.pixels[3], 0); // the fourth byte untouched
}

TEST(UIHostDrawing, ColourWithoutRampAndRectanglesOutsideDrawNothing) {
    const Picture bg = background(16, 16, 3);
    CLinearBitmap bitmap;
    load(bitmap, bg);
    CColor noTable;
    // A colour that never got its own table has no ramp, and the fill is expected to change
    // nothing.
    bitmap.fillRect(CIntRect{0, 0, 16, 16}, noTable, 0, 1.0);
    CColor color;
    makeRamp(color, 1.0);
    // Starts at x 16, which is the bitmap's width, so no column of it lies inside.
    bitmap.fillRect(CIntRect{16, 0, 5, 5}, color, 0, 1.0);
    // Ends at x 0 and y 0 exactly, touching the bitmap without covering any pixel.
    bitmap.fillRect(CIntRect{-10, -10, 10, 10}, color, 0, 1.0);
    // Here x + width goes far beyond the int32 range; the test expects no pixel to change.
    bitmap.fillRect(CIntRect{INT32_MAX - 2, INT32_MAX - 2, INT32_MAX, INT32_MAX}, color, 0, 1.0);
    // A negative width gives an empty rectangle.
    bitmap.fillRect(CIntRect{2, 2, -5, 5}, color, 0, 1.0);
    // With x at INT32_MIN and width 5 the rectangle ends far to the left; nothing may change.
    bitmap.xorRect(CIntRect{INT32_MIN, 3, 5, 5}, 1, 2, 3, 4);
    expectPicture(bitmap, bg, "nothing drawn");
}

// ---------------------------------------------------------------------------------------------------
// xorRect, blendRect, copies, resize

TEST(UIHostDrawing, XorRectFlipsEachByteWithItsValue) {
    const Picture bg = background(9, 7, 11);
    CLinearBitmap bitmap;
    load(bitmap, bg);
    // The four values go to the fourth byte, red, green and blue in that order, as the reference
    // below applies them; the rectangle is cut to x 2..8 and y 1..3.
    bitmap.xorRect(CIntRect{2, 1, 30, 3}, 0x81, 0x42, 0x24, 0x18);
    Picture want = bg;
    for (int y = 1; y < 4; ++y) {
        for (int x = 2; x < 9; ++x) {
            Pixel& p = want.at(x, y);
            p.x ^= 0x81;
            p.r ^= 0x42;
            p.g ^= 0x24;
            p.b ^= 0x18;
        }
    }
    expectPicture(bitmap, want, "xor");
    // XOR undoes itself, so a second identical call must bring back the background exactly.
    bitmap.xorRect(CIntRect{2, 1, 30, 3}, 0x81, 0x42, 0x24, 0x18);
    expectPicture(bitmap, bg, "xor twice");
}

TEST(UIHostDrawing, BlendRectMovesEveryByteTowardTheSource) {
    const Picture dst = background(11, 6, 1);
    const Picture src = background(11, 6, 2);
    CLinearBitmap source;
    load(source, src);
    for (double opacity : {0.0, 0.3, 0.5, 1.0, 7.0, -1.0, double(NAN)}) {
        CLinearBitmap bitmap;
        load(bitmap, dst);
        bitmap.blendRect(source, opacity, CIntRect{1, 2, 40, 3});
        // The weight is the clamped opacity on a scale of 65536, rounded: 0.3 gives 19660.8 and so
        // 19661; 7.0 clamps to 65536; -1 and NaN give 0.
        const int64_t l = roundAway(clamp01(opacity) * 65536.0);
        Picture want = dst;
        for (int y = 2; y < 5; ++y) {
            for (int x = 1; x < 11; ++x) {
                uint8_t* d = &want.at(x, y).b;
                const uint8_t* s = &src.px[size_t(y) * 11 + x].b;
                for (int k = 0; k < 4; ++k)
                    d[k] = uint8_t(floorDiv(int64_t(d[k]) * 65536 + l * (s[k] - d[k]) + 32768, 65536));
            }
        }
        expectPicture(bitmap, want, "blend " + std::to_string(opacity));
        // At full strength the blended row must equal the source row byte for byte, not merely be
        // near it.
        if (clamp01(opacity) == 1.0) {
            for (int x = 1; x < 11; ++x)
                EXPECT_TRUE(pixelOf(bitmap, x, 3) == src.px[size_t(3) * 11 + x]);
        }
    }
    // A source of another size does nothing.
    CLinearBitmap bitmap, other;
    load(bitmap, dst);
    load(other, background(10, 6, 2));
    // The source is 10 wide and the bitmap 11, and a source of another size is expected to leave
    // the bitmap untouched.
    bitmap.blendRect(other, 1.0, CIntRect{0, 0, 11, 6});
    expectPicture(bitmap, dst, "other size");
}

TEST(UIHostDrawing, CopiesResizeToTheSourceAndCopyTheirRectangle) {
    const Picture src = background(13, 9, 5);
    CLinearBitmap source;
    load(source, src);
    CLinearBitmap whole;
    // The empty bitmap takes the source's size before the copy.
    whole.copyFrom(source);
    expectPicture(whole, src, "copyFrom");

    const Picture dst = background(13, 9, 6);
    CLinearBitmap part;
    load(part, dst);
    // Rectangle {3, 2, 50, 4} is cut at the right edge to x 3..12, y 2..5; every other pixel keeps
    // the destination's background.
    part.copyRect(source, CIntRect{3, 2, 50, 4}); // cut at the right edge
    Picture want = dst;
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 13; ++x)
            want.at(x, y) = src.px[size_t(y) * 13 + x];
    expectPicture(part, want, "copyRect");

    CLinearBitmap small;
    load(small, background(4, 4, 1));
    // The 4 x 4 bitmap is expected to end up 13 x 9 holding the whole source, so copyRect first
    // gives the destination the source's size.
    small.copyRect(source, CIntRect{0, 0, 13, 9});
    expectPicture(small, src, "copyRect after resize");
}

TEST(UIHostDrawing, ResizeEmptiesAtZeroAndKeepsPixelsAtTheSameSize) {
    CLinearBitmap bitmap;
    ASSERT_EQ(bitmap.resize(5, 3), nullptr);
    // The stride is four bytes per pixel with no padding: 5 * 4 = 20.
    EXPECT_EQ(bitmap.stride, 20);
    bitmap.pixels[7] = 99;
    uint8_t* before = bitmap.pixels;
    EXPECT_EQ(bitmap.resize(5, 3), nullptr);
    // Resizing to the size it already has keeps the same memory and its contents.
    EXPECT_EQ(bitmap.pixels, before);
    EXPECT_EQ(bitmap.pixels[7], 99);
    for (auto size : {std::pair<int, int>{0, 3}, {5, 0}, {-2, 4}}) {
        // Each case starts again from a filled 5 x 3 bitmap, so each empty size is seen taking a
        // real buffer away.
        ASSERT_EQ(bitmap.resize(5, 3), nullptr);
        // A zero or negative width or height is not an error: the bitmap becomes empty, with null
        // pixels and zero width, height and stride.
        EXPECT_EQ(bitmap.resize(size.first, size.second), nullptr);
        EXPECT_EQ(bitmap.pixels, nullptr);
        EXPECT_EQ(bitmap.width, 0);
        EXPECT_EQ(bitmap.height, 0);
        EXPECT_EQ(bitmap.stride, 0);
    }
}

// ---------------------------------------------------------------------------------------------------
// drawImage

// One run of a hand-made layer: kind (0 transparent, 1 translucent, 2 opaque) and length.
struct Run {
    // 0 is transparent and stores no bytes per pixel, 1 stores colour bytes and an alpha, 2 stores
    // colour bytes only.
    int kind;
    int length;
};

// A layer written byte by byte from a description of its runs, plus what each pixel is meant to be.
struct HandLayer {
    // D is the bytes per pixel given to the layer: 1, 2 or 4.
    int width = 0, height = 0, D = 1;
    // The block as written here: the height in two little-endian bytes, then one four-byte
    // little-endian offset per row (0 for an empty row), then each row's runs with their pixel
    // bytes.
    std::vector<uint8_t> block;
    // Per pixel: kind, stored bytes (index or colour), alpha.
    struct Px {
        int kind = 0;
        // The colour bytes written for the pixel, kept so the reference can use the same values
        // the block holds.
        int value[3] = {0, 0, 0};
        int alpha = 0;
    };
    std::vector<Px> px;
};

HandLayer makeHandLayer(int D, const std::vector<std::vector<Run>>& rows, uint32_t seed) {
    HandLayer L;
    L.D = D;
    // The width is the sum of the first row's run lengths, so every row description must add up to
    // the same total.
    L.height = int(rows.size());
    for (const Run& r : rows.empty() ? std::vector<Run>{} : rows[0])
        L.width += r.length;
    L.px.resize(size_t(L.width) * L.height);
    // resize fills the header with zeros, so rows skipped below keep offset 0.
    L.block.resize(2 + 4 * rows.size());
    L.block[0] = uint8_t(L.height);
    L.block[1] = uint8_t(L.height >> 8);
    uint32_t state = seed;
    // A second generator, independent of the background's, gives the bytes in the order they are
    // written into the block, so px and block always agree.
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) & 255);
    };
    for (size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].empty()) continue; // offset 0: an empty row
        // The row's data begins at the block's current end, counted from the block's first byte.
        const uint32_t offset = uint32_t(L.block.size());
        for (int k = 0; k < 4; ++k)
            L.block[2 + 4 * row + k] = uint8_t(offset >> (8 * k));
        int column = 0;
        for (const Run& r : rows[row]) {
            // The length sits above three low bits that hold the kind: a translucent run of 5
            // gives 41.
            const int value = r.length * 8 + r.kind;
            // Below 32 the value is at most 31 * 8 + 2 = 250 and fits one byte.
            if (r.length < 32) {
                L.block.push_back(uint8_t(value));
            } else {
                // Adding 4 sets bit 2 of the first byte, a bit the one-byte form never has since
                // the kind is at most 2; a length of 33 with kind 2 gives 266 + 4 = 270, written
                // as 0x0E then 0x01.
                L.block.push_back(uint8_t((value + 4) & 255));
                L.block.push_back(uint8_t((value + 4) >> 8));
            }
            for (int i = 0; i < r.length; ++i, ++column) {
                HandLayer::Px& p = L.px[row * L.width + column];
                p.kind = r.kind;
                if (r.kind == 0) continue;
                // One-byte pixels store no colour, two-byte pixels store one colour index,
                // four-byte pixels store three colour bytes.
                const int colourBytes = D == 1 ? 0 : (D == 2 ? 1 : 3);
                for (int c = 0; c < colourBytes; ++c) {
                    p.value[c] = next();
                    L.block.push_back(uint8_t(p.value[c]));
                }
                if (r.kind == 1) {
                    // Alphas across the range, the ends included.
                    const int pick = next();
                    // Picks below 20 become 0 and above 235 become 255, so both ends of the alpha
                    // range occur in every layer.
                    p.alpha = pick < 20 ? 0 : (pick > 235 ? 255 : pick);
                    L.block.push_back(uint8_t(p.alpha));
                }
            }
        }
    }
    return L;
}

void fillLayer(CImageLayer& layer, const HandLayer& L, int xOffset, int yOffset) {
    // The block is copied into the layer's own pixel store.
    uint8_t* data = layer.ownPixels.setSize(int32_t(L.block.size()));
    std::memcpy(data, L.block.data(), L.block.size());
    layer.bytesPerPixel = L.D;
    layer.current.pixelWidth = L.width;
    layer.current.pixelHeight = L.height;
    // The reference draws the layer at the draw position plus these offsets, so the test below
    // passes p.x - 2 and p.y + 1 to it.
    layer.current.xOffset = xOffset;
    layer.current.yOffset = yOffset;
}

// The layer drawn by the rules, into a copy of the background.
Picture drawLayerByRule(const Picture& bg, const HandLayer& L, int px, int py, CIntRect clip, double opacity,
                        double colorOpacity, bool force) {
    Picture out = bg;
    // The clip, cut to the picture.
    const int cx0 = std::max(clip.x, 0), cy0 = std::max(clip.y, 0);
    // The clip's end is worked out in 64 bits, so a clip of INT32_MAX width ends at the picture's
    // edge instead of wrapping.
    const int cx1 = int(std::min<int64_t>(int64_t(clip.x) + clip.width, bg.w));
    const int cy1 = int(std::min<int64_t>(int64_t(clip.y) + clip.height, bg.h));
    // Q is the product of both clamped opacities on a scale of 32768, floored; forcing takes the
    // full 32768 whatever the opacities. Example 0.6 * 0.5 gives 9830.
    const int64_t Q = force ? 32768 : int64_t(std::floor(32768.0 * clamp01(colorOpacity) * clamp01(opacity)));
    // From 32640, which is 255 / 256 of 32768, the draw counts as full strength: 0.997 gives 32669
    // and is drawn unscaled, 0.99 gives 32440 and is scaled. NaN gives Q 0, which scales every
    // weight to 0 and changes nothing.
    const bool scaled = !force && Q < 32640;
    for (int row = 0; row < L.height; ++row) {
        for (int col = 0; col < L.width; ++col) {
            const int x = px + col, y = py + row;
            if (x < cx0 || x >= cx1 || y < cy0 || y >= cy1) continue;
            const HandLayer::Px& p = L.px[size_t(row) * L.width + col];
            if (p.kind == 0) continue;
            int s[3];
            // One-byte layers store no colour, so every pixel takes ramp entry 255.
            if (L.D == 1)
                rampEntry(255, s);
            else if (L.D == 2)
                rampEntry(p.value[0], s);
            else
                s[0] = p.value[0], s[1] = p.value[1], s[2] = p.value[2];
            uint8_t* d = &out.at(x, y).b;
            // Only the three colour bytes change; the fourth byte is never written by an image.
            for (int k = 0; k < 3; ++k) {
                if (p.kind == 1)
                    d[k] = uint8_t(scaled ? weighted(d[k], s[k], Q * p.alpha, 23) : weighted(d[k], s[k], p.alpha, 8));
                else
                    d[k] = uint8_t(scaled ? weighted(d[k], s[k], Q, 15) : s[k]);
            }
        }
    }
    return out;
}

// Every row adds up to 40 pixels and the table has six rows; the runs of 33, 34, 37 and 40 need
// two-byte headers, the second row is empty and the last row has one-pixel runs of each kind.
const std::vector<std::vector<Run>>& layerRows() {
    static const std::vector<std::vector<Run>> rows = {
        {{0, 2}, {1, 5}, {2, 33}},          // a two-byte header
        {},                                 // empty row
        {{2, 4}, {1, 34}, {0, 2}},          //
        {{1, 40}},                          //
        {{0, 10}, {2, 10}, {1, 10}, {2, 10}},
        {{2, 1}, {1, 1}, {0, 1}, {2, 37}},
    };
    return rows;
}

struct ImageCase {
    double opacity;
    double colorOpacity;
    bool force;
    const char* name;
};

struct PlaceCase {
    int x, y;
    CIntRect clip;
    const char* name;
};

TEST(UIHostDrawing, DrawImageRunKindsForEveryPixelSizeScaledAndUnscaled) {
    const ImageCase opacities[] = {
        {1.0, 1.0, false, "unscaled"},
        {0.5, 1.0, false, "scaled 0.5"},
        {0.997, 1.0, false, "Q 32669 unscaled"},
        {0.6, 0.5, false, "scaled product 0.3"},
        {0.2, 0.1, true, "forced opaque"},
        {NAN, 1.0, false, "NaN draws nothing"},
        {1.0, 3.0, false, "colour above 1"},
    };
    const PlaceCase places[] = {
        {5, 3, CIntRect{0, 0, 64, 16}, "whole"},
        {5, 3, CIntRect{12, 5, 19, 3}, "clipped inside runs"},
        {-9, -2, CIntRect{-100, -100, 1000, 1000}, "over the left and top edges"},
        {40, 12, CIntRect{0, 0, INT32_MAX, INT32_MAX}, "over the right and bottom edges"},
        {5, 3, CIntRect{70, 0, 5, 5}, "clip outside"},
    };
    for (int D : {1, 2, 4}) {
        // A different seed for each pixel size gives different colour and alpha bytes.
        const HandLayer L = makeHandLayer(D, layerRows(), uint32_t(D * 1000 + 7));
        // The hand-made block is checked first, so a block that disagrees with its own width,
        // height and pixel size fails here and not as a pixel mismatch.
        ASSERT_TRUE(isValidRunLengthBlock(L.block.data(), int32_t(L.block.size()), L.width, L.height, D));
        CImageLayer layer;
        fillLayer(layer, L, -2, 1);
        for (const ImageCase& o : opacities) {
            CColor color;
            makeRamp(color, o.colorOpacity);
            for (const PlaceCase& p : places) {
                const Picture bg = background(64, 16, 99);
                CLinearBitmap bitmap;
                load(bitmap, bg);
                bitmap.drawImage(layer, p.x, p.y, p.clip, color, o.opacity, o.force);
                // The layer has offsets -2 and 1, so the reference draws it at p.x - 2 and p.y +
                // 1.
                const Picture want = drawLayerByRule(bg, L, p.x - 2, p.y + 1, p.clip, o.opacity, o.colorOpacity, o.force);
                expectPicture(bitmap, want, "D " + std::to_string(D) + ", " + o.name + ", " + p.name);
            }
        }
    }
}

TEST(UIHostDrawing, DrawImageJustBelowOneAndForcedEqualFullOpacity) {
    for (int D : {1, 2, 4}) {
        const HandLayer L = makeHandLayer(D, layerRows(), 17);
        CImageLayer layer;
        fillLayer(layer, L, 0, 0);
        CColor color;
        makeRamp(color, 1.0);
        const Picture bg = background(48, 8, 4);
        CLinearBitmap full, nearly, forced, scaled;
        load(full, bg);
        load(nearly, bg);
        load(forced, bg);
        load(scaled, bg);
        const CIntRect clip{0, 0, 48, 8};
        full.drawImage(layer, 1, 1, clip, color, 1.0, false);
        // Both 1.0 and 0.997 give Q at or above 32640, so both take the unscaled path and must
        // give the same bytes.
        nearly.drawImage(layer, 1, 1, clip, color, 0.997, false); // Q = 32669
        // Forcing ignores the opacity of 0.01 and must draw exactly as at full strength.
        forced.drawImage(layer, 1, 1, clip, color, 0.01, true);
        scaled.drawImage(layer, 1, 1, clip, color, 0.99, false); // Q = 32440: scaled
        // Comparing whole buffers assumes a stride of 48 * 4 bytes, as resize gives with no
        // padding.
        EXPECT_EQ(std::memcmp(full.pixels, nearly.pixels, size_t(48) * 8 * 4), 0) << D;
        EXPECT_EQ(std::memcmp(full.pixels, forced.pixels, size_t(48) * 8 * 4), 0) << D;
        EXPECT_NE(std::memcmp(full.pixels, scaled.pixels, size_t(48) * 8 * 4), 0) << D;
    }
}

TEST(UIHostDrawing, DrawImageWithoutPixelsOrRampDrawsNothing) {
    const Picture bg = background(16, 8, 2);
    CLinearBitmap bitmap;
    load(bitmap, bg);
    CColor color;
    makeRamp(color, 1.0);
    CImageLayer empty;
    // A layer that was never given pixels draws nothing.
    bitmap.drawImage(empty, 0, 0, CIntRect{0, 0, 16, 8}, color, 1.0, false);
    const HandLayer L = makeHandLayer(2, layerRows(), 5);
    CImageLayer layer;
    fillLayer(layer, L, 0, 0);
    CColor noTable;
    bitmap.drawImage(layer, 0, 0, CIntRect{0, 0, 16, 8}, noTable, 1.0, false);
    // A clip of zero width draws nothing.
    bitmap.drawImage(layer, 0, 0, CIntRect{0, 0, 0, 8}, color, 1.0, false);
    // The layer's six rows start at y 20, below the eight rows of the bitmap.
    bitmap.drawImage(layer, 0, 20, CIntRect{0, 0, 16, 8}, color, 1.0, false);
    expectPicture(bitmap, bg, "nothing drawn");
}

// ---------------------------------------------------------------------------------------------------
// drawPolyline

// A brush of 2^g x 2^g stamps of n x n bytes whose every byte tells its stamp and place apart.
void makeBrush(CBrush& brush, int g, int n, double width, double centre) {
    // 2^g sub-pixel positions on each axis give 2^(2g) stamps of n x n bytes, stored one after
    // another; stamp s = sx + sy * 2^g starts at s * n * n.
    brush.subpixelBits = g;
    brush.size = n;
    brush.width = width;
    brush.centre = centre;
    const int stamps = 1 << (2 * g);
    uint8_t* data = brush.stampBuffer.setSize(stamps * n * n);
    for (int s = 0; s < stamps; ++s)
        for (int i = 0; i < n * n; ++i)
            data[s * n * n + i] = uint8_t(1 + (s * 13 + i * 7) % 254);
}

int stampByte(int g, int n, int sx, int sy, int r, int c) {
    // Same layout and formula as makeBrush, so the reference can name the byte a stamp puts at row
    // r, column c.
    const int s = sx + sy * (1 << g);
    return 1 + (s * 13 + (r * n + c) * 7) % 254;
}

// The polyline by the rules, for segments that lie inside the clip box or run along one row (the only
// clipping the reference does: a horizontal segment cut at the box's x limits).
Picture polylineByRule(const Picture& bg, const std::vector<CDoublePoint>& pts, int ox, int oy, int g, int n,
                       double width, double centre, CIntRect clip, int index, double opacity) {
    Picture out = bg;
    // The cover grid has an eight-pixel margin on every side: point coordinates are shifted by 8 -
    // centre, and cover cell (y + 8, x + 8) belongs to bitmap pixel (x, y).
    const int W = bg.w + 16, H = bg.h + 16;
    std::vector<int> cover(size_t(W) * H, 0);
    // Stamp corners are kept between the clip's left edge and its right edge + 16 - n in margin
    // coordinates, so every stamp stays within the clip widened by 8 pixels on each side; the
    // 0.00001 keeps the ends strictly inside.
    const double minX = clip.x + 0.00001, maxX = clip.x + clip.width - n + 16 - 0.00001;
    const double minY = clip.y + 0.00001, maxY = clip.y + clip.height - n + 16 - 0.00001;
    // One stamp is laid per quarter of the brush width.
    const double step = width / 4;
    const double one = 4194304.0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        double x0 = pts[i].x + ox + 8 - centre, y0 = pts[i].y + oy + 8 - centre;
        double x1 = pts[i + 1].x + ox + 8 - centre, y1 = pts[i + 1].y + oy + 8 - centre;
        // A segment with a NaN or infinite end adds nothing, and the next segment starts from its
        // own first point.
        if (!std::isfinite(x0 + y0 + x1 + y1)) continue;
        if (y0 == y1) {
            if (y0 < minY || y0 > maxY) continue;
            if (std::max(x0, x1) < minX || std::min(x0, x1) > maxX) continue;
            // Only a horizontal segment is cut: in the clip {20, 40, 60, 30} case, with n 4 and
            // centre 1.75, x 11.25 is raised to 20.00001 and 126.25 lowered to 91.99999.
            x0 = std::min(std::max(x0, minX), maxX);
            x1 = std::min(std::max(x1, minX), maxX);
        } else {
            EXPECT_TRUE(x0 >= minX && x0 <= maxX && x1 >= minX && x1 <= maxX && y0 >= minY && y0 <= maxY &&
                        y1 >= minY && y1 <= maxY)
                << "the reference does not clip slanted segments";
        }
        const double length = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
        // k stamps fit the length: a length of 10 with width 2.5 gives step 0.625 and k 16; a
        // segment shorter than one step gives 0 and draws nothing.
        const int64_t k = int64_t(std::floor(length / step));
        if (k == 0) continue;
        // The segment is split into k + 1 steps on a 2^22 grid and only k stamps are laid from its
        // start, so the end point itself gets no stamp: with k 16 each step is 10 / 17.
        const int64_t dx = roundAway((x1 - x0) / double(k + 1) * one);
        const int64_t dy = roundAway((y1 - y0) / double(k + 1) * one);
        const int64_t X = int64_t(std::floor(x0 * one)), Y = int64_t(std::floor(y0 * one));
        for (int64_t j = 0; j < k; ++j) {
            const int64_t xj = X + j * dx, yj = Y + j * dy;
            // The whole pixel is the coordinate over 2^22, floored.
            const int col = int(floorDiv(xj, int64_t(1) << 22)), row = int(floorDiv(yj, int64_t(1) << 22));
            // The top g bits of the fraction pick the stamp: with g 2, x 10.6 lies in pixel 10 and
            // takes sub-pixel column floor(0.6 * 4) = 2.
            const int sx = int(floorDiv(xj, int64_t(1) << (22 - g)) % (1 << g));
            const int sy = int(floorDiv(yj, int64_t(1) << (22 - g)) % (1 << g));
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    int& v = cover[size_t(row + r) * W + col + c];
                    // Overlapping stamps keep the largest byte, so coverage never adds up past
                    // what one stamp gives.
                    v = std::max(v, stampByte(g, n, sx, sy, r, c));
                }
        }
    }
    (void)H;
    // The opacity on a scale of 32768, rounded; the colour's own opacity has no part in this
    // reference, and every test that uses it draws with a colour of opacity 1.
    const int64_t a = roundAway(32768.0 * clamp01(opacity));
    int s[3];
    rampEntry(index, s);
    // Only pixels inside the clip and the bitmap are blended, whatever the stamps covered in the
    // margins.
    for (int y = std::max(clip.y, 0); y < std::min(clip.y + clip.height, bg.h); ++y) {
        for (int x = std::max(clip.x, 0); x < std::min(clip.x + clip.width, bg.w); ++x) {
            const int w = cover[size_t(y + 8) * W + x + 8];
            if (w == 0 || a == 0) continue;
            uint8_t* d = &out.at(x, y).b;
            for (int k = 0; k < 3; ++k)
                d[k] = uint8_t(a > 32767 ? weighted(d[k], s[k], w, 8) : weighted(d[k], s[k], a * w, 23));
        }
    }
    return out;
}

struct LineCase {
    std::vector<CDoublePoint> points;
    int ox, oy;
    CIntRect clip;
    double opacity;
    const char* name;
};

TEST(UIHostDrawing, PolylineStampsAndBlendsAsTheRulesSay) {
    const int g = 2, n = 4;
    const double width = 2.5, centre = 1.75;
    CBrush brush;
    makeBrush(brush, g, n, width, centre);
    // Every slanted segment lies inside the stamp box, since the reference only cuts horizontal
    // ones and flags any other segment that would need cutting.
    const LineCase cases[] = {
        {{{10.3, 12.7}, {60.9, 40.2}, {20.25, 55.5}, {90.0, 90.0}}, 0, 0, {0, 0, 128, 128}, 1.0, "three segments"},
        {{{10.3, 12.7}, {60.9, 40.2}, {20.25, 55.5}}, 3, -2, {0, 0, 128, 128}, 0.4, "offset, translucent"},
        {{{30.0, 30.0}, {30.3, 30.1}, {70.0, 50.0}}, 0, 0, {0, 0, 128, 128}, 1.0, "short first segment"},
        {{{5.0, 50.5}, {120.0, 50.5}}, 0, 0, {20, 40, 60, 30}, 1.0, "cut at the clip"},
        {{{5.0, 50.5}, {120.0, 50.5}}, 0, 0, {20, 40, 60, 30}, 0.75, "cut at the clip, translucent"},
        {{{100.0, 20.25}, {0.0, 20.25}}, 0, 0, {10, 0, 50, 128}, 1.0, "cut on both sides, leftward"},
    };
    for (const LineCase& c : cases) {
        CColor color;
        makeRamp(color, 1.0);
        const Picture bg = background(128, 128, 21);
        CLinearBitmap bitmap;
        load(bitmap, bg);
        // Colour index 200 is ramp entry (b 243, g 55, r 200).
        bitmap.drawPolyline(c.points.data(), int32_t(c.points.size()), c.ox, c.oy, brush, c.clip, color, 200,
                            c.opacity);
        const Picture want = polylineByRule(bg, c.points, c.ox, c.oy, g, n, width, centre, c.clip, 200, c.opacity);
        expectPicture(bitmap, want, c.name);
        // Something was drawn, and nothing outside the clip.
        bool drew = false;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                // Pixels outside the clip must match the background exactly, and at least one
                // pixel somewhere must change.
                const bool inside = x >= c.clip.x && x < c.clip.x + c.clip.width && y >= c.clip.y &&
                                    y < c.clip.y + c.clip.height;
                const bool changed = !(pixelOf(bitmap, x, y) == bg.px[size_t(y) * 128 + x]);
                drew |= changed;
                if (!inside) {
                    EXPECT_FALSE(changed) << c.name << " at " << x << ", " << y;
                }
            }
        EXPECT_TRUE(drew) << c.name;
    }
}

TEST(UIHostDrawing, PolylineCutAtTheClipReachesItsEdgeColumn) {
    CBrush brush;
    makeBrush(brush, 2, 4, 2.5, 1.75);
    CColor color;
    makeRamp(color, 1.0);
    const Picture bg = background(128, 128, 8);
    CLinearBitmap bitmap;
    load(bitmap, bg);
    const CDoublePoint line[] = {{5.0, 50.5}, {120.0, 50.5}};
    const CIntRect clip{20, 40, 60, 30};
    // The line at y 50.5 sits at 56.75 in margin coordinates, so its stamps cover margin rows
    // 56..59, bitmap rows 48..51, and row 50 is among them.
    bitmap.drawPolyline(line, 2, 0, 0, brush, clip, color, 200, 1.0);
    // The stamps reach past the clip, so the edge columns inside it are drawn and those outside are not.
    EXPECT_FALSE(pixelOf(bitmap, 20, 50) == bg.px[50 * 128 + 20]);
    EXPECT_FALSE(pixelOf(bitmap, 79, 50) == bg.px[50 * 128 + 79]);
    EXPECT_TRUE(pixelOf(bitmap, 19, 50) == bg.px[50 * 128 + 19]);
    EXPECT_TRUE(pixelOf(bitmap, 80, 50) == bg.px[50 * 128 + 80]);
}

TEST(UIHostDrawing, PolylinesThatDrawNothing) {
    CBrush brush;
    makeBrush(brush, 2, 4, 2.5, 1.75);
    CColor color;
    makeRamp(color, 1.0);
    const Picture bg = background(64, 64, 9);
    const CDoublePoint two[] = {{10, 10}, {50, 40}};
    const CDoublePoint outside[] = {{-50, -50}, {-10, -60}, {-30, 200}, {-40, 10}};
    // Length sqrt(0.25 + 0.04), about 0.54, is below a quarter of the width, 0.625, so no stamp is
    // laid.
    const CDoublePoint shortOne[] = {{10, 10}, {10.5, 10.2}};
    const CIntRect clip{0, 0, 64, 64};
    struct Case {
        const CDoublePoint* points;
        int count;
        double opacity;
        const char* name;
    } cases[] = {
        {two, 0, 1.0, "no points"},       {two, 1, 1.0, "one point"},       {outside, 4, 1.0, "all outside"},
        {shortOne, 2, 1.0, "too short"},  {two, 2, 0.0, "opacity 0"},       {two, 2, NAN, "opacity NaN"},
        {nullptr, 2, 1.0, "no array"},
    };
    for (const Case& c : cases) {
        CLinearBitmap bitmap;
        load(bitmap, bg);
        bitmap.drawPolyline(c.points, c.count, 0, 0, brush, clip, color, 10, c.opacity);
        expectPicture(bitmap, bg, c.name);
    }
    // Brushes that cannot draw.
    CBrush noStamps;
    // The brush has sizes but its stamp buffer was never filled.
    noStamps.subpixelBits = 2;
    noStamps.size = 4;
    noStamps.width = 2.5;
    CBrush shortBlock;
    makeBrush(shortBlock, 2, 4, 2.5, 1.75);
    // Sixteen stamps of 5 x 5 need 400 bytes; the block holds 256.
    shortBlock.size = 5; // the block holds 16 stamps of 4 x 4, not of 5 x 5
    // Zero, negative, NaN and infinite widths each leave the picture unchanged.
    for (double w : {0.0, -2.0, double(NAN), double(INFINITY)}) {
        CBrush bad;
        makeBrush(bad, 2, 4, w, 1.75);
        CLinearBitmap bitmap;
        load(bitmap, bg);
        bitmap.drawPolyline(two, 2, 0, 0, bad, clip, color, 10, 1.0);
        expectPicture(bitmap, bg, "width " + std::to_string(w));
    }
    for (const CBrush* b : {&noStamps, &shortBlock}) {
        CLinearBitmap bitmap;
        load(bitmap, bg);
        bitmap.drawPolyline(two, 2, 0, 0, *b, clip, color, 10, 1.0);
        expectPicture(bitmap, bg, "brush without usable stamps");
    }
}

TEST(UIHostDrawing, PolylineSkipsSegmentsWithNonFiniteEndsAndShortSegmentsPassTheirEnd) {
    CBrush brush;
    makeBrush(brush, 3, 5, 3.0, 2.0);
    CColor color;
    makeRamp(color, 0.8);
    const Picture bg = background(96, 96, 10);
    const CIntRect clip{0, 0, 96, 96};
    auto draw = [&](std::vector<CDoublePoint> pts) {
        CLinearBitmap bitmap;
        load(bitmap, bg);
        bitmap.drawPolyline(pts.data(), int32_t(pts.size()), 0, 0, brush, clip, color, 42, 1.0);
        std::vector<uint8_t> bytes(bitmap.pixels, bitmap.pixels + 96 * 96 * 4);
        return bytes;
    };
    // The whole buffer is compared, so draws that must match have to agree on every byte, the
    // fourth included.
    const std::vector<uint8_t> plain = draw({{20.5, 30.25}, {70.0, 61.0}});
    // Both segments that touch the NaN point are skipped, and what remains is the plain line.
    EXPECT_EQ(draw({{1.0, 2.0}, {NAN, 5.0}, {20.5, 30.25}, {70.0, 61.0}}), plain);
    // Infinite ends at either end of the list drop the first and last segments.
    EXPECT_EQ(draw({{INFINITY, 5.0}, {20.5, 30.25}, {70.0, 61.0}, {-INFINITY, 3.0}}), plain);
    // A segment below a quarter of the width stamps nothing; its end starts the next segment.
    EXPECT_EQ(draw({{20.0, 30.0}, {20.5, 30.25}, {70.0, 61.0}}), plain);
}

TEST(UIHostDrawing, PolylineWithExtremeInputsStaysInsideItsClip) {
    CColor color;
    makeRamp(color, 1.0);
    const Picture bg = background(70, 50, 13);
    struct Case {
        std::vector<CDoublePoint> points;
        int ox, oy;
        int g, n;
        double width;
        CIntRect clip;
        const char* name;
    } cases[] = {
        {{{-1e300, 20}, {1e300, 25}, {35, -1e300}, {35, 1e300}}, 0, 0, 2, 4, 2.5, {5, 5, 50, 30}, "huge"},
        {{{-1e9, -1e9}, {1e9, 1e9}}, INT32_MAX, INT32_MIN, 2, 4, 2.5, {0, 0, 70, 50}, "huge offsets"},
        {{{3, 3}, {66, 47}, {3, 47}}, 0, 0, 3, 5, 1e-300, {0, 0, 70, 50}, "tiny width"},
        {{{3, 3}, {66, 47}}, 0, 0, 0, 90, 4.0, {0, 0, 70, 50}, "stamp wider than the clip and its margins"},
        {{{3, 3}, {66, 47}}, 0, 0, 1, 3, 2.0, {-100, -100, 1000, 1000}, "clip beyond the bitmap"},
        {{{10, 10}, {20, 20}, {10, 10}, {20, 20}}, 0, 0, 1, 3, 2.0, {10, 10, 0, 40}, "empty clip"},
        {{{69.9, 49.9}, {0.01, 0.01}}, 0, 0, 8, 2, 1.0, {0, 0, 70, 50}, "256 sub-pixel steps"},
    };
    for (const Case& c : cases) {
        CBrush brush;
        // The centre sits in the middle of each stamp.
        makeBrush(brush, c.g, c.n, c.width, c.n / 2.0);
        CLinearBitmap bitmap;
        load(bitmap, bg);
        bitmap.drawPolyline(c.points.data(), int32_t(c.points.size()), c.ox, c.oy, brush, c.clip, color, 9, 1.0);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 70; ++x) {
                // The clip's end is worked out in 64 bits before comparing; only pixels outside
                // the clip are checked here, since with these inputs any pixel inside may change.
                const bool inside = x >= c.clip.x && x < int64_t(c.clip.x) + c.clip.width && y >= c.clip.y &&
                                    y < int64_t(c.clip.y) + c.clip.height;
                if (!inside) {
                    EXPECT_TRUE(pixelOf(bitmap, x, y) == bg.px[size_t(y) * 70 + x]) << c.name << " " << x << "," << y;
                }
            }
    }
}

TEST(UIHostDrawing, PolylineInTheSmallestBitmaps) {
    CColor color;
    makeRamp(color, 1.0);
    CBrush brush;
    makeBrush(brush, 1, 3, 1.0, 1.0);
    for (int w : {1, 2, 3}) {
        const Picture bg = background(w, 1, 5);
        CLinearBitmap bitmap;
        load(bitmap, bg);
        // The line is slanted, from y 0.25 to 0.5, yet stays inside the reference's box: with
        // width 1 its x runs 4..10 in margin coordinates, within 0.00001..14.
        const std::vector<CDoublePoint> pts = {{-3.0, 0.25}, {3.0, 0.5}};
        bitmap.drawPolyline(pts.data(), 2, 0, 0, brush, CIntRect{0, 0, w, 1}, color, 60, 1.0);
        expectPicture(bitmap, polylineByRule(bg, pts, 0, 0, 1, 3, 1.0, 1.0, CIntRect{0, 0, w, 1}, 60, 1.0),
                      "width " + std::to_string(w));
        // Even the one-pixel bitmap's only pixel must be drawn.
        EXPECT_FALSE(pixelOf(bitmap, 0, 0) == bg.px[0]);
    }
}

TEST(UIHostDrawing, PolylineInAWideBitmapEqualsTheSameLineInASector) {
    CBrush brush;
    makeBrush(brush, 4, 6, 4.0, 2.5);
    CColor color;
    makeRamp(color, 1.0);
    const Picture wideBg = background(1000, 64, 12);
    CLinearBitmap wide;
    load(wide, wideBg);
    // In the 128-wide sector, with offset -872, these points lie at x 8.3, 118.7 and 33.1.
    const std::vector<CDoublePoint> pts = {{880.3, 10.6}, {990.7, 50.2}, {905.1, 33.3}};
    wide.drawPolyline(pts.data(), 3, 0, 0, brush, CIntRect{0, 0, 1000, 64}, color, 130, 1.0);
    // The same line, in a sector whose left edge is pixel 872 of the wide bitmap.
    Picture sectorBg(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            sectorBg.at(x, y) = x + 872 < 1000 && y < 64 ? wideBg.px[size_t(y) * 1000 + x + 872] : Pixel{0, 0, 0, 0};
    CLinearBitmap sector;
    load(sector, sectorBg);
    // Moving the points by a whole number of pixels keeps their fractions, so the same stamps
    // should fall on the same pixels relative to the background.
    sector.drawPolyline(pts.data(), 3, -872, 0, brush, CIntRect{0, 0, 128, 128}, color, 130, 1.0);
    int changed = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x) {
            // Only the 64 rows both bitmaps share are compared.
            ASSERT_TRUE(pixelOf(sector, x, y) == pixelOf(wide, x + 872, y)) << x << ", " << y;
            changed += !(pixelOf(wide, x + 872, y) == wideBg.px[size_t(y) * 1000 + x + 872]);
        }
    // More than 300 changed pixels show the comparison is not between two untouched backgrounds.
    EXPECT_GT(changed, 300);
    // And both are what the rules give.
    expectPicture(sector, polylineByRule(sectorBg, pts, -872, 0, 4, 6, 4.0, 2.5, CIntRect{0, 0, 128, 128}, 130, 1.0),
                  "sector line");
}

// ---------------------------------------------------------------------------------------------------
// Pixel store and blit seams

struct RecordingStore : CPixelStore {
    std::vector<std::string> log;
    bool fail = false;
    // Logs the size, then either fails with an error or hands out w * h * 4 bytes whose contents
    // are not set, tagging the block with this store as its handle.
    CError* acquire(int32_t w, int32_t h, CPixelBlock& block) override {
        log.push_back("acquire " + std::to_string(w) + "x" + std::to_string(h));
        if (fail) return addError(nullptr, "test", 1, CString::empty(), "no memory");
        block.pixels = new uint8_t[size_t(w) * h * 4];
        block.handle = this;
        return nullptr;
    }
    // Frees the memory and resets the block to its default, so nothing keeps pointing at the freed
    // bytes.
    void release(CPixelBlock& block) override {
        log.push_back("release");
        delete[] block.pixels;
        block = CPixelBlock();
    }
    void flush() override { log.push_back("flush"); }
    void waitForPut(const CPixelBlock& block) override {
        // Logs "wait" only for a block this store handed out that still has pixels.
        log.push_back(block.handle == this && block.pixels ? "wait" : "wait without a block");
    }
};

struct RecordingTarget : CBlitTarget {
    std::vector<std::string> log;
    // Logs where the bitmap was put and its size.
    void putBitmap(const CLinearBitmapDC& bitmap, int32_t x, int32_t y) override {
        log.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(bitmap.width) + "x" +
                      std::to_string(bitmap.height));
    }
};

// A new bitmap of the heap store is black, as the window stores' are (their memory comes zeroed): what
// the heap held before (a picture drawn into a bitmap since freed) shows nowhere, so a window whose
// views leave pixels undrawn looks the same headless and on screen.
TEST(UIHostDrawing, HeapStoreBitmapsStartBlack) {
    // Several rounds, each freeing a 128 x 128 bitmap filled with 0xA7 just before asking for one
    // of the same size, so memory holding those bytes is likely to come back.
    for (int round = 0; round < 4; ++round) {
        {
            CLinearBitmapDC old;
            ASSERT_EQ(old.resize(128, 128), nullptr);
            std::memset(old.pixels, 0xA7, size_t(128) * 128 * 4);
        }
        CLinearBitmapDC fresh;
        ASSERT_EQ(fresh.resize(128, 128), nullptr);
        size_t lit = 0;
        for (size_t i = 0; i < size_t(128) * 128 * 4; ++i)
            lit += fresh.pixels[i] != 0 ? 1 : 0;
        EXPECT_EQ(lit, 0u) << "round " << round;
    }
}

TEST(UIHostDrawing, DeviceBitmapTakesItsPixelsFromItsStore) {
    RecordingStore store;
    {
        // This bitmap takes its memory from the recording store rather than the heap.
        CLinearBitmapDC bitmap(&store);
        ASSERT_EQ(bitmap.resize(16, 8), nullptr);
        // Sixteen pixels of four bytes give a stride of 64.
        EXPECT_EQ(bitmap.stride, 64);
        EXPECT_EQ(bitmap.pixelHandle(), &store);
        ASSERT_EQ(bitmap.resize(16, 8), nullptr); // same size: kept
        RecordingTarget target;
        bitmap.blit(target, 128, 256);
        EXPECT_EQ(target.log, (std::vector<std::string>{"128,256 16x8"}));
        // Drawing works on the store's memory.
        CColor color;
        makeRamp(color, 1.0);
        bitmap.fillRect(CIntRect{0, 0, 16, 8}, color, 5, 1.0);
        // Byte 2 is red, and ramp entry 5 has red 5.
        EXPECT_EQ(bitmap.pixels[2], 5);
        bitmap.waitForPut();
        // A negative width empties the bitmap, which hands its block back to the store.
        ASSERT_EQ(bitmap.resize(-1, 8), nullptr);
        EXPECT_EQ(bitmap.pixels, nullptr);
        bitmap.waitForPut(); // empty: nothing to wait for
        bitmap.blit(target, 0, 0);
        // Blitting an empty bitmap reaches no target.
        EXPECT_EQ(target.log.size(), 1u);
        ASSERT_EQ(bitmap.resize(4, 4), nullptr);
    }
    // The log shows one acquire per size actually taken, nothing for the repeated 16 x 8 resize or
    // for waits and blits on the empty bitmap, and a flush before each release.
    EXPECT_EQ(store.log, (std::vector<std::string>{"acquire 16x8", "flush", "wait", "flush", "release", "acquire 4x4",
                                                   "flush", "flush", "release"}));
    store.log.clear();
    store.fail = true;
    CLinearBitmapDC failing(&store);
    CError* error = failing.resize(4, 4);
    ASSERT_NE(error, nullptr);
    CString text;
    CError::takeText(error, text, true);
    // The error's text holds the source path of the bitmap code that raised it.
    EXPECT_NE(text.toNarrow().find("Sources/UI/CLinearBitmapDC"), std::string::npos) << text.toNarrow();
    // After a failed resize the bitmap is empty: no pixels and zero width.
    EXPECT_EQ(failing.pixels, nullptr);
    EXPECT_EQ(failing.width, 0);
    // A copy into a bitmap that cannot be sized copies nothing.
    CLinearBitmap source;
    ASSERT_EQ(source.resize(4, 4), nullptr);
    // copyFrom has to size the bitmap to the source, which fails with the store still failing, so
    // it copies nothing.
    failing.copyFrom(source);
    EXPECT_EQ(failing.width, 0);
}

// ---------------------------------------------------------------------------------------------------
// Sector map

struct StubView : CSectorView {
    CRealRect rect;
    bool visible = true;
    int32_t z = 0;
    bool dynamic = false;
    bool decorative = false;
    bool hint = false;
    StubView* parent = nullptr;
    std::vector<StubView*> children;
    StubView* redirect = nullptr;
    // Counts calls to sectorClipRect and sectorVisible, so a test can show a lookup never
    // consulted a view.
    mutable int reads = 0;

    StubView(CRealRect r, int32_t zKey) : rect(r), z(zKey) {}
    // Children are kept in the order added, which is the order the map meets them.
    void add(StubView* child) {
        child->parent = this;
        children.push_back(child);
    }
    CRealRect sectorClipRect() const override {
        ++reads;
        return rect;
    }
    bool sectorVisible() const override {
        ++reads;
        return visible;
    }
    int32_t sectorZKey() const override { return z; }
    bool sectorIsDynamic() const override { return dynamic; }
    bool sectorIsDecorative() const override { return decorative; }
    bool sectorHasHint() const override { return hint; }
    CSectorView* sectorParent() const override { return parent; }
    int32_t sectorChildCount() const override { return int32_t(children.size()); }
    CSectorView* sectorChild(int32_t i) const override { return children[size_t(i)]; }
    CSectorView* sectorRedirect() const override { return redirect; }
};

std::vector<std::pair<int, int>> queued(const CSectorMap& map) {
    std::vector<std::pair<int, int>> out;
    // The queue's sectors as (column, row) pairs, in queue order.
    for (const CSectorIndex& s : map.dirtyList)
        out.emplace_back(s.column, s.row);
    return out;
}

std::vector<CSectorView*> viewsAt(const CSectorMap& map, int c, int r) {
    std::vector<CSectorView*> out;
    const CSector* s = map.sector(c, r);
    // Each sector holds its views in keyed groups; the tests below expect the groups in ascending
    // z key and each group's views in the order registered.
    for (auto it = s->views.begin(); it != s->views.end(); ++it)
        for (CSectorView* v : it->value)
            out.push_back(v);
    return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(UIHostDrawing, SectorGridCounts) {
    struct Case {
        double w, h;
        int columns, rows;
    } cases[] = {
        {128, 128, 2, 2},     {127, 127, 1, 1},     {256, 100, 3, 1},       {127.4, 127.5, 1, 2},
        {0, 0, 1, 1},         {-5, 300, 1, 3},      {NAN, INFINITY, 1, 1},  {-INFINITY, 1000, 1, 8},
        {32767, 0, 256, 1},
    };
    for (const Case& c : cases) {
        CSectorMap map;
        // With a null root no views are registered; this test looks only at the grid's size.
        ASSERT_EQ(map.resize(nullptr, c.w, c.h), nullptr);
        EXPECT_EQ(map.columns, c.columns) << c.w;
        EXPECT_EQ(map.rows, c.rows) << c.h;
        EXPECT_EQ(map.sectors.count(), c.columns * c.rows);
        EXPECT_FALSE(map.busy);
        // Each sector, and its cache, is 128 pixels wide whatever the content size.
        EXPECT_EQ(map.sector(0, 0)->width, 128);
        EXPECT_EQ(map.sector(0, 0)->cache.width, 128);
    }
    CSectorMap map;
    ASSERT_EQ(map.resize(nullptr, 300, 300), nullptr);
    // A width of 32768 or a height of 1e300 fails, and the map keeps its 3 x 3 grid and is not
    // busy.
    for (auto size : {std::pair<double, double>{32768, 10}, {10, 1e300}}) {
        CError* error = map.resize(nullptr, size.first, size.second);
        ASSERT_NE(error, nullptr);
        CString text;
        CError::takeText(error, text, true);
        EXPECT_NE(text.toNarrow().find("Sources/UI/CSectorMap"), std::string::npos);
        EXPECT_EQ(map.columns, 3);
        EXPECT_EQ(map.rows, 3);
        EXPECT_FALSE(map.busy);
    }
}

TEST(UIHostDrawing, SectorGridGrowsKeepingSectorsAndQueuesRowByRow) {
    // The child spans x 100..150 and y 10..160, so once the grid is 2 x 2 it touches all four
    // sectors.
    StubView root(CRealRect{0, 0, 200, 200}, 0);
    StubView child(CRealRect{100, 10, 50, 150}, 3);
    root.add(&child);
    CSectorMap map;
    // 100 x 100 gives one sector, which is queued.
    ASSERT_EQ(map.resize(&root, 100, 100), nullptr);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}}));
    CSector* first = map.sector(0, 0);
    uint8_t* firstPixels = first->pixels;
    // The sector is marked valid and the queue cleared by hand, so the next resize can be seen
    // leaving them alone.
    first->valid = true;
    map.dirtyList.setCount(0);
    // Same counts: nothing happens.
    ASSERT_EQ(map.resize(&root, 120, 127.4), nullptr);
    EXPECT_TRUE(queued(map).empty());
    EXPECT_TRUE(first->valid);

    // Growing to 2 x 2 keeps the existing sector and its pixels, marks all four sectors invalid
    // and queues them one row at a time.
    ASSERT_EQ(map.resize(&root, 200, 200), nullptr);
    EXPECT_EQ(map.sector(0, 0), first);
    EXPECT_EQ(map.sector(0, 0)->pixels, firstPixels);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 2; ++r)
            EXPECT_FALSE(map.sector(c, r)->valid);
    // The tree registered where it touches: the root everywhere, the child in all four.
    EXPECT_EQ(viewsAt(map, 0, 0), (std::vector<CSectorView*>{&root, &child}));
    EXPECT_EQ(viewsAt(map, 1, 1), (std::vector<CSectorView*>{&root, &child}));

    // Shrinking drops queued and drawn entries outside the grid.
    map.drawn.append(CSectorIndex{1, 1});
    // 100 x 200 gives one column of two rows; queued entries outside it are dropped and the drawn
    // list is emptied.
    ASSERT_EQ(map.resize(&root, 100, 200), nullptr);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}, {0, 1}}));
    EXPECT_EQ(map.drawn.count(), 0);
}

TEST(UIHostDrawing, SectorGridFailureLeavesTheMapBusy) {
    RecordingStore store;
    CSectorMap map(&store);
    ASSERT_EQ(map.resize(nullptr, 10, 10), nullptr);
    store.fail = true;
    // Growing to three columns needs new sectors from the store, which now fails.
    CError* error = map.resize(nullptr, 300, 10);
    ASSERT_NE(error, nullptr);
    CString text;
    CError::takeText(error, text, true);
    EXPECT_NE(text.toNarrow().find("Sources/UI/CSectorMap"), std::string::npos);
    EXPECT_TRUE(map.busy);
    RecordingTarget target;
    // While busy, painting puts nothing on the target.
    map.paint(target, CRealRect{0, 0, 300, 10});
    EXPECT_TRUE(target.log.empty());
    // The same size again rebuilds the grid, filling the slots the failure left empty.
    store.fail = false;
    ASSERT_EQ(map.resize(nullptr, 300, 10), nullptr);
    EXPECT_FALSE(map.busy);
    EXPECT_EQ(map.columns, 3);
    for (int c = 0; c < 3; ++c) {
        ASSERT_NE(map.sector(c, 0), nullptr);
        EXPECT_EQ(map.sector(c, 0)->width, 128);
    }
    // The map gives its sectors back while the store it took them from still exists.
    map.destroy();
}

TEST(UIHostDrawing, SectorRangesAndTinyRectangles) {
    CSectorMap map;
    // The reset queue leaves only getSectorRange's answers and the later invalidations to check.
    ASSERT_EQ(map.resize(nullptr, 300, 300), nullptr); // 3 x 3
    map.dirtyList.setCount(0);
    struct Case {
        CRealRect r;
        int c0, c1, r0, r1;
    } cases[] = {
        {{0, 0, 128, 128}, 0, 0, 0, 0},       {{0, 0, 129, 128.6}, 0, 1, 0, 1},
        {{-50, -50, 10, 10}, 0, 0, 0, 0},     {{1000, 10, 5, 5}, 2, 2, 0, 0},
        {{127.5, 0, 1, 1}, 1, 1, 0, 0},       {{0, 0, 0.000001, 50}, 0, -1, 0, -1},
        {{0, 0, NAN, 50}, 0, -1, 0, -1},      {{-1e300, 1e300, 1e300, 5}, 0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        const CSectorRange r = map.getSectorRange(c.r);
        EXPECT_EQ(r.firstColumn, c.c0);
        EXPECT_EQ(r.lastColumn, c.c1);
        EXPECT_EQ(r.firstRow, c.r0);
        EXPECT_EQ(r.lastRow, c.r1);
    }
    StubView v(CRealRect{0, 0, 50, 50}, 0);
    // Invalidating an empty range queues nothing, whether through the plain or the view path.
    map.invalidateRect(CRealRect{0, 0, 0.000001, 500});
    map.invalidateViewRect(CRealRect{0, 0, 500, 0.000001}, &v);
    EXPECT_TRUE(queued(map).empty());
    // Columns outer, rows inner.
    map.invalidateRect(CRealRect{100, 100, 100, 100});
    // {100, 100, 100, 100} spans columns 0..1 and rows 0..1, queued column by column.
    EXPECT_EQ(queued(map), (Pairs{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
}

TEST(UIHostDrawing, DirtyRectangleGrowth) {
    struct Case {
        CRealRect dirty, r, want;
        const char* name;
    } cases[] = {
        {{0, 0, 0, 0}, {5, 6, 7, 8}, {5, 6, 7, 8}, "empty takes the rectangle"},
        {{0, 0, 0.000001, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}, "nearly empty takes even an empty one"},
        {{10, 10, 5, 5}, {2, 12, 4, 20}, {2, 10, 13, 22}, "union"},
        {{10, 10, 5, 5}, {100, 100, 0.000001, 5}, {10, 10, 5, 5}, "a thin rectangle does not count"},
        {{10, 10, 5, 5}, {-100, -100, 5, 0}, {10, 10, 5, 5}, "a flat rectangle does not count"},
        {{10, 10, 5, 5}, {0, 0, NAN, 5}, {10, 10, 5, 5}, "NaN does not count"},
    };
    for (const Case& c : cases) {
        CSector sector;
        sector.dirty = c.dirty;
        sector.growDirty(c.r);
        EXPECT_EQ(sector.dirty.x, c.want.x) << c.name;
        EXPECT_EQ(sector.dirty.y, c.want.y) << c.name;
        EXPECT_EQ(sector.dirty.width, c.want.width) << c.name;
        EXPECT_EQ(sector.dirty.height, c.want.height) << c.name;
    }
}

// The views are keyed 1, 2 and 3 with the dynamic one in the middle, so one view lies below it and
// one above.
TEST(UIHostDrawing, StaticViewsInvalidateFullyDynamicOnesGrowTheDirtyRectangle) {
    StubView root(CRealRect{0, 0, 256, 128}, 0);
    StubView below(CRealRect{10, 10, 50, 50}, 1);
    StubView dynamicView(CRealRect{20, 20, 40, 40}, 2);
    dynamicView.dynamic = true;
    StubView above(CRealRect{30, 30, 20, 20}, 3);
    root.add(&below);
    root.add(&dynamicView);
    root.add(&above);
    CSectorMap map;
    ASSERT_EQ(map.resize(&root, 200, 100), nullptr); // 2 x 1
    auto reset = [&]() {
        map.dirtyList.setCount(0);
        for (int c = 0; c < 2; ++c) {
            map.sector(c, 0)->valid = true;
            map.sector(c, 0)->dirty = CRealRect{};
        }
    };
    reset();
    // A view counts as static background in a sector when no visible dynamic view lies between it
    // and the ones below; the dynamic view itself and the view above it do not.
    EXPECT_TRUE(map.isStaticBackground(0, 0, &below));
    EXPECT_FALSE(map.isStaticBackground(0, 0, &dynamicView));
    EXPECT_FALSE(map.isStaticBackground(0, 0, &above));

    map.invalidateViewRect(CRealRect{12, 12, 5, 5}, &below);
    // A static view's change marks the whole sector invalid as well as growing the dirty rectangle
    // and queuing the sector.
    EXPECT_FALSE(map.sector(0, 0)->valid);
    EXPECT_EQ(map.sector(0, 0)->dirty.x, 12); // the dirty rectangle grows in every case
    EXPECT_EQ(map.sector(0, 0)->dirty.width, 5);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}}));
    reset();
    map.invalidateViewRect(CRealRect{25, 25, 5, 5}, &dynamicView);
    map.invalidateViewRect(CRealRect{35, 22, 10, 10}, &above);
    // Changes to the dynamic view and to the one above it keep the sector valid and only grow its
    // dirty rectangle: {25, 25, 5, 5} joined with {35, 22, 10, 10} spans x 25..45 and y 22..32.
    EXPECT_TRUE(map.sector(0, 0)->valid);
    const CRealRect d = map.sector(0, 0)->dirty;
    EXPECT_EQ(d.x, 25);
    EXPECT_EQ(d.y, 22);
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 10);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}}));

    // A hidden dynamic view no longer ends the walk.
    dynamicView.visible = false;
    EXPECT_TRUE(map.isStaticBackground(0, 0, &above));
    dynamicView.visible = true;

    // The view leaves: removed from its sectors, which are queued.
    reset();
    // The view above the dynamic one leaves: it is taken out of sector (0, 0), which is queued but
    // stays valid.
    map.invalidateView(&above, above.rect);
    EXPECT_EQ(viewsAt(map, 0, 0), (std::vector<CSectorView*>{&root, &below, &dynamicView}));
    EXPECT_TRUE(map.sector(0, 0)->valid);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}}));
    reset();
    // A static view leaving invalidates the whole sector.
    map.invalidateView(&below, below.rect);
    EXPECT_FALSE(map.sector(0, 0)->valid);
}

TEST(UIHostDrawing, MovingAViewRegistersItWhereItArrives) {
    StubView root(CRealRect{0, 0, 400, 400}, 0);
    StubView v(CRealRect{10, 10, 20, 20}, 5);
    v.dynamic = true;
    root.add(&v);
    CSectorMap map;
    // 300 x 300 gives 3 x 3 sectors; the view starts in sector (0, 0).
    ASSERT_EQ(map.resize(&root, 300, 300), nullptr);
    map.dirtyList.setCount(0);
    // Within the same sector: dirty grows by the old rectangle only, nothing registered anew.
    const auto before = viewsAt(map, 0, 0);
    v.rect = CRealRect{40, 40, 20, 20};
    // Old and new rectangles both lie in sector (0, 0), so registration is kept and the dirty
    // rectangle grows by the old rectangle only.
    map.updateViewRect(&v, CRealRect{10, 10, 20, 20}, v.rect);
    EXPECT_EQ(viewsAt(map, 0, 0), before);
    EXPECT_EQ(map.sector(0, 0)->dirty.x, 10);
    EXPECT_EQ(map.sector(0, 0)->dirty.width, 20);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}}));
    // Across sectors: the new sectors get it (not queued), the old ones lose it and are queued.
    map.dirtyList.setCount(0);
    map.sector(0, 0)->dirty = CRealRect{};
    v.rect = CRealRect{200, 140, 20, 20};
    // The new rectangle lies in sector (1, 1), which gets the view without being queued; sector
    // (0, 0) loses it and is queued.
    map.updateViewRect(&v, CRealRect{40, 40, 20, 20}, v.rect);
    EXPECT_EQ(queued(map), (Pairs{{0, 0}}));
    EXPECT_EQ(viewsAt(map, 0, 0), (std::vector<CSectorView*>{&root}));
    EXPECT_EQ(viewsAt(map, 1, 1), (std::vector<CSectorView*>{&root, &v}));
    EXPECT_EQ(map.getViewAt(205, 145, false), &v);
}

TEST(UIHostDrawing, ViewAtAPoint) {
    // The root starts at x -1, so it contains points just left of 0 that the other views do not.
    StubView root(CRealRect{-1, 0, 300, 300}, 0);
    StubView a(CRealRect{0, 0, 100, 100}, 1);
    // Equal keys are ordered by registration, so b lies above a where they overlap.
    StubView b(CRealRect{50, 50, 100, 100}, 1); // same key, registered later: above a
    StubView deco(CRealRect{60, 60, 10, 10}, 9);
    deco.decorative = true;
    deco.hint = true;
    StubView inner(CRealRect{55, 55, 5, 5}, 4);
    StubView hidden(CRealRect{0, 0, 300, 300}, 20);
    hidden.visible = false;
    root.add(&a);
    root.add(&b);
    root.add(&deco);
    b.add(&inner);
    root.add(&hidden);
    CSectorMap map;
    ASSERT_EQ(map.resize(&root, 200, 200), nullptr);

    EXPECT_EQ(map.getViewAt(10, 10, false), &a);
    EXPECT_EQ(map.getViewAt(60, 60, false), &b);        // the decorative view is skipped
    // Hint mode finds a decorative view that has a hint.
    EXPECT_EQ(map.getViewAt(62, 62, true), &deco);      // unless hint mode finds its hint
    EXPECT_EQ(map.getViewAt(56, 56, false), &inner);
    // Hint mode walks up from inner through b to the root looking for a view with a hint and finds
    // none.
    EXPECT_EQ(map.getViewAt(56, 56, true), nullptr);    // no hint on inner, b or root
    b.hint = true;
    EXPECT_EQ(map.getViewAt(56, 56, true), &b);         // the nearest ancestor with a hint
    b.hint = false;
    // x 500 lies past the two columns of a 200-wide map.
    EXPECT_EQ(map.getViewAt(500, 10, false), nullptr);
    EXPECT_EQ(map.getViewAt(NAN, 10, false), nullptr);

    // x = -0.6 rounds to -1: null without looking at any view.
    for (StubView* v : {&root, &a, &b, &deco, &inner, &hidden})
        v->reads = 0;
    // -0.6 and -0.5 round to -1 and 10, -0.5 to row -1, so these lookups end before any view is
    // read.
    EXPECT_EQ(map.getViewAt(-0.6, 10, false), nullptr);
    EXPECT_EQ(map.getViewAt(-0.5, 10, false), nullptr); // rounds away from zero to -1
    EXPECT_EQ(map.getViewAt(10, -0.5, false), nullptr);
    for (StubView* v : {&root, &a, &b, &deco, &inner, &hidden})
        EXPECT_EQ(v->reads, 0);
    // x = -0.4 searches column 0, but the containment uses -0.4: a (from 0) misses, root (from -1) hits.
    EXPECT_EQ(map.getViewAt(-0.4, 10, false), &root);

    StubView target(CRealRect{0, 0, 1, 1}, 0);
    a.redirect = &target;
    // A view found at the point hands the answer on to its redirect target.
    EXPECT_EQ(map.getViewAt(10, 10, false), &target);
}

struct RecordingWindow : CSectorWindow {
    std::vector<std::string> log;
    // Logs the area as left, top, right, bottom.
    void invalidateArea(int32_t l, int32_t t, int32_t r, int32_t b) override {
        log.push_back(std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
                      std::to_string(b));
    }
};

TEST(UIHostDrawing, DrawnSectorsAreInvalidatedAndPaintingPutsSectorsInColumnOrder) {
    CSectorMap map;
    ASSERT_EQ(map.resize(nullptr, 300, 200), nullptr); // 3 x 2
    // Drawn entries are added out of grid order, so the log shows they are handled in list order.
    map.drawn.append(CSectorIndex{2, 1});
    map.drawn.append(CSectorIndex{0, 0});
    RecordingWindow window;
    map.invalidateDrawn(window);
    // Each drawn sector's area in pixels, in list order: (2, 1) is 256..384 by 128..256.
    EXPECT_EQ(window.log, (std::vector<std::string>{"256,128,384,256", "0,0,128,128"}));
    EXPECT_EQ(map.drawn.count(), 0);
    EXPECT_EQ(map.dirtyList.count(), 0);
    RecordingTarget target;
    // x 100..1100 and y 100..150 touch every column and both rows, so all six sectors are put,
    // columns outer and rows inner, each at its own origin.
    map.paint(target, CRealRect{100, 100, 1000, 50}); // beyond the content: the last column
    EXPECT_EQ(target.log, (std::vector<std::string>{"0,0 128x128", "0,128 128x128", "128,0 128x128",
                                                    "128,128 128x128", "256,0 128x128", "256,128 128x128"}));
}

// ---------------------------------------------------------------------------------------------------
// Pictures for a look by eye (only with QOR_DRAWING_SHOTS set).

void put32(std::vector<uint8_t>& out, uint32_t v) {
    // Big-endian, as PNG wants.
    for (int k = 3; k >= 0; --k)
        out.push_back(uint8_t(v >> (8 * k)));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the chunk's type and data but not its length, as PNG requires.
    put32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

bool writePng(const std::string& path, const CLinearBitmap& bitmap) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < bitmap.height; ++y) {
        // Every row begins with filter byte 0, meaning no filter.
        raw.push_back(0);
        for (int x = 0; x < bitmap.width; ++x) {
            const Pixel p = pixelOf(bitmap, x, y);
            // PNG wants red first, the reverse of the bitmap's byte order; the fourth byte is
            // dropped.
            raw.push_back(p.r);
            raw.push_back(p.g);
            raw.push_back(p.b);
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    // compress2 writes a zlib stream, which is the form IDAT data takes; level 9 is the strongest.
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(bitmap.width));
    put32(header, uint32_t(bitmap.height));
    // Bit depth 8, colour type 2 (three-channel colour), then default compression, filter and no
    // interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // The file counts as written only when both the write and the close succeed.
    return std::fclose(f) == 0 && ok;
}

// A round soft brush: coverage falls off with the distance from the stamp's centre.
void makeRoundBrush(CBrush& brush, int g, int n, double radius) {
    brush.subpixelBits = g;
    brush.size = n;
    brush.width = 2 * radius;
    // The centre is the middle of the stamp, so a stamp with no sub-pixel shift is symmetric.
    brush.centre = (n - 1) / 2.0;
    const int steps = 1 << g;
    uint8_t* data = brush.stampBuffer.setSize(steps * steps * n * n);
    for (int sy = 0; sy < steps; ++sy)
        for (int sx = 0; sx < steps; ++sx)
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    // Each sub-pixel shift moves the circle's centre by a fraction of a pixel.
                    const double dx = c - brush.centre - double(sx) / steps;
                    const double dy = r - brush.centre - double(sy) / steps;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    // Pixels within the radius are fully covered, and coverage falls to 0 over one
                    // pixel past it: with radius 3, a distance of 3.2 gives 0.3.
                    const double cover = std::min(1.0, std::max(0.0, radius + 0.5 - d));
                    // The same layout as stampByte: stamp sx + sy * steps, then row r, column c.
                    data[((sx + sy * steps) * n + r) * n + c] = uint8_t(std::lround(cover * 255));
                }
}

TEST(UIHostDrawing, PicturesForALook) {
    const char* folder = std::getenv("QOR_DRAWING_SHOTS");
    // Skipped unless the variable names a folder, so normal runs write no files.
    if (!folder || !*folder) GTEST_SKIP() << "QOR_DRAWING_SHOTS not set";
    CLinearBitmap shot;
    ASSERT_EQ(shot.resize(256, 128), nullptr);
    CColor grey;
    // All three planes are the identity ramp, so colour index i is grey level i.
    uint8_t* t = grey.makeOwnTable();
    for (int i = 0; i < 256; ++i)
        t[i] = t[256 + i] = t[512 + i] = uint8_t(i);
    shot.fillRect(CIntRect{0, 0, 256, 128}, grey, 40, 1.0);
    CColor ramp;
    makeRamp(ramp, 1.0);
    // Fills at 1, 0.5 and 0 over a light bar.
    shot.fillRect(CIntRect{4, 4, 120, 20}, grey, 230, 1.0);
    shot.fillRect(CIntRect{10, 8, 30, 40}, ramp, 200, 1.0);
    shot.fillRect(CIntRect{50, 8, 30, 40}, ramp, 200, 0.5);
    shot.fillRect(CIntRect{90, 8, 30, 40}, ramp, 200, 0.0);
    // Images of 1, 2 and 4 bytes per pixel.
    for (int D : {1, 2, 4}) {
        const HandLayer L = makeHandLayer(D, layerRows(), 3);
        CImageLayer layer;
        fillLayer(layer, L, 0, 0);
        for (int k = 0; k < 4; ++k)
            shot.drawImage(layer, 130 + (D == 4 ? 2 : D - 1) * 42, 4 + k * 8, CIntRect{0, 0, 256, 128}, ramp,
                           k == 3 ? 0.5 : 1.0, false);
    }
    // XOR.
    shot.xorRect(CIntRect{130, 40, 120, 10}, 0, 255, 255, 255);
    // Polylines: a zigzag, thick and thin, one cut by a clip.
    CBrush thick, thin;
    makeRoundBrush(thick, 3, 9, 3.0);
    makeRoundBrush(thin, 3, 5, 1.0);
    const CDoublePoint zig[] = {{8, 70}, {40, 120}, {70, 60}, {100, 118}, {120, 64}};
    shot.drawPolyline(zig, 5, 0, 0, thick, CIntRect{0, 0, 256, 128}, ramp, 250, 1.0);
    // The same zigzag, moved right and cut by a clip, at 0.7 opacity.
    shot.drawPolyline(zig, 5, 130, 0, thick, CIntRect{150, 60, 80, 50}, ramp, 90, 0.7);
    shot.drawPolyline(zig, 5, 130, -5, thin, CIntRect{0, 0, 256, 128}, grey, 255, 1.0);
    ASSERT_TRUE(writePng(std::string(folder) + "/drawing-primitives.png", shot));

    // A sector with a polyline continued from its neighbour.
    CLinearBitmap left, right;
    ASSERT_EQ(left.resize(128, 128), nullptr);
    ASSERT_EQ(right.resize(128, 128), nullptr);
    const CDoublePoint arc[] = {{20, 20}, {100, 60}, {160, 30}, {230, 110}};
    for (int s = 0; s < 2; ++s) {
        CLinearBitmap& b = s == 0 ? left : right;
        b.fillRect(CIntRect{0, 0, 128, 128}, grey, s == 0 ? 30 : 50, 1.0);
        // The right bitmap draws with offset -128, so it shows the part of the arc just past the
        // left bitmap's edge.
        b.drawPolyline(arc, 4, -128 * s, 0, thick, CIntRect{0, 0, 128, 128}, ramp, 180, 1.0);
    }
    CLinearBitmap both;
    ASSERT_EQ(both.resize(256, 128), nullptr);
    for (int y = 0; y < 128; ++y) {
        // A row is 128 pixels of four bytes, 512 bytes, so the right half starts 512 bytes in.
        std::memcpy(both.pixelRow(y), left.pixelRow(y), 512);
        std::memcpy(both.pixelRow(y) + 512, right.pixelRow(y), 512);
    }
    ASSERT_TRUE(writePng(std::string(folder) + "/drawing-sectors.png", both));
}

} // namespace

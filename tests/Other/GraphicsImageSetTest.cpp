// Image sets and fonts: indexes and ranges, versions, replacement of repeated entries, refused
// indexes and counts, round trips, glyph lookup and advances, and the line metrics of fonts.
#include <gtest/gtest.h>

#include "GraphicsTestSupport.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CFont.h"
#include "Other/CImage.h"
#include "Other/CImageSet.h"

using namespace qor;
using namespace gfxtest;

namespace {

// A one-layer image record whose layer has one 1.0 variant of `width` opaque pixels in one row with
// the given reserved real (the advance of a glyph).
Bytes simpleImage(int width, double reserved = 0.0, int32_t colorSlot = 0) {
    // The geometry gives a width of `width` and a height of 1, the reserved real, and a -1 that
    // FontReadsGlyphsAndMetrics reads back as each glyph's yOffset.
    VariantSpec v;
    v.geometry = {width, 1, reserved, 0, -1, width, 1};
    Bytes runs;
    putRun(runs, width, 2);
    // The single run becomes the block's one row.
    v.block = oneRowBlock(runs);
    return imageRecord(layerRecord(colorSlot, 1, {v}));
}

struct RangeSpec {
    std::string name;
    int32_t first;
    int32_t last;
};

struct ImageSpec {
    int32_t index;
    Bytes record;
};

// The record holds a u32 version, the range count and ranges (name, first, last), then the image
// count and each index followed by its image record. Negative values are written as their unsigned
// bit pattern, so -1 becomes 0xFFFFFFFF.
Bytes imageSetRecord(const std::vector<RangeSpec>& ranges, const std::vector<ImageSpec>& images,
                     int32_t version = 1) {
    Bytes b;
    put32(b, uint32_t(version));
    put32(b, uint32_t(ranges.size()));
    for (const RangeSpec& r : ranges) {
        putString(b, r.name);
        put32(b, uint32_t(r.first));
        put32(b, uint32_t(r.last));
    }
    put32(b, uint32_t(images.size()));
    for (const ImageSpec& i : images) {
        put32(b, uint32_t(i.index));
        append(b, i.record);
    }
    return b;
}

// The width of the image's layer, which the tests use to tell images apart.
int widthOf(const CImage* image) {
    // Returns -1 when the image or its first layer is missing, so a missing image never matches a
    // real width.
    return image && image->layer(0) ? image->layer(0)->current.pixelWidth : -1;
}

class GraphicsImageSet : public ::testing::Test {
protected:
    // Every test here starts at UI scale 1.0, so a layer keeps its 1.0 variant.
    UIScaleScope scale_{1.0};
};

TEST_F(GraphicsImageSet, IndexesRangesAndRoundTrip) {
    // "Pushed" appears twice, and the empty name and "HR" are ranges too.
    const Bytes record = imageSetRecord({{"Pushed", 1, 8}, {"", 1, 8}, {"HR", 60, 60}, {"Pushed", 4, 7}},
                                        {{4, simpleImage(4)}, {7, simpleImage(7)}, {8, simpleImage(8)}});
    CImageSet set;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    ASSERT_EQ(errorText(set.read(reader)), "");
    EXPECT_EQ(reader.position(), int32_t(record.size()));
    EXPECT_EQ(set.getType(), 0x73676D69u);

    // The count is the highest index plus one (8 + 1); indexes without an image read as null.
    EXPECT_EQ(set.imageCount(), 9);
    for (int i : {0, 1, 2, 3, 5, 6})
        EXPECT_EQ(set.image(i), nullptr) << i;
    EXPECT_EQ(widthOf(set.image(4)), 4);
    EXPECT_EQ(widthOf(set.image(7)), 7);
    EXPECT_EQ(widthOf(set.image(8)), 8);
    EXPECT_EQ(set.image(9), nullptr);
    EXPECT_EQ(set.image(-1), nullptr);

    // The repeated name replaced its first entry instead of adding a fourth.
    ASSERT_EQ(set.ranges.count(), 3);
    ASSERT_NE(set.findRange(CString("")), nullptr);
    EXPECT_EQ(set.findRange(CString(""))->last, 8);
    EXPECT_EQ(set.findRange(CString("Pushed"))->first, 4); // the later entry of a repeated name
    EXPECT_EQ(set.findRange(CString("Pushed"))->last, 7);
    EXPECT_EQ(set.findRange(CString("HR"))->first, 60);
    // Range names are compared case-sensitively.
    EXPECT_EQ(set.findRange(CString("hr")), nullptr);

    // Writing: ranges in name order (the empty name first), the count of images present, ascending
    // indexes. Images read from a record are written with layers of zero variants.
    CMemoryWriteBuffer out;
    ASSERT_EQ(errorText(set.write(out)), "");
    // A read image keeps only its chosen variant, so its layer is written back with none.
    const Bytes zeroVariantImage = imageRecord(layerRecord(0, 1, {}));
    const Bytes expected =
        imageSetRecord({{"", 1, 8}, {"HR", 60, 60}, {"Pushed", 4, 7}},
                       {{4, zeroVariantImage}, {7, zeroVariantImage}, {8, zeroVariantImage}});
    EXPECT_EQ(contentOf(out), expected);
}

TEST_F(GraphicsImageSet, RoundTripOfEncodedImages) {
    CImageSet set;
    for (int index : {0, 3}) {
        auto* image = new CImage;
        image->layers.append(new CImageLayer);
        for (double s : {0.8, 1.0, 1.25}) {
            // The widths are int(10 * s) + index: 8, 10 and 12 for image 0, and 11, 13 and 15 for
            // image 3. This lets each UI scale show which variant was read.
            const int w = int(10 * s) + index;
            // w * 2 pixels of 4 bytes, every byte 200, so the layer's representative alpha is 200.
            Bytes px(size_t(w) * 2 * 4, 200);
            CImage::setLayerPixels(image->layers[0], s, 1, px.data(), w, 2, 32, 0, 0, 0, 0, 0.0, 2, true);
        }
        // Storing at index 3 makes the count 4.
        set.setImage(index, image);
    }
    set.ranges[CString("Active")] = CImageRange{3, 3};
    CMemoryWriteBuffer out;
    ASSERT_EQ(errorText(set.write(out)), "");
    const Bytes bytes = contentOf(out);
    for (double ui : {0.8, 1.0, 1.25}) {
        UIScaleScope scope(ui);
        CImageSet read;
        // A reader without direct memory checks the copying path.
        CopyingReader reader(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(errorText(read.read(reader)), "");
        ASSERT_EQ(read.imageCount(), 4);
        EXPECT_EQ(widthOf(read.image(0)), int(10 * ui));
        EXPECT_EQ(widthOf(read.image(3)), int(10 * ui) + 3);
        EXPECT_EQ(read.image(3)->layer(0)->representativeAlpha, 200);
        EXPECT_EQ(read.findRange(CString("Active"))->first, 3);
    }
}

TEST_F(GraphicsImageSet, RepeatedIndexReplacesTheImage) {
    // Index 2 appears twice; the later image replaces the earlier one and the count stays 3.
    const Bytes record = imageSetRecord({}, {{2, simpleImage(5)}, {2, simpleImage(6)}});
    CImageSet set;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    ASSERT_EQ(errorText(set.read(reader)), "");
    EXPECT_EQ(set.imageCount(), 3);
    EXPECT_EQ(widthOf(set.image(2)), 6);
}

TEST_F(GraphicsImageSet, OtherVersionsReadAsEmpty) {
    CImageSet set;
    {
        const Bytes record = imageSetRecord({{"A", 1, 1}}, {{1, simpleImage(3)}});
        CMemoryReader reader(record.data(), int32_t(record.size()));
        ASSERT_EQ(errorText(set.read(reader)), "");
        // The first read fills the set, so the reads below show that other versions clear it.
        EXPECT_EQ(set.imageCount(), 2);
    }
    for (int32_t version : {0, 2, -1}) {
        SCOPED_TRACE(version);
        const Bytes record = imageSetRecord({{"A", 1, 1}}, {{1, simpleImage(3)}}, version);
        CMemoryReader reader(record.data(), int32_t(record.size()));
        ASSERT_EQ(errorText(set.read(reader)), "");
        // Versions 0, 2 and -1 all succeed but leave no images or ranges, and only the 4 version
        // bytes are read.
        EXPECT_EQ(set.imageCount(), 0);
        EXPECT_EQ(set.ranges.count(), 0);
        EXPECT_EQ(reader.position(), 4);
    }
}

TEST_F(GraphicsImageSet, MalformedRecordsAreRefused) {
    Bytes badBlock =
        imageRecord(layerRecord(0, 1, {VariantSpec{1.0, {2, 1, 0.0, 0, 0, 2, 1}, oneRowBlock({0x0A})}}));
    Bytes hugeRanges;
    put32(hugeRanges, 1);
    put32(hugeRanges, 0x7FFFFFFF);
    Bytes hugeImages;
    put32(hugeImages, 1);
    put32(hugeImages, 0);
    // Zero ranges, then 1000 images with no bytes behind the count.
    put32(hugeImages, 1000);
    Bytes negativeCount;
    put32(negativeCount, 1);
    // A range count of 0xFFFFFFFF, read as -1.
    put32(negativeCount, 0xFFFFFFFF);
    struct Case {
        const char* what;
        Bytes record;
        std::string message; // prefix of the error's first line
        int imagesKept;      // images present after the failure
    };
    const Case cases[] = {
        {"negative index", imageSetRecord({}, {{1, simpleImage(2)}, {-1, simpleImage(2)}}),
         "Image index -1 out of range (0 to 65535).", 1},
        {"index past the limit", imageSetRecord({}, {{65536, simpleImage(2)}}),
         "Image index 65536 out of range (0 to 65535).", 0},
        {"largest index", imageSetRecord({}, {{0x7FFFFFFF, simpleImage(2)}}),
         "Image index 2147483647 out of range", 0},
        {"malformed block", imageSetRecord({}, {{1, simpleImage(2)}, {3, badBlock}}), "Malformed pixel block",
         1},
        {"range count beyond the data", hugeRanges, "Count 2147483647 read from stream exceeds", 0},
        {"image count beyond the data", hugeImages, "Count 1000 read from stream exceeds", 0},
        {"negative range count", negativeCount, "Negative count -1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageSet set;
        CMemoryReader reader(c.record.data(), int32_t(c.record.size()));
        const std::string message = errorMessage(set.read(reader));
        // rfind at 0 returns 0 only when the message starts with the expected prefix.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        int present = 0;
        for (int i = 0; i < set.imageCount(); ++i)
            present += set.image(i) ? 1 : 0;
        // Images read before the failure stay; for example, image 1 survives the negative index
        // after it.
        EXPECT_EQ(present, c.imagesKept);
        // A refused index such as 2147483647 never grows the image array.
        EXPECT_LE(set.imageCount(), 2);
    }
}

TEST_F(GraphicsImageSet, ClearDeletesEverything) {
    const Bytes record = imageSetRecord({{"A", 1, 2}}, {{1, simpleImage(2)}, {2, simpleImage(3)}});
    CImageSet set;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    ASSERT_EQ(errorText(set.read(reader)), "");
    set.clear();
    EXPECT_EQ(set.imageCount(), 0);
    EXPECT_EQ(set.ranges.count(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Fonts

Bytes fontRecord(const Bytes& glyphs, int32_t ascent, int32_t descent, int32_t bodyInset,
                 int32_t version = 1) {
    // The font record is the version, then a whole image set record holding the glyphs, then
    // ascent, descent and body inset.
    Bytes b;
    put32(b, uint32_t(version));
    append(b, glyphs);
    put32(b, uint32_t(ascent));
    put32(b, uint32_t(descent));
    put32(b, uint32_t(bodyInset));
    return b;
}

TEST_F(GraphicsImageSet, FontReadsGlyphsAndMetrics) {
    std::vector<ImageSpec> glyphs;
    for (int code : {31, 32, 65, 66, 126, 8710})
        glyphs.push_back({code, simpleImage(code % 7 + 1, double(code % 9 + 2))});
    const Bytes record = fontRecord(imageSetRecord({}, glyphs), 14, 3, 3);
    CFont font;
    CMemoryReader reader(record.data(), int32_t(record.size()));
    ASSERT_EQ(errorText(font.read(reader)), "");
    EXPECT_EQ(reader.position(), int32_t(record.size()));
    EXPECT_EQ(font.getType(), 0x746E6F66u);
    EXPECT_EQ(font.ascent, 14);
    EXPECT_EQ(font.descent, 3);
    EXPECT_EQ(font.bodyInset, 3);
    // The image count is the array length, so every stored code is reachable.
    EXPECT_EQ(font.imageCount(), 8711);
    EXPECT_EQ(font.glyph(31), nullptr); // codes below 32 never have a glyph
    // The image at 31 is stored, but glyph() does not return it.
    EXPECT_NE(font.image(31), nullptr);
    for (int code : {32, 65, 66, 126, 8710}) {
        SCOPED_TRACE(code);
        ASSERT_NE(font.glyph(code), nullptr);
        EXPECT_EQ(font.glyphAdvance(code), double(code % 9 + 2));
        EXPECT_EQ(font.glyphLayer(code)->current.yOffset, -1);
    }
    EXPECT_EQ(font.glyph(127), nullptr);
    EXPECT_EQ(font.glyph(8711), nullptr);
    // A code without a glyph has an advance of 0.0.
    EXPECT_EQ(font.glyphAdvance(127), 0.0);

    // Round trip through the writer with encoded glyphs: the advance travels in the reserved real.
    CFont built;
    built.ascent = 16;
    built.descent = 5;
    built.bodyInset = 4;
    auto* glyph = new CImage;
    glyph->layers.append(new CImageLayer);
    const uint8_t px[8] = {0, 0, 0, 128, 0, 0, 0, 255};
    // The -9 and 5.0 come back as the glyph's yOffset and advance at UI scale 0.8; the next call's
    // -11 and 7.0 do so at 1.0.
    CImage::setLayerPixels(glyph->layers[0], 0.8, 0, px, 2, 1, 32, 0, -9, 3, 0, 5.0, 1, true);
    CImage::setLayerPixels(glyph->layers[0], 1.0, 0, px, 2, 1, 32, 0, -11, 4, 0, 7.0, 1, true);
    built.setImage(65, glyph);
    CMemoryWriteBuffer out;
    ASSERT_EQ(errorText(built.write(out)), "");
    const Bytes bytes = contentOf(out);
    for (double ui : {0.8, 1.0}) {
        UIScaleScope scope(ui);
        CFont read;
        CMemoryReader r(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(errorText(read.read(r)), "");
        EXPECT_EQ(r.position(), int32_t(bytes.size()));
        EXPECT_EQ(read.ascent, 16);
        EXPECT_EQ(read.descent, 5);
        EXPECT_EQ(read.bodyInset, 4);
        // Glyph 65 alone gives a count of 65 + 1.
        EXPECT_EQ(read.imageCount(), 66);
        EXPECT_EQ(read.glyphAdvance(65), ui == 1.0 ? 7.0 : 5.0);
        EXPECT_EQ(read.glyphLayer(65)->current.yOffset, ui == 1.0 ? -11 : -9);
    }
}

TEST_F(GraphicsImageSet, FontOfAnotherVersionAndFailingGlyphs) {
    CFont font;
    const Bytes good = fontRecord(imageSetRecord({}, {{65, simpleImage(3, 4.0)}}), 10, 3, 3);
    CMemoryReader reader(good.data(), int32_t(good.size()));
    ASSERT_EQ(errorText(font.read(reader)), "");

    // Version 2: success, nothing read, the font keeps its contents.
    const Bytes other = fontRecord(imageSetRecord({}, {}), 99, 99, 99, 2);
    CMemoryReader otherReader(other.data(), int32_t(other.size()));
    ASSERT_EQ(errorText(font.read(otherReader)), "");
    // Unlike an image set, a font of another version keeps everything it held, and only the
    // version was read.
    EXPECT_EQ(otherReader.position(), 4);
    EXPECT_NE(font.glyph(65), nullptr);
    EXPECT_EQ(font.ascent, 10);

    // A failure inside the glyphs leaves the metrics unchanged.
    const Bytes broken =
        fontRecord(imageSetRecord({}, {{66, simpleImage(2)}, {-5, simpleImage(2)}}), 20, 6, 6);
    CMemoryReader brokenReader(broken.data(), int32_t(broken.size()));
    EXPECT_NE(errorText(font.read(brokenReader)), "");
    EXPECT_EQ(font.ascent, 10);
    EXPECT_EQ(font.descent, 3);
    EXPECT_NE(font.glyph(66), nullptr);
    // The glyph part was cleared and partly refilled, so glyph 65 from the earlier read is gone.
    EXPECT_EQ(font.glyph(65), nullptr);

    // Metrics cut short: an error, metrics unchanged.
    Bytes cut = good;
    // Removing 2 bytes cuts into the body inset, the last of the three metrics.
    cut.resize(cut.size() - 2);
    CMemoryReader cutReader(cut.data(), int32_t(cut.size()));
    EXPECT_NE(errorText(font.read(cutReader)), "");
    // The ascent stays 10 although the bytes read before the cut hold a full ascent of 10 anyway.
    EXPECT_EQ(font.ascent, 10);
}

TEST_F(GraphicsImageSet, FontLineHeights) {
    struct Metrics {
        int32_t ascent, descent, inset;
    };
    struct Case {
        const char* what;
        std::vector<Metrics> fonts;
        double scale;
        int32_t lineHeight;
        int32_t bodyHeight;
    };
    // The line height is round(ascent * scale) + round(descent * scale), and the body height is
    // round(ascent * scale) - round(inset * scale). Each is the largest over the fonts given, for
    // example 21 and 22 for the two title fonts.
    const Case cases[] = {
        {"base at 1.0", {{14, 3, 3}}, 1.0, 17, 11},
        {"base at 1.25", {{14, 3, 3}}, 1.25, 22, 14}, // 18 + 4; 18 - 4
        {"base at 0.8", {{14, 3, 3}}, 0.8, 13, 9},    // round(11.2) + round(2.4); 11 - 2
        {"micro-sm at 1.25", {{11, 3, 2}}, 1.25, 18, 11},
        {"title and title bold at 1.0", {{16, 5, 4}, {17, 5, 5}}, 1.0, 22, 12},
        {"base and small at 1.25", {{14, 3, 3}, {10, 3, 3}}, 1.25, 22, 14},
        {"halves away from zero", {{2, 1, 1}}, 1.25, 4, 2}, // round(2.5) = 3, round(1.25) = 1
        {"no fonts", {}, 1.0, 0, 0},
        {"metrics from a damaged file saturate",
         {{INT32_MAX, INT32_MAX, INT32_MIN}},
         1.25,
         INT32_MAX,
         INT32_MAX},
        {"negative saturation", {{INT32_MIN, INT32_MIN, 0}}, 2.0, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CFont> fonts(c.fonts.size());
        // The null entry stands for a font that is not loaded and must be skipped without effect.
        std::vector<const CFont*> pointers{nullptr}; // a style that is not loaded is skipped
        for (size_t i = 0; i < c.fonts.size(); ++i) {
            fonts[i].ascent = c.fonts[i].ascent;
            fonts[i].descent = c.fonts[i].descent;
            fonts[i].bodyInset = c.fonts[i].inset;
            pointers.push_back(&fonts[i]);
        }
        const CFontLineMetrics m = fontLineMetrics(pointers.data(), int(pointers.size()), c.scale);
        EXPECT_EQ(m.lineHeight, c.lineHeight);
        EXPECT_EQ(m.bodyHeight, c.bodyHeight);
        // Ascent plus descent equals the line height only when no sum was clamped.
        if (c.lineHeight != INT32_MAX && c.lineHeight != INT32_MIN) {
            EXPECT_EQ(m.ascent + m.descent, m.lineHeight);
        }
    }
}

} // namespace

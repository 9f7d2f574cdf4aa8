// Names that survive a save: palettes, image sets and fonts whose colour, gradient and range names hold
// code points above U+FFFF, encoded surrogates, lone halves and overlong forms keep every entry, in the
// same order, when written and read back, and write the same bytes again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "Other/CPalette.h"
#include "Other/GraphicsBrushPaletteSupport.h"

using namespace qor;
using graphicstest::Builder;
using graphicstest::Bytes;

namespace {

using Units = std::vector<uint32_t>;

struct NameCase {
    std::string bytes; // the name's UTF-8 bytes on the stream
    Units stored;      // the characters the name reads as
};

// Every name reads as a different string; before encoded surrogates were stored as U+FFFD several of
// them came back from a save as "Knob" or "Knobx" and replaced each other.
const std::vector<NameCase>& names() {
    static const std::vector<NameCase> cases = {
        {"Knob", {'K', 'n', 'o', 'b'}},
        {"Knob\xED\xA0\x80", {'K', 'n', 'o', 'b', 0xFFFD}},                     // encoded high half
        {"Knob\xED\xB0\x80\xED\xA0\x80", {'K', 'n', 'o', 'b', 0xFFFD, 0xFFFD}}, // halves swapped
        {"Knob\xF0\x9D\xA0\x80x", {'K', 'n', 'o', 'b', 0xFFFD, 'x'}},           // U+1D800
        {"Knob\xF0\x9F\x98\x80", {'K', 'n', 'o', 'b', 0xF600}},                 // U+1F600
        {"Knob\xF0\x90\x80\x80"
         "2",
         {'K', 'n', 'o', 'b', '2'}},                        // U+10000 is left out
        {"Knob\xC0\xAF", {'K', 'n', 'o', 'b', '/'}},        // overlong slash
        {"Knob\xEE\x80\x80", {'K', 'n', 'o', 'b', 0xE000}}, // first code point after the surrogates
        {"Knob\xF7\xBF\xBF\xBF", {'K', 'n', 'o', 'b', 0xFFFF}},
        {"\xED\x9F\xBF", {0xD7FF}}, // last code point before them
    };
    return cases;
}

CString stringOf(const Units& units) {
    std::u16string text;
    for (uint32_t u : units)
        text.push_back(char16_t(u));
    return CString::fromUtf16(text.data(), int(text.size()));
}

Units unitsOf(const CString& s) {
    Units out;
    for (int i = 0; i < s.length(); ++i)
        out.push_back(s.charAt(i));
    return out;
}

template <class Map>
std::vector<Units> keysOf(const Map& map) {
    std::vector<Units> keys;
    for (const auto& node : map)
        keys.push_back(unitsOf(node.key));
    return keys;
}

std::string errorText(CError* error) {
    return graphicstest::errorText(error);
}

template <class T>
Bytes written(T& dataSet) {
    CMemoryWriteBuffer out;
    EXPECT_EQ(errorText(dataSet.write(out)), "");
    CByteBuffer content;
    out.getData(content, false);
    return Bytes(content.data(), content.data() + content.size());
}

template <class T>
void readFrom(T& dataSet, const Bytes& bytes, bool inPlace) {
    if (inPlace) {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(errorText(dataSet.read(reader)), "");
    } else {
        graphicstest::NoDirectReader reader(bytes.data(), int32_t(bytes.size()));
        ASSERT_EQ(errorText(dataSet.read(reader)), "");
    }
}

} // namespace

TEST(GraphicsNameRoundTrip, PaletteKeepsEveryColourAndGradient) {
    std::vector<graphicstest::ColorSpec> colors;
    std::vector<graphicstest::GradientSpec> gradients;
    for (size_t i = 0; i < names().size(); ++i) {
        colors.push_back({names()[i].bytes, 1.0, uint8_t(10 + i)});
        gradients.push_back({names()[i].bytes, int32_t(2 + i)});
    }
    const Bytes record = graphicstest::paletteBytes(colors, gradients);

    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        CPalette palette;
        readFrom(palette, record, inPlace);
        ASSERT_EQ(palette.colors.count(), int32_t(names().size()));
        ASSERT_EQ(palette.gradients.count(), int32_t(names().size()));
        for (size_t i = 0; i < names().size(); ++i) {
            const CString name = stringOf(names()[i].stored);
            auto color = palette.colors.find(name);
            ASSERT_TRUE(color) << i;
            EXPECT_EQ(color->value->table()[0], uint8_t(10 + i)) << i;
            auto gradient = palette.gradients.find(name);
            ASSERT_TRUE(gradient) << i;
            EXPECT_EQ(gradient->value, int32_t(2 + i)) << i;
        }

        const Bytes saved = written(palette);
        CPalette again;
        readFrom(again, saved, !inPlace);
        EXPECT_EQ(keysOf(again.colors), keysOf(palette.colors));
        EXPECT_EQ(keysOf(again.gradients), keysOf(palette.gradients));
        for (const auto& node : palette.colors) {
            auto color = again.colors.find(node.key);
            ASSERT_TRUE(color);
            EXPECT_EQ(color->value->table()[0], node.value->table()[0]);
        }
        for (const auto& node : palette.gradients) {
            auto gradient = again.gradients.find(node.key);
            ASSERT_TRUE(gradient);
            EXPECT_EQ(gradient->value, node.value);
        }
        EXPECT_EQ(written(again), saved);
    }
}

namespace {

// An image-set record with one range per name (first = index, last = index + 100) and no images.
Bytes imageSetRecord() {
    Builder b;
    b.i32(1).i32(int32_t(names().size()));
    for (size_t i = 0; i < names().size(); ++i)
        b.str(names()[i].bytes).i32(int32_t(i)).i32(int32_t(i + 100));
    b.i32(0);
    return b.bytes;
}

void expectRanges(const CImageSet& set) {
    ASSERT_EQ(set.ranges.count(), int32_t(names().size()));
    for (size_t i = 0; i < names().size(); ++i) {
        const CImageRange* range = set.findRange(stringOf(names()[i].stored));
        ASSERT_NE(range, nullptr) << i;
        EXPECT_EQ(range->first, int32_t(i));
        EXPECT_EQ(range->last, int32_t(i + 100));
    }
}

} // namespace

TEST(GraphicsNameRoundTrip, ImageSetKeepsEveryRange) {
    const Bytes record = imageSetRecord();
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        CImageSet set;
        readFrom(set, record, inPlace);
        expectRanges(set);
        const Bytes saved = written(set);
        CImageSet again;
        readFrom(again, saved, !inPlace);
        expectRanges(again);
        EXPECT_EQ(keysOf(again.ranges), keysOf(set.ranges));
        EXPECT_EQ(written(again), saved);
    }
}

TEST(GraphicsNameRoundTrip, FontKeepsEveryRange) {
    Builder b;
    b.i32(1).raw(imageSetRecord()).i32(14).i32(3).i32(2);
    for (bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        CFont font;
        readFrom(font, b.bytes, inPlace);
        expectRanges(font);
        EXPECT_EQ(font.ascent, 14);
        const Bytes saved = written(font);
        CFont again;
        readFrom(again, saved, !inPlace);
        expectRanges(again);
        EXPECT_EQ(keysOf(again.ranges), keysOf(font.ranges));
        EXPECT_EQ(again.bodyInset, 2);
        EXPECT_EQ(written(again), saved);
    }
}

// Images and image layers: the run-length encoder (checked against an independent parse of the blocks
// it writes and by decoding), the variant choice for the UI scale, the representative alpha, reading
// in place and by copy, writing, and the refusal of malformed pixel blocks.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "GraphicsTestSupport.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CImage.h"
#include "Other/RunLength.h"

using namespace qor;
using namespace gfxtest;

namespace {

// One run of a block as the test reads it, independently of the library's walker.
struct RunInfo {
    int32_t state;
    int32_t length;
    int32_t headerBytes;
    int64_t pixelOffset; // first pixel byte in the block
};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The runs of one row of a well-formed block (empty for a row with offset 0); fails the test on any
// structural fault.
std::vector<RunInfo> parseRow(const uint8_t* block, int32_t size, int32_t row, int32_t width, int32_t B) {
    std::vector<RunInfo> runs;
    const uint32_t offset = le32(block + 2 + 4 * row);
    if (offset == 0) return runs;
    int64_t pos = offset;
    int64_t sum = 0;
    while (sum < width) {
        EXPECT_LT(pos, size);
        // Stops at the end of the buffer so that a row whose runs fall short of the width does not
        // read past the block after the expectation above has already failed.
        if (pos >= size) return runs;
        RunInfo r;
        // Bit 2 of the first byte selects a two-byte little-endian header: length in bits 3 to 15
        // (at most 8191) and state in bits 0 and 1. A one-byte header holds a length of at most 31
        // in bits 3 to 7. For example, 0x11 is a run of 2 pixels in state 1, and 0x0A is 1 pixel
        // in state 2.
        if (block[pos] & 4) {
            const uint32_t v = uint32_t(block[pos]) | uint32_t(block[pos + 1]) << 8;
            r.length = int32_t(v >> 3);
            r.state = int32_t(v & 3);
            r.headerBytes = 2;
        } else {
            r.length = block[pos] >> 3;
            r.state = block[pos] & 3;
            r.headerBytes = 1;
        }
        r.pixelOffset = pos + r.headerBytes;
        // State 3 has no meaning in the format, so a well-formed block never holds it.
        EXPECT_NE(r.state, 3);
        // A state 1 (partial) pixel stores all B bytes, alpha included. A state 2 (opaque) pixel
        // drops its alpha byte, and a state 0 pixel stores nothing. With B = 1, an opaque run is
        // therefore only its header.
        const int64_t bytes =
            r.state == 1 ? int64_t(r.length) * B : (r.state == 2 ? int64_t(r.length) * (B - 1) : 0);
        pos = r.pixelOffset + bytes;
        EXPECT_LE(pos, size);
        sum += r.length;
        runs.push_back(r);
    }
    // The runs must cover the width exactly; a run that overshoots the last pixel leaves sum above
    // width.
    EXPECT_EQ(sum, width);
    return runs;
}

// Alpha 0 to 3 counts as transparent (state 0), 249 to 255 as opaque (state 2), and everything
// between as partial (state 1).
int32_t stateOfAlpha(int alpha) {
    return alpha <= 3 ? 0 : (alpha >= 249 ? 2 : 1);
}

// The B bytes a pixel decodes to.
std::vector<uint8_t> expectedPixel(const uint8_t* src, int bits, int B) {
    // A source without an alpha channel (24 bits) is treated as fully opaque.
    const int alpha = bits == 32 ? src[3] : 255;
    const int state = bits == 32 ? stateOfAlpha(alpha) : 2;
    std::vector<uint8_t> px(size_t(B), 0);
    if (state == 0) return px;
    // Opaque pixels decode with alpha 255 even when the source held 249 to 254, so those values do
    // not survive the round trip. Partial pixels keep their exact alpha.
    const uint8_t a = state == 2 ? 255 : uint8_t(alpha);
    // B = 1 keeps only alpha, B = 2 keeps the first source channel plus alpha, and B = 4 keeps
    // three channels plus alpha, each in source order.
    if (B == 1) {
        px[0] = a;
    } else if (B == 2) {
        px[0] = src[0];
        px[1] = a;
    } else {
        px[0] = src[0];
        px[1] = src[1];
        px[2] = src[2];
        px[3] = a;
    }
    return px;
}

// Random pixels in stretches of one alpha class, the thresholds 3, 4, 248 and 249 among them.
Bytes randomPixels(std::mt19937& rng, int width, int height) {
    // The table places values on both sides of each class threshold. The entry 100 stands for a
    // partial stretch whose alphas are drawn afresh for each pixel.
    static const int kAlphas[] = {0, 1, 3, 4, 5, 100, 128, 247, 248, 249, 250, 254, 255};
    Bytes px(size_t(width) * height * 4);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, int(std::size(kAlphas)) - 1);
    std::uniform_int_distribution<int> stretch(1, 40);
    // left carries over from one row to the next, so a stretch of one class can span a row
    // boundary and start a row in mid-stretch.
    int left = 0;
    int alpha = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        if (left == 0) {
            left = stretch(rng);
            alpha = kAlphas[pick(rng)];
        }
        --left;
        px[i] = uint8_t(byte(rng));
        px[i + 1] = uint8_t(byte(rng));
        px[i + 2] = uint8_t(byte(rng));
        // Within a stretch the alpha stays in its class but may vary.
        px[i + 3] = uint8_t(alpha == 100 ? 4 + byte(rng) % 245 : alpha);
    }
    return px;
}

// Checks an encoded block against its source: structure, run splitting, exact size and decoding.
void checkBlock(const CByteBuffer& block, const uint8_t* src, int width, int height, int bits, int B,
                int (&statesSeen)[3]) {
    const uint8_t* data = block.data();
    const int32_t size = block.size();
    ASSERT_GE(size, 2);
    // The first two bytes hold the row count, little-endian, and it must equal the height.
    ASSERT_EQ(int(data[0] | data[1] << 8), height);
    ASSERT_TRUE(isValidRunLengthBlock(data, size, width, height, B));
    const int srcBytes = bits / 8;
    // Starts at the end of the row table (2 bytes of count plus 4 per row), so a block with no
    // visible row must be exactly that long.
    int64_t end = 2 + 4 * int64_t(height);
    for (int y = 0; y < height; ++y) {
        const std::vector<RunInfo> runs = parseRow(data, size, y, width, B);
        const uint8_t* row = src + int64_t(y) * width * srcBytes;
        bool anyVisible = false;
        for (int x = 0; x < width; ++x)
            anyVisible |= bits != 32 || stateOfAlpha(row[4 * x + 3]) != 0;
        if (!anyVisible) {
            EXPECT_TRUE(runs.empty()) << "row " << y << " is transparent and must have offset 0";
            continue;
        }
        ASSERT_FALSE(runs.empty());
        int x = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            const RunInfo& r = runs[i];
            EXPECT_GT(r.length, 0);
            EXPECT_LE(r.length, runlength::kMaxRun);
            // Lengths up to 31 fit the five bits of a one-byte header; 32 and longer need two
            // bytes.
            EXPECT_EQ(r.headerBytes, r.length < 32 ? 1 : 2);
            // The encoder merges neighbours of equal state, so two adjacent runs may share a state
            // only when the first one is full. For example, 8192 opaque pixels become 8191
            // followed by 1.
            if (i > 0 && runs[i - 1].length < runlength::kMaxRun) {
                EXPECT_NE(r.state, runs[i - 1].state) << "adjacent runs of one state must merge";
            }
            ++statesSeen[r.state];
            int64_t p = r.pixelOffset;
            for (int n = 0; n < r.length; ++n, ++x) {
                const uint8_t* s = row + int64_t(x) * srcBytes;
                const int state = bits == 32 ? stateOfAlpha(s[3]) : 2;
                ASSERT_EQ(state, r.state) << "pixel " << x << " of row " << y;
                const std::vector<uint8_t> px = expectedPixel(s, bits, B);
                const int stored = state == 1 ? B : (state == 2 ? B - 1 : 0);
                for (int k = 0; k < stored; ++k)
                    ASSERT_EQ(data[p + k], px[size_t(k)]);
                p += stored;
            }
            // Tracks the furthest pixel byte of any run. The size check below then requires the
            // block to end exactly at the last run's last byte, with no padding.
            end = std::max<int64_t>(end, p);
        }
        EXPECT_EQ(x, width);
    }
    EXPECT_EQ(end, size) << "the block is sized exactly";

    // One extra byte holding the sentinel 0xEE sits after the width * height * B output bytes. A
    // decoder that writes a single byte too many overwrites it.
    std::vector<uint8_t> decoded(size_t(width) * height * B + 1, 0xEE);
    ASSERT_TRUE(decodeRunLengthBlock(data, size, width, height, B, decoded.data()));
    EXPECT_EQ(decoded.back(), 0xEE) << "the decoder wrote past its output";
    for (int64_t i = 0; i < int64_t(width) * height; ++i) {
        const std::vector<uint8_t> px = expectedPixel(src + i * srcBytes, bits, B);
        for (int k = 0; k < B; ++k)
            ASSERT_EQ(decoded[size_t(i * B + k)], px[size_t(k)]) << "pixel " << i;
    }
}

// Pins the UI scale at 1.0 for every test; a test that needs another scale opens its own
// UIScaleScope.
class GraphicsImage : public ::testing::Test {
protected:
    UIScaleScope scale_{1.0};
};

// Runs 300 random sizes, zero width and zero height among them, each encoded at B = 1, 2 and 4.
// Stretches of up to 40 pixels produce both one- and two-byte headers.
TEST_F(GraphicsImage, EncodeDecodePropertyOnRandomPixels) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> w(0, 140);
    std::uniform_int_distribution<int> h(0, 9);
    int statesSeen[3] = {0, 0, 0};
    for (int iteration = 0; iteration < 300; ++iteration) {
        const int width = w(rng);
        const int height = h(rng);
        const Bytes px = randomPixels(rng, width, height);
        for (int B : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message()
                         << "iteration " << iteration << ", " << width << " x " << height << ", B " << B);
            CImageLayer layer;
            // The arguments are layer, scale, color slot, source, width, height, source bits, x
            // and y offsets, two amounts added to width and height for the nominal size, a value
            // stored rounded (see the test of target fields), B, and whether to store as a
            // variant.
            CImage::setLayerPixels(&layer, 1.0, 3, px.data(), width, height, 32, 0, 0, 0, 0, 0.0, B, false);
            checkBlock(layer.ownPixels, px.data(), width, height, 32, B, statesSeen);
            // A fatal failure inside checkBlock only returns from that helper, so the test checks
            // here to avoid repeating it hundreds of times.
            if (HasFatalFailure()) return;
        }
    }
    // Each state must occur in more than 100 runs; this shows the random pixels reached every
    // alpha class.
    EXPECT_GT(statesSeen[0], 100);
    EXPECT_GT(statesSeen[1], 100);
    EXPECT_GT(statesSeen[2], 100);
}

TEST_F(GraphicsImage, AlphaThresholdsGiveTheRunStates) {
    struct Case {
        int alpha;
        int state;
    };
    const Case cases[] = {{0, 0}, {3, 0}, {4, 1}, {128, 1}, {248, 1}, {249, 2}, {255, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        // A visible first pixel keeps the row from being dropped as transparent.
        const uint8_t px[8] = {9, 8, 7, 255, 1, 2, 3, uint8_t(c.alpha)};
        CImageLayer layer;
        // The first pixel is opaque. When the second is opaque too, the two merge into one run of
        // 2; otherwise the row has two runs and the second carries the state under test.
        CImage::setLayerPixels(&layer, 1.0, 0, px, 2, 1, 32, 0, 0, 0, 0, 0.0, 4, false);
        const std::vector<RunInfo> runs = parseRow(layer.ownPixels.data(), layer.ownPixels.size(), 0, 2, 4);
        if (c.state == 2) {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].length, 2);
        } else {
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_EQ(runs[1].state, c.state);
        }
    }
}

// 8191 is the largest length that the 13 length bits of a two-byte header can hold. The widths 31
// and 32 check the switch from one to two header bytes. The closing run of 40 still needs two
// bytes because it exceeds 31.
TEST_F(GraphicsImage, LongRunsSplitAt8191Pixels) {
    struct Case {
        int width;
        std::vector<std::pair<int, int>> runs; // length, header bytes
    };
    const Case cases[] = {
        {31, {{31, 1}}},
        {32, {{32, 2}}},
        {8191, {{8191, 2}}},
        {8192, {{8191, 2}, {1, 1}}},
        {8191 * 2 + 40, {{8191, 2}, {8191, 2}, {40, 2}}},
    };
    for (int state : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.width << ", state " << state);
            Bytes px(size_t(c.width) * 4);
            for (int x = 0; x < c.width; ++x) {
                px[size_t(4 * x)] = uint8_t(x);
                // Alpha 77 is partial and 255 is opaque. The first channel follows x, so a pixel
                // byte stored in the wrong place changes the decoded row.
                px[size_t(4 * x + 3)] = state == 1 ? 77 : 255;
            }
            CImageLayer layer;
            CImage::setLayerPixels(&layer, 1.0, 0, px.data(), c.width, 1, 32, 0, 0, 0, 0, 0.0, 2, false);
            const std::vector<RunInfo> runs =
                parseRow(layer.ownPixels.data(), layer.ownPixels.size(), 0, c.width, 2);
            ASSERT_EQ(runs.size(), c.runs.size());
            for (size_t i = 0; i < runs.size(); ++i) {
                EXPECT_EQ(runs[i].state, state);
                EXPECT_EQ(runs[i].length, c.runs[i].first);
                EXPECT_EQ(runs[i].headerBytes, c.runs[i].second);
            }
            int seen[3] = {0, 0, 0};
            checkBlock(layer.ownPixels, px.data(), c.width, 1, 32, 2, seen);
        }
    }
    // The two-byte header of 8191 opaque pixels is the value 8191 * 8 + 4 + 2.
    Bytes px(8191 * 4, 255);
    CImageLayer layer;
    CImage::setLayerPixels(&layer, 1.0, 0, px.data(), 8191, 1, 32, 0, 0, 0, 0, 0.0, 1, false);
    // The expected size is the row count (2), one offset (4) and one two-byte header; opaque
    // pixels at B = 1 store no bytes.
    ASSERT_EQ(layer.ownPixels.size(), 2 + 4 + 2);
    EXPECT_EQ(layer.ownPixels.data()[6], 0xFE);
    EXPECT_EQ(layer.ownPixels.data()[7], 0xFF);
}

TEST_F(GraphicsImage, TwentyFourBitSourceGivesOnlyOpaqueRuns) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // 9000 exceeds 8191, so each row splits into a run of 8191 and a run of 809, which is why two
    // opaque runs per row are expected.
    const int width = 9000;
    const int height = 3;
    Bytes px(size_t(width) * height * 3);
    for (uint8_t& b : px)
        b = uint8_t(byte(rng) & 0xFC); // alpha-like low values included in byte 3 of any misread
    for (int B : {1, 2, 4}) {
        SCOPED_TRACE(B);
        CImageLayer layer;
        CImage::setLayerPixels(&layer, 1.0, 0, px.data(), width, height, 24, 0, 0, 0, 0, 0.0, B, false);
        int seen[3] = {0, 0, 0};
        checkBlock(layer.ownPixels, px.data(), width, height, 24, B, seen);
        EXPECT_EQ(seen[0], 0);
        EXPECT_EQ(seen[1], 0);
        EXPECT_EQ(seen[2], 2 * height);
    }
    // A 1-byte layer stores opaque runs as headers only.
    CImageLayer layer;
    CImage::setLayerPixels(&layer, 1.0, 0, px.data(), width, height, 24, 0, 0, 0, 0, 0.0, 1, false);
    // The expected size is the row count, three offsets, and for each row two two-byte headers
    // (809 is above 31) with no pixel bytes.
    EXPECT_EQ(layer.ownPixels.size(), 2 + 4 * height + height * (2 + 2));
}

TEST_F(GraphicsImage, ExactBytesOfSmallLayers) {
    // Row 0: two partial pixels then one opaque; row 1 transparent; row 2 one transparent then opaque.
    const uint8_t px[] = {10, 0, 0, 128, 20, 0, 0, 130, 30, 0, 0, 255, //
                          1,  1, 1, 0,   2,  2, 2, 3,   3,  3, 3, 1,   //
                          5,  5, 5, 2,   6,  6, 6, 250, 7,  7, 7, 251};
    struct Case {
        int B;
        Bytes block;
    };
    // Tracing B = 2: three rows, and the row table ends at byte 14, so row 0 starts there. 0x11
    // opens 2 partial pixels (10,128 and 20,130), then 0x0A opens 1 opaque pixel (30). Row 1 is
    // all transparent and gets offset 0. Row 2 starts at 21 with 0x08 (1 transparent), then 0x12
    // (2 opaque: 6 and 7), ending at 25.
    const Case cases[] = {
        {2, {3, 0, 14, 0, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0, 0x11, 10, 128, 20, 130, 0x0A, 30, 0x08, 0x12, 6, 7}},
        {1, {3, 0, 14, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0x11, 128, 130, 0x0A, 0x08, 0x12}},
        {4, {3,   0,  14, 0, 0,   0,    0,  0, 0, 0,    27,   0, 0, 0, 0x11, 10, 0, 0,
             128, 20, 0,  0, 130, 0x0A, 30, 0, 0, 0x08, 0x12, 6, 6, 6, 7,    7,  7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.B);
        CImageLayer layer;
        CImage::setLayerPixels(&layer, 1.0, 0, px, 3, 3, 32, 0, 0, 0, 0, 0.0, c.B, false);
        const Bytes got(layer.ownPixels.data(), layer.ownPixels.data() + layer.ownPixels.size());
        EXPECT_EQ(got, c.block);
    }
}

TEST_F(GraphicsImage, EncoderSetsTheTargetFields) {
    const uint8_t px[16] = {1, 2, 3, 200, 4, 5, 6, 255, 7, 8, 9, 0, 1, 1, 1, 255};
    CImageLayer layer;
    layer.representativeAlpha = 77;
    // Nominal size is pixel size plus the two extra amounts: 2 + 6 = 8 and 2 + 7 = 9. The value
    // 2.5 is stored as 3.0.
    CImage::setLayerPixels(&layer, 1.0, 5, px, 2, 2, 32, -3, 4, 6, 7, 2.5, 2, false);
    EXPECT_EQ(layer.colorSlot, 5);
    EXPECT_EQ(layer.bytesPerPixel, 2);
    // The encoder does not touch representativeAlpha; only reading derives it.
    EXPECT_EQ(layer.representativeAlpha, 77);
    EXPECT_EQ(layer.externalPixels, nullptr);
    EXPECT_GT(layer.ownPixels.size(), 0);
    EXPECT_EQ(layer.current.nominalWidth, 8);
    EXPECT_EQ(layer.current.nominalHeight, 9);
    EXPECT_EQ(layer.current.reserved, 3.0);
    EXPECT_EQ(layer.current.xOffset, -3);
    EXPECT_EQ(layer.current.yOffset, 4);
    EXPECT_EQ(layer.current.pixelWidth, 2);
    EXPECT_EQ(layer.current.pixelHeight, 2);
    EXPECT_TRUE(layer.variants.isEmpty());

    // As a variant: the current variant stays, the variant of the scale is found or inserted.
    const CImageLayerMetrics before = layer.current;
    const CByteBuffer ownBefore = layer.ownPixels;
    // In variant mode, the variants map is keyed by scale. A second call at 1.25 replaces the
    // first one, and 0.4 is stored as 0.0. The map iterates in ascending scale order, as the
    // checks below rely on.
    CImage::setLayerPixels(&layer, 1.25, 1, px, 2, 1, 32, 0, 0, 0, 0, -2.5, 4, true);
    CImage::setLayerPixels(&layer, 0.8, 1, px, 1, 1, 32, 0, 0, 0, 0, 0.4, 4, true);
    CImage::setLayerPixels(&layer, 1.25, 1, px, 2, 2, 32, 0, 0, 1, 1, 7.0, 4, true);
    EXPECT_EQ(layer.current.nominalWidth, before.nominalWidth);
    EXPECT_TRUE(layer.ownPixels == ownBefore);
    ASSERT_EQ(layer.variants.count(), 2);
    auto it = layer.variants.begin();
    EXPECT_EQ(it->key, 0.8);
    EXPECT_EQ(it->value.metrics.reserved, 0.0);
    ++it;
    EXPECT_EQ(it->key, 1.25);
    EXPECT_EQ(it->value.metrics.pixelHeight, 2);
    EXPECT_EQ(it->value.metrics.nominalWidth, 3);
    EXPECT_EQ(it->value.metrics.reserved, 7.0);
    // Variant calls still overwrite the layer-wide bytes per pixel and color slot.
    EXPECT_EQ(layer.bytesPerPixel, 4);
    EXPECT_EQ(layer.colorSlot, 1);
}

// Each argument set is rejected in both modes, and the layer stays exactly as the first, valid
// call left it. Height above 65535 cannot fit the 16-bit row count.
TEST_F(GraphicsImage, EncoderLeavesTheLayerAloneForArgumentsNoBlockCanDescribe) {
    const uint8_t px[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 1, 1, 1, 255};
    struct Case {
        const char* what;
        const uint8_t* source;
        int width;
        int height;
        int B;
    };
    const Case cases[] = {
        {"bytes per pixel 3", px, 2, 2, 3},
        {"bytes per pixel 0", px, 2, 2, 0},
        {"negative width", px, -1, 2, 2},
        {"negative height", px, 2, -1, 2},
        {"height above 65535", px, 1, 65536, 2},
        {"no source", nullptr, 2, 2, 2},
        {"block past 2^31 bytes", px, 0x7FFFFFF, 0xFFFF, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageLayer layer;
        // Gives the layer known content first, so that any partial write by a rejected call would
        // show.
        CImage::setLayerPixels(&layer, 1.0, 0, px, 1, 1, 32, 0, 0, 0, 0, 0.0, 2, false);
        const CByteBuffer before = layer.ownPixels;
        CImage::setLayerPixels(&layer, 1.0, 7, c.source, c.width, c.height, 32, 0, 0, 0, 0, 0.0, c.B, false);
        CImage::setLayerPixels(&layer, 2.0, 7, c.source, c.width, c.height, 32, 0, 0, 0, 0, 0.0, c.B, true);
        EXPECT_TRUE(layer.ownPixels == before);
        EXPECT_EQ(layer.colorSlot, 0);
        EXPECT_EQ(layer.bytesPerPixel, 2);
        EXPECT_EQ(layer.current.pixelWidth, 1);
        EXPECT_TRUE(layer.variants.isEmpty());
    }
    // A null layer must simply be ignored.
    CImage::setLayerPixels(nullptr, 1.0, 0, px, 1, 1, 32, 0, 0, 0, 0, 0.0, 2, false);
    // An empty picture needs no source.
    CImageLayer empty;
    CImage::setLayerPixels(&empty, 1.0, 1, nullptr, 0, 3, 32, 0, 0, 0, 0, 0.0, 2, false);
    // With zero width every row is empty, so the block is only the row count and three zero
    // offsets.
    EXPECT_EQ(empty.ownPixels.size(), 2 + 4 * 3);
    EXPECT_TRUE(isValidRunLengthBlock(empty.ownPixels.data(), empty.ownPixels.size(), 0, 3, 2));
}

// A layer record of three variants 0.8, 1.0, 1.25 with nominal widths 16, 20, 25 and distinct blocks.
Bytes threeVariantLayer() {
    // Each variant is one row made of a single opaque run. At B = 2 an opaque pixel stores one
    // byte, set here to the variant's index so the kept block can be identified. layerRecord's
    // first two arguments become the color slot and bytes per pixel.
    std::vector<VariantSpec> variants;
    const double scales[] = {0.8, 1.0, 1.25};
    const int sizes[] = {16, 20, 25};
    for (int i = 0; i < 3; ++i) {
        VariantSpec v;
        v.scale = scales[i];
        // The fields are nominal width and height, the rounded value, x and y offsets, and pixel
        // width and height.
        v.geometry = {sizes[i], sizes[i], 0.0, -1, -2, sizes[i], 1};
        Bytes runs;
        putRun(runs, sizes[i], 2);
        for (int x = 0; x < sizes[i]; ++x)
            runs.push_back(uint8_t(i));
        v.block = oneRowBlock(runs);
        variants.push_back(v);
    }
    return layerRecord(2, 2, variants);
}

TEST_F(GraphicsImage, VariantNearestTheUIScaleIsKept) {
    struct Case {
        double uiScale;
        int nominalWidth;
    };
    // 1.125 lies as far from 1.0 as from 1.25 and keeps the 1.0 variant; 0.9, midway between 0.8
    // and 1.0, keeps 0.8. Scales beyond the ends clamp to the nearest end.
    const Case cases[] = {{1.0, 20}, {1.125, 20}, {1.2, 25},  {0.9, 16},
                          {2.0, 25}, {0.5, 16},   {1.25, 25}, {0.8, 16}};
    const Bytes record = threeVariantLayer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiScale);
        UIScaleScope scope(c.uiScale);
        CMemoryReader reader(record.data(), int32_t(record.size()));
        CImageLayer layer;
        ASSERT_EQ(errorText(layer.read(reader)), "");
        EXPECT_EQ(reader.position(), int32_t(record.size()));
        EXPECT_EQ(layer.current.nominalWidth, c.nominalWidth);
        EXPECT_EQ(layer.current.pixelWidth, c.nominalWidth);
        EXPECT_EQ(layer.current.xOffset, -1);
        EXPECT_EQ(layer.current.yOffset, -2);
        EXPECT_EQ(layer.colorSlot, 2);
        EXPECT_EQ(layer.bytesPerPixel, 2);
        ASSERT_NE(layer.pixelData(), nullptr);
        // Row count, one offset, one one-byte header (all widths are below 32) and one byte per
        // opaque pixel.
        EXPECT_EQ(layer.pixelDataSize(), 2 + 4 + 1 + c.nominalWidth);
        const int variantIndex = c.nominalWidth == 16 ? 0 : (c.nominalWidth == 20 ? 1 : 2);
        // Byte 7 is the first pixel byte, which identifies which variant was kept.
        EXPECT_EQ(layer.pixelData()[7], variantIndex);
        // Reading keeps only the chosen variant as current and fills no variants map.
        EXPECT_TRUE(layer.variants.isEmpty());
    }
}

TEST_F(GraphicsImage, SingleVariantIsKeptWhateverTheScale) {
    VariantSpec v;
    v.scale = 1.0;
    v.geometry = {4, 4, 0.0, 0, 0, 4, 1};
    Bytes runs;
    // A single transparent run of 4, giving a block of 2 + 4 + 1 = 7 bytes.
    putRun(runs, 4, 0);
    v.block = oneRowBlock(runs);
    const Bytes record = layerRecord(0, 1, {v});
    for (double s : {0.1, 1.0, 50.0}) {
        UIScaleScope scope(s);
        CMemoryReader reader(record.data(), int32_t(record.size()));
        CImageLayer layer;
        ASSERT_EQ(errorText(layer.read(reader)), "");
        EXPECT_EQ(layer.current.nominalWidth, 4);
        EXPECT_EQ(layer.pixelDataSize(), 7);
    }
}

TEST_F(GraphicsImage, BlocksAreReferencedInPlaceOrCopied) {
    const Bytes record = threeVariantLayer();
    {
        // A CMemoryReader lets the layer point straight into the record instead of copying the
        // block.
        CMemoryReader reader(record.data(), int32_t(record.size()));
        CImageLayer layer;
        ASSERT_EQ(errorText(layer.read(reader)), "");
        ASSERT_NE(layer.externalPixels, nullptr);
        EXPECT_TRUE(layer.ownPixels.isEmpty());
        EXPECT_GE(layer.externalPixels, record.data());
        EXPECT_LE(layer.externalPixels + layer.externalSize, record.data() + record.size());
        // The 1.0 variant's block follows its count.
        const Bytes block(layer.externalPixels, layer.externalPixels + layer.externalSize);
        Bytes runs;
        putRun(runs, 20, 2);
        runs.insert(runs.end(), 20, 1);
        EXPECT_EQ(block, oneRowBlock(runs));
    }
    {
        // CopyingReader, from the test support, makes the layer copy the block into ownPixels;
        // pixelData then returns that copy.
        CopyingReader reader(record.data(), int32_t(record.size()));
        CImageLayer layer;
        ASSERT_EQ(errorText(layer.read(reader)), "");
        EXPECT_EQ(layer.externalPixels, nullptr);
        EXPECT_EQ(layer.ownPixels.size(), 2 + 4 + 1 + 20);
        EXPECT_EQ(layer.pixelData(), layer.ownPixels.data());
        EXPECT_EQ(reader.position(), int32_t(record.size()));
    }
}

TEST_F(GraphicsImage, LayerWithoutVariantsHasNoPixels) {
    const Bytes record = layerRecord(1, 2, {});
    CMemoryReader reader(record.data(), int32_t(record.size()));
    CImageLayer layer;
    ASSERT_EQ(errorText(layer.read(reader)), "");
    EXPECT_EQ(layer.pixelDataSize(), 0);
    // With no block to probe, the representative alpha is 128.
    EXPECT_EQ(layer.representativeAlpha, 128);
    EXPECT_EQ(layer.current.pixelWidth, 0);
}

TEST_F(GraphicsImage, RepresentativeAlpha) {
    struct Case {
        const char* what;
        Bytes block;
        int alpha;
    };
    Bytes partialFirst = oneRowBlock({0x09, 50, 200});                 // one partial pixel, B = 2
    Bytes opaqueAfterTransparent = oneRowBlock({0x10, 0x0A, 9, 0x00}); // 2 transparent, 1 opaque
    Bytes none = oneRowBlock({0x18, 0x00, 0x18, 0x00});                // only transparent headers at +0, +2
    Bytes lastBytesOnly = oneRowBlock({0x0A, 9});                      // answer byte would lie past the end
    Bytes twoRowsFirstEmpty;                                           // the probe starts at offset 0
    put16(twoRowsFirstEmpty, 2);
    put32(twoRowsFirstEmpty, 0);
    put32(twoRowsFirstEmpty, 10);
    twoRowsFirstEmpty.push_back(0x08);
    Bytes noRows;
    put16(noRows, 0);
    // 255 answers a block with no rows, and 128 answers one where the probe finds nothing inside
    // the block.
    const Case cases[] = {
        {"no rows", noRows, 255},
        {"partial first", partialFirst, 200},
        {"first examined headers", opaqueAfterTransparent, 128}, // +0 transparent, +2 the value 9 (state 1)
        {"none of the ten", none, 128},
        {"inside the block only", lastBytesOnly, 128},
        // A transparent first row has offset 0: the probe then reads the row count (2, state 2) and
        // answers the byte two places on, the low byte of the first offset.
        {"first row empty", twoRowsFirstEmpty, 0},
        {"empty block", {}, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap copy lets the address sanitizer see any read past the block.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.block.size() + (c.block.empty() ? 1 : 0)]);
        std::copy(c.block.begin(), c.block.end(), exact.get());
        EXPECT_EQ(representativeAlpha(exact.get(), int32_t(c.block.size())), c.alpha);
    }
    // "first examined headers": the byte at +2 is 9, whose low bits are 1, so its answer is the byte
    // two places later (0x00 is at +3; +4 lies past the block) -> the probe stops: 128. With one more
    // byte the answer is that byte.
    EXPECT_EQ(representativeAlpha(oneRowBlock({0x10, 0x0A, 9, 0x00, 44}).data(), 11), 44);

    // Reading derives it from the kept variant.
    VariantSpec v;
    v.geometry = {1, 1, 0.0, 0, 0, 1, 1};
    v.block = partialFirst;
    // The spec's scale is left unset; with a single variant it is kept at any scale.
    const Bytes record = layerRecord(0, 2, {v});
    CMemoryReader reader(record.data(), int32_t(record.size()));
    CImageLayer layer;
    ASSERT_EQ(errorText(layer.read(reader)), "");
    EXPECT_EQ(layer.representativeAlpha, 200);
}

// Width, height and B are the arguments the block is judged against.
struct MalformedCase {
    const char* what;
    int32_t width;
    int32_t height;
    int32_t B;
    Bytes block;
};

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> cases;
    cases.push_back({"empty block", 1, 1, 2, {}});
    cases.push_back({"one byte", 1, 1, 2, {1}});
    // Row count 1 against height 2.
    cases.push_back({"row count differs from the height", 1, 2, 2, oneRowBlock({0x0A, 1})});
    {
        Bytes b;
        put16(b, 2);
        // Only one of the two four-byte offsets is present.
        put32(b, 10);
        cases.push_back({"row table cut short", 1, 2, 2, b});
    }
    cases.push_back({"row offset past the block", 1, 1, 2, [] {
                         Bytes b;
                         put16(b, 1);
                         // Offset 200 lies far past the eight-byte block.
                         put32(b, 200);
                         b.push_back(0x0A);
                         b.push_back(1);
                         return b;
                     }()});
    cases.push_back({"row offset inside the row table", 1, 1, 2, [] {
                         Bytes b;
                         put16(b, 1);
                         // Offset 2 points into the row table, which spans bytes 2 to 5.
                         put32(b, 2);
                         b.push_back(0x0A);
                         b.push_back(1);
                         return b;
                     }()});
    // One run of 1 pixel for a width of 3.
    cases.push_back({"runs short of the width", 3, 1, 2, oneRowBlock({0x0A, 1})});
    // 0x12 is 2 opaque pixels for a width of 1.
    cases.push_back({"runs past the width", 1, 1, 2, oneRowBlock({0x12, 1, 2})});
    // 0x11 is 2 partial pixels, needing 4 bytes at B = 2; only three follow.
    cases.push_back({"partial pixel bytes missing", 2, 1, 2, oneRowBlock({0x11, 1, 2, 3})});
    // 0x1A is 3 opaque pixels, needing 9 bytes at B = 4; only six follow.
    cases.push_back({"opaque pixel bytes missing", 3, 1, 4, oneRowBlock({0x1A, 1, 2, 3, 4, 5, 6})});
    cases.push_back({"state 3", 1, 1, 2, oneRowBlock({0x0B, 1, 2})});
    // 0x46 has bit 2 set, so its header needs a second byte that the block lacks.
    cases.push_back({"two-byte header cut short", 40, 1, 1, oneRowBlock({0x46})});
    // Each 0x00 is a transparent run of length 0, so the runs reach the block's end without
    // covering the width.
    cases.push_back({"zero-length runs up to the end", 2, 1, 2, oneRowBlock({0x00, 0x00, 0x00})});
    cases.push_back({"bytes per pixel 3", 1, 1, 3, oneRowBlock({0x0A, 1, 2})});
    cases.push_back({"bytes per pixel 0", 1, 1, 0, oneRowBlock({0x08})});
    cases.push_back({"negative width", -1, 1, 2, oneRowBlock({0x08})});
    cases.push_back({"negative height", 1, -1, 2, oneRowBlock({0x08})});
    return cases;
}

TEST_F(GraphicsImage, MalformedBlocksAreRefused) {
    for (const MalformedCase& c : malformedCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(isValidRunLengthBlock(c.block.data(), int32_t(c.block.size()), c.width, c.height, c.B));
        // Sized from the dimensions clamped at zero, with 16 bytes of slack, so a decoder that
        // writes before refusing stays inside the buffer.
        std::vector<uint8_t> out(size_t(std::max(0, c.width)) * std::max(0, c.height) * 4 + 16);
        EXPECT_FALSE(decodeRunLengthBlock(c.block.data(), int32_t(c.block.size()), c.width, c.height, c.B,
                                          out.data()));

        VariantSpec v;
        v.geometry = {c.width, c.height, 0.0, 0, 0, c.width, c.height};
        v.block = c.block;
        const Bytes record = layerRecord(0, c.B, {v});
        for (bool direct : {true, false}) {
            SCOPED_TRACE(direct ? "in place" : "copied");
            CImageLayer layer;
            CError* error;
            if (direct) {
                CMemoryReader reader(record.data(), int32_t(record.size()));
                error = layer.read(reader);
            } else {
                CopyingReader reader(record.data(), int32_t(record.size()));
                error = layer.read(reader);
            }
            // The message must start with that prefix; rfind at position 0 checks only the start.
            EXPECT_EQ(errorMessage(error).rfind("Malformed pixel block of a ", 0), 0u);
            EXPECT_EQ(layer.pixelData(), nullptr);
            EXPECT_EQ(layer.pixelDataSize(), 0);
            // A refused block leaves the layer with no pixels and zero pixel width, in either
            // reading mode.
            EXPECT_EQ(layer.current.pixelWidth, 0);
        }
    }
}

TEST_F(GraphicsImage, WellFormedOddBlocksAreAccepted) {
    struct Case {
        const char* what;
        int32_t width;
        int32_t height;
        Bytes block;
        Bytes decoded; // B = 2
    };
    Bytes rowZero;
    put16(rowZero, 2);
    put32(rowZero, 0);
    put32(rowZero, 10);
    append(rowZero, {0x09, 7, 99, 0x0A, 8});
    Bytes noRows;
    put16(noRows, 0);
    const Case cases[] = {
        {"leading empty run", 2, 1, oneRowBlock({0x00, 0x0A, 5, 0x08}), {5, 255, 0, 0}},
        {"two-byte header", 33, 1, oneRowBlock({0x0C, 0x01}), Bytes(66, 0)},
        {"bytes after the last run", 1, 1, oneRowBlock({0x09, 3, 4, 0xFF, 0xFF, 0xFF}), {3, 4}},
        {"row with offset 0", 2, 2, rowZero, {0, 0, 0, 0, 7, 99, 8, 255}},
        {"no rows", 5, 0, noRows, {}},
        {"zero width", 0, 1, oneRowBlock({}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(isValidRunLengthBlock(c.block.data(), int32_t(c.block.size()), c.width, c.height, 2));
        Bytes out(c.decoded.size() + 1, 0xEE);
        ASSERT_TRUE(
            decodeRunLengthBlock(c.block.data(), int32_t(c.block.size()), c.width, c.height, 2, out.data()));
        out.pop_back();
        EXPECT_EQ(out, c.decoded);

        VariantSpec v;
        v.geometry = {c.width, c.height, 0.0, 0, 0, c.width, c.height};
        v.block = c.block;
        const Bytes record = layerRecord(0, 2, {v});
        CMemoryReader reader(record.data(), int32_t(record.size()));
        CImageLayer layer;
        EXPECT_EQ(errorText(layer.read(reader)), "");
        // The layer keeps the whole block, trailing bytes included.
        EXPECT_EQ(layer.pixelDataSize(), int32_t(c.block.size()));
    }
}

TEST_F(GraphicsImage, TruncatedRecordsFailWithoutPointingIntoTheStream) {
    const Bytes record = threeVariantLayer();
    // Every cut of the record fails; a layer that fails holds no pointer past the bytes it was given.
    for (size_t cut = 0; cut < record.size(); ++cut) {
        SCOPED_TRACE(cut);
        // An exact-size heap copy makes any read past the cut visible to the address sanitizer;
        // the extra byte keeps the allocation non-empty when the cut is 0.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + 1]);
        std::copy(record.begin(), record.begin() + long(cut), exact.get());
        CMemoryReader reader(exact.get(), int32_t(cut));
        CImageLayer layer;
        EXPECT_NE(errorText(layer.read(reader)), "");
        if (layer.externalPixels) {
            EXPECT_LE(layer.externalPixels + layer.externalSize, exact.get() + cut);
        }
    }
    // A block count larger than the bytes left: the read fails and no pointer was taken.
    Bytes bad = layerRecord(0, 2, {VariantSpec{1.0, {1, 1, 0.0, 0, 0, 1, 1}, oneRowBlock({0x0A, 1})}});
    bad[bad.size() - 9 - 4] = 0xFF; // the block's byte count
    CMemoryReader reader(bad.data(), int32_t(bad.size()));
    CImageLayer layer;
    EXPECT_NE(errorText(layer.read(reader)), "");
    EXPECT_EQ(layer.externalPixels, nullptr);
    // A variant count whose variants cannot fit is refused before anything is read for it.
    Bytes many;
    // A layer record starts with the color slot, bytes per pixel and variant count, as the
    // expected bytes written later show. 0x10000000 variants cannot fit in the few bytes left.
    put32(many, 0);
    put32(many, 2);
    put32(many, 0x10000000);
    CMemoryReader manyReader(many.data(), int32_t(many.size()));
    // The same layer is reused after its failed read, so a failed read must leave it readable
    // again.
    EXPECT_NE(errorText(layer.read(manyReader)), "");
}

TEST_F(GraphicsImage, ImageRoundTripAndWritingAReadImage) {
    std::mt19937 rng(99);
    CImage image;
    for (int l = 0; l < 2; ++l) {
        image.layers.append(new CImageLayer);
        for (double s : {0.8, 1.0, 1.25}) {
            // Sizes 12 (16 * 0.8 truncated), 16 and 20. Each layer gets its own offsets and a
            // color slot equal to its index.
            const int size = int(16 * s);
            const Bytes px = randomPixels(rng, size, size);
            CImage::setLayerPixels(image.layers[l], s, l, px.data(), size, size, 32, -l, l, 1, 2, 0.0, 2,
                                   true);
        }
    }
    CMemoryWriteBuffer out;
    ASSERT_EQ(errorText(image.write(out)), "");
    const Bytes bytes = contentOf(out);

    CImage read;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(errorText(read.read(reader)), "");
    EXPECT_EQ(reader.position(), int32_t(bytes.size()));
    ASSERT_EQ(read.layerCount(), 2);
    for (int l = 0; l < 2; ++l) {
        const CImageLayer* layer = read.layer(l);
        // Under the fixture's UI scale 1.0, reading keeps the 1.0 variant, so its block must equal
        // the one written for that scale.
        const CImageLayerVariant& original = image.layers[l]->variants.find(1.0)->value;
        EXPECT_EQ(layer->colorSlot, l);
        EXPECT_EQ(layer->current.pixelWidth, 16);
        // 16 + 1 and 16 + 2, from the extra amounts passed when encoding.
        EXPECT_EQ(layer->current.nominalWidth, 17);
        EXPECT_EQ(layer->current.nominalHeight, 18);
        EXPECT_EQ(layer->current.xOffset, -l);
        const Bytes got(layer->pixelData(), layer->pixelData() + layer->pixelDataSize());
        const Bytes want(original.pixels.data(), original.pixels.data() + original.pixels.size());
        EXPECT_EQ(got, want);
    }

    // A read image writes each layer with zero variants.
    CMemoryWriteBuffer again;
    ASSERT_EQ(errorText(read.write(again)), "");
    // An image starts with its layer count; each read layer then writes its slot, bytes per pixel
    // and a variant count of 0, because reading leaves the variants map empty.
    Bytes expected;
    put32(expected, 2);
    for (int l = 0; l < 2; ++l) {
        put32(expected, uint32_t(l));
        put32(expected, 2);
        put32(expected, 0);
    }
    EXPECT_EQ(contentOf(again), expected);

    // A failing layer ends the read; the image keeps it.
    Bytes broken = bytes;
    // Cutting three bytes breaks only the last layer's block.
    broken.resize(broken.size() - 3);
    CMemoryReader brokenReader(broken.data(), int32_t(broken.size()));
    EXPECT_NE(errorText(read.read(brokenReader)), "");
    // The read image still reports two layers after the failed read.
    EXPECT_EQ(read.layerCount(), 2);
}

} // namespace

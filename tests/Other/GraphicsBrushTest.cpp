// Brushes and brush sets: variant choice by UI scale, stamp layout, in-place and copied stamps,
// writing and round trips, and malformed records refused.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/StreamsTestSupport.h"
#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "Other/UIScale.h"
#include "Other/GraphicsBrushPaletteSupport.h"

using namespace qor;
using namespace graphicstest;

namespace {

class GraphicsBrush : public ::testing::Test {
protected:
    // The UI scale is global state that some tests change, so it goes back to 1.0 after each test;
    // the tests that never set it rely on reading at 1.0, where each brush keeps variant 1.
    void TearDown() override { setUIScaleFactor(1.0); }

    // Reads a brush set from the bytes in place; the bytes stay alive in `held`.
    CError* readSet(CBrushSet& set, const Bytes& bytes) {
        // The argument may be a temporary, as at the call in EmbeddedShapeAtScaleOne, so a copy is
        // kept; a brush read in place points into these bytes and must not outlive them.
        held.push_back(bytes);
        // The reader runs over the kept copy, not over `bytes`, so any stamp pointers the set
        // keeps refer to memory owned by the fixture.
        CMemoryReader reader(held.back().data(), int32_t(held.back().size()));
        CError* error = set.read(reader);
        // Tests check how far the read went: the whole record after success, or 4 when only the
        // version was read.
        lastPosition = reader.position();
        return error;
    }

    std::vector<Bytes> held;
    int32_t lastPosition = 0;
};

TEST_F(GraphicsBrush, BrushSetTypeTag) {
    CBrushSet set;
    EXPECT_EQ(set.getType(), 0x68737262u);
    const uint32_t tag = set.getType();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag), 4), "brsh");
}

TEST_F(GraphicsBrush, VariantChoiceByUIScale) {
    // Index of the variant each brush keeps: 0 = 0.8, 1 = 1.0, 2 = 1.25.
    struct Case {
        // Ties go to the lower variant: 1.125 lies 0.125 from both 1.0 and 1.25 and keeps 1.0.
        // Scales far outside the range, such as -3.0 or 500.0, still keep the nearest end.
        double scale;
        int variant;
    } cases[] = {
        {1.0, 1},  {1.125, 1}, {1.2, 2}, {0.9, 0},  {0.8, 0},
        {1.25, 2}, {2.0, 2},   {0.5, 0}, {-3.0, 0}, {500.0, 2},
    };
    // The record is built once, and each scale reads a fresh set from the same bytes.
    const auto specs = sampleBrushes();
    const Bytes bytes = brushSetBytes(specs);
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale));
        setUIScaleFactor(c.scale);
        CBrushSet set;
        STREAMS_OK(readSet(set, bytes));
        // The whole record is consumed even though each brush keeps one variant, so the blocks of
        // the variants left out are stepped over.
        EXPECT_EQ(lastPosition, int32_t(bytes.size()));
        ASSERT_EQ(set.count(), 4);
        for (int i = 0; i < 4; ++i) {
            const CBrush* brush = set.brush(i);
            const BrushVariantSpec& v = specs[i].variants[c.variant];
            EXPECT_EQ(brush->width, specs[i].width);
            EXPECT_EQ(brush->subpixelBits, 4);
            EXPECT_EQ(brush->size, v.size);
            EXPECT_EQ(brush->centre, v.centre);
            // With 4 sub-pixel bits there are 1 << (2 * 4) = 256 stamps of size x size bytes each,
            // so a size of 2 gives 1024.
            EXPECT_EQ(brush->stampBytes(), 256 * v.size * v.size);
            ASSERT_NE(brush->stamps(), nullptr);
            // stampByte depends on the variant index, so the first byte shows which variant's
            // block was kept.
            EXPECT_EQ(brush->stamps()[0], stampByte(c.variant, 0, 0));
            // Reading fills only the brush's own fields; the variants map stays empty. Only a
            // brush built for writing fills it.
            EXPECT_TRUE(brush->variants.isEmpty());
        }
    }
}

TEST_F(GraphicsBrush, EmbeddedShapeAtScaleOne) {
    CBrushSet set;
    STREAMS_OK(readSet(set, brushSetBytes(sampleBrushes())));
    ASSERT_EQ(set.count(), 4);
    const double widths[] = {0.0, 1.48, 2.5, 4.5};
    const int32_t sizes[] = {2, 4, 5, 7};
    // 256 * 2 * 2, 256 * 4 * 4, 256 * 5 * 5 and 256 * 7 * 7: the stamp counts for 4 bits times
    // each size squared.
    const int32_t blocks[] = {1024, 4096, 6400, 12544};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(set.brush(i)->width, widths[i]);
        EXPECT_EQ(set.brush(i)->size, sizes[i]);
        EXPECT_EQ(set.brush(i)->stampBytes(), blocks[i]);
    }
    // An index outside 0 to count - 1 returns null instead of failing.
    EXPECT_EQ(set.brush(4), nullptr);
    EXPECT_EQ(set.brush(-1), nullptr);
}

TEST_F(GraphicsBrush, VariantsFarAwayAreNeverChosen) {
    // A variant 99999 or more away from the UI scale is never kept; a NaN scale never either.
    Builder b;
    // With the UI scale at 1.0, the variant at 1e6 is far beyond the limit and the NaN one fails
    // every distance test, so neither is kept.
    appendBrush(b, {3.0, 1, {{1e6, 2, 0.5}, {std::nan(""), 3, 0.5}}});
    held.push_back(b.bytes);
    CMemoryReader reader(held.back().data(), int32_t(held.back().size()));
    CBrush brush;
    STREAMS_OK(brush.read(reader));
    // The read still succeeds and steps over both stamp blocks, leaving the brush with width and
    // bits but no stamps.
    EXPECT_EQ(reader.position(), int32_t(b.bytes.size()));
    EXPECT_EQ(brush.width, 3.0);
    EXPECT_EQ(brush.subpixelBits, 1);
    EXPECT_EQ(brush.size, 0);
    EXPECT_EQ(brush.stampBytes(), 0);
    EXPECT_EQ(brush.stampAt(0, 0), nullptr);
    EXPECT_EQ(brush.stamps(), nullptr);

    // A chosen variant of size 0 has no stamps either, in place or copied.
    Builder empty;
    // The one variant is chosen, but a size of 0 gives a block of 0 bytes.
    appendBrush(empty, {1.0, 4, {{1.0, 0, 0.0}}});
    // Pass 1 uses a reader with direct memory, which takes the in-place path. Pass 0 uses a reader
    // without it, which takes the copying path. Both must give no stamps.
    for (int direct = 0; direct < 2; ++direct) {
        CBrush zero;
        if (direct) {
            CMemoryReader in(empty.bytes.data(), int32_t(empty.bytes.size()));
            STREAMS_OK(zero.read(in));
        } else {
            NoDirectReader in(empty.bytes.data(), int32_t(empty.bytes.size()));
            STREAMS_OK(zero.read(in));
        }
        EXPECT_EQ(zero.stamps(), nullptr);
        EXPECT_EQ(zero.stampBytes(), 0);
        EXPECT_EQ(zero.stampAt(0, 0), nullptr);
    }
}

TEST_F(GraphicsBrush, StampLayout) {
    // 2 sub-pixel bits: 16 stamps of 3 x 3; stamp fx + (fy << 2), rows of 3 bytes.
    Builder b;
    // 2 bits give 1 << 4 = 16 stamps; a size of 3 gives 9 bytes each, 144 in all.
    appendBrush(b, {1.0, 2, {{1.0, 3, 1.25}}});
    held.push_back(b.bytes);
    CMemoryReader reader(held.back().data(), int32_t(held.back().size()));
    CBrush brush;
    STREAMS_OK(brush.read(reader));
    ASSERT_EQ(brush.stampBytes(), 16 * 9);
    for (int fy = 0; fy < 4; ++fy)
        for (int fx = 0; fx < 4; ++fx) {
            const uint8_t* stamp = brush.stampAt(fx, fy);
            ASSERT_NE(stamp, nullptr);
            // 1 << bits = 4 offsets per axis, so fy * 4 is the same as fy << 2. For example, stamp
            // (1, 2) starts at (1 + 8) * 9 = 81.
            EXPECT_EQ(stamp, brush.stamps() + (fx + fy * 4) * 9);
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    EXPECT_EQ(stamp[row * 3 + col], stampByte(0, fx + (fy << 2), row * 3 + col));
        }
    // An offset at or past 1 << bits, or a negative one, gives null.
    EXPECT_EQ(brush.stampAt(4, 0), nullptr);
    EXPECT_EQ(brush.stampAt(0, 4), nullptr);
    EXPECT_EQ(brush.stampAt(-1, 0), nullptr);
    EXPECT_EQ(brush.centre, 1.25);
}

TEST_F(GraphicsBrush, StampBlockBytesFormula) {
    struct Case {
        // The size is (1 << (2 * bits)) * size * size, and -1 marks bits outside 0 to 8, a
        // negative size, or a total over INT32_MAX. For example, 65536 * 181 * 181 = 2147024896
        // fits, but 182 gives 2170847232, which does not. Likewise 46340 squared fits and 46341
        // squared does not.
        int32_t bits, size;
        int64_t bytes;
    } cases[] = {
        {0, 0, 0},
        {0, 1, 1},
        {4, 2, 1024},
        {4, 7, 12544},
        {8, 1, 65536},
        {8, 181, 65536LL * 181 * 181},
        {8, 182, -1},
        {9, 1, -1},
        {-1, 1, -1},
        {4, -2, -1},
        {0, 46340, 46340LL * 46340},
        {0, 46341, -1},
        {0, INT32_MAX, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBrush::stampBlockBytes(c.bits, c.size), c.bytes) << c.bits << " " << c.size;
}

TEST_F(GraphicsBrush, StampsInPlaceFromMemoryCopiedOtherwise) {
    Builder b;
    // With 1 bit there are 4 stamps; the second variant (scale 1.0, size 3) is the one kept at the
    // default scale.
    appendBrush(b, {2.0, 1, {{0.8, 2, 0.5}, {1.0, 3, 1.0}}});
    held.push_back(b.bytes);
    const Bytes& data = held.back();
    // In place: the stamps are the bytes behind the chosen variant's byte count.
    {
        CMemoryReader reader(data.data(), int32_t(data.size()));
        CBrush brush;
        STREAMS_OK(brush.read(reader));
        // The brush header is an f64 width, an i32 bit count and an i32 variant count, followed by
        // every variant's f64 scale before any variant body.
        const size_t firstVariant = 8 + 4 + 4 + 2 * 8;
        // A variant body is an i32 size, an f64 centre, a u32 byte count and the stamps. The first
        // body carries 4 * 2 * 2 = 16 stamp bytes; the second body's header ends where its stamps
        // begin.
        const size_t secondStamps = firstVariant + (4 + 8 + 4 + 4 * 4) + (4 + 8 + 4);
        // The in-place brush points straight into the caller's buffer and keeps no stamp buffer of
        // its own.
        EXPECT_EQ(brush.externalStamps, data.data() + secondStamps);
        EXPECT_TRUE(brush.stampBuffer.isEmpty());
        // 4 stamps of 3 x 3 bytes.
        EXPECT_EQ(brush.stampBytes(), 4 * 9);
    }
    // Copied: a stream without direct memory.
    {
        NoDirectReader reader(data.data(), int32_t(data.size()));
        CBrush brush;
        STREAMS_OK(brush.read(reader));
        EXPECT_EQ(reader.position(), int32_t(data.size()));
        EXPECT_EQ(brush.externalStamps, nullptr);
        ASSERT_EQ(brush.stampBuffer.size(), 36);
        for (int i = 0; i < 36; ++i)
            EXPECT_EQ(brush.stamps()[i], stampByte(1, i / 9, i % 9));
    }
}

TEST_F(GraphicsBrush, ZeroAndNegativeCountsMeanNone) {
    // A brush without variants reads, with no stamps and size 0; a negative count is the same.
    for (int32_t count : {0, -1, INT32_MIN}) {
        Builder b;
        b.f64(1.5).i32(4).i32(count);
        CMemoryReader reader(b.bytes.data(), int32_t(b.bytes.size()));
        CBrush brush;
        STREAMS_OK(brush.read(reader));
        EXPECT_EQ(brush.size, 0);
        EXPECT_EQ(brush.stamps(), nullptr);
        EXPECT_EQ(brush.width, 1.5);
    }
    for (int32_t count : {0, -7}) {
        Builder b;
        // A brush set record: the version, then the brush count.
        b.u32(1).i32(count);
        CBrushSet set;
        STREAMS_OK(readSet(set, b.bytes));
        EXPECT_EQ(set.count(), 0);
    }
}

TEST_F(GraphicsBrush, OtherVersionReadsEmpty) {
    CBrushSet set;
    STREAMS_OK(readSet(set, brushSetBytes(sampleBrushes())));
    ASSERT_EQ(set.count(), 4);
    // Version 2 with brush records behind it: empty, no error, the old brushes gone.
    STREAMS_OK(readSet(set, brushSetBytes(sampleBrushes(), 2)));
    EXPECT_EQ(set.count(), 0);
    // Only the version was read: the brushes behind it are left unread, and the set was still
    // cleared.
    EXPECT_EQ(lastPosition, 4);
}

TEST_F(GraphicsBrush, WriteOfReadBrushHasNoVariants) {
    Builder b;
    appendBrush(b, {2.5, 4, {{1.0, 2, 0.5}}});
    CMemoryReader reader(b.bytes.data(), int32_t(b.bytes.size()));
    CBrush brush;
    STREAMS_OK(brush.read(reader));
    CMemoryWriteBuffer out;
    STREAMS_OK(brush.write(out));
    Builder expected;
    // A read brush writes its width, bits and a variant count of 0, because the variant it kept is
    // not in its map.
    expected.f64(2.5).i32(4).u32(0);
    EXPECT_EQ(streamstest::contentOf(out), expected.bytes);
}

// A brush built for writing: variants entered out of order come out by ascending scale.
void fillVariants(CBrush& brush, const BrushSpec& spec) {
    brush.width = spec.width;
    brush.subpixelBits = spec.bits;
    // The walk goes backwards, so entries go in from the highest scale down. The byte comparison
    // in BrushSetRoundTrip passes only if the writer orders variants by scale rather than by
    // insertion.
    for (int i = int(spec.variants.size()) - 1; i >= 0; --i) {
        const BrushVariantSpec& v = spec.variants[i];
        // The map is keyed by scale, and each spec adds one new entry.
        CBrushVariant& variant = brush.variants[v.scale];
        variant.size = v.size;
        variant.centre = v.centre;
        // There are 1 << (2 * bits) stamps, for example 256 for 4 bits, each of v.size * v.size
        // bytes.
        const int stamps = 1 << (2 * spec.bits);
        uint8_t* bytes = variant.stamps.setSize(stamps * v.size * v.size);
        for (int s = 0; s < stamps; ++s)
            for (int p = 0; p < v.size * v.size; ++p)
                bytes[s * v.size * v.size + p] = stampByte(i, s, p);
    }
}

TEST_F(GraphicsBrush, BrushSetRoundTrip) {
    const auto specs = sampleBrushes();
    CBrushSet built;
    for (const BrushSpec& spec : specs) {
        auto* brush = new CBrush;
        fillVariants(*brush, spec);
        built.brushes.append(brush);
    }
    CMemoryWriteBuffer out;
    STREAMS_OK(built.write(out));
    const Bytes written = streamstest::contentOf(out);
    // The writer's bytes are exactly the record layout.
    EXPECT_EQ(written, brushSetBytes(specs));

    for (double scale : {0.8, 1.0, 1.25}) {
        setUIScaleFactor(scale);
        CBrushSet read;
        STREAMS_OK(readSet(read, written));
        ASSERT_EQ(read.count(), 4);
        for (int i = 0; i < 4; ++i) {
            // The built brush's variant at the same scale is the one the read brush must have
            // kept.
            const CBrushVariant& v = built.brushes[i]->variants[scale];
            EXPECT_EQ(read.brush(i)->size, v.size);
            EXPECT_EQ(read.brush(i)->centre, v.centre);
            ASSERT_EQ(read.brush(i)->stampBytes(), v.stamps.size());
            EXPECT_EQ(std::memcmp(read.brush(i)->stamps(), v.stamps.data(), v.stamps.size()), 0);
        }
        // Written again after reading: common fields only.
        CMemoryWriteBuffer again;
        STREAMS_OK(read.write(again));
        Builder expected;
        // Version 1 and a count of 4, then each brush's common fields with a variant count of 0,
        // as in WriteOfReadBrushHasNoVariants.
        expected.u32(1).i32(4);
        for (const BrushSpec& spec : specs)
            expected.f64(spec.width).i32(spec.bits).u32(0);
        EXPECT_EQ(streamstest::contentOf(again), expected.bytes);
    }
}

TEST_F(GraphicsBrush, WriteStopsAtFirstError) {
    CBrushSet set;
    auto* brush = new CBrush;
    fillVariants(*brush, sampleBrushes()[1]);
    set.brushes.append(brush);
    // The stream fails on call number failAfter. Each value up to 7 falls inside this record's
    // writes, so each run must fail.
    for (int failAfter = 0; failAfter < 8; ++failAfter) {
        streamstest::RecordingStream out;
        out.failAfter = failAfter;
        CError* error = set.write(out);
        EXPECT_NE(error, nullptr) << failAfter;
        // Exactly failAfter calls were made: writing stops at the failed call and issues nothing
        // after it.
        EXPECT_EQ(int(out.calls.size()), failAfter);
        // The returned error belongs to the caller.
        delete error;
    }
}

// Malformed records: each is refused with an error naming the fault.
TEST_F(GraphicsBrush, MalformedBrushSetsRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message; // a piece of the error's first line
    };
    // Builds a set with one brush and one variant at scale 1.0. stampBytes is the declared block
    // length and present is how many bytes really follow, so a wrong length can be told apart from
    // a short stream.
    auto brushWith = [](double width, int32_t bits, int32_t size, uint32_t stampBytes, size_t present) {
        Builder b;
        b.u32(1).i32(1).f64(width).i32(bits).i32(1).f64(1.0).i32(size).f64(0.5).u32(stampBytes);
        b.fill(present, 0x80);
        return b.bytes;
    };
    // With 1 bit and a size of 2 the block must be 16 bytes. The 0.8 variant declares 15 and is
    // refused even when 1.0 is the variant kept.
    Builder twoVariants; // the skipped 0.8 variant is the bad one
    twoVariants.u32(1).i32(1).f64(1.0).i32(1).i32(2).f64(0.8).f64(1.0);
    twoVariants.i32(2).f64(0.5).u32(15).fill(15, 1);
    twoVariants.i32(2).f64(0.5).u32(16).fill(16, 1);
    Builder manyVariants;
    // A million variants with 100 bytes left: the count is checked against the remaining data.
    manyVariants.u32(1).i32(1).f64(1.0).i32(4).i32(1000000).fill(100, 0);
    Builder manyBrushes;
    manyBrushes.u32(1).i32(1000).fill(200, 0);
    Builder noCount;
    // Only the version is present; an empty expected message matches any error text.
    noCount.u32(1);
    Builder truncatedScales;
    // Two scales are declared but the bytes after the first are zeros that cannot form a valid
    // record.
    truncatedScales.u32(1).i32(1).f64(1.0).i32(4).i32(2).f64(1.0).fill(30, 0);

    const Case cases[] = {
        {"sub-pixel bits 9", brushWith(1, 9, 1, 1u << 18, 1u << 18), "sub-pixel bit count 9"},
        {"sub-pixel bits -1", brushWith(1, -1, 1, 1, 1), "sub-pixel bit count -1"},
        {"block one byte short", brushWith(1, 4, 2, 1023, 1023), "does not hold the stamps"},
        {"block one byte long", brushWith(1, 4, 2, 1025, 1025), "does not hold the stamps"},
        {"negative size", brushWith(1, 4, -2, 1024, 1024), "does not hold the stamps"},
        {"size too large", brushWith(1, 0, 50000, 0, 0), "does not hold the stamps"},
        {"block beyond the data", brushWith(1, 4, 2, 1024, 1000), "exceeds the data left"},
        {"negative block size", brushWith(1, 0, 0, 0xFFFFFFFFu, 0), "Negative count"},
        {"bad skipped variant", twoVariants.bytes, "does not hold the stamps"},
        {"variant count beyond the data", manyVariants.bytes, "exceeds the data left"},
        {"brush count beyond the data", manyBrushes.bytes, "exceeds the data left"},
        {"no brush count", noCount.bytes, ""},
        {"truncated scales", truncatedScales.bytes, ""},
    };
    // Each record is tried at both scales, so a bad variant is refused whether it is the one kept
    // or one stepped over.
    for (double scale : {0.8, 1.0}) {
        setUIScaleFactor(scale);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            CBrushSet set;
            const std::string text = errorText(readSet(set, c.bytes));
            ASSERT_FALSE(text.empty());
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            EXPECT_NE(text.find("Other/CBrushSet"), std::string::npos) << text;
            // Each of these records holds one brush or fails before any brush, so nothing remains
            // in the set.
            EXPECT_EQ(set.count(), 0);
        }
    }
}

TEST_F(GraphicsBrush, FailedBrushLeavesEarlierBrushes) {
    Builder b;
    b.u32(1).i32(3);
    appendBrush(b, {1.0, 1, {{1.0, 2, 0.5}}});
    appendBrush(b, {2.0, 1, {{1.0, 3, 0.5}}});
    // The third brush declares the 16 stamp bytes that 1 bit and a size of 2 need, but only 10
    // follow.
    b.f64(3.0).i32(1).i32(1).f64(1.0).i32(2).f64(0.5).u32(16).fill(10, 0); // stamps cut short
    CBrushSet set;
    const std::string text = errorText(readSet(set, b.bytes));
    EXPECT_NE(text.find("Other/CBrush("), std::string::npos) << text;
    // Brushes read before the failure stay in the set.
    ASSERT_EQ(set.count(), 2);
    EXPECT_EQ(set.brush(0)->width, 1.0);
    EXPECT_EQ(set.brush(1)->width, 2.0);
}

TEST_F(GraphicsBrush, StampsAreNotReferencedAfterAFailedSkip) {
    // The chosen block is cut short: the brush must not point into the stream.
    Builder b;
    // The one variant is kept but its 16-byte block has only 15 bytes.
    b.f64(1.0).i32(1).i32(1).f64(1.0).i32(2).f64(0.5).u32(16).fill(15, 7);
    for (int direct = 0; direct < 2; ++direct) {
        CBrush brush;
        CError* error = nullptr;
        if (direct) {
            CMemoryReader reader(b.bytes.data(), int32_t(b.bytes.size()));
            error = brush.read(reader);
        } else {
            NoDirectReader reader(b.bytes.data(), int32_t(b.bytes.size()));
            error = brush.read(reader);
        }
        EXPECT_FALSE(errorText(error).empty());
        // Neither the in-place nor the copying path leaves a pointer or a half-filled buffer
        // behind.
        EXPECT_EQ(brush.externalStamps, nullptr);
        EXPECT_EQ(brush.stampBytes(), 0);
        EXPECT_EQ(brush.size, 0);
    }
}

TEST_F(GraphicsBrush, UnsizedStreamLimitsCounts) {
    // Without a known size, counts are held to the unsized limit before anything is allocated.
    Builder b;
    // INT32_MAX brushes with no data after them.
    b.u32(1).i32(INT32_MAX);
    // This reader has no direct memory, so the count is checked without a known stream size.
    NoDirectReader reader(b.bytes.data(), int32_t(b.bytes.size()));
    CBrushSet set;
    const std::string text = errorText(set.read(reader));
    EXPECT_NE(text.find("exceeds the data left"), std::string::npos) << text;
}

} // namespace

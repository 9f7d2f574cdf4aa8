// Colours and palettes: the colour record in place and copied, palette reading and writing, colour
// lookup with gradient steps, the default colour, other versions and malformed palettes.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/StreamsTestSupport.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"
#include "Other/GraphicsBrushPaletteSupport.h"
#include "TestStrings.h"

using namespace qor;
using namespace graphicstest;

namespace {

using qortest::S;

// ---- Colours.

TEST(GraphicsColor, RecordLayoutAndInPlaceTable) {
    // The record is 776 bytes: an 8-byte opacity followed by three 256-byte ramps, which is why
    // the in-place table starts at record.data() + 8.
    const Bytes record = colorRecord(0.25, 9);
    ASSERT_EQ(record.size(), 776u);
    CMemoryReader reader(record.data(), int32_t(record.size()));
    CColor color;
    // With false and a reader that offers direct memory, the colour keeps a pointer into the
    // reader's bytes instead of copying them, so record must outlive color.
    STREAMS_OK(color.read(reader, false));
    EXPECT_EQ(reader.position(), 776);
    EXPECT_EQ(color.opacity, 0.25);
    EXPECT_FALSE(color.ownsTable());
    EXPECT_EQ(color.externalTable, record.data() + 8);
    EXPECT_EQ(color.table(), record.data() + 8);
    // Red at 0..255, green at 256..511, blue at 512..767.
    EXPECT_EQ(color.table()[5], uint8_t(9 + 5));
    // The uint8_t cast wraps: 27 + 255 - 5 = 277 reads back as 21.
    EXPECT_EQ(color.table()[256 + 5], uint8_t(27 + 255 - 5));
    // With seed 9, 9 ^ 0x5A is 83, so the expected blue byte is 93.
    EXPECT_EQ(color.table()[512 + 5], uint8_t((9 ^ 0x5A) + 10));

    CMemoryWriteBuffer out;
    STREAMS_OK(color.write(out));
    // Writing an in-place colour yields the 776 input bytes unchanged.
    EXPECT_EQ(streamstest::contentOf(out), record);
}

TEST(GraphicsColor, CopiedWhenForcedOrWithoutDirectMemory) {
    const Bytes record = colorRecord(0.5, 77);
    // Mode 0 forces a copy with the flag set to true on a direct reader; mode 1 passes false but
    // uses a reader that has no direct memory. Both must end with an owned table and no external
    // pointer.
    for (int mode = 0; mode < 2; ++mode) {
        CColor color;
        if (mode == 0) {
            CMemoryReader reader(record.data(), int32_t(record.size()));
            STREAMS_OK(color.read(reader, true));
        } else {
            NoDirectReader reader(record.data(), int32_t(record.size()));
            STREAMS_OK(color.read(reader, false));
            // Position 776 shows that the copying path still consumes the whole record.
            EXPECT_EQ(reader.position(), 776);
        }
        EXPECT_TRUE(color.ownsTable());
        EXPECT_EQ(color.externalTable, nullptr);
        EXPECT_EQ(std::memcmp(color.table(), record.data() + 8, 768), 0);
        CMemoryWriteBuffer out;
        STREAMS_OK(color.write(out));
        EXPECT_EQ(streamstest::contentOf(out), record);
    }
}

TEST(GraphicsColor, ReadingInPlaceAfterACopyFreesTheCopy) {
    const Bytes record = colorRecord(0.5, 1);
    CColor color;
    NoDirectReader copying(record.data(), int32_t(record.size()));
    STREAMS_OK(color.read(copying, false));
    ASSERT_TRUE(color.ownsTable());
    CMemoryReader inPlace(record.data(), int32_t(record.size()));
    // A second read through a direct reader gives up the owned table and points into record again.
    STREAMS_OK(color.read(inPlace, false));
    EXPECT_FALSE(color.ownsTable());
    EXPECT_EQ(color.table(), record.data() + 8);
}

TEST(GraphicsColor, CopiesShareExternalAndDuplicateOwnedTables) {
    const Bytes record = colorRecord(0.75, 3);
    CMemoryReader reader(record.data(), int32_t(record.size()));
    CColor external;
    STREAMS_OK(external.read(reader, false));
    // The copy constructor shares an external table pointer rather than duplicating the ramps.
    CColor a(external);
    EXPECT_EQ(a.opacity, 0.75);
    EXPECT_EQ(a.externalTable, external.externalTable);
    EXPECT_FALSE(a.ownsTable());

    CColor owned;
    owned.opacity = 0.1;
    // makeOwnTable returns the writable owned table, so this colour owns its ramps before it is
    // copied.
    owned.makeOwnTable()[100] = 42;
    CColor b(owned);
    EXPECT_TRUE(b.ownsTable());
    // An owned table is duplicated on copy, so b and owned never free the same buffer.
    EXPECT_NE(b.ownTable, owned.ownTable);
    EXPECT_EQ(b.table()[100], 42);
    // Assigning an external colour drops b's owned table and takes the shared pointer.
    b = external;
    EXPECT_FALSE(b.ownsTable());
    EXPECT_EQ(b.table(), external.table());
}

TEST(GraphicsColor, TruncatedRampsAreNotReferenced) {
    const Bytes record = colorRecord(0.5, 1);
    // The reader sees only 700 of the 776 bytes, so the ramps are incomplete and the table must
    // stay null instead of pointing at partial data.
    CMemoryReader reader(record.data(), 700);
    CColor color;
    EXPECT_FALSE(errorText(color.read(reader, false)).empty());
    EXPECT_EQ(color.table(), nullptr);
}

// A default-constructed colour has opacity 1.0 and no table, yet its write still emits 768 zero
// bytes so the record keeps its fixed size.
TEST(GraphicsColor, ColourWithoutTableWritesZeroRamps) {
    CColor color;
    CMemoryWriteBuffer out;
    STREAMS_OK(color.write(out));
    Builder expected;
    expected.f64(1.0).fill(768, 0);
    EXPECT_EQ(streamstest::contentOf(out), expected.bytes);
}

// ---- Palettes.

class GraphicsPalette : public ::testing::Test {
protected:
    CError* readFrom(CPalette& palette, const Bytes& bytes) {
        // held keeps each input alive because in-place colours point into it. Moving a std::vector
        // keeps its buffer, so growth of held does not move bytes already referenced.
        held.push_back(bytes);
        CMemoryReader reader(held.back().data(), int32_t(held.back().size()));
        CError* error = palette.read(reader);
        // The position is saved so tests can check how far a read consumed the record.
        lastPosition = reader.position();
        return error;
    }
    // The colour stored under a name (no lookup rules, no log).
    static const CColor* stored(const CPalette& palette, const char* name) {
        // Plain map lookup with no gradient steps and no logging, unlike findColor.
        auto it = palette.colors.find(S(name));
        return it ? it->value : nullptr;
    }

    std::vector<Bytes> held;
    int32_t lastPosition = 0;
};

TEST_F(GraphicsPalette, TypeTag) {
    CPalette palette;
    const uint32_t tag = palette.getType();
    EXPECT_EQ(tag, 0x65746c70u);
    // The tag's four bytes spell the type name only when memory order is little-endian.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag), 4), "plte");
}

TEST_F(GraphicsPalette, ReadsEveryEntryInPlace) {
    const Bytes bytes = paletteBytes(sampleColors(), sampleGradients());
    CPalette palette;
    STREAMS_OK(readFrom(palette, bytes));
    EXPECT_EQ(lastPosition, int32_t(bytes.size()));
    EXPECT_EQ(palette.colors.count(), 36);
    EXPECT_EQ(palette.gradients.count(), 2);
    // The sample holds 36 colours and 2 gradients; Alarm has 32 steps, which the findColor cases
    // below rely on.
    EXPECT_EQ(palette.gradients[S("Alarm")], 32);
    // Every colour refers to its ramps inside the read bytes: no copies.
    const uint8_t* begin = held.back().data();
    const uint8_t* end = begin + held.back().size();
    for (const auto& node : palette.colors) {
        EXPECT_FALSE(node.value->ownsTable()) << node.key.toUtf8();
        // Each ramp block of 768 bytes must lie entirely inside the held buffer.
        EXPECT_TRUE(node.value->table() >= begin && node.value->table() + 768 <= end);
    }
    EXPECT_EQ(stored(palette, "CSSelectBG")->opacity, 0.25);
    EXPECT_EQ(stored(palette, "Alarm|7")->table()[0], uint8_t(107));
}

TEST_F(GraphicsPalette, FileBackedColoursOwnTheirRamps) {
    const Bytes bytes = paletteBytes(sampleColors(), sampleGradients());
    // With no direct memory, every colour and the default colour copy their ramps; the default
    // gets its own buffer with identical bytes.
    NoDirectReader reader(bytes.data(), int32_t(bytes.size()));
    CPalette palette;
    STREAMS_OK(palette.read(reader));
    EXPECT_EQ(reader.position(), int32_t(bytes.size()));
    for (const auto& node : palette.colors)
        EXPECT_TRUE(node.value->ownsTable()) << node.key.toUtf8();
    EXPECT_EQ(stored(palette, "Alarm|7")->table()[0], uint8_t(107));
    ASSERT_NE(palette.defaultColor, nullptr);
    EXPECT_TRUE(palette.defaultColor->ownsTable());
    EXPECT_NE(palette.defaultColor->table(), stored(palette, "Default")->table());
    EXPECT_EQ(std::memcmp(palette.defaultColor->table(), stored(palette, "Default")->table(), 768), 0);
}

TEST_F(GraphicsPalette, FindColorVectors) {
    CPalette palette;
    STREAMS_OK(readFrom(palette, paletteBytes(sampleColors(), sampleGradients())));
    const CColor* fallback = palette.defaultColor;
    ASSERT_NE(fallback, nullptr);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double position;
        const char* found;  // the stored colour expected, null for the default colour
        const char* logged; // the name in the "not found" line, null when nothing is logged
    } cases[] = {
        {"Alarm", 0.5, "Alarm|16", nullptr}, // 15.5 rounds up
        {"Alarm", 1.0, "Alarm|31", nullptr},
        {"Alarm", 0.0, "Alarm|0", nullptr},
        {"Alarm", 0.49, "Alarm|15", nullptr}, // 15.19
        {"Alarm", 0.01, "Alarm|0", nullptr},  // 0.31
        {"Alarm", -0.01, "Alarm|0", nullptr}, // -0.31 rounds to 0, written without a sign
        {"Alarm", 1.2, nullptr, "Alarm|37"},  // 37.2: not clamped
        {"Alarm", -0.5, nullptr, "Alarm|-16"},
        {"Alarm", 1e12, nullptr, "Alarm|31000000000000"},
        {"Alarm|3", 0.7, "Alarm|3", nullptr}, // plain names ignore the position
        {"Action", 0.3, "Action", nullptr},
        {"action", 0.0, nullptr, "action"}, // case-sensitive
        {"Bypass_Active", 0.5, nullptr, "Bypass_Active|16"},
        {"", 0.0, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.position));
        LogRecorder log;
        // Each iteration gets a fresh LogRecorder, so only the lines from this one lookup are
        // counted.
        const CColor* color = palette.findColor(S(c.name), c.position);
        if (c.found) {
            EXPECT_EQ(color, stored(palette, c.found));
        } else {
            EXPECT_EQ(color, fallback);
        }
        if (c.logged) {
            ASSERT_EQ(log.lines.size(), 1u);
            // A failed lookup logs exactly one line in this form and returns the default colour.
            EXPECT_EQ(log.lines[0], "Color not found: '" + std::string(c.logged) + "'");
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    LogRecorder log;
    // A NaN position produces no usable step: the default colour comes back and one line is
    // logged, whose text is not checked.
    EXPECT_EQ(palette.findColor(S("Alarm"), nan), fallback);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(GraphicsPalette, DefaultColourIsACopyOfDefault) {
    CPalette palette;
    STREAMS_OK(readFrom(palette, paletteBytes(sampleColors(), sampleGradients())));
    const CColor* def = stored(palette, "Default");
    ASSERT_NE(palette.defaultColor, nullptr);
    // The default colour is a separate object from the stored Default entry, but in place both
    // refer to the same ramp bytes.
    EXPECT_NE(palette.defaultColor, def);
    EXPECT_EQ(palette.defaultColor->opacity, 0.9);
    EXPECT_EQ(palette.defaultColor->table(), def->table()); // the same ramps in place
    LogRecorder log;
    EXPECT_EQ(palette.findColor(S("action"), 0.0), palette.defaultColor);
}

TEST_F(GraphicsPalette, WithoutDefaultOnFirstReadGetsOpaqueZeroColour) {
    CPalette palette;
    // The first read has no Default entry, so the palette builds an owned colour with opacity 1.0
    // and all-zero ramps.
    STREAMS_OK(readFrom(palette, paletteBytes({{"Action", 0.5, 2}}, {})));
    ASSERT_NE(palette.defaultColor, nullptr);
    EXPECT_EQ(palette.defaultColor->opacity, 1.0);
    EXPECT_TRUE(palette.defaultColor->ownsTable());
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ(palette.defaultColor->table()[i], 0) << i;
    LogRecorder log;
    EXPECT_EQ(palette.findColor(S("Missing"), 0.0), palette.defaultColor);
}

TEST_F(GraphicsPalette, WithoutDefaultOnLaterReadKeepsThePreviousDefault) {
    CPalette palette;
    STREAMS_OK(readFrom(palette, paletteBytes(sampleColors(), sampleGradients())));
    const uint8_t* firstRamps = stored(palette, "Default")->table();
    // A later read without Default replaces the colour map but keeps the previous default object,
    // whose ramps still point into the first held buffer.
    STREAMS_OK(readFrom(palette, paletteBytes({{"Action", 0.5, 2}}, {})));
    ASSERT_NE(palette.defaultColor, nullptr);
    EXPECT_EQ(palette.defaultColor->opacity, 0.9);
    EXPECT_EQ(palette.defaultColor->table(), firstRamps);
    EXPECT_EQ(palette.colors.count(), 1);
}

TEST_F(GraphicsPalette, OtherVersionsReadWithoutColours) {
    {
        CPalette fresh;
        // A version of 0 stops reading after the 4-byte version: no colours and no default, so
        // findColor returns null but still logs.
        STREAMS_OK(readFrom(fresh, paletteBytes(sampleColors(), sampleGradients(), 0)));
        EXPECT_EQ(lastPosition, 4);
        EXPECT_EQ(fresh.colors.count(), 0);
        EXPECT_EQ(fresh.defaultColor, nullptr);
        LogRecorder log;
        EXPECT_EQ(fresh.findColor(S("Action"), 0.0), nullptr);
        EXPECT_EQ(log.lines, std::vector<std::string>{"Color not found: 'Action'"});
    }
    CPalette palette;
    STREAMS_OK(readFrom(palette, paletteBytes(sampleColors(), sampleGradients())));
    const CColor* previousDefault = palette.defaultColor;
    // A version-2 read clears the colours but keeps the old default. The logged "Alarm|16" shows
    // the lookup still treats Alarm as a 32-step gradient.
    STREAMS_OK(readFrom(palette, paletteBytes(sampleColors(), sampleGradients(), 2)));
    EXPECT_EQ(palette.colors.count(), 0);
    EXPECT_EQ(palette.defaultColor, previousDefault);
    LogRecorder log;
    EXPECT_EQ(palette.findColor(S("Alarm"), 0.5), previousDefault);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Color not found: 'Alarm|16'"});
}

TEST_F(GraphicsPalette, RepeatedNamesReplaceEarlierEntries) {
    CPalette palette;
    // Later entries with the same name replace earlier ones: Action ends at opacity 0.6 and G at 2
    // steps.
    STREAMS_OK(readFrom(palette, paletteBytes({{"Action", 0.5, 2}, {"Default", 1.0, 1}, {"Action", 0.6, 3}},
                                              {{"G", 4}, {"G", 2}})));
    EXPECT_EQ(palette.colors.count(), 2);
    EXPECT_EQ(stored(palette, "Action")->opacity, 0.6);
    EXPECT_EQ(palette.gradients.count(), 1);
    EXPECT_EQ(palette.gradients[S("G")], 2);
}

TEST_F(GraphicsPalette, GradientStepsMayBeGradients) {
    CPalette palette;
    STREAMS_OK(
        readFrom(palette, paletteBytes({{"Default", 1.0, 1}, {"G|1|0", 1.0, 5}}, {{"G", 2}, {"G|1", 3}})));
    LogRecorder log;
    // G at 1.0 selects its step "G|1", which is itself a gradient, and the lookup ends at the
    // stored "G|1|0" without logging.
    EXPECT_EQ(palette.findColor(S("G"), 1.0), stored(palette, "G|1|0"));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(GraphicsPalette, GradientNameWithACharacterZeroEnds) {
    // A four-byte UTF-8 sequence can come out of the string decoder as a character 0 inside the name.
    // Its steps must not be taken for the gradient itself: the lookup ends with the default colour.
    Builder b;
    // Version 1, one colour named Default, then a gradient count of 2.
    b.u32(1).i32(1).str("Default").raw(colorRecord(1.0, 1)).i32(2);
    const std::string odd = std::string(",") + "\xF2\x80\x80\x80" + "+";
    // The odd name claims 1000 steps and G has 3; neither has stored steps, so each lookup at 0.0
    // must end at the default with one log line.
    b.str(odd).i32(1000).str("G").i32(3);
    CPalette palette;
    STREAMS_OK(readFrom(palette, b.bytes));
    ASSERT_EQ(palette.gradients.count(), 2);
    for (const auto& node : palette.gradients) {
        LogRecorder log;
        EXPECT_EQ(palette.findColor(node.key, 0.0), palette.defaultColor);
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

TEST_F(GraphicsPalette, NegativeCountsMeanNone) {
    Builder b;
    // Both negative counts read as zero entries; position 12 covers the version and the two
    // counts, so nothing beyond them is read.
    b.u32(1).i32(-3).i32(-1);
    CPalette palette;
    STREAMS_OK(readFrom(palette, b.bytes));
    EXPECT_EQ(palette.colors.count(), 0);
    EXPECT_EQ(palette.gradients.count(), 0);
    EXPECT_EQ(lastPosition, 12);
}

TEST_F(GraphicsPalette, WriteInNameOrderAndRoundTrip) {
    // Entries out of order on input come out in ascending name order.
    std::vector<ColorSpec> colors = {{"Zeta", 0.5, 9}, {"Default", 0.9, 1}, {"Alpha", 1.0, 4}};
    std::vector<GradientSpec> gradients = {{"Zeta", 3}, {"Alpha", 2}};
    CPalette palette;
    STREAMS_OK(readFrom(palette, paletteBytes(colors, gradients)));
    CMemoryWriteBuffer out;
    STREAMS_OK(palette.write(out));
    const Bytes written = streamstest::contentOf(out);
    // The written bytes match a palette built from the specs in ascending name order, because
    // writing follows the map's sorted order.
    EXPECT_EQ(written, paletteBytes({colors[2], colors[1], colors[0]}, {gradients[1], gradients[0]}));

    CPalette again;
    STREAMS_OK(readFrom(again, written));
    CMemoryWriteBuffer out2;
    STREAMS_OK(again.write(out2));
    // Reading and writing again reproduces the same bytes.
    EXPECT_EQ(streamstest::contentOf(out2), written);

    const Bytes sample = paletteBytes(sampleColors(), sampleGradients());
    CPalette big;
    STREAMS_OK(readFrom(big, sample));
    CMemoryWriteBuffer out3;
    STREAMS_OK(big.write(out3));
    // Only the size is compared for the sample, since its entries need not be in name order on
    // input.
    EXPECT_EQ(streamstest::contentOf(out3).size(), sample.size());
}

TEST_F(GraphicsPalette, WriteStopsAtFirstError) {
    CPalette palette;
    STREAMS_OK(readFrom(palette, paletteBytes({{"Default", 0.9, 1}}, {{"G", 2}})));
    // Each of the first nine stream calls is made to fail in turn. Write must return an error and
    // make no further calls, so the recorded calls equal failAfter.
    for (int failAfter = 0; failAfter < 9; ++failAfter) {
        streamstest::RecordingStream out;
        out.failAfter = failAfter;
        CError* error = palette.write(out);
        EXPECT_NE(error, nullptr) << failAfter;
        EXPECT_EQ(int(out.calls.size()), failAfter);
        // The returned CError is owned by the caller.
        delete error;
    }
}

TEST_F(GraphicsPalette, MalformedPalettesRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
        // Colours read before the fault stay in the map rather than being rolled back.
        int colorsLeft; // colours read before the fault stay
    };
    const Bytes one = colorRecord(1.0, 1);
    auto start = [&](int32_t count) {
        Builder b;
        b.u32(1).i32(count).str("Default").raw(one);
        return b;
    };
    Builder manyColors = start(1000);
    Builder negativeName;
    // The name length field is -5; the trailing i32(0) is the gradient count read after the
    // colour.
    negativeName.u32(1).i32(1).i32(-5).raw(one).i32(0);
    Builder longName;
    // The length of 61441 is refused as too long even though that many bytes follow.
    longName.u32(1).i32(1).u32(61441).fill(61441 + 776, 'a');
    Builder cutRamps = start(2);
    // The 800-character name is complete, but only 500 of the 768 ramp bytes follow the opacity.
    cutRamps.str(std::string(800, 'A')).f64(1.0).fill(500, 1); // the count passes, the ramps do not
    Builder cutName = start(2);
    // The name claims 2000 bytes and only 1000 follow.
    cutName.u32(2000).fill(1000, 'x');
    Builder manyGradients = start(1);
    manyGradients.i32(50).str("G").i32(2);
    Builder cutGradient = start(1);
    cutGradient.i32(1).str("G").fill(2, 0);
    Builder noGradientCount = start(1);
    Builder versionOnly;
    versionOnly.u32(1);

    const Case cases[] = {
        {"colour count beyond the data", manyColors.bytes, "exceeds the data left", 0},
        {"name too long", longName.bytes, "too long", 0},
        {"ramps cut short", cutRamps.bytes, "", 1},
        {"name cut short", cutName.bytes, "", 1},
        {"gradient count beyond the data", manyGradients.bytes, "exceeds the data left", 1},
        {"gradient steps cut short", cutGradient.bytes, "", 1},
        {"no gradient count", noGradientCount.bytes, "", 1},
        {"no colour count", versionOnly.bytes, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPalette palette;
        const std::string text = errorText(readFrom(palette, c.bytes));
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Every error names the palette source, so its text must contain "Other/CPalette".
        EXPECT_NE(text.find("Other/CPalette"), std::string::npos) << text;
        EXPECT_EQ(palette.colors.count(), c.colorsLeft);
    }
    // A name count with its top bit set reads as the empty name; the record goes on behind the count.
    CPalette palette;
    STREAMS_OK(readFrom(palette, negativeName.bytes));
    EXPECT_EQ(palette.colors.count(), 1);
    EXPECT_TRUE(bool(palette.colors.find(CString())));
}

TEST_F(GraphicsPalette, FailureBeforeTheDefaultKeepsThePreviousDefault) {
    CPalette palette;
    STREAMS_OK(readFrom(palette, paletteBytes(sampleColors(), sampleGradients())));
    CColor* previous = palette.defaultColor;
    Builder cut;
    // The second read stores a new Default at opacity 0.1 and then fails on the cut second colour.
    cut.u32(1).i32(2).str("Default").raw(colorRecord(0.1, 50)).str(std::string(800, 'X')).f64(1.0);
    EXPECT_FALSE(errorText(readFrom(palette, cut.bytes)).empty());
    // The default colour is left untouched after a failed read, so the old object at 0.9 stays
    // while the map already holds only the new Default.
    EXPECT_EQ(palette.defaultColor, previous);
    EXPECT_EQ(palette.defaultColor->opacity, 0.9);
    EXPECT_EQ(palette.colors.count(), 1);
    EXPECT_EQ(stored(palette, "Default")->opacity, 0.1);
}

} // namespace

// Visualisation records: body sizes per type, the envelope, skipping unknown types, refusing sizes and
// counts that cannot be right, spectrum storage, and replacing the caller's record.
#include <gtest/gtest.h>

#include <memory>

#include "Audio/CAudioVizData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "TestBytes.h"
#include "TestErrors.h"

using namespace qor;
using qortest::errorText;

namespace {

// Saves only the record body, not the envelope, into a 2048-byte buffer and returns how many bytes
// were written; a failed save is reported, but the size is still returned.
int32_t bodySize(const CAudioVizData& record) {
    CMemoryWriteBuffer b(2048);
    EXPECT_EQ(record.save(b), nullptr);
    return b.size();
}

// Writes the full envelope, which these tests read as a type word, then a size word, then the
// body, and copies it into a vector.
std::vector<uint8_t> envelope(const CAudioVizData& record) {
    CMemoryWriteBuffer b(2048);
    EXPECT_EQ(record.writeToStream(b), nullptr);
    CByteBuffer out;
    b.getData(out, false);
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// Appends v least significant byte first, so 0x01020304 becomes 04 03 02 01.
void putInt(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

TEST(InterfaceVizData, BodySizesPerType) {
    CAudioVizDataMeter meter;
    CAudioVizDataInfo info;
    CAudioVizDataRGB rgb;
    CAudioVizDataSpectrum spectrum;
    // Body sizes: meter 40, info 32 with empty text and 35 with "abc", one byte per character, rgb
    // 48, spectrum 52 with no values.
    EXPECT_EQ(bodySize(meter), 40);
    EXPECT_EQ(bodySize(info), 32);
    info.text = CString("abc");
    EXPECT_EQ(bodySize(info), 35);
    EXPECT_EQ(bodySize(rgb), 48);
    EXPECT_EQ(bodySize(spectrum), 52);
    const double five[] = {1, 2, 3, 4, 5};
    // Up to four values fit in the inline room; a fifth moves them to heap storage, and the body
    // grows from 52 to 92, which is 40 bytes for five doubles.
    spectrum.setValues(five, 4);
    EXPECT_TRUE(spectrum.usesInlineRoom());
    spectrum.setValues(five, 5);
    EXPECT_FALSE(spectrum.usesInlineRoom());
    EXPECT_EQ(bodySize(spectrum), 92);
    const std::vector<uint8_t> bytes = envelope(meter);
    // 48 bytes is the 8-byte header plus the 40-byte meter body; byte 0 holds type 0 and byte 4
    // holds the size 40.
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[4], 40);
}

TEST(InterfaceVizData, RecordsRoundTripAndReplaceTheCallersRecord) {
    CAudioVizDataSpectrum spectrum;
    spectrum.scopeId = -1;
    spectrum.subId = 2;
    spectrum.auxValue = 7;
    spectrum.time = 1.5;
    spectrum.dataId = 9;
    const double values[] = {0.5, 0.25, 0.125, 1, 2, 3};
    spectrum.setValues(values, 6);
    spectrum.param1 = 4.5;
    spectrum.param2 = 11;
    spectrum.param3 = 12;
    spectrum.param4 = -1.0;
    CAudioVizDataInfo info;
    info.text = CString("Peak");
    info.value = 3;
    std::vector<uint8_t> bytes = envelope(spectrum);
    const std::vector<uint8_t> second = envelope(info);
    // Two envelopes back to back in one stream, a spectrum and then an info record.
    bytes.insert(bytes.end(), second.begin(), second.end());

    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    // readFromStream takes the pointer by reference and leaves it pointing at a record of the type
    // it read, here a spectrum, although the caller passed in a meter.
    CAudioVizData* record = new CAudioVizDataMeter();
    ASSERT_EQ(CAudioVizData::readFromStream(reader, record), nullptr);
    auto* s = dynamic_cast<CAudioVizDataSpectrum*>(record);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count(), 6);
    EXPECT_EQ(s->values()[5], 3.0);
    EXPECT_EQ(s->scopeId, -1);
    EXPECT_EQ(s->time, 1.5);
    EXPECT_EQ(s->param3, 12u);
    EXPECT_EQ(s->param4, -1.0);
    // The same reader continues at the second envelope, and the pointer now becomes an info
    // record.
    ASSERT_EQ(CAudioVizData::readFromStream(reader, record), nullptr);
    auto* i = dynamic_cast<CAudioVizDataInfo*>(record);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->text.toUtf8(), "Peak");
    EXPECT_EQ(i->value, 3u);
    delete record;

    // Loading into a spectrum with heap storage releases it first, whatever the new count.
    CAudioVizDataSpectrum target;
    // Six values put target on heap storage, while small's two values fit inline.
    target.setValues(values, 6);
    CAudioVizDataSpectrum small;
    small.setValues(values, 2);
    CMemoryWriteBuffer body(2048);
    ASSERT_EQ(small.save(body), nullptr);
    CByteBuffer b;
    body.getData(b, false);
    CMemoryReader r(b.data(), b.size());
    // load reads a bare body, with no envelope, so small's save output feeds it directly.
    ASSERT_EQ(target.load(r), nullptr);
    EXPECT_TRUE(target.usesInlineRoom());
    EXPECT_EQ(target.count(), 2);
}

TEST(InterfaceVizData, UnknownTypesAreSkippedAndBadSizesRefused) {
    std::vector<uint8_t> bytes;
    // Type 2 with an 8-byte body of 0xEE bytes is not a known type here; it is read as success
    // with a null record, and its 8 bytes are consumed so the rgb envelope after it is read next.
    putInt(bytes, 2);
    putInt(bytes, 8);
    for (int k = 0; k < 8; ++k)
        bytes.push_back(0xEE);
    const std::vector<uint8_t> rgb = envelope(CAudioVizDataRGB());
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    CAudioVizData* record = new CAudioVizDataMeter();
    ASSERT_EQ(CAudioVizData::readFromStream(reader, record), nullptr);
    EXPECT_EQ(record, nullptr);
    ASSERT_EQ(CAudioVizData::readFromStream(reader, record), nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type, uint32_t(CAudioVizData::kRGB));

    struct Case {
        const char* what;
        uint32_t type;
        uint32_t size;
        std::vector<uint8_t> body;
        const char* message;
    };
    // Each case is a header plus a body; only the first line of the error is compared, and the
    // caller's pointer must stay unchanged.
    const std::vector<Case> cases{
        {"unknown past the end", 9, 100, {1, 2, 3}, "Record size 100 exceeds the data left."},
        {"meter past the end", 0, 1000, {}, "Record size 1000 exceeds the data left."},
        {"negative size", 9, 0x80000000u, {}, "Invalid record size -2147483648."},
        {"cut meter",
         0,
         8,
         {0, 0, 0, 0, 0, 0, 0, 0},
         "Premature end of memory resource while reading (pos 16, count 4, size 16)."},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b;
        putInt(b, c.type);
        putInt(b, c.size);
        b.insert(b.end(), c.body.begin(), c.body.end());
        CMemoryReader r(b.data(), int32_t(b.size()));
        CAudioVizData* kept = record;
        const std::string error = errorText(CAudioVizData::readFromStream(r, kept));
        EXPECT_EQ(error.substr(0, error.find('\n')), c.message) << c.what;
        EXPECT_EQ(kept, record) << c.what;
    }

    // A spectrum count that is negative or larger than the body can hold.
    for (uint32_t count : {0xFFFFFFFFu, 1000000u}) {
        std::vector<uint8_t> b;
        putInt(b, 3);
        putInt(b, 28);
        for (int k = 0; k < 24; ++k)
            b.push_back(0);
        putInt(b, count);
        CMemoryReader r(b.data(), int32_t(b.size()));
        CAudioVizData* kept = record;
        EXPECT_NE(errorText(CAudioVizData::readFromStream(r, kept)), "") << count;
        EXPECT_EQ(kept, record);
    }
    delete record;
}

// Memory reader, memory write buffer, byte buffer and the value encodings.
#include <cstring>
#include <functional>

#include <zlib.h>

#include "Core/StreamsTestSupport.h"
#include "Core/CMemoryReader.h"

using namespace qor;
using namespace streamstest;

namespace {

// Builds a string from explicit UTF-16 code units, with the length taken from the list rather than
// from a terminating 0, so a 0 unit or a lone surrogate is passed to fromUtf16 as given.
CString wide(std::initializer_list<char16_t> units) {
    std::u16string s(units);
    return CString::fromUtf16(s.data(), int(s.size()));
}

// An 8-bit string that holds exactly these characters (a 0 included).
CString narrow(std::initializer_list<uint8_t> chars) {
    // The string is sized first and then filled byte by byte through data8(), so its length is the
    // list's size even when a 0 is among the characters.
    CString s;
    s.resize(int(chars.size()), false);
    int i = 0;
    for (uint8_t c : chars)
        s.data8()[i++] = char(c);
    return s;
}

// Runs body against a fresh write buffer and returns everything it wrote. A returned error is a
// non-fatal expectation failure, so the content written so far is still returned and the test goes
// on.
Bytes written(const std::function<CError*(COutputStream&)>& body) {
    CMemoryWriteBuffer buffer;
    CError* error = body(buffer);
    EXPECT_EQ(error, nullptr) << allLines(error);
    return contentOf(buffer);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Fixed-width encodings

TEST(StreamsEncoding, IntegersAndDoublesAreLittleEndian) {
    // Each write runs only if the previous one succeeded, so the first error is what the lambda
    // returns.
    Bytes b = written([](COutputStream& s) {
        CError* e = s.writeInt(int32_t(0x11223344));
        if (!e) e = s.writeInt(int32_t(-2));
        // The first character is placed in the low byte, so little-endian output shows the four
        // characters in reading order.
        if (!e) e = s.writeInt(uint32_t('a' | 'b' << 8 | 'n' << 16 | uint32_t('k') << 24));
        if (!e) e = s.writeDouble(1.0);
        return e;
    });
    // 0x11223344 comes out low byte first; -2 is two's complement FE FF FF FF; 1.0 is the IEEE 754
    // double 0x3FF0000000000000, written with its low byte first.
    EXPECT_EQ(b, cat({{0x44, 0x33, 0x22, 0x11},
                      {0xFE, 0xFF, 0xFF, 0xFF},
                      {'a', 'b', 'n', 'k'},
                      {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}));

    CMemoryReader r(b.data(), int32_t(b.size()));
    int32_t i = 0;
    uint32_t tag = 0;
    double d = 0;
    STREAMS_OK(r.readInt(i));
    EXPECT_EQ(i, 0x11223344);
    STREAMS_OK(r.readInt(i));
    EXPECT_EQ(i, -2);
    STREAMS_OK(r.readInt(tag));
    // 0x6B6E6261 is the four characters from high byte to low: the read mirrors the write.
    EXPECT_EQ(tag, 0x6B6E6261u);
    STREAMS_OK(r.readDouble(d));
    EXPECT_EQ(d, 1.0);
    // Three 4-byte integers plus one 8-byte double make 20 bytes.
    EXPECT_EQ(r.position(), 20);
}

TEST(StreamsEncoding, ReadIntPassesTheReaderFailureOn) {
    const uint8_t b[3] = {1, 2, 3};
    CMemoryReader r(b, 3);
    int32_t v = 77;
    // Only 3 of the 4 needed bytes exist, so the reader's failure reports pos 0, count 4, size 3,
    // and readInt adds its own Core/CInputStream location to the chain.
    std::string text = allLines(r.readInt(v));
    EXPECT_NE(text.find("Premature end of memory resource while reading (pos 0, count 4, size 3)."),
              std::string::npos);
    EXPECT_NE(text.find("Core/CInputStream"), std::string::npos) << text;
    // A failed read leaves the target untouched.
    EXPECT_EQ(v, 77);
}

// ---------------------------------------------------------------------------------------------------
// UTF-8 writing

TEST(StreamsEncoding, WriteStringTable) {
    // expected holds only the UTF-8 bytes; each encoder adds its own framing around them.
    struct Case {
        const char* what;
        CString text;
        Bytes expected; // after the count
    };
    // The rows cover the edges between the one-, two- and three-byte forms (0x7F/0x80,
    // 0x7FF/0x800). An 8-bit character above 0x7F also takes two bytes. Surrogates are dropped
    // instead of being paired, and a 0 ends the output.
    const Case cases[] = {
        {"8-bit e-acute", narrow({0xE9}), {0xC3, 0xA9}},
        {"ascii", CString("abc"), {'a', 'b', 'c'}},
        {"0x7F stays one byte", narrow({0x7F}), {0x7F}},
        {"0x80 takes two", narrow({0x80}), {0xC2, 0x80}},
        {"U+07FF", wide({0x07FF}), {0xDF, 0xBF}},
        {"U+0800", wide({0x0800}), {0xE0, 0xA0, 0x80}},
        {"euro sign", wide({0x20AC}), {0xE2, 0x82, 0xAC}},
        {"U+FFFF", wide({0xFFFF}), {0xEF, 0xBF, 0xBF}},
        {"surrogate dropped", wide({0x0041, 0xD800, 0x0042}), {0x41, 0x42}},
        {"low surrogate dropped", wide({0xDFFF}), {}},
        {"stops at embedded 0", narrow({0x61, 0x62, 0, 0x63, 0x64}), {0x61, 0x62}},
        {"16-bit stops at embedded 0", wide({0x61, 0, 0x62}), {0x61}},
        {"empty", CString(), {}},
    };
    // writeString frames the text with a 32-bit count of UTF-8 bytes, not characters: e-acute
    // gives 02 00 00 00 C3 A9. writeText with true has no count and appends a 0 instead: euro
    // gives E2 82 AC 00.
    for (const Case& c : cases) {
        Bytes b = written([&](COutputStream& s) { return s.writeString(c.text); });
        EXPECT_EQ(b, cat({le32(uint32_t(c.expected.size())), c.expected})) << c.what;
        Bytes t = written([&](COutputStream& s) { return s.writeText(c.text, true); });
        EXPECT_EQ(t, cat({c.expected, {0}})) << c.what;
    }
}

TEST(StreamsEncoding, WriteTextStagesOutput128BytesAtATime) {
    // RecordingStream keeps the length of each write call in calls and the accepted bytes in
    // bytes.
    RecordingStream ascii;
    std::string text(300, 'x');
    STREAMS_OK(ascii.writeText(CString(text.c_str()), false));
    // 300 one-byte characters fill two 128-byte staging areas, and the remaining 44 bytes go out
    // in a final call.
    EXPECT_EQ(ascii.calls, (std::vector<int32_t>{128, 128, 44}));

    // Two-byte characters: the area is handed on when fewer than 4 bytes of room are left.
    RecordingStream twoByte;
    std::string accents(100, char(0xE9));
    STREAMS_OK(twoByte.writeText(CString(accents.c_str()), true));
    // After 63 accented characters, 126 bytes are staged and only 2 bytes of room are left, so the
    // area is flushed. The other 37 characters give 74 bytes, plus the terminating 0, for 75.
    EXPECT_EQ(twoByte.calls, (std::vector<int32_t>{126, 75}));
    EXPECT_EQ(twoByte.bytes.size(), 201u);
    EXPECT_EQ(twoByte.bytes.back(), 0);
}

TEST(StreamsEncoding, WriteStringSendsTheCountBeforeTheText) {
    RecordingStream target;
    // Refusing the very first call shows that nothing, not even the count, reaches the target.
    target.failAfter = 0;
    EXPECT_NE(message(target.writeString(CString("hello"))), "");
    EXPECT_TRUE(target.bytes.empty());

    RecordingStream counted;
    counted.failAfter = 1; // the count goes through, the text does not
    EXPECT_EQ(message(counted.writeString(CString("hello"))), "Test stream refuses to write.");
    // The count arrives in its own call ahead of the text, so a refusal of the second call leaves
    // exactly the 4 count bytes.
    EXPECT_EQ(counted.bytes, le32(5));
}

// ---------------------------------------------------------------------------------------------------
// UTF-8 reading

TEST(StreamsEncoding, ReadStringTable) {
    // units lists the expected code units. wide tells whether the result must be a 16-bit string.
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<uint32_t> units;
        bool wide;
    };
    // F0 9F 98 80 decodes to 0x1F600, of which only 0xF600 is kept. F2 80 80 80 decodes to
    // 0x80000, whose low 16 bits are 0, so that unit vanishes. C3 29 gives (3 << 6) | 0x29 = 0xE9
    // even though 0x29 is not a continuation byte. A string only widens when a unit above 0xFF
    // appears.
    const Case cases[] = {
        {"e-acute stays 8-bit", cat({le32(2), {0xC3, 0xA9}}), {0xE9}, false},
        {"euro sign widens", cat({le32(3), {0xE2, 0x82, 0xAC}}), {0x20AC}, true},
        {"embedded 0 ends", cat({le32(5), {0x61, 0x62, 0x00, 0x63, 0x64}}), {0x61, 0x62}, false},
        {"cut sequence stops", cat({le32(3), {0x61, 0xE2, 0x82}}), {0x61}, false},
        {"lone continuation skipped", cat({le32(3), {0x61, 0x80, 0x62}}), {0x61, 0x62}, false},
        {"F8..FF skipped", cat({le32(3), {0xF8, 0xFF, 0x62}}), {0x62}, false},
        {"four bytes keep the low 16 bits", cat({le32(4), {0xF0, 0x9F, 0x98, 0x80}}), {0xF600}, true},
        {"a unit reduced to 0 is dropped", cat({le32(6), {0x61, 0xF2, 0x80, 0x80, 0x80, 0x62}}), {0x61, 0x62},
         false},
        {"continuation bits used untested", cat({le32(2), {0xC3, 0x29}}), {0xE9}, false},
        {"8-bit then wide", cat({le32(4), {0x41, 0xE2, 0x82, 0xAC}}), {0x41, 0x20AC}, true},
        {"empty", le32(0), {}, false},
    };
    for (const Case& c : cases) {
        CMemoryReader r(c.bytes.data(), int32_t(c.bytes.size()));
        // Starting from "old" shows that readString replaces the content instead of appending to
        // it.
        CString s("old");
        STREAMS_OK(r.readString(s));
        EXPECT_EQ(unitsOf(s), c.units) << c.what;
        EXPECT_EQ(s.isWide(), c.wide) << c.what;
        // Decoding may stop early, but the reader still moves past every byte the count covers.
        EXPECT_EQ(r.position(), int32_t(c.bytes.size())) << c.what << ": every counted byte is consumed";
    }
}

TEST(StreamsEncoding, ReadStringRoundTripsLongTexts) {
    std::u16string units;
    // Units run from 0x20 to 0x301F, so they span the one-, two- and three-byte forms but never
    // reach a surrogate or 0. That is why the round trip must be exact.
    for (int i = 0; i < 5000; ++i)
        units.push_back(char16_t(0x20 + (i * 37) % 0x3000));
    CString text = CString::fromUtf16(units.data(), int(units.size()));
    Bytes b = written([&](COutputStream& s) { return s.writeString(text); });
    CMemoryReader r(b.data(), int32_t(b.size()));
    CString back;
    STREAMS_OK(r.readString(back));
    EXPECT_TRUE(back == text);
}

TEST(StreamsEncoding, ReadStringLengthLimit) {
    // 61440 bytes is the largest count the test expects to be accepted.
    Bytes ok = cat({le32(61440), Bytes(61440, 0x61)});
    CMemoryReader r(ok.data(), int32_t(ok.size()));
    CString s;
    STREAMS_OK(r.readString(s));
    EXPECT_EQ(s.length(), 61440);
    EXPECT_EQ(s.charAt(61439), 0x61u);

    Bytes tooLong = cat({le32(61441), Bytes(61441, 0x61)});
    CMemoryReader r2(tooLong.data(), int32_t(tooLong.size()));
    CString s2("keep?");
    EXPECT_EQ(message(r2.readString(s2)), "String length 61441 too long in readString().");
    // The count alone is consumed before the refusal, and the string is emptied instead of keeping
    // "keep?".
    EXPECT_EQ(r2.position(), 4);
    EXPECT_EQ(s2.length(), 0);
}

TEST(StreamsEncoding, ReadStringNegativeCountIsTheEmptyString) {
    // FF FF FF FF, and any other count with its top bit set, reads as the empty string.
    for (uint32_t count : {0xFFFFFFFFu, 0x80000000u}) {
        // A trailing 0x41 follows the count so the test can show it is left unread.
        const Bytes b = cat({le32(count), {0x41}});
        CMemoryReader r(b.data(), int32_t(b.size()));
        CString s("abc");
        STREAMS_OK(r.readString(s));
        EXPECT_EQ(s.length(), 0) << count;
        EXPECT_EQ(r.position(), 4) << count << ": the next byte stays unread";
    }
}

TEST(StreamsEncoding, ReadStringFailingReadLeavesTheStringEmpty) {
    // The count asks for 40 bytes, but only 10 follow it.
    const Bytes b = cat({le32(40), Bytes(10, 'a')});
    CMemoryReader r(b.data(), int32_t(b.size()));
    CString s("abc");
    std::string text = allLines(r.readString(s));
    EXPECT_EQ(text.rfind("Premature end of memory resource while reading (pos 4, count 40, size 14).", 0), 0u)
        << text;
    EXPECT_EQ(s.length(), 0);
    // The failed read moves nothing, so the position stays just past the count.
    EXPECT_EQ(r.position(), 4);
}

// ---------------------------------------------------------------------------------------------------
// Byte blocks

TEST(StreamsEncoding, BufferRoundTripAndStorage) {
    // The sizes straddle 32, the largest content CByteBuffer keeps inline, and 5000 forces heap
    // storage.
    for (int32_t size : {0, 1, 31, 32, 33, 100, 5000}) {
        Bytes payload = sampleData(size_t(size), uint32_t(size));
        CByteBuffer in;
        in.assign(payload.data(), size);
        EXPECT_EQ(in.isInline(), size <= 32) << size;
        Bytes b = written([&](COutputStream& s) { return s.writeBuffer(in); });
        EXPECT_EQ(b, cat({le32(uint32_t(size)), payload}));

        CMemoryReader r(b.data(), int32_t(b.size()));
        CByteBuffer out;
        // out starts with 16 bytes of other content to show that readBuffer replaces it and picks
        // inline or heap storage from the new size.
        out.assign("previous content", 16);
        STREAMS_OK(r.readBuffer(out));
        EXPECT_EQ(bytesOf(out), payload) << size;
        EXPECT_EQ(out.isInline(), size <= 32) << size;
    }
}

TEST(StreamsEncoding, ReadBufferChecksTheCountFirst) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // Each count is checked before any data is read: 0x7FFFFFFF and 5 exceed the bytes left after
    // the count, and 0xFFFFFFF0 is the signed value -16.
    const Case cases[] = {
        {cat({le32(0x7FFFFFFF), {1, 2, 3}}),
         "Count 2147483647 read from stream exceeds the data left (3 bytes)."},
        {cat({le32(5), {1, 2, 3, 4}}), "Count 5 read from stream exceeds the data left (4 bytes)."},
        {cat({le32(0xFFFFFFF0u), {1, 2}}), "Negative count -16 read from stream."},
    };
    for (const Case& c : cases) {
        CMemoryReader r(c.bytes.data(), int32_t(c.bytes.size()));
        CByteBuffer out;
        out.assign("xy", 2);
        EXPECT_EQ(message(r.readBuffer(out)), c.message);
        EXPECT_EQ(bytesOf(out), (Bytes{'x', 'y'})) << "the buffer is unchanged";
        EXPECT_EQ(r.position(), 4);
    }
}

TEST(StreamsEncoding, SkipBlock) {
    // skipBlock reads the 4-byte size 3 and then consumes the three 9s, leaving 0x2A at position
    // 7.
    const Bytes b = {3, 0, 0, 0, 9, 9, 9, 0x2A};
    CMemoryReader r(b.data(), int32_t(b.size()));
    STREAMS_OK(r.skipBlock());
    EXPECT_EQ(r.position(), 7);

    const Bytes negative = {0xFE, 0xFF, 0xFF, 0xFF, 1, 2};
    CMemoryReader n(negative.data(), int32_t(negative.size()));
    // A negative size is refused after the count has been read, so the position is 4.
    EXPECT_EQ(message(n.skipBlock()), "Negative block size -2 in skipBlock().");
    EXPECT_EQ(n.position(), 4);

    const Bytes beyond = {9, 0, 0, 0, 1, 2};
    CMemoryReader e(beyond.data(), int32_t(beyond.size()));
    EXPECT_EQ(message(e.skipBlock()),
              "Premature end of memory resource while consuming (pos 4, count 9, size 6).");
}

TEST(StreamsEncoding, ReadCountOnAStreamWithoutSizeUsesTheCap) {
    // A stream that knows no size: the base input stream over a memory reader.
    struct Plain : CInputStream {
        explicit Plain(const Bytes& b) : inner(b.data(), int32_t(b.size())) {}
        CError* consume(int32_t n) override { return inner.consume(n); }
        CError* read(void* d, int32_t n) override { return inner.read(d, n); }
        CMemoryReader inner;
    };
    // The three counts are the limit itself, one past it, and 8388609.
    Bytes b = cat({le32(64 * 1024 * 1024), le32(64 * 1024 * 1024 + 1), le32(8 * 1024 * 1024 + 1)});
    Plain p(b);
    int32_t count = -5;
    int64_t left = 0;
    EXPECT_FALSE(p.bytesLeft(left));
    STREAMS_OK(p.readCount(count));
    // A count equal to the limit is accepted, so the limit is inclusive.
    EXPECT_EQ(count, 64 * 1024 * 1024);
    EXPECT_EQ(message(p.readCount(count)),
              "Count 67108865 read from stream exceeds the limit (67108864 bytes).");
    // 8388609 alone is below the limit, but with the argument 8 it is refused; 8388609 × 8 =
    // 67108872 would exceed 67108864.
    EXPECT_EQ(message(p.readCount(count, 8)),
              "Count 8388609 read from stream exceeds the limit (67108864 bytes).");
}

// ---------------------------------------------------------------------------------------------------
// Memory reader

TEST(StreamsMemoryReader, FailuresCarryTheirArguments) {
    uint8_t data[10];
    for (int i = 0; i < 10; ++i)
        data[i] = uint8_t(i);
    CMemoryReader r(data, 10);
    STREAMS_OK(r.setPosition(8));

    uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // From position 8, a 4-byte read and a 3-byte consume both overrun the 10 bytes; each failure
    // leaves the position and the output as they were.
    EXPECT_EQ(message(r.read(out, 4)),
              "Premature end of memory resource while reading (pos 8, count 4, size 10).");
    EXPECT_EQ(r.position(), 8);
    EXPECT_EQ(out[0], 0xAA) << "nothing is copied";
    EXPECT_EQ(message(r.consume(3)),
              "Premature end of memory resource while consuming (pos 8, count 3, size 10).");
    EXPECT_EQ(r.position(), 8);

    int32_t count = 4;
    // readStreamed does not fail on a short read: it lowers count to what was available (2), and
    // to 0 at the end.
    STREAMS_OK(r.readStreamed(out, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    count = 4;
    STREAMS_OK(r.readStreamed(out, count));
    EXPECT_EQ(count, 0);

    STREAMS_OK(r.setPosition(10));
    // At the end there is nothing left to point at, so getDirectData gives null; at position 3 it
    // points into the caller's array.
    EXPECT_EQ(r.getDirectData(), nullptr);
    // Positioning exactly at the size is allowed, one past it is not, and a refused move keeps the
    // old position.
    EXPECT_EQ(message(r.setPosition(11)), "Positioning beyond memory resource end (newpos 11, size 10).");
    EXPECT_EQ(r.position(), 10);
    STREAMS_OK(r.setPosition(3));
    EXPECT_EQ(r.getDirectData(), data + 3);
    int64_t pos = 0, size = 0;
    STREAMS_OK(r.getPosition(pos));
    STREAMS_OK(r.getSize(size));
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(size, 10);
}

TEST(StreamsMemoryReader, NegativeRequestsStayInsideTheBlock) {
    uint8_t data[4] = {1, 2, 3, 4};
    CMemoryReader r(data, 4);
    STREAMS_OK(r.consume(2));
    // Negative counts are refused with the same messages as overruns, and readStreamed turns a
    // negative request into 0 bytes. The largest int32 count is refused too, and the position
    // stays 2.
    EXPECT_EQ(message(r.consume(-1)),
              "Premature end of memory resource while consuming (pos 2, count -1, size 4).");
    uint8_t out[4];
    EXPECT_EQ(message(r.read(out, -2)),
              "Premature end of memory resource while reading (pos 2, count -2, size 4).");
    int32_t count = -3;
    STREAMS_OK(r.readStreamed(out, count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(message(r.setPosition(-1)), "Positioning beyond memory resource end (newpos -1, size 4).");
    EXPECT_EQ(message(r.consume(0x7FFFFFFF)),
              "Premature end of memory resource while consuming (pos 2, count 2147483647, size 4).");
    EXPECT_EQ(r.position(), 2);
}

// ---------------------------------------------------------------------------------------------------
// Memory write buffer

namespace {
// Walks the chunk list from firstChunk through next and collects each chunk's length, which is its
// capacity, not the bytes used in it.
std::vector<int32_t> chunkLengths(const CMemoryWriteBuffer& b) {
    std::vector<int32_t> out;
    for (const auto* c = b.firstChunk(); c; c = c->next)
        out.push_back(c->length);
    return out;
}
} // namespace

TEST(StreamsWriteBuffer, SmallWritesGrowBy2048ByteChunks) {
    CMemoryWriteBuffer b;
    for (int i = 0; i < 3000; ++i) {
        const uint8_t v = uint8_t(i * 7);
        STREAMS_OK(b.write(&v, 1));
    }
    // 3000 bytes fill one 2048-byte chunk and part of a second, yet both report 2048, because
    // length is the chunk's capacity.
    EXPECT_EQ(chunkLengths(b), (std::vector<int32_t>{2048, 2048}));
    EXPECT_EQ(b.size(), 3000);
    Bytes content = contentOf(b);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(content[size_t(i)], uint8_t(i * 7)) << i;
}

TEST(StreamsWriteBuffer, ABigWriteMakesAnExactChunkAndDoublesTheChunkSize) {
    CMemoryWriteBuffer b;
    Bytes big = sampleData(5000);
    STREAMS_OK(b.write(big.data(), 5000));
    // A write larger than the chunk size gets a chunk of exactly its own size, and the chunk size
    // doubles from 2048 to 4096 for later chunks.
    EXPECT_EQ(chunkLengths(b), (std::vector<int32_t>{5000}));
    EXPECT_EQ(b.chunkSize(), 4096);
    Bytes small = sampleData(100, 2);
    STREAMS_OK(b.write(small.data(), 100));
    EXPECT_EQ(chunkLengths(b), (std::vector<int32_t>{5000, 4096}));
    EXPECT_EQ(contentOf(b), cat({big, small}));
}

TEST(StreamsWriteBuffer, WritesAcrossChunkBorders) {
    // With 16-byte chunks, most of these writes start in one chunk and end in another.
    CMemoryWriteBuffer b(16);
    Bytes expected;
    for (int32_t n : {5, 11, 1, 40, 3, 100, 7}) {
        Bytes piece = sampleData(size_t(n), uint32_t(n));
        STREAMS_OK(b.write(piece.data(), n));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(contentOf(b), expected);
    int64_t size = 0, pos = 0;
    STREAMS_OK(b.getSize(size));
    STREAMS_OK(b.getPosition(pos));
    EXPECT_EQ(size, int64_t(expected.size()));
    EXPECT_EQ(pos, size);
}

TEST(StreamsWriteBuffer, OverwriteInPlace) {
    CMemoryWriteBuffer b;
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    STREAMS_OK(b.write(ten, 10));
    STREAMS_OK(b.setPosition(4));
    const uint8_t two[2] = {0xAA, 0xBB};
    STREAMS_OK(b.write(two, 2));
    // Writing after setPosition overwrites in place: the size stays 10 while the position advances
    // to 6.
    EXPECT_EQ(b.size(), 10);
    EXPECT_EQ(b.position(), 6);
    EXPECT_EQ(contentOf(b), (Bytes{0, 1, 2, 3, 0xAA, 0xBB, 6, 7, 8, 9}));

    // Overwriting across a chunk border, then extending beyond the end.
    CMemoryWriteBuffer c(8);
    Bytes base = sampleData(20);
    STREAMS_OK(c.write(base.data(), 20));
    STREAMS_OK(c.setPosition(6));
    Bytes patch(20, 0x55);
    // From position 6, 14 of the 20 patch bytes overwrite old content across 8-byte chunks, and
    // the last 6 extend the buffer to 26 bytes.
    STREAMS_OK(c.write(patch.data(), 20));
    Bytes expected(base.begin(), base.begin() + 6);
    expected.insert(expected.end(), patch.begin(), patch.end());
    EXPECT_EQ(contentOf(c), expected);
}

TEST(StreamsWriteBuffer, NegativeOrHugePositionsAreRefused) {
    CMemoryWriteBuffer b;
    EXPECT_EQ(message(b.setPosition(-1)), "Invalid memory buffer position -1.");
    // A large position is accepted without allocating anything; only the write checks the end.
    // 0x7FFFFFF0 + 32 would pass the int32 range.
    STREAMS_OK(b.setPosition(0x7FFFFFF0));
    const uint8_t x[32] = {};
    EXPECT_EQ(message(b.write(x, 32)), "Memory buffer cannot grow beyond 2 GB (pos 2147483632, count 32).");
    // The refused write leaves the buffer with no chunks at all.
    EXPECT_EQ(b.size(), 0);
    EXPECT_EQ(b.firstChunk(), nullptr);
}

TEST(StreamsWriteBuffer, GetDataCases) {
    {
        CMemoryWriteBuffer b;
        CByteBuffer out;
        out.assign("something", 9);
        // An empty write buffer gives an empty result, even over content the byte buffer already
        // held.
        b.getData(out, false);
        EXPECT_EQ(out.size(), 0);
        EXPECT_EQ(out.data(), nullptr);
    }
    {
        CMemoryWriteBuffer b;
        Bytes twenty = sampleData(20);
        STREAMS_OK(b.write(twenty.data(), 20));
        CByteBuffer out;
        // With true, the write buffer is reset; 20 bytes fit the inline limit, so the result is
        // inline.
        b.getData(out, true);
        EXPECT_TRUE(out.isInline());
        EXPECT_EQ(bytesOf(out), twenty);
        EXPECT_EQ(b.size(), 0);
        EXPECT_EQ(b.position(), 0);
        EXPECT_EQ(b.firstChunk(), nullptr);
    }
    {
        // The first chunk holds everything: its storage is handed over without a copy.
        CMemoryWriteBuffer b;
        Bytes hundred = sampleData(100);
        STREAMS_OK(b.write(hundred.data(), 100));
        const uint8_t* storage = b.firstChunk()->data;
        CByteBuffer out;
        // Even without true, handing over the only chunk leaves the write buffer empty.
        b.getData(out, false);
        EXPECT_EQ(out.data(), storage);
        EXPECT_EQ(bytesOf(out), hundred);
        // The write buffer lost its storage; it is left empty, and writing again is safe.
        EXPECT_EQ(b.size(), 0);
        STREAMS_OK(b.write(hundred.data(), 10));
        EXPECT_EQ(contentOf(b), Bytes(hundred.begin(), hundred.begin() + 10));
    }
    {
        // Several chunks: copied; with reset the chunks stay for the next writes.
        CMemoryWriteBuffer b;
        Bytes data = sampleData(3000);
        STREAMS_OK(b.write(data.data(), 1000));
        STREAMS_OK(b.write(data.data() + 1000, 2000));
        CByteBuffer out;
        // Content spread over two chunks is copied into one heap block, and resetting keeps both
        // chunks allocated.
        b.getData(out, true);
        EXPECT_EQ(bytesOf(out), data);
        EXPECT_FALSE(out.isInline());
        EXPECT_EQ(b.size(), 0);
        EXPECT_EQ(b.position(), 0);
        const auto lengths = chunkLengths(b);
        EXPECT_EQ(lengths.size(), 2u);
        STREAMS_OK(b.write(data.data(), 3000));
        // 3000 bytes fit the two kept chunks again, so the chunk list is unchanged.
        EXPECT_EQ(chunkLengths(b), lengths) << "reused, no new chunk";
        EXPECT_EQ(contentOf(b), data);
    }
}

TEST(StreamsWriteBuffer, WriteToAndChecksum) {
    CMemoryWriteBuffer empty;
    RecordingStream none;
    STREAMS_OK(empty.writeTo(none));
    EXPECT_TRUE(none.calls.empty());
    // 1 is the initial Adler-32 value, which zlib's adler32 gives for no data.
    EXPECT_EQ(empty.getChecksum(), 1u);

    CMemoryWriteBuffer b;
    Bytes data = sampleData(5000);
    for (size_t i = 0; i < data.size(); i += 500)
        STREAMS_OK(b.write(data.data() + i, 500));
    RecordingStream target;
    STREAMS_OK(b.writeTo(target));
    // writeTo sends the used part of each chunk in one call: 2048, 2048 and the remaining 904 of
    // 5000.
    EXPECT_EQ(target.calls, (std::vector<int32_t>{2048, 2048, 904}));
    EXPECT_EQ(target.bytes, data);
    EXPECT_EQ(b.getChecksum(), uint32_t(adler32(1, data.data(), uInt(data.size()))));

    RecordingStream failing;
    failing.failAfter = 1;
    // After the refused write, writeTo stops and adds its own Core/CMemoryWriteBuffer location to
    // the chain.
    std::string text = allLines(b.writeTo(failing));
    EXPECT_NE(text.find("Test stream refuses to write."), std::string::npos);
    EXPECT_NE(text.find("Core/CMemoryWriteBuffer"), std::string::npos);
    EXPECT_EQ(failing.calls.size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Byte buffer

TEST(StreamsByteBuffer, ContentRules) {
    CByteBuffer empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0);

    Bytes big = sampleData(100);
    CByteBuffer heap;
    heap.assign(big.data(), 100);
    CByteBuffer copy(heap);
    // Copying heap content gives the copy its own block.
    EXPECT_NE(copy.data(), heap.data());
    EXPECT_EQ(bytesOf(copy), big);

    CByteBuffer small;
    small.assign(big.data(), 32);
    EXPECT_TRUE(small.isInline());
    // Copy-assigning 32 bytes keeps them inline in the target.
    copy = small;
    EXPECT_TRUE(copy.isInline());
    EXPECT_EQ(bytesOf(copy), Bytes(big.begin(), big.begin() + 32));

    // Moving a heap content hands the block over; moving inline content copies it.
    const uint8_t* block = heap.data();
    // A moved heap block keeps its address and the source is left empty; inline content cannot be
    // handed over and is copied instead.
    CByteBuffer moved(static_cast<CByteBuffer&&>(heap));
    EXPECT_EQ(moved.data(), block);
    EXPECT_EQ(heap.size(), 0);
    CByteBuffer movedSmall(static_cast<CByteBuffer&&>(small));
    EXPECT_TRUE(movedSmall.isInline());
    EXPECT_EQ(movedSmall.size(), 32);

    // Assigning from its own content.
    moved.assign(moved.data() + 10, 50);
    EXPECT_EQ(bytesOf(moved), Bytes(big.begin() + 10, big.begin() + 60));

    moved.clear();
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(moved.size(), 0);
    EXPECT_TRUE(moved.setSize(0) != nullptr);
    EXPECT_EQ(moved.size(), 0);
}

// zlib streams and the compressed tagged block.
#include <zlib.h>

#include "Core/StreamsTestSupport.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/CZipStream.h"

using namespace qor;
using namespace streamstest;

namespace {

// Packs four characters with the first one in the low byte, so le32 of a tag writes the characters
// in their own order, as the empty-payload test shows for "aprs".
constexpr uint32_t tag(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// Writes one compressed block into a memory buffer and returns its bytes. It uses EXPECT because
// ASSERT cannot be used in a function that returns a value.
Bytes block(const Bytes& payload, uint32_t id) {
    CByteBuffer data;
    data.assign(payload.data(), int32_t(payload.size()));
    CMemoryWriteBuffer out;
    CError* error = out.writeCompressedData(data, id);
    EXPECT_EQ(error, nullptr) << allLines(error);
    return contentOf(out);
}

// A plain zlib reference stream. `size` starts at compressBound, and compress2 lowers it to the
// real length before the resize cuts the vector to it.
Bytes zlibCompress(const Bytes& payload) {
    uLongf size = compressBound(uLong(payload.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, payload.data(), uLong(payload.size()), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

// The 12-byte header for a payload size, with the right checksum.
Bytes header(uint32_t id, uint32_t size) {
    // The checksum is adler32 with seed 1 over the four size bytes only; the id is not covered.
    Bytes sizeBytes = le32(size);
    return cat({le32(id), sizeBytes, le32(uint32_t(adler32(1, sizeBytes.data(), 4)))});
}

// An input stream that hands out at most `piece` bytes per readStreamed call.
struct Trickle : CInputStream {
    // Only readStreamed is capped, so only callers that read through readStreamed see the small
    // pieces; consume and read pass through unchanged.
    Trickle(const Bytes& b, int32_t piece) : inner(b.data(), int32_t(b.size())), piece(piece) {}
    CError* consume(int32_t n) override { return inner.consume(n); }
    CError* read(void* d, int32_t n) override { return inner.read(d, n); }
    // `n` is in and out: the request is lowered to `piece` before the inner reader fills it in.
    CError* readStreamed(void* d, int32_t& n) override {
        if (n > piece) n = piece;
        return inner.readStreamed(d, n);
    }
    CMemoryReader inner;
    int32_t piece;
};

} // namespace

TEST(StreamsCompressedBlock, RoundTripsAtBorderSizes) {
    // Sizes around the 32768 border, together with empty, one byte and one far larger payload.
    for (size_t size :
         {size_t(0), size_t(1), size_t(32767), size_t(32768), size_t(32769), size_t(200 * 1024)}) {
        // Seeding with the size gives each size different data.
        Bytes payload = sampleData(size, uint32_t(size));
        Bytes b = block(payload, tag("aprs"));
        CMemoryReader r(b.data(), int32_t(b.size()));
        CByteBuffer back;
        STREAMS_OK(r.readCompressedData(back, tag("aprs")));
        EXPECT_EQ(bytesOf(back), payload) << size;
        // Ending exactly at the end proves that the reader took the zlib trailer and nothing after
        // it.
        EXPECT_EQ(r.position(), int32_t(b.size())) << "the stream ends exactly at the end: " << size;

        // Interoperable with plain zlib both ways.
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 12), header(tag("aprs"), uint32_t(size)));
        // One byte of room more than the payload, so a stream that holds more than `size` bytes
        // shows up as a wrong length instead of a full buffer.
        Bytes inflated(size + 1);
        uLongf inflatedSize = uLongf(inflated.size());
        ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, b.data() + 12, uLong(b.size() - 12)), Z_OK)
            << size;
        inflated.resize(inflatedSize);
        EXPECT_EQ(inflated, payload) << size;

        // A header built here followed by compress2 output: the reader must accept any zlib
        // stream, not only what writeCompressedData produces.
        Bytes foreign = cat({header(tag("abnk"), uint32_t(size)), zlibCompress(payload)});
        CMemoryReader f(foreign.data(), int32_t(foreign.size()));
        STREAMS_OK(f.readCompressedData(back, tag("abnk")));
        EXPECT_EQ(bytesOf(back), payload) << size;
    }
}

TEST(StreamsCompressedBlock, EmptyPayloadHasTheExactHeader) {
    Bytes b = block(Bytes(), tag("aprs"));
    ASSERT_GE(b.size(), 12u);
    // The last four bytes are adler32 of four zero size bytes with seed 1: a stays 1 and b becomes
    // 4, which gives 0x00040001 in little-endian order.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 12),
              (Bytes{'a', 'p', 'r', 's', 0, 0, 0, 0, 0x01, 0x00, 0x04, 0x00}));
    EXPECT_EQ(Bytes(b.begin() + 12, b.end()), zlibCompress(Bytes()));
    CMemoryReader r(b.data(), int32_t(b.size()));
    CByteBuffer back;
    // `back` holds "old" first, so the size of 0 shows that a zero-size block replaces earlier
    // content.
    back.assign("old", 3);
    STREAMS_OK(r.readCompressedData(back, tag("aprs")));
    EXPECT_EQ(back.size(), 0);
}

TEST(StreamsCompressedBlock, HeaderFailures) {
    Bytes good = block(sampleData(1000), tag("abnk"));
    {
        CMemoryReader r(good.data(), int32_t(good.size()));
        CByteBuffer out;
        EXPECT_EQ(
            message(r.readCompressedData(out, tag("aprs"))),
            "Invalid ID encountered when reading compressed data (expected 1936879713, read 1802396257).");
        EXPECT_EQ(r.position(), 4);
    }
    {
        Bytes altered = good;
        // Flipping one bit of the size makes the stored checksum disagree. The message prints the
        // stored value as "expected" and the checksum over the changed bytes as "read", both as
        // signed 32-bit values.
        altered[4] ^= 0x01;
        const uint32_t computed = uint32_t(adler32(1, altered.data() + 4, 4));
        CMemoryReader r(altered.data(), int32_t(altered.size()));
        CByteBuffer out;
        out.assign("kept", 4);
        EXPECT_EQ(message(r.readCompressedData(out, tag("abnk"))),
                  "Invalid CRC encountered when reading compressed data (expected " +
                      std::to_string(int32_t(adler32(1, good.data() + 4, 4))) + ", read " +
                      std::to_string(int32_t(computed)) + ").");
        // The whole 12-byte header is read before the check fails, and the output buffer keeps
        // "kept".
        EXPECT_EQ(r.position(), 12);
        EXPECT_EQ(bytesOf(out), (Bytes{'k', 'e', 'p', 't'}));
    }
    {
        // An announced size above 64 MiB is refused before anything is allocated or inflated.
        Bytes huge = cat({header(tag("abnk"), 64 * 1024 * 1024 + 1), zlibCompress(Bytes(10, 1))});
        CMemoryReader r(huge.data(), int32_t(huge.size()));
        CByteBuffer out;
        EXPECT_EQ(message(r.readCompressedData(out, tag("abnk"))),
                  "Invalid uncompressed size 67108865 in compressed data (limit 67108864 bytes).");
        EXPECT_EQ(r.position(), 12);
        // 0x80000000 is read as the signed size -2147483648 and is refused with the same message,
        // so negative sizes fail the check as well as sizes above 67108864.
        Bytes negative = cat({header(tag("abnk"), 0x80000000u), zlibCompress(Bytes(10, 1))});
        CMemoryReader n(negative.data(), int32_t(negative.size()));
        EXPECT_EQ(message(n.readCompressedData(out, tag("abnk"))),
                  "Invalid uncompressed size -2147483648 in compressed data (limit 67108864 bytes).");
    }
}

TEST(StreamsCompressedBlock, StreamFailures) {
    Bytes payload = sampleData(100 * 1024);
    Bytes good = block(payload, tag("abnk"));
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    Bytes corrupt = good;
    // The altered bytes are the first bytes of the zlib stream after the 12-byte header, which
    // zlib rejects at once.
    corrupt[13] ^= 0xFF; // the second byte of the zlib header
    Bytes trailer = good;
    trailer.back() ^= 0x01; // the Adler-32 of the record
    const Case cases[] = {
        {"cut short", Bytes(good.begin(), good.begin() + good.size() / 2), "Premature end of file."},
        {"cut in the trailer", Bytes(good.begin(), good.end() - 2), "Premature end of file."},
        {"header only", Bytes(good.begin(), good.begin() + 12), "Premature end of file."},
        {"damaged", corrupt, "zlib inflate error -3 (incorrect header check)."},
        {"record checksum", trailer, "zlib inflate error -3 (incorrect data check)."},
        {"ends early", cat({header(tag("abnk"), 11), zlibCompress(Bytes(10, 7))}),
         "Compressed data ended after 10 of 11 bytes."},
        {"holds more", cat({header(tag("abnk"), 9), zlibCompress(Bytes(10, 7))}),
         "Compressed data holds more bytes than announced."},
    };
    for (const Case& c : cases) {
        CMemoryReader r(c.bytes.data(), int32_t(c.bytes.size()));
        CByteBuffer out;
        std::string text = allLines(r.readCompressedData(out, tag("abnk")));
        // Only the message line is compared, which is the text up to the first CR; the later lines
        // must name Core/CInputStream.
        EXPECT_EQ(text.substr(0, text.find('\r')), c.message) << c.what;
        EXPECT_NE(text.find("Core/CInputStream"), std::string::npos) << c.what;
    }
}

TEST(StreamsCompressedBlock, SourceGivingSmallPieces) {
    Bytes payload = sampleData(70000);
    Bytes b = block(payload, tag("alst"));
    // Pieces of 1 byte, 7 bytes (which divides none of the block's sizes) and 4096 bytes.
    for (int32_t piece : {1, 7, 4096}) {
        Trickle t(b, piece);
        CByteBuffer back;
        STREAMS_OK(t.readCompressedData(back, tag("alst")));
        EXPECT_EQ(bytesOf(back), payload) << piece;
    }
}

TEST(StreamsCompressedBlock, ThroughFiles) {
    TempFolder dir;
    Bytes payload = sampleData(150000);
    CByteBuffer data;
    data.assign(payload.data(), int32_t(payload.size()));
    {
        // The writer is closed inside its own scope before the reader opens the same file.
        CFileWriter w;
        STREAMS_OK(w.open(CString(dir.file("bank.cbf").c_str()), 0, false));
        STREAMS_OK(w.writeCompressedData(data, tag("abnk")));
        STREAMS_OK(w.close());
    }
    CFileReader r;
    STREAMS_OK(r.open(CString(dir.file("bank.cbf").c_str()), 0));
    CByteBuffer back;
    STREAMS_OK(r.readCompressedData(back, tag("abnk")));
    EXPECT_EQ(bytesOf(back), payload);
}

TEST(StreamsCompressedBlock, WriteFailureIsPassedOn) {
    CByteBuffer data;
    Bytes payload = sampleData(1000);
    data.assign(payload.data(), 1000);
    // failAfter 0 to 3 makes each of the first four write calls fail in turn. Every one of them
    // must come back as the stream's message, with Core/COutputStream named in the later lines.
    for (int accepted : {0, 1, 2, 3}) {
        RecordingStream target;
        target.failAfter = accepted;
        std::string text = allLines(target.writeCompressedData(data, tag("aprs")));
        EXPECT_EQ(text.substr(0, text.find('\r')), "Test stream refuses to write.") << accepted;
        EXPECT_NE(text.find("Core/COutputStream"), std::string::npos) << accepted;
    }
}

TEST(StreamsZipStreams, OutputGoesOutIn32768BytePieces) {
    Bytes payload = sampleData(300000, 9);
    RecordingStream target;
    {
        COutputZipStream zip;
        // Level 9 with writes of 10000 bytes. Every call that reaches the target except the last
        // must be exactly 32768 bytes, so output is gathered and passed on in full pieces.
        STREAMS_OK(zip.open(&target, 9));
        for (size_t i = 0; i < payload.size(); i += 10000)
            STREAMS_OK(zip.write(payload.data() + i, int32_t(std::min<size_t>(10000, payload.size() - i))));
        STREAMS_OK(zip.close());
        STREAMS_OK(zip.close()); // a second close does nothing
    }
    // At least two calls are needed for the loop below to check any piece size at all.
    ASSERT_GE(target.calls.size(), 2u);
    for (size_t i = 0; i + 1 < target.calls.size(); ++i)
        EXPECT_EQ(target.calls[i], 32768);
    Bytes back(payload.size());
    uLongf size = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &size, target.bytes.data(), uLong(target.bytes.size())), Z_OK);
    EXPECT_EQ(back, payload);
}

// close is never called: leaving the scope must finish the stream. With level -1, which is zlib's
// Z_DEFAULT_COMPRESSION, the result equals compress2's output byte for byte.
TEST(StreamsZipStreams, DestructorFinishesAnOpenStream) {
    RecordingStream target;
    Bytes payload = sampleData(5000);
    {
        COutputZipStream zip;
        STREAMS_OK(zip.open(&target, -1));
        STREAMS_OK(zip.write(payload.data(), int32_t(payload.size())));
    }
    EXPECT_EQ(target.bytes, zlibCompress(payload));
}

TEST(StreamsZipStreams, ClosedStreamsAndConsume) {
    COutputZipStream out;
    // Writing to a stream that was never opened fails, while closing it returns no error; the
    // input side below follows the same rule.
    EXPECT_EQ(message(out.write("x", 1)), "Output stream not specified.");
    STREAMS_OK(out.close());

    CInputZipStream in;
    char c;
    EXPECT_EQ(message(in.read(&c, 1)), "Input stream not specified.");
    STREAMS_OK(in.close());

    Bytes compressed = zlibCompress(sampleData(100));
    CMemoryReader source(compressed.data(), int32_t(compressed.size()));
    STREAMS_OK(in.open(&source));
    uint8_t first[40];
    STREAMS_OK(in.read(first, 40));
    // The refused consume leaves the stream usable: the next read continues at byte 40.
    EXPECT_EQ(message(in.consume(10)), "Consuming is not supported in zip streams.");
    uint8_t rest[60];
    STREAMS_OK(in.read(rest, 60));
    Bytes all = cat({Bytes(first, first + 40), Bytes(rest, rest + 60)});
    EXPECT_EQ(all, sampleData(100));
    STREAMS_OK(in.readEnd());
    STREAMS_OK(in.close());
    STREAMS_OK(in.close());
    EXPECT_FALSE(in.isOpen());
}

TEST(StreamsZipStreams, ReadsInManySmallPieces) {
    // Output pending inside zlib after a read must be delivered by the next read even when all the
    // compressed input has been taken already.
    Bytes payload(100000, 'z');
    Bytes compressed = zlibCompress(payload);
    CMemoryReader source(compressed.data(), int32_t(compressed.size()));
    CInputZipStream in;
    STREAMS_OK(in.open(&source));
    Bytes back;
    uint8_t piece[333];
    // 333 does not divide 100000, so the last read asks only for the bytes that are left. The run
    // of 'z' compresses to a tiny input that is taken up early, while most of the output is still
    // inside zlib.
    while (back.size() < payload.size()) {
        const int32_t n = int32_t(std::min<size_t>(sizeof piece, payload.size() - back.size()));
        STREAMS_OK(in.read(piece, n));
        back.insert(back.end(), piece, piece + n);
    }
    EXPECT_EQ(back, payload);
    STREAMS_OK(in.readEnd());
}

TEST(StreamsZipStreams, OpenFailsOnAFailingSource) {
    // A source whose reads always fail: open must return the source's error and leave the stream
    // closed, so open already reads from the source.
    struct Failing : CInputStream {
        CError* consume(int32_t) override { return nullptr; }
        CError* read(void*, int32_t) override {
            return addError(nullptr, "Test/Failing", __LINE__, CString::empty(), "@test_read_Fail No data.");
        }
    } source;
    CInputZipStream in;
    EXPECT_EQ(message(in.open(&source)), "No data.");
    EXPECT_FALSE(in.isOpen());
}

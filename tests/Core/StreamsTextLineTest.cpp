// The text line reader.
#include "Core/StreamsTestSupport.h"
#include "Core/CTextLineReader.h"

using namespace qor;
using namespace streamstest;

namespace {

// The expected result of one readLine call: the line's code units, the value readLine stores in
// `last` (10 where the line ended at an LF, 0 at the end of the data or at a NUL, as the cases
// show), and whether the string must be 16-bit. `wide` is only checked for lines that are not
// empty.
struct Line {
    std::vector<uint32_t> units;
    int32_t last;
    bool wide = false;
};

// Turns each char of a literal into one code unit; the callers pass only ASCII text.
std::vector<uint32_t> text(const std::string& s) {
    return std::vector<uint32_t>(s.begin(), s.end());
}

} // namespace

TEST(StreamsTextLine, Cases) {
    // `encoding` goes straight to open: the cases use 0 (UTF-8, with narrow results when every
    // character fits in 8 bits), 1 for 16-bit, 2 for 32-bit, 3 for single bytes and 7, which reads
    // like 1.
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t encoding;
        std::vector<Line> lines; // then every further call gives an empty line and 0
    };
    const Case cases[] = {
        {"CR LF and end",
         {0x31, 0x2C, 0x32, 0x0D, 0x0A, 0x33, 0x2C, 0x34},
         0,
         {{text("1,2"), 10}, {text("3,4"), 0}}},
        {"lone CR is dropped", {0x31, 0x0D, 0x32, 0x0A}, 0, {{text("12"), 10}}},
        {"empty file", {}, 0, {}},
        {"byte-order mark is a character", {0xEF, 0xBB, 0xBF, 0x31}, 0, {{{0xFEFF, 0x31}, 0, true}}},
        {"UTF-8 decoding",
         {0xC3, 0xA9, 0x80, 0x41, 0xF0, 0x9F, 0x98, 0x80, 0x0A},
         0,
         {{{0xE9, 0x41, 0xF600}, 10, true}}},
        {"8-bit stays 8-bit", {0xC3, 0xA9, 0x0A}, 0, {{{0xE9}, 10, false}}},
        {"cut sequence at the end", {0x41, 0xE2, 0x82}, 0, {{text("A"), 0}}},
        {"NUL ends like the end", {0x61, 0x62, 0x00, 0x63, 0x64}, 0, {{text("ab"), 0}, {text("cd"), 0}}},
        {"16-bit", {0x41, 0x00, 0x0A, 0x00}, 1, {{text("A"), 10}}},
        {"16-bit odd byte left", {0x41, 0x00, 0xAC, 0x20, 0x42}, 1, {{{0x41, 0x20AC}, 0, true}}},
        {"32-bit",
         {0x41, 0, 0, 0, 0x0D, 0, 0, 0, 0x0A, 0, 0, 0, 0xAC, 0x20, 0x01, 0},
         2,
         {{text("A"), 10}, {{0x20AC}, 0, true}}},
        {"8-bit bytes", {0xE9, 0x0A, 0xFF}, 3, {{{0xE9}, 10}, {{0xFF}, 0}}},
        {"unknown encoding reads 16-bit", {0x41, 0x00}, 7, {{text("A"), 0}}},
    };
    // One folder serves every case; each case overwrites case.txt before a new reader opens it.
    TempFolder dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("case.txt");
        writeFile(path, c.bytes);
        CTextReaderLine reader;
        STREAMS_OK(reader.open(CString(path.c_str()), c.encoding));
        // Two extra empty entries with 0 check that reads past the end keep answering an empty
        // line and 0 instead of failing.
        std::vector<Line> expected = c.lines;
        expected.push_back({{}, 0});
        expected.push_back({{}, 0});
        for (size_t i = 0; i < expected.size(); ++i) {
            // `line` starts as "stale" and `last` as -1, so the checks prove that readLine
            // overwrites both on every call, the calls at the end included.
            CString line("stale");
            int32_t last = -1;
            STREAMS_OK(reader.readLine(line, last));
            EXPECT_EQ(unitsOf(line), expected[i].units) << c.what << " line " << i;
            EXPECT_EQ(last, expected[i].last) << c.what << " line " << i;
            if (!expected[i].units.empty()) {
                EXPECT_EQ(line.isWide(), expected[i].wide) << c.what << " line " << i;
            }
        }
    }
}

TEST(StreamsTextLine, LongLinesAndBufferBorders) {
    TempFolder dir;
    // A line far longer than 40 characters and than the buffer, with a two-byte character split by the
    // 32768-byte border, then a second line.
    Bytes bytes(32767, 'a');
    // With 32767 'a' bytes before it, the two-byte character takes offsets 32767 and 32768, so its
    // sequence is split across the border and must be carried over into the next buffer fill.
    bytes.push_back(0xC3);
    bytes.push_back(0xA9);
    for (int i = 0; i < 40000; ++i)
        bytes.push_back(uint8_t('0' + i % 10));
    bytes.push_back(0x0A);
    bytes.push_back('z');
    writeFile(dir.file("long.txt"), bytes);
    CTextReaderLine reader;
    STREAMS_OK(reader.open(CString(dir.file("long.txt").c_str()), 0));
    CString line;
    int32_t last = 0;
    STREAMS_OK(reader.readLine(line, last));
    EXPECT_EQ(last, 10);
    // 32767 + 1 + 40000 = 72768 units: the split sequence has to give exactly one character, not
    // two broken ones.
    ASSERT_EQ(line.length(), 32767 + 1 + 40000);
    EXPECT_EQ(line.charAt(32766), uint32_t('a'));
    EXPECT_EQ(line.charAt(32767), 0xE9u);
    EXPECT_EQ(line.charAt(32768), uint32_t('0'));
    EXPECT_EQ(line.charAt(32768 + 39999), uint32_t('9'));
    // The decoded character fits in 8 bits, so the whole long line stays narrow.
    EXPECT_FALSE(line.isWide());
    // The second call gets the 'z' after the LF; the file has no final newline, so `last` is 0.
    STREAMS_OK(reader.readLine(line, last));
    EXPECT_EQ(unitsOf(line), text("z"));
    EXPECT_EQ(last, 0);
}

TEST(StreamsTextLine, OpenFailure) {
    TempFolder dir;
    CTextReaderLine reader;
    const std::string missing = dir.file("none.csv");
    std::string lines = allLines(reader.open(CString(missing.c_str()), 0));
    // rfind with position 0 only matches at the start, so this checks that the error text begins
    // with the message; the next check expects the reader's source path among the error's later
    // lines.
    EXPECT_EQ(lines.rfind("Unable to open file '" + missing + "' for reading (error 2, flags 0).", 0), 0u);
    EXPECT_NE(lines.find("Sources/Core/CTextLineReader"), std::string::npos);
}

// Text that survives a save: every string one of the UTF-8 readers (CString::assignUtf8,
// CInputStream::readString, the text line reader) stores writes back as bytes that read to the same
// string. The awkward sequences are code points above U+FFFF, encoded surrogates, lone surrogate halves
// and overlong forms; a 16-bit unit from 0xD800 to 0xDFFF is never stored (it becomes U+FFFD), because
// the writer drops such units.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/CMemoryReader.h"
#include "Core/CTextLineReader.h"
#include "Core/StreamsTestSupport.h"

using namespace qor;
using namespace streamstest;

namespace {

using Units = std::vector<uint32_t>;

// The string a stream holds as count + the given bytes.
CString readStreamString(const Bytes& utf8) {
    Bytes record;
    const uint32_t n = uint32_t(utf8.size());
    for (int i = 0; i < 4; ++i)
        record.push_back(uint8_t(n >> (8 * i)));
    record.insert(record.end(), utf8.begin(), utf8.end());
    CMemoryReader reader(record.data(), int32_t(record.size()));
    CString s("stale");
    CError* error = reader.readString(s);
    EXPECT_EQ(error, nullptr) << allLines(error);
    return s;
}

// The string assignUtf8 makes of the bytes (an exact-size terminated copy).
CString assignedUtf8(const Bytes& utf8) {
    std::unique_ptr<char[]> text(new char[utf8.size() + 1]);
    if (!utf8.empty()) std::memcpy(text.get(), utf8.data(), utf8.size());
    text[utf8.size()] = 0;
    CString s("stale");
    s.assignUtf8(text.get());
    return s;
}

// The UTF-8 bytes the stream writer makes of a string (without the count).
Bytes writtenText(const CString& s) {
    CMemoryWriteBuffer out;
    CError* error = out.writeText(s, false);
    EXPECT_EQ(error, nullptr) << allLines(error);
    return contentOf(out);
}

bool holdsSurrogateUnit(const CString& s) {
    for (int i = 0; i < s.length(); ++i)
        if (s.charAt(i) >= 0xD800 && s.charAt(i) <= 0xDFFF) return true;
    return false;
}

// A string a reader produced: saved with writeString and read back, it is the same string, through
// either UTF-8 reader; saving it again gives the same bytes, which are those of toUtf8.
void expectSurvivesSave(const CString& s, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(holdsSurrogateUnit(s));
    CMemoryWriteBuffer out;
    STREAMS_OK(out.writeString(s));
    const Bytes saved = contentOf(out);
    CMemoryReader reader(saved.data(), int32_t(saved.size()));
    CString back;
    STREAMS_OK(reader.readString(back));
    EXPECT_EQ(unitsOf(back), unitsOf(s));
    EXPECT_TRUE(back == s);
    const Bytes text(saved.begin() + 4, saved.end());
    EXPECT_EQ(unitsOf(assignedUtf8(text)), unitsOf(s));
    EXPECT_EQ(writtenText(back), text);
    const std::string utf8 = s.toUtf8();
    EXPECT_EQ(Bytes(utf8.begin(), utf8.end()), text);
}

// Reads every line of a file with the text line reader.
std::vector<CString> readLines(const std::string& path, int32_t encoding) {
    std::vector<CString> lines;
    CTextReaderLine reader;
    CError* error = reader.open(CString(path.c_str()), encoding);
    EXPECT_EQ(error, nullptr) << allLines(error);
    if (error) return lines;
    for (;;) {
        CString line;
        int32_t last = 0;
        error = reader.readLine(line, last);
        EXPECT_EQ(error, nullptr) << allLines(error);
        if (error) break;
        if (last == 0 && line.isEmpty()) break;
        lines.push_back(line);
        if (last == 0) break;
    }
    return lines;
}

struct AwkwardCase {
    const char* what;
    Bytes bytes; // no 0, 10 or 13 byte, no sequence cut at the end
    Units stored;
};

const std::vector<AwkwardCase>& awkwardCases() {
    static const std::vector<AwkwardCase> cases = {
        // Above U+FFFF: the low 16 bits, unless they fall on a surrogate or on 0.
        {"U+1F600", {0xF0, 0x9F, 0x98, 0x80}, {0xF600}},
        {"U+10041 is a wide A", {0xF0, 0x90, 0x81, 0x81}, {0x41}},
        {"U+1D800 low bits on a high surrogate", {0x61, 0xF0, 0x9D, 0xA0, 0x80, 0x62}, {0x61, 0xFFFD, 0x62}},
        {"U+10DFFF low bits on a low surrogate", {0xF4, 0x8D, 0xBF, 0xBF}, {0xFFFD}},
        {"U+1DC00", {0xF0, 0x9D, 0xB0, 0x80}, {0xFFFD}},
        {"U+10000 low bits 0", {0x61, 0xF0, 0x90, 0x80, 0x80, 0x62}, {0x61, 0x62}},
        {"U+110000 beyond Unicode, low bits 0", {0xF4, 0x90, 0x80, 0x80, 0x7A}, {0x7A}},
        {"largest four-byte value", {0xF7, 0xBF, 0xBF, 0xBF}, {0xFFFF}},
        // Encoded surrogates and halves.
        {"encoded U+D800", {0xED, 0xA0, 0x80}, {0xFFFD}},
        {"encoded U+DFFF", {0xED, 0xBF, 0xBF}, {0xFFFD}},
        {"encoded pair", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, {0xFFFD, 0xFFFD}},
        {"lone high half between letters", {0x78, 0xED, 0xAF, 0xBF, 0x79}, {0x78, 0xFFFD, 0x79}},
        {"lone low half at the start", {0xED, 0xB0, 0x80, 0x41}, {0xFFFD, 0x41}},
        {"surrogate lead with bad continuations", {0xED, 0x20, 0x20}, {0xFFFD}},
        {"encoded surrogate after a wide character", {0xC4, 0x80, 0xED, 0xA0, 0x80}, {0x100, 0xFFFD}},
        // Neighbours of the surrogate range stay.
        {"U+D7FF", {0xED, 0x9F, 0xBF}, {0xD7FF}},
        {"U+E000", {0xEE, 0x80, 0x80}, {0xE000}},
        {"U+FFFD itself", {0xEF, 0xBF, 0xBD}, {0xFFFD}},
        {"U+FFFF", {0xEF, 0xBF, 0xBF}, {0xFFFF}},
        // Overlong forms decode to their value and write back in the short form.
        {"overlong slash (two bytes)", {0xC0, 0xAF}, {0x2F}},
        {"overlong slash (three bytes)", {0xE0, 0x80, 0xAF}, {0x2F}},
        {"overlong slash (four bytes)", {0xF0, 0x80, 0x80, 0xAF}, {0x2F}},
        {"overlong U+07FF", {0xE0, 0x9F, 0xBF}, {0x7FF}},
        {"overlong U+00E9 stays 8-bit", {0xE0, 0x83, 0xA9}, {0xE9}},
        {"overlong encoded surrogate", {0xF0, 0x8D, 0xA0, 0x80}, {0xFFFD}},
        // Bytes that cannot start a sequence are skipped.
        {"stray continuation and F8..FF", {0x80, 0x41, 0xBF, 0xF8, 0x42, 0xFF}, {0x41, 0x42}},
    };
    return cases;
}

} // namespace

TEST(StringUtf8RoundTrip, AwkwardSequencesReadTheSameInEveryReaderAndSurviveASave) {
    TempFolder dir;
    Bytes file;
    for (const AwkwardCase& c : awkwardCases()) {
        file.insert(file.end(), c.bytes.begin(), c.bytes.end());
        file.push_back(0x0A);
    }
    const std::string path = dir.file("awkward.txt");
    writeFile(path, file);
    const std::vector<CString> lines = readLines(path, CTextReaderLine::kUtf8);
    ASSERT_EQ(lines.size(), awkwardCases().size());

    for (size_t i = 0; i < awkwardCases().size(); ++i) {
        const AwkwardCase& c = awkwardCases()[i];
        SCOPED_TRACE(c.what);
        const CString streamed = readStreamString(c.bytes);
        const CString assigned = assignedUtf8(c.bytes);
        EXPECT_EQ(unitsOf(streamed), c.stored);
        EXPECT_EQ(unitsOf(assigned), c.stored);
        EXPECT_EQ(unitsOf(lines[i]), c.stored);
        expectSurvivesSave(streamed, c.what);
        expectSurvivesSave(assigned, c.what);
        expectSurvivesSave(lines[i], c.what);
    }
}

TEST(StringUtf8RoundTrip, CutSequencesAndNulEndTheText) {
    // What a reader stores up to the end also survives a save.
    const std::vector<std::pair<Bytes, Units>> cases = {
        {{0x61, 0xED, 0xA0}, {0x61}},             // half of an encoded surrogate cut by the end
        {{0x61, 0xF0, 0x9D, 0xA0}, {0x61}},       // four-byte sequence cut by the end
        {{0x61, 0xC0, 0x80, 0x62}, {0x61}},       // overlong 0 ends the text
        {{0x61, 0xF0, 0x80, 0x80, 0x80}, {0x61}}, // four-byte overlong 0 as well
    };
    for (const auto& [bytes, stored] : cases) {
        const CString s = readStreamString(bytes);
        EXPECT_EQ(unitsOf(s), stored);
        expectSurvivesSave(s, testing::PrintToString(bytes));
    }
}

TEST(StringUtf8RoundTrip, EveryTwoToFourByteShapeSurvivesASave) {
    // Every lead byte that starts a sequence, with continuation bytes from a set that covers each
    // six-bit boundary and the bytes that are not continuations, between two letters. Both UTF-8
    // readers agree, store no surrogate unit, and the result comes back unchanged after a save.
    const uint8_t follow[] = {0x20, 0x3F, 0x41, 0x7F, 0x80, 0x8D, 0x8F, 0x90, 0x9F, 0xA0,
                              0xAF, 0xB0, 0xBF, 0xC0, 0xDF, 0xE0, 0xEF, 0xF0, 0xFF};
    int checked = 0;
    for (int lead = 0xC0; lead <= 0xF7; ++lead) {
        const int more = lead < 0xE0 ? 1 : (lead < 0xF0 ? 2 : 3);
        const int n = int(sizeof follow);
        int combinations = 1;
        for (int k = 0; k < more; ++k)
            combinations *= n;
        for (int index = 0; index < combinations; ++index) {
            Bytes bytes = {0x71, uint8_t(lead)};
            for (int k = 0, rest = index; k < more; ++k, rest /= n)
                bytes.push_back(follow[rest % n]);
            bytes.push_back(0x7A);
            const CString streamed = readStreamString(bytes);
            const CString assigned = assignedUtf8(bytes);
            ASSERT_EQ(unitsOf(streamed), unitsOf(assigned)) << testing::PrintToString(bytes);
            ASSERT_FALSE(holdsSurrogateUnit(streamed)) << testing::PrintToString(bytes);
            CMemoryWriteBuffer out;
            STREAMS_OK(out.writeString(streamed));
            const Bytes saved = contentOf(out);
            CMemoryReader reader(saved.data(), int32_t(saved.size()));
            CString back;
            STREAMS_OK(reader.readString(back));
            ASSERT_EQ(unitsOf(back), unitsOf(streamed)) << testing::PrintToString(bytes);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 32 * 19 + 16 * 19 * 19 + 8 * 19 * 19 * 19);
}

TEST(StringUtf8RoundTrip, SixteenAndThirtyTwoBitLinesStoreNoSurrogateUnit) {
    struct Case {
        const char* what;
        int32_t encoding;
        Bytes bytes;
        Units stored;
    };
    const Case cases[] = {
        {"16-bit surrogate pair",
         CTextReaderLine::kUtf16,
         {0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x42, 0},
         {0x41, 0xFFFD, 0xFFFD, 0x42}},
        {"16-bit lone low half", CTextReaderLine::kUtf16, {0xFF, 0xDF}, {0xFFFD}},
        {"16-bit neighbours stay", CTextReaderLine::kUtf16, {0xFF, 0xD7, 0x00, 0xE0}, {0xD7FF, 0xE000}},
        {"32-bit surrogate value", CTextReaderLine::kUtf32, {0x00, 0xD8, 0, 0}, {0xFFFD}},
        {"32-bit U+1D800", CTextReaderLine::kUtf32, {0x00, 0xD8, 0x01, 0}, {0xFFFD}},
        {"32-bit U+1F600", CTextReaderLine::kUtf32, {0x00, 0xF6, 0x01, 0}, {0xF600}},
        {"32-bit U+20000 left out",
         CTextReaderLine::kUtf32,
         {0x61, 0, 0, 0, 0, 0, 0x02, 0, 0x62, 0, 0, 0},
         {0x61, 0x62}},
        {"32-bit largest value", CTextReaderLine::kUtf32, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFFFF}},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("wide.txt");
        writeFile(path, c.bytes);
        const std::vector<CString> lines = readLines(path, c.encoding);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(unitsOf(lines[0]), c.stored);
        expectSurvivesSave(lines[0], c.what);
    }
}

TEST(StringUtf8RoundTrip, RawSurrogateUnitsAreDroppedWhenWritten) {
    // No reader stores a surrogate unit; one put into a string from raw 16-bit units is dropped by the
    // writer, and what is read back then survives every further save.
    const char16_t units[] = {0x41, 0xD83D, 0xDE00, 0x42, 0xDC00};
    const CString raw = CString::fromUtf16(units, 5);
    EXPECT_EQ(writtenText(raw), (Bytes{0x41, 0x42}));
    const CString back = readStreamString(writtenText(raw));
    EXPECT_EQ(unitsOf(back), (Units{0x41, 0x42}));
    expectSurvivesSave(back, "raw units");
}

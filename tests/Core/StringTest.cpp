// The framework string: storage rules, widths, UTF-8 input, editing, queries, split and clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "Core/StringTestSupport.h"
#include "Platform/Clipboard.h"

using qor::CString;
using qor::CStringArray;
using stringtest::make;

namespace {

// Tests compare strings of either width through their UTF-16 units, so one expected u16string
// serves 8-bit and 16-bit cases alike.
std::u16string units(const CString& s) {
    return s.toUtf16();
}

// A string of n 8-bit characters 'a', 'b', ... (cycling through the alphabet).
CString letters(int n) {
    // For n = 28 the text is 'a' to 'z' and then 'a', 'b'. It is built from 8-bit text, so the
    // tests call widen() on it when they need a 16-bit string.
    std::string text;
    for (int i = 0; i < n; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    return CString(text.c_str());
}

// Each slot is dereferenced twice, once for the slot and once for the string it holds. The units
// are collected in array order, so a comparison also checks the order of the pieces.
std::vector<std::u16string> pieces(const CStringArray& array) {
    std::vector<std::u16string> out;
    for (int i = 0; i < array.count(); ++i)
        out.push_back(units(**array.at(i)));
    return out;
}

// The terminator of the current width sits at index length.
void expectTerminated(const CString& s) {
    // This is called after every edit in the tables, so a resize or width change that leaves no
    // zero at the new end fails here.
    EXPECT_EQ(s.charAt(s.length()), 0u);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Storage

TEST(StringStorage, NewStringIsEmptyInlineAndNarrow) {
    // A default string is expected to need no heap block: zero length, 8-bit and inline, with a
    // zero already at the first byte.
    CString s;
    EXPECT_EQ(s.length(), 0);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_FALSE(s.isWide());
    EXPECT_TRUE(s.isInline());
    EXPECT_EQ(s.data8()[0], 0);
    // The object size is pinned, so adding a field to CString breaks this test.
    EXPECT_EQ(sizeof(CString), 64u);
}

TEST(StringStorage, SharedEmptyString) {
    // Two calls must return the same object. A copy of it must still be an ordinary empty string.
    const CString& e = CString::empty();
    EXPECT_EQ(&e, &CString::empty());
    EXPECT_TRUE(e.isEmpty());
    EXPECT_FALSE(e.isWide());
    EXPECT_TRUE(e.isInline());
    CString copy(e);
    EXPECT_TRUE(copy.isEmpty());
}

// Each step is one operation on the string under test, followed by the storage state expected
// right after it.
struct ResizeStep {
    char op;      // 'k' resize keeping contents, 'r' resize without, 'w' widen, 'n' narrow
    int length;   // for resizes
    bool inlined; // expected afterwards
    int capacity; // expected afterwards (36 while inline)
};

struct ResizeCase {
    const char* name;
    std::vector<ResizeStep> steps;
};

// The rows imply these rules, with capacities in bytes. The inline buffer holds 36 bytes: 35 8-bit
// or 17 16-bit characters plus the terminator. Growing onto the heap allocates the need plus 8
// characters of slack, so 36 chars needs 37 bytes and gets 45. A string shrinks to the exact need
// only when its capacity is at least twice that need. Widening allocates exactly: 40 chars in 49
// bytes need 82.
TEST(StringStorage, ResizeAndWidenTable) {
    const std::vector<ResizeCase> cases = {
        {"8-bit 35 -> 36 -> 35", {{'k', 35, true, 36}, {'k', 36, false, 45}, {'k', 35, false, 45}}},
        {"8-bit slack is used before growing",
         {{'k', 36, false, 45}, {'k', 44, false, 45}, {'k', 45, false, 54}}},
        {"16-bit 17 inline, 18th to 54", {{'w', 0, true, 36}, {'k', 17, true, 36}, {'k', 18, false, 54}}},
        {"widen of 18 inline chars is exact", {{'k', 18, true, 36}, {'w', 0, false, 38}}},
        {"widen of 17 inline chars stays inline", {{'k', 17, true, 36}, {'w', 0, true, 36}}},
        {"resize to 0 of a 73-byte block", {{'k', 64, false, 73}, {'r', 0, false, 1}}},
        {"shrink only at twice the need",
         {{'k', 64, false, 73}, {'k', 36, false, 73}, {'k', 35, false, 36}, {'k', 20, false, 36}}},
        {"16-bit heap shrink", {{'w', 0, true, 36}, {'k', 18, false, 54}, {'k', 12, false, 26}}},
        {"widen of a heap string with room keeps its block",
         {{'w', 0, true, 36}, {'k', 30, false, 78}, {'n', 0, false, 78}, {'w', 0, false, 78}}},
        {"widen of a heap string without room is exact", {{'k', 40, false, 49}, {'w', 0, false, 82}}},
        {"narrow keeps the block", {{'w', 0, true, 36}, {'k', 30, false, 78}, {'n', 0, false, 78}}},
        {"no way back inline", {{'k', 40, false, 49}, {'r', 1, false, 2}, {'k', 2, false, 11}}},
    };
    // Every case starts from a fresh inline string, and its steps run in order, so each step's
    // expected capacity depends on the block the earlier steps left behind.
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CString s;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const ResizeStep& step = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            switch (step.op) {
            case 'k':
                // 'k' resizes keeping the contents and 'r' without, so "resize to 0" frees a
                // 73-byte block down to 1 byte: 73 is at least twice the need of 1.
                s.resize(step.length, true);
                break;
            case 'r':
                s.resize(step.length, false);
                break;
            case 'w':
                s.widen();
                break;
            case 'n':
                s.narrow();
                break;
            }
            EXPECT_EQ(s.isInline(), step.inlined);
            EXPECT_EQ(s.capacity(), step.capacity);
            // Only resizes set a target length; widen and narrow keep the character count, so
            // their rows carry 0 and that is not checked.
            if (step.op == 'k' || step.op == 'r') {
                EXPECT_EQ(s.length(), step.length);
            }
            expectTerminated(s);
        }
    }
}

// 36 characters need 37 bytes and live in a 45-byte heap block. Going back to 35 needs 36 bytes,
// and 45 is less than 72, so there is no shrink: the same block must be kept, not a move back
// inline.
TEST(StringStorage, ResizeBackKeepsTheSameBlock) {
    CString s = letters(36);
    const void* block = s.data8();
    s.resize(35, true);
    EXPECT_EQ(static_cast<const void*>(s.data8()), block);
    EXPECT_EQ(s.toNarrow(), letters(35).toNarrow());
}

// 10 chars go inline to heap at 100, grow at 300, then shrink at 10, since 300 characters of
// capacity are far above twice the need. The first ten characters must survive all three moves at
// both widths.
TEST(StringStorage, KeptContentsSurviveMovesBothWidths) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        CString s = letters(10);
        if (wide) s.widen();
        s.resize(100, true); // inline -> heap
        s.resize(300, true); // heap grows
        s.resize(10, true);  // heap shrinks
        EXPECT_EQ(s.isWide(), wide);
        EXPECT_EQ(s.toNarrow(), "abcdefghij");
        expectTerminated(s);
    }
}

// n = 17 and 18 sit on either side of the 16-bit inline limit, and 40 is a heap string. Setting
// 0xE9 checks that widening zero-extends the byte rather than sign-extending it.
TEST(StringStorage, WidenAndNarrowConvertInPlace) {
    for (int n : {0, 5, 17, 18, 40}) {
        SCOPED_TRACE(n);
        CString s = letters(n);
        if (n > 0) s.data8()[0] = static_cast<char>(0xE9);
        const std::string before = s.toNarrow();
        s.widen();
        EXPECT_TRUE(s.isWide());
        ASSERT_EQ(s.length(), n);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(s.charAt(i), static_cast<unsigned char>(before[i]));
        expectTerminated(s);
        // Narrowing keeps only the low byte, so 0x1E9 comes back as 0xE9 and the text again equals
        // before.
        if (n > 0) s.data16()[0] = 0x1E9; // the high byte is lost by narrowing
        s.narrow();
        EXPECT_FALSE(s.isWide());
        EXPECT_EQ(s.toNarrow(), before);
        expectTerminated(s);
    }
}

// ---------------------------------------------------------------------------------------------
// UTF-8 input

struct Utf8Case {
    std::string bytes; // without the terminator (may hold a NUL of its own)
    std::u16string expected;
    bool wide;
};

// Each row is decoded into a string that already holds other text at each start width. The result
// must depend only on the input bytes: the old width and length must not leak through. A string is
// 16-bit exactly when some decoded character is 256 or above.
TEST(StringUtf8, DecodeTable) {
    const std::vector<Utf8Case> cases = {
        {"hello", u"hello", false},
        {"", u"", false},
        {"caf\xC3\xA9", u"caf\u00E9", false},                  // below 256 stays 8-bit
        {"x\xC4\x80y", u"x\u0100y", true},                     // one character of 256 makes it 16-bit
        {"\xE2\x82\xAC", u"\u20AC", true},                     // three bytes
        {"\xF0\x9F\x98\x80", std::u16string(1, 0xF600), true}, // U+1F600 keeps its low 16 bits
        {"a\xF2\x80\x80\x80"
         "b",
         u"ab", false}, // U+80000 would become a character 0: dropped
        {"a\x80"
         "b",
         u"ab", false}, // lone continuation byte skipped
        {"a\xBF\xBF"
         "b",
         u"ab", false},
        {"a\xF8"
         "b\xFF"
         "c\xFE",
         u"abc", false},                // 0xF8..0xFF skipped
        {"\xC3\x29", u"\u00E9", false}, // continuation not checked: low six bits
        {"\xC0\xA1", u"!", false},      // overlong form accepted
        {"ab\xC0\x80"
         "cd",
         u"ab", false},                                 // a decoded 0 ends the text
        {std::string("ab\0cd", 5), u"ab", false},       // the terminator ends the text
        {"A\xC3", u"A", false},                         // sequence cut by the terminator
        {std::string("A\xE2\x82\0BC", 6), u"A", false}, // ... nothing after it is read
        {std::string("A\xF0\0\x9F\x98\x80", 6), u"A", false},
        {"\xF0", u"", false},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // An exact-size copy, so that reading past the terminator is caught by the address sanitizer.
        std::unique_ptr<char[]> buffer(new char[c.bytes.size() + 1]);
        std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
        buffer[c.bytes.size()] = 0;
        // Decoding into an already 16-bit string must still drop back to 8-bit when every decoded
        // character fits in a byte.
        for (bool startWide : {false, true}) {
            CString s = make(u"previous text", startWide);
            s.assignUtf8(buffer.get());
            EXPECT_EQ(units(s), c.expected);
            EXPECT_EQ(s.isWide(), c.wide);
            EXPECT_EQ(s.length(), static_cast<int>(c.expected.size()));
            expectTerminated(s);
        }
    }
}

// The existing trace applies to the 8-bit case. 100 ASCII characters end in the block sized for
// 128, since 137 is below twice the need of 101.
TEST(StringUtf8, GrowsInStepsOf32Characters) {
    // 100 ASCII characters: the length runs through 32, 64, 96 and 128 (block 137 = 129 + 8) and
    // ends at 100, which fits that block without a shrink.
    const std::string text(100, 'q');
    CString s;
    s.assignUtf8(text.c_str());
    EXPECT_EQ(s.length(), 100);
    EXPECT_FALSE(s.isWide());
    EXPECT_EQ(s.capacity(), 137);
    EXPECT_EQ(s.toNarrow(), text);

    // Widening at the 41st character converts the whole reserve (64 characters -> 130 bytes).
    CString w;
    // 40 ASCII characters are read first, so the string is 8-bit when U+0100 arrives and must
    // widen with the 40 letters already in place.
    w.assignUtf8((std::string(40, 'a') + "\xC4\x80").c_str());
    EXPECT_TRUE(w.isWide());
    EXPECT_EQ(w.length(), 41);
    EXPECT_EQ(w.capacity(), 130);
    EXPECT_EQ(w.charAt(40), 0x100u);
    EXPECT_EQ(w.charAt(39), static_cast<uint32_t>('a'));
}

// A null pointer empties the string. In the second case the source points into the string's own
// heap buffer, and the decoded result must still match the original text.
TEST(StringUtf8, NullAndOwnText) {
    CString s("abc");
    s.assignUtf8(nullptr);
    EXPECT_TRUE(s.isEmpty());
    CString t("caf\xC3\xA9 au lait, long enough for the heap");
    t.assignUtf8(t.data8());
    EXPECT_EQ(units(t), u"caf\u00E9 au lait, long enough for the heap");
}

// Each 16-bit value encodes in one, two or three bytes. The values 0xD800 and 0xDFFF produce no
// bytes at all, so the second row yields only "x". 0xFFFF is still written as three bytes.
TEST(StringUtf8, Utf8OutTable) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"A", "A"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {std::u16string(1, 0xD800) + u"x" + std::u16string(1, 0xDFFF), "x"},
        {std::u16string(1, 0xFFFF), "\xEF\xBF\xBF"},
    };
    // Decoding the expected bytes and encoding them again must give the same bytes. This holds for
    // every row, because the dropped surrogate values never reach the byte string.
    for (const auto& [text, utf8] : cases) {
        EXPECT_EQ(make(text, true).toUtf8(), utf8);
        // round trip, except the dropped surrogate values
        CString back;
        back.assignUtf8(utf8.c_str());
        EXPECT_EQ(back.toUtf8(), utf8);
    }
    EXPECT_EQ(CString("\xE9t\xE9").toUtf8(), "\xC3\xA9t\xC3\xA9"); // 8-bit characters are Latin-1
}

// ---------------------------------------------------------------------------------------------
// Construction, assignment, appending, replacing

TEST(StringEdit, ConstructionFromText) {
    // A null pointer builds an empty string. 8-bit text is stored byte for byte without UTF-8
    // decoding, so 0xE9 stays a single character.
    EXPECT_TRUE(CString(nullptr).isEmpty());
    CString s("\xE9t\xE9");
    EXPECT_FALSE(s.isWide());
    EXPECT_EQ(s.charAt(0), 0xE9u); // Latin-1, zero-extended
    const CString long8 = letters(50);
    EXPECT_FALSE(long8.isInline());
    EXPECT_EQ(long8.capacity(), 59); // need 51 + 8
}

struct AppendCase {
    std::u16string a;
    bool aWide;
    std::u16string b;
    bool bWide;
    bool resultWide;
};

// The result is 16-bit whenever either operand is. This holds even when b is an empty 16-bit
// string, and when a 16-bit b holds only small characters. The 30 + 30 rows push the result past
// the inline limit while the width changes.
TEST(StringEdit, AppendWidthTable) {
    const std::vector<AppendCase> cases = {
        {u"ab", false, u"cd", false, false},
        {u"ab", false, u"cd", true, true}, // 16-bit with small characters still widens
        {u"ab", true, u"cd", false, true},
        {u"\u20AC", true, u"\u00E9", false, true},
        {u"ab", false, u"", true, true},
        {u"", false, u"", false, false},
        {std::u16string(30, u'x'), false, std::u16string(30, u'y'), true, true},
        {std::u16string(30, u'x'), true, std::u16string(30, u'\u00FF'), false, true},
    };
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a + u"|" + c.b));
        CString a = make(c.a, c.aWide);
        a.append(make(c.b, c.bWide));
        EXPECT_EQ(units(a), c.a + c.b);
        EXPECT_EQ(a.isWide(), c.resultWide);
        expectTerminated(a);
    }
}

// appendText adds 8-bit bytes as characters and never changes the width. "x" plus the 39-byte text
// gives 40, and appending null or "" must leave that count unchanged.
TEST(StringEdit, AppendTextKeepsWidth) {
    for (bool wide : {false, true}) {
        CString s = make(u"x", wide);
        s.appendText("\xE9-and-more-text-to-reach-the-heap-block");
        EXPECT_EQ(s.isWide(), wide);
        EXPECT_EQ(units(s), u"x\u00E9-and-more-text-to-reach-the-heap-block");
        s.appendText(nullptr);
        s.appendText("");
        EXPECT_EQ(s.length(), 40);
    }
}

// assign copies the source's width, whatever the target had. A 60-character target is on the heap,
// and the 6-character result must stay in that block rather than move back inline.
TEST(StringEdit, AssignTakesTheSourceWidth) {
    const std::vector<std::pair<bool, bool>> widths = {
        {false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& [targetWide, sourceWide] : widths) {
        for (int targetLength : {3, 60}) {
            SCOPED_TRACE(testing::Message() << targetWide << sourceWide << targetLength);
            CString target = make(std::u16string(targetLength, u't'), targetWide);
            const bool wasHeap = !target.isInline();
            const CString source = make(u"source", sourceWide);
            target.assign(source);
            EXPECT_EQ(units(target), u"source");
            EXPECT_EQ(target.isWide(), sourceWide);
            EXPECT_EQ(target.isInline(), !wasHeap); // a heap string stays on the heap
            expectTerminated(target);
        }
    }
    CString wide = make(u"\u20AC", true);
    // assignText takes 8-bit text, so a 16-bit string becomes 8-bit. A null pointer empties it.
    wide.assignText("plain");
    EXPECT_FALSE(wide.isWide());
    EXPECT_EQ(units(wide), u"plain");
    wide.assignText(nullptr);
    EXPECT_TRUE(wide.isEmpty());
}

// A copy must own a separate buffer. A move must hand over the heap block itself, so a
// 60-character source's address reappears in moved. The moved-from string must be left empty,
// inline and 8-bit. Inline strings are moved by copying their bytes, so no address is checked for
// n = 5.
TEST(StringEdit, CopyAndMove) {
    for (bool wide : {false, true}) {
        for (int n : {5, 60}) {
            SCOPED_TRACE(testing::Message() << wide << n);
            CString source = letters(n);
            if (wide) source.widen();
            CString copy(source);
            EXPECT_EQ(copy, source);
            EXPECT_EQ(copy.isWide(), wide);
            EXPECT_NE(static_cast<const void*>(copy.data8()), static_cast<const void*>(source.data8()));

            const void* block = source.data8();
            const bool wasInline = source.isInline();
            CString moved(std::move(source));
            EXPECT_EQ(moved, copy);
            if (!wasInline) {
                EXPECT_EQ(static_cast<const void*>(moved.data8()), block);
            }
            EXPECT_TRUE(source.isEmpty()); // NOLINT(bugprone-use-after-move)
            EXPECT_TRUE(source.isInline());
            EXPECT_FALSE(source.isWide());

            CString target("something else");
            target = std::move(moved);
            EXPECT_EQ(target, copy);
            const CString& same = target;
            // Assigning through a const reference to the same object must leave the contents
            // intact.
            target = same; // self-assignment
            EXPECT_EQ(target, copy);
        }
    }
}

// assign and append are called with the string itself as the argument. At n = 20 and 40 the
// doubled text outgrows the inline buffer or the current block, so append must read the source
// before the storage moves.
TEST(StringEdit, Aliasing) {
    for (bool wide : {false, true}) {
        for (int n : {3, 20, 40}) {
            SCOPED_TRACE(testing::Message() << wide << n);
            CString s = letters(n);
            if (wide) s.widen();
            const std::u16string text = units(s);

            s.assign(s);
            EXPECT_EQ(units(s), text);
            EXPECT_EQ(s.isWide(), wide);

            s.append(s);
            EXPECT_EQ(units(s), text + text);
            expectTerminated(s);
        }
    }
    // The remaining steps pass pointers into the string's own 8-bit buffer. Appending 20 letters
    // to themselves gives 40. The tail from index 30 is chars 10 to 19 of the alphabet run,
    // "klmnopqrst".
    CString s = letters(20);
    s.appendText(s.data8());
    EXPECT_EQ(s.toNarrow(), letters(20).toNarrow() + letters(20).toNarrow());
    s.assignText(s.data8() + 30);
    EXPECT_EQ(s.toNarrow(), "klmnopqrst");
    // data8() + 5 points at "pqrst" inside the current text. It replaces "kl", giving "pqrst"
    // followed by the rest "mnopqrst".
    s.replace(0, 2, s.data8() + 5);
    EXPECT_EQ(s.toNarrow(), "pqrstmnopqrst");
}

struct ReplaceCase {
    std::u16string base;
    bool wide;
    int position;
    int count;
    const char* text;
    std::u16string expected;
    bool resultWide;
};

// The position and count are clamped to the string, so position 10 on "hello" appends. The
// inserted text is 8-bit, so the result stays 16-bit only when the base was 16-bit and at least
// one old character remains. Row 10 stays 16-bit even though every kept character fits in a byte.
TEST(StringEdit, ReplaceTable) {
    const std::vector<ReplaceCase> cases = {
        {u"hello", false, 1, 3, "EY", u"hEYo", false},
        {u"hello", true, 1, 3, "EY", u"hEYo", true},
        {u"hello", true, 0, 5, "xy", u"xy", false},   // no old character remains
        {u"hello", true, 0, 2, "xy", u"xyllo", true}, // the 16-bit tail widens the result
        {u"hello", true, 3, 10, "xy", u"helxy", true},
        {u"hello", false, 5, 0, "!", u"hello!", false},
        {u"hello", false, 10, 0, "!", u"hello!", false}, // past the end: the whole string
        {u"hello", false, 2, 100, "", u"he", false},
        {u"hello", false, 0, 0, "", u"hello", false},
        {u"h\u20ACllo", true, 1, 1, "\xE9", u"h\u00E9llo", true},
        {u"", false, 0, 0, "abc", u"abc", false},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        CString s = make(c.base, c.wide);
        s.replace(c.position, c.count, c.text);
        EXPECT_EQ(units(s), c.expected);
        EXPECT_EQ(s.isWide(), c.resultWide);
        expectTerminated(s);
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

struct CompareCase {
    std::u16string a;
    bool aWide;
    std::u16string b;
    bool bWide;
    int expected;
};

// Comparison is by character value, independent of width, and a prefix sorts first. 0xFF against
// 'a' gives 1, showing characters are compared unsigned. Each row is also checked in reverse,
// through the key comparator and through == and <.
TEST(StringQuery, CompareTable) {
    const std::vector<CompareCase> cases = {
        {u"ab", false, u"ab", true, 0}, // widths mix freely
        {u"ab", true, u"ab", true, 0},           {u"", false, u"", true, 0},
        {u"a", false, u"ab", false, -1},                                         // a prefix sorts first
        {u"a", true, u"ab", false, -1},          {u"B", false, u"a", false, -1}, // by code: capitals first
        {u"Z", true, u"a", false, -1},           {u"\u00FF", false, u"a", false, 1}, // unsigned characters
        {u"\u00FF", false, u"\u0100", true, -1}, {u"\u20AC", true, u"\u00E9", false, 1},
        {u"abd", false, u"abc", true, 1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a + u"|" + c.b));
        const CString a = make(c.a, c.aWide);
        const CString b = make(c.b, c.bWide);
        EXPECT_EQ(CString::compare(a, b), c.expected);
        EXPECT_EQ(CString::compare(b, a), -c.expected);
        EXPECT_EQ(qor::CKeyCompare<CString>::compare(a, b), c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a < b, c.expected < 0);
    }
}

// Each byte of the 8-bit text is compared as a zero-extended character. A null pointer equals the
// empty string, and 0x1E9 must not match 0xE9, so 16-bit characters are not truncated.
TEST(StringQuery, EqualsTextTable) {
    const std::vector<std::tuple<std::u16string, bool, const char*, bool>> cases = {
        {u"abc", false, "abc", true}, {u"abc", true, "abc", true},     {u"abc", false, "abd", false},
        {u"abc", false, "ab", false}, {u"ab", false, "abc", false},    {u"", false, "", true},
        {u"", true, nullptr, true},   {u"\u00E9", true, "\xE9", true}, {u"\u01E9", true, "\xE9", false},
    };
    for (const auto& [text, wide, other, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(make(text, wide).equalsText(other), expected);
    }
}

// find returns the first index at or after start, or -1. The char argument is zero-extended, so
// '\xE9' finds 0xE9 at either width.
TEST(StringQuery, FindTable) {
    const std::vector<std::tuple<std::u16string, bool, char, int, int>> cases = {
        {u"hello", false, 'l', 0, 2},
        {u"hello", true, 'l', 0, 2},
        {u"hello", false, 'l', 3, 3},
        {u"hello", false, 'l', 4, -1},
        {u"hello", false, 'h', 5, -1},
        {u"hello", false, 'z', 0, -1},
        {u"", false, 'a', 0, -1},
        {u"x\u00E9", true, '\xE9', 0, 1},
        {u"x\u00E9", false, '\xE9', 0, 1},
        {u"x\u01E9", true, '\xE9', 0, -1}, // only characters below 256 can be found
    };
    for (const auto& [text, wide, c, start, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(text) + " " + c);
        EXPECT_EQ(make(text, wide).find(c, start), expected);
    }
}

// A count of -1 means to the end, and a count past the end is clamped. A start at or beyond the
// length, or a count of zero or less, gives the empty 8-bit string even from a 16-bit source. The
// last check takes a piece of a heap string.
TEST(StringQuery, MidTable) {
    const std::vector<std::tuple<std::u16string, bool, int, int, std::u16string, bool>> cases = {
        {u"hello", false, 0, -1, u"hello", false}, {u"hello", true, 0, -1, u"hello", true},
        {u"hello", false, 1, 3, u"ell", false},    {u"hello", true, 1, 3, u"ell", true},
        {u"hello", false, 3, 10, u"lo", false},    {u"hello", true, 5, -1, u"", false}, // empty is 8-bit
        {u"hello", true, 2, 0, u"", false},        {u"hello", false, 9, -1, u"", false},
        {u"hello", false, 2, -5, u"", false},
    };
    for (const auto& [text, wide, start, count, expected, resultWide] : cases) {
        SCOPED_TRACE(testing::Message() << start << "," << count);
        const CString piece = make(text, wide).mid(start, count);
        EXPECT_EQ(units(piece), expected);
        EXPECT_EQ(piece.isWide(), resultWide);
        expectTerminated(piece);
    }
    const CString longText = letters(60);
    EXPECT_EQ(longText.mid(10, 40).toNarrow(), longText.toNarrow().substr(10, 40));
}

// Only space, tab, CR and LF are removed, and only at the two ends. A result with nothing left is
// the empty 8-bit string.
TEST(StringQuery, TrimTable) {
    const std::vector<std::tuple<std::u16string, bool, std::u16string, bool>> cases = {
        {u"  a b \t\r\n", false, u"a b", false},
        {u"\ta  b\n", true, u"a  b", true}, // inner whitespace kept
        {u" \t\r\n ", true, u"", false},    // whitespace alone: the empty 8-bit string
        {u"", false, u"", false},
        {u"x\f", false, u"x\f", false},  // form feed is not whitespace here
        {u"\vx ", false, u"\vx", false}, // nor vertical tab
        {u"abc", false, u"abc", false},
    };
    for (const auto& [text, wide, expected, resultWide] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        const CString trimmed = make(text, wide).trim();
        EXPECT_EQ(units(trimmed), expected);
        EXPECT_EQ(trimmed.isWide(), resultWide);
    }
}

// Without skipping, n separators give n + 1 pieces, except that the empty string gives none. With
// skipping, empty pieces are dropped. The array holds "stale" beforehand, so split must clear it
// first.
TEST(StringQuery, SplitTable) {
    using Pieces = std::vector<std::u16string>;
    const std::vector<std::tuple<std::u16string, bool, Pieces>> cases = {
        {u"a,,b", false, {u"a", u"", u"b"}},
        {u"a,,b", true, {u"a", u"b"}},
        {u",a,", false, {u"", u"a", u""}},
        {u",a,", true, {u"a"}},
        {u"", false, {}},
        {u"", true, {}},
        {u"a,", false, {u"a", u""}},
        {u"a,", true, {u"a"}},
        {u",", false, {u"", u""}},
        {u",", true, {}},
        {u"abc", false, {u"abc"}},
        {u"x,\u20AC,y", false, {u"x", u"\u20AC", u"y"}},
    };
    for (bool wide : {false, true}) {
        for (const auto& [text, skipEmpty, expected] : cases) {
            // U+20AC cannot be held by an 8-bit string, so that row runs only at 16-bit width.
            if (!wide && text.find(u'\u20AC') != std::u16string::npos) continue;
            SCOPED_TRACE(testing::Message()
                         << testing::PrintToString(text) << " skip " << skipEmpty << " wide " << wide);
            CStringArray out;
            out.append(CString("stale"));
            make(text, wide).split(out, ',', skipEmpty);
            EXPECT_EQ(pieces(out), expected);
            for (int i = 0; i < out.count(); ++i) {
                const CString& piece = **out.at(i);
                EXPECT_EQ(piece.isWide(), wide && !piece.isEmpty()); // empty pieces are 8-bit
            }
        }
    }
    // The separator is compared with each character zero-extended.
    CStringArray out;
    // The separator is passed as a number, and the same array is reused: the second split must
    // replace the first result.
    make(u"a\u00E9b", false).split(out, 0xE9, false);
    EXPECT_EQ(pieces(out), (Pieces{u"a", u"b"}));
    make(u"a\u20ACb", true).split(out, 0x20AC, false);
    EXPECT_EQ(pieces(out), (Pieces{u"a", u"b"}));
}

// ---------------------------------------------------------------------------------------------
// Clipboard

namespace {
// This backend reports failure for both reading and writing, so the next test can reach the
// failure path of getFromClipboard.
class FailingClipboard final : public qor::sys::ClipboardBackend {
public:
    bool getText(std::u16string&) override { return false; }
    bool setText(const std::u16string&) override { return false; }
};
} // namespace

// copyToClipboard writes the text, and clipboardGetText reads the raw units back, so the stored
// form is checked apart from the string's own reading.
TEST(StringClipboard, RoundTrip) {
    const std::vector<std::pair<std::u16string, bool>> cases = {
        {u"hello", false},
        {u"caf\u00E9", false},
        {u"\u20AC uro", true},
        {u"", false},
    };
    for (const auto& [text, wide] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        make(text, wide).copyToClipboard();
        std::u16string raw;
        ASSERT_TRUE(qor::sys::clipboardGetText(raw));
        EXPECT_EQ(raw, text); // 8-bit characters are put as 16-bit text
        CString back("previous");
        back.getFromClipboard();
        EXPECT_EQ(units(back), text);
        EXPECT_TRUE(back.isWide()); // text from the clipboard is 16-bit
    }
}

TEST(StringClipboard, FailureLeavesTheStringEmpty) {
    FailingClipboard failing;
    // The backend is a local object, so it is removed before the test ends and later tests don't
    // reach a dangling pointer.
    qor::sys::setClipboardBackend(&failing);
    CString narrow("previous");
    narrow.getFromClipboard();
    CString wide = make(u"previous \u20AC", true);
    wide.getFromClipboard();
    qor::sys::setClipboardBackend(nullptr);
    EXPECT_TRUE(narrow.isEmpty());
    EXPECT_FALSE(narrow.isWide());
    EXPECT_TRUE(wide.isEmpty());
    // A narrow and a wide string are both emptied on failure, and the wide one keeps its width,
    // unlike the empty results of mid, trim and split.
    EXPECT_TRUE(wide.isWide()); // emptying does not change the width
}

// ---------------------------------------------------------------------------------------------
// CStringArray

TEST(StringArray, AppendAndAssign) {
    // appendNew adds an empty 8-bit string and returns a pointer to it for filling in place.
    CStringArray a;
    a.append(make(u"\u20AC", true));
    a.append(CString("plain"));
    CString* fresh = a.appendNew();
    EXPECT_TRUE(fresh->isEmpty());
    EXPECT_FALSE(fresh->isWide());
    ASSERT_EQ(a.count(), 3);
    EXPECT_TRUE((*a.at(0))->isWide());

    CStringArray b;
    // b starts with nine strings, so assign must replace them all and leave b with a's count. The
    // first element must keep its 16-bit width.
    for (int i = 0; i < 9; ++i)
        b.append(CString::fromInt(i));
    b.assign(a);
    EXPECT_EQ(pieces(b), pieces(a));
    EXPECT_TRUE((*b.at(0))->isWide());
    EXPECT_NE(*b.at(0), *a.at(0)); // deep copy

    // Assigning an empty array drops every element but keeps the allocated slots.
    const int capacity = b.capacity();
    b.assign(CStringArray());
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(b.capacity(), capacity); // the storage is kept

    CStringArray c;
    c.assign(a);
    EXPECT_EQ(c.capacity(), 3); // grown by 2n + 1 from 0: 1, 3
    // Self-assignment must leave the three strings intact, even though they are copied from the
    // same array they replace.
    c.assign(c);
    EXPECT_EQ(pieces(c), pieces(a));

    // The copy constructor and copy assignment must give the same deep copy as assign.
    CStringArray d(a);
    EXPECT_EQ(pieces(d), pieces(a));
    CStringArray e;
    e = a;
    EXPECT_EQ(pieces(e), pieces(a));
}

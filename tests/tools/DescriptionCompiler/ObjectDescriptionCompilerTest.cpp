// The description compiler: golden bytes of known entries, the string table layout, the dialect's
// forms checked through a decoder of the compiled bytes, and the refusal of malformed or oversized
// sources.
#include "DescriptionCompiler/DescriptionCompiler.h"
#include "tools/DescriptionCompiler/CompiledCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ToolTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as bytes. A file that cannot be opened fails the test without stopping it
// and yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string dataPath(const std::string& name) {
    return std::string(QOR_TEST_DATA_DIR) + "/" + name;
}

// A compile failure is recorded with the compiler's message, and whatever out holds is still
// returned.
Bytes compileFile(const std::string& name) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(qor::dc::compileDescription(readFile(dataPath(name)), name, out, error)) << error;
    return out;
}

// ---- a decoder of the compiled form, independent of the writer -----------------------------------

struct DEntry {
    // Indexes into the string table.
    uint16_t tag = 0, name = 0;
    bool hasBody = false;
    // Set only when hasBody is true.
    uint16_t classTag = 0;
    // Pairs of name index and value index, in file order. Names may repeat.
    std::vector<std::pair<uint16_t, uint16_t>> attributes;
    std::vector<DEntry> children; // with a body: the body entry alone
    // Offsets into the whole byte vector, so slice can cut the entry out for comparing with golden
    // bytes.
    size_t begin = 0, end = 0;    // byte range of the entry
};

struct Decoded {
    // count is the number of strings; size is the bytes of the offsets table plus the pool that
    // follow the 8-byte header.
    uint32_t count = 0, size = 0;
    std::vector<uint32_t> offsets;
    std::vector<std::string> strings;
    DEntry root;
};

// Private inheritance reuses the cursor's bounds-checked reads without exposing them.
class Decoder : private dctest::CompiledCursor {
public:
    explicit Decoder(const Bytes& bytes) : CompiledCursor(bytes) {}

    // Expected layout: a u32 count and a u32 size, then count u32 offsets (relative to byte 8),
    // then the NUL-terminated pool, then a single root entry that must end exactly at the last
    // byte.
    bool decode(Decoded& d) {
        if (!u32(d.count) || !u32(d.size)) return false;
        // The offsets table must fit in size: with count 6 and size 20, 20 / 4 = 5 < 6 is refused.
        // The two reads above guarantee at least 8 bytes, so b_.size() - 8 cannot wrap.
        if (d.size / 4 < d.count || b_.size() - 8 < d.size) return false;
        for (uint32_t i = 0; i < d.count; ++i) {
            uint32_t offset;
            // An offset must point past the offsets table and inside the area size covers.
            if (!u32(offset) || offset < 4 * d.count || offset >= d.size) return false;
            const auto* start = b_.data() + 8 + offset;
            // The search is bounded to the bytes left before the end of that area, so a string
            // lacking its NUL is refused rather than read past.
            const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, d.size - offset));
            if (!nul) return false;
            d.offsets.push_back(offset);
            d.strings.emplace_back(reinterpret_cast<const char*>(start), size_t(nul - start));
        }
        // The entries start right after the area size covers, wherever the offset reads stopped.
        pos_ = 8 + size_t(d.size);
        count_ = d.count;
        return entry(d.root, 0) && pos_ == b_.size();
    }

private:
    // Reads a u16 and accepts it only as a valid string index.
    bool index(uint16_t& v) { return u16(v) && v < count_; }

    bool entry(DEntry& e, int depth) {
        // The depth bound keeps malformed input from recursing without end.
        if (depth > 300) return false;
        e.begin = pos_;
        uint8_t hasBody;
        if (!index(e.tag) || !index(e.name) || !u8(hasBody)) return false;
        e.hasBody = hasBody != 0;
        // A template node holds a class tag and a u32 byte length, then exactly one body entry
        // whose encoded size must equal that length.
        if (e.hasBody) {
            uint32_t length;
            if (!index(e.classTag) || !u32(length)) return false;
            const size_t bodyStart = pos_;
            e.children.emplace_back();
            if (!entry(e.children.back(), depth + 1) || pos_ - bodyStart != length) return false;
        } else {
            // A plain node holds a u16 attribute count with that many index pairs, then a u16
            // child count with that many entries.
            uint16_t attributes, children;
            if (!u16(attributes)) return false;
            for (uint16_t i = 0; i < attributes; ++i) {
                uint16_t name, value;
                if (!index(name) || !index(value)) return false;
                e.attributes.emplace_back(name, value);
            }
            if (!u16(children)) return false;
            // The children are sized from the count before any is read. A short input then fails
            // inside entry.
            e.children.resize(children);
            for (DEntry& child : e.children)
                if (!entry(child, depth + 1)) return false;
        }
        e.end = pos_;
        return true;
    }

    uint32_t count_ = 0;
};

Decoded decode(const Bytes& bytes) {
    Decoded d;
    EXPECT_TRUE(Decoder(bytes).decode(d)) << "the compiled description does not decode";
    return d;
}

// Escapes the quote and the backslash, writes newline and tab as \n and \t, and writes other bytes
// below 0x20 as \xHH in uppercase. For example, 0x0D becomes \x0D. Bytes from 0x20 up, including
// UTF-8, pass through.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c == '\n') {
            q += "\\n";
        } else if (c == '\t') {
            q += "\\t";
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            q += hex;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

// One line per entry (tag, name, and "body" with the class tag for a template node), one line per
// attribute ("@name=value"), children indented below.
void dump(const Decoded& d, const DEntry& e, int depth, std::string& out) {
    // Two spaces per level. Attribute lines get two more than their entry's line.
    const std::string indent(size_t(2 * depth), ' ');
    out += indent + quoted(d.strings[e.tag]) + " " + quoted(d.strings[e.name]);
    if (e.hasBody) out += " body " + quoted(d.strings[e.classTag]);
    out += "\n";
    for (const auto& [name, value] : e.attributes)
        out += indent + "  @" + quoted(d.strings[name]) + "=" + quoted(d.strings[value]) + "\n";
    for (const DEntry& child : e.children)
        dump(d, child, depth + 1, out);
}

std::string dump(const Decoded& d) {
    std::string out;
    dump(d, d.root, 0, out);
    return out;
}

// The entry's exact encoded bytes.
Bytes slice(const Bytes& bytes, const DEntry& e) {
    return Bytes(bytes.begin() + std::ptrdiff_t(e.begin), bytes.begin() + std::ptrdiff_t(e.end));
}

// The indexes of a walk in file order: entry tag, entry name, then attribute names and values, then
// the children; for a template node its class tag, then the body.
void walkIndexes(const DEntry& e, std::vector<uint16_t>& out) {
    out.push_back(e.tag);
    out.push_back(e.name);
    if (e.hasBody) out.push_back(e.classTag);
    for (const auto& [name, value] : e.attributes) {
        out.push_back(name);
        out.push_back(value);
    }
    for (const DEntry& child : e.children)
        walkIndexes(child, out);
}

// ---- golden bytes --------------------------------------------------------------------------------

TEST(ObjectDescriptionCompiler, WhatsNewEntryMatchesTheGoldenBytes) {
    // The third child of the root is the entry whose bytes are pinned below.
    const Bytes bytes = compileFile("SharedWhatsNew.xml");
    const Decoded d = decode(bytes);
    ASSERT_GE(d.strings.size(), 26u);
    const std::pair<int, const char*> expectedStrings[] = {{0, ""},
                                                           {1, "core:object"},
                                                           {2, "whatsnew"},
                                                           {3, "version"},
                                                           {5, "date"},
                                                           {7, "p"},
                                                           {8, "content"},
                                                           {9, "value"},
                                                           {23, "1.8"},
                                                           {24, "26-aug-2009"},
                                                           {25, "Plug-in initial loading time reduced."}};
    for (const auto& [i, text] : expectedStrings)
        EXPECT_EQ(d.strings[size_t(i)], text) << "string " << i;

    ASSERT_GE(d.root.children.size(), 3u);
    // The layout is tag 1, name 2, flag 0, and 2 attributes (3 → 23, 5 → 24). Then comes one
    // child: tag 1, name 7, 0 attributes, 1 child. Its own child is tag 8, name 8, with 1
    // attribute (9 → 25) and no children. That is 17 + 9 + 13 = 39 bytes.
    const Bytes golden = {0x01, 0x00, 0x02, 0x00,                         // "core:object" "whatsnew"
                          0x00, 0x02, 0x00,                               // plain node, 2 attributes
                          0x03, 0x00, 0x17, 0x00, 0x05, 0x00, 0x18, 0x00, // version=1.8 date=26-aug-2009
                          0x01, 0x00,                                     // 1 child
                          0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01,
                          0x00, // "core:object" "p", 0 attributes, 1 child
                          0x08, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, // "content" "content", 1 attribute
                          0x09, 0x00, 0x19, 0x00, 0x00, 0x00};      // value=[25], 0 children
    ASSERT_EQ(golden.size(), 39u);
    EXPECT_EQ(slice(bytes, d.root.children[2]), golden);
}

TEST(ObjectDescriptionCompiler, TemplateDeclarationMatchesTheGoldenBytes) {
    const Bytes bytes = compileFile("InterfaceTemplates.xml");
    const Decoded d = decode(bytes);
    ASSERT_GE(d.strings.size(), 25u);
    EXPECT_EQ(d.strings[1], "template");
    EXPECT_EQ(d.strings[22], "core:timer");
    EXPECT_EQ(d.strings[23], "fps");
    EXPECT_EQ(d.strings[24], "interval");

    const DEntry* timer = nullptr;
    for (const DEntry& child : d.root.children)
        if (d.strings[child.tag] == "template" && d.strings[child.name] == "core:timer") timer = &child;
    ASSERT_NE(timer, nullptr);
    // The layout is tag 1, name 22, flag 1, class 22 and length 17. The 17-byte body is tag 22,
    // name 0, flag 0, 2 attributes (23 → 0, 24 → 0; index 0 is the empty value) and 0 children.
    const Bytes golden = {0x01, 0x00, 0x16, 0x00, 0x01, 0x16, 0x00, 0x11, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00,
                          0x00, 0x00, 0x02, 0x00, 0x17, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(golden.size(), 28u);
    EXPECT_EQ(slice(bytes, *timer), golden);
}

// The build runs qordc through qor_compile_description on the same sources.
TEST(ObjectDescriptionCompiler, BuildTimeOutputEqualsTheLibraryOutput) {
    // Each prebuilt .bin must be byte-for-byte what compileDescription gives for the matching
    // .xml.
    for (const char* name : {"SharedWhatsNew", "InterfaceTemplates", "RoundTrip"}) {
        const std::string built = readFile(std::string(QOR_TEST_COMPILED_DIR) + "/" + name + ".bin");
        const Bytes expected = compileFile(std::string(name) + ".xml");
        EXPECT_EQ(Bytes(built.begin(), built.end()), expected) << name;
    }
}

// ---- layout --------------------------------------------------------------------------------------

TEST(ObjectDescriptionCompiler, HeaderOffsetsAndSortedPool) {
    for (const char* name : {"SharedWhatsNew.xml", "InterfaceTemplates.xml", "RoundTrip.xml"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = compileFile(name);
        const Decoded d = decode(bytes);
        ASSERT_GT(d.count, 0u);
        EXPECT_EQ(d.strings[0], "");

        // Every string once.
        EXPECT_EQ(std::set<std::string>(d.strings.begin(), d.strings.end()).size(), d.strings.size());

        // The pool is the strings sorted by their bytes, each NUL-terminated, and nothing else;
        // S covers the offsets table and the pool exactly.
        std::vector<uint32_t> byOffset(d.count);
        // byOffset lists the string indexes, then is sorted by where each string sits in the pool.
        for (uint32_t i = 0; i < d.count; ++i)
            byOffset[i] = i;
        std::sort(byOffset.begin(), byOffset.end(),
                  [&](uint32_t a, uint32_t b) { return d.offsets[a] < d.offsets[b]; });
        std::string pool;
        for (uint32_t i : byOffset) {
            // Each offset must equal the table size plus the pool bytes so far, so strings neither
            // overlap nor leave gaps.
            EXPECT_EQ(d.offsets[i], 4 * d.count + pool.size()) << "string " << i;
            pool += d.strings[i];
            pool += '\0';
        }
        EXPECT_EQ(d.size, 4 * d.count + pool.size());
        EXPECT_EQ(std::string(bytes.begin() + 8 + 4 * d.count, bytes.begin() + 8 + d.size), pool);
        // Comparing length + 1 bytes includes the NUL, so a prefix sorts first. Requiring strictly
        // less also rules out equal neighbours.
        for (size_t k = 1; k < byOffset.size(); ++k)
            EXPECT_LT(
                std::memcmp(d.strings[byOffset[k - 1]].c_str(), d.strings[byOffset[k]].c_str(),
                            std::min(d.strings[byOffset[k - 1]].size(), d.strings[byOffset[k]].size()) + 1),
                0);

        // Indexes follow the order of first use.
        std::vector<uint16_t> walk{0};
        // The walk starts with 0 because the empty string is index 0 before any entry uses it.
        walkIndexes(d.root, walk);
        uint32_t next = 0;
        // Each index must be one already seen or exactly the next new one. For example, 0 1 2 1 3
        // passes, and 0 2 fails.
        for (uint16_t i : walk) {
            ASSERT_LE(i, next) << "index " << i << " used before index " << next;
            if (i == next) ++next;
        }
        // Reaching count means every string in the table is used somewhere in the tree.
        EXPECT_EQ(next, d.count) << "unused strings in the table";
    }
}

// The pool is sorted by unsigned bytes, so UTF-8 text sorts after ASCII; the offsets table is not in
// pool order.
TEST(ObjectDescriptionCompiler, PoolOrderIsNotIndexOrder) {
    Bytes out;
    std::string error;
    ASSERT_TRUE(qor::dc::compileDescription("<qor:description><zeta b='\xC3\xA9' a='B'/></qor:description>",
                                            "t.xml", out, error))
        << error;
    const Decoded d = decode(out);
    // Index order is first use: the tag "zeta", then attribute "b" and its value, then "a" and its
    // value.
    ASSERT_EQ(d.strings, (std::vector<std::string>{"", "zeta", "b", "\xC3\xA9", "a", "B"}));
    // Pool: "" B a b zeta é  (4 * 6 = 24 bytes of offsets first).
    EXPECT_EQ(d.offsets, (std::vector<uint32_t>{24, 31, 29, 36, 27, 25}));
}

// ---- the dialect, through the decoder ------------------------------------------------------------

TEST(ObjectDescriptionCompiler, RoundTripBuildsTheIntendedTree) {
    // The expected dump shows duplicate attributes, an empty attribute name, template bodies,
    // nested bodies and white-space handling as the compiler keeps them.
    const Decoded d = decode(compileFile("RoundTrip.xml"));
    const char* const expected = R"("root-tag" "root-name"
  @"title"="Root \"quoted\""
  @"qor:prefixed"="kept"
  "core:object" "settings"
    @"name"="own name"
    @"tag"="own tag"
    @"empty"=""
    @"off"="false"
    @"Off"="False"
    @"dup"="1"
    @"dup"="2"
    @""="unnamed"
    "content" "content"
      @"value"="Grüße <b> & café – ünïcödé 😀😀"
    "core:object" ""
  "tag with spaces" "n"
  "" "empty tag"
  "qor:reserved" ""
  "template" "ui:knob" body "ui:knob"
    "ui:knob" ""
      @"min"="0"
      @"max"="1"
      "ui:label" "label"
        @"text"="{caption}"
  "template" "odd" body "core:object"
    "body-tag" "body-name"
      @"x"="1"
  "core:object" "nested-body" body "outer"
    "inner" "" body "inner-class"
      "leaf" ""
  "template" "plain"
    "core:object" "child"
  "core:object" "ws"
    @"multi"="a   b c"
    @"ref"="a\nb\tc\x0Dd"
)";
    EXPECT_EQ(dump(d), expected);
}

TEST(ObjectDescriptionCompiler, TextReferencesAndWhiteSpace) {
    struct Case {
        const char* source; // the value of attribute v
        const char* value;  // the compiled string
    } cases[] = {
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"&#65;&#x42;&#x63;&#0000068;", "ABcD"},
        {"&#233;&#xE9;\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"&#x20AC;&#8364;", "\xE2\x82\xAC\xE2\x82\xAC"},
        {"&#x10FFFF;&#x1F600;", "\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80"},
        {"a\tb\nc\r\nd\re", "a b c d e"},
        {"a&#9;b&#10;c&#13;d", "a\tb\nc\rd"},
        {"'>' is fine", "'>' is fine"},
        {"", ""},
        {"false", "false"},
    };
    // Each source becomes the only attribute v on the root, so the root must carry exactly one
    // attribute. Literal tab, LF, CR and CRLF each become one space, while character references
    // keep the control characters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Bytes out;
        std::string error;
        const std::string xml = std::string("<qor:description v=\"") + c.source + "\"/>";
        ASSERT_TRUE(qor::dc::compileDescription(xml, "t.xml", out, error)) << error;
        const Decoded d = decode(out);
        ASSERT_EQ(d.root.attributes.size(), 1u);
        EXPECT_EQ(d.strings[d.root.attributes[0].second], c.value);
    }
}

// The BOM, the XML declaration, CR or CRLF line endings and white space between elements must
// leave no trace in the output.
TEST(ObjectDescriptionCompiler, ByteOrderMarkAndLineEndings) {
    Bytes withBom, without;
    std::string error;
    ASSERT_TRUE(qor::dc::compileDescription(
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<qor:description>\r<a/>\r\n</qor:description>\r\n", "t.xml",
        withBom, error))
        << error;
    ASSERT_TRUE(
        qor::dc::compileDescription("<qor:description><a/></qor:description>", "t.xml", without, error))
        << error;
    EXPECT_EQ(withBom, without);
}

// ---- refusals ------------------------------------------------------------------------------------

TEST(ObjectDescriptionCompiler, MalformedSourcesAreRefusedWithFileAndLine) {
    struct Case {
        const char* xml;
        const char* message; // the error starts with "t.xml:" and contains this text
    } cases[] = {
        {"", "t.xml:1: the document has no root element"},
        {"<!-- only a comment -->\n", "t.xml:2: the document has no root element"},
        {"<qor:description>\n<a>\n", "t.xml:2: the element <a> is not closed"},
        {"<qor:description>\n<a>\n</b>\n</qor:description>",
         "t.xml:3: the end tag </b> does not match the start tag <a> of line 2"},
        {"<qor:description", "t.xml:1: the start tag <qor:description> is not closed"},
        {"<qor:description a='1' a='2'/>", "t.xml:1: duplicate attribute 'a'"},
        {"<qor:description a='1'b='2'/>", "t.xml:1: expected white space, '>' or '/>'"},
        {"<qor:description a=1/>", "t.xml:1: expected a quoted value"},
        {"<qor:description a/>", "t.xml:1: expected '=' after the attribute name 'a'"},
        {"<qor:description\n a='x\n\ny/>", "t.xml:2: the attribute value is not closed"},
        {"<qor:description a='<'/>", "t.xml:1: '<' is not allowed in an attribute value"},
        {"<qor:description a='&'/>", "t.xml:1: '&' must start an entity or character reference"},
        {"<qor:description a='AT&T rules'/>", "t.xml:1: '&' must start an entity or character reference"},
        {"<qor:description a='&nbsp;'/>", "t.xml:1: unknown entity '&nbsp;'"},
        {"<qor:description a='&#;'/>", "t.xml:1: malformed character reference"},
        {"<qor:description a='&#x;'/>", "t.xml:1: malformed character reference"},
        {"<qor:description a='&#X41;'/>", "t.xml:1: malformed character reference"},
        {"<qor:description a='&#12a;'/>", "t.xml:1: malformed character reference"},
        {"<qor:description a='&#0;'/>", "t.xml:1: character reference to U+0000"},
        {"<qor:description a='&#xD800;'/>", "t.xml:1: character reference to U+D800"},
        {"<qor:description a='&#xFFFE;'/>", "t.xml:1: character reference to U+FFFE"},
        {"<qor:description a='&#x110000;'/>", "t.xml:1: character reference beyond U+10FFFF"},
        {"<qor:description a='&#99999999999999999999;'/>", "t.xml:1: character reference beyond U+10FFFF"},
        {"<qor:description a='\xC3'/>", "t.xml:1: invalid UTF-8 byte sequence"},
        {"<qor:description a='\xC0\xAF'/>", "t.xml:1: invalid UTF-8 byte sequence"},
        {"<qor:description a='\xED\xA0\x80'/>", "t.xml:1: invalid UTF-8 byte sequence"},
        {"<qor:description a='\xF4\x90\x80\x80'/>", "t.xml:1: invalid UTF-8 byte sequence"},
        {"\n<qor:description a='\x01'/>", "t.xml:2: character U+0001 is not allowed"},
        {"<qor:description>\n  text\n</qor:description>",
         "t.xml:2: text is not allowed inside <qor:description>"},
        {"<qor:description>&amp;</qor:description>", "t.xml:1: text is not allowed"},
        {"<qor:description><![CDATA[x]]></qor:description>", "t.xml:1: CDATA sections are not supported"},
        {"<qor:description><?pi x?></qor:description>", "t.xml:1: processing instructions are not supported"},
        {"<?pi x?><qor:description/>", "t.xml:1: processing instructions are not supported"},
        {"<!DOCTYPE x><qor:description/>", "t.xml:1: document type declarations are not supported"},
        {"<!-- a -- b --><qor:description/>", "t.xml:1: '--' is not allowed inside a comment"},
        {"<!-- open\n<qor:description/>", "t.xml:1: the comment is not closed"},
        {"<qor:description/>\n<qor:description/>", "t.xml:2: only one root element is allowed"},
        {"<qor:description/>\ntail", "t.xml:2: text after the root element"},
        {"\n<?xml version='1.0'?><qor:description/>",
         "t.xml:2: the XML declaration is only allowed at the very start"},
        {"<?xml version='1.1'?><qor:description/>", "t.xml:1: only XML version 1.0 is supported"},
        {"<?xml version='1.0' encoding='latin1'?><qor:description/>", "t.xml:1: the encoding must be UTF-8"},
        {"<?xml encoding='UTF-8'?><qor:description/>",
         "t.xml:1: unexpected 'encoding' in the XML declaration"},
        {"<?xml version='1.0'><qor:description/>", "t.xml:1: "},
        {"<1a/>", "t.xml:1: expected a name, found '1'"},
        {"< a/>", "t.xml:1: expected a name"},
        // The dialect.
        {"<core:object/>", "t.xml:1: the root element must be <qor:description>, not <core:object>"},
        {"<qor:description>\n<qor:description/></qor:description>",
         "t.xml:2: <qor:description> is only allowed as the root element"},
        {"<qor:description><qor:thing/></qor:description>", "t.xml:1: unknown element <qor:thing>"},
        {"<qor:description>\n<a qor:nmae='x'/></qor:description>",
         "t.xml:2: unknown reserved attribute 'qor:nmae'"},
        {"<qor:description><a qor:tag='x'/></qor:description>",
         "t.xml:1: qor:tag is only allowed on <qor:entry>"},
        {"<qor:description><qor:entry qor:name='x'/></qor:description>",
         "t.xml:1: <qor:entry> needs a qor:tag attribute"},
        {"<qor:description><a/>\n<qor:attr name='n' value='v'/></qor:description>",
         "t.xml:2: <qor:attr> must come before the child entries"},
        {"<qor:description><qor:attr name='n'/></qor:description>",
         "t.xml:1: <qor:attr> needs both 'name' and 'value'"},
        {"<qor:description><qor:attr name='n' value='v' x=''/></qor:description>",
         "t.xml:1: <qor:attr> takes only 'name' and 'value'"},
        {"<qor:description><qor:attr name='n' value='v'><a/></qor:attr></qor:description>",
         "t.xml:1: <qor:attr> has no content"},
        {"<qor:description>\n<template qor:class='c'/></qor:description>",
         "t.xml:2: a node with qor:class must hold exactly one body entry, not 0"},
        {"<qor:description><template qor:class='c'><a/><b/></template></qor:description>",
         "t.xml:1: a node with qor:class must hold exactly one body entry, not 2"},
        {"<qor:description><template qor:class='c' x='1'><a/></template></qor:description>",
         "t.xml:1: a node with qor:class holds only its template body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // out starts non-empty to show that a refusal clears it.
        Bytes out{1, 2, 3};
        std::string error;
        EXPECT_FALSE(qor::dc::compileDescription(c.xml, "t.xml", out, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << "error: " << error;
        // rfind with position 0 tests that the error starts with "t.xml:".
        EXPECT_EQ(error.rfind("t.xml:", 0), 0u) << "error: " << error;
        EXPECT_TRUE(out.empty());
    }
}

// depth counts the root, so nested(256) is the root plus 255 <a> levels.
std::string nested(int depth) {
    std::string xml = "<qor:description>";
    for (int i = 1; i < depth; ++i)
        xml += "<a>";
    for (int i = 1; i < depth; ++i)
        xml += "</a>";
    return xml + "</qor:description>";
}

TEST(ObjectDescriptionCompiler, NestingDepthIsBounded) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(qor::dc::compileDescription(nested(256), "t.xml", out, error)) << error;
    EXPECT_FALSE(qor::dc::compileDescription(nested(257), "t.xml", out, error));
    EXPECT_NE(error.find("t.xml:1: elements are nested more than 256 levels deep"), std::string::npos)
        << error;
    // A very deep source must be refused as well, without exhausting the stack. Only the result is
    // checked.
    EXPECT_FALSE(qor::dc::compileDescription(nested(100000), "t.xml", out, error));
}

// Counts and indexes never wrap: the largest legal sizes compile, one more is refused.
TEST(ObjectDescriptionCompiler, LimitsAreRefusedInsteadOfWrapping) {
    // Strings: "", "g" and distinct tags in groups of 1000 entries; 65536 strings fit, one more does not.
    auto manyStrings = [](int total) {
        // Groups of 1000 entries under separate <g> elements keep each node within the
        // 65535-children limit. The strings are "", "g" and the tags "0" to "total-3".
        std::string xml = "<qor:description>\n<g>\n";
        for (int i = 0; i < total - 2; ++i) {
            if (i > 0 && i % 1000 == 0) xml += "</g>\n<g>\n";
            xml += "<qor:entry qor:tag='" + std::to_string(i) + "'/>\n";
        }
        return xml + "</g>\n</qor:description>";
    };
    Bytes out;
    std::string error;
    ASSERT_TRUE(qor::dc::compileDescription(manyStrings(65536), "t.xml", out, error)) << error;
    const Decoded d = decode(out);
    EXPECT_EQ(d.count, 65536u);
    // With 65536 strings, the last tag is 65536 - 3 = 65533.
    EXPECT_EQ(d.strings.back(), "65533");
    const std::string tooMany = manyStrings(65537);
    EXPECT_FALSE(qor::dc::compileDescription(tooMany, "t.xml", out, error));
    // The refusal must point at the line of "'65534'", the first string past the limit: one plus
    // the newlines before it.
    const auto line =
        1 + std::count(tooMany.begin(), tooMany.begin() + std::ptrdiff_t(tooMany.find("'65534'")), '\n');
    EXPECT_EQ(error,
              "t.xml:" + std::to_string(line) + ": the description uses more than 65536 different strings");

    // Every <qor:attr> repeats name 'a' and value 'b', so only the attribute count grows, not the
    // string table.
    auto manyAttributes = [](int n) {
        std::string xml = "<qor:description>";
        for (int i = 0; i < n; ++i)
            xml += "<qor:attr name='a' value='b'/>";
        return xml + "</qor:description>";
    };
    ASSERT_TRUE(qor::dc::compileDescription(manyAttributes(65535), "t.xml", out, error)) << error;
    EXPECT_EQ(decode(out).root.attributes.size(), 65535u);
    EXPECT_FALSE(qor::dc::compileDescription(manyAttributes(65536), "t.xml", out, error));
    EXPECT_NE(error.find("t.xml:1: more than 65535 attributes on one node"), std::string::npos) << error;

    auto manyChildren = [](int n) {
        std::string xml = "<qor:description>\n<a>";
        for (int i = 0; i < n; ++i)
            xml += "<b/>";
        return xml + "</a></qor:description>";
    };
    ASSERT_TRUE(qor::dc::compileDescription(manyChildren(65535), "t.xml", out, error)) << error;
    // The root's only child is <a>, which holds all the <b/> children.
    EXPECT_EQ(decode(out).root.children.at(0).children.size(), 65535u);
    EXPECT_FALSE(qor::dc::compileDescription(manyChildren(65536), "t.xml", out, error));
    EXPECT_NE(error.find("t.xml:2: more than 65535 children under one node"), std::string::npos) << error;
}

// One element with attributes a0, a1, ... each on a line of its own (a<i> on line i + 2), all of them
// with the empty value (string 0), so that 65535 of them fit the string table; `more` is put in the
// start tag first.
std::string manyXmlAttributes(int n, const std::string& more = "", const std::string& last = "") {
    std::string xml = "<qor:description" + more + "\n";
    for (int i = 0; i < n; ++i)
        xml += " a" + std::to_string(i) + "=''\n";
    if (!last.empty()) xml += " " + last + "=''\n";
    return xml + "/>";
}

// The duplicate check and the count limit keep up with elements of very many attributes; the limit
// is the node's (the reserved attributes do not count) and refuses the first attribute past it.
TEST(ObjectDescriptionCompiler, ManyAttributesOnOneElement) {
    Bytes out;
    std::string error;
    ASSERT_TRUE(qor::dc::compileDescription(manyXmlAttributes(65535), "t.xml", out, error)) << error;
    Decoded d = decode(out);
    ASSERT_EQ(d.root.attributes.size(), 65535u);
    EXPECT_EQ(d.strings.at(d.root.attributes.back().first), "a65534");
    // qor:name and qor:tag on the root must not count toward the 65535 attributes.
    ASSERT_TRUE(
        qor::dc::compileDescription(manyXmlAttributes(65535, " qor:name='' qor:tag=''"), "t.xml", out, error))
        << error;
    EXPECT_EQ(decode(out).root.attributes.size(), 65535u);

    struct Case {
        std::string xml;
        const char* error;
    } cases[] = {
        {manyXmlAttributes(65535, "", "a0"), "t.xml:65537: duplicate attribute 'a0' in <qor:description>"},
        {manyXmlAttributes(100000), "t.xml:65540: more than 65535 attributes on one node"},
        {manyXmlAttributes(65536), "t.xml:65537: more than 65535 attributes on one node"},
        {manyXmlAttributes(65536, " qor:name=''"), "t.xml:65537: more than 65535 attributes on one node"},
        {manyXmlAttributes(2, "", "a1"), "t.xml:4: duplicate attribute 'a1' in <qor:description>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A non-empty out shows that a refusal clears it.
        out = {1};
        EXPECT_FALSE(qor::dc::compileDescription(c.xml, "t.xml", out, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.empty());
    }
}

// ---- the tool ------------------------------------------------------------------------------------

using tooltest::RunResult;
using tooltest::shellWord;

// Runs the qordc binary with the given shell-quoted arguments and returns its status and output.
RunResult run(const std::string& arguments) {
    return tooltest::run(QORDC_PATH, arguments);
}

bool fileExists(const std::string& path) {
    return std::ifstream(path).good();
}

TEST(ObjectDescriptionCompiler, QordcWritesTheOutputOrFailsWithoutOne) {
    const std::string dir = QOR_TEST_WORK_DIR;
    const std::string good = dir + "/good.xml", bad = dir + "/bad.xml", out = dir + "/out.bin";
    // A leftover output from an earlier run would hide a compile that wrote nothing.
    std::remove(out.c_str());
    std::ofstream(good) << "<qor:description>\n  <a qor:name='x' v='1'/>\n</qor:description>\n";
    std::ofstream(bad) << "<qor:description>\n  <a qor:name='x' v='1'>\n";

    // Paths are wrapped in single quotes because the arguments go through the shell.
    RunResult r = run("'" + good + "' '" + out + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    const std::string written = readFile(out);
    Bytes expected;
    std::string error;
    ASSERT_TRUE(qor::dc::compileDescription(readFile(good), good, expected, error)) << error;
    EXPECT_EQ(Bytes(written.begin(), written.end()), expected);
    // The output is written through a ".tmp" file, which must not be left behind.
    EXPECT_FALSE(fileExists(out + ".tmp"));

    // A failed compile reports file and line and removes a stale output.
    r = run("'" + bad + "' '" + out + "'");
    // Status 1 means a failed compile or I/O error, and the stale out.bin must be gone.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, bad + ":2: the element <a> is not closed\n");
    EXPECT_FALSE(fileExists(out));

    r = run("'" + dir + "/missing.xml' '" + out + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing.xml: cannot read the file"), std::string::npos) << r.output;

    r = run("'" + good + "'");
    // Status 2 marks a usage error: the output argument is missing.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: qordc <input.xml> <output.bin>"), std::string::npos) << r.output;

    // A parent folder that does not exist makes the write fail, with status 1.
    r = run("'" + good + "' '" + dir + "/no-such-folder/out.bin'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot write the file"), std::string::npos) << r.output;
}

// Inputs are regular files of at most 64 MiB, refused before they are opened otherwise (a pipe would
// wait for a writer, /dev/zero would never end); the output path must not be a folder or the like, and
// nothing is written or removed there.
TEST(ObjectDescriptionCompiler, QordcRefusesInputsAndOutputsThatAreNoRegularFiles) {
    tooltest::ScratchFolder scratch;
    const std::string good = scratch.file("good.xml"), out = scratch.file("out.bin");
    const std::string folder = scratch.file("folder"), pipe = scratch.file("pipe"),
                      large = scratch.file("large.xml"), limit = scratch.file("limit.xml");
    std::ofstream(good) << "<qor:description a='1'/>\n";
    tooltest::makeFolder(folder);
    tooltest::makePipe(pipe);
    // Sparse files of 64 MiB + 1 and exactly 64 MiB are made without writing their bytes. The
    // larger is refused by size, and the other is read in full.
    tooltest::makeSparseFile(large, (uint64_t(64) << 20) + 1);
    tooltest::makeSparseFile(limit, uint64_t(64) << 20);

    const struct {
        std::string path;
        const char* reason;
    } inputs[] = {
        {folder, "it is a folder"},
        {"/dev/zero", "it is not a regular file"},
        {pipe, "it is not a regular file"},
        {large, "it is larger than 64 MiB"},
        {scratch.file("missing.xml"), "No such file or directory"},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.path);
        // shellWord quotes each path for the shell.
        const RunResult r = run(shellWord(input.path) + " " + shellWord(out));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, input.path + ": cannot read the file: " + input.reason + "\n");
        // No input refusal may leave an output behind.
        EXPECT_FALSE(fileExists(out));
    }

    // A file of exactly the limit is read: what is wrong with it is its text.
    RunResult r = run(shellWord(limit) + " " + shellWord(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, limit + ":1: character U+0000 is not allowed in XML\n");

    const struct {
        std::string path;
        const char* reason;
    } outputs[] = {
        {folder, "it is a folder"},
        {pipe, "it is not a regular file"},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.path);
        r = run(shellWord(good) + " " + shellWord(output.path));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, output.path + ": cannot write the file: " + output.reason + "\n");
        // A refused output path must not leave its ".tmp" file either.
        EXPECT_FALSE(fileExists(output.path + ".tmp"));
    }
    // A failed compile removes a stale output, but never the (empty) folder named as the output.
    r = run(shellWord(large) + " " + shellWord(folder));
    EXPECT_EQ(r.status, 1);
    r = run(shellWord(scratch.file("missing.xml")) + " " + shellWord(folder));
    EXPECT_EQ(r.status, 1);
    std::ofstream(scratch.file("bad.xml")) << "<qor:description>\n";
    r = run(shellWord(scratch.file("bad.xml")) + " " + shellWord(folder));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, folder + ": cannot write the file: it is a folder\n");
    // The folder named as the output must survive each of these failures.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

} // namespace

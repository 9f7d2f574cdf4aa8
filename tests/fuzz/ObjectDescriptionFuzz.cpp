// Feeds bytes to the description compiler as an XML source, the way qordc reads one. Nothing may crash
// or touch memory it should not, and:
//  - a refusal is an error "fuzz.xml:<line>: <message>" whose line lies within the document, and the
//    output is left empty; when the XML reader itself refused, the compiler reports its error unchanged;
//  - a compiled description decodes (header, offsets, a pool of distinct strings sorted by their bytes,
//    entries that use the whole remainder, template bodies of their stated length) into exactly the
//    tree readDescription read, and compiling the same source again gives the same bytes.
//
// ObjectDescriptionFuzz.dict holds the dialect's and XML's words; long runs by hand use it too:
//   fuzz_ObjectDescriptionFuzz -dict=tests/fuzz/ObjectDescriptionFuzz.dict -runs=500000 -timeout=2
//       -max_len=8192 <corpus>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "DescriptionCompiler/DescriptionCompiler.h"
#include "DescriptionCompiler/XmlParser.h"
#include "tools/DescriptionCompiler/CompiledCursor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qor::dc::Entry;

constexpr std::string_view kFileName = "fuzz.xml";

void check(bool ok) {
    if (!ok) std::abort();
}

// The lines an error may name: one more than the line ends (CR LF, a lone CR or LF) of the source.
int lineCount(std::string_view text) {
    int lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++lines;
    }
    return lines;
}

void checkError(const std::string& error, std::string_view text) {
    check(error.size() > kFileName.size() + 1 && error.compare(0, kFileName.size(), kFileName) == 0 &&
          error[kFileName.size()] == ':');
    size_t pos = kFileName.size() + 1;
    long line = 0;
    while (pos < error.size() && error[pos] >= '0' && error[pos] <= '9' && line <= 100000000)
        line = line * 10 + (error[pos++] - '0');
    check(pos > kFileName.size() + 1 && line >= 1 && line <= lineCount(text));
    check(error.compare(pos, 2, ": ") == 0 && error.size() > pos + 2);
}

// A decoder of the compiled form, written apart from the compiler's writer.
class Decoder : private dctest::CompiledCursor {
public:
    explicit Decoder(const Bytes& bytes) : CompiledCursor(bytes) {}

    bool decode(Entry& root) {
        uint32_t count = 0, size = 0;
        if (!u32(count) || !u32(size) || count == 0 || size / 4 < count || b_.size() - 8 < size) return false;
        std::vector<uint32_t> offsets(count);
        for (uint32_t& offset : offsets) {
            if (!u32(offset) || offset < 4 * count || offset >= size) return false;
            const auto* start = b_.data() + 8 + offset;
            const auto* nul = static_cast<const uint8_t*>(std::memchr(start, 0, size - offset));
            if (!nul) return false;
            strings_.emplace_back(reinterpret_cast<const char*>(start), size_t(nul - start));
        }
        if (!strings_[0].empty()) return false;
        // The pool: every string once, in byte order, packed from the end of the offsets table.
        std::vector<uint32_t> byOffset(count);
        for (uint32_t i = 0; i < count; ++i)
            byOffset[i] = i;
        std::sort(byOffset.begin(), byOffset.end(),
                  [&](uint32_t a, uint32_t b) { return offsets[a] < offsets[b]; });
        uint64_t expected = 4 * uint64_t(count);
        for (size_t k = 0; k < count; ++k) {
            const uint32_t i = byOffset[k];
            if (offsets[i] != expected) return false;
            expected += strings_[i].size() + 1;
            if (k > 0 && !(strings_[byOffset[k - 1]] < strings_[i])) return false;
        }
        if (expected != size) return false;
        pos_ = 8 + size_t(size);
        return entry(root, 0) && pos_ == b_.size();
    }

private:
    bool string(std::string& s) {
        uint16_t i;
        if (!u16(i) || i >= strings_.size()) return false;
        s = strings_[i];
        return true;
    }

    bool entry(Entry& e, int depth) {
        if (depth > qor::dc::kMaxXmlDepth) return false;
        uint8_t hasBody;
        if (!string(e.tag) || !string(e.name) || !u8(hasBody) || hasBody > 1) return false;
        e.hasBody = hasBody != 0;
        if (e.hasBody) {
            uint32_t length;
            if (!string(e.classTag) || !u32(length)) return false;
            const size_t bodyStart = pos_;
            e.children.emplace_back();
            return entry(e.children.back(), depth + 1) && pos_ - bodyStart == length;
        }
        uint16_t attributes, children;
        if (!u16(attributes)) return false;
        e.attributes.resize(attributes);
        for (qor::dc::Attribute& a : e.attributes)
            if (!string(a.name) || !string(a.value)) return false;
        if (!u16(children)) return false;
        e.children.resize(children);
        for (Entry& child : e.children)
            if (!entry(child, depth + 1)) return false;
        return true;
    }

    std::vector<std::string> strings_;
};

// The same tree, source lines aside (the compiled form does not keep them).
bool sameTree(const Entry& a, const Entry& b) {
    if (a.tag != b.tag || a.name != b.name || a.hasBody != b.hasBody ||
        (a.hasBody && a.classTag != b.classTag) || a.attributes.size() != b.attributes.size() ||
        a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.attributes.size(); ++i)
        if (a.attributes[i].name != b.attributes[i].name || a.attributes[i].value != b.attributes[i].value)
            return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!sameTree(a.children[i], b.children[i])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Bytes out{0xAA};
    std::string error;
    if (!qor::dc::compileDescription(text, kFileName, out, error)) {
        checkError(error, text);
        check(out.empty());
        qor::dc::XmlElement document;
        std::string xmlError;
        if (!qor::dc::parseXml(text, kFileName, document, xmlError)) check(xmlError == error);
        return 0;
    }
    check(!out.empty() && error.empty());

    Entry read;
    std::string readError;
    check(qor::dc::readDescription(text, kFileName, read, readError));
    Entry decoded;
    check(Decoder(out).decode(decoded));
    check(sameTree(read, decoded));

    Bytes again;
    check(qor::dc::compileDescription(text, kFileName, again, error) && again == out);
    return 0;
}

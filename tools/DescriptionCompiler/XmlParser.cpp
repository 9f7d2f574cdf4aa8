/*
 * Reads a whole document into an XmlElement tree using a recursive-descent Parser that works on
 * one normalised copy of the input. run drops a byte order mark and turns CR LF and lone CR into
 * LF. It records where each line starts, so any byte offset can be turned into a line number, and
 * checks every character before any markup is read. It then takes an optional declaration,
 * comments and white space, and one root element through parseElement and parseContent, which call
 * each other for children, then more comments or white space. Each step advances the shared cursor
 * pos_; on a fault it stores "file:line: message" in error and returns false, which every caller
 * passes straight up.
 */
#include "DescriptionCompiler/XmlParser.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace qor::dc {

namespace {

// Whether a code point may appear in a document at all: tab, LF, CR and the ranges from U+0020 up,
// leaving out the surrogates and U+FFFE and U+FFFF.
bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Code points that may open a name; ':' is among them, so a prefixed name such as qor:name is read
// as one name.
bool isNameStartChar(uint32_t c) {
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Later characters of a name add digits, '-', '.', U+00B7 and the combining ranges to the start
// set.
bool isNameChar(uint32_t c) {
    return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Only the four XML white-space characters; other Unicode spaces count as text.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Encodes a code point as 1 to 4 UTF-8 bytes; callers pass only values up to U+10FFFF. Example:
// U+00E9 gives 0xC0 | (0xE9 >> 6) = C3, then 0x80 | 0x29 = A9.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[pos]. Returns its length (0 when the bytes are not valid UTF-8:
// truncated, overlong, a surrogate or beyond U+10FFFF) and the code point in c.
size_t decodeUtf8(std::string_view text, size_t pos, uint32_t& c) {
    const auto b0 = uint8_t(text[pos]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    size_t length;
    uint32_t minimum;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF would pass
    // U+10FFFF, so they fall to the final else and are refused at once.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        c = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        c = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        c = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // The whole sequence must fit before its continuation bytes are read; a multi-byte lead byte
    // in the last position of the text returns 0.
    if (text.size() - pos < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto b = uint8_t(text[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Example: E0 80 80 builds c = 0, below the three-byte minimum 0x800, so this overlong form is
    // refused; ED A0 80 builds 0xD800, a surrogate, and is refused as well.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

// Formats a code point for messages as U+ and at least four upper-case hex digits: 0x7 gives
// U+0007 and 0x1F600 gives U+1F600; the do loop yields one digit even for 0.
std::string hexCodePoint(uint32_t c) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    while (hex.size() < 4)
        hex.insert(hex.begin(), '0');
    return "U+" + hex;
}

// Holds the state of one document; text_ and lineStarts_ are only ever appended to, so each Parser
// serves a single run.
class Parser {
public:
    explicit Parser(std::string_view fileName) : fileName_(fileName) {}

    bool run(std::string_view input, XmlElement& root);

    // Set by failAtLine; every caller returns as soon as a step fails, so it holds the first fault
    // found.
    std::string error;

private:
    // Reports at the line that holds byte offset pos of text_; failAtLine serves faults tied to a
    // remembered line instead, such as an unclosed element.
    bool fail(size_t pos, const std::string& message) { return failAtLine(lineAt(pos), message); }
    bool failAtLine(int line, const std::string& message) {
        error = std::string(fileName_) + ":" + std::to_string(line) + ": " + message;
        return false;
    }
    int lineAt(size_t pos) const {
        return 1 + int(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos) - lineStarts_.begin());
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    // Compares at most s.size() bytes, so near the end of the text a shorter remainder simply does
    // not match.
    bool lookingAt(std::string_view s) const { return text_.compare(pos_, s.size(), s) == 0; }
    // Returns whether anything was skipped; start tags and the declaration use this to require
    // white space between attributes.
    bool skipSpace() {
        const size_t start = pos_;
        while (!atEnd() && isSpace(text_[pos_]))
            ++pos_;
        return pos_ != start;
    }

    bool checkCharacters();
    bool parseXmlDeclaration();
    bool parseMisc(bool afterRoot);
    bool parseComment();
    bool parseName(std::string& name);
    bool parseAttributeValue(std::string& value, std::string_view owner);
    bool parseReference(std::string& out);
    bool parseElement(XmlElement& element, int depth);
    bool parseContent(XmlElement& element, int depth);

    // A view of the caller's name, so that string must outlive the parser.
    std::string_view fileName_;
    // The normalised copy that every position, line and name refers to.
    std::string text_;
    // Byte offset of the next unread character; parse steps only move it forward.
    size_t pos_ = 0;
    std::vector<size_t> lineStarts_; // offset of the first byte of every line after the first
};

bool Parser::run(std::string_view input, XmlElement& root) {
    // A leading byte order mark is dropped before anything else; it holds no line feed, so line
    // numbers are unchanged.
    if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);

    // Line ends: CR LF and a lone CR become LF, as an XML reader does before anything else.
    // Copied a run between carriage returns at a time: an input may be tens of megabytes.
    text_.reserve(input.size());
    for (size_t i = 0; i < input.size();) {
        // find returns npos after the last CR, and min turns that into input.size(), so the final
        // run is appended whole.
        const size_t cr = std::min(input.find('\r', i), input.size());
        text_.append(input.substr(i, cr - i));
        if (cr == input.size()) break;
        text_ += '\n';
        i = cr + 1;
        // The LF of a CR LF pair is skipped here, since the LF already appended stands for both.
        if (i < input.size() && input[i] == '\n') ++i;
    }
    // Each line feed marks the next byte as a line start; a final line feed adds a start equal to
    // text_.size().
    for (size_t i = text_.find('\n'); i != std::string::npos; i = text_.find('\n', i + 1))
        lineStarts_.push_back(i + 1);

    // Validating the whole text first lets later steps decode names and walk the text without
    // meeting bad bytes.
    if (!checkCharacters()) return false;

    // The character after "<?xml" must be white space or '?', so "<?xml-stylesheet" is not taken
    // for a declaration and is refused later by parseMisc as a processing instruction.
    if (lookingAt("<?xml") && text_.size() > 5 && (isSpace(text_[5]) || text_[5] == '?')) {
        if (!parseXmlDeclaration()) return false;
    }
    if (!parseMisc(false)) return false;
    // parseMisc also returns true at the end of the text, so an empty or comment-only document is
    // caught here.
    if (atEnd()) return fail(pos_, "the document has no root element");
    if (!parseElement(root, 1)) return false;
    return parseMisc(true);
}

bool Parser::checkCharacters() {
    for (size_t i = 0; i < text_.size();) {
        uint32_t c = 0;
        const size_t length = decodeUtf8(text_, i, c);
        if (length == 0) return fail(i, "invalid UTF-8 byte sequence");
        if (!isXmlChar(c)) return fail(i, "character " + hexCodePoint(c) + " is not allowed in XML");
        i += length;
    }
    return true;
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, the pseudo-attributes in this order.
bool Parser::parseXmlDeclaration() {
    const size_t start = pos_;
    pos_ += 5;
    // Order the pseudo-attributes must follow; next is the index after the last one read and the
    // search starts there, so a repeated or out-of-order name runs on to index 3.
    static const char* const names[] = {"version", "encoding", "standalone"};
    size_t next = 0;
    for (;;) {
        const bool hadSpace = skipSpace();
        if (atEnd()) return fail(start, "the XML declaration is not closed");
        if (lookingAt("?>")) {
            pos_ += 2;
            break;
        }
        if (!hadSpace) return fail(pos_, "expected white space or '?>' in the XML declaration");
        const size_t attrPos = pos_;
        std::string name, value;
        if (!parseName(name)) return false;
        size_t index = next;
        while (index < 3 && name != names[index])
            ++index;
        // Example: encoding first gives next 0 and index 1 and is refused, since version must
        // lead; version, standalone, encoding reaches encoding with next 3 and is refused as well.
        if (index == 3 || (next == 0 && index != 0))
            return fail(attrPos, "unexpected '" + name + "' in the XML declaration");
        next = index + 1;
        skipSpace();
        if (atEnd() || text_[pos_] != '=') return fail(pos_, "expected '=' after '" + name + "'");
        ++pos_;
        skipSpace();
        if (!parseAttributeValue(value, "the XML declaration")) return false;
        if (index == 0 && value != "1.0") return fail(attrPos, "only XML version 1.0 is supported");
        if (index == 1) {
            std::string upper = value;
            for (char& ch : upper)
                if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
            if (upper != "UTF-8") return fail(attrPos, "the encoding must be UTF-8, not '" + value + "'");
        }
        if (index == 2 && value != "yes" && value != "no")
            return fail(attrPos, "standalone must be 'yes' or 'no'");
    }
    // next stays 0 only when '?>' came before any pseudo-attribute, as in <?xml ?>.
    if (next == 0) return fail(start, "the XML declaration has no version");
    return true;
}

// White space and comments before or after the root element.
bool Parser::parseMisc(bool afterRoot) {
    for (;;) {
        skipSpace();
        // The end of the text is no fault here; run tells a missing root apart from a finished
        // document.
        if (atEnd()) return true;
        if (lookingAt("<!--")) {
            if (!parseComment()) return false;
        } else if (lookingAt("<?xml") && pos_ + 5 < text_.size() &&
                   (isSpace(text_[pos_ + 5]) || text_[pos_ + 5] == '?')) {
            return fail(pos_, "the XML declaration is only allowed at the very start of the file");
        } else if (lookingAt("<?")) {
            return fail(pos_, "processing instructions are not supported");
        } else if (lookingAt("<!DOCTYPE")) {
            return fail(pos_, "document type declarations are not supported");
        } else if (lookingAt("<!")) {
            return fail(pos_, "unexpected '<!' outside the root element");
        } else if (text_[pos_] == '<') {
            if (afterRoot) return fail(pos_, "only one root element is allowed");
            return true;
        } else {
            return fail(pos_, afterRoot ? "text after the root element" : "text before the root element");
        }
    }
}

bool Parser::parseComment() {
    const size_t start = pos_;
    pos_ += 4;
    // The first "--" after the opening must be followed by '>'. Example: "<!-- a --->" finds the
    // first two of its three dashes, followed by '-', and is refused; "<!---->" closes at once as
    // an empty comment.
    const size_t dashes = text_.find("--", pos_);
    if (dashes == std::string::npos) return fail(start, "the comment is not closed");
    if (dashes + 2 >= text_.size() || text_[dashes + 2] != '>')
        return fail(dashes, "'--' is not allowed inside a comment");
    pos_ = dashes + 3;
    return true;
}

bool Parser::parseName(std::string& name) {
    const size_t start = pos_;
    uint32_t c = 0;
    if (atEnd()) return fail(pos_, "unexpected end of file, expected a name");
    // checkCharacters has validated every sequence and pos_ sits on a sequence start, so length is
    // at least 1 here.
    size_t length = decodeUtf8(text_, pos_, c);
    if (!isNameStartChar(c)) {
        // Only printable ASCII is quoted in the message; any other character gets the plain text.
        if (c < 0x80 && c > 0x20) return fail(pos_, std::string("expected a name, found '") + char(c) + "'");
        return fail(pos_, "expected a name");
    }
    pos_ += length;
    while (!atEnd()) {
        length = decodeUtf8(text_, pos_, c);
        if (!isNameChar(c)) break;
        pos_ += length;
    }
    name.assign(text_, start, pos_ - start);
    return true;
}

// A quoted value; '<' is refused, references are resolved, and each literal white-space character
// becomes a space (a character reference keeps its character: &#10; is a line feed).
bool Parser::parseAttributeValue(std::string& value, std::string_view owner) {
    if (atEnd() || (text_[pos_] != '"' && text_[pos_] != '\''))
        return fail(pos_, "expected a quoted value in " + std::string(owner));
    // The value ends only at the quote it opened with, so the other kind of quote may appear
    // inside.
    const char quote = text_[pos_];
    const size_t start = pos_++;
    value.clear();
    for (;;) {
        // An unclosed value is reported at its opening quote.
        if (atEnd()) return fail(start, "the attribute value is not closed");
        const char c = text_[pos_];
        if (c == quote) {
            ++pos_;
            return true;
        }
        if (c == '<') return fail(pos_, "'<' is not allowed in an attribute value (write &lt;)");
        if (c == '&') {
            if (!parseReference(value)) return false;
            // parseReference moves past the ';' itself, so the loop goes on without stepping.
            continue;
        }
        // Example: a value split over a CR LF line end keeps a single space, since the pair became
        // one LF before parsing.
        value += isSpace(c) ? ' ' : c;
        ++pos_;
    }
}

bool Parser::parseReference(std::string& out) {
    const size_t start = pos_++;
    // Looked up now but used only for entity references; the numeric branch stops at its own ';'.
    const size_t semicolon = text_.find(';', pos_);
    if (text_.compare(pos_, 1, "#") == 0) {
        ++pos_;
        // Only a lower-case x marks hex; &#X41; fails because X is not a decimal digit.
        const bool hex = text_.compare(pos_, 1, "x") == 0;
        if (hex) ++pos_;
        uint32_t c = 0;
        size_t digits = 0;
        while (!atEnd() && text_[pos_] != ';') {
            const char d = text_[pos_];
            uint32_t v;
            if (d >= '0' && d <= '9')
                v = uint32_t(d - '0');
            else if (hex && d >= 'a' && d <= 'f')
                v = uint32_t(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F')
                v = uint32_t(d - 'A' + 10);
            else
                return fail(start, "malformed character reference (expected &#digits; or &#xhex;)");
            // Example: &#x41; gives 4 * 16 + 1 = 65, the letter A. The limit check after each
            // digit keeps c at most 0x10FFFF before the next multiply, and 0x10FFFF * 16 still
            // fits in 32 bits.
            c = c * (hex ? 16 : 10) + v;
            if (c > 0x10FFFF) return fail(start, "character reference beyond U+10FFFF");
            ++pos_;
            ++digits;
        }
        // Covers &#; and &#x; as well as a reference cut off by the end of the text.
        if (atEnd() || digits == 0)
            return fail(start, "malformed character reference (expected &#digits; or &#xhex;)");
        ++pos_;
        // Checked after decoding, so &#0; or a surrogate such as &#xD800; is refused with its code
        // point in the message.
        if (!isXmlChar(c))
            return fail(start, "character reference to " + hexCodePoint(c) + ", which XML does not allow");
        appendUtf8(out, c);
        return true;
    }
    // With no ';' within eight bytes after the '&', the '&' is read as a bare ampersand rather
    // than as the start of an entity.
    if (semicolon == std::string::npos || semicolon - pos_ > 8)
        return fail(start, "'&' must start an entity or character reference (write &amp;)");
    const std::string_view name = std::string_view(text_).substr(pos_, semicolon - pos_);
    static const struct {
        std::string_view name;
        char c;
    } entities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& entity : entities) {
        if (name == entity.name) {
            out += entity.c;
            pos_ = semicolon + 1;
            return true;
        }
    }
    // A name holding white space, markup or quotes means the '&' was literal text, as in "a & b;",
    // which gets the bare-ampersand message; anything else, such as &nbsp;, is an unknown entity.
    if (name.find_first_of(" \t\n<>\"'&") != std::string_view::npos)
        return fail(start, "'&' must start an entity or character reference (write &amp;)");
    return fail(start, "unknown entity '&" + std::string(name) +
                           ";' (only &lt; &gt; &amp; &apos; &quot; and character references exist)");
}

bool Parser::parseElement(XmlElement& element, int depth) {
    const size_t start = pos_;
    // Taken at the '<', so later messages can point back to the start tag.
    element.line = lineAt(start);
    ++pos_; // '<'
    if (!parseName(element.name)) return false;
    std::unordered_set<std::string_view> names; // views into text_, which stays put while parsing
    for (;;) {
        const bool hadSpace = skipSpace();
        if (atEnd()) return fail(start, "the start tag <" + element.name + "> is not closed");
        // An empty-element tag ends the element with no children and skips the content step.
        if (lookingAt("/>")) {
            pos_ += 2;
            return true;
        }
        if (text_[pos_] == '>') {
            ++pos_;
            return parseContent(element, depth);
        }
        // Attributes must be set off from the name and from each other by white space: <a
        // b="1"c="2"> fails here at c.
        if (!hadSpace)
            return fail(pos_, "expected white space, '>' or '/>' in the start tag <" + element.name + ">");
        XmlAttribute attribute;
        attribute.line = lineAt(pos_);
        const size_t attributePos = pos_;
        if (!parseName(attribute.name)) return false;
        skipSpace();
        if (atEnd() || text_[pos_] != '=')
            return fail(pos_, "expected '=' after the attribute name '" + attribute.name + "'");
        ++pos_;
        skipSpace();
        if (!parseAttributeValue(attribute.value, "the attribute '" + attribute.name + "'")) return false;
        // Tested after the value is parsed, so the message names the second occurrence; the view
        // spans the same bytes parseName copied.
        if (!names.insert(std::string_view(text_).substr(attributePos, attribute.name.size())).second)
            return fail(attributePos,
                        "duplicate attribute '" + attribute.name + "' in <" + element.name + ">");
        // Checked before the push, so kMaxXmlAttributes attributes are kept and the next is
        // refused; the message counts only kMaxCount, the node's own share.
        if (element.attributes.size() == kMaxXmlAttributes)
            return fail(attributePos, "more than " + std::to_string(kMaxCount) + " attributes on one node");
        element.attributes.push_back(std::move(attribute));
    }
}

bool Parser::parseContent(XmlElement& element, int depth) {
    for (;;) {
        skipSpace();
        // An unclosed element is reported at its start tag's line, not at the end of the text.
        if (atEnd()) return failAtLine(element.line, "the element <" + element.name + "> is not closed");
        if (lookingAt("</")) {
            const size_t endTag = pos_;
            pos_ += 2;
            std::string name;
            if (!parseName(name)) return false;
            // White space is allowed between the end tag's name and '>'.
            skipSpace();
            if (atEnd() || text_[pos_] != '>')
                return fail(pos_, "expected '>' to close the end tag </" + name + ">");
            ++pos_;
            // Reported at the end tag and naming the start tag's line, so both ends can be found.
            if (name != element.name)
                return fail(endTag, "the end tag </" + name + "> does not match the start tag <" +
                                        element.name + "> of line " + std::to_string(element.line));
            return true;
        }
        if (lookingAt("<!--")) {
            if (!parseComment()) return false;
        } else if (lookingAt("<![CDATA[")) {
            return fail(pos_, "CDATA sections are not supported (values belong in attributes)");
        } else if (lookingAt("<!")) {
            return fail(pos_, "unexpected '<!' inside an element");
        } else if (lookingAt("<?")) {
            return fail(pos_, "processing instructions are not supported");
        } else if (text_[pos_] == '<') {
            // The root is depth 1 and a child opens only while depth is below kMaxXmlDepth, so the
            // deepest element sits at level kMaxXmlDepth and the recursion stays bounded.
            if (depth >= kMaxXmlDepth)
                return fail(pos_,
                            "elements are nested more than " + std::to_string(kMaxXmlDepth) + " levels deep");
            // The child is added before it is parsed; its own children go into a different vector,
            // so the reference from back() stays valid throughout.
            element.children.emplace_back();
            if (!parseElement(element.children.back(), depth + 1)) return false;
        } else {
            return fail(pos_,
                        "text is not allowed inside <" + element.name + "> (values belong in attributes)");
        }
    }
}

} // namespace

// Each call uses a fresh Parser. root is cleared before parsing and again on failure, so a caller
// never keeps a partly built tree; error is set only on failure.
bool parseXml(std::string_view text, std::string_view fileName, XmlElement& root, std::string& error) {
    Parser parser(fileName);
    root = XmlElement();
    if (parser.run(text, root)) return true;
    error = std::move(parser.error);
    root = XmlElement();
    return false;
}

} // namespace qor::dc

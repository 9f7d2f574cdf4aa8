/*
 * Compiles the XML form of an object description into a little-endian byte image in two passes.
 * readDescription parses the XML and has Reader turn the element tree into an Entry tree, checking
 * the reserved "qor:" elements and attributes. writeDescription has Writer number every string in
 * first-use order (collect), write a header with the string count and pool size, an offset table
 * in index order, the pool sorted by bytes, and then the entries depth-first as 16-bit indexes.
 * Errors read "file:line: message", and on failure the output tree or bytes are reset. Writer
 * keeps string_views into the Entry tree, so the tree must outlive the write.
 */
#include "DescriptionCompiler/DescriptionCompiler.h"

#include "DescriptionCompiler/XmlParser.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace qor::dc {

namespace {

constexpr std::string_view kReservedPrefix = "qor:";
constexpr std::string_view kRootElement = "qor:description";
constexpr std::string_view kEntryElement = "qor:entry";
constexpr std::string_view kAttrElement = "qor:attr";
constexpr std::string_view kNameAttribute = "qor:name";
constexpr std::string_view kTagAttribute = "qor:tag";
constexpr std::string_view kClassAttribute = "qor:class";

std::string located(std::string_view fileName, int line, const std::string& message) {
    std::string text(fileName);
    if (line > 0) text += ":" + std::to_string(line);
    return text + ": " + message;
}

// substr at 0 never throws; a name shorter than the prefix compares unequal.
bool isReserved(std::string_view name) {
    return name.substr(0, kReservedPrefix.size()) == kReservedPrefix;
}

// ---- XML element tree to entries ----------------------------------------------------------------

class Reader {
public:
    // fileName_ is only a view, so the caller's name must outlive the Reader.
    explicit Reader(std::string_view fileName) : fileName_(fileName) {}

    bool readEntry(const XmlElement& element, Entry& entry, bool isRoot);
    bool readAttrElement(const XmlElement& element, Attribute& attribute);

    std::string error;

private:
    bool fail(int line, const std::string& message) {
        error = located(fileName_, line, message);
        return false;
    }
    // Adds an attribute to the entry unless it already holds as many as a node may.
    bool addAttribute(Entry& entry, Attribute&& attribute) {
        // Checked before the push, so a node holds at most kMaxCount attributes, which fits the
        // 16-bit count written later.
        if (entry.attributes.size() == kMaxCount)
            return fail(attribute.line, "more than " + std::to_string(kMaxCount) + " attributes on one node");
        entry.attributes.push_back(std::move(attribute));
        return true;
    }

    std::string_view fileName_;
};

// The element name decides the tag: the root must be <qor:description>, <qor:entry> takes its tag
// from qor:tag, and any other name that is not reserved is the tag itself. Then come the
// attributes, then the children.
bool Reader::readEntry(const XmlElement& element, Entry& entry, bool isRoot) {
    entry.line = element.line;
    const std::string_view elementName = element.name;
    const bool isEntryElement = elementName == kEntryElement;
    if (isRoot) {
        if (elementName != kRootElement)
            return fail(element.line,
                        "the root element must be <qor:description>, not <" + element.name + ">");
    } else if (elementName == kRootElement) {
        return fail(element.line, "<qor:description> is only allowed as the root element");
    } else if (!isEntryElement && isReserved(elementName)) {
        return fail(element.line, "unknown element <" + element.name + ">");
    } else if (!isEntryElement) {
        entry.tag = element.name;
    }

    bool hasTag = false;
    for (const XmlAttribute& attribute : element.attributes) {
        const std::string_view name = attribute.name;
        if (!isReserved(name)) {
            // Attributes without the "qor:" prefix become object attributes, kept in document
            // order.
            if (!addAttribute(entry, {attribute.name, attribute.value, attribute.line})) return false;
        } else if (name == kNameAttribute) {
            entry.name = attribute.value;
        } else if (name == kClassAttribute) {
            // Any qor:class marks the node as a body holder, even an empty class value; the body
            // rules are checked after the children.
            entry.hasBody = true;
            entry.classTag = attribute.value;
        } else if (name == kTagAttribute) {
            if (!isRoot && !isEntryElement)
                return fail(attribute.line, "qor:tag is only allowed on <qor:entry> and <qor:description>");
            entry.tag = attribute.value;
            hasTag = true;
        } else {
            return fail(attribute.line, "unknown reserved attribute '" + attribute.name +
                                            "' (write an object attribute of that name as <qor:attr>)");
        }
    }
    if (isEntryElement && !hasTag) return fail(element.line, "<qor:entry> needs a qor:tag attribute");

    // Once a child entry has been seen, a later <qor:attr> is refused, so all attributes precede
    // the children.
    bool childSeen = false;
    for (const XmlElement& child : element.children) {
        if (child.name == kAttrElement) {
            if (childSeen)
                return fail(child.line,
                            "<qor:attr> must come before the child entries of <" + element.name + ">");
            Attribute attribute;
            if (!readAttrElement(child, attribute) || !addAttribute(entry, std::move(attribute)))
                return false;
        } else {
            childSeen = true;
            entry.children.emplace_back();
            // The reference from back() stays valid during the recursion, because the recursion
            // only grows the child's own vectors and never entry.children.
            if (!readEntry(child, entry.children.back(), false)) return false;
        }
    }

    // Checked after the children, so attributes given as <qor:attr> count too.
    if (entry.hasBody) {
        if (!entry.attributes.empty())
            return fail(entry.attributes.front().line,
                        "a node with qor:class holds only its template body; the attribute '" +
                            entry.attributes.front().name + "' is not allowed here");
        if (entry.children.size() != 1)
            return fail(element.line, "a node with qor:class must hold exactly one body entry, not " +
                                          std::to_string(entry.children.size()));
    }
    return true;
}

bool Reader::readAttrElement(const XmlElement& element, Attribute& attribute) {
    attribute.line = element.line;
    bool hasName = false, hasValue = false;
    for (const XmlAttribute& a : element.attributes) {
        // A repeated name or value attribute overwrites the earlier one.
        if (a.name == "name") {
            attribute.name = a.value;
            hasName = true;
        } else if (a.name == "value") {
            attribute.value = a.value;
            hasValue = true;
        } else {
            return fail(a.line, "<qor:attr> takes only 'name' and 'value', not '" + a.name + "'");
        }
    }
    if (!hasName || !hasValue) return fail(element.line, "<qor:attr> needs both 'name' and 'value'");
    // Any child element is refused.
    if (!element.children.empty()) return fail(element.children.front().line, "<qor:attr> has no content");
    return true;
}

// ---- entries to bytes ---------------------------------------------------------------------------

class Writer {
public:
    Writer(std::string_view fileName, std::vector<uint8_t>& out) : fileName_(fileName), out_(out) {}

    bool write(const Entry& root);

    std::string error;

private:
    bool fail(int line, const std::string& message) {
        error = located(fileName_, line, message);
        return false;
    }

    bool addString(const std::string& s, int line);
    bool collect(const Entry& entry);
    bool writeEntry(const Entry& entry);

    // at() throws for a string that collect never saw, so write() must collect the same tree
    // first; indexes run from 0 to 65535 and fit the cast.
    uint16_t indexOf(const std::string& s) const { return uint16_t(index_.at(s)); }
    void put16(uint32_t v) {
        out_.push_back(uint8_t(v));
        out_.push_back(uint8_t(v >> 8));
    }
    // Little-endian: 0x12345678 is written as 78 56 34 12.
    void put32(uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    }
    void patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_[at + size_t(i)] = uint8_t(v >> (8 * i));
    }

    std::string_view fileName_;
    std::vector<uint8_t>& out_;
    // The keys view strings in the Entry tree and the static empty string, so nothing here owns
    // its text.
    std::unordered_map<std::string_view, uint32_t> index_; // views into the entry tree
    std::vector<std::string_view> strings_;                // by index
};

bool Writer::addString(const std::string& s, int line) {
    // A repeated string keeps its first index.
    if (index_.count(s)) return true;
    if (strings_.size() == kMaxStrings)
        return fail(line,
                    "the description uses more than " + std::to_string(kMaxStrings) + " different strings");
    index_.emplace(s, uint32_t(strings_.size()));
    strings_.push_back(s);
    return true;
}

// Numbers the strings in the order of their first use.
bool Writer::collect(const Entry& entry) {
    // writeDescription accepts any Entry tree, so the body and count limits that Reader enforces
    // are checked again here.
    if (!addString(entry.tag, entry.line) || !addString(entry.name, entry.line)) return false;
    if (entry.hasBody) {
        if (!entry.attributes.empty() || entry.children.size() != 1)
            return fail(entry.line,
                        "a node with a template body needs exactly one body entry and no attributes");
        return addString(entry.classTag, entry.line) && collect(entry.children.front());
    }
    if (entry.attributes.size() > kMaxCount)
        return fail(entry.line, "more than " + std::to_string(kMaxCount) + " attributes on one node");
    if (entry.children.size() > kMaxCount)
        return fail(entry.line, "more than " + std::to_string(kMaxCount) + " children under one node");
    for (const Attribute& attribute : entry.attributes) {
        // An attribute with an unknown line (0) is reported at its entry's line.
        const int line = attribute.line > 0 ? attribute.line : entry.line;
        if (!addString(attribute.name, line) || !addString(attribute.value, line)) return false;
    }
    for (const Entry& child : entry.children)
        if (!collect(child)) return false;
    return true;
}

// Layout: tag and name as u16 indexes and a flag byte. With a body (flag 1), the class index, a
// u32 body length and the body entry follow; otherwise (flag 0) an attribute count, the name/value
// index pairs, a child count and the children.
bool Writer::writeEntry(const Entry& entry) {
    put16(indexOf(entry.tag));
    put16(indexOf(entry.name));
    if (entry.hasBody) {
        out_.push_back(1);
        put16(indexOf(entry.classTag));
        // A zero placeholder, patched once the body is written; the length excludes these 4 bytes.
        const size_t lengthAt = out_.size();
        put32(0);
        if (!writeEntry(entry.children.front())) return false;
        const uint64_t length = out_.size() - lengthAt - 4;
        if (length > kMaxBodyLength) return fail(entry.line, "the template body is longer than 4 GiB");
        patch32(lengthAt, uint32_t(length));
        return true;
    }
    out_.push_back(0);
    put16(uint32_t(entry.attributes.size()));
    for (const Attribute& attribute : entry.attributes) {
        put16(indexOf(attribute.name));
        put16(indexOf(attribute.value));
    }
    put16(uint32_t(entry.children.size()));
    for (const Entry& child : entry.children)
        if (!writeEntry(child)) return false;
    return true;
}

bool Writer::write(const Entry& root) {
    out_.clear();
    // Added first so the empty string is index 0; static so the view in index_ stays valid after
    // write returns.
    static const std::string empty;
    if (!addString(empty, 0) || !collect(root)) return false;

    // The pool holds the strings sorted by their bytes; the offsets table stays in index order.
    const size_t count = strings_.size();
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = uint32_t(i);
    // Compares the common prefix with memcmp, then puts the shorter first: "ab" < "abc" < "b".
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        const std::string_view x = strings_[a], y = strings_[b];
        const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        return c != 0 ? c < 0 : x.size() < y.size();
    });
    // Offsets count from the start of the offset table. For "", "b", "a": the table is 12 bytes,
    // the sorted pool is "", "a", "b", so the offsets are 12, 15, 13 in index order and position
    // ends at 17.
    const uint64_t tableSize = 4 * uint64_t(count);
    std::vector<uint32_t> offsets(count);
    uint64_t position = tableSize;
    for (uint32_t i : order) {
        // Checked before each offset is stored and once more after the loop, so neither an offset
        // nor the final size can pass 32 bits.
        if (position > 0xFFFFFFFFu) return fail(0, "the string pool is larger than 4 GiB");
        offsets[i] = uint32_t(position);
        position += strings_[i].size() + 1;
    }
    if (position > 0xFFFFFFFFu) return fail(0, "the string pool is larger than 4 GiB");

    // 8 header bytes plus the table and pool; the entries written afterwards grow the vector
    // further.
    out_.reserve(size_t(8 + position));
    put32(uint32_t(count));
    // The table and pool size together, 17 in the example above.
    put32(uint32_t(position));
    for (uint32_t offset : offsets)
        put32(offset);
    for (uint32_t i : order) {
        out_.insert(out_.end(), strings_[i].begin(), strings_[i].end());
        out_.push_back(0);
    }
    // The entries follow the pool directly.
    return writeEntry(root);
}

} // namespace

bool readDescription(std::string_view xml, std::string_view fileName, Entry& root, std::string& error) {
    // Reset at the start and again on failure, so a failed read never leaves a partial tree.
    root = Entry();
    XmlElement document;
    // Parse errors set error directly, without the Reader.
    if (!parseXml(xml, fileName, document, error)) return false;
    Reader reader(fileName);
    if (reader.readEntry(document, root, true)) return true;
    error = std::move(reader.error);
    root = Entry();
    return false;
}

bool writeDescription(const Entry& root, std::string_view fileName, std::vector<uint8_t>& out,
                      std::string& error) {
    Writer writer(fileName, out);
    if (writer.write(root)) return true;
    error = std::move(writer.error);
    // Cleared so that a failed write never leaves partial bytes in out.
    out.clear();
    return false;
}

bool compileDescription(std::string_view xml, std::string_view fileName, std::vector<uint8_t>& out,
                        std::string& error) {
    // Cleared first so that out is empty when reading fails before writeDescription runs.
    out.clear();
    Entry root;
    return readDescription(xml, fileName, root, error) && writeDescription(root, fileName, out, error);
}

} // namespace qor::dc

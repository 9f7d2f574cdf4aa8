// The object description compiler: reads the XML source form of a description (see
// docs/description-dialect.md) into a tree of entries and writes the compiled, little-endian
// description that the object loader reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::dc {

// Limits of the compiled form: strings are referred to by 16-bit indexes, counts are 16-bit and a
// stored template body's length is 32-bit.
inline constexpr size_t kMaxStrings = 65536;
inline constexpr size_t kMaxCount = 65535;
inline constexpr uint64_t kMaxBodyLength = 0xFFFFFFFFu;

struct Attribute {
    std::string name;
    std::string value;
    int line = 0; // source line, 0 when unknown
};

// One entry of a description: a tag, a name and a node. A plain node has attributes and children;
// a node that holds a stored template body has a class tag and exactly one entry in children, the
// body, and no attributes.
struct Entry {
    std::string tag;
    std::string name;
    bool hasBody = false;
    std::string classTag;
    std::vector<Attribute> attributes;
    std::vector<Entry> children;
    int line = 0; // source line, 0 when unknown
};

// XML source to a tree. The root entry is the document element <qor:description>. On failure returns
// false and sets error to "fileName:line: message".
bool readDescription(std::string_view xml, std::string_view fileName, Entry& root, std::string& error);

// Tree to compiled bytes (replacing out). Strings are numbered in the order of their first use in a
// depth-first walk (entry tag, entry name, then each attribute's name and value, then the children;
// for a node with a body: the class tag, then the body entry), index 0 being the empty string; the
// pool holds them sorted by their bytes. Refuses a tree that exceeds the limits above.
bool writeDescription(const Entry& root, std::string_view fileName, std::vector<uint8_t>& out,
                      std::string& error);

// readDescription followed by writeDescription.
bool compileDescription(std::string_view xml, std::string_view fileName, std::vector<uint8_t>& out,
                        std::string& error);

} // namespace qor::dc

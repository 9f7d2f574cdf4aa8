// A small, strict XML reader for the object description sources.
//
// It accepts a UTF-8 document made of an optional byte order mark, an optional XML declaration
// (version 1.0, encoding UTF-8), comments, whitespace and exactly one root element. Elements carry
// attributes (values in "..." or '...', with the five predefined entities and numeric character
// references) and child elements. Text between elements may only be whitespace: description values
// live in attributes. DOCTYPE, CDATA sections and processing instructions are refused. Anything that
// is not well-formed is reported as "file:line: message".
#pragma once

#include "DescriptionCompiler/DescriptionCompiler.h"

#include <string>
#include <string_view>
#include <vector>

namespace qor::dc {

// Elements may be nested at most this deep (the root element is level 1).
inline constexpr int kMaxXmlDepth = 256;

// An element may carry at most this many attributes: those of a description node (kMaxCount) and the
// three reserved ones (qor:name, qor:tag, qor:class). One more is refused as soon as it is read, as
// "more than 65535 attributes on one node": at least that many of them would be the node's.
inline constexpr size_t kMaxXmlAttributes = kMaxCount + 3;

struct XmlAttribute {
    std::string name;
    std::string value; // entities resolved, white space normalised as XML does for attribute values
    int line = 0;
};

struct XmlElement {
    std::string name;
    std::vector<XmlAttribute> attributes; // in document order, names unique
    std::vector<XmlElement> children;     // child elements in document order
    int line = 0;                         // line of the element's '<'
};

// Parses a whole document. On success fills root and returns true; otherwise returns false and sets
// error to "fileName:line: message".
bool parseXml(std::string_view text, std::string_view fileName, XmlElement& root, std::string& error);

} // namespace qor::dc

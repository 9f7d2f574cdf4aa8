// Attribute values and attribute maps.
//
// A CAttrValue holds one bool, real, 32-bit integer, string, untyped pointer or nothing (none). It is
// written in one type and may be read in any: a read in another type converts through the fixed
// six-by-six converter table and keeps the converted form in the value, so reading it again costs
// nothing until the next assignment. Text assigned with setString or setText is classified: integer
// text becomes an int, "true" and "false" become bools, empty text becomes none, anything else stays a
// string.
//
// Besides its content a value carries two pieces of bookkeeping for its owning object: the attribute
// handler thunk of the object's class (looked up once, then kept; valid while kHandlerKnown is set) and
// the link of the object's list of deferred handler calls (valid while kIsQueued is set). Assignments
// never touch either: a queued value stays queued while its content changes.
//
// CAttrMap is the ordered map from name to value that holds an object's attributes and an event's
// parameters. A value belongs to exactly one node and stays in place until the node is removed or the
// map is cleared or destroyed, so the deferred list may point into the map.
//
// Values and maps take no locks. A read may write a cached conversion, so it counts as a write when a
// value is shared between threads.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CMap.h"
#include "Core/CString.h"

#include <cstdint>

namespace qor {

class CObject;
class CError;
class CAttrValue;

// The attribute handler a class registers for an attribute name: called with the object and the
// stored value; returns null on success.
using CAttrHandlerThunk = CError* (*)(CObject* object, CAttrValue* value);

class CAttrValue : public CCheckedObject {
public:
    // Type codes; they index the converter table.
    enum Type : int32_t {
        kTypeBool = 0,
        kTypeReal = 1,
        kTypeInt = 2,
        kTypeString = 3,
        kTypePointer = 4,
        kTypeNone = 5,
    };
    static constexpr int kTypeCount = 6;

    // Bits of flags. The content bit of the value's own type is always set (a none value has none);
    // every other content bit marks a cached conversion of the same content.
    static constexpr uint32_t kHasBool = 0x01;
    static constexpr uint32_t kHasReal = 0x02;
    static constexpr uint32_t kHasInt = 0x04;
    static constexpr uint32_t kHasText = 0x08; // text is non-null while this is set
    static constexpr uint32_t kHasPointer = 0x10;
    static constexpr uint32_t kIsQueued = 0x20;     // on the owning object's deferred list
    static constexpr uint32_t kHandlerKnown = 0x40; // handlerThunk has been looked up
    static constexpr uint32_t kContentBits = 0x1F;
    static constexpr uint32_t kPlaceBits = kIsQueued | kHandlerKnown;

    // A converter writes the value's form in the target type into target (uint8_t* for bool, double*,
    // int32_t*, CString* or void**) and returns true, or returns false when there is no such form.
    using Converter = bool (*)(const CAttrValue& source, void* target);
    // Row: the value's type; column: the target type.
    static const Converter converters[kTypeCount][kTypeCount];

    // A new value is none, with no flags, no text and no links.
    CAttrValue() = default;
    // The copy of a map node: type and content as assign copies them, but on no deferred list and with
    // the handler still to be looked up (kIsQueued and kHandlerKnown clear, both links null).
    CAttrValue(const CAttrValue& other);
    // Same as assign: the destination keeps its own place bits and links.
    CAttrValue& operator=(const CAttrValue& other) {
        assign(other);
        return *this;
    }
    ~CAttrValue();

    // Assignment. Each keeps kIsQueued, kHandlerKnown, nextDeferred and handlerThunk and clears every
    // content bit it does not set itself.
    void setString(const CString& text); // classified
    void setText(const char* text);      // 8-bit, NUL-terminated, null counts as empty; classified
    // The text as typed: a string value even when it reads as a number or a truth word (empty: none).
    void setPlainString(const CString& text);
    void setInt(int32_t value);
    void setReal(double value);
    void setPointer(void* value);
    void assign(const CAttrValue& source); // type and content; a cached text form is not copied

    // Reading. A successful conversion is cached until the next assignment; a failed one gives the
    // default and runs again at the next read.
    bool getBool(bool def);
    int32_t getInt(int32_t def);
    double getReal(double def);
    void* getPointer(void* def);
    // The text form, owned by the value (valid until it is next assigned or destroyed), or the shared
    // empty string when the value has no text form (a pointer).
    const CString& getString();

    bool isQueued() const { return (flags & kIsQueued) != 0; }
    bool handlerKnown() const { return (flags & kHandlerKnown) != 0; }

    // The converters that do work; every other entry of the table is convertFails.
    static bool boolToInt(const CAttrValue& source, void* target);
    static bool boolToString(const CAttrValue& source, void* target);
    static bool realToInt(const CAttrValue& source, void* target);
    static bool realToString(const CAttrValue& source, void* target);
    static bool intToBool(const CAttrValue& source, void* target);
    static bool intToReal(const CAttrValue& source, void* target);
    static bool intToString(const CAttrValue& source, void* target);
    static bool stringToBool(const CAttrValue& source, void* target);
    static bool stringToReal(const CAttrValue& source, void* target);
    static bool stringToInt(const CAttrValue& source, void* target);
    static bool noneToBool(const CAttrValue& source, void* target);
    static bool noneToReal(const CAttrValue& source, void* target);
    static bool noneToInt(const CAttrValue& source, void* target);
    static bool noneToString(const CAttrValue& source, void* target);
    static bool convertFails(const CAttrValue& source, void* target);

    // Fields, in this order. The attribute machinery of the object reads and writes nextDeferred,
    // handlerThunk and the two place bits directly; content goes through the members above.
    CAttrValue* nextDeferred = nullptr;       // next on the owner's deferred list, while kIsQueued
    CAttrHandlerThunk handlerThunk = nullptr; // the class's handler or null, while kHandlerKnown
    uint32_t flags = 0;
    int32_t type = kTypeNone;
    uint8_t boolValue = 0;
    double realValue = 0.0;
    int32_t intValue = 0;
    CString* text = nullptr; // owned
    void* pointer = nullptr; // not owned

private:
    // Copies type, content bits and fields of source (text only for a string value).
    void copyContent(const CAttrValue& source);
    void dropText();
};

// The ordered map from attribute name to value. Keys order as CString keys do (code units as unsigned
// numbers, case-sensitive, both widths alike). Copies are deep, with the value copy rule of the
// CAttrValue copy constructor: the copied values are on no list and look their handlers up again.
class CAttrMap : public CMap<CString, CAttrValue> {
public:
    // The name's value; a new name is inserted as a none value. An existing value is returned
    // unchanged. (The node-returning form stays reachable as CMap<CString, CAttrValue>::findOrInsert.)
    CAttrValue& findOrInsert(const CString& name);
    // The same with the key stored as 8-bit text; null counts as empty.
    CAttrValue& findOrInsertText(const char* name);
};

} // namespace qor

// The framework string: 8-bit (Latin-1) or 16-bit (BMP) characters, a 36-byte inline buffer for short
// texts and a pool block for longer ones. Also the string array and the string key order of the maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CArray.h"
#include "Core/CMap.h"

namespace qor {

class CStringArray;

class CString {
public:
    // Bytes held inside the object, terminator included: 35 8-bit or 17 16-bit characters.
    static constexpr int kInlineBytes = 36;

    CString();
    CString(const char* text); // NUL-terminated Latin-1; null gives the empty string
    CString(const CString& other);
    // A moved-from string is empty, 8-bit and inline again.
    CString(CString&& other) noexcept;
    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    ~CString();

    // Strings allocated by themselves (array elements, error lines) come from the pool.
    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;
    static void* operator new[](std::size_t size);
    static void operator delete[](void* p) noexcept;

    // The process-wide empty 8-bit string; never written after set-up.
    static const CString& empty();

    // Storage.
    void resize(int length, bool keepContents);
    void widen();  // 8-bit -> 16-bit in place (no effect on a 16-bit string)
    void narrow(); // 16-bit -> 8-bit in place, keeping the low byte (no effect on an 8-bit string)

    // Assignment.
    void assign(const CString& source);
    void assignText(const char* text);
    // UTF-8 in: one character a code point, a code point above 0xFFFF kept as its low 16 bits; a
    // character that would be a surrogate unit (0xD800..0xDFFF) is stored as U+FFFD, one above 0xFFFF
    // whose low 16 bits are 0 is left out. The result writes out as UTF-8 that reads back to the same string.
    void assignUtf8(const char* utf8);

    // Appending and editing.
    void append(const CString& other);
    void appendText(const char* text);
    void replace(int position, int count, const char* text);

    // Queries and pieces.
    static int compare(const CString& a, const CString& b);
    bool equalsText(const char* text) const;
    int find(char character, int start = 0) const;
    CString mid(int start, int count = -1) const;
    CString trim() const;
    void split(CStringArray& out, int separator, bool skipEmpty) const;

    // Clipboard.
    void getFromClipboard();
    void copyToClipboard() const;

    // Formatting, matching and number text (CStringFormat.cpp).
    CString format(const CStringArray& args) const;
    bool matchWildcard(const CString& pattern, int textPos = 0, int patternPos = 0) const;
    static CString fromInt(int value, int minDigits = 0, int radix = 10);
    static CString fromReal(double value, int decimals);
    int toInt(int def, bool* ok = nullptr) const;
    // Decimal text: an optional "-" as the very first character, digits, at most one separator ("."
    // or ","), digits. The empty text, "-" and "." read as 0 with *ok true; any other character
    // anywhere sets *ok false and gives 0. Integer digits beyond 64 bits continue in double arithmetic,
    // fraction digits after the 18th are checked but ignored, and a text whose value is not a finite
    // double is refused like an invalid one. "-0" gives negative zero.
    double toReal(bool* ok = nullptr) const;

    // Accessors.
    int length() const { return m_length; }
    bool isWide() const { return m_wide != 0; }
    bool isEmpty() const { return m_length == 0; }
    bool isInline() const { return m_data == m_inline.bytes; }
    // Bytes of the heap block, or kInlineBytes while the text is inline.
    int capacity() const { return isInline() ? kInlineBytes : m_capacity; }
    // Code unit at index (0..length), zero-extended; no bounds check.
    uint32_t charAt(int index) const {
        return m_wide ? static_cast<const char16_t*>(m_data)[index]
                      : static_cast<const unsigned char*>(m_data)[index];
    }
    // The characters; data8 is meaningful for 8-bit strings, data16 for 16-bit ones.
    const char* data8() const { return static_cast<const char*>(m_data); }
    char* data8() { return static_cast<char*>(m_data); }
    const char16_t* data16() const { return static_cast<const char16_t*>(m_data); }
    char16_t* data16() { return static_cast<char16_t*>(m_data); }

    // Conversions for system interfaces, logs and tests.
    std::string toUtf8() const;   // <0x80 one byte, <0x800 two, 0xD800..0xDFFF dropped, others three
    std::string toNarrow() const; // the low byte of each character
    std::u16string toUtf16() const;
    static CString fromUtf16(const char16_t* text, int len = -1); // 16-bit (null: empty 8-bit)

    bool operator==(const CString& other) const { return compare(*this, other) == 0; }
    bool operator!=(const CString& other) const { return compare(*this, other) != 0; }
    bool operator<(const CString& other) const { return compare(*this, other) < 0; }

private:
    bool pointsIntoStorage(const void* p) const;
    void appendUnit(uint32_t c);
    void setBlock(int bytes, bool keepContents, int keepBytes);

    // Field order is part of the design: inline buffer, data, capacity, length, wide.
    union InlineBuffer {
        char bytes[kInlineBytes];
        char16_t units[kInlineBytes / 2];
    } m_inline;
    void* m_data;       // m_inline or a pool block
    int32_t m_capacity; // size of the pool block; unused while inline
    int32_t m_length;   // characters, terminator not counted
    uint8_t m_wide;     // 0: 8-bit, 1: 16-bit
};

// Integer text (decimal, or hexadecimal after "0x", "0X", "#" or "$"; optional leading "-").
// Gives 0 and *ok = false on invalid text; the value wraps modulo 2^32.
int parseInt(const char* text, bool* ok = nullptr);
int parseIntW(const char16_t* text, bool* ok = nullptr);
// Rounds halves away from zero: 2.5 -> 3, -2.5 -> -3.
double roundHalfAway(double value);

// String keys order by their code units as unsigned numbers, across both widths.
template <>
struct CKeyCompare<CString> {
    static int compare(const CString& a, const CString& b) { return CString::compare(a, b); }
};

// An owning array of heap strings.
class CStringArray : public CPtrArray<CString> {
public:
    CStringArray() = default;
    CStringArray(const CStringArray& other) : CPtrArray<CString>() { assign(other); }
    CStringArray& operator=(const CStringArray& other) { return assign(other); }

    // Appends a new copy of the string (same width and characters).
    CString* append(const CString& text);
    // Appends a new empty 8-bit string.
    CString* appendNew();
    // Makes this array a deep copy of the other; the storage is kept and grown by the 2n + 1 rule.
    CStringArray& assign(const CStringArray& other);
};

} // namespace qor

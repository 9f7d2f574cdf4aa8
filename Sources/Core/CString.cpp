// The framework string: storage, widths, UTF-8 input, copying, editing, queries and the clipboard.
#include "Core/CString.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Core/CSmallBlockAllocator.h"
#include "Core/StreamSupport.h"
#include "Platform/Clipboard.h"

namespace qor {

namespace {

// Growth slack of a heap block: 8 bytes for 8-bit text, 16 for 16-bit text.
constexpr int kSlack8 = 8;
constexpr int kSlack16 = 16;

[[noreturn]] void stringTooLong(int64_t bytes) {
    std::fprintf(stderr, "qor: a string of %lld bytes exceeds the 32-bit size limit\n",
                 static_cast<long long>(bytes));
    std::abort();
}

void* checkedBlock(void* block, int64_t bytes) {
    if (block == nullptr) {
        std::fprintf(stderr, "qor: out of memory allocating a string block of %lld bytes\n",
                     static_cast<long long>(bytes));
        std::abort();
    }
    return block;
}

inline bool isTrimSpace(uint32_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction, destruction, allocation

CString::CString() : m_data(m_inline.bytes), m_capacity(0), m_length(0), m_wide(0) {
    m_inline.bytes[0] = 0;
}

CString::CString(const char* text) : CString() {
    if (text == nullptr) return;
    const size_t len = std::strlen(text);
    if (len > static_cast<size_t>(INT_MAX - 1)) stringTooLong(static_cast<int64_t>(len));
    resize(static_cast<int>(len), false);
    std::memcpy(m_data, text, len);
}

CString::CString(const CString& other) : CString() {
    assign(other);
}

CString::CString(CString&& other) noexcept : CString() {
    if (other.isInline()) {
        std::memcpy(m_inline.bytes, other.m_inline.bytes, kInlineBytes);
        m_length = other.m_length;
        m_wide = other.m_wide;
    } else {
        m_data = other.m_data;
        m_capacity = other.m_capacity;
        m_length = other.m_length;
        m_wide = other.m_wide;
    }
    other.m_data = other.m_inline.bytes;
    other.m_length = 0;
    other.m_wide = 0;
    other.m_inline.bytes[0] = 0;
}

CString& CString::operator=(const CString& other) {
    assign(other);
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    if (&other == this) return *this;
    if (other.isInline()) {
        assign(other);
    } else {
        if (!isInline()) CSmallBlockAllocator::release(m_data);
        m_data = other.m_data;
        m_capacity = other.m_capacity;
        m_length = other.m_length;
        m_wide = other.m_wide;
    }
    other.m_data = other.m_inline.bytes;
    other.m_length = 0;
    other.m_wide = 0;
    other.m_inline.bytes[0] = 0;
    return *this;
}

CString::~CString() {
    if (!isInline()) CSmallBlockAllocator::release(m_data);
}

void* CString::operator new(std::size_t size) {
    return checkedBlock(CSmallBlockAllocator::allocate(size), static_cast<int64_t>(size));
}

void CString::operator delete(void* p) noexcept {
    if (p != nullptr) CSmallBlockAllocator::release(p);
}

void* CString::operator new[](std::size_t size) {
    return checkedBlock(CSmallBlockAllocator::allocate(size), static_cast<int64_t>(size));
}

void CString::operator delete[](void* p) noexcept {
    if (p != nullptr) CSmallBlockAllocator::release(p);
}

// The shared empty string lives in static storage and is never destroyed: it owns no block, so
// nothing is lost, and static objects of any translation unit may use it in their constructors
// and destructors whatever the order of set-up and teardown.
const CString& CString::empty() {
    alignas(CString) static unsigned char storage[sizeof(CString)];
    static const CString* const instance = ::new (static_cast<void*>(storage)) CString();
    return *instance;
}

// ---------------------------------------------------------------------------------------------
// Storage

bool CString::pointsIntoStorage(const void* p) const {
    const auto addr = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(m_data);
    const auto bytes = static_cast<uintptr_t>(capacity());
    return addr >= start && addr < start + bytes;
}

// Moves the characters to a heap block of the given size. keepBytes is what survives when contents
// are kept (the old characters and terminator).
void CString::setBlock(int bytes, bool keepContents, int keepBytes) {
    if (isInline()) {
        void* block = checkedBlock(CSmallBlockAllocator::allocate(static_cast<uint64_t>(bytes)), bytes);
        if (keepContents) std::memcpy(block, m_inline.bytes, static_cast<size_t>(std::min(keepBytes, bytes)));
        m_data = block;
    } else if (keepContents) {
        m_data = checkedBlock(CSmallBlockAllocator::reallocate(m_data, static_cast<uint64_t>(bytes)), bytes);
    } else {
        CSmallBlockAllocator::release(m_data);
        m_data = checkedBlock(CSmallBlockAllocator::allocate(static_cast<uint64_t>(bytes)), bytes);
    }
    m_capacity = bytes;
}

// The one place where storage changes. An inline string moves to the heap when it needs more than
// 36 bytes; a heap block grows with 8 (16) bytes of slack and shrinks to the exact need only when
// it is at least twice that, so text that is built up and cut back does not reallocate each step.
void CString::resize(int length, bool keepContents) {
    if (length < 0) length = 0;
    const int unit = m_wide ? 2 : 1;
    const int64_t need = (static_cast<int64_t>(length) + 1) * unit;
    const int64_t grown = need + (m_wide ? kSlack16 : kSlack8);
    if (grown > INT_MAX) stringTooLong(grown);
    const int keepBytes = (m_length + 1) * unit;

    if (isInline()) {
        if (need > kInlineBytes) setBlock(static_cast<int>(grown), keepContents, keepBytes);
    } else if (need > m_capacity) {
        setBlock(static_cast<int>(grown), keepContents, keepBytes);
    } else if (m_capacity >= 2 * need) {
        setBlock(static_cast<int>(need), keepContents, keepBytes);
    }

    m_length = length;
    if (m_wide)
        static_cast<char16_t*>(m_data)[length] = 0;
    else
        static_cast<char*>(m_data)[length] = 0;
}

// Widening allocates exactly what it needs, without slack, and converts from the last character
// (the terminator) to the first so that the conversion runs in place.
void CString::widen() {
    if (m_wide) return;
    const int64_t need = 2 * static_cast<int64_t>(m_length) + 2;
    if (need > INT_MAX) stringTooLong(need);
    if (isInline()) {
        if (need > kInlineBytes) {
            void* block = checkedBlock(CSmallBlockAllocator::allocate(static_cast<uint64_t>(need)), need);
            std::memcpy(block, m_inline.bytes, static_cast<size_t>(m_length) + 1);
            m_data = block;
            m_capacity = static_cast<int32_t>(need);
        }
    } else if (m_capacity < need) {
        m_data = checkedBlock(CSmallBlockAllocator::reallocate(m_data, static_cast<uint64_t>(need)), need);
        m_capacity = static_cast<int32_t>(need);
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(m_data);
    char16_t* units = static_cast<char16_t*>(m_data);
    for (int i = m_length; i >= 0; --i)
        units[i] = bytes[i];
    m_wide = 1;
}

// Keeps the low byte of each character, first to last, in place; the block stays as it is.
void CString::narrow() {
    if (!m_wide) return;
    const char16_t* units = static_cast<const char16_t*>(m_data);
    char* bytes = static_cast<char*>(m_data);
    for (int i = 0; i <= m_length; ++i)
        bytes[i] = static_cast<char>(units[i] & 0xFF);
    m_wide = 0;
}

// ---------------------------------------------------------------------------------------------
// Assignment

void CString::assign(const CString& source) {
    if (&source == this) return;
    if (source.m_wide) {
        if (!m_wide) {
            resize(0, false);
            widen();
        }
    } else if (m_wide) {
        resize(0, false);
        narrow();
    }
    const int len = source.m_length;
    resize(len, false);
    std::memcpy(m_data, source.m_data, static_cast<size_t>(len) * (m_wide ? 2 : 1));
}

void CString::assignText(const char* text) {
    if (text != nullptr && pointsIntoStorage(text)) {
        const CString copy(text);
        assign(copy);
        return;
    }
    if (m_wide) {
        resize(0, false);
        narrow();
    }
    const size_t len = text != nullptr ? std::strlen(text) : 0;
    if (len > static_cast<size_t>(INT_MAX - 1)) stringTooLong(static_cast<int64_t>(len));
    resize(static_cast<int>(len), false);
    if (len != 0) std::memcpy(m_data, text, len);
}

// UTF-8 in. The string starts empty and 8-bit and widens at the first code point of 256 or above;
// each code point is stored as streams::storedCharacter() gives it (low 16 bits, U+FFFD for a surrogate
// unit, nothing for a unit that would be 0), the same rule as the stream and text-line readers. Stray
// continuation bytes and the lead bytes 0xF8..0xFF are skipped; continuation bytes are taken by their
// low six bits. Storage grows in steps of 32 characters. The terminating NUL ends the text even inside
// a multi-byte sequence: the decoder never reads past it.
void CString::assignUtf8(const char* utf8) {
    if (utf8 != nullptr && pointsIntoStorage(utf8)) {
        const std::string copy(utf8);
        assignUtf8(copy.c_str());
        return;
    }
    resize(0, false);
    if (m_wide) narrow();
    if (utf8 == nullptr) return;

    // The loop keeps the storage in locals (stores through a byte pointer could otherwise alias the
    // fields) and refreshes them after each resize or widen.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    int count = 0;
    int reserved = m_length;
    bool wide = false;
    unsigned char* bytes = static_cast<unsigned char*>(m_data);
    char16_t* units = nullptr;
    while (*p != 0) {
        const int length = streams::utf8SequenceLength(*p);
        if (length == 0) {
            ++p; // stray continuation byte or 0xF8..0xFF
            continue;
        }
        bool cut = false;
        for (int k = 1; k < length && !cut; ++k)
            cut = p[k] == 0;
        if (cut) break;
        const uint32_t cp = streams::utf8Decode(p, length);
        p += length;
        if (cp == 0) break;
        const uint32_t unit = streams::storedCharacter(cp);
        if (unit == streams::kNoCharacter) continue;

        if (count == reserved) {
            resize(reserved + 32, true);
            reserved = m_length;
            bytes = static_cast<unsigned char*>(m_data);
            units = static_cast<char16_t*>(m_data);
        }
        if (!wide && cp >= 256) {
            widen();
            wide = true;
            units = static_cast<char16_t*>(m_data);
        }
        if (wide)
            units[count] = static_cast<char16_t>(unit);
        else
            bytes[count] = static_cast<unsigned char>(unit);
        ++count;
    }
    resize(count, true);
}

// ---------------------------------------------------------------------------------------------
// Appending and editing

void CString::append(const CString& other) {
    const int oldLength = m_length;
    const int addLength = other.m_length; // read before resizing: other may be this string
    if (!m_wide && other.m_wide) widen();
    const int64_t total = static_cast<int64_t>(oldLength) + addLength;
    if (total > INT_MAX - 1) stringTooLong(total);
    resize(static_cast<int>(total), true);
    if (m_wide) {
        char16_t* dst = static_cast<char16_t*>(m_data) + oldLength;
        if (other.m_wide) {
            std::memcpy(dst, other.m_data, static_cast<size_t>(addLength) * 2);
        } else {
            const unsigned char* src = static_cast<const unsigned char*>(other.m_data);
            for (int i = 0; i < addLength; ++i)
                dst[i] = src[i];
        }
    } else {
        std::memcpy(static_cast<char*>(m_data) + oldLength, other.m_data, static_cast<size_t>(addLength));
    }
}

void CString::appendText(const char* text) {
    if (text == nullptr) return;
    if (pointsIntoStorage(text)) {
        const CString copy(text);
        appendText(copy.data8());
        return;
    }
    const size_t addLength = std::strlen(text);
    const int oldLength = m_length;
    const int64_t total = static_cast<int64_t>(oldLength) + static_cast<int64_t>(addLength);
    if (total > INT_MAX - 1) stringTooLong(total);
    resize(static_cast<int>(total), true);
    if (m_wide) {
        char16_t* dst = static_cast<char16_t*>(m_data) + oldLength;
        const unsigned char* src = reinterpret_cast<const unsigned char*>(text);
        for (size_t i = 0; i < addLength; ++i)
            dst[i] = src[i];
    } else {
        std::memcpy(static_cast<char*>(m_data) + oldLength, text, addLength);
    }
}

// Head (the first position characters), then the 8-bit text, then the tail from position + count.
// The result is built apart and then assigned, so the text may point into this string.
void CString::replace(int position, int count, const char* text) {
    if (position < 0) position = 0; // negative positions are not used; treated as 0
    CString result = position > 0 ? mid(0, position) : CString();
    result.appendText(text);
    int64_t tailStart = static_cast<int64_t>(position) + count;
    if (tailStart < 0) tailStart = 0;
    if (tailStart < m_length) result.append(mid(static_cast<int>(tailStart)));
    *this = std::move(result);
}

// ---------------------------------------------------------------------------------------------
// Queries and pieces

int CString::compare(const CString& a, const CString& b) {
    if (!a.m_wide && !b.m_wide) {
        const int r = std::strcmp(a.data8(), b.data8()); // compares as unsigned char
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    for (int i = 0;; ++i) {
        const uint32_t ca = a.charAt(i);
        const uint32_t cb = b.charAt(i);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

bool CString::equalsText(const char* text) const {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    for (int i = 0;; ++i) {
        const uint32_t c = charAt(i);
        if (c != t[i]) return false;
        if (c == 0) return true;
    }
}

int CString::find(char character, int start) const {
    if (start < 0) start = 0; // negative starts are not used; treated as 0
    if (start >= m_length) return -1;
    const uint32_t wanted = static_cast<unsigned char>(character);
    for (int i = start; i < m_length; ++i) {
        const uint32_t c = charAt(i);
        if (c == 0) break;
        if (c == wanted) return i;
    }
    return -1;
}

CString CString::mid(int start, int count) const {
    if (start < 0) start = 0; // negative starts are not used; treated as 0
    int64_t n = count;
    if (count == -1 || static_cast<int64_t>(start) + count > m_length)
        n = static_cast<int64_t>(m_length) - start;
    CString result;
    if (n <= 0) return result;
    if (m_wide) result.widen();
    result.resize(static_cast<int>(n), false);
    const int unit = m_wide ? 2 : 1;
    std::memcpy(result.m_data, static_cast<const char*>(m_data) + static_cast<size_t>(start) * unit,
                static_cast<size_t>(n) * unit);
    return result;
}

// Whitespace is exactly tab, line feed, carriage return and space.
CString CString::trim() const {
    int first = 0;
    while (first < m_length && isTrimSpace(charAt(first)))
        ++first;
    if (first == m_length) return CString();
    int last = m_length - 1;
    while (last > first && isTrimSpace(charAt(last)))
        --last;
    return mid(first, last - first + 1);
}

void CString::split(CStringArray& out, int separator, bool skipEmpty) const {
    out.clearOwned();
    int pos = 0;
    for (;;) {
        if (pos >= m_length) {
            if (!skipEmpty && pos >= 1) out.appendNew(); // the text ended with a separator
            return;
        }
        int sep = -1;
        for (int i = pos; i < m_length; ++i) {
            if (static_cast<int>(charAt(i)) == separator) {
                sep = i;
                break;
            }
        }
        if (sep < 0) {
            *out.appendNew() = mid(pos);
            return;
        }
        if (sep > pos)
            *out.appendNew() = mid(pos, sep - pos);
        else if (!skipEmpty)
            out.appendNew();
        pos = sep + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Clipboard

void CString::getFromClipboard() {
    resize(0, false);
    std::u16string text;
    if (!sys::clipboardGetText(text)) return;
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    if (text.size() > static_cast<size_t>(INT_MAX / 2 - 1)) return; // beyond the string's size limit
    assign(fromUtf16(text.data(), static_cast<int>(text.size())));
}

void CString::copyToClipboard() const {
    sys::clipboardSetText(toUtf16());
}

// ---------------------------------------------------------------------------------------------
// Conversions

std::string CString::toUtf8() const {
    std::string out;
    out.reserve(static_cast<size_t>(m_length) * (m_wide ? 3 : 2));
    for (int i = 0; i < m_length; ++i) {
        const uint32_t c = charAt(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // surrogate values are not written
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string CString::toNarrow() const {
    if (!m_wide) return std::string(data8(), static_cast<size_t>(m_length));
    std::string out(static_cast<size_t>(m_length), '\0');
    for (int i = 0; i < m_length; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(data16()[i] & 0xFF);
    return out;
}

std::u16string CString::toUtf16() const {
    if (m_wide) return std::u16string(data16(), static_cast<size_t>(m_length));
    std::u16string out(static_cast<size_t>(m_length), u'\0');
    const unsigned char* src = static_cast<const unsigned char*>(m_data);
    for (int i = 0; i < m_length; ++i)
        out[static_cast<size_t>(i)] = src[i];
    return out;
}

CString CString::fromUtf16(const char16_t* text, int len) {
    CString result;
    if (text == nullptr) return result;
    if (len < 0) {
        len = 0;
        while (text[len] != 0)
            ++len;
    }
    result.widen();
    result.resize(len, false);
    std::memcpy(result.m_data, text, static_cast<size_t>(len) * 2);
    return result;
}

// ---------------------------------------------------------------------------------------------
// CStringArray

CString* CStringArray::append(const CString& text) {
    CString* copy = new CString(text);
    CPtrArray<CString>::append(copy);
    return copy;
}

CString* CStringArray::appendNew() {
    CString* item = new CString();
    CPtrArray<CString>::append(item);
    return item;
}

CStringArray& CStringArray::assign(const CStringArray& other) {
    if (&other == this) return *this;
    const int wanted = other.count();
    if (capacity() < wanted) {
        int m = capacity();
        while (m < wanted)
            m = 2 * m + 1;
        setCapacity(m);
    }
    while (count() > 0) {
        const int last = count() - 1;
        CString* item = *at(last);
        setCount(last);
        delete item;
    }
    for (int i = 0; i < wanted; ++i) {
        const CString* item = *other.at(i);
        if (item != nullptr)
            append(*item);
        else
            CPtrArray<CString>::append(nullptr);
    }
    return *this;
}

} // namespace qor

// Small helpers shared by the stream classes and the string's UTF-8 reader (not a public interface).
#pragma once

#include <cstdint>

#include "Core/CString.h"

namespace qor::streams {

// Bytes of the UTF-8 sequence a lead byte announces: 1 for 0x00-0x7F, 2 for 0xC0-0xDF, 3 for 0xE0-0xEF,
// 4 for 0xF0-0xF7, and 0 for a byte that cannot start a sequence (0x80-0xBF, 0xF8-0xFF), which readers
// skip.
inline int utf8SequenceLength(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    return 0;
}

// Decodes one sequence of the given length (from utf8SequenceLength). The following bytes are not
// tested for the continuation pattern; their low six bits are used as they are.
inline uint32_t utf8Decode(const uint8_t* p, int length) {
    switch (length) {
    case 1:
        return p[0];
    case 2:
        return uint32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    case 3:
        return uint32_t(p[0] & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    default:
        return uint32_t(p[0] & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 |
               (p[3] & 0x3F);
    }
}

// What a decoded value (not 0) is stored as in a string: a 16-bit string holds one unit a character and
// no surrogate pairs, so a value above 0xFFFF keeps its low 16 bits. When those are all zero the unit
// would be a character 0 inside the string, cutting it short for every reader, so nothing is stored
// (kNoCharacter). A unit from 0xD800 to 0xDFFF (an encoded surrogate, or a value above 0xFFFF whose low
// bits fall there) becomes U+FFFD: the UTF-8 writer drops surrogate units, so storing one would lose
// the character, and with it the order and identity of names, at the next save. Every character a
// reader stores thus writes out as UTF-8 that reads back to the same character.
inline constexpr uint32_t kNoCharacter = 0xFFFFFFFFu;
inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

inline constexpr uint32_t storedCharacter(uint32_t value) {
    const uint32_t unit = value & 0xFFFF;
    if (value > 0xFFFF && unit == 0) return kNoCharacter;
    if (unit >= 0xD800 && unit <= 0xDFFF) return kReplacementCharacter;
    return unit;
}

// Appends characters to a string that was given room beforehand: 8-bit while every value is below 256
// (and the string was 8-bit to begin with), 16-bit from the first value of 256 or more; each value is
// stored as storedCharacter() gives it.
class CharSink {
public:
    // The string is given `room` characters of working length (its width stays).
    CharSink(CString& target, int room) : m_target(target) {
        m_target.resize(room, false);
        m_room = room;
    }
    void put(uint32_t value) {
        const uint32_t unit = storedCharacter(value);
        if (unit == kNoCharacter) return;
        if (m_count == m_room) grow(m_room + (m_room < 40 ? 40 : m_room));
        if (!m_target.isWide()) {
            if (value < 256) {
                m_target.data8()[m_count++] = static_cast<char>(value);
                return;
            }
            m_target.widen();
        }
        m_target.data16()[m_count++] = static_cast<char16_t>(unit);
    }
    // Lengthens the working room to `room` characters, keeping the content.
    void grow(int room) {
        m_target.resize(room, true);
        m_room = room;
    }
    int count() const { return m_count; }
    int room() const { return m_room; }
    // Cuts the string to the characters put.
    void finish() { m_target.resize(m_count, true); }

private:
    CString& m_target;
    int m_room = 0;
    int m_count = 0;
};

// Decimal text of a 64-bit integer.
CString decimal(int64_t value);

} // namespace qor::streams

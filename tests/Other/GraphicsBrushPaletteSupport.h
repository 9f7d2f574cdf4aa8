// Helpers of the brush, brush-set and palette tests: a byte builder for records, a stream without
// direct memory, a debug-log recorder, and the sample brush set and palettes.
#pragma once

#include "TestErrors.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CString.h"

namespace graphicstest {

using Bytes = std::vector<uint8_t>;

// Little-endian record bytes, built field by field.
class Builder {
public:
    Builder& i32(int32_t v) { return u32(uint32_t(v)); }
    Builder& u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Builder& f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i)
            bytes.push_back(uint8_t(bits >> (8 * i)));
        return *this;
    }
    // A stream string: byte count, then the bytes (8-bit ASCII here).
    Builder& str(const std::string& s) {
        u32(uint32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Builder& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Builder& fill(size_t n, uint8_t v) {
        bytes.insert(bytes.end(), n, v);
        return *this;
    }
    Bytes bytes;
};

// An input stream over bytes that offers no direct memory and cannot tell its size (like a stream
// of an unknown length).
class NoDirectReader : public qor::CInputStream {
public:
    NoDirectReader(const void* data, int32_t size) : m_reader(data, size) {}
    qor::CError* consume(int32_t count) override { return m_reader.consume(count); }
    qor::CError* read(void* destination, int32_t count) override { return m_reader.read(destination, count); }
    int32_t position() const { return m_reader.position(); }

private:
    qor::CMemoryReader m_reader;
};

// Collects the debug-log lines written while it lives.
class LogRecorder : public qor::CDebugLogHook {
public:
    LogRecorder() { qor::setDebugLogHook(this); }
    ~LogRecorder() override { qor::setDebugLogHook(nullptr); }
    void debugLine(const qor::CString& line) override { lines.push_back(line.toUtf8()); }
    std::vector<std::string> lines;
};

using qortest::errorText;

// A stamp byte that tells stamp, brush variant and pixel apart.
inline uint8_t stampByte(int variantTag, int stamp, int pixel) {
    return uint8_t(variantTag * 31 + stamp * 7 + pixel);
}

struct BrushVariantSpec {
    double scale;
    int32_t size;
    double centre;
};

struct BrushSpec {
    double width;
    int32_t bits;
    std::vector<BrushVariantSpec> variants;
};

// A brush record with well-formed stamps; every byte of a variant's stamps follows stampByte with the
// variant's index as its tag.
inline void appendBrush(Builder& b, const BrushSpec& brush) {
    b.f64(brush.width).i32(brush.bits).i32(int32_t(brush.variants.size()));
    for (const BrushVariantSpec& v : brush.variants)
        b.f64(v.scale);
    int tag = 0;
    for (const BrushVariantSpec& v : brush.variants) {
        const int stamps = 1 << (2 * brush.bits);
        const int pixels = v.size * v.size;
        b.i32(v.size).f64(v.centre).u32(uint32_t(stamps * pixels));
        for (int s = 0; s < stamps; ++s)
            for (int p = 0; p < pixels; ++p)
                b.bytes.push_back(stampByte(tag, s, p));
        ++tag;
    }
}

// The embedded brush set's shape: four brushes of 4 sub-pixel bits with variants for 0.8, 1.0, 1.25.
inline std::vector<BrushSpec> sampleBrushes() {
    return {
        {0.0, 4, {{0.8, 2, 0.5}, {1.0, 2, 0.5}, {1.25, 2, 0.5}}},
        {1.48, 4, {{0.8, 4, 1.092}, {1.0, 4, 1.24}, {1.25, 4, 1.425}}},
        {2.5, 4, {{0.8, 4, 1.5}, {1.0, 5, 1.75}, {1.25, 6, 2.0625}}},
        {4.5, 4, {{0.8, 6, 2.3}, {1.0, 7, 2.75}, {1.25, 8, 3.3125}}},
    };
}

inline Bytes brushSetBytes(const std::vector<BrushSpec>& brushes, uint32_t version = 1) {
    Builder b;
    b.u32(version).i32(int32_t(brushes.size()));
    for (const BrushSpec& brush : brushes)
        appendBrush(b, brush);
    return b.bytes;
}

// A colour record: opacity, then red, green and blue ramps derived from `seed`.
inline Bytes colorRecord(double opacity, uint8_t seed) {
    Builder b;
    b.f64(opacity);
    for (int i = 0; i < 256; ++i)
        b.bytes.push_back(uint8_t(seed + i));
    for (int i = 0; i < 256; ++i)
        b.bytes.push_back(uint8_t(seed * 3 + 255 - i));
    for (int i = 0; i < 256; ++i)
        b.bytes.push_back(uint8_t((seed ^ 0x5A) + 2 * i));
    return b.bytes;
}

struct ColorSpec {
    std::string name;
    double opacity;
    uint8_t seed;
};

struct GradientSpec {
    std::string name;
    int32_t steps;
};

inline Bytes paletteBytes(const std::vector<ColorSpec>& colors, const std::vector<GradientSpec>& gradients,
                          uint32_t version = 1) {
    Builder b;
    b.u32(version).i32(int32_t(colors.size()));
    for (const ColorSpec& c : colors)
        b.str(c.name).raw(colorRecord(c.opacity, c.seed));
    b.i32(int32_t(gradients.size()));
    for (const GradientSpec& g : gradients)
        b.str(g.name).i32(g.steps);
    return b.bytes;
}

// A small palette in the embedded palettes' style: plain names, the 32 steps of "Alarm" (seed 100 + k)
// and its gradient entry, with "Default" at opacity 0.9.
inline std::vector<ColorSpec> sampleColors() {
    std::vector<ColorSpec> colors = {
        {"Default", 0.9, 1},
        {"Action", 1.0, 2},
        {"Action_Hover", 1.0, 3},
        {"CSSelectBG", 0.25, 4},
    };
    for (int k = 0; k < 32; ++k)
        colors.push_back({"Alarm|" + std::to_string(k), 1.0, uint8_t(100 + k)});
    return colors;
}

inline std::vector<GradientSpec> sampleGradients() {
    return {{"Alarm", 32}, {"Bypass_Active", 32}};
}

} // namespace graphicstest

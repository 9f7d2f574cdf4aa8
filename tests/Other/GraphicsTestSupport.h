// Helpers shared by the graphics-format tests, fuzz targets and benchmarks: byte builders for the
// records, a reader without direct memory, a scope that sets the UI scale, and error text.
#pragma once

#include "../TestErrors.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"
#include "Other/UIScale.h"

namespace gfxtest {

using Bytes = std::vector<uint8_t>;

using qortest::errorMessage;
using qortest::errorText;

// Little-endian builders.
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void putDouble(Bytes& b, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(bits >> (8 * i)));
}
inline void putString(Bytes& b, const std::string& s) {
    put32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
inline void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// A run header as the format writes it.
inline void putRun(Bytes& b, int32_t length, int32_t state) {
    if (length < 32) {
        b.push_back(uint8_t(length * 8 + state));
    } else {
        put16(b, uint32_t(length * 8 + 4 + state));
    }
}

// A variant record's fields ahead of its block.
struct Geometry {
    int32_t nominalWidth = 0;
    int32_t nominalHeight = 0;
    double reserved = 0.0;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    int32_t width = 0;  // pixel width
    int32_t height = 0; // pixel height
};

struct VariantSpec {
    double scale = 1.0;
    Geometry geometry;
    Bytes block;
};

// A layer record with the given variants (their scales in the order given).
inline Bytes layerRecord(int32_t colorSlot, int32_t bytesPerPixel, const std::vector<VariantSpec>& variants) {
    Bytes b;
    put32(b, uint32_t(colorSlot));
    put32(b, uint32_t(bytesPerPixel));
    put32(b, uint32_t(variants.size()));
    for (const VariantSpec& v : variants)
        putDouble(b, v.scale);
    for (const VariantSpec& v : variants) {
        const Geometry& g = v.geometry;
        put32(b, uint32_t(g.nominalWidth));
        put32(b, uint32_t(g.nominalHeight));
        putDouble(b, g.reserved);
        put32(b, uint32_t(g.xOffset));
        put32(b, uint32_t(g.yOffset));
        put32(b, uint32_t(g.width));
        put32(b, uint32_t(g.height));
        put32(b, uint32_t(v.block.size()));
        append(b, v.block);
    }
    return b;
}

// A one-layer image record.
inline Bytes imageRecord(const Bytes& layer) {
    Bytes b;
    put32(b, 1);
    append(b, layer);
    return b;
}

// A block of one row: the row count, one offset (6) and the given run bytes.
inline Bytes oneRowBlock(const Bytes& runs) {
    Bytes b;
    put16(b, 1);
    put32(b, 6);
    append(b, runs);
    return b;
}

// The content of a write buffer.
inline Bytes contentOf(const qor::CMemoryWriteBuffer& buffer) {
    Bytes out;
    for (const auto* chunk = buffer.firstChunk(); chunk && chunk->start < buffer.size();
         chunk = chunk->next) {
        const int32_t n =
            chunk->length < buffer.size() - chunk->start ? chunk->length : buffer.size() - chunk->start;
        out.insert(out.end(), chunk->data, chunk->data + n);
    }
    return out;
}

// A positionable reader over memory that offers no direct access, as a file reader does: blocks are
// copied.
class CopyingReader : public qor::CPosInputStream {
public:
    CopyingReader(const void* data, int32_t size) : m_inner(data, size) {}
    const uint8_t* getDirectData() override { return nullptr; }
    qor::CError* consume(int32_t count) override { return m_inner.consume(count); }
    qor::CError* read(void* destination, int32_t count) override { return m_inner.read(destination, count); }
    qor::CError* getPosition(int64_t& position) override { return m_inner.getPosition(position); }
    qor::CError* setPosition(int64_t position) override { return m_inner.setPosition(position); }
    qor::CError* getSize(int64_t& size) override { return m_inner.getSize(size); }
    int32_t position() const { return m_inner.position(); }

private:
    qor::CMemoryReader m_inner;
};

// Sets the UI scale factor for its lifetime.
class UIScaleScope {
public:
    explicit UIScaleScope(double scale) : m_previous(qor::uiScaleFactor()) { qor::setUIScaleFactor(scale); }
    ~UIScaleScope() { qor::setUIScaleFactor(m_previous); }
    UIScaleScope(const UIScaleScope&) = delete;
    UIScaleScope& operator=(const UIScaleScope&) = delete;

private:
    double m_previous;
};

} // namespace gfxtest

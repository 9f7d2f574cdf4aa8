// Drives the brush-set reader with arbitrary bytes. The first byte chooses the UI scale, the stream
// (in place or copying, sized or not) and the form of the input: raw bytes, raw bytes behind a version
// 1, or a well-formed brush set built from the input and then damaged at one place. A set that reads
// must hold exactly the stamps its sizes promise; every stamp byte is touched, and the set is written
// and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CByteBuffer.h"
#include "Other/CBrush.h"
#include "Other/CBrushSet.h"
#include "Other/UIScale.h"

using namespace qor;

namespace {

// No direct memory and no known size.
class PlainReader : public CInputStream {
public:
    PlainReader(const void* data, int32_t size) : m_reader(data, size) {}
    CError* consume(int32_t count) override { return m_reader.consume(count); }
    CError* read(void* destination, int32_t count) override { return m_reader.read(destination, count); }

private:
    CMemoryReader m_reader;
};

struct Source {
    const uint8_t* p;
    size_t left;
    uint8_t next() {
        if (!left) return 0;
        --left;
        return *p++;
    }
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void put64(std::vector<uint8_t>& out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(bits >> (8 * i)));
}

// A well-formed set: up to 3 brushes of up to 3 variants, small stamps filled from the input.
std::vector<uint8_t> buildSet(Source& in) {
    static const double scales[] = {0.8, 1.0, 1.25, 0.9, 2.0};
    std::vector<uint8_t> out;
    put32(out, 1);
    const int brushes = in.next() % 4;
    put32(out, uint32_t(brushes));
    for (int b = 0; b < brushes; ++b) {
        const int bits = in.next() % 3;
        const int variants = in.next() % 4;
        put64(out, double(in.next()) / 8.0);
        put32(out, uint32_t(bits));
        put32(out, uint32_t(variants));
        for (int v = 0; v < variants; ++v)
            put64(out, scales[in.next() % 5]);
        for (int v = 0; v < variants; ++v) {
            const int size = in.next() % 4;
            const uint32_t bytes = uint32_t((1 << (2 * bits)) * size * size);
            put32(out, uint32_t(size));
            put64(out, double(size) / 2.0);
            put32(out, bytes);
            for (uint32_t i = 0; i < bytes; ++i)
                out.push_back(in.next());
        }
    }
    return out;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// Every brush holds what its fields promise; touches every stamp byte.
unsigned inspect(const CBrushSet& set) {
    unsigned sum = 0;
    for (int i = 0; i < set.count(); ++i) {
        const CBrush* brush = set.brush(i);
        check(brush != nullptr);
        check(brush->subpixelBits >= 0 && brush->subpixelBits <= CBrush::kMaxSubpixelBits);
        check(brush->size >= 0);
        const int64_t expected = CBrush::stampBlockBytes(brush->subpixelBits, brush->size);
        check(brush->stampBytes() == expected || (brush->size == 0 && brush->stampBytes() == 0));
        const int32_t positions = int32_t(1) << brush->subpixelBits;
        if (brush->size == 0) continue;
        for (int32_t fy = 0; fy < positions; ++fy)
            for (int32_t fx = 0; fx < positions; ++fx) {
                const uint8_t* stamp = brush->stampAt(fx, fy);
                check(stamp != nullptr);
                for (int32_t k = 0; k < brush->size * brush->size; ++k)
                    sum += stamp[k];
            }
    }
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    static const double uiScales[] = {1.0, 0.8, 1.25, 0.9};
    const uint8_t mode = data[0];
    setUIScaleFactor(uiScales[mode & 3]);
    Source in{data + 1, size - 1};

    std::vector<uint8_t> bytes;
    switch ((mode >> 2) % 3) {
    case 0:
        bytes.assign(in.p, in.p + in.left);
        break;
    case 1:
        put32(bytes, 1);
        bytes.insert(bytes.end(), in.p, in.p + in.left);
        break;
    default: {
        const uint8_t where = in.next();
        const uint8_t what = in.next();
        bytes = buildSet(in);
        // Damage one byte, cut the end, or leave the set whole.
        if (what % 3 == 1 && !bytes.empty()) bytes[(size_t(where) * 7) % bytes.size()] ^= uint8_t(what | 1);
        if (what % 3 == 2 && !bytes.empty()) bytes.resize((size_t(where) * 13) % bytes.size());
        break;
    }
    }

    CBrushSet set;
    CError* error = nullptr;
    if (mode & 0x40) {
        PlainReader reader(bytes.data(), int32_t(bytes.size()));
        error = set.read(reader);
    } else {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        error = set.read(reader);
    }
    volatile unsigned sink = inspect(set);
    (void)sink;
    if (error) {
        delete error;
        return 0;
    }

    // Written and read again: the common fields survive, the brushes come back without variants.
    CMemoryWriteBuffer out;
    CError* writeError = set.write(out);
    check(writeError == nullptr);
    CByteBuffer written;
    out.getData(written, false);
    CBrushSet again;
    CMemoryReader reader(written.data(), written.size());
    CError* readError = again.read(reader);
    check(readError == nullptr);
    check(again.count() == set.count());
    for (int i = 0; i < set.count(); ++i) {
        check(again.brush(i)->subpixelBits == set.brush(i)->subpixelBits);
        check(again.brush(i)->size == 0);
    }
    return 0;
}

// Drives the palette reader with arbitrary bytes. The first byte chooses the stream (in place or
// copying) and whether a version 1 comes before the input; the next ones give positions for the
// lookups. A palette that reads must resolve every name it holds, write itself, read back the same and
// write the same bytes again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Other/CColor.h"
#include "Other/CPalette.h"

using namespace qor;

namespace {

class PlainReader : public CInputStream {
public:
    PlainReader(const void* data, int32_t size) : m_reader(data, size) {}
    CError* consume(int32_t count) override { return m_reader.consume(count); }
    CError* read(void* destination, int32_t count) override { return m_reader.read(destination, count); }

private:
    CMemoryReader m_reader;
};

void check(bool condition) {
    if (!condition) std::abort();
}

CError* readPalette(CPalette& palette, const std::vector<uint8_t>& bytes, bool inPlace) {
    if (inPlace) {
        CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
        return palette.read(reader);
    }
    PlainReader reader(bytes.data(), int32_t(bytes.size()));
    return palette.read(reader);
}

std::vector<uint8_t> writePalette(CPalette& palette) {
    CMemoryWriteBuffer out;
    CError* error = palette.write(out);
    check(error == nullptr);
    CByteBuffer content;
    out.getData(content, false);
    return std::vector<uint8_t>(content.data(), content.data() + content.size());
}

unsigned touch(const CColor* color) {
    if (!color) return 0;
    const uint8_t* table = color->table();
    check(table != nullptr);
    return unsigned(table[0]) + table[CColor::kTableBytes - 1];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 1 << 20) return 0;
    const uint8_t mode = data[0];
    const double positions[] = {double(int8_t(data[1])) / 64.0, double(data[2]) / 255.0, 1e300, NAN};
    std::vector<uint8_t> bytes;
    if (mode & 1) bytes = {1, 0, 0, 0};
    bytes.insert(bytes.end(), data + 3, data + size);
    const bool inPlace = (mode & 2) != 0;

    CPalette palette;
    CError* error = readPalette(palette, bytes, inPlace);
    if (error) delete error;

    unsigned sum = touch(palette.defaultColor);
    for (const auto& node : palette.colors) {
        check(palette.findColor(node.key, 0.5) == node.value);
        sum += touch(node.value);
    }
    for (const auto& node : palette.gradients)
        for (double position : positions)
            sum += touch(palette.findColor(node.key, position));
    volatile unsigned sink = sum;
    (void)sink;
    if (error) return 0;

    // A palette that read a version 1 has a default colour; any palette writes itself canonically.
    if (bytes.size() >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0)
        check(palette.defaultColor != nullptr);
    const std::vector<uint8_t> written = writePalette(palette);
    CPalette again;
    CError* againError = readPalette(again, written, !inPlace);
    check(againError == nullptr);
    check(again.colors.count() == palette.colors.count());
    check(again.gradients.count() == palette.gradients.count());
    check(writePalette(again) == written);
    return 0;
}

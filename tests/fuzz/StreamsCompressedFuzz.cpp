// Reads compressed tagged blocks from arbitrary bytes. The first byte chooses how the input is used:
// as a whole block, as a size and a zlib stream under a valid header (so that the inflate paths are
// reached without guessing the header checksum), or as a payload written and read back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <zlib.h>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

using namespace qor;

namespace {

constexpr uint32_t kId = 'a' | 'b' << 8 | 'n' << 16 | uint32_t('k') << 24;

void drop(CError* error) {
    delete error;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    CByteBuffer out;
    if (mode == 0) {
        CMemoryReader reader(data, static_cast<int32_t>(size));
        drop(reader.readCompressedData(out, kId));
    } else if (mode == 1) {
        if (size < 2) return 0;
        // A size of up to 64 KiB from two bytes, then the rest as the zlib stream.
        const uint32_t announced = uint32_t(data[0]) | uint32_t(data[1]) << 8;
        uint8_t header[12];
        const uint8_t sizeBytes[4] = {uint8_t(announced), uint8_t(announced >> 8), 0, 0};
        const uint32_t sum = static_cast<uint32_t>(adler32(1, sizeBytes, 4));
        const uint8_t id[4] = {'a', 'b', 'n', 'k'};
        std::memcpy(header, id, 4);
        std::memcpy(header + 4, sizeBytes, 4);
        for (int i = 0; i < 4; ++i)
            header[8 + i] = uint8_t(sum >> (8 * i));
        CMemoryWriteBuffer block;
        drop(block.write(header, 12));
        drop(block.write(data + 2, static_cast<int32_t>(size - 2)));
        CByteBuffer bytes;
        block.getData(bytes, true);
        CMemoryReader reader(bytes.data(), bytes.size());
        if (CError* error = reader.readCompressedData(out, kId)) {
            drop(error);
        } else {
            // Whatever was accepted must be exactly what zlib itself makes of the stream.
            if (static_cast<uint32_t>(out.size()) != announced) __builtin_trap();
            CByteBuffer check;
            check.setSize(out.size() + 1);
            uLongf checkSize = static_cast<uLongf>(out.size() + 1);
            if (uncompress(check.data(), &checkSize, data + 2, static_cast<uLong>(size - 2)) != Z_OK ||
                checkSize != static_cast<uLongf>(out.size()) ||
                (out.size() > 0 &&
                 std::memcmp(check.data(), out.data(), static_cast<size_t>(out.size())) != 0))
                __builtin_trap();
        }
    } else {
        CByteBuffer payload;
        payload.assign(data, static_cast<int32_t>(size));
        CMemoryWriteBuffer block;
        if (CError* error = block.writeCompressedData(payload, kId)) {
            drop(error);
            __builtin_trap();
        }
        CByteBuffer bytes;
        block.getData(bytes, true);
        CMemoryReader reader(bytes.data(), bytes.size());
        if (CError* error = reader.readCompressedData(out, kId)) {
            drop(error);
            __builtin_trap();
        }
        if (!(out == payload)) __builtin_trap();
    }
    return 0;
}

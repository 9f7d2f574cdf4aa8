// Drives the memory reader and the value encodings with arbitrary bytes: each step takes one byte
// that chooses the operation, and the operation reads whatever follows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CString.h"

using namespace qor;

namespace {

void drop(CError* error) {
    delete error;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    CMemoryReader reader(data, static_cast<int32_t>(size));
    CMemoryWriteBuffer echo(64);
    CString text;
    CByteBuffer buffer;
    for (int steps = 0; steps < 256; ++steps) {
        uint8_t op = 0;
        int32_t one = 1;
        if (reader.readStreamed(&op, one) || one == 0) break;
        switch (op % 10) {
        case 0: {
            int32_t v = 0;
            drop(reader.readInt(v));
            break;
        }
        case 1: {
            double d = 0;
            drop(reader.readDouble(d));
            break;
        }
        case 2:
            if (CError* e = reader.readString(text)) {
                drop(e);
                if (text.length() != 0) __builtin_trap(); // a failed read leaves the string empty
            } else {
                // What was read writes back and reads again as the same string.
                CMemoryWriteBuffer out;
                drop(out.writeString(text));
                CByteBuffer bytes;
                out.getData(bytes, true);
                CMemoryReader again(bytes.data(), bytes.size());
                CString back;
                if (CError* e2 = again.readString(back)) {
                    drop(e2);
                    __builtin_trap();
                }
                // A reader stores no surrogate unit (the writer would drop it) and no character 0, so
                // the string comes back unchanged.
                for (int i = 0; i < text.length(); ++i) {
                    const uint32_t c = text.charAt(i);
                    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) __builtin_trap();
                }
                if (!(back == text) || back.length() != text.length()) __builtin_trap();
            }
            break;
        case 3:
            drop(reader.readBuffer(buffer));
            break;
        case 4:
            drop(reader.skipBlock());
            break;
        case 5: {
            int8_t n = 0;
            int32_t c = 1;
            drop(reader.readStreamed(&n, c));
            drop(reader.consume(n));
            break;
        }
        case 6: {
            uint8_t p = 0;
            int32_t c = 1;
            drop(reader.readStreamed(&p, c));
            drop(reader.setPosition(static_cast<int64_t>(p) - 8));
            break;
        }
        case 7: {
            int32_t count = 0;
            drop(reader.readCount(count, 4));
            break;
        }
        case 8:
            if (const uint8_t* direct = reader.getDirectData()) {
                int64_t left = 0;
                if (!reader.bytesLeft(left) || left <= 0 || direct < data || direct >= data + size)
                    __builtin_trap();
                drop(echo.write(direct, left > 16 ? 16 : static_cast<int32_t>(left)));
            }
            break;
        default: {
            uint8_t piece[40];
            int32_t c = op % 41;
            drop(reader.readStreamed(piece, c));
            drop(echo.write(piece, c));
            drop(echo.setPosition(echo.size() / 2));
            break;
        }
        }
    }
    CByteBuffer out;
    echo.getData(out, false);
    return 0;
}

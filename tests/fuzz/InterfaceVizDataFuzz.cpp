// Feeds bytes to the reader of visualisation record envelopes, one envelope after the other as the
// visualisation exchange reads a payload. Nothing may crash or allocate for a size the data cannot
// hold; every record that was read must write itself back without an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Audio/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

using namespace qor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    CMemoryReader reader(data, int32_t(size));
    CAudioVizData* record = nullptr;
    for (int i = 0; i < 64 && reader.position() < reader.size(); ++i) {
        if (CError* error = CAudioVizData::readFromStream(reader, record)) {
            delete error;
            break;
        }
        if (record) {
            CMemoryWriteBuffer out(2048);
            CError* error = record->writeToStream(out);
            if (error) std::abort();
        }
    }
    delete record;
    return 0;
}

/*
 * Reads and writes the brush-set record: a version, a brush count and that many brush records.
 * Each brush is created on the heap and owned by the brushes array until deleteBrushes frees it.
 */
#include "Other/CBrushSet.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Other/RecordCounts.h"

namespace qor {

CBrushSet::~CBrushSet() {
    deleteBrushes();
}

void CBrushSet::deleteBrushes() {
    for (int i = 0; i < brushes.count(); ++i)
        delete brushes[i];
    brushes.setCount(0);
}

CError* CBrushSet::read(CInputStream& stream) {
    // The old brushes go first, so one set never mixes brushes from two reads.
    deleteBrushes();
    uint32_t version = 0;
    if (CError* error = stream.readInt(version)) return passError(error);
    if (version != kVersion) return nullptr;
    int32_t brushCount = 0;
    if (CError* error = readListCount(stream, brushCount, CBrush::kMinRecordBytes)) return passError(error);
    for (int32_t i = 0; i < brushCount; ++i) {
        auto* brush = new CBrush;
        if (CError* error = brush->read(stream)) {
            // The failing brush never reached the array, so it is deleted here.
            delete brush;
            return passError(error);
        }
        brushes.append(brush);
    }
    return nullptr;
}

CError* CBrushSet::write(COutputStream& stream) {
    if (CError* error = stream.writeInt(kVersion)) return passError(error);
    // The count is written as the reader's list count expects it, ahead of the brushes.
    if (CError* error = stream.writeInt(uint32_t(brushes.count()))) return passError(error);
    for (int i = 0; i < brushes.count(); ++i) {
        if (CError* error = brushes[i]->write(stream)) return passError(error);
    }
    return nullptr;
}

} // namespace qor

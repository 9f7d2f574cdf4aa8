// The brush set: an ordered list of brushes (data-set type 'brsh'). Views pick the brush whose nominal
// width is closest to the line width they draw.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CDataSet.h"
#include "Other/CBrush.h"

namespace qor {

class CBrushSet : public CDataSet {
public:
    // 'brsh': the bytes b, r, s, h, least significant first.
    static constexpr uint32_t kType = 0x68737262;
    static constexpr uint32_t kVersion = 1;

    CBrushSet() = default;
    CBrushSet(const CBrushSet&) = delete;
    CBrushSet& operator=(const CBrushSet&) = delete;
    // Deletes every brush, then frees the array storage.
    ~CBrushSet() override;

    uint32_t getType() const override { return kType; }
    // Deletes the brushes (the storage stays), then reads the set. A version other than 1 gives an
    // empty set with success. A failing brush is deleted and its error returned; the brushes before it
    // stay.
    CError* read(CInputStream& stream) override;
    // Version 1, the brush count, then each brush; stops at the first error.
    CError* write(COutputStream& stream) override;

    int32_t count() const { return brushes.count(); }
    CBrush* brush(int32_t index) const {
        return index >= 0 && index < brushes.count() ? brushes[index] : nullptr;
    }
    // Deletes every brush; the storage stays.
    void deleteBrushes();

    CArray<CBrush*> brushes; // owned
};

} // namespace qor

// The colour scheme of the user interface (data-set type 'plte'): colour names mapped to colours, and
// gradient names mapped to a number of steps stored as the colours name + "|" + k, k = 0 .. steps - 1.
//
// Views resolve names through findColor and keep the returned pointers until their palette changes;
// the colours belong to the palette.
#pragma once

#include <cstdint>

#include "Core/CDataSet.h"
#include "Core/CMap.h"
#include "Core/CString.h"
#include "Other/CColor.h"

namespace qor {

class CPalette : public CDataSet {
public:
    // 'plte': the bytes p, l, t, e, least significant first.
    static constexpr uint32_t kType = 0x65746c70;
    static constexpr uint32_t kVersion = 1;
    // The fewest bytes one entry takes on a stream.
    static constexpr int32_t kMinColorEntryBytes = 4 + CColor::kRecordBytes;
    static constexpr int32_t kMinGradientEntryBytes = 4 + 4;

    CPalette() = default;
    CPalette(const CPalette&) = delete;
    CPalette& operator=(const CPalette&) = delete;
    // Deletes every colour, the gradient entries and the default colour.
    ~CPalette() override;

    uint32_t getType() const override { return kType; }
    // Deletes the colours, then reads the palette; a repeated name replaces the earlier entry. A version
    // other than 1 ends with success and no colours (the gradients and the default colour stay). After
    // the colours the default colour becomes a copy of findColor("Default", 0.0); when there is none (a
    // first read without "Default") it is a colour of opacity 1.0 with an owned zero table.
    CError* read(CInputStream& stream) override;
    // Version 1, the colours and then the gradient entries, each list in ascending name order.
    CError* write(COutputStream& stream) override;

    // The colour of the name; for a gradient name the step at `position` (0.0 .. 1.0, not clamped):
    // k = position * (steps - 1) rounded half away from zero. A name that resolves to nothing writes the
    // debug line "Color not found: '<name>'" and gives the default colour (null before the first
    // version-1 read).
    CColor* findColor(const CString& name, double position) const;
    // Deletes every colour and empties the map.
    void clearColors();

    CColor* defaultColor = nullptr;   // owned
    CMap<CString, CColor*> colors;    // owned colours
    CMap<CString, int32_t> gradients; // gradient name -> step count
};

} // namespace qor

// A palette colour: a 256-step colour ramp (red, green and blue at each ramp position) and an opacity.
//
// Drawing code picks one ramp position per fill and scales its own opacity by the colour's opacity. The
// ramps either lie inside the memory of the stream the colour was read from (an embedded resource,
// which lives as long as the process) or in a block the colour owns.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace qor {

class CError;
class CInputStream;
class COutputStream;

class CColor : public CCheckedObject {
public:
    // Bytes of the three ramps: red at 0..255, green at 256..511, blue at 512..767.
    static constexpr int32_t kTableBytes = 768;
    // Bytes of a colour on a stream: the opacity, then the ramps.
    static constexpr int32_t kRecordBytes = 8 + kTableBytes;

    // Opacity 1.0 and no table.
    CColor() = default;
    // The same opacity; the same external table, or an owned copy of an owned table.
    CColor(const CColor& other);
    CColor& operator=(const CColor& other);
    ~CColor();

    // Reads one colour record. From a stream with direct memory the ramps are referenced in place
    // unless `forceCopy` demands an owned table. The external pointer is set only once the ramp bytes
    // are known to be there. A failed read leaves the colour partly filled.
    CError* read(CInputStream& stream, bool forceCopy);
    // Writes the opacity and the ramps; a colour without any table writes zero ramps.
    CError* write(COutputStream& stream) const;

    // The ramps in use: the owned table when there is one, else the external table (null when neither).
    const uint8_t* table() const { return ownTable ? ownTable : externalTable; }
    bool ownsTable() const { return ownTable != nullptr; }
    // The owned table, created (zero-filled) when the colour has none; the external table is dropped.
    uint8_t* makeOwnTable();
    // Frees the owned table and drops the external one.
    void clearTable();

    double opacity = 1.0;
    const uint8_t* externalTable = nullptr; // inside a stream's memory; not owned
    uint8_t* ownTable = nullptr;            // owned, kTableBytes long
};

} // namespace qor

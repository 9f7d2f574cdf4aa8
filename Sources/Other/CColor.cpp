/*
 * Manages a colour's ramp table, which is either borrowed from a stream's memory or held in a
 * small block of the colour's own, and reads and writes the record of opacity plus ramps. The
 * methods here leave at most one of the two pointers set, which lets table() simply prefer the
 * owned one.
 */
#include "Other/CColor.h"

#include <cstring>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CSmallBlockAllocator.h"

namespace qor {

namespace {}

// The new colour starts with opacity 1.0 and no table, so the assignment has nothing to free.
CColor::CColor(const CColor& other) : CCheckedObject() {
    *this = other;
}

CColor& CColor::operator=(const CColor& other) {
    if (this == &other) return *this;
    opacity = other.opacity;
    if (other.ownTable) {
        // An existing owned table is reused rather than reallocated, and any borrowed pointer is
        // dropped.
        std::memcpy(makeOwnTable(), other.ownTable, kTableBytes);
    } else {
        // Any owned table is freed before the other colour's pointer is borrowed; that pointer may
        // be null.
        clearTable();
        externalTable = other.externalTable;
    }
    return *this;
}

CColor::~CColor() {
    clearTable();
}

uint8_t* CColor::makeOwnTable() {
    if (!ownTable) {
        ownTable = static_cast<uint8_t*>(CSmallBlockAllocator::allocate(kTableBytes));
        // New tables start as zeros.
        std::memset(ownTable, 0, kTableBytes);
    }
    externalTable = nullptr;
    return ownTable;
}

void CColor::clearTable() {
    if (ownTable) CSmallBlockAllocator::release(ownTable);
    ownTable = nullptr;
    externalTable = nullptr;
}

CError* CColor::read(CInputStream& stream, bool forceCopy) {
    if (CError* error = stream.readDouble(opacity)) return passError(error);
    // Taken before consume, so it points at the first ramp byte.
    const uint8_t* direct = stream.getDirectData();
    if (!direct || forceCopy) {
        if (CError* error = stream.read(makeOwnTable(), kTableBytes)) return passError(error);
        return nullptr;
    }
    // The ramps are referenced in place, but only once the stream has shown that all of them are there.
    if (CError* error = stream.consume(kTableBytes)) return passError(error);
    // The owned table is freed only after consume succeeds, so a failure keeps the old ramps.
    clearTable();
    externalTable = direct;
    return nullptr;
}

CError* CColor::write(COutputStream& stream) const {
    if (CError* error = stream.writeDouble(opacity)) return passError(error);
    const uint8_t* ramps = table();
    if (!ramps) {
        static const uint8_t zeros[kTableBytes] = {};
        ramps = zeros;
    }
    if (CError* error = stream.write(ramps, kTableBytes)) return passError(error);
    return nullptr;
}

} // namespace qor

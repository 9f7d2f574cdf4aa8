// The shape of a parameter's values, carried alike by parameter infos, value storages and value
// changes: numbers per element, data type, the two single flags and the info serial.
#pragma once

#include <cstdint>

namespace qor {

struct CAudioParamFormat {
    // Data types.
    static constexpr int32_t kNumbers = 0; // IEEE doubles
    static constexpr int32_t kStrings = 1; // item indexes of string items
    static constexpr int32_t kRaw = 2;     // item indexes of raw byte items

    int32_t esize = 0;            // numbers (components) per element; 1 or more once set
    int32_t dtype = 0;            // kNumbers, kStrings or kRaw
    bool isSingleGroup = false;   // row 0 stands for every channel group
    bool isSingleElement = false; // a change from element 0 concerns every element
    int32_t infoSerial = 0;       // raised each time the parameter receives a new info

    // Equal when all five fields are equal.
    bool operator==(const CAudioParamFormat& other) const = default;

    // A shape that values can be stored in: esize at least 1, dtype 0 to 2, and esize exactly 1 for
    // the item types.
    bool isValid() const { return isValidShape(esize, dtype); }
    static bool isValidShape(int32_t esize, int32_t dtype) {
        if (dtype < kNumbers || dtype > kRaw || esize < 1) return false;
        return dtype == kNumbers || esize == 1;
    }
};

} // namespace qor

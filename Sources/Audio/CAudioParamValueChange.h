// One change of an audio parameter's values, and the holder that owns the values and items of a
// change read from a stream.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamFormat.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace qor {

// A plain description of a change; it owns nothing. Whoever builds one keeps the values and items
// alive until every call that receives it has returned; receivers that keep it copy it.
struct CAudioParamValueChange {
    // The row of a change that replaces the whole storage: format, default row and rows.
    static constexpr int32_t kAllRows = 9999;

    int32_t row = 0;              // channel group, or kAllRows
    int32_t firstElement = 0;     // first element written
    int32_t elementCount = 0;     // elements written; may be 0
    bool truncate = false;        // the row ends right after the written run
    const void* source = nullptr; // the object that caused the change; never dereferenced here
    CAudioParamFormat format;     // the format the values were made for
    // dtype 0: elementCount * esize numbers, element-major; otherwise elementCount item indexes into
    // `items`. May be null when elementCount is 0.
    const double* values = nullptr;
    // The items the values refer to; not read for numbers.
    const CAudioParamData* items = nullptr;

    bool isAllRows() const { return row == kAllRows; }

    // The change of one element of a row: `values` holds its format's components.
    static CAudioParamValueChange ofElement(int32_t row, int32_t element, const CAudioParamFormat& format,
                                            const double* values, const void* source) {
        CAudioParamValueChange change;
        change.row = row;
        change.firstElement = element;
        change.elementCount = 1;
        change.source = source;
        change.format = format;
        change.values = values;
        return change;
    }
};

// Owner of the values and items of a change read by CAudioParamStorage::loadValueChange. It must
// outlive every use of that change.
class CAudioParamValueChangeHolder : public CCheckedObject {
public:
    CAudioParamValueChangeHolder() = default;
    CAudioParamValueChangeHolder(const CAudioParamValueChangeHolder&) = delete;
    CAudioParamValueChangeHolder& operator=(const CAudioParamValueChangeHolder&) = delete;

    // Room for 16 values inside the holder.
    CArray<double, 16 * sizeof(double)> values;
    CAudioParamData items;
};

} // namespace qor

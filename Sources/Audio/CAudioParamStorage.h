// The values of one audio parameter: one row per channel group, each row a run of elements of `esize`
// numbers, and a default row that stands in for every row or element not written. Non-numeric
// parameters keep item indexes of the storage's own data items in their rows. The storage has no lock:
// its owner serialises access.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamFormat.h"
#include "Audio/CAudioParamValueChange.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"

namespace qor {

class CAudioParamInfo;
class CError;
class CInputStream;
class COutputStream;

class CAudioParamStorage : public CCheckedObject {
public:
    static constexpr int32_t kAllRows = CAudioParamValueChange::kAllRows;
    // Numbers the default row keeps inside the storage.
    static constexpr int32_t kInlineDefaults = 16;
    // Items a storage of an item type keeps for reuse once it has taken a change: at least this many,
    // and at least as many as it holds, so that a warm storage whose items are all replaced by the
    // next change (the applied values on the audio thread) allocates no item.
    static constexpr int32_t kKeptItems = 8;
    // A value change makes the rows of the first kRoomyRows groups (every group a parameter of the
    // plug-in has) hold at least kMinRowNumbers numbers and grow them by doubling.
    static constexpr int32_t kRoomyRows = 8;
    static constexpr int32_t kMinRowNumbers = 16;

    // No format, no rows, empty default row, no items.
    CAudioParamStorage();
    ~CAudioParamStorage();
    CAudioParamStorage(const CAudioParamStorage&) = delete;
    CAudioParamStorage& operator=(const CAudioParamStorage&) = delete;

    // ---- Shape and contents.

    const CAudioParamFormat& format() const { return m_format; }
    bool isFormatSet() const { return m_formatSet; }
    int32_t esize() const { return m_format.esize; }
    int32_t dtype() const { return m_format.dtype; }
    CAudioParamData& items() { return m_items; }
    const CAudioParamData& items() const { return m_items; }

    int32_t rowCount() const { return m_rows.count(); }
    // Length of a row in elements; 0 for a row that does not exist.
    int32_t rowLength(int32_t row) const;
    // The numbers of a row (length * esize), or null when the row does not exist or is empty.
    const double* rowValues(int32_t row) const;

    // The default row: its length in numbers, in whole elements, and its numbers (null when empty).
    int32_t defaultLength() const { return m_defaultLength; }
    int32_t defaultElementCount() const;
    const double* defaultValues() const { return m_defaultLength > 0 ? m_defaultData : nullptr; }
    // The default row's element `element`, or its element 0 beyond its end; null when the default row
    // holds no whole element.
    const double* defaultElement(int32_t element) const;

    // The read rule: the element's esize numbers in the row when it exists there, else the default
    // element as defaultElement gives it. Null means the element reads as 0 (no format yet, or an
    // empty default row).
    const double* elementValues(int32_t row, int32_t element) const;
    // One component by the read rule; 0 where elementValues gives null or the component is out of range.
    double elementValue(int32_t row, int32_t element, int32_t component = 0) const;

    // Item index held in a value: rounded half away from zero, then truncated to 32 bits (values
    // outside the int32 range, and NaN, give 0).
    static int32_t itemIndex(double value);

    // ---- Changing.

    // Drops every row and the default row, clears the items (counter 0), then takes the format and
    // marks it set.
    void resetFormat(const CAudioParamFormat& format);
    // The same without touching the format or the format-set flag.
    void clear();
    // Room made before values arrive (a thread that prepares a process runs it for its bindings): the
    // row table for `rows` rows and `blocks` blocks of kMinRowNumbers numbers that the first rows take.
    void reserveRows(int32_t rows, int32_t blocks);
    // Makes the row count exactly n (negative counts as 0); dropped rows release their items, new rows
    // are empty.
    void setRowCount(int32_t n);
    // Applies one change. An ordinary change whose format differs from the storage's, or that arrives
    // before the storage has a format, is ignored, as is a change with a negative row, first element or
    // count, an invalid shape, or a run that does not fit an int32.
    void setValues(const CAudioParamValueChange& change);
    // Rebuilds the storage from an info: its format, its first default row as the default row, and
    // each default row (only `onlyRow` unless it is -1) written into its row, at most lastElement + 1
    // elements unless lastElement is -1.
    void initFromInfo(const CAudioParamInfo& info, int32_t onlyRow = -1, int32_t lastElement = -1);
    // Clamps every stored number between the two ends of its component's range in the info; NaN
    // becomes the component's minimum. The default row is not clamped; item indexes are not touched.
    void clampToInfo(const CAudioParamInfo& info);
    // Replaces the default row with `count` numbers; for item types each value's item is copied from
    // `sourceItems` under a fresh index of this storage.
    void setDefaultRow(const double* values, int32_t count, const CAudioParamData& sourceItems);
    // Becomes a deep copy of the other storage (format, flag, rows, default row, items).
    void assign(const CAudioParamStorage& other);

    // ---- Records.

    // The storage record: version 1, esize, dtype, the row count (1 when one row is saved), then the
    // rows; for item types the referenced items first, renumbered 1, 2, 3 ... in order of reference.
    // Row -1 saves every row; another row saves that row alone (an empty row when it does not exist).
    CError* save(COutputStream& stream, int32_t row = -1) const;
    // Reads a storage record into a storage whose format is set. The record is read completely into
    // scratch first; only a record that was read whole replaces the rows. A failed load leaves the
    // storage unchanged and returns the error. Format flags, serial and default row are not touched.
    CError* load(CInputStream& stream);

    // What a record from outside may hold: at most maxRows rows and maxElements elements in a row.
    struct LoadLimits {
        int32_t maxRows = INT32_MAX;
        int32_t maxElements = INT32_MAX;
    };
    // The same load, refusing a record beyond the limits as soon as its row count or a row's length
    // has been read, before anything is sized for it.
    CError* load(CInputStream& stream, const LoadLimits& limits);

    // The value-change record: nine int32 header fields, then the values (numbers, or item indexes
    // 1 ... n followed by the item set).
    static CError* saveValueChange(const CAudioParamValueChange& change, COutputStream& stream);
    // Reads a value-change record into `change`; its values and items then point into `holder`. The
    // source of the change is not touched. Element size, data type, count and item references are
    // checked; after a failure the change and holder are to be discarded.
    static CError* loadValueChange(CAudioParamValueChangeHolder& holder, CInputStream& stream,
                                   CAudioParamValueChange& change);

private:
    struct Row {
        double* data;     // pool block of `capacity` numbers, or null
        int32_t capacity; // numbers the block holds
        int32_t length;   // elements in use
    };

    void dropRows();
    void releaseRowItems(const Row& row, int32_t fromElement, int32_t toElement);
    static void ensureCapacity(Row& row, int64_t numbers, bool roomy = false);
    void setDefaultCount(int32_t count);
    void freeDefault();
    void applyToRow(int32_t rowIndex, const CAudioParamValueChange& change);
    void copyNumbersOrItems(double* target, const double* values, int32_t count,
                            const CAudioParamData* sourceItems);
    // For an item type: the items table keeps room for kKeptItems removed items, or as many as it holds.
    void keepRoomForItems();

    CAudioParamFormat m_format;
    CAudioParamData m_items;
    CArray<Row> m_rows;
    CArray<double*> m_spareBlocks; // pool blocks of kMinRowNumbers numbers for rows that have none
    bool m_formatSet = false;
    double m_defaultInline[kInlineDefaults];
    double* m_defaultData;
    int32_t m_defaultLength = 0;
};

} // namespace qor

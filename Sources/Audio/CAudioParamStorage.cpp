// The value storage of one audio parameter: rows, default row, data items and the storage record.
#include "Audio/CAudioParamStorage.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Audio/CAudioParamInfo.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/COutputStream.h"
#include "Core/CSmallBlockAllocator.h"

namespace qor {

namespace {

// Save writes this version first, and load accepts no other; a different version fails before the
// format is read.
constexpr int32_t kStorageRecordVersion = 1;

// An index for a value whose item is missing from its table: an empty item of the storage's kind,
// so that every index of a written record names an item of the record.
int32_t addEmptyItem(CAudioParamData& table, int32_t dtype) {
    // A string storage gets an empty string item, and any other item type gets a raw item.
    return dtype == CAudioParamFormat::kStrings ? table.addString(CString::empty()) : table.addRaw();
}

// The least stream bytes of one element: esize doubles, or one int32 index.
int32_t elementBytes(const CAudioParamFormat& format) {
    // Load uses this as the minimum bytes per counted element, so readCount can refuse a row
    // length the stream cannot hold. Item types store one int32 index per element. Numbers need
    // esize doubles, so esize 3 gives 24 bytes.
    if (format.dtype != CAudioParamFormat::kNumbers) return 4;
    const int64_t bytes = int64_t(format.esize) * 8;
    // Very large element sizes are capped. For example, esize 300000000 gives 2400000000 bytes,
    // which is clamped to INT32_MAX.
    return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Construction and queries.

CAudioParamStorage::CAudioParamStorage() : m_defaultData(m_defaultInline) {}

// Releases the row blocks, the default block if it is not the inline buffer, and any spare blocks
// that no row has taken.
CAudioParamStorage::~CAudioParamStorage() {
    dropRows();
    freeDefault();
    for (double* block : m_spareBlocks)
        CSmallBlockAllocator::release(block);
}

// This only grows. Larger tables stay as they are, and spare blocks are topped up to `blocks` but
// never trimmed. applyToRow takes spare blocks from the end for roomy rows that have no block yet.
void CAudioParamStorage::reserveRows(int32_t rows, int32_t blocks) {
    if (m_rows.capacity() < rows) m_rows.setCapacity(rows);
    if (m_spareBlocks.capacity() < blocks) m_spareBlocks.setCapacity(blocks);
    while (m_spareBlocks.count() < blocks)
        m_spareBlocks.append(
            static_cast<double*>(CSmallBlockAllocator::allocate(uint64_t(kMinRowNumbers) * sizeof(double))));
}

int32_t CAudioParamStorage::rowLength(int32_t row) const {
    // A negative index or an index past the last row reads as length 0, the same as an existing
    // row that is empty.
    if (row < 0 || row >= m_rows.count()) return 0;
    return m_rows[row].length;
}

const double* CAudioParamStorage::rowValues(int32_t row) const {
    if (row < 0 || row >= m_rows.count()) return nullptr;
    const Row& r = m_rows[row];
    // A row of length 0 gives null even when it still has a block from earlier writes.
    return r.length > 0 ? r.data : nullptr;
}

int32_t CAudioParamStorage::defaultElementCount() const {
    // Only whole elements count: 7 default numbers with esize 3 give 2 elements. An esize below 1
    // gives 0, so the division never runs with a zero divisor.
    if (m_format.esize < 1) return 0;
    return m_defaultLength / m_format.esize;
}

const double* CAudioParamStorage::defaultElement(int32_t element) const {
    const int32_t count = defaultElementCount();
    if (count == 0) return nullptr;
    // Element 0 stands in for a negative index or one past the end. With 2 default elements,
    // element 5 reads as element 0.
    if (element >= 0 && element < count) return m_defaultData + int64_t(element) * m_format.esize;
    return m_defaultData;
}

const double* CAudioParamStorage::elementValues(int32_t row, int32_t element) const {
    if (!m_formatSet || !m_format.isValid()) return nullptr;
    // A row's element is used only when it lies within that row's length. A missing row, a
    // negative element or an element past the row's end falls through to the default row.
    if (row >= 0 && row < m_rows.count()) {
        const Row& r = m_rows[row];
        if (element >= 0 && element < r.length) return r.data + int64_t(element) * m_format.esize;
    }
    return defaultElement(element);
}

double CAudioParamStorage::elementValue(int32_t row, int32_t element, int32_t component) const {
    const double* values = elementValues(row, element);
    // The component must lie in [0, esize); anything else, like a null element, reads as 0.
    if (!values || component < 0 || component >= m_format.esize) return 0.0;
    return values[component];
}

int32_t CAudioParamStorage::itemIndex(double value) {
    if (std::isnan(value)) return 0;
    // Examples: 2.5 gives 3, -2.5 gives -3, and 3e9 lies outside the int32 range and gives 0.
    const double rounded = roundHalfAway(value);
    if (rounded < double(INT32_MIN) || rounded > double(INT32_MAX)) return 0;
    return int32_t(rounded);
}

// ---------------------------------------------------------------------------------------------------
// Rows and default row.

void CAudioParamStorage::ensureCapacity(Row& row, int64_t numbers, bool roomy) {
    // Capacity never shrinks. A row that already fits keeps its block unchanged.
    if (numbers <= row.capacity) return;
    // A roomy row holds at least kMinRowNumbers and grows by doubling: a warm storage (the applied
    // values, a process's binding, on the audio thread) takes a later, somewhat longer row of a value
    // change without allocating.
    int64_t capacity = numbers;
    if (roomy) {
        // Doubling that falls short of `numbers`, or leaves the int32 range, gives way to the
        // exact size. A roomy row of capacity 16 needing 20 gets 32; needing 40 it gets 40. A new
        // roomy row needing 5 gets 16.
        capacity = row.capacity > 0 ? 2 * int64_t(row.capacity) : int64_t(kMinRowNumbers);
        if (capacity < numbers || capacity > INT32_MAX) capacity = numbers;
    }
    const uint64_t bytes = uint64_t(capacity) * sizeof(double);
    row.data = static_cast<double*>(row.data ? CSmallBlockAllocator::reallocate(row.data, bytes)
                                             : CSmallBlockAllocator::allocate(bytes));
    row.capacity = int32_t(capacity);
}

// Number storages hold no items. For item types, the code removes the item of each element in
// [fromElement, min(toElement, length)), one index per element. The caller then overwrites or
// drops those elements.
void CAudioParamStorage::releaseRowItems(const Row& row, int32_t fromElement, int32_t toElement) {
    if (m_format.dtype == CAudioParamFormat::kNumbers) return;
    if (toElement > row.length) toElement = row.length;
    for (int32_t e = fromElement; e < toElement; ++e)
        m_items.removeItem(itemIndex(row.data[e]));
}

void CAudioParamStorage::dropRows() {
    // Only the blocks are released here, not the items. clear drops all items alongside, and load
    // releases the old rows' items before calling this.
    for (Row& row : m_rows)
        CSmallBlockAllocator::release(row.data);
    m_rows.setCount(0);
}

void CAudioParamStorage::freeDefault() {
    // Only a pool block is released; the inline buffer is simply reused. The default row's item
    // indexes are not released here.
    if (m_defaultData != m_defaultInline) CSmallBlockAllocator::release(m_defaultData);
    m_defaultData = m_defaultInline;
    m_defaultLength = 0;
}

void CAudioParamStorage::setDefaultCount(int32_t count) {
    freeDefault();
    // The numbers are left unset for the caller to fill. Up to kInlineDefaults (16) numbers stay
    // inline; 17 or more take a pool block.
    if (count <= 0) return;
    if (count > kInlineDefaults)
        m_defaultData =
            static_cast<double*>(CSmallBlockAllocator::allocate(uint64_t(count) * sizeof(double)));
    m_defaultLength = count;
}

void CAudioParamStorage::setRowCount(int32_t n) {
    if (n < 0) n = 0;
    const int32_t old = m_rows.count();
    if (n == old) return;
    if (n < old) {
        // Rows are removed from the end down to row n. Each one releases its items, then its
        // block.
        for (int32_t r = old - 1; r >= n; --r) {
            Row& row = m_rows[r];
            releaseRowItems(row, 0, row.length);
            CSmallBlockAllocator::release(row.data);
        }
        m_rows.setCount(n);
        return;
    }
    if (n > m_rows.capacity()) m_rows.setCapacity(n);
    m_rows.setCount(n);
    // New rows start with no block, capacity 0 and length 0, so they read entirely from the
    // default row until written.
    for (int32_t r = old; r < n; ++r)
        m_rows[r] = Row{nullptr, 0, 0};
}

void CAudioParamStorage::resetFormat(const CAudioParamFormat& format) {
    clear();
    m_format = format;
    m_formatSet = true;
}

void CAudioParamStorage::clear() {
    dropRows();
    m_items.clear();
    freeDefault();
}

void CAudioParamStorage::copyNumbersOrItems(double* target, const double* values, int32_t count,
                                            const CAudioParamData* sourceItems) {
    // `count` is in elements. Numbers copy count * esize doubles. Item types copy one index per
    // element: each item is duplicated from sourceItems into m_items under the index copyItem
    // returns. Without sourceItems, every element gets index 0.
    if (count <= 0) return;
    if (m_format.dtype == CAudioParamFormat::kNumbers) {
        std::memcpy(target, values, uint64_t(count) * uint64_t(m_format.esize) * sizeof(double));
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t copied = sourceItems ? m_items.copyItem(itemIndex(values[i]), *sourceItems) : 0;
        target[i] = double(copied);
    }
}

void CAudioParamStorage::setDefaultRow(const double* values, int32_t count,
                                       const CAudioParamData& sourceItems) {
    // A negative count, or a positive count with no values, empties the default row.
    if (count < 0 || (count > 0 && !values)) count = 0;
    // The new row is built before the old one goes, so the source may be this storage's own row.
    double local[kInlineDefaults];
    double* fresh =
        count > kInlineDefaults
            ? static_cast<double*>(CSmallBlockAllocator::allocate(uint64_t(count) * sizeof(double)))
            : local;
    if (m_format.dtype == CAudioParamFormat::kNumbers) {
        if (count > 0) std::memcpy(fresh, values, uint64_t(count) * sizeof(double));
    } else {
        // The new items are copied before the old default's items are removed. So when sourceItems
        // is m_items and a value names an item of the old default, that item still exists while it
        // is copied.
        for (int32_t i = 0; i < count; ++i)
            fresh[i] = double(m_items.copyItem(itemIndex(values[i]), sourceItems));
        for (int32_t i = 0; i < m_defaultLength; ++i)
            m_items.removeItem(itemIndex(m_defaultData[i]));
    }
    freeDefault();
    // A default of up to 16 numbers was built in `local` and moves into the inline buffer once
    // freeDefault has run. A larger default keeps the fresh block allocated above.
    if (count > kInlineDefaults) {
        m_defaultData = fresh;
    } else if (count > 0) {
        std::memcpy(m_defaultInline, local, uint64_t(count) * sizeof(double));
    }
    m_defaultLength = count;
}

void CAudioParamStorage::assign(const CAudioParamStorage& other) {
    if (&other == this) return;
    // The item table is copied whole and the row numbers byte for byte, so every item index stays
    // valid without renumbering. Rows are sized exactly, not roomily, and spare blocks are not
    // copied.
    clear();
    m_format = other.m_format;
    m_formatSet = other.m_formatSet;
    m_items.assign(other.m_items);
    setDefaultCount(other.m_defaultLength);
    if (m_defaultLength > 0)
        std::memcpy(m_defaultData, other.m_defaultData, uint64_t(m_defaultLength) * sizeof(double));
    setRowCount(other.m_rows.count());
    // An esize below 1 counts as 1 when sizing and copying rows.
    const int64_t esize = m_format.esize > 0 ? m_format.esize : 1;
    for (int32_t r = 0; r < other.m_rows.count(); ++r) {
        const Row& from = other.m_rows[r];
        Row& to = m_rows[r];
        const int64_t numbers = int64_t(from.length) * esize;
        ensureCapacity(to, numbers);
        if (numbers > 0) std::memcpy(to.data, from.data, uint64_t(numbers) * sizeof(double));
        to.length = from.length;
    }
}

// ---------------------------------------------------------------------------------------------------
// Changes.

void CAudioParamStorage::setValues(const CAudioParamValueChange& input) {
    const CAudioParamValueChange& c = input;
    if (c.firstElement < 0 || c.elementCount < 0) return;
    if (c.elementCount > 0 && !c.values) return;
    if (!c.format.isValid()) return;
    // Example: firstElement 10, elementCount 6 and esize 4 end at 64 numbers. Any run whose end
    // times esize passes INT32_MAX is dropped.
    const int64_t end = int64_t(c.firstElement) + c.elementCount;
    if (end * c.format.esize > INT32_MAX) return;
    if (c.format.dtype != CAudioParamFormat::kNumbers && c.elementCount > 0 && !c.items) return;
    // Only an all-rows change may bring a new format. A change to a single row needs the storage's
    // set format exactly.
    if (!c.isAllRows()) {
        if (c.row < 0) return;
        if (!m_formatSet || !(c.format == m_format)) return;
    }

    // A change whose values point into this storage, or whose items are this storage's own, is applied
    // from a copy: rows may move and items may be released while it is written.
    bool aliased = c.format.dtype != CAudioParamFormat::kNumbers && c.items == &m_items;
    // Values that lie anywhere in the default block or in any row block, up to its full capacity,
    // count as aliased.
    if (!aliased && c.elementCount > 0) {
        const double* v = c.values;
        const double* vEnd = v + int64_t(c.elementCount) * c.format.esize;
        auto overlaps = [&](const double* block, int64_t numbers) {
            return block && numbers > 0 && v < block + numbers && block < vEnd;
        };
        aliased = overlaps(m_defaultData, m_defaultLength);
        for (int32_t r = 0; !aliased && r < m_rows.count(); ++r)
            aliased = overlaps(m_rows[r].data, m_rows[r].capacity);
    }
    // The recursive call gets the values in a local array and the items in a local copy. It
    // therefore cannot be aliased again and takes the ordinary path once.
    if (aliased) {
        CArray<double, kInlineDefaults * sizeof(double)> values;
        const int64_t numbers = int64_t(c.elementCount) * c.format.esize;
        values.setCount(int32_t(numbers));
        if (numbers > 0) std::memcpy(values.data(), c.values, uint64_t(numbers) * sizeof(double));
        CAudioParamData items;
        if (c.format.dtype != CAudioParamFormat::kNumbers && c.items) items.assign(*c.items);
        CAudioParamValueChange copy = c;
        copy.values = values.data();
        copy.items = &items;
        setValues(copy);
        return;
    }

    // After this branch the default row holds the run from element 0, whatever firstElement is,
    // and row 0 gets the run at firstElement. Rows 1 and up are gone, so they read from the new
    // default.
    if (c.isAllRows()) {
        // Every row goes, but the first keeps its block: a warm storage (the applied values on the
        // audio thread) takes the next change of every row without an allocation unless it is longer.
        if (m_rows.count() > 1) setRowCount(1);
        if (m_rows.count() == 1) {
            releaseRowItems(m_rows[0], 0, m_rows[0].length);
            m_rows[0].length = 0;
        }
        // Row 0's items were released just above; clearing also drops the old default row's items.
        m_items.clear();
        freeDefault();
        m_format = c.format;
        m_formatSet = true;
        // This cannot overflow: the check above bounds (firstElement + elementCount) * esize by
        // INT32_MAX.
        const int32_t numbers = c.elementCount * m_format.esize;
        setDefaultCount(numbers);
        copyNumbersOrItems(m_defaultData, c.values, c.elementCount, c.items);
        applyToRow(0, c);
    } else {
        applyToRow(c.row, c);
    }
    // This runs after the change is applied, so the kept-item limit counts the items the change
    // has just added.
    keepRoomForItems();
}

void CAudioParamStorage::keepRoomForItems() {
    if (m_format.dtype == CAudioParamFormat::kNumbers) return;
    // As many as the storage holds (at least kKeptItems): the next change of every item finds one.
    const int32_t limit = m_items.count() > kKeptItems ? m_items.count() : kKeptItems;
    if (m_items.keptItemLimit() < limit) m_items.setKeptItems(limit);
}

void CAudioParamStorage::applyToRow(int32_t rowIndex, const CAudioParamValueChange& c) {
    // Writing row 5 of a storage with 2 rows adds rows 2 to 5, each empty.
    if (rowIndex >= m_rows.count()) setRowCount(rowIndex + 1);
    Row& row = m_rows[rowIndex];
    const int32_t esize = m_format.esize;
    const bool items = m_format.dtype != CAudioParamFormat::kNumbers;
    const int32_t first = c.firstElement;
    const int32_t end = first + c.elementCount;

    // The rows of a parameter's groups have room to spare; rows beyond them come only from records
    // from outside and are sized exactly.
    const bool roomy = rowIndex < kRoomyRows;
    // A roomy row without a block takes the last spare block, which holds kMinRowNumbers numbers,
    // so no allocation is needed.
    if (!row.data && roomy && m_spareBlocks.count() > 0) {
        row.data = m_spareBlocks[m_spareBlocks.count() - 1];
        row.capacity = kMinRowNumbers;
        m_spareBlocks.setCount(m_spareBlocks.count() - 1);
    }
    // Elements before the run that the row does not have yet come from the default row.
    if (first > row.length) {
        ensureCapacity(row, int64_t(first) * esize, roomy);
        for (int32_t e = row.length; e < first; ++e) {
            double* target = row.data + int64_t(e) * esize;
            const double* d = defaultElement(e);
            if (!d) {
                for (int32_t j = 0; j < esize; ++j)
                    target[j] = 0.0;
            } else if (!items) {
                std::memcpy(target, d, uint64_t(esize) * sizeof(double));
            } else {
                // Item types copy the default's item within m_items, so the row element gets its
                // own index rather than sharing the default's.
                target[0] = double(m_items.copyItem(itemIndex(d[0]), m_items));
            }
        }
        row.length = first;
    }

    // With truncate, the items of every element from `first` to the row's end are released,
    // because the row will end at `end`. Otherwise only the run being overwritten releases its
    // items.
    if (items) releaseRowItems(row, first, c.truncate ? row.length : end);

    // A longer run extends the row. A shorter run with truncate cuts the row: length 10 and run
    // 2..5 give length 5. Without truncate, the elements past `end` stay.
    if (end > row.length) {
        ensureCapacity(row, int64_t(end) * esize, roomy);
        row.length = end;
    } else if (c.truncate) {
        row.length = end;
    }
    copyNumbersOrItems(row.data + int64_t(first) * esize, c.values, c.elementCount, c.items);
}

// The first default row becomes the storage's default row even when onlyRow skips row 0. Each
// selected default row is then written into its row as a truncating change from element 0.
void CAudioParamStorage::initFromInfo(const CAudioParamInfo& info, int32_t onlyRow, int32_t lastElement) {
    clear();
    m_format = info.format;
    m_formatSet = true;
    // An invalid format is still taken and marked as set, but no rows or default row are built.
    if (!m_format.isValid()) return;
    const int32_t rows = info.defaultRows.count();
    if (rows > 0 && info.defaultRows[0])
        setDefaultRow(info.defaultRows[0]->data(), info.defaultRows[0]->count(), info.items);
    for (int32_t i = 0; i < rows; ++i) {
        if (onlyRow != -1 && i != onlyRow) continue;
        const CAudioParamDefaultRow* defaults = info.defaultRows[i];
        if (!defaults) continue;
        CAudioParamValueChange change;
        change.row = i;
        change.firstElement = 0;
        // Trailing numbers short of a whole element are dropped: 7 numbers with esize 3 give 2
        // elements.
        change.elementCount = defaults->count() / m_format.esize;
        change.truncate = true;
        change.source = nullptr;
        change.format = m_format;
        change.values = defaults->data();
        change.items = &info.items;
        // lastElement 3 caps a 10-element default at 4 elements. A default that is already shorter
        // keeps its own count.
        if (lastElement != -1 && change.elementCount > lastElement) change.elementCount = lastElement + 1;
        setValues(change);
    }
}

void CAudioParamStorage::clampToInfo(const CAudioParamInfo& info) {
    // Only number storages with a valid, set format are clamped. Component j of every element in
    // every row is clamped by info.clampValue(j, ...).
    if (!m_formatSet || !m_format.isValid() || m_format.dtype != CAudioParamFormat::kNumbers) return;
    const int32_t esize = m_format.esize;
    for (Row& row : m_rows) {
        for (int32_t e = 0; e < row.length; ++e) {
            double* element = row.data + int64_t(e) * esize;
            for (int32_t j = 0; j < esize; ++j)
                element[j] = info.clampValue(j, element[j]);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The storage record.

CError* CAudioParamStorage::save(COutputStream& stream, int32_t row) const {
    const bool allRows = row == -1;
    // With one row, the record still has a row count of 1. A row that does not exist is written
    // with length 0, because rowLength gives 0 for it.
    const int64_t first = allRows ? 0 : row;
    const int32_t saved = allRows ? m_rows.count() : 1;
    if (CError* error = stream.writeInt(kStorageRecordVersion)) return passError(error);
    if (CError* error = stream.writeInt(m_format.esize)) return passError(error);
    if (CError* error = stream.writeInt(m_format.dtype)) return passError(error);
    if (CError* error = stream.writeInt(saved)) return passError(error);
    // A negative esize counts as 0, so a row's number count is never negative.
    const int32_t esize = m_format.esize > 0 ? m_format.esize : 0;

    // Numbers: each row is its length followed by length * esize doubles, with no item set.
    if (m_format.dtype == CAudioParamFormat::kNumbers) {
        for (int64_t r = first; r < first + saved; ++r) {
            const int32_t n = rowLength(int32_t(r));
            if (CError* error = stream.writeInt(n)) return passError(error);
            const double* values = n > 0 ? m_rows[int32_t(r)].data : nullptr;
            const int64_t numbers = int64_t(n) * esize;
            for (int64_t i = 0; i < numbers; ++i)
                if (CError* error = stream.writeDouble(values[i])) return passError(error);
        }
        return nullptr;
    }

    // Items first, renumbered in order of reference; the rows are gathered meanwhile.
    CAudioParamData renumbered;
    // The rows go to a memory buffer first. The record puts the item set before the rows, and the
    // set is complete only after every row has been walked.
    CMemoryWriteBuffer rows(2048);
    for (int64_t r = first; r < first + saved; ++r) {
        const int32_t n = rowLength(int32_t(r));
        if (CError* error = rows.writeInt(n)) return passError(error);
        for (int32_t e = 0; e < n; ++e) {
            // copyItem into `renumbered` gives indexes 1, 2, 3 ... in the order items are first
            // met. An element whose item it cannot copy gets 0.
            int32_t index = renumbered.copyItem(itemIndex(m_rows[int32_t(r)].data[e]), m_items);
            // A missing item is replaced by an empty item, so every index in the record names an
            // item the record holds.
            if (index == 0) index = addEmptyItem(renumbered, m_format.dtype);
            if (CError* error = rows.writeInt(index)) return passError(error);
        }
    }
    if (CError* error = renumbered.save(stream)) return passError(error);
    if (CError* error = rows.writeTo(stream)) return passError(error);
    return nullptr;
}

CError* CAudioParamStorage::load(CInputStream& stream) {
    // Default limits: INT32_MAX rows and INT32_MAX elements per row.
    return load(stream, LoadLimits());
}

CError* CAudioParamStorage::load(CInputStream& stream, const LoadLimits& limits) {
    int32_t version = 0;
    if (CError* error = stream.readInt(version)) return passError(error);
    if (version != kStorageRecordVersion)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamStorage_load_VersionError Unsupported data set version %1.",
                          CString::fromInt(version));
    int32_t esize = 0;
    int32_t dtype = 0;
    if (CError* error = stream.readInt(esize)) return passError(error);
    if (CError* error = stream.readInt(dtype)) return passError(error);
    // The storage's format must already be set and valid, and the record's esize and dtype must
    // equal it.
    if (esize != m_format.esize || dtype != m_format.dtype || !m_format.isValid())
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamStorage_load_FormatError Unsupported storage format (esize=%1, "
                          "dtype=%2; should be: esize=%3, dtype=%4).",
                          CString::fromInt(esize), CString::fromInt(dtype), CString::fromInt(m_format.esize),
                          CString::fromInt(m_format.dtype));

    // Everything is read into scratch first; the storage changes only once the record was read whole.
    struct ScratchRows {
        // On every early error return, this releases the blocks of the rows read so far, so a
        // failed load leaks no blocks and changes nothing.
        CArray<Row> rows;
        ~ScratchRows() {
            for (Row& row : rows)
                CSmallBlockAllocator::release(row.data);
        }
    } scratch;
    CAudioParamData recordItems;
    const bool items = dtype != CAudioParamFormat::kNumbers;

    int32_t rowCount = 0;
    // At least 4 bytes per row are required, so readCount can refuse a count longer than the
    // stream.
    if (CError* error = stream.readCount(rowCount, 4)) return passError(error);
    if (rowCount > limits.maxRows)
        return raiseError(
            CString::empty(),
            "@qorstr_CAudioParamStorage_load_RowLimitError The record holds %1 rows; at most %2 "
            "are allowed.",
            CString::fromInt(rowCount), CString::fromInt(limits.maxRows));
    if (items) {
        if (CError* error = recordItems.load(stream)) return passError(error);
    }
    // By this point, rowCount is bounded by maxRows and by the stream's remaining length.
    scratch.rows.setCapacity(rowCount);
    const int32_t minElementBytes = elementBytes(m_format);
    for (int32_t r = 0; r < rowCount; ++r) {
        scratch.rows.append(Row{nullptr, 0, 0});
        Row& row = scratch.rows[r];
        int32_t n = 0;
        // Each row's length is checked against the minimum element bytes and against maxElements
        // before the row is sized for it.
        if (CError* error = stream.readCount(n, minElementBytes)) return passError(error);
        if (n > limits.maxElements)
            return raiseError(
                CString::empty(),
                "@qorstr_CAudioParamStorage_load_ElementLimitError Row %1 holds %2 elements; at "
                "most %3 are allowed.",
                CString::fromInt(r), CString::fromInt(n), CString::fromInt(limits.maxElements));
        const int64_t numbers = int64_t(n) * esize;
        ensureCapacity(row, numbers);
        if (!items) {
            for (int64_t i = 0; i < numbers; ++i) {
                if (CError* error = stream.readDouble(row.data[i])) return passError(error);
            }
        } else {
            for (int32_t e = 0; e < n; ++e) {
                int32_t index = 0;
                if (CError* error = stream.readInt(index)) return passError(error);
                // An index that names no item of the record refuses the whole record, and the
                // storage is still untouched at that point.
                if (!recordItems.contains(index))
                    return raiseError(
                        CString::empty(),
                        "@qorstr_CAudioParamStorage_load_ItemError Item index %1 is not part of "
                        "the record.",
                        CString::fromInt(index));
                // Until commit, the row holds the record's own index, not one of this storage's.
                row.data[e] = double(index);
            }
        }
        row.length = n;
    }

    // Commit: the old rows and their items go, the scratch rows take their place with copies of the
    // record's items under this storage's own indexes.
    if (items) {
        for (const Row& row : m_rows)
            releaseRowItems(row, 0, row.length);
        for (Row& row : scratch.rows) {
            for (int32_t e = 0; e < row.length; ++e)
                row.data[e] = double(m_items.copyItem(int32_t(row.data[e]), recordItems));
        }
    }
    // dropRows releases only the blocks; the old rows' items were released just above.
    dropRows();
    m_rows = std::move(scratch.rows);
    return nullptr;
}

} // namespace qor

// The data items of a non-numeric audio parameter: a table of string and raw byte items under int32
// indexes. The values of such a parameter are item indexes (whole numbers held in doubles); the table
// that serves them is owned by whoever holds the values and is never shared: values that move to
// another holder take copies of their items under fresh indexes.
#pragma once

#include <cstdint>

#include "Core/CByteBuffer.h"
#include "Core/CCheckedObject.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace qor {

class CError;
class CInputStream;
class COutputStream;

// One item. The type codes are also the codes written to streams.
class CAudioParamDataItem : public CCheckedObject {
public:
    static constexpr int32_t kTypeString = 1;
    static constexpr int32_t kTypeRaw = 2;

    virtual ~CAudioParamDataItem();
    // A new heap item of the same class holding a copy of the value.
    virtual CAudioParamDataItem* clone() const = 0;
    // Takes a copy of the value of an item of the same type (nothing for another type). Allocates only
    // when the value needs more room than this item's storage has.
    virtual void copyValue(const CAudioParamDataItem& other) = 0;
    virtual CError* save(COutputStream& stream) const = 0;
    virtual CError* load(CInputStream& stream) = 0;
    virtual int32_t getType() const = 0;

protected:
    CAudioParamDataItem() = default;
    CAudioParamDataItem(const CAudioParamDataItem&) = default;
    CAudioParamDataItem& operator=(const CAudioParamDataItem&) = default;
};

// A text item: written as a stream string. A clone keeps the string's storage width.
class CAudioParamDataItemString : public CAudioParamDataItem {
public:
    CAudioParamDataItemString() = default;
    explicit CAudioParamDataItemString(const CString& text) : value(text) {}
    ~CAudioParamDataItemString() override;

    CAudioParamDataItem* clone() const override;
    void copyValue(const CAudioParamDataItem& other) override;
    CError* save(COutputStream& stream) const override;
    CError* load(CInputStream& stream) override;
    int32_t getType() const override { return kTypeString; }

    CString value;
};

// A byte-block item: written as a byte block (int32 size, then the bytes). Up to 32 bytes live inside
// the item.
class CAudioParamDataItemRaw : public CAudioParamDataItem {
public:
    CAudioParamDataItemRaw() = default;
    ~CAudioParamDataItemRaw() override;

    CAudioParamDataItem* clone() const override;
    void copyValue(const CAudioParamDataItem& other) override;
    CError* save(COutputStream& stream) const override;
    // Refuses a negative size or one larger than what the stream still holds; the item is then empty.
    CError* load(CInputStream& stream) override;
    int32_t getType() const override { return kTypeRaw; }

    CByteBuffer value;
};

// The table. Every index it hands out is last index + 1; the last index only grows, except that load,
// assign and clear replace the whole table.
//
// The items are kept in an array in ascending index order (an index handed out is the largest, so it
// goes at the end); a removed item leaves a hole until the holes are half the array. A table may keep the
// items it removes (removeItem, clear) for later copies: a copy then takes a kept item of the same type and
// copies the value into it. A table whose items are replaced again and again on the audio thread (a
// parameter's applied values) thus neither allocates nor frees there once it has held as many items, as long
// as a text fits the room of the one it replaces (36 bytes inside the item, or the item's earlier text).
class CAudioParamData : public CCheckedObject {
public:
    // The largest index a loaded record may carry. Records on streams number their items 1, 2, 3 ...,
    // so real records stay far below it; larger indexes are refused so the counter can never overflow.
    static constexpr int32_t kMaxLoadedIndex = 8388608;

    CAudioParamData() = default;
    ~CAudioParamData();
    CAudioParamData(const CAudioParamData&) = delete;
    CAudioParamData& operator=(const CAudioParamData&) = delete;

    // A new string item holding a copy of the text, under last index + 1; returns that index.
    int32_t addString(const CString& text);
    // A new empty raw item under last index + 1; returns that index.
    int32_t addRaw();
    // A clone of the source's item `index` under last index + 1; returns that index. When the source
    // holds no item under `index` nothing is stored, the last index stays and the result is 0 (an
    // index this table never hands out).
    int32_t copyItem(int32_t index, const CAudioParamData& source);
    // The text of a string item; the shared empty string for an absent index or a raw item.
    const CString& getString(int32_t index) const;
    // Deletes (or keeps for reuse) the item under `index`; nothing when absent. The last index does not
    // change.
    void removeItem(int32_t index);
    // How many removed items the table keeps for reuse (0, the default, deletes them); kept items
    // beyond a new limit are deleted.
    void setKeptItems(int32_t limit);
    int32_t keptItemCount() const { return m_kept.count(); }
    int32_t keptItemLimit() const { return m_keptLimit; }
    // Becomes a copy of the other table: same last index, clones under the same indexes.
    void assign(const CAudioParamData& other);
    // Deletes (or keeps for reuse) every item and sets the last index to 0.
    void clear();

    // The data-set record: item count, then per item in ascending index order its index, type and value.
    CError* save(COutputStream& stream) const;
    // Reads a data-set record into this table (cleared first). Stops at the first failure: the items
    // read before it stay, and the last index counts every index read.
    CError* load(CInputStream& stream);

    // Queries.
    int32_t lastIndex() const { return m_lastIndex; }
    int32_t count() const { return m_items.count() - m_holes; }
    // Whether destroying the table frees anything: items, kept items or their arrays' storage.
    bool holdsMemory() const;
    bool contains(int32_t index) const { return getItem(index) != nullptr; }
    // The item under `index`, or null.
    const CAudioParamDataItem* getItem(int32_t index) const;
    CAudioParamDataItem* getItem(int32_t index);

private:
    struct Entry {
        int32_t index;
        CAudioParamDataItem* item; // null: a hole left by a removed item
    };

    // Drops the holes.
    void closeHoles();
    // The position of `index` (perhaps a hole), or -1.
    int32_t find(int32_t index) const;
    // Stores `item` under `index`, deleting an item stored there before.
    void store(int32_t index, CAudioParamDataItem* item);
    // Sorts the items by index; of equal indexes the later stays.
    void putInOrder();
    // Deletes the item, or keeps it for reuse.
    void retire(CAudioParamDataItem* item);
    // A copy of the item: a kept item of its type holding its value, else a clone.
    CAudioParamDataItem* copyOf(const CAudioParamDataItem& item);

    int32_t m_lastIndex = 0;
    CArray<Entry> m_items; // ascending index
    int32_t m_holes = 0;   // entries whose item was removed
    CArray<CAudioParamDataItem*> m_kept;
    int32_t m_keptLimit = 0;
};

} // namespace qor

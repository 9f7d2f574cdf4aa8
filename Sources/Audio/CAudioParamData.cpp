// Data items of non-numeric audio parameters and their table.
#include "Audio/CAudioParamData.h"

#include <algorithm>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qor {

namespace {

// Bytes an item takes on a stream at least: index, type and a 4-byte size or count.
constexpr int64_t kMinItemBytes = 12;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Items.

CAudioParamDataItem::~CAudioParamDataItem() = default;

CAudioParamDataItemString::~CAudioParamDataItemString() = default;

// The caller owns the new heap item; copyOf returns it when no kept item of the type is available.
CAudioParamDataItem* CAudioParamDataItemString::clone() const {
    return new CAudioParamDataItemString(value);
}

// Does nothing for an item of another type or for the item itself, so copyOf may hand any kept
// item of a matching type. The static cast relies on this type check.
void CAudioParamDataItemString::copyValue(const CAudioParamDataItem& other) {
    if (other.getType() != kTypeString || &other == this) return;
    value = static_cast<const CAudioParamDataItemString&>(other).value;
}

CError* CAudioParamDataItemString::save(COutputStream& stream) const {
    if (CError* error = stream.writeString(value)) return passError(error);
    return nullptr;
}

CError* CAudioParamDataItemString::load(CInputStream& stream) {
    if (CError* error = stream.readString(value)) return passError(error);
    return nullptr;
}

CAudioParamDataItemRaw::~CAudioParamDataItemRaw() = default;

// The bytes go into the fresh item through assign, the same path copyValue takes.
CAudioParamDataItem* CAudioParamDataItemRaw::clone() const {
    CAudioParamDataItemRaw* copy = new CAudioParamDataItemRaw();
    copy->value.assign(value.data(), value.size());
    return copy;
}

// Uses the same type and self guards as the string version; the cast is valid only after the type
// check.
void CAudioParamDataItemRaw::copyValue(const CAudioParamDataItem& other) {
    if (other.getType() != kTypeRaw || &other == this) return;
    const CByteBuffer& source = static_cast<const CAudioParamDataItemRaw&>(other).value;
    value.assign(source.data(), source.size());
}

CError* CAudioParamDataItemRaw::save(COutputStream& stream) const {
    if (CError* error = stream.writeBuffer(value)) return passError(error);
    return nullptr;
}

CError* CAudioParamDataItemRaw::load(CInputStream& stream) {
    // The size is checked against the bytes left before the content is sized; a negative size fails.
    if (CError* error = stream.readBuffer(value)) return passError(error);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The table.

CAudioParamData::~CAudioParamData() {
    // clear hands every item to retire. Lowering the limit to 0 afterwards deletes whatever was
    // kept, both those items and ones kept earlier, so no item outlives the table.
    clear();
    setKeptItems(0);
}

// Binary search over the ascending indexes. It also finds holes, because a hole keeps its index.
// Example: for indexes 2, 5, 9 and index 9, the middle position 1 holds 5 < 9, so low becomes 2;
// position 2 then matches and 2 is returned.
int32_t CAudioParamData::find(int32_t index) const {
    int32_t low = 0;
    int32_t high = m_items.count() - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const int32_t key = m_items[middle].index;
        if (key == index) return middle;
        if (key < index)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

void CAudioParamData::store(int32_t index, CAudioParamDataItem* item) {
    // Indexes handed out are the largest: the common case appends.
    const int32_t n = m_items.count();
    if (n == 0 || m_items[n - 1].index < index) {
        m_items.append({index, item});
        return;
    }
    // A lower-bound search finds the first entry whose index is not less than the new one.
    // Example: for indexes 2, 5, 9, both index 5 and index 4 give position 1. Index 5 reuses that
    // entry, while index 4 is inserted before the 5.
    int32_t position = 0;
    int32_t high = n;
    while (position < high) {
        const int32_t middle = position + (high - position) / 2;
        if (m_items[middle].index < index)
            position = middle + 1;
        else
            high = middle;
    }
    // An existing entry is reused. A live item in it is retired first; a hole is filled instead
    // and so stops counting in m_holes.
    if (position < n && m_items[position].index == index) {
        if (m_items[position].item)
            retire(m_items[position].item);
        else
            --m_holes;
        m_items[position].item = item;
        return;
    }
    m_items.insertAt(position, {index, item});
}

// Null items (holes) are ignored. An item is kept only while the kept list is below the limit, so
// with the default limit 0 every retired item is deleted.
void CAudioParamData::retire(CAudioParamDataItem* item) {
    if (!item) return;
    if (m_kept.count() < m_keptLimit) {
        m_kept.append(item);
        return;
    }
    delete item;
}

// Searches the kept items from the end for one of the same type. Its slot is filled with the last
// kept item and the list shrinks by one, which takes constant time but does not keep the order. A
// new clone is allocated only when no kept item matches.
CAudioParamDataItem* CAudioParamData::copyOf(const CAudioParamDataItem& item) {
    const int32_t type = item.getType();
    for (int32_t i = m_kept.count() - 1; i >= 0; --i) {
        CAudioParamDataItem* kept = m_kept[i];
        if (kept->getType() != type) continue;
        m_kept[i] = m_kept[m_kept.count() - 1];
        m_kept.setCount(m_kept.count() - 1);
        kept->copyValue(item);
        return kept;
    }
    return item.clone();
}

// A negative limit counts as 0. Extra kept items are deleted from the end, and room for the full
// limit is reserved in advance.
void CAudioParamData::setKeptItems(int32_t limit) {
    if (limit < 0) limit = 0;
    m_keptLimit = limit;
    while (m_kept.count() > limit) {
        delete m_kept[m_kept.count() - 1];
        m_kept.setCount(m_kept.count() - 1);
    }
    if (m_kept.capacity() < limit) m_kept.setCapacity(limit);
}

// The counter is raised before store, so the new index exceeds every index handed out or loaded,
// and store normally takes its append path.
int32_t CAudioParamData::addString(const CString& text) {
    const int32_t index = m_lastIndex + 1;
    m_lastIndex = index;
    store(index, new CAudioParamDataItemString(text));
    return index;
}

int32_t CAudioParamData::addRaw() {
    const int32_t index = m_lastIndex + 1;
    m_lastIndex = index;
    store(index, new CAudioParamDataItemRaw());
    return index;
}

int32_t CAudioParamData::copyItem(int32_t index, const CAudioParamData& source) {
    const CAudioParamDataItem* item = source.getItem(index);
    if (!item) return 0;
    // Copied before anything is stored, so the source may be this table.
    CAudioParamDataItem* copy = copyOf(*item);
    // The index is taken only after a source item was found, so a failed lookup never uses one up.
    const int32_t fresh = m_lastIndex + 1;
    m_lastIndex = fresh;
    store(fresh, copy);
    return fresh;
}

const CAudioParamDataItem* CAudioParamData::getItem(int32_t index) const {
    const int32_t position = find(index);
    return position >= 0 ? m_items[position].item : nullptr; // null for a hole
}

CAudioParamDataItem* CAudioParamData::getItem(int32_t index) {
    const int32_t position = find(index);
    return position >= 0 ? m_items[position].item : nullptr;
}

const CString& CAudioParamData::getString(int32_t index) const {
    const CAudioParamDataItem* item = getItem(index);
    if (!item || item->getType() != CAudioParamDataItem::kTypeString) return CString::empty();
    return static_cast<const CAudioParamDataItemString*>(item)->value;
}

// An absent index and a hole both return early, so removing the same index twice changes nothing.
void CAudioParamData::removeItem(int32_t index) {
    const int32_t position = find(index);
    if (position < 0 || !m_items[position].item) return;
    // The entry becomes a hole; the holes go at once when they are half the entries, so that removing
    // many items one by one stays linear.
    retire(m_items[position].item);
    m_items[position].item = nullptr;
    // Example: with 4 entries, the third hole gives 6 > 4 and the array is compacted, while two
    // holes (4 > 4 is false) stay in place.
    if (++m_holes * 2 > m_items.count()) closeHoles();
}

// Compacts in place and keeps the order, so the entries stay ascending and find keeps working.
void CAudioParamData::closeHoles() {
    int32_t kept = 0;
    for (int32_t i = 0; i < m_items.count(); ++i)
        if (m_items[i].item) m_items[kept++] = m_items[i];
    m_items.setCount(kept);
    m_holes = 0;
}

// An empty array may still own heap storage, so storage that is allocated and not inline counts as
// well.
bool CAudioParamData::holdsMemory() const {
    auto onHeap = [](const auto& array) { return array.data() && !array.isInline(); };
    return !m_items.isEmpty() || !m_kept.isEmpty() || onHeap(m_items) || onHeap(m_kept);
}

// Items go through retire so that a table with a kept limit can reuse them later. The kept list is
// left untouched.
void CAudioParamData::clear() {
    for (int32_t i = 0; i < m_items.count(); ++i)
        retire(m_items[i].item);
    m_items.setCount(0);
    m_holes = 0;
    m_lastIndex = 0;
}

void CAudioParamData::assign(const CAudioParamData& other) {
    // Self-assignment must return here, because clear would otherwise empty the source before
    // anything is copied.
    if (&other == this) return;
    clear();
    for (int32_t i = 0; i < other.m_items.count(); ++i) {
        // Holes are skipped, and the source entries are ascending, so appending keeps this table
        // sorted without any search.
        if (other.m_items[i].item) m_items.append({other.m_items[i].index, copyOf(*other.m_items[i].item)});
    }
    m_lastIndex = other.m_lastIndex;
}

CError* CAudioParamData::save(COutputStream& stream) const {
    // count() leaves out the holes, which matches the entries the loop writes, since it skips them
    // too.
    if (CError* error = stream.writeInt(count())) return passError(error);
    for (int32_t i = 0; i < m_items.count(); ++i) {
        const Entry& entry = m_items[i];
        if (!entry.item) continue;
        if (CError* error = stream.writeInt(entry.index)) return passError(error);
        if (CError* error = stream.writeInt(entry.item->getType())) return passError(error);
        if (CError* error = entry.item->save(stream)) return passError(error);
    }
    return nullptr;
}

CError* CAudioParamData::load(CInputStream& stream) {
    clear();
    int32_t count = 0;
    if (CError* error = stream.readInt(count)) return passError(error);
    // A zero or negative count loads an empty table without an error.
    if (count <= 0) return nullptr;

    // Every item takes at least its index, type and size on the stream.
    int64_t left = 0;
    // When the stream cannot report its size, CInputStream::kMaxUnsizedBytes bounds the count
    // instead. The product is taken in 64 bits. Example: with 10 bytes left, a count of 1 needs 12
    // bytes, so loading fails before any item is allocated.
    const int64_t room = stream.bytesLeft(left) ? left : CInputStream::kMaxUnsizedBytes;
    if (int64_t(count) * kMinItemBytes > room)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamData_load_CountError Item count %1 exceeds the data left.",
                          CString::fromInt(count));

    for (int32_t i = 0; i < count; ++i) {
        int32_t index = 0;
        if (CError* error = stream.readInt(index)) return passError(error);
        if (index < 1 || index > kMaxLoadedIndex)
            return raiseError(CString::empty(),
                              "@qorstr_CAudioParamData_load_IndexError Data item index %1 out of range.",
                              CString::fromInt(index));
        // m_lastIndex takes the largest index read, including one whose item is later replaced by
        // a duplicate.
        if (index > m_lastIndex) m_lastIndex = index;

        int32_t type = 0;
        if (CError* error = stream.readInt(type)) return passError(error);
        CAudioParamDataItem* item = nullptr;
        if (type == CAudioParamDataItem::kTypeString)
            item = new CAudioParamDataItemString();
        else if (type == CAudioParamDataItem::kTypeRaw)
            item = new CAudioParamDataItemRaw();
        else
            return raiseError(CString::empty(),
                              "@qorstr_CAudioParamData_load_TypeError Unknown data type %1 encountered",
                              CString::fromInt(type));
        // Appended as read and put in order once at the end, so that a record in any order loads in
        // n log n.
        m_items.append({index, item});
        // When an item fails to load, it stays appended and the entries are sorted before
        // returning, so the table is searchable with the items read so far.
        if (CError* error = item->load(stream)) {
            putInOrder();
            return passError(error);
        }
    }
    putInOrder();
    return nullptr;
}

void CAudioParamData::putInOrder() {
    Entry* entries = m_items.data();
    const int32_t n = m_items.count();
    // stable_sort keeps equal indexes in reading order, which lets the loop below keep the one
    // read last. Example: the read order 3a, 1, 3b sorts to 1, 3a, 3b; then 3a is retired and 3b
    // takes its slot, leaving 2 entries.
    std::stable_sort(entries, entries + n, [](const Entry& a, const Entry& b) { return a.index < b.index; });
    // Of items under the same index the last read stands.
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (kept > 0 && entries[kept - 1].index == entries[i].index) {
            retire(entries[kept - 1].item);
            entries[kept - 1] = entries[i];
        } else {
            entries[kept++] = entries[i];
        }
    }
    m_items.setCount(kept);
}

} // namespace qor

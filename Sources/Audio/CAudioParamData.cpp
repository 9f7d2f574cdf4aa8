// Data items of non-numeric audio parameters and their table.
#include "Audio/CAudioParamData.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"

namespace qor {

namespace {

const char kPath[] = "Audio/CAudioParamData";

// Bytes an item takes on a stream at least: index, type and a 4-byte size or count.
constexpr int64_t kMinItemBytes = 12;

} // namespace

// ---------------------------------------------------------------------------------------------------
// Items.

CAudioParamDataItem::~CAudioParamDataItem() = default;

CAudioParamDataItemString::~CAudioParamDataItemString() = default;

CAudioParamDataItem* CAudioParamDataItemString::clone() const {
    return new CAudioParamDataItemString(value);
}

CError* CAudioParamDataItemString::save(COutputStream& stream) const {
    if (CError* error = stream.writeString(value)) return addError(error, kPath, __LINE__);
    return nullptr;
}

CError* CAudioParamDataItemString::load(CInputStream& stream) {
    if (CError* error = stream.readString(value)) return addError(error, kPath, __LINE__);
    return nullptr;
}

CAudioParamDataItemRaw::~CAudioParamDataItemRaw() = default;

CAudioParamDataItem* CAudioParamDataItemRaw::clone() const {
    CAudioParamDataItemRaw* copy = new CAudioParamDataItemRaw();
    copy->value.assign(value.data(), value.size());
    return copy;
}

CError* CAudioParamDataItemRaw::save(COutputStream& stream) const {
    if (CError* error = stream.writeBuffer(value)) return addError(error, kPath, __LINE__);
    return nullptr;
}

CError* CAudioParamDataItemRaw::load(CInputStream& stream) {
    // The size is checked against the bytes left before the content is sized; a negative size fails.
    if (CError* error = stream.readBuffer(value)) return addError(error, kPath, __LINE__);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The table.

CAudioParamData::~CAudioParamData() {
    clear();
}

void CAudioParamData::store(int32_t index, CAudioParamDataItem* item) {
    ItemMap::Node* node = m_items.findOrInsert(index);
    delete node->value;
    node->value = item;
}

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
    // Cloned before anything is stored, so the source may be this table.
    CAudioParamDataItem* copy = item->clone();
    const int32_t fresh = m_lastIndex + 1;
    m_lastIndex = fresh;
    store(fresh, copy);
    return fresh;
}

const CAudioParamDataItem* CAudioParamData::getItem(int32_t index) const {
    ItemMap::ConstIterator it = m_items.find(index);
    return it ? it->value : nullptr;
}

CAudioParamDataItem* CAudioParamData::getItem(int32_t index) {
    ItemMap::Iterator it = m_items.find(index);
    return it ? it->value : nullptr;
}

const CString& CAudioParamData::getString(int32_t index) const {
    const CAudioParamDataItem* item = getItem(index);
    if (!item || item->getType() != CAudioParamDataItem::kTypeString) return CString::empty();
    return static_cast<const CAudioParamDataItemString*>(item)->value;
}

void CAudioParamData::removeItem(int32_t index) {
    ItemMap::Iterator it = m_items.find(index);
    if (!it) return;
    CAudioParamDataItem* item = it->value;
    m_items.remove(it.node);
    delete item;
}

void CAudioParamData::clear() {
    for (ItemMap::Node& node : m_items) {
        delete node.value;
        node.value = nullptr;
    }
    m_items.clear();
    m_lastIndex = 0;
}

void CAudioParamData::assign(const CAudioParamData& other) {
    if (&other == this) return;
    clear();
    for (const ItemMap::Node& node : other.m_items) {
        if (node.value) m_items.findOrInsert(node.key)->value = node.value->clone();
    }
    m_lastIndex = other.m_lastIndex;
}

CError* CAudioParamData::save(COutputStream& stream) const {
    if (CError* error = stream.writeInt(int32_t(m_items.count()))) return addError(error, kPath, __LINE__);
    for (const ItemMap::Node& node : m_items) {
        if (CError* error = stream.writeInt(node.key)) return addError(error, kPath, __LINE__);
        if (CError* error = stream.writeInt(node.value->getType())) return addError(error, kPath, __LINE__);
        if (CError* error = node.value->save(stream)) return addError(error, kPath, __LINE__);
    }
    return nullptr;
}

CError* CAudioParamData::load(CInputStream& stream) {
    clear();
    int32_t count = 0;
    if (CError* error = stream.readInt(count)) return addError(error, kPath, __LINE__);
    if (count <= 0) return nullptr;

    // Every item takes at least its index, type and size on the stream.
    int64_t left = 0;
    const int64_t room = stream.bytesLeft(left) ? left : CInputStream::kMaxUnsizedBytes;
    if (int64_t(count) * kMinItemBytes > room)
        return addError(nullptr, kPath, __LINE__, CString::empty(),
                        "@qorstr_CAudioParamData_load_CountError Item count %1 exceeds the data left.",
                        CString::fromInt(count));

    for (int32_t i = 0; i < count; ++i) {
        int32_t index = 0;
        if (CError* error = stream.readInt(index)) return addError(error, kPath, __LINE__);
        if (index < 1 || index > kMaxLoadedIndex)
            return addError(nullptr, kPath, __LINE__, CString::empty(),
                            "@qorstr_CAudioParamData_load_IndexError Data item index %1 out of range.",
                            CString::fromInt(index));
        if (index > m_lastIndex) m_lastIndex = index;

        int32_t type = 0;
        if (CError* error = stream.readInt(type)) return addError(error, kPath, __LINE__);
        CAudioParamDataItem* item = nullptr;
        if (type == CAudioParamDataItem::kTypeString)
            item = new CAudioParamDataItemString();
        else if (type == CAudioParamDataItem::kTypeRaw)
            item = new CAudioParamDataItemRaw();
        else
            return addError(nullptr, kPath, __LINE__, CString::empty(),
                            "@qorstr_CAudioParamData_load_TypeError Unknown data type %1 encountered",
                            CString::fromInt(type));
        store(index, item);
        if (CError* error = item->load(stream)) return addError(error, kPath, __LINE__);
    }
    return nullptr;
}

} // namespace qor

/*
 * setValues builds the two parallel arrays. It starts with the fixed items, which are the empty
 * item and then the manual items gathered from child tags. It appends what the virtual
 * collectValues adds and trims the result to "max-capacity". It then cuts the titles at the last
 * separator and replaces titles and items only when something differs. initChilds makes the first
 * build after the base has handled the children, then raises "value-list-ready".
 */
#include "UI/CValueList.h"
#include "Core/CError.h"

namespace qor {

namespace {} // namespace

const char* const CValueList::kEmptyItem = "---";

CValueList::CValueList() = default;
CValueList::~CValueList() = default;

void CValueList::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("max-capacity"), &CValueList::thunkMaxCapacity);
    descriptor->setEventHandler(CString("update-values"), &CValueList::thunkUpdateValues);
}

CError* CValueList::thunkMaxCapacity(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CValueList*>(object)->attrMaxCapacity(value));
}

CError* CValueList::thunkUpdateValues(CObject* object) {
    return passOnError(static_cast<CValueList*>(object)->onUpdateValues());
}

CError* CValueList::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    isAddEmptyValue = getAttrBool(CString("add-empty-value"));
    isAddManualItems = getAttrBool(CString("is-add-manual-items"));
    separator = getAttrString(CString("separator-char"));
    return nullptr;
}

CError* CValueList::initChilds() {
    if (CError* error = CObject::initChilds()) return passError(error, fullName);
    if (CError* error = setValues()) return passError(error, fullName);
    if (CError* error = notify(CString("value-list-ready"), false)) return passError(error, fullName);
    return nullptr;
}

CError* CValueList::attrMaxCapacity(CAttrValue* value) {
    // A missing value means 0, which leaves the list untrimmed. An unchanged capacity skips the
    // rebuild.
    const int32_t capacity = value ? value->getInt(0) : 0;
    if (capacity == maxCapacity) return nullptr;
    maxCapacity = capacity;
    if (CError* error = setValues()) return passError(error, fullName);
    return nullptr;
}

CError* CValueList::onUpdateValues() {
    if (CError* error = setValues()) return passError(error, fullName);
    return nullptr;
}

CError* CValueList::collectValues(CStringArray& work) {
    collectManualItems(this, work);
    return nullptr;
}

CString CValueList::titleOf(const CString& item, const CString& separator) {
    const int32_t n = separator.length();
    if (n == 0 || item.length() < n) return item;
    // The scan runs backwards from the last possible start, so the last occurrence wins: with ";",
    // "a;b;c" gives "a;b". An item shorter than the separator is kept whole.
    for (int32_t p = item.length() - n; p >= 0; --p) {
        bool match = true;
        for (int32_t k = 0; k < n && match; ++k)
            match = item.charAt(p + k) == separator.charAt(k);
        if (match) return item.mid(0, p);
    }
    return item;
}

CError* CValueList::setValues() {
    CStringArray work;
    if (isAddEmptyValue) work.append(CString(kEmptyItem));
    if (isAddManualItems) collectManualItems(this, work);
    // The count is taken before collectValues so that the capacity limits only computed items. For
    // example, capacity 3 with 2 fixed items keeps at most 5 items.
    fixedItemCount = work.count();
    if (CError* error = collectValues(work)) {
        // On failure the collected strings are freed and the previous titles and items stay as
        // they were.
        work.clearOwned();
        return passError(error, fullName);
    }
    if (maxCapacity > 0 && work.count() > maxCapacity + fixedItemCount) {
        while (work.count() > maxCapacity + fixedItemCount) {
            delete work[work.count() - 1];
            work.removeAt(work.count() - 1);
        }
    }
    // This is taken before the titles are cut and becomes items, the whole texts.
    CStringArray full(work);
    if (!separator.isEmpty()) {
        for (CString* entry : work)
            *entry = titleOf(*entry, separator);
    }
    // titles and items are assigned together below, so equal title counts let both be compared
    // index by index.
    bool changed = work.count() != titles.count();
    for (int32_t i = 0; !changed && i < work.count(); ++i)
        changed = *work[i] != *titles[i] || *full[i] != *items[i];
    if (!changed) return nullptr;
    titles.assign(work);
    items.assign(full);
    if (CError* error = notify(CString("values-changed"), false)) return passError(error, fullName);
    return nullptr;
}

void CValueList::collectManualItems(CObject* object, CStringArray& out) {
    CString buffer;
    for (int32_t i = 0; i < object->children.count(); ++i) {
        CObject* child = object->children[i];
        // A "content" child adds its "value" to the current item, and "ui:textview-br" adds
        // "[BR]". A "ui:textview-p" adds its "content", ends the item, then has its own children
        // gathered. Other tags and their children are skipped. For example, "A", a br and "B" give
        // the single item "A[BR]B".
        if (child->tag.equalsText("content")) {
            buffer.append(child->getAttrString(CString("value")));
        } else if (child->tag.equalsText("ui:textview-br")) {
            buffer.appendText("[BR]");
        } else if (child->tag.equalsText("ui:textview-p")) {
            buffer.append(child->getAttrString(CString("content")));
            if (!buffer.isEmpty()) {
                out.append(buffer);
                buffer = CString();
            }
            collectManualItems(child, out);
        }
    }
    if (!buffer.isEmpty()) out.append(buffer);
}

} // namespace qor

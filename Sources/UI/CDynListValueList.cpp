/*
 * Shows one value list as a one-level dynamic list, and binds views to dynamic lists. init binds
 * the required "value-list" target and forwards its "values-changed" through the registered thunk
 * to onValuesChanged, which announces the list as updated. getItems resolves the list anew on each
 * call and turns every entry into a title and an item id through splitEntry, which cuts at the
 * last separator. bindDynList binds a view's target straight to its attribute or, for a value
 * list, first creates a wrapping child and binds that child by name.
 */
#include "UI/CDynListValueList.h"

#include "UI/CValueList.h"
#include "Core/CError.h"

namespace qor {

namespace {

// The position of the last occurrence of `separator` in `text`, or -1.
int32_t lastOccurrence(const CString& text, const CString& separator) {
    const int32_t n = separator.length();
    if (n == 0 || text.length() < n) return -1;
    // The scan starts at the last position where the separator still fits and runs down to 0, so
    // the first match found is the last one. For example, text "a;b;3" with ";" tries p = 4 (no
    // match), then p = 3, and returns 3. An empty separator, or one longer than the text, gives
    // -1.
    for (int32_t p = text.length() - n; p >= 0; --p) {
        bool match = true;
        for (int32_t k = 0; k < n && match; ++k)
            match = text.charAt(p + k) == separator.charAt(k);
        if (match) return p;
    }
    return -1;
}

} // namespace

CDynListValueList::CDynListValueList() = default;

CDynListValueList::~CDynListValueList() {
    // Stop listening to the value list before the list and object parts go.
    valueList.reset();
}

void CDynListValueList::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setEventHandler(CString("values-changed"), &CDynListValueList::thunkValuesChanged);
}

// Casts the object back and passes on any error from onValuesChanged with this place added;
// success stays null.
CError* CDynListValueList::thunkValuesChanged(CObject* object) {
    return passOnError(static_cast<CDynListValueList*>(object)->onValuesChanged());
}

CError* CDynListValueList::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    const CString event("values-changed");
    // Bound by the attribute "value-list" with an empty path; the same event name serves as the
    // listened event and the handler, so the list's "values-changed" runs onValuesChanged here.
    valueList.bind(this, CString(), event, nullptr, CString("value-list"));
    valueList.isRequired = true;
    valueList.listen(event, event);
    return nullptr;
}

CError* CDynListValueList::onValuesChanged() {
    // Any error from the notification is passed on under this object's name.
    if (CError* error = notifyListUpdated()) return passError(error, fullName);
    return nullptr;
}

void CDynListValueList::splitEntry(const CString& entry, const CString& separator, int32_t index, CString& title,
                                   int32_t& itemId) {
    // The entry's index stays the id unless an integer value replaces it.
    itemId = index;
    const int32_t p = lastOccurrence(entry, separator);
    if (p < 0) {
        title = entry;
        return;
    }
    // Everything before the last separator is the title, so earlier separators stay in it: "a;b;7"
    // with ";" gives title "a;b" and id 7.
    title = entry.mid(0, p);
    bool isInteger = false;
    // The value text begins right after the separator. "x;abc" fails toInt and keeps the index as
    // the id.
    const int32_t value = entry.mid(p + separator.length()).toInt(0, &isInteger);
    if (isInteger) itemId = value;
}

void CDynListValueList::getItems(int32_t listId, CStringArray& titles) {
    // An unresolved list leaves `titles` as it came and records nothing.
    CValueList* list = valueList.resolve();
    if (!list) return;
    const CString separator = list->separator;
    CString title;
    for (int32_t i = 0; i < list->items.count(); ++i) {
        const CString* entry = list->items[i];
        int32_t itemId = i;
        // A null entry counts as the empty string, which gives an empty title and id i. The title
        // variable is reused, and splitEntry assigns it on every path.
        splitEntry(entry ? *entry : CString::empty(), separator, i, title, itemId);
        // The id is recorded under (listId, i), so an item's position and its id may differ.
        recordItem(listId, i).itemId = itemId;
        titles.append(title);
    }
}

CError* CDynListValueList::bindDynList(CObject* owner, CTarget<CDynListObject>& target, const CString& attributeName,
                                       const CString& handlerEvent, bool required) {
    const CString path = owner->getAttrString(attributeName);
    // An empty attribute value looks up nothing, and the target is then bound to the attribute to
    // resolve later.
    CObject* named = path.isEmpty() ? nullptr : owner->findObject(path);
    const CString invalid("@qorstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value "
                          "list '%2' (in '%3').");
    // An object that is neither kind of list would never resolve: refused at once, the target untouched.
    if (named && !dynamic_cast<CValueList*>(named) && !dynamic_cast<CDynListObject*>(named))
        return raiseError(owner->fullName, invalid, attributeName, path, owner->fullName);
    if (auto* list = dynamic_cast<CValueList*>(named)) {
        const CString tag = owner->getAttrString(CString("dynlist-value-list-tag"));
        CAttrMap initial;
        // The wrapper's own init binds "value-list" by attribute, so it receives the value list's
        // full name here.
        initial.findOrInsertText("value-list").setString(list->fullName);
        // The wrapper must be a dynamic list: anything else is refused (and destroyed) by createChild.
        CDynListObject* wrapper = nullptr;
        if (CError* error = owner->createChild(wrapper, tag, CString("dynlist-value-list"), true, &initial, nullptr))
            return passError(error, owner->fullName);
        // Bound by the wrapper's full name, since the attribute names the value list rather than
        // the wrapper.
        target.bind(owner, wrapper->fullName, handlerEvent, nullptr, CString());
    } else {
        target.bind(owner, CString(), handlerEvent, nullptr, attributeName);
    }
    if (required) target.isRequired = true;
    // Without `required`, listening starts whether or not the list resolves now. With it, an
    // unresolved target gets the invalid-list error and no listener.
    if (!required || target.resolve()) {
        if (!handlerEvent.isEmpty()) target.listen(CString("dynamic-list-updated"), handlerEvent);
        return nullptr;
    }
    return raiseError(owner->fullName, invalid, attributeName, path, owner->fullName);
}

} // namespace qor

// The control array's class, configuration, set-up and the creation and removal of its child views.
#include "UI/CControlArray.h"

#include "Audio/CAudioInterfaceClient.h"
#include "UI/CDynListObject.h"
#include "UI/CDynListValueList.h"
#include "UI/CLayoutNetwork.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "Core/CError.h"

namespace qor {

namespace {

// These templates turn member slots into plain function pointers for the class descriptor. The
// Line argument is the line of the registration, so an error passed on by the slot carries that
// source place.
template <CError* (CControlArray::*Slot)(CAttrValue*), int Line>
CError* attrThunk(CObject* object, CAttrValue* value) {
    return passOnError((static_cast<CControlArray*>(object)->*Slot)(value), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CControlArray::*Slot)(), int Line>
CError* eventThunk(CObject* object) {
    return passOnError((static_cast<CControlArray*>(object)->*Slot)(), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

template <CError* (CControlArray::*Slot)(CAttrMap*), int Line>
CError* paramEventThunk(CObject* object, CAttrMap* params) {
    return passOnError((static_cast<CControlArray*>(object)->*Slot)(params), CString::empty(),
                       CSourcePlace::current(__FILE__, Line));
}

// Texts of the children may come from users or the audio side (channel labels, group names): they are
// stored as they stand, never read as expressions.
bool needsPlainStore(const CString& text) {
    // Any '{' makes the text plain: "Bus {1}" is stored after the child exists, while "Bus 1" goes
    // into the creation parameters.
    for (int32_t i = 0; i < text.length(); ++i)
        if (text.charAt(i) == '{') return true;
    return false;
}

} // namespace

CControlArray::CControlArray() = default;

CControlArray::~CControlArray() {
    // The targets stop listening before the view goes; the child views are gone already.
    valueList.reset();
    titleList.reset();
    interfaceClient.reset();
}

// Base handlers first, then the array's own. "object-title-list-update" and
// "object-value-list-update" are the event names that the bound lists are told to raise.
void CControlArray::registerHandlers(CClassDescriptor* d) {
    CView::registerHandlers(d);
    d->setAttributeHandler(CString("element"), &attrThunk<&CControlArray::attrElement, __LINE__>);
    d->setAttributeHandler(CString("selected-object"),
                           &attrThunk<&CControlArray::attrSelectedObject, __LINE__>);
    d->setEventHandler(CString("object-title-list-update"),
                       &eventThunk<&CControlArray::onObjectTitleListUpdate, __LINE__>);
    d->setEventHandler(CString("object-value-list-update"),
                       &eventThunk<&CControlArray::onObjectValueListUpdate, __LINE__>);
    d->setParamEventHandler(CString("set-object-value-by-string"),
                            &paramEventThunk<&CControlArray::onSetObjectValueByString, __LINE__>);
    d->setParamEventHandler(CString("toggle-default-value"),
                            &paramEventThunk<&CControlArray::onToggleDefaultValue, __LINE__>);
}

// ---------------------------------------------------------------------------------------------------
// Stages.

CError* CControlArray::init() {
    // The base view's init runs first. The undo group starts only when the "interface-client"
    // target resolves, so without a client undo grouping is never started.
    if (CError* error = CView::init()) return passError(error, fullName);
    interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    if (CAudioInterfaceClient* client = interfaceClient.resolve()) undoGroup.start(client);
    isAttrMode = getAttrBool(CString("is-attr-mode"));
    isDisableValuesUpdate = getAttrBool(CString("is-disable-values-update"));
    isIgnoreInactiveValues = getAttrBool(CString("is-ignore-inactive-values"));
    isUniqueValuesOnly = getAttrBool(CString("is-unique-values-only"));
    valueSeparator = getAttrString(CString("value-separator-char"));
    objectTag = getAttrString(CString("object-tag"));
    // growTo creates every child from this tag, so a missing tag stops the array at init.
    if (objectTag.isEmpty())
        return raiseError(fullName, "@qorstr_CControlArray_init_NoTag Object tag not defined.");
    return nullptr;
}

CError* CControlArray::initChilds() {
    if (CError* error = CView::initChilds()) return passError(error, fullName);
    // The title list's "values-changed" is routed to this object's "object-title-list-update"
    // event, which onObjectTitleListUpdate handles.
    titleList.bind(this, CString(), CString(), nullptr, CString("object-title-list"));
    titleList.listen(CString("values-changed"), CString("object-title-list-update"));
    // The title list decides the count when it resolves. Otherwise, when no count ui-param is set,
    // "object-count" decides it, where -1 makes no children here.
    if (titleList.resolve()) {
        CStringArray labels;
        titleLabels(labels);
        if (CError* error = changeObjectCount(labels.count())) return passError(error, fullName);
    } else if (!countParam) {
        const int32_t count = getAttrInt(CString("object-count"));
        if (count != -1) {
            if (CError* error = changeObjectCount(count)) return passError(error, fullName);
        }
    }
    // Raised only after the first children exist, as the last step; an error from it fails the
    // stage.
    if (CError* error = notify(CString("control-array-ready"), false)) return passError(error, fullName);
    return nullptr;
}

// Every pointer to the leaving child is cleared so nothing dangles. A child view's slot is set to
// null rather than removed, so the positions still match the object indices.
void CControlArray::onRemoveChild(CObject* child) {
    if (child == countParam) countParam = nullptr;
    if (child == selectedObjectParam) selectedObjectParam = nullptr;
    if (child == valuesParam) {
        valuesParam = nullptr;
        // The values ui-param also leaves the undo group, which would otherwise keep a pointer to
        // it.
        undoGroup.removeUIParam(static_cast<CUIParam*>(child));
    }
    for (int32_t i = 0; i < childViews.count(); ++i)
        if (childViews[i] == child) childViews[i] = nullptr;
    CView::onRemoveChild(child);
}

void CControlArray::titleLabels(CStringArray& labels) {
    // The list is emptied even when no title list resolves. The labels may hold null entries,
    // which callers check.
    labels.clearOwned();
    if (CValueList* list = titleList.resolve()) labels.assign(list->titles);
}

CDynListObject* CControlArray::valueTexts(CStringArray& texts) {
    texts.clearOwned();
    CDynListObject* list = valueList.resolve();
    if (list) list->getList(0, texts, true);
    // The list itself is returned so the caller can pass its fullName to the children.
    return list;
}

// ---------------------------------------------------------------------------------------------------
// Children.

CError* CControlArray::changeObjectCount(int32_t count) {
    // Counts below zero mean no children.
    const int32_t wanted = count < 0 ? 0 : count;
    const int32_t current = childViews.count();
    // An unchanged count returns early and queues no relayout.
    if (wanted == current) return nullptr;
    if (CError* error = wanted > current ? growTo(wanted) : shrinkTo(wanted))
        return passError(error, fullName);
    // A relayout is queued only when the view has an area attached to a layout network.
    if (area && area->network) queueAreaRelayout(area->network, area);
    return nullptr;
}

CError* CControlArray::growTo(int32_t count) {
    const int32_t first = childViews.count();
    // The new slots start as null. If binding the value list fails, the count goes back to what it
    // was before.
    childViews.setCount(count);
    for (int32_t i = first; i < count; ++i)
        childViews[i] = nullptr;

    CStringArray labels;
    titleLabels(labels);
    if (CError* error = bindValueList()) {
        childViews.setCount(first);
        return passError(error, fullName);
    }
    CStringArray valueTitles;
    CDynListObject* list = valueTexts(valueTitles);

    const CString indexKey("object-index");
    const CString incrKey("object-index-incr");
    const CString titleKey("object-title");
    const CString valueKey("object-value");
    const CString valueTitleKey("object-value-title");
    const CString unknown("?");
    for (int32_t i = first; i < count; ++i) {
        const int32_t value = objectValue(i);
        // Titles fall back to "?" when the label is missing or null. Value titles fall back to "?"
        // when the value is outside the value list's texts or its text is null.
        const CString& title = i < labels.count() && labels[i] ? *labels[i] : unknown;
        const CString& valueTitle =
            value >= 0 && value < valueTitles.count() && valueTitles[value] ? *valueTitles[value] : unknown;
        CAttrMap params;
        params.findOrInsert(indexKey).setInt(i);
        params.findOrInsert(incrKey).setInt(i + 1);
        // A text that would read as an expression is not handed over for the child's initialisation:
        // it is stored as it stands once the child exists.
        if (!needsPlainStore(title)) params.findOrInsert(titleKey).setString(title);
        params.findOrInsert(valueKey).setInt(value);
        if (!needsPlainStore(valueTitle)) params.findOrInsert(valueTitleKey).setString(valueTitle);
        // The child gets the value list's full name, so it can reach the same list.
        if (list) params.findOrInsertText("object-value-list").setString(list->fullName);

        // The names run object0, object1, and so on, matching the index.
        CString name("object");
        name.append(CString::fromInt(i));
        CObject* made = nullptr;
        CError* error = createChild(made, objectTag, name, true, &params, nullptr);
        CView* view = dynamic_cast<CView*>(made);
        if (error) {
            // The list keeps the children made so far; a child that failed to initialise goes.
            if (made) destroyObject(made);
        } else if (!view) {
            // It stays a child in the tree, but is not listed.
            error =
                raiseError(fullName, "@qorstr_CControlArray_changeObjectCount_NotView Object is not a view.");
        }
        if (error) {
            // The slot of the failed child and every later slot go. The children made before stay
            // listed.
            childViews.setCount(i);
            return passError(error, fullName);
        }
        childViews[i] = view;
        // Texts left out of the creation parameters are stored now that the child exists.
        if (needsPlainStore(title)) error = view->setAttributePlain(titleKey, title, true);
        if (!error && needsPlainStore(valueTitle)) error = view->setAttributePlain(valueTitleKey, valueTitle, true);
        // A "?" value title puts the "error" state on the child's state view.
        if (!error && valueTitle == unknown) {
            if (CView* stateView = stateViewOf(view)) error = stateView->setState(CString("error"), true);
        }
        if (error) {
            // Here the child itself was created, so its slot is kept before the error is passed
            // on.
            childViews.setCount(i + 1);
            return passError(error, fullName);
        }
        // Creating the child may have changed the list (a nested update): keep the slots in range.
        if (childViews.count() != count) break;
    }
    return nullptr;
}

CError* CControlArray::shrinkTo(int32_t count) {
    // From the end down: should hiding a child fail, the list still holds exactly the children that
    // are alive, without gaps.
    const CString hiddenKey("is-hidden");
    // Removed children are hidden and their bridged links released; they are not destroyed here.
    for (int32_t i = childViews.count() - 1; i >= count; --i) {
        CView* child = childViews[i];
        if (child) {
            if (CError* error = child->setAttrInt(hiddenKey, 1, true)) return passError(error, fullName);
            child->releaseBridged();
        }
        // The count drops one step at a time, so a failure at index i leaves exactly indices 0 to
        // i listed.
        childViews.setCount(i);
    }
    return nullptr;
}

CView* CControlArray::stateViewOf(CView* child) {
    if (!child) return nullptr;
    const CString& path = child->getAttrString(CString("object-state-path"));
    if (!path.isEmpty()) {
        // The path is looked up from the child. A target that is not a view falls back to the
        // child itself.
        if (auto* view = dynamic_cast<CView*>(child->findObject(path))) return view;
    }
    return child;
}

CError* CControlArray::bindValueList() {
    // A list that already resolves is kept, so repeated calls from growTo and the events bind it
    // only once.
    if (valueList.resolve()) return nullptr;
    if (CError* error = CDynListValueList::bindDynList(this, valueList, CString("object-value-list"),
                                                       CString("object-value-list-update"), false))
        return passError(error, fullName);
    return nullptr;
}

} // namespace qor

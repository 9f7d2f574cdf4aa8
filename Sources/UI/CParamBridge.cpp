/*
 * Connects UI parameters (its users) to an audio parameter reached through an interface client.
 * "param" starts listening to a parameter path. updateParamInfo loads the parameter's description,
 * and updateParam keeps a local copy of its values and announces each change as "param-change".
 * Reads come from that copy; writes go through changeParam, tagged with the pending undo step that
 * beginChange opens and endChange submits. Conversions between normalised, plain and text values
 * use the description's per-component converters, and give 0 or empty text while no description is
 * loaded.
 */
#include "UI/CParamBridge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamValueChange.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "UI/CUIParam.h"
#include "Core/CError.h"

namespace qor {

namespace {

// The components that a CUIParamValue record carries of an element of `esize` components.
int32_t recordComponents(int32_t esize) {
    // A negative size gives 0 components; a size above kComponents is cut to the record's
    // capacity.
    return std::clamp(esize, 0, CUIParamValue::kComponents);
}

// Reads an integer in the framework's notation; -1 (and ok false) when it is none.
int32_t readIntOr(const CString& text, int32_t def, bool& ok) {
    // When the text is not an integer, def is returned with ok false.
    ok = false;
    const int32_t value = text.toInt(def, &ok);
    return ok ? value : def;
}

} // namespace

// Reads the integer after the last ';' and subtracts 1: "a;b;5" gives 4. Text with no ';' gives 0,
// and text after the ';' that is not an integer gives -1, as "x;0" does.
int32_t parseValueListItemValue(const CString& text) {
    int32_t last = -1;
    for (int32_t i = 0; i < text.length(); ++i)
        if (text.charAt(i) == ';') last = i;
    if (last < 0) return 0;
    bool ok = false;
    const int32_t value = readIntOr(text.mid(last + 1), 0, ok);
    // The sum wraps like the 32-bit reading itself.
    return ok ? int32_t(uint32_t(value) - 1u) : -1;
}

int32_t roundToInt32(double value) {
    // NaN gives 0. Results at or beyond the int32 limits saturate, and halves round away from
    // zero: 2.5 gives 3 and -2.5 gives -3.
    if (std::isnan(value)) return 0;
    const double r = roundHalfAway(value);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

CParamBridge::CParamBridge() = default;

CParamBridge::~CParamBridge() {
    // The users are detached first, so none keeps a pointer to this bridge once it is gone.
    detachUsers();
    interfaceClient.reset();
    valueCopy.clear();
}

void CParamBridge::registerHandlers(CClassDescriptor* descriptor) {
    CObject::registerHandlers(descriptor);
    descriptor->setAttributeHandler(CString("param"), &CParamBridge::thunkParam);
    descriptor->setParamEventHandler(CString("reset"), &CParamBridge::thunkReset);
}

CError* CParamBridge::thunkParam(CObject* object, CAttrValue* value) {
    return passOnError(static_cast<CParamBridge*>(object)->attrParam(value));
}

CError* CParamBridge::thunkReset(CObject* object, CAttrMap* params) {
    return passOnError(static_cast<CParamBridge*>(object)->onReset(params));
}

CError* CParamBridge::init() {
    if (CError* error = CObject::init()) return passError(error, fullName);
    interfaceClient.bind(this, CString(), CString(), nullptr, CString("interface-client"));
    return nullptr;
}

CError* CParamBridge::deinit() {
    // The listener and a pending undo step are dropped only when the client can still be resolved;
    // the ids are left as they are.
    if (CAudioInterfaceClient* c = interfaceClient.resolve()) {
        if (listenerId != -1) c->unlistenParam(uint32_t(listenerId));
        if (pendingUndoId != -1) c->removeUndoData(uint32_t(pendingUndoId));
    }
    detachUsers();
    return CObject::deinit();
}

void CParamBridge::detachUsers() {
    // The users forget this bridge: a bridge that vanishes leaves its UI parameters inactive.
    while (!users.isEmpty()) {
        // Each user leaves the list before bridgeGone is called, so a call back into removeUser
        // finds nothing to remove.
        CUIParam* user = users[users.count() - 1];
        users.removeAt(users.count() - 1);
        user->bridgeGone(this);
    }
}

void CParamBridge::addUser(CUIParam* user) {
    // A user already in the list is not added twice.
    for (CUIParam* u : users)
        if (u == user) return;
    users.append(user);
}

void CParamBridge::removeUser(CUIParam* user) {
    // Only the first match is removed; an unknown user changes nothing.
    for (int32_t i = 0; i < users.count(); ++i)
        if (users[i] == user) {
            users.removeAt(i);
            return;
        }
}

CAudioInterfaceClient* CParamBridge::client() {
    return interfaceClient.get();
}

CError* CParamBridge::attrParam(CAttrValue* value) {
    const CString path = value ? value->getString() : CString();
    CAudioInterfaceClient* c = client();
    // The old listener is dropped and the description marked undefined, so reads and writes stop
    // until the new parameter's description arrives through updateParamInfo.
    if (listenerId != -1) {
        if (c) c->unlistenParam(uint32_t(listenerId));
        listenerId = -1;
        info.defined = false;
    }
    // An empty path, or no client, leaves the bridge with no listener (id -1).
    if (!path.isEmpty() && c) listenerId = int32_t(c->listenParam(path, this));
    return nullptr;
}

CError* CParamBridge::onReset(CAttrMap* params) {
    if (!info.defined) return nullptr;
    CAttrMap empty;
    // Without parameters, each key is read from a local empty map and gets its default: group 0,
    // element 0, no undo id, no undo step.
    CAttrMap& p = params ? *params : empty;
    const int32_t group = p.findOrInsertText("group").getInt(0);
    const int32_t element = p.findOrInsertText("element").getInt(0);
    bool ok = false;
    const CString undoText = p.findOrInsertText("undo-id").getString();
    // An empty "undo-id" and one that is not an integer both mean -1, which lets resetElements
    // create its own undo step.
    const int32_t undoId = undoText.isEmpty() ? -1 : readIntOr(undoText, -1, ok);
    const bool doCreateUndo = p.findOrInsertText("do-create-undo").getBool(false);
    const bool useFirst = p.findOrInsertText("use-first-element").getBool(false);
    resetElements(group, element, undoId, doCreateUndo, useFirst);
    return nullptr;
}

CError* CParamBridge::updateParamInfo(CInputStream& reader) {
    if (CError* error = info.load(reader)) return passError(error, fullName);
    return nullptr;
}

void CParamBridge::updateParam(const CAudioParamValueChange& change) {
    if (!info.defined) return;
    const CAudioParamFormat& f = info.format;
    // A change in any other format, including a different info serial, is dropped. Such changes
    // predate the current description and would not match the copy.
    if (change.format.esize != f.esize || change.format.dtype != f.dtype ||
        change.format.isSingleGroup != f.isSingleGroup || change.format.isSingleElement != f.isSingleElement ||
        change.format.infoSerial != f.infoSerial)
        return;
    valueCopy.setValues(change);
    CAttrMap params;
    params.findOrInsertText("group").setInt(change.row);
    params.findOrInsertText("element-offset").setInt(change.firstElement);
    params.findOrInsertText("element-count").setInt(change.elementCount);
    params.findOrInsertText("is-replacing").setInt(change.truncate ? 1 : 0);
    // Users learn the changed row, the element range and whether the row was truncated; a
    // notification error is logged, not returned.
    logAndFree(notify(CString("param-change"), &params, false));
}

// ---------------------------------------------------------------------------------------------------
// Conversions.

double CParamBridge::normalisedToPlain(double normalised, int32_t component) {
    if (!info.defined) return 0.0;
    // With no converter for the component, every conversion gives 0 or empty text.
    CAudioParamConverter* c = info.converter(component);
    return c ? c->normToValue(info, component, normalised) : 0.0;
}

double CParamBridge::plainToNormalised(double plain, int32_t component) {
    if (!info.defined) return 0.0;
    CAudioParamConverter* c = info.converter(component);
    return c ? c->valueToNorm(info, component, plain) : 0.0;
}

double CParamBridge::textToPlain(const CString& text, int32_t component) {
    if (!info.defined) return 0.0;
    CAudioParamConverter* c = info.converter(component);
    return c ? c->textToValue(info, component, text, nullptr) : 0.0;
}

CString& CParamBridge::normalisedToText(CString& out, double normalised, int32_t component, int32_t format) {
    out = CString();
    if (!info.defined) return out;
    CAudioParamConverter* c = info.converter(component);
    if (!c) return out;
    // The position is first turned into a plain value; the value list's items let the converter
    // name list entries. Formats below 1 become 0.
    out = c->valueToText(info, component, c->normToValue(info, component, normalised), &valueCopy.items(),
                         format < 1 ? 0 : format);
    return out;
}

CString& CParamBridge::plainToText(CString& out, double plain, int32_t component, int32_t format) {
    out = CString();
    if (!info.defined) return out;
    CAudioParamConverter* c = info.converter(component);
    if (!c) return out;
    out = c->valueToText(info, component, plain, &valueCopy.items(), format < 1 ? 0 : format);
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Reading.

const double* CParamBridge::lookup(int32_t group, int32_t element) const {
    // No element size or a negative element gives no values. A single-group parameter always reads
    // row 0, and a negative group or an unset format reads the common row.
    if (valueCopy.esize() < 1 || element < 0) return nullptr;
    if (isSingleGroup()) group = 0;
    if (group < 0 || !valueCopy.isFormatSet()) return valueCopy.defaultElement(element);
    return valueCopy.elementValues(group, element);
}

int32_t CParamBridge::getElementCount(int32_t group) {
    // The group is first passed through adjustGroup; a negative result has no elements.
    group = adjustGroup(group);
    if (group < 0) return 0;
    // A group that has no row of its own reads every element from the common row (the lookup rule),
    // so it has as many elements as that row; a row of its own, even an emptied one, counts as it is.
    if (group >= valueCopy.rowCount() && valueCopy.isFormatSet()) return valueCopy.defaultElementCount();
    return valueCopy.rowLength(group);
}

void CParamBridge::getValues(int32_t group, int32_t element, CUIParamValue* out) {
    const double* values = lookup(group, element);
    if (!values || !out) return;
    // At most kComponents components are copied; out keeps its contents when the element has no
    // values.
    const int32_t n = recordComponents(valueCopy.esize());
    for (int32_t i = 0; i < n; ++i)
        out->v[i] = values[i];
}

void CParamBridge::getNormalisedValues(int32_t group, int32_t element, double out[]) {
    const double* values = lookup(group, element);
    if (!values || !out) return;
    const int32_t n = recordComponents(valueCopy.esize());
    for (int32_t i = 0; i < n; ++i)
        out[i] = plainToNormalised(values[i], i);
}

void CParamBridge::getValueText(int32_t group, int32_t element, int32_t component, CString& out,
                                int32_t format) {
    out = CString();
    // The component is checked against the element size, and the format is handed to the converter
    // unchanged, unlike normalisedToText.
    if (component < 0 || component >= valueCopy.esize() || !info.defined) return;
    const double* values = lookup(group, element);
    CAudioParamConverter* c = info.converter(component);
    if (!values || !c) return;
    out = c->valueToText(info, component, values[component], &valueCopy.items(), format);
}

double CParamBridge::getGlobalValue(int32_t element, int32_t component) {
    if (!info.defined || component < 0 || component >= valueCopy.esize()) return 0.0;
    // The common row itself, also for a single-group parameter (whose reads otherwise go to row 0).
    const double* values = element < 0 ? nullptr : valueCopy.defaultElement(element);
    return values ? values[component] : 0.0;
}

double CParamBridge::getGlobalNormalisedValue(int32_t element, int32_t component) {
    // Without a description the middle position 0.5 is returned, not 0.
    if (!info.defined) return 0.5;
    return plainToNormalised(getGlobalValue(element, component), component);
}

// ---------------------------------------------------------------------------------------------------
// Changing.

void CParamBridge::fillFormat(CAudioParamValueChange& change, int32_t row, bool isReplacing) {
    // The change describes the whole of one row of the copy: its format, its item list and this
    // bridge as the source. isReplacing becomes truncate, so the row ends after the written
    // elements.
    change.row = row;
    change.format = valueCopy.format();
    change.items = &valueCopy.items();
    change.source = this;
    change.truncate = isReplacing;
}

// Every write goes through changeParam under the pending undo step, and marks the bridge changed
// even before the client answers. Writing at or before the row's end sends the values as given.
void CParamBridge::setValues(int32_t group, int32_t first, int32_t count, const double values[],
                             bool isReplacing) {
    if (!info.defined) return;
    group = adjustGroup(group);
    const int32_t esize = valueCopy.esize();
    if (group < 0 || first < 0 || count < 0 || esize < 1 || (count > 0 && !values)) return;
    CAudioInterfaceClient* c = client();
    if (!c) return;
    CAudioParamValueChange change;
    fillFormat(change, group, isReplacing);
    isChanged = true;
    const int32_t rowEnd = valueCopy.rowLength(group);
    if (first <= rowEnd) {
        change.firstElement = first;
        change.elementCount = count;
        change.values = values;
        c->changeParam(uint32_t(listenerId), change, uint32_t(pendingUndoId));
        return;
    }
    // A gap between the row's end and `first`: the common row's values fill it.
    const int32_t total = first + count - rowEnd;
    CArray<double, 16 * sizeof(double)> joined;
    joined.setCount(total * esize);
    for (int32_t e = rowEnd; e < first; ++e) {
        const double* fill = valueCopy.defaultElement(e);
        for (int32_t k = 0; k < esize; ++k)
            joined[(e - rowEnd) * esize + k] = fill ? fill[k] : 0.0;
    }
    for (int32_t k = 0; k < count * esize; ++k)
        joined[(first - rowEnd) * esize + k] = values[k];
    change.firstElement = rowEnd;
    change.elementCount = total;
    change.values = joined.data();
    c->changeParam(uint32_t(listenerId), change, uint32_t(pendingUndoId));
}

void CParamBridge::setElementValues(int32_t group, int32_t element, const double values[]) {
    setValues(group, element, 1, values, false);
}

void CParamBridge::setNormalisedElementValues(int32_t group, int32_t element, const double normalised[]) {
    // Only the components a record holds are converted; the rest are read back from the current
    // element, or 0 when it has none.
    if (!info.defined || !normalised) return;
    const int32_t esize = valueCopy.esize();
    if (esize < 1) return;
    CArray<double, 16 * sizeof(double)> plain;
    plain.setCount(esize);
    for (int32_t k = 0; k < esize; ++k)
        plain[k] = k < CUIParamValue::kComponents ? normalisedToPlain(normalised[k], k) : 0.0;
    // Components beyond a record keep their current value.
    if (esize > CUIParamValue::kComponents) {
        const double* current = lookup(group, element);
        for (int32_t k = CUIParamValue::kComponents; k < esize; ++k)
            plain[k] = current ? current[k] : 0.0;
    }
    setElementValues(group, element, plain.data());
}

void CParamBridge::setNormalisedValues(int32_t group, int32_t first, int32_t count,
                                       const CUIParamValue records[], bool isReplacing) {
    if (!info.defined) return;
    const int32_t esize = valueCopy.esize();
    if (esize < 1 || count < 0 || (count > 0 && !records)) return;
    CArray<double, 16 * sizeof(double)> plain;
    plain.setCount(count * esize);
    for (int32_t e = 0; e < count; ++e) {
        // The current element is looked up only when records cannot hold every component.
        const double* current = esize > CUIParamValue::kComponents ? lookup(group, first + e) : nullptr;
        for (int32_t k = 0; k < esize; ++k)
            plain[e * esize + k] = k < CUIParamValue::kComponents ? normalisedToPlain(records[e].v[k], k)
                                                                  : (current ? current[k] : 0.0);
    }
    setValues(group, first, count, plain.data(), isReplacing);
}

void CParamBridge::setValueFromText(int32_t group, int32_t element, int32_t component, const CString& text) {
    if (!info.defined) return;
    const int32_t esize = valueCopy.esize();
    if (component < 0 || component >= esize) return;
    double value = 0.0;
    if (info.format.dtype != CAudioParamFormat::kNumbers) {
        // A parameter that is not numeric stores the index that the item list gives the text.
        value = double(valueCopy.items().addString(text));
    } else {
        CAudioParamConverter* c = info.converter(component);
        if (!c) return;
        bool ok = false;
        value = c->textToValue(info, component, text, &ok);
        // Text the converter cannot read changes nothing.
        if (!ok) return;
    }
    group = adjustGroup(group);
    CArray<double, 16 * sizeof(double)> values;
    values.setCount(esize);
    // The element's other components keep their current values, or become 0 when it has none.
    const double* current = lookup(group, element);
    for (int32_t k = 0; k < esize; ++k)
        values[k] = current ? current[k] : 0.0;
    values[component] = value;
    setValues(group, element, 1, values.data(), false);
}

void CParamBridge::copyGroup(int32_t sourceGroup, int32_t destinationGroup, int32_t undoId) {
    // A single-group parameter, or a negative destination, is never copied.
    if (!info.defined || isSingleGroup() || destinationGroup < 0) return;
    CAudioInterfaceClient* c = client();
    if (!c) return;
    CAudioParamValueChange change;
    fillFormat(change, destinationGroup, true);
    change.firstElement = 0;
    // The destination row is replaced; a negative source copies no elements and so empties it. The
    // caller's undo id is used, not the pending step.
    change.elementCount = sourceGroup < 0 ? 0 : valueCopy.rowLength(sourceGroup);
    change.values = change.elementCount > 0 ? valueCopy.rowValues(sourceGroup) : nullptr;
    c->changeParam(uint32_t(listenerId), change, uint32_t(undoId));
}

void CParamBridge::resetElements(int32_t group, int32_t element, int32_t undoId, bool doCreateUndo,
                                 bool useFirstElement) {
    CAudioInterfaceClient* c = client();
    if (!c) return;
    // With an explicit undo step, or no undo step wanted, the reset goes straight to the client.
    if (undoId != -1 || !doCreateUndo) {
        c->resetParam(uint32_t(listenerId), group, element, uint32_t(undoId), useFirstElement);
        return;
    }
    int32_t id = pendingUndoId;
    // An open step takes the reset and counts as changed. Otherwise a new step is named after the
    // parameter, with the group's name unless the whole parameter is reset or it has a single
    // group.
    if (id != -1) {
        isChanged = true;
    } else {
        CString name = info.visualName;
        if (group == -1 || isSingleGroup()) {
            name.appendText(" reset");
        } else {
            CString groupName;
            name.appendText(" reset (");
            name.append(c->getGroupName(groupName, group));
            name.appendText(")");
        }
        id = int32_t(c->createUndoData(name, false, -1));
    }
    c->resetParam(uint32_t(listenerId), group, element, uint32_t(id), useFirstElement);
    c->submitUndoData(uint32_t(id), CString());
    // A submitted step takes no more changes: the bridge forgets it.
    if (id == pendingUndoId) pendingUndoId = -1;
}

// ---------------------------------------------------------------------------------------------------
// Undo steps.

CString CParamBridge::groupSuffix(CAudioInterfaceClient* c, int32_t group, const CArray<int32_t>* groups) {
    // With a group list of two groups this gives " (first, second)" from the client's group names;
    // an empty or missing list names only the group.
    CString out(" (");
    CString name;
    if (groups && !groups->isEmpty()) {
        for (int32_t i = 0; i < groups->count(); ++i) {
            if (i > 0) out.appendText(", ");
            out.append(c->getGroupName(name, (*groups)[i]));
        }
    } else {
        out.append(c->getGroupName(name, group));
    }
    out.appendText(")");
    return out;
}

void CParamBridge::beginChange(int32_t group, bool isMergeable, int32_t mergeId, const CArray<int32_t>* groups) {
    if (!info.defined) return;
    CAudioInterfaceClient* c = client();
    if (!c) return;
    // An earlier step that was never submitted is removed, so at most one step is pending.
    if (pendingUndoId != -1) {
        c->removeUndoData(uint32_t(pendingUndoId));
        pendingUndoId = -1;
    }
    CString name = info.visualName;
    name.appendText(" change");
    // The name is the parameter's visual name, " change" and, for a multi-group parameter, the
    // group suffix.
    if (!isSingleGroup()) name.append(groupSuffix(c, group, groups));
    pendingUndoId = int32_t(c->createUndoData(name, isMergeable, mergeId));
    isChanged = false;
}

void CParamBridge::endChange() {
    // The step is forgotten even when the client is gone and nothing could be submitted.
    if (pendingUndoId == -1) return;
    if (CAudioInterfaceClient* c = client()) c->submitUndoData(uint32_t(pendingUndoId), CString());
    pendingUndoId = -1;
}

void CParamBridge::setUndoId(int32_t id) {
    // -1 forgets the pending step without removing it from the client, even while no description
    // is loaded.
    if (id == -1) {
        pendingUndoId = -1;
        return;
    }
    if (!info.defined) return;
    // Adopting another step removes the previous pending one from the client first.
    if (pendingUndoId != -1) {
        if (CAudioInterfaceClient* c = client()) c->removeUndoData(uint32_t(pendingUndoId));
    }
    pendingUndoId = id;
    isChanged = false;
}

} // namespace qor

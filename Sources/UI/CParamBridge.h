// The user-interface proxy of one audio parameter (tag "ui:param-bridge").
//
// A bridge listens to its parameter ("param") through the interface client ("interface-client"), keeps
// the description and the values as the audio side last reported them, converts values between their
// normalised, plain and text forms, and turns every change a control asks for into a request to the
// audio side, grouped into named undo steps. It never writes its own copy of the values: a change
// becomes visible when the audio side reports it back, and the bridge then raises "param-change"
// ("group", "element-offset", "element-count", "is-replacing").
//
// Rows: one per channel group, plus the common row (the default row of the copy) for every group that
// has no value of its own for an element. Writes need a group of 0 or more (single-group parameters
// use 0 throughout). Elements are exchanged as CUIParamValue records of up to four components; a
// parameter of more components is read and written in its first four, never past a record.
//
// User-interface thread only; no lock.
#pragma once

#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CParamInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qor {

class CAudioInterfaceClient;
class CUIParam;

// The value of one parameter element as the user interface exchanges it: component i at index i,
// components beyond the parameter's component count 0.
struct CUIParamValue {
    static constexpr int32_t kComponents = 4;
    double v[kComponents] = {0.0, 0.0, 0.0, 0.0};
    double& operator[](int32_t i) { return v[i]; }
    double operator[](int32_t i) const { return v[i]; }
};

// The value of an item text ("label;value") as a 0-based index: the integer after the last ';' minus
// 1; 0 without any ';'; -1 when no valid integer follows the last ';'.
int32_t parseValueListItemValue(const CString& text);

// A value rounded half away from zero to a 32-bit integer; values beyond the range saturate and NaN
// gives 0.
int32_t roundToInt32(double value);

class CParamBridge : public CObject, public CParamInterfaceParamListener {
public:
    using CObject::operator new;
    using CObject::operator delete;

    CParamBridge();
    ~CParamBridge() override;

    static void registerHandlers(CClassDescriptor* descriptor);
    static CError* thunkParam(CObject* object, CAttrValue* value);
    static CError* thunkReset(CObject* object, CAttrMap* params);

    // CObject's init, then binds the interface client.
    CError* init() override;
    // Stops listening and drops a pending undo step on the audio side.
    CError* deinit() override;

    // ---- Own slots.
    // "param": unlistens the old path, listens to the new one (an empty text listens to nothing).
    virtual CError* attrParam(CAttrValue* value);
    // "reset": group, element, undo-id, do-create-undo, use-first-element.
    virtual CError* onReset(CAttrMap* params);

    // ---- Listener.
    CError* updateParamInfo(CInputStream& reader) override;
    void updateParam(const CAudioParamValueChange& change) override;

    // The parameter's description has arrived.
    bool isConnected() const { return info.defined; }
    bool isSingleGroup() const { return info.format.isSingleGroup; }
    // Components per element of the copy (0 before the first values).
    int32_t elementSize() const { return valueCopy.esize(); }

    // ---- Conversions (neutral values while not connected).
    double normalisedToPlain(double normalised, int32_t component);
    double plainToNormalised(double plain, int32_t component);
    double textToPlain(const CString& text, int32_t component);
    CString& normalisedToText(CString& out, double normalised, int32_t component, int32_t format);
    CString& plainToText(CString& out, double plain, int32_t component, int32_t format);

    // ---- Reading the copy.
    int32_t getElementCount(int32_t group);
    void getValues(int32_t group, int32_t element, CUIParamValue* out);
    void getNormalisedValues(int32_t group, int32_t element, double out[]);
    void getValueText(int32_t group, int32_t element, int32_t component, CString& out, int32_t format);
    double getGlobalValue(int32_t element, int32_t component);
    double getGlobalNormalisedValue(int32_t element, int32_t component);

    // ---- Changing values (at most one request each; nothing while not connected).
    void setValues(int32_t group, int32_t first, int32_t count, const double values[], bool isReplacing);
    void setElementValues(int32_t group, int32_t element, const double values[]);
    void setNormalisedElementValues(int32_t group, int32_t element, const double normalised[]);
    void setNormalisedValues(int32_t group, int32_t first, int32_t count, const CUIParamValue records[],
                             bool isReplacing);
    void setValueFromText(int32_t group, int32_t element, int32_t component, const CString& text);
    void copyGroup(int32_t sourceGroup, int32_t destinationGroup, int32_t undoId);
    void resetElements(int32_t group, int32_t element, int32_t undoId, bool doCreateUndo,
                       bool useFirstElement);

    // ---- Undo steps.
    void beginChange(int32_t group, bool isMergeable, int32_t mergeId, const CArray<int32_t>* groups);
    void endChange();
    void setUndoId(int32_t id);

    // ---- UI parameters that refer to this bridge: told when it goes away.
    void addUser(CUIParam* user);
    void removeUser(CUIParam* user);

    // ---- Members, in order.
    int32_t listenerId = -1;
    bool isChanged = false;
    CAudioParamInfo info;
    CAudioParamStorage valueCopy;
    int32_t pendingUndoId = -1;
    CTarget<CAudioInterfaceClient> interfaceClient;
    CArray<CUIParam*> users; // not owned

private:
    // The element by the read rule, or null when the copy holds nothing to read.
    const double* lookup(int32_t group, int32_t element) const;
    int32_t adjustGroup(int32_t group) const { return isSingleGroup() ? 0 : group; }
    // The client when it resolves now, else null (the request is skipped).
    CAudioInterfaceClient* client();
    // The undo name's group part: " (" names ")".
    CString groupSuffix(CAudioInterfaceClient* c, int32_t group, const CArray<int32_t>* groups);
    // The copy's format for a change.
    void fillFormat(CAudioParamValueChange& change, int32_t row, bool isReplacing);
    void detachUsers();
};

} // namespace qor

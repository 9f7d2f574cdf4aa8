// Parameter filters: the hook through which a process computes parameters from other parameters.
//
// A filter is created by its process (through the newFilter operation of a CAudioParamFilterDef among
// the process definition's children), owned by that process and attached once. From then on every
// change of one of its input parameters runs it: it takes the locks of its parameters (inputs, then
// outputs, each list in order, skipping none: the changed parameter's lock is re-entered), looks at their
// current values and may write the outputs through the views' lock scopes. Host calls that the writes
// produce wait in those scopes until the thread holds no parameter lock.
//
// A filter has at most kMaxParams inputs and kMaxParams outputs; more are refused with an error.
#pragma once

#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qor {

class CError;

// What compute sees of one parameter: the parameter, a scope holding its lock (pass it as the outer
// scope of the parameter's operations) and its current values.
struct CAudioParamFilterView {
    CAudioParam* param = nullptr;
    CAudioParamLockScope* scope = nullptr;
    CAudioParamStorage* values = nullptr;
};

class CAudioParamFilter : public CCheckedObject {
public:
    static constexpr int32_t kMaxParams = 9;

    CAudioParamFilter() = default;
    virtual ~CAudioParamFilter();
    CAudioParamFilter(const CAudioParamFilter&) = delete;
    CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

    // Set-up by the creating process: its definition, a context of the process's choosing and the full
    // names of the inputs and outputs. The base does nothing.
    virtual CError* init(CObject* definition, void* context, const CStringArray& inputNames,
                         const CStringArray& outputNames);
    // The computation; the base does nothing.
    virtual void compute(CAudioParamFilterView* inputs, int32_t inputCount, CAudioParamFilterView* outputs,
                         int32_t outputCount, const CAudioParamValueChange& change,
                         const CAudioParamSetContext& context);

    // The parameters; each list holds at most kMaxParams (a further one fails, the list unchanged).
    CError* addInput(CAudioParam* param);
    CError* addOutput(CAudioParam* param);
    int32_t inputCount() const { return m_inputs.count(); }
    int32_t outputCount() const { return m_outputs.count(); }
    bool isAttached() const { return m_attached; }

    // Attaches the filter to each input (which runs it once for the input's current values), holding
    // the locks of all parameters meanwhile.
    void attach(double time);
    // Called by CAudioParam::setValues, with the changed parameter's lock held.
    void onParamChange(CAudioParam* changed, const CAudioParamValueChange& change,
                       const CAudioParamSetContext& context);

private:
    CError* addTo(CArray<CAudioParam*>& list, CAudioParam* param, const char* which);

    bool m_attached = false;
    CArray<CAudioParam*> m_inputs;  // room for 4 inside
    CArray<CAudioParam*> m_outputs; // room for 4 inside
};

// The definition object that creates a process's filter (a child of the process definition).
class CAudioParamFilterDef : public CObject {
public:
    // A new filter owned by the caller; the base makes none (null, no error).
    virtual CError* newFilter(CAudioParamFilter*& filter);

    // The names of the filter's input and output parameters, in order, as a definition writes them:
    // relative to the full name of the process that creates the filter ("/" absolute, each leading
    // "^" one component up). The process resolves them before it initialises the filter.
    CStringArray inputNames;
    CStringArray outputNames;
};

} // namespace qor

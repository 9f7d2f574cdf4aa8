#include "Audio/CAudioParamFilter.h"

#include <new>

#include "Core/CError.h"

namespace qor {

namespace {

// The views of one run, in fixed arrays: each holds the parameter's lock through a scope built in place.
struct CViewSet {
    CAudioParamFilterView views[CAudioParamFilter::kMaxParams];
    alignas(CAudioParamLockScope) unsigned char scopes[CAudioParamFilter::kMaxParams]
                                                      [sizeof(CAudioParamLockScope)];
    int32_t count = 0;

    ~CViewSet() { close(); }

    CAudioParamFilterView& open(CAudioParam* param) {
        CAudioParamFilterView& view = views[count];
        view.param = param;
        view.scope = new (scopes[count]) CAudioParamLockScope(*param, nullptr);
        view.values = &param->currentValues();
        ++count;
        return view;
    }
    // Last to first: each view's scope leaves its lock and runs (or hands on) its deferred calls.
    void close() {
        while (count > 0) {
            --count;
            views[count].scope->~CAudioParamLockScope();
            views[count] = CAudioParamFilterView();
        }
    }
};

} // namespace

CAudioParamFilter::~CAudioParamFilter() = default;

CError* CAudioParamFilter::init(CObject*, void*, const CStringArray&, const CStringArray&) {
    return nullptr;
}

void CAudioParamFilter::compute(CAudioParamFilterView*, int32_t, CAudioParamFilterView*, int32_t,
                                const CAudioParamValueChange&, const CAudioParamSetContext&) {}

CError* CAudioParamFilter::addTo(CArray<CAudioParam*>& list, CAudioParam* param, const char* which) {
    if (list.count() >= kMaxParams)
        return raiseError(CString::empty(),
                          "@qorstr_CAudioParamFilter_addParam_TooMany Too many filter %1 (at most %2).",
                          CString(which), CString::fromInt(kMaxParams));
    list.append(param);
    return nullptr;
}

CError* CAudioParamFilter::addInput(CAudioParam* param) {
    return addTo(m_inputs, param, "inputs");
}

CError* CAudioParamFilter::addOutput(CAudioParam* param) {
    return addTo(m_outputs, param, "outputs");
}

void CAudioParamFilter::attach(double time) {
    // The locks are held through scopes, so that host calls produced meanwhile wait until every one of
    // them has been left.
    CViewSet inputs;
    CViewSet outputs;
    for (CAudioParam* p : m_inputs)
        inputs.open(p);
    for (CAudioParam* p : m_outputs)
        outputs.open(p);
    for (CAudioParam* p : m_inputs)
        p->addFilter(this, time);
    m_attached = true;
    outputs.close();
    inputs.close();
}

void CAudioParamFilter::onParamChange(CAudioParam*, const CAudioParamValueChange& change,
                                      const CAudioParamSetContext& context) {
    CViewSet inputs;
    CViewSet outputs;
    bool ready = true;
    for (int32_t i = 0; ready && i < m_inputs.count(); ++i)
        ready = inputs.open(m_inputs[i]).values->isFormatSet();
    for (int32_t i = 0; ready && i < m_outputs.count(); ++i)
        ready = outputs.open(m_outputs[i]).values->isFormatSet();
    if (ready) {
        // Values the filter writes record no undo step of their own.
        CAudioParamSetContext inner = context;
        inner.undo = nullptr;
        compute(inputs.views, inputs.count, outputs.views, outputs.count, change, inner);
    }
    outputs.close();
    inputs.close();
}

CError* CAudioParamFilterDef::newFilter(CAudioParamFilter*& filter) {
    filter = nullptr;
    return nullptr;
}

} // namespace qor
